// Generated box orders of the eight classic classes of three-dimensional
// bin packing (one cubic container type, boxes not rotated, support rule
// "none"), shared by the box benchmarks, and their lower bound: the larger
// of total volume over container volume and the number of boxes larger than
// half the container in every dimension.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "nesting_types/boxes/box_project.hpp"

namespace box_orders {

using nesting::BoxProject;

struct Rng {
  std::uint64_t x;
  std::uint64_t next() {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return x * 0x2545f4914f6cdd1dULL;
  }
  std::uint64_t in(std::uint64_t lo, std::uint64_t hi) { return lo + next() % (hi - lo + 1); }
};

// Box of one of the five types of classes 1 to 5 in a container of side s.
inline nesting::Dimensions typed_box(Rng& r, int type, std::uint64_t s) {
  const std::uint64_t half = s / 2;
  const std::uint64_t two_thirds = 2 * s / 3;
  switch (type) {
    case 1: return {r.in(1, half), r.in(two_thirds, s), r.in(two_thirds, s)};
    case 2: return {r.in(two_thirds, s), r.in(1, half), r.in(two_thirds, s)};
    case 3: return {r.in(two_thirds, s), r.in(two_thirds, s), r.in(1, half)};
    case 4: return {r.in(half, s), r.in(half, s), r.in(half, s)};
    default: return {r.in(1, half), r.in(1, half), r.in(1, half)};
  }
}

inline BoxProject generated_order(int cls, std::uint64_t n, std::uint64_t seed) {
  Rng r{seed * 0x9e3779b97f4a7c15ULL + static_cast<std::uint64_t>(cls) + 1};
  std::uint64_t side = 100;
  if (cls == 6) side = 10;
  if (cls == 7) side = 40;
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "class-" + std::to_string(cls);
  p.support = nesting::SupportNone{};
  // Orders allow at most 128 box types: above 100 boxes, 100 types share
  // the boxes (quantities differ by at most one).
  const std::uint64_t types = std::min<std::uint64_t>(n, 100);
  for (std::uint64_t i = 0; i < types; ++i) {
    nesting::Dimensions d;
    if (cls <= 5) {
      const std::uint64_t roll = r.in(1, 10);
      const int type = roll <= 6 ? cls : static_cast<int>(1 + (cls + roll) % 5);
      d = typed_box(r, type, side);
    } else {
      const std::uint64_t hi = cls == 6 ? 10 : (cls == 7 ? 35 : 100);
      d = {r.in(1, hi), r.in(1, hi), r.in(1, hi)};
    }
    const std::uint64_t quantity = n / types + (i < n % types ? 1 : 0);
    p.items.push_back(nesting::BoxItem{"b" + std::to_string(i), "", d, quantity, 1, {nesting::BoxOrientation::Xyz}});
  }
  p.containers.push_back(nesting::ContainerType{"bin", {side, side, side}, n, 1'000'000, 1'000'000'000});
  return p;
}

inline std::uint64_t lower_bound(const BoxProject& p) {
  const nesting::Dimensions c = p.containers[0].dimensions;
  const std::uint64_t cv = c.x * c.y * c.z;
  std::uint64_t volume = 0;
  std::uint64_t large = 0;
  for (const nesting::BoxItem& i : p.items) {
    volume += i.dimensions.x * i.dimensions.y * i.dimensions.z * i.quantity;
    if (2 * i.dimensions.x > c.x && 2 * i.dimensions.y > c.y && 2 * i.dimensions.z > c.z) large += i.quantity;
  }
  return std::max((volume + cv - 1) / cv, large);
}

}  // namespace box_orders
