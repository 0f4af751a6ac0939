// Exact collision and clearance tests between two polygons, in place or as
// prepared polygons moved by integer offsets. Touching is never a collision:
// shared boundary points and edges are allowed, and a clearance is kept when
// the distance equals it. The clearance tests are what callers use to accept
// a pair of placed parts: true means clear.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_geometry/polygon.hpp"

namespace nesting {

// True when some edge normal of either convex contour separates them;
// touching contours count as separated.
bool convex_polygons_separated(std::span<const Point> a, std::span<const Point> b);

// Whether the interiors of a and b overlap.
[[nodiscard]] std::expected<bool, PolygonError> polygons_overlap(const IntegerPolygon& a, const IntegerPolygon& b);

// Whether the interiors overlap with a moved by a_offset and b by b_offset.
[[nodiscard]] std::expected<bool, PolygonError> placed_polygons_overlap(const PreparedPolygon& a, Point a_offset,
                                                                        const PreparedPolygon& b, Point b_offset);

// True when the segments p1-p2 and p3-p4 do not meet and are at least
// `clearance` apart.
[[nodiscard]] std::expected<bool, PolygonError> segments_keep_clearance(Point p1, Point p2, Point p3, Point p4,
                                                                        std::uint64_t clearance);

// True when a and b do not overlap and every pair of edges keeps the clearance
// (0 = no clearance demanded).
[[nodiscard]] std::expected<bool, PolygonError> polygons_keep_clearance(const IntegerPolygon& a,
                                                                        const IntegerPolygon& b,
                                                                        std::uint64_t clearance);

// The same for prepared polygons moved by their offsets.
[[nodiscard]] std::expected<bool, PolygonError> placed_polygons_keep_clearance(const PreparedPolygon& a, Point a_offset,
                                                                               const PreparedPolygon& b, Point b_offset,
                                                                               std::uint64_t clearance);

}  // namespace nesting
