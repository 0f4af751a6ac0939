// The order in which a problem tries its scored moves: larger score first,
// then larger operator (tag, then adapter index), then earlier position. Both
// native sheet searches rank their moves this way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "refined_engine/operator_keys.hpp"

namespace nesting::refined {

struct RankedMove {
  i64 score = 0;
  OperatorKind op;
  std::size_t pos = 0;  // the move's position in its list
};

// The positions of the moves in ranked order.
inline std::vector<std::size_t> rank_moves(std::vector<RankedMove> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const RankedMove& a, const RankedMove& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.op != b.op) return b.op < a.op;
    return a.pos < b.pos;
  });
  std::vector<std::size_t> order;
  order.reserve(entries.size());
  for (const RankedMove& e : entries) order.push_back(e.pos);
  return order;
}

// Puts the items in the given order of their positions.
template <class T>
void reorder_by(std::vector<T>& items, const std::vector<std::size_t>& order) {
  std::vector<T> sorted;
  sorted.reserve(order.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

}  // namespace nesting::refined
