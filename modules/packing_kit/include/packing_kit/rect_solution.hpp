// Rectangle solutions of the kit, their order, and the pool that keeps the
// best one found.
//
// A solution is a list of bin entries, each with its bin type, its number of
// copies (a pattern repeated on several identical bins) and its items (item
// type, lower-left x and y, turned or not), plus the sweep direction the
// search used in that bin (0: the front advances along x, 1: along y).
//
// The order compares only measures of the two solutions, never which
// instance they belong to, so patterns of two different sub-instances can be
// compared:
// - Knapsack: feasible first; higher profit; fewer bins; larger leftover value.
// - BinPackingWithLeftovers: feasible first; more placed copies; fewer bins
//   (copies counted); larger leftover value of the last bin.
// - BinPacking (and every other objective): as leftovers, without the
//   leftover value.
// Anything else compares equal, so the earlier solution stays.
//
// Feasibility: every item inside its bin, off the defects, without overlap,
// upright when its type may not turn, and no more copies of an item type or
// bin type than the instance has. For BinPacking, BinPackingWithLeftovers and
// Feasibility, additionally every item copy is placed and every bin type with
// a minimum of copies is used. A knapsack pool therefore keeps every
// improving partial fill, a leftovers pool only complete layouts.
//
// The leftover value of a bin is the area of the free rectangle beyond the
// used extent along its sweep direction; profit is Σ over item types of placed
// copies × profit, independent of placement order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "packing_kit/rect_instance.hpp"
#include "packing_kit/solution_bins.hpp"

namespace kit::rect {

struct SolutionItem {
  ItemTypeId item_type = 0;
  Length x = 0;
  Length y = 0;
  bool rotated = false;
};

struct SolutionBin {
  BinTypeId bin_type = 0;
  std::int64_t copies = 1;
  int direction = 0;  // 0: sweep along x, 1: along y
  std::vector<SolutionItem> items;
};

// What the order reads of a solution.
struct SolutionMeasures {
  Objective objective = Objective::Knapsack;
  bool feasible = true;
  double profit = 0;
  std::int64_t placed_copies = 0;
  std::int64_t bins = 0;  // copies counted
  Area leftover_value = 0;
  Area last_bin_leftover_value = 0;
};

class Solution : public SolutionBins<Instance, SolutionBin> {
 public:
  explicit Solution(const Instance& instance) : SolutionBins(instance) {}

  // Adds a bin entry; returns its position in the bin list.
  std::size_t add_bin(BinTypeId bin_type, std::int64_t copies, int direction = 0) {
    return push_bin(SolutionBin{bin_type, copies, direction, {}});
  }
  void add_item(std::size_t bin_position, ItemTypeId item_type, Length x, Length y, bool rotated) {
    push_item(bin_position, SolutionItem{item_type, x, y, rotated});
  }
  // Appends each bin of `pattern` with its copies multiplied by `times`;
  // item types are translated through `item_map` when given (pattern type k
  // becomes item_map[k]). The pattern may belong to another instance.
  void append(const Solution& pattern, std::int64_t times, const std::vector<ItemTypeId>* item_map = nullptr,
              const std::vector<BinTypeId>* bin_map = nullptr) {
    append_bins(pattern, times, item_map, bin_map);
  }

  bool feasible() const;
  Area leftover_value(std::size_t bin_position) const;
  SolutionMeasures measures() const;
};

// True for the objectives whose feasible solutions place every item copy and
// use every bin type's minimum copies (BinPacking, BinPackingWithLeftovers,
// Feasibility).
bool requires_every_copy(Objective objective);

// True when b is strictly better than a (see the order above).
bool better_measures(const SolutionMeasures& a, const SolutionMeasures& b);
bool operator<(const Solution& a, const Solution& b);

// Makes a solution bin by bin, as the callers that translate their own
// layouts need it.
class SolutionBuilder {
 public:
  explicit SolutionBuilder(const Instance& instance) : solution_(instance) {}
  std::size_t add_bin(BinTypeId bin_type, std::int64_t copies) { return solution_.add_bin(bin_type, copies); }
  void add_item(std::size_t bin_position, ItemTypeId item_type, Length x, Length y, bool rotated) {
    solution_.add_item(bin_position, item_type, x, y, rotated);
  }
  Solution build() { return std::move(solution_); }

 private:
  Solution solution_;
};

// Keeps the best solution added so far (the first on ties); starts with the
// empty solution, so a pool to which nothing better was added returns it.
// Labels are kept, never printed.
class SolutionPool {
 public:
  explicit SolutionPool(const Instance& instance, std::size_t size = 1);
  // True when the solution became the best.
  bool add(const Solution& solution, const std::string& label);
  const Solution& best() const { return best_; }
  const std::string& best_label() const { return label_; }

 private:
  Solution best_;
  SolutionMeasures best_measures_;
  std::string label_;
};

}  // namespace kit::rect
