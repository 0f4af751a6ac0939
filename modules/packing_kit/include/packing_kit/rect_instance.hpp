// A rectangle packing instance of the kit and the builder that alone makes
// one: bin types (size, copies, minimum copies, defects, cost) and item types
// (size, whether they may turn, copies, profit). Lengths are signed 64-bit in
// the caller's unit, never scaled; areas are exact 128-bit values.
//
// Choices the callers leave to the kit:
// - build() refuses non-positive sizes, copies below 1, a profit that is not
//   finite and positive, and a defect that is not inside its bin, with
//   std::invalid_argument("invalid rectangle instance: <detail>").
// - An item type's profit defaults to its area; a bin type's cost to its area,
//   so a pattern's profit over its cost is a profit density and the cost is
//   never 0.
// - Weights and resources are not modelled: every item weighs 0, every bin
//   carries any weight, and the resource lists are empty.
// - The instance lists its bin positions (one entry per copy, copies of one
//   type consecutive, in bin type order).
// An instance is immutable after build() and read by several searches at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "nesting_common/int128.hpp"
#include "packing_kit/objective.hpp"

namespace kit::rect {

using Length = std::int64_t;
using Area = nesting::i128;
using BinTypeId = std::size_t;
using ItemTypeId = std::size_t;

// x, y: lower-left corner in the bin.
struct Defect {
  Length x = 0;
  Length y = 0;
  Length width = 0;
  Length height = 0;
};

struct BinType {
  Length width = 0;
  Length height = 0;
  std::int64_t copies = 1;
  std::int64_t copies_min = 0;
  double cost = 0;  // the area unless set
  double maximum_weight = std::numeric_limits<double>::infinity();
  std::vector<Defect> defects;
  Area area() const { return static_cast<Area>(width) * height; }
};

struct ItemType {
  Length width = 0;
  Length height = 0;
  bool oriented = false;  // true: never turned
  std::int64_t copies = 1;
  double profit = 0;  // the area unless set
  double weight = 0;
  Area area() const { return static_cast<Area>(width) * height; }
};

class InstanceBuilder;

class Instance {
 public:
  Objective objective() const { return objective_; }

  std::size_t number_of_bin_types() const { return bin_types_.size(); }
  const BinType& bin_type(BinTypeId id) const { return bin_types_[id]; }
  // Σ bin copies, and the bin type of each position.
  std::size_t number_of_bins() const { return bin_positions_.size(); }
  BinTypeId bin_type_of_position(std::size_t position) const { return bin_positions_[position]; }

  std::size_t number_of_item_types() const { return item_types_.size(); }
  const ItemType& item_type(ItemTypeId id) const { return item_types_[id]; }
  // Σ item copies.
  std::int64_t number_of_items() const { return number_of_items_; }

  Area total_item_area() const { return total_item_area_; }
  double total_item_profit() const { return total_item_profit_; }

 private:
  friend class InstanceBuilder;
  Objective objective_ = Objective::Knapsack;
  std::vector<BinType> bin_types_;
  std::vector<ItemType> item_types_;
  std::vector<BinTypeId> bin_positions_;
  std::int64_t number_of_items_ = 0;
  Area total_item_area_ = 0;
  double total_item_profit_ = 0;
};

class InstanceBuilder {
 public:
  void set_objective(Objective objective) { instance_.objective_ = objective; }
  // Indices are handed out from 0 in call order.
  BinTypeId add_bin_type(Length width, Length height);
  void set_bin_type_copies(BinTypeId id, std::int64_t copies);
  void set_bin_type_copies_min(BinTypeId id, std::int64_t copies_min);
  void set_bin_type_cost(BinTypeId id, double cost);
  void add_defect(BinTypeId id, Length x, Length y, Length width, Length height);
  ItemTypeId add_item_type(Length width, Length height, bool oriented);
  void set_item_type_copies(ItemTypeId id, std::int64_t copies);
  void set_item_type_profit(ItemTypeId id, double profit);

  // Checks and returns the instance; std::invalid_argument on a bad one, and
  // std::out_of_range when a setter named a type that does not exist.
  Instance build();

 private:
  Instance instance_;
  std::vector<bool> cost_set_;
  std::vector<bool> profit_set_;
};

}  // namespace kit::rect
