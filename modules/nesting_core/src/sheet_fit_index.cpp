// The fit-point search tree: a treap keyed by (width, height, sheet) with the
// greatest height of each subtree.
#include "sheet_fit_index.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

namespace nesting::detail {

void keep_maximal_points(std::vector<FitPoint>& points) {
  // Wider points come first and, at equal width, taller ones. From (10,5), (8,5), (8,7), (6,9) the
  // order becomes (10,5), (8,7), (8,5), (6,9), and the scan drops only (8,5).
  std::sort(points.begin(), points.end(), [](const FitPoint& a, const FitPoint& b) {
    return std::tie(b.width, b.height) < std::tie(a.width, a.height);
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Widths descend, so a point survives only above every wider one.
    if (kept > 0 && points[i].height <= points[kept - 1].height) continue;
    points[kept++] = points[i];
  }
  points.resize(kept);
}

bool SheetFitIndex::less(const Node& a, const Node& b) const {
  // The sheet number is part of the key, so two sheets with the same point own separate nodes and
  // one can be erased without the other.
  return std::tie(a.point.width, a.point.height, a.sheet) < std::tie(b.point.width, b.point.height, b.sheet);
}

void SheetFitIndex::update(std::int32_t n) {
  Node& node = nodes_[static_cast<std::size_t>(n)];
  // Reads the children's stored maxima, so these must be right already; callers therefore work
  // from the bottom up.
  node.max_height = node.point.height;
  for (const std::int32_t child : {node.left, node.right}) {
    if (child >= 0) node.max_height = std::max(node.max_height, nodes_[static_cast<std::size_t>(child)].max_height);
  }
}

// Cuts subtree t in two along a single path. The lo and hi links may lie inside nodes_, so the
// vector must not grow while a split runs.
void SheetFitIndex::split(std::int32_t t, const Node& key, std::int32_t& lo, std::int32_t& hi) {
  if (t < 0) {
    lo = hi = -1;
    return;
  }
  Node& node = nodes_[static_cast<std::size_t>(t)];
  if (less(node, key)) {
    split(node.right, key, nodes_[static_cast<std::size_t>(t)].right, hi);
    lo = t;
  } else {
    split(node.left, key, lo, nodes_[static_cast<std::size_t>(t)].left);
    hi = t;
  }
  update(t);
}

// Joins two subtrees and requires the keys in a to come before those in b. The root with the
// higher priority stays on top, and only the nodes along the seam need a new maximum.
std::int32_t SheetFitIndex::merge(std::int32_t a, std::int32_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  if (nodes_[static_cast<std::size_t>(a)].priority > nodes_[static_cast<std::size_t>(b)].priority) {
    const std::int32_t r = merge(nodes_[static_cast<std::size_t>(a)].right, b);
    nodes_[static_cast<std::size_t>(a)].right = r;
    update(a);
    return a;
  }
  const std::int32_t l = merge(a, nodes_[static_cast<std::size_t>(b)].left);
  nodes_[static_cast<std::size_t>(b)].left = l;
  update(b);
  return b;
}

void SheetFitIndex::insert(const FitPoint& point, std::uint32_t sheet) {
  std::int32_t n;
  // Slots of erased nodes are used again before the vector grows. Growth can move the nodes, so no
  // reference or link into nodes_ is taken before this is done.
  if (!free_nodes_.empty()) {
    n = free_nodes_.back();
    free_nodes_.pop_back();
  } else {
    n = static_cast<std::int32_t>(nodes_.size());
    nodes_.emplace_back();
  }
  // A xorshift step draws the priority that keeps the tree balanced on average. The start value is
  // fixed, so the same sequence of calls builds the same tree. The state must not become zero,
  // since it would then stay zero.
  seed_ ^= seed_ << 13;
  seed_ ^= seed_ >> 17;
  seed_ ^= seed_ << 5;
  nodes_[static_cast<std::size_t>(n)] = Node{point, sheet, seed_, -1, -1, point.height};
  // One walk down: the nodes that stay above the new one gain its height in
  // their subtree; where it ranks first, the subtree below splits around it.
  std::int32_t* link = &root_;
  while (*link >= 0) {
    Node& at = nodes_[static_cast<std::size_t>(*link)];
    if (at.priority <= seed_) break;
    at.max_height = std::max(at.max_height, point.height);
    link = less(nodes_[static_cast<std::size_t>(n)], at) ? &at.left : &at.right;
  }
  Node& node = nodes_[static_cast<std::size_t>(n)];
  // The new node is the key and also receives both halves as its children. That works because
  // less() reads only the point and the sheet, not the links being written.
  split(*link, node, node.left, node.right);
  update(n);
  *link = n;
}

void SheetFitIndex::erase(const FitPoint& point, std::uint32_t sheet) {
  Node key;
  key.point = point;
  key.sheet = sheet;
  // The path records the nodes above the sought one, whose subtree maxima may drop once it is
  // gone.
  path_.clear();
  std::int32_t* link = &root_;
  while (*link >= 0) {
    Node& at = nodes_[static_cast<std::size_t>(*link)];
    if (less(key, at)) {
      path_.push_back(*link);
      link = &at.left;
    } else if (less(at, key)) {
      path_.push_back(*link);
      link = &at.right;
    } else {
      break;
    }
  }
  // A point that is not in the tree changes nothing.
  if (*link < 0) return;
  const std::int32_t gone = *link;
  *link = merge(nodes_[static_cast<std::size_t>(gone)].left, nodes_[static_cast<std::size_t>(gone)].right);
  free_nodes_.push_back(gone);
  // Subtree heights above the erased node, up to the first that keeps its own.
  for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
    const std::uint64_t before = nodes_[static_cast<std::size_t>(*it)].max_height;
    update(*it);
    // A node whose maximum did not change cannot alter the nodes above it, so the climb ends
    // early.
    if (nodes_[static_cast<std::size_t>(*it)].max_height == before) break;
  }
}

void SheetFitIndex::set_sheet(std::uint32_t sheet, const std::vector<FitPoint>& points) {
  if (points_of_sheet_.size() <= sheet) points_of_sheet_.resize(sheet + 1);
  auto by_size = [](const FitPoint& a, const FitPoint& b) {
    return std::tie(a.width, a.height) < std::tie(b.width, b.height);
  };
  incoming_.assign(points.begin(), points.end());
  std::sort(incoming_.begin(), incoming_.end(), by_size);
  incoming_.erase(std::unique(incoming_.begin(), incoming_.end()), incoming_.end());
  std::vector<FitPoint>& old = points_of_sheet_[sheet];
  // Both lists are sorted and distinct: one merge finds what left and what came.
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < old.size() || j < incoming_.size()) {
    // Only differences touch the tree. With old (2,9), (5,4) and new (2,9), (6,3), the first is
    // kept, (5,4) is erased and (6,3) inserted.
    if (j == incoming_.size() || (i < old.size() && by_size(old[i], incoming_[j]))) {
      erase(old[i++], sheet);
    } else if (i == old.size() || by_size(incoming_[j], old[i])) {
      insert(incoming_[j++], sheet);
    } else {
      ++i;
      ++j;
    }
  }
  old.assign(incoming_.begin(), incoming_.end());
}

