// Base support of a box: whether the boxes already in a container carry the
// base of a box at a candidate position under the project's support rule.
// Exact integer arithmetic throughout; the centre test works in doubled
// coordinates so half-millimetre centres stay integral.
#pragma once

#include <cstdint>
#include <span>

#include "nesting_types/boxes/box_project.hpp"
#include "packing_box/geometry.hpp"

namespace nesting {

// Intersection of a base with the top face of one box at the base's height,
// kept only when its area is positive.
struct ContactRect {
  std::uint64_t x_lo = 0;
  std::uint64_t x_hi = 0;
  std::uint64_t y_lo = 0;
  std::uint64_t y_hi = 0;
  bool operator==(const ContactRect&) const = default;
};

// True when a box with minimum corner `low` and maximum corner `high` (only
// its x and y are read) is supported by the boxes `placed` of its container.
// Boxes on the floor are always supported; under SupportNone every position
// is. The contact areas are summed, which is exact because placed boxes do
// not overlap.
bool evaluate_base_support(const SupportPolicy& policy, const Dimensions& low, const Dimensions& high,
                           std::span<const BoxBounds> placed);

// True when the centre of the base [x0, x1) x [y0, y1) lies strictly inside
// the convex hull of all corners of `contacts`; a centre on the hull boundary
// or with fewer than three distinct corners gives false.
bool center_inside_support_hull(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1,
                                std::span<const ContactRect> contacts);

}  // namespace nesting
