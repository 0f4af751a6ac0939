// The search tree of the native box tree search: a node is a partial packing
// whose bins are filled one after another, each front to back along the x
// axis of its frame; an insertion places one box in the current bin or opens
// a bin; expand_frontier turns a list of nodes into their children, keeps the
// best partial ones by a guide value and separates the complete packings.
// Nodes share their ancestors, so a node stores only its own box, the front
// surface of its current bin and running totals.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "packing_box_native/native_instance.hpp"

namespace veltrix_box_source::box {

class BranchingScheme {
 public:
  // Over [ys, ye) x [zs, ze) the current bin is filled up to x = xe;
  // filled_xe (>= xe) is the level up to which that rectangle counts as used.
  struct UncoveredItem {
    Length xe = 0;
    Length filled_xe = 0;
    Length ys = 0;
    Length ye = 0;
    Length zs = 0;
    Length ze = 0;
    bool operator==(const UncoveredItem&) const = default;
  };

  struct Node {
    Node() = default;
    Node(const Node&) = default;
    Node(Node&&) = default;
    Node& operator=(const Node&) = default;
    Node& operator=(Node&&) = default;
    // Releases a long chain of ancestors iteratively: a packing of many
    // boxes is a path as deep as its box count.
    ~Node();

    std::int64_t id = 0;
    // Mutable only so that the destructor can unlink a chain it owns alone.
    mutable std::shared_ptr<const Node> parent;
    ItemTypeId item_type_id = -1;
    Rotation rotation = 0;
    Length x = -1;
    Length y = -1;
    Length z = -1;
    Direction direction = 0;
    std::vector<UncoveredItem> uncovered_items;
    Weight current_bin_weight = 0;
    std::vector<ItemPos> item_copies;
    std::int64_t number_of_bins = 0;
    ItemPos number_of_items = 0;
    Volume item_volume = 0;
    Volume guide_volume = 0;
    Length x_start_max = 0;
  };

  struct Insertion {
    ItemTypeId item_type_id = -1;
    Rotation rotation = 0;
    std::int8_t new_bin = 0;  // 0: current bin; 1, 2, 3: open bin_pos with direction new_bin - 1
    Length x = 0;
    Length y = 0;
    Length z = 0;
    BinPos bin_pos = -1;
    bool operator==(const Insertion&) const = default;
  };

  using InsertionCheck = std::function<bool(const Node& parent, const Insertion& insertion)>;

  struct Parameters {
    std::int16_t guide_id = 0;
    Direction direction = kDirectionZ;  // direction of every newly opened bin
    InsertionCheck insertion_check;
  };

  BranchingScheme(const Instance& instance, Parameters parameters);

  const Instance& instance(Direction direction) const;
  const Parameters& parameters() const { return parameters_; }
  const std::vector<std::vector<ItemTypeId>>& dominating_item_types() const { return dominating_item_types_; }
  std::int64_t node_count() const { return node_count_; }

  std::shared_ptr<Node> root();
  const std::vector<Insertion>& insertions(const Node& parent);
  Node child_tmp(const std::shared_ptr<const Node>& parent, const Insertion& insertion);

  // Whether node a ranks before node b under guide `guide_id`.
  static bool node_better(std::int16_t guide_id, const Node& a, const Node& b);

  // Kept partial children (at most queue_size, best first when cut back)
  // followed by the complete children. Every created child adds 1 to
  // `children_counter`; children holding items in more than max_bins bins are
  // dropped.
  std::vector<std::shared_ptr<const Node>> expand_frontier(const std::vector<std::shared_ptr<const Node>>& nodes,
                                                           std::uint64_t queue_size, std::int32_t max_bins,
                                                           std::uint64_t& children_counter);

 private:
  void test_insertion(const Node& parent, ItemTypeId item_type_id, Rotation rotation, std::int64_t c, std::int64_t d,
                      BinPos position, bool new_bin, Direction direction);

  std::vector<Instance> frames_;  // directions 0, 1 and 2
  Parameters parameters_;
  std::vector<std::vector<ItemTypeId>> dominating_item_types_;
  std::int64_t node_count_ = 0;
  std::vector<Insertion> insertions_;
};

}  // namespace veltrix_box_source::box
