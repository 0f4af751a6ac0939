// Polygon solutions of the kit, their order, and the pool that keeps the best
// one found.
//
// A solution is a list of bin entries, each with its bin type, its number of
// copies (a pattern repeated on several identical bins) and its items (item
// type, the translation x, y of the turned ring's origin, the rotation as the
// instance lists it). Coordinates are integers in the bin's own frame
// [0, width] × [0, height].
//
// The order is the rectangle kit's (rect_solution.hpp) on these measures:
// feasible first; knapsack: higher profit, then fewer bins, then the larger
// free area of the bins used (Σ bin areas − Σ placed item areas); the other
// objectives: more placed copies, then fewer bins (copies counted), then
// (leftovers) the larger free area of the last bin beyond its farthest item
// along x.
//
// Feasibility reads counts only: no more copies of an item type or of a bin
// type than the instance has, and for bin packing, with or without
// leftovers, and variable-sized bin packing every item copy placed and every
// bin type's minimum copies present. The geometry of a solution made by the
// kit's scheme is valid by construction (every placement passed the exact
// clearance test); the independent polygon validator judges it apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "packing_kit/irregular_instance.hpp"
#include "packing_kit/rect_solution.hpp"
#include "packing_kit/solution_bins.hpp"

namespace kit::irregular {

struct SolutionItem {
  ItemTypeId item_type = 0;
  Length x = 0;
  Length y = 0;
  Rotation rotation;
};

struct SolutionBin {
  BinTypeId bin_type = 0;
  std::int64_t copies = 1;
  std::vector<SolutionItem> items;
};

class Solution : public SolutionBins<Instance, SolutionBin> {
 public:
  explicit Solution(const Instance& instance) : SolutionBins(instance) {}

  // Adds a bin entry; returns its position in the bin list.
  std::size_t add_bin(BinTypeId bin_type, std::int64_t copies) { return push_bin(SolutionBin{bin_type, copies, {}}); }
  void add_item(std::size_t bin_position, ItemTypeId item_type, Length x, Length y, Rotation rotation) {
    push_item(bin_position, SolutionItem{item_type, x, y, rotation});
  }
  // Appends each bin of `pattern` with its copies multiplied by `times`;
  // pattern item type k becomes item_map[k] and bin type b becomes
  // bin_map[b] when the maps are given. The pattern may belong to another
  // instance.
  void append(const Solution& pattern, std::int64_t times, const std::vector<ItemTypeId>* item_map = nullptr,
              const std::vector<BinTypeId>* bin_map = nullptr) {
    append_bins(pattern, times, item_map, bin_map);
  }

  bool feasible() const;
  rect::SolutionMeasures measures() const;
};

// True when b is strictly better than a.
bool operator<(const Solution& a, const Solution& b);

// True for the objectives whose feasible solutions place every copy.
bool requires_every_copy(Objective objective);

// Keeps the best solution added so far (the first on ties); starts with the
// empty solution. Comments are kept, never printed.
class SolutionPool {
 public:
  explicit SolutionPool(const Instance& instance, std::size_t size = 1);
  bool add(const Solution& solution, const std::string& comment);
  const Solution& best() const { return best_; }
  const std::string& best_comment() const { return comment_; }

 private:
  Solution best_;
  rect::SolutionMeasures best_measures_;
  std::string comment_;
};

}  // namespace kit::irregular
