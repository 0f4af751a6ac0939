// A static bounding-volume tree over the boxes of one container, for the
// validator's overlap and support queries. Built once by median splits of the
// box centres along the widest axis, it answers "which boxes meet this
// region" by visiting only subtrees whose bounds meet it, so a layout of n
// boxes is checked in about n log n steps whatever its shape (one tall stack,
// one shared x range, a full cube of boxes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packing_box/geometry.hpp"

namespace nesting::box_tree {

class BoxTree {
 public:
  // The boxes must outlive the tree.
  explicit BoxTree(const std::vector<BoxBounds>& boxes);

  // Calls visit(index) for every box whose half-open bounds meet `region`
  // with positive volume, in no particular order, until visit returns true;
  // returns whether it did.
  template <typename Visit>
  bool any_meeting(const BoxBounds& region, Visit&& visit) const;

 private:
  struct Node {
    BoxBounds bounds;        // hull of the boxes below
    std::uint32_t begin = 0;  // leaf: range in order_; inner: unused
    std::uint32_t end = 0;
    std::uint32_t left = 0;  // inner node: children; leaf: left == 0
    std::uint32_t right = 0;
  };

  std::uint32_t build(std::uint32_t begin, std::uint32_t end);

  const std::vector<BoxBounds>& boxes_;
  std::vector<std::uint32_t> order_;
  std::vector<Node> nodes_;
};


template <typename Visit>
bool BoxTree::any_meeting(const BoxBounds& region, Visit&& visit) const {
  if (nodes_.empty()) return false;
  std::uint32_t stack[128];
  std::size_t top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const Node& node = nodes_[stack[--top]];
    if (!meets(node.bounds, region)) continue;
    if (node.left == 0) {
      for (std::uint32_t k = node.begin; k < node.end; ++k) {
        const std::uint32_t index = order_[k];
        if (meets(boxes_[index], region) && visit(static_cast<std::size_t>(index))) return true;
      }
      continue;
    }
    stack[top++] = node.left;
    stack[top++] = node.right;
  }
  return false;
}

}  // namespace nesting::box_tree
