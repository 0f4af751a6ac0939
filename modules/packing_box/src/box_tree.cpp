// Construction of the validator's bounding-volume tree: leaves of at most
// eight boxes, inner nodes split at the median centre of their widest axis,
// so the depth stays below 2 log2 n and the query stack never overflows.
#include "box_tree.hpp"

#include <algorithm>

#include "nesting_common/int128.hpp"

namespace nesting::box_tree {

namespace {

constexpr std::uint32_t kLeafSize = 8;

// Twice the centre along an axis (0 x, 1 y, 2 z), exact in 128 bits.
u128 doubled_centre(const BoxBounds& b, int axis) {
  switch (axis) {
    case 0: return u128{b.x0} + b.x1;
    case 1: return u128{b.y0} + b.y1;
    default: return u128{b.z0} + b.z1;
  }
}

BoxBounds hull(const BoxBounds& a, const BoxBounds& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::min(a.z0, b.z0),
          std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::max(a.z1, b.z1)};
}

}  // namespace

BoxTree::BoxTree(const std::vector<BoxBounds>& boxes) : boxes_(boxes) {
  if (boxes.empty()) return;
  order_.resize(boxes.size());
  for (std::uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
  nodes_.reserve(2 * (boxes.size() / kLeafSize + 1));
  build(0, static_cast<std::uint32_t>(order_.size()));
}

std::uint32_t BoxTree::build(std::uint32_t begin, std::uint32_t end) {
  const std::uint32_t id = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(Node{});
  BoxBounds bounds = boxes_[order_[begin]];
  for (std::uint32_t k = begin + 1; k < end; ++k) bounds = hull(bounds, boxes_[order_[k]]);
  nodes_[id].bounds = bounds;
  if (end - begin <= kLeafSize) {
    nodes_[id].begin = begin;
    nodes_[id].end = end;
    return id;
  }
  // Widest axis of the centres.
  u128 low[3], high[3];
  for (int axis = 0; axis < 3; ++axis) {
    low[axis] = high[axis] = doubled_centre(boxes_[order_[begin]], axis);
    for (std::uint32_t k = begin + 1; k < end; ++k) {
      const u128 c = doubled_centre(boxes_[order_[k]], axis);
      low[axis] = std::min(low[axis], c);
      high[axis] = std::max(high[axis], c);
    }
  }
  int axis = 0;
  for (int a = 1; a < 3; ++a) {
    if (high[a] - low[a] > high[axis] - low[axis]) axis = a;
  }
  const std::uint32_t middle = begin + (end - begin) / 2;
  std::nth_element(order_.begin() + begin, order_.begin() + middle, order_.begin() + end,
                   [&](std::uint32_t a, std::uint32_t b) {
                     return doubled_centre(boxes_[a], axis) < doubled_centre(boxes_[b], axis);
                   });
  const std::uint32_t left = build(begin, middle);
  const std::uint32_t right = build(middle, end);
  nodes_[id].left = left;
  nodes_[id].right = right;
  return id;
}

}  // namespace nesting::box_tree
