// Generated box orders of the eight classic classes of three-dimensional
// bin packing (one cubic container type, boxes not rotated, support rule
// "none"), shared by the box benchmarks, and their lower bound: the larger
// of total volume over container volume and the number of boxes larger than
// half the container in every dimension; and two stronger bounds for these
// orders, whose boxes keep their orientation (see chain_bound and
// slab_bound).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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

// The bin-packing bound of one-dimensional sizes in bins of `capacity`:
// the largest over thresholds k (0 and every size up to half the capacity)
// of the sizes above capacity - k, those above half, and what the sizes
// from k to half need beyond the room the sizes above half leave.
inline std::uint64_t line_bound(const std::vector<std::uint64_t>& sizes, std::uint64_t capacity) {
  std::uint64_t total = 0;
  for (const std::uint64_t w : sizes) total += w;
  std::uint64_t best = (total + capacity - 1) / capacity;
  std::vector<std::uint64_t> thresholds{0};
  for (const std::uint64_t w : sizes) {
    if (2 * w <= capacity) thresholds.push_back(w);
  }
  for (const std::uint64_t k : thresholds) {
    std::uint64_t above = 0, over_half = 0, over_half_sum = 0, small_sum = 0;
    for (const std::uint64_t w : sizes) {
      if (w > capacity - k) {
        ++above;
      } else if (2 * w > capacity) {
        ++over_half;
        over_half_sum += w;
      } else if (w >= k) {
        small_sum += w;
      }
    }
    const std::uint64_t room = over_half * capacity - over_half_sum;
    const std::uint64_t rest = small_sum > room ? (small_sum - room + capacity - 1) / capacity : 0;
    best = std::max(best, above + over_half + rest);
  }
  return best;
}

// Boxes larger than half the container in two dimensions overlap on those
// two axes wherever they lie, so within a container they stand in a row
// along the third: their sizes on that axis are a one-dimensional packing.
// The largest of the three axes' line bounds and lower_bound; valid only
// while boxes keep their orientation, as in every generated order.
inline std::uint64_t chain_bound(const BoxProject& p) {
  const nesting::Dimensions c = p.containers[0].dimensions;
  std::uint64_t best = lower_bound(p);
  const auto axis = [](const nesting::Dimensions& d, int a) { return a == 0 ? d.x : (a == 1 ? d.y : d.z); };
  for (int a = 0; a < 3; ++a) {
    std::vector<std::uint64_t> row;
    for (const nesting::BoxItem& i : p.items) {
      bool wide = true;
      for (int b = 0; b < 3; ++b) {
        if (b != a && 2 * axis(i.dimensions, b) <= axis(c, b)) wide = false;
      }
      if (wide) row.insert(row.end(), i.quantity, axis(i.dimensions, a));
    }
    if (!row.empty()) best = std::max(best, line_bound(row, axis(c, a)));
  }
  return best;
}

// Pick a stacking axis and thresholds p and q on the two others (p at most
// half the container's width, q at most half its height). A "slab" box,
// wider than width - p and higher than height - q, overlaps every box at
// least p wide and q high on both other axes wherever the two lie, so in a
// container the slab boxes and those boxes occupy disjoint ranges of the
// stacking axis: each slab box takes the whole cross-section over its
// depth, and only the narrower boxes may use what it leaves there. Counting
// volume that way, m containers need m * volume >= (slab depths * cross-
// section) + (volume of the wide boxes) + (volume of the narrow boxes beyond
// what the slab ranges leave). The largest such count over every axis and
// threshold pair, and chain_bound; valid only while boxes keep their
// orientation. Sizes of the generated orders keep every sum within 64 bits.
inline std::uint64_t slab_bound(const BoxProject& p) {
  const nesting::Dimensions c = p.containers[0].dimensions;
  const std::uint64_t volume = c.x * c.y * c.z;
  std::uint64_t best = chain_bound(p);
  const auto axis = [](const nesting::Dimensions& d, int a) { return a == 0 ? d.x : (a == 1 ? d.y : d.z); };
  for (int stack = 0; stack < 3; ++stack) {
    const int a1 = (stack + 1) % 3;
    const int a2 = (stack + 2) % 3;
    const std::uint64_t width = axis(c, a1);
    const std::uint64_t height = axis(c, a2);
    std::vector<std::uint64_t> ps{width / 2};
    std::vector<std::uint64_t> qs{height / 2};
    for (const nesting::BoxItem& i : p.items) {
      if (2 * axis(i.dimensions, a1) <= width) ps.push_back(axis(i.dimensions, a1));
      if (2 * axis(i.dimensions, a2) <= height) qs.push_back(axis(i.dimensions, a2));
    }
    for (const std::uint64_t t : ps) {
      for (const std::uint64_t u : qs) {
        if (t == 0 || u == 0) continue;
        std::uint64_t slabs = 0, wide = 0, narrow = 0, left = 0;
        for (const nesting::BoxItem& i : p.items) {
          const std::uint64_t w = axis(i.dimensions, a1);
          const std::uint64_t h = axis(i.dimensions, a2);
          const std::uint64_t d = axis(i.dimensions, stack);
          if (w > width - t && h > height - u) {
            slabs += i.quantity * d * width * height;
            left += i.quantity * d * (width * height - w * h);
          } else if (w >= t && h >= u) {
            wide += i.quantity * w * h * d;
          } else {
            narrow += i.quantity * w * h * d;
          }
        }
        const std::uint64_t need = slabs + wide + (narrow > left ? narrow - left : 0);
        best = std::max(best, (need + volume - 1) / volume);
      }
    }
  }
  return best;
}

}  // namespace box_orders
