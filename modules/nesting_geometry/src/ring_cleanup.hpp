// Removal of vertices from a ring by a local rule, in linear time.
//
// Normalisation and triangulation drop vertices one at a time: the first
// vertex in ring order that the rule marks is removed and the scan starts
// again from the first vertex, until a scan removes nothing. Rescanning from
// the start costs quadratic time on long contours. A removal changes only
// the neighbourhood of the removed vertex's two neighbours, and every vertex
// the scan already passed stays unmarked unless it is one of them, so the
// scan can resume at the earlier neighbour (or, when the last vertex was
// removed, look at the first vertex and then the new last one). The result,
// including which vertex goes first when several are marked, is the same.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "nesting_types/polygons/point.hpp"

namespace nesting::ring_cleanup {

// `marked(prev, cur, next)` decides whether cur goes. Stops when `floor`
// vertices remain. Returns the number removed; `points` keeps its order.
template <typename Rule>
std::size_t remove_marked_vertices(std::vector<Point>& points, std::size_t floor, Rule marked) {
  std::size_t m = points.size();
  if (m <= floor || m < 3) return 0;
  std::vector<std::size_t> prev(m);
  std::vector<std::size_t> next(m);
  for (std::size_t i = 0; i < m; ++i) {
    prev[i] = (i + m - 1) % m;
    next[i] = (i + 1) % m;
  }
  const auto is_marked = [&](std::size_t i) { return marked(points[prev[i]], points[i], points[next[i]]); };

  std::size_t head = 0;
  std::size_t cursor = 0;
  std::size_t removed = 0;
  while (m > floor) {
    std::size_t node = cursor;
    bool found = false;
    while (true) {
      if (is_marked(node)) {
        found = true;
        break;
      }
      if (next[node] == head) break;  // the last vertex of the ring
      node = next[node];
    }
    if (!found) break;
    const bool was_head = node == head;
    const bool was_tail = next[node] == head;
    const std::size_t before = prev[node];
    const std::size_t after = next[node];
    next[before] = after;
    prev[after] = before;
    --m;
    ++removed;
    if (was_head) head = after;
    if (m <= floor) break;
    if (was_head) {
      cursor = head;
    } else if (was_tail) {
      // The first vertex lost its predecessor: a rescan looks at it first;
      // then only the new last vertex changed.
      cursor = is_marked(head) ? head : before;
    } else {
      cursor = before;
    }
  }

  std::vector<Point> kept;
  kept.reserve(m);
  std::size_t node = head;
  for (std::size_t k = 0; k < m; ++k) {
    kept.push_back(points[node]);
    node = next[node];
  }
  points = std::move(kept);
  return removed;
}

}  // namespace nesting::ring_cleanup
