// The native box search tree: the frames of the three packing directions, the
// dominance of interchangeable item types, the insertions of a node (boxes
// against the front surface of the current bin, or the first bin position
// that can take an item), the child a placement produces, the guide ranking
// and the frontier step.
#include "packing_box_native/branching_scheme.hpp"

#include <algorithm>
#include <stdexcept>

#include "native/length_math.hpp"
#include "nesting_common/text.hpp"

namespace veltrix_box_source::box {
namespace {

// Grows packings one box at a time as a tree of linked nodes. A frontier step lists the insertions
// of each node, turns them into children that point back to their parent, drops children over the
// container limit and keeps the best by guide value. The geometry always packs along x, because
// each direction has its own frame of the order with the axes already exchanged. A node describes
// its open container by records that tile the y-z face, each with the front reached there. The
// insertion list and the id counter belong to the scheme and are shared by successive calls.
constexpr const char* kInstance =
    "const veltrix_box_source::box::Instance& veltrix_box_source::box::BranchingScheme::instance(veltrix_box_source::box::"
    "Direction) const";
constexpr const char* kInstanceOfInsertion =
    "const veltrix_box_source::box::Instance& veltrix_box_source::box::BranchingScheme::instance(int) const";
constexpr const char* kChildTmp =
    "veltrix_box_source::box::BranchingScheme::Node veltrix_box_source::box::BranchingScheme::child_tmp(const "
    "std::shared_ptr<Node>&, const Insertion&) const";

// Appends the parts of `s` outside [y0, y1) x [z0, z1), or `s` itself when
// the two do not overlap.
void split_record(const BranchingScheme::UncoveredItem& s, Length y0, Length y1, Length z0, Length z1,
                  std::vector<BranchingScheme::UncoveredItem>& out) {
  // The ranges are half-open, so a record that only shares an edge with the box does not overlap
  // it and stays whole.
  if (!(y0 < s.ye && s.ys < y1 && z0 < s.ze && s.zs < z1)) {
    out.push_back(s);
    return;
  }
  // Parts inherit both fronts of the record. Empty ranges are dropped, so a box flush with an edge
  // leaves no zero-width record behind.
  const auto part = [&](Length ys, Length ye, Length zs, Length ze) {
    if (ys < ye && zs < ze) out.push_back({s.xe, s.filled_xe, ys, ye, zs, ze});
  };
  // The parts left and right of the box in y keep the full z range; the two between them keep only
  // the y overlap, so no area is counted twice. For a record [0,10) x [0,10) and a box [2,5) x
  // [3,7) they are [0,2) x [0,10), [2,5) x [0,3), [2,5) x [7,10) and [5,10) x [0,10).
  part(s.ys, y0, s.zs, s.ze);
  part(std::max(s.ys, y0), std::min(s.ye, y1), s.zs, z0);
  part(std::max(s.ys, y0), std::min(s.ye, y1), z1, s.ze);
  part(y1, s.ye, s.zs, s.ze);
}

// Lower is better: the space used up per packed volume, which guide 1 also divides by the mean
// item volume. Guide volume 120 with 3 items of total volume 60 gives 2.0, or 2.0 / 20 = 0.1 under
// guide 1. The node must hold an item, since the root's volume of zero would be a divisor.
double guide_value(std::int16_t guide_id, const BranchingScheme::Node& node) {
  const double ratio = static_cast<double>(node.guide_volume) / static_cast<double>(node.item_volume);
  if (guide_id == 1) {
    return ratio / (static_cast<double>(node.item_volume) / static_cast<double>(node.number_of_items));
  }
  return ratio;
}

}  // namespace

// Releases a chain of ancestors in a loop. Left to nested destructors, each node would free its
// parent from inside its own destructor, and a long path could exhaust the stack. The loop stops
// at the first ancestor that another node or handle still shares.
BranchingScheme::Node::~Node() {
  std::shared_ptr<const Node> next = std::move(parent);
  while (next != nullptr && next.use_count() == 1) {
    std::shared_ptr<const Node> after = std::move(next->parent);
    next = std::move(after);
  }
}

BranchingScheme::BranchingScheme(const Instance& instance, Parameters parameters) : parameters_(std::move(parameters)) {
  // The frames are pushed in the order X, Y, Z because instance() uses the direction value as the
  // index.
  frames_.reserve(3);
  frames_.push_back(instance);
  frames_.push_back(build_direction_instance(instance, kDirectionY));
  frames_.push_back(build_direction_instance(instance, kDirectionZ));

  // Item type a dominates b when it is at least as profitable and at most as
  // heavy; among interchangeable types the lighter (then the lower id) is
  // packed first.
  const auto& items = instance.item_types();
  const auto dominates = [&](std::size_t a, std::size_t b) {
    return items[a].profit >= items[b].profit && items[a].weight <= items[b].weight;
  };
  dominating_item_types_.assign(items.size(), {});
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::size_t j = 0; j < items.size(); ++j) {
      if (j == i) continue;
      const bool same_shape = items[i].x == items[j].x && items[i].y == items[j].y && items[i].z == items[j].z &&
                              items[i].rotations == items[j].rotations;
      // When two types dominate each other, only the lower id counts as dominating. Without that
      // tie-break, two identical types would each wait for the other and neither could be packed.
      if (same_shape && dominates(j, i) && (i > j || !dominates(i, j))) {
        dominating_item_types_[i].push_back(static_cast<ItemTypeId>(j));
      }
    }
  }
}