void SheetFitIndex::collect(std::int32_t t, std::uint64_t pw, std::uint64_t ph, std::uint64_t max_width,
                            std::vector<std::uint32_t>& out) const {
  while (t >= 0) {
    const Node& node = nodes_[static_cast<std::size_t>(t)];
    // No point below is tall enough, so the whole subtree is skipped.
    if (node.max_height < ph) return;
    if (node.point.width < pw) {  // the left subtree is narrower still
      t = node.right;
      continue;
    }
    if (node.point.width > max_width) {  // the right subtree is wider still
      t = node.left;
      continue;
    }
    // Here the width lies within [pw, max_width], so only the height is left to test. The node is
    // reported before its left subtree, so the output is ordered neither by width nor by sheet.
    if (node.point.height >= ph) out.push_back(node.sheet);
    collect(node.left, pw, ph, max_width, out);
    t = node.right;
  }
}

void SheetFitIndex::sheets_taking(std::uint64_t pw, std::uint64_t ph, std::vector<std::uint32_t>& out,
                                  std::uint64_t max_width) const {
  // Sheets are added behind what out already holds; nothing is cleared.
  collect(root_, pw, ph, max_width, out);
}

std::optional<std::uint64_t> SheetFitIndex::narrowest_in(std::int32_t t, std::uint64_t pw, std::uint64_t ph) const {
  while (t >= 0) {
    const Node& node = nodes_[static_cast<std::size_t>(t)];
    if (node.max_height < ph) return std::nullopt;
    if (node.point.width < pw) {  // the left subtree is narrower still
      t = node.right;
      continue;
    }
    // Left subtree, node, right subtree is ascending width, so the first point that is tall enough
    // is also the narrowest.
    if (auto left = narrowest_in(node.left, pw, ph)) return left;
    if (node.point.height >= ph) return node.point.width;
    t = node.right;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> SheetFitIndex::narrowest_taking(std::uint64_t pw, std::uint64_t ph) const {
  return narrowest_in(root_, pw, ph);
}

std::optional<std::uint64_t> SheetFitIndex::tallest_from(std::uint64_t pw) const {
  std::optional<std::uint64_t> tallest;
  auto raise = [&](std::uint64_t h) { tallest = tallest ? std::max(*tallest, h) : h; };
  std::int32_t t = root_;
  while (t >= 0) {
    const Node& node = nodes_[static_cast<std::size_t>(t)];
    if (node.point.width < pw) {
      t = node.right;
      continue;
    }
    raise(node.point.height);
    // Everything to the right is at least as wide as this node, so its stored maximum counts
    // without a visit. The search then goes on only to the left and follows a single path down.
    if (node.right >= 0) raise(nodes_[static_cast<std::size_t>(node.right)].max_height);
    t = node.left;
  }
  return tallest;
}

}  // namespace nesting::detail
