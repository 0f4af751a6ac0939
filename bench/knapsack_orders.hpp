// Generated one-sheet knapsack orders of the native search benchmarks: six
// classes of random rectangles against a square sheet, from large items on
// a small sheet to small items on a large one, with copies for roughly twice
// the sheet's area and profit equal to area.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "native_search/rect_native.h"

namespace knapsack_orders {

struct Class {
  int64_t side;
  int64_t lo, hi;
};
// Item side ranges against the sheet side.
constexpr Class kClasses[] = {{10, 1, 10}, {30, 1, 10}, {40, 1, 35}, {100, 1, 35}, {100, 1, 100}, {300, 1, 100}};

inline std::vector<NativeRectItem> knapsack_items(int cls, bool rotation, uint64_t seed) {
  const Class& c = kClasses[cls];
  std::mt19937_64 rng(seed * 7919 + static_cast<uint64_t>(cls));
  std::uniform_int_distribution<int64_t> side(c.lo, c.hi);
  std::vector<NativeRectItem> items;
  int64_t area = 0;
  while (area < 2 * c.side * c.side && items.size() < 60) {
    NativeRectItem it{side(rng), side(rng), 2, rotation ? 0 : 1, 0};
    it.profit = static_cast<double>(it.width * it.height);
    area += it.width * it.height * it.copies;
    items.push_back(it);
  }
  return items;
}

}  // namespace knapsack_orders