const Instance& BranchingScheme::instance(Direction direction) const {
  if (direction < 0 || direction > 2) throw std::invalid_argument(kInstance);
  return frames_[static_cast<std::size_t>(direction)];
}

// The root is the only node without a parent, and walks along a path rely on that to stop before
// it. It holds no box and has opened no container.
std::shared_ptr<BranchingScheme::Node> BranchingScheme::root() {
  auto node = std::make_shared<Node>();
  node->id = node_count_++;
  node->item_copies.assign(frames_[0].item_types().size(), 0);
  return node;
}

// Tries one item in one rotation at the corner given by records c and d: y starts where c ends, z
// where d ends, and -1 stands for the container wall at 0. The x position is not chosen but found,
// as the furthest front among the records behind the box. Each failed condition returns without
// adding anything.
void BranchingScheme::test_insertion(const Node& parent, ItemTypeId item_type_id, Rotation rotation, std::int64_t c,
                                     std::int64_t d, BinPos position, bool new_bin, Direction direction) {
  const Instance& frame = instance(direction);
  const BinType& bin = frame.bin_types()[static_cast<std::size_t>(frame.bin_type_ids()[static_cast<std::size_t>(position)])];
  const ItemType& item = frame.item_types()[static_cast<std::size_t>(item_type_id)];
  const Box extents = item.box().rotate(rotation);
  const auto& uncovered = parent.uncovered_items;
  const auto record = [&](std::int64_t k) -> const UncoveredItem& { return uncovered[static_cast<std::size_t>(k)]; };

  const Length y = c >= 0 ? record(c).ye : 0;
  const Length z = d >= 0 ? record(d).ze : 0;
  // Sizes are at most the bin's (checked positive), so these sums stay far
  // from the 64-bit limit only when the frame is consistent; check anyway.
  const Length y_end = detail::checked_add(y, extents.y, "placing an item");
  const Length z_end = detail::checked_add(z, extents.z, "placing an item");
  if (y_end > bin.y || z_end > bin.z) return;

  // The load limit is exact: a bin that a box would overload by any amount
  // refuses it, as the independent validator does.
  const Weight weight = new_bin ? item.weight : parent.current_bin_weight + item.weight;
  if (weight > bin.maximum_weight) return;

  // The box must share some y range with d and some z range with c; otherwise it would not touch
  // the records that define its corner.
  if (d >= 0 && !(record(d).ys < y_end && record(d).ye > y)) return;
  if (c >= 0 && !(record(c).zs < z_end && record(c).ze > z)) return;

  Length x = 0;
  if (new_bin) {
    if (extents.x > bin.x) return;
  } else {
    // x only grows over the loop, and once it reaches the bin's far end or
    // the front of record c or d the insertion is refused below anyway: the
    // loop stops there.
    Length refused_from = bin.x - extents.x + 1;
    // With a container 10 long and a box 4 long the limit starts at 7: x = 6 still ends at 10, x =
    // 7 would end at 11. The fronts of c and d can only lower it.
    if (c >= 0) refused_from = std::min(refused_from, record(c).xe);
    if (d >= 0) refused_from = std::min(refused_from, record(d).xe);
    for (const UncoveredItem& u : uncovered) {
      // Strict comparisons leave out records that only touch the box's edge, and the last one
      // keeps x at the largest front found so far.
      if (u.ye > y && u.ys < y_end && u.ze > z && u.zs < z_end && u.xe > x) {
        x = u.xe;
        if (x >= refused_from) return;
      }
    }
    if (detail::checked_add(x, extents.x, "placing an item") > bin.x) return;
  }
  // A record whose front ends at or before x lies wholly behind the box and gives it no side to
  // lean on.
  if (c >= 0 && !(record(c).xe > x)) return;
  if (d >= 0 && !(record(d).xe > x)) return;

  // The new_bin field carries the direction plus one (X 1, Y 2, Z 3) and 0 means the current
  // container, so child_tmp can recover the frame from the insertion alone.
  const Insertion insertion{item_type_id,
                            rotation,
                            static_cast<std::int8_t>(new_bin ? direction + 1 : 0),
                            x,
                            y,
                            z,
                            new_bin ? position : BinPos{-1}};
  // The caller's check comes last, so it is asked only about insertions that already passed the
  // size, weight and contact tests.
  if (parameters_.insertion_check && !parameters_.insertion_check(parent, insertion)) return;
  insertions_.push_back(insertion);
}

// Returns a reference to the scheme's own list, which the next call clears. A caller must finish
// with it, or copy it, before asking for another node. A node with all items packed gets an empty
// list.
const std::vector<BranchingScheme::Insertion>& BranchingScheme::insertions(const Node& parent) {
  insertions_.clear();
  const auto& items = frames_[0].item_types();
  std::vector<bool> available(items.size(), false);
  for (std::size_t i = 0; i < items.size(); ++i) {
    bool allowed = true;
    // A dominated type waits until its dominating types are used up: if type 0 has 3 copies and
    // dominates type 1, type 1 is offered only after all 3 are placed. This avoids exploring the
    // same layout with the two types swapped.
    for (const ItemTypeId j : dominating_item_types_[i]) {
      if (parent.item_copies[static_cast<std::size_t>(j)] != items[static_cast<std::size_t>(j)].copies) {
        allowed = false;
        break;
      }
    }
    available[i] = allowed && parent.item_copies[i] != items[i].copies;
  }

  if (parent.number_of_bins > 0) {
    const BinPos position = parent.number_of_bins - 1;
    // The open container keeps the direction it was started with; the scheme's own direction
    // applies only to new containers.
    const Instance& frame = instance(parent.direction);
    const auto count = static_cast<std::int64_t>(parent.uncovered_items.size());
    const auto& uncovered = parent.uncovered_items;
    for (std::int64_t c = -1; c < count; ++c) {
      const Length y = c >= 0 ? uncovered[static_cast<std::size_t>(c)].ye : 0;
      for (std::int64_t d = -1; d < count; ++d) {
        // Pairs that test_insertion refuses for every item whatever its
        // size: record d must reach beyond y, record c beyond z.
        const Length z = d >= 0 ? uncovered[static_cast<std::size_t>(d)].ze : 0;
        if (d >= 0 && uncovered[static_cast<std::size_t>(d)].ye <= y) continue;
        if (c >= 0 && uncovered[static_cast<std::size_t>(c)].ze <= z) continue;
        for (std::size_t t = 0; t < items.size(); ++t) {
          if (!available[t]) continue;
          for (const Rotation rotation : frame.item_types()[t].rotations) {
            test_insertion(parent, static_cast<ItemTypeId>(t), rotation, c, d, position, false, parent.direction);
          }
        }
      }
    }
  }
  // A new container is considered only when the current one yields nothing, which includes the
  // case where the insertion check refused every candidate.
  if (insertions_.empty()) {
    const Direction direction = parameters_.direction;
    const Instance& frame = instance(direction);
    for (BinPos position = parent.number_of_bins; position < frame.number_of_bin_positions(); ++position) {
      for (std::size_t t = 0; t < items.size(); ++t) {
        if (!available[t]) continue;
        for (const Rotation rotation : frame.item_types()[t].rotations) {
          test_insertion(parent, static_cast<ItemTypeId>(t), rotation, -1, -1, position, true, direction);
        }
      }
      // Positions that can take no available item are skipped, and the search stops at the first
      // that can, so later container types are not offered as alternatives here.
      if (!insertions_.empty()) break;
    }
  }
  return insertions_;
}

// Builds the node that follows from one insertion, without repeating the collision, weight or
// contact tests. The insertion must therefore come from insertions() for the same parent.
BranchingScheme::Node BranchingScheme::child_tmp(const std::shared_ptr<const Node>& parent, const Insertion& insertion) {
  const Node& p = *parent;
  Node child;
  child.parent = parent;
  child.item_type_id = insertion.item_type_id;
  child.rotation = insertion.rotation;
  child.x = insertion.x;
  child.y = insertion.y;
  child.z = insertion.z;
  const bool new_bin = insertion.new_bin > 0;
  if (!new_bin) {
    child.direction = p.direction;
    child.number_of_bins = p.number_of_bins;
  } else {
    if (insertion.new_bin > 3) throw std::logic_error(kInstanceOfInsertion);
    // Undoes the plus-one coding: 1 gives X, 2 gives Y, and 3 leaves remainder 0, which gives Z.
    const int rest = insertion.new_bin % 3;
    child.direction = rest == 1 ? kDirectionX : rest == 2 ? kDirectionY : kDirectionZ;
    // Counts container positions up to and including this one, skipped ones too: a parent at 1
    // with bin_pos 3 gives 4, although positions 1 and 2 stay empty.
    child.number_of_bins = insertion.bin_pos >= 0 ? insertion.bin_pos + 1 : p.number_of_bins + 1;
  }
  const Instance& frame = instance(child.direction);
  const BinPos position = child.number_of_bins - 1;
  if (position < 0 || position >= frame.number_of_bin_positions()) throw std::logic_error(kInstanceOfInsertion);
  const BinType& bin = frame.bin_types()[static_cast<std::size_t>(frame.bin_type_ids()[static_cast<std::size_t>(position)])];
  const ItemType& item = frame.item_types().at(static_cast<std::size_t>(insertion.item_type_id));
  const Box extents = item.box().rotate(insertion.rotation);
  if (insertion.z + extents.z > bin.z) {
    throw std::runtime_error(
        nesting::message(kChildTmp, "; insertion.z: ", insertion.z, "; zj: ", extents.z, "; zi: ", bin.z, "."));
  }

  const Length y0 = insertion.y;
  const Length y1 = insertion.y + extents.y;
  const Length z0 = insertion.z;
  const Length z1 = insertion.z + extents.z;
  const Length x1 = detail::checked_add(insertion.x, extents.x, "placing an item");
  if (new_bin) {
    // A fresh container starts as one record covering the whole back wall with its front at 0,
    // from which the box's footprint is cut.
    split_record({0, 0, 0, bin.y, 0, bin.z}, y0, y1, z0, z1, child.uncovered_items);
  } else {
    child.uncovered_items.reserve(p.uncovered_items.size() + 4);
    for (const UncoveredItem& s : p.uncovered_items) split_record(s, y0, y1, z0, z1, child.uncovered_items);
  }
  // The box's own footprint fills the hole just cut, so the records again cover the face exactly
  // once.
  child.uncovered_items.push_back({x1, x1, y0, y1, z0, z1});

  // Space beside the box too narrow for any item counts as used up to the
  // box's front.
  const Length e = x1;
  const Length min_y = frame.smallest_item_y();
  const Length min_z = frame.smallest_item_z();
  auto& records = child.uncovered_items;
  // With a container 100 wide, a box ending at 95 and a smallest item of 10, the remaining 5 is
  // lost. Only filled_xe moves, which feeds the guide volume; xe stays the true front used for
  // placing boxes.
  if (bin.y - y1 < min_y) {
    for (auto& r : records) if (r.ys >= y1) r.filled_xe = std::max(r.filled_xe, e);
  }
  if (y0 < min_y) {
    for (auto& r : records) if (r.ye <= y0) r.filled_xe = std::max(r.filled_xe, e);
  }
  if (bin.z - z1 < min_z) {
    for (auto& r : records) if (r.zs >= z1) r.filled_xe = std::max(r.filled_xe, e);
  }
  if (z0 < min_z) {
    for (auto& r : records) if (r.ze <= z0) r.filled_xe = std::max(r.filled_xe, e);
  }

  child.current_bin_weight = new_bin ? item.weight : p.current_bin_weight + item.weight;
  child.item_copies = p.item_copies;
  child.item_copies[static_cast<std::size_t>(insertion.item_type_id)] += 1;
  child.number_of_items = p.number_of_items + 1;
  const Volume volume = detail::checked_volume(extents.x, extents.y, extents.z, "computing an item volume");
  child.item_volume = detail::checked_add(p.item_volume, volume, "summing item volumes");
  // The furthest start of any box in the current container; a new container begins again from its
  // first box.
  child.x_start_max = new_bin ? insertion.x : std::max(p.x_start_max, insertion.x);

  const Volume face = detail::checked_mul(bin.y, bin.z, "computing a guide volume");
  // Adds up the table entry for this position, the full face up to x_start_max, and what each
  // record fills beyond that. For a first box 4 x 6 x 10 on a 10 x 10 face that is 240; if the
  // strip of 4 beside it is too narrow for any item, another 4 x 4 x 10 = 160 makes it 400.
  Volume guide = detail::checked_add(frame.previous_bins_volume()[static_cast<std::size_t>(position)],
                                     detail::checked_mul(child.x_start_max, face, "computing a guide volume"),
                                     "computing a guide volume");
  for (const UncoveredItem& r : records) {
    const Length depth = std::max<Length>(0, r.filled_xe - child.x_start_max);
    guide = detail::checked_add(
        guide, detail::checked_volume(depth, r.ye - r.ys, r.ze - r.zs, "computing a guide volume"), "computing a guide volume");
  }
  child.guide_volume = guide;
  child.id = node_count_++;
  return child;
}

bool BranchingScheme::node_better(std::int16_t guide_id, const Node& a, const Node& b) {
  const double va = guide_value(guide_id, a);
  const double vb = guide_value(guide_id, b);
  // Equal values fall back to the creation id, so the order is total and the same input gives the
  // same selection.
  if (va != vb) return va < vb;
  return a.id < b.id;
}

// Expands all given nodes and returns at most queue_size incomplete children, followed by the
// complete ones. Incomplete children are sorted only if a cut took place; otherwise they stay in
// creation order.
std::vector<std::shared_ptr<const BranchingScheme::Node>> BranchingScheme::expand_frontier(
    const std::vector<std::shared_ptr<const Node>>& nodes, std::uint64_t queue_size, std::int32_t max_bins,
    std::uint64_t& children_counter) {
  std::vector<std::shared_ptr<const Node>> kept;
  std::vector<std::shared_ptr<const Node>> complete;
  const ItemPos total = frames_[0].number_of_items();
  const std::int16_t guide = parameters_.guide_id;
  for (const auto& node : nodes) {
    const std::vector<Insertion>& list = insertions(*node);
    for (const Insertion& insertion : list) {
      auto child = std::make_shared<const Node>(child_tmp(node, insertion));
      // Counted before the container limit is applied, so children dropped just below are
      // included.
      ++children_counter;
      // number_of_bins includes skipped positions, so exceeding the limit here is only a hint.
      // With a limit of 1 and a first box at position 2 it is 3, yet one container is used and the
      // child stays.
      if (child->number_of_bins > max_bins) {
        // Count the bins that actually hold items along the path.
        std::int64_t used = 0;
        std::int64_t last = -1;
        for (const Node* n = child.get(); n != nullptr && n->parent != nullptr; n = n->parent.get()) {
          if (n->number_of_bins != last) {
            ++used;
            last = n->number_of_bins;
          }
        }
        if (used > max_bins) continue;
      }
      if (child->number_of_items == total) {
        complete.push_back(std::move(child));
      } else {
        kept.push_back(std::move(child));
      }
    }
    // Cutting after each parent bounds memory to the queue plus one parent's children. Since the
    // order is total, the survivors are the same as with a single cut at the end.
    if (kept.size() > queue_size) {
      const auto cut = static_cast<std::ptrdiff_t>(queue_size);
      std::partial_sort(kept.begin(), kept.begin() + cut, kept.end(),
                        [guide](const auto& a, const auto& b) { return node_better(guide, *a, *b); });
      kept.resize(static_cast<std::size_t>(queue_size));
    }
  }
  // Complete packings never compete for queue places, so a narrow beam cannot discard a finished
  // layout.
  kept.insert(kept.end(), std::make_move_iterator(complete.begin()), std::make_move_iterator(complete.end()));
  return kept;
}

}  // namespace veltrix_box_source::box
