// Polygon solutions: bookkeeping, feasibility, measures and order, and the
// one-solution pool.
#include "packing_kit/irregular_solution.hpp"

#include <algorithm>
#include <stdexcept>

namespace kit::irregular {

// Builds a layout bin by bin while keeping running counts of bin and item copies, so that
// feasibility and profit come from the counts and not from a walk over the bins. A bin must be
// added before its items, because items name it by the position that add_bin returned. Feasibility
// looks at copy counts only, not at geometry. Comparison and the pool both reduce a solution to
// its measures first. A solution keeps a pointer to its instance, which must outlive it.
bool requires_every_copy(Objective objective) {
  return objective == Objective::BinPacking || objective == Objective::BinPackingWithLeftovers ||
         objective == Objective::VariableSizedBinPacking;
}

Solution::Solution(const Instance& instance)
    : instance_(&instance),
      item_copies_(instance.number_of_item_types(), 0),
      bin_type_copies_(instance.number_of_bin_types(), 0) {}

// Both checks come before any change, so a rejected bin leaves the counts as they were.
std::size_t Solution::add_bin(BinTypeId bin_type, std::int64_t copies) {
  if (bin_type >= instance_->number_of_bin_types()) throw std::out_of_range("solution bin of unknown bin type");
  if (copies < 1) throw std::invalid_argument("solution bin with fewer than one copy");
  bins_.push_back(SolutionBin{bin_type, copies, {}});
  bin_copies_ += copies;
  bin_type_copies_[bin_type] += copies;
  return bins_.size() - 1;
}

// An item counts once for each copy of its bin: one item put in an entry of 3 copies adds 3 to
// both counts.
void Solution::add_item(std::size_t bin_position, ItemTypeId item_type, Length x, Length y, Rotation rotation) {
  if (bin_position >= bins_.size()) throw std::out_of_range("solution item in unknown bin");
  if (item_type >= instance_->number_of_item_types()) throw std::out_of_range("solution item of unknown item type");
  SolutionBin& bin = bins_[bin_position];
  bin.items.push_back(SolutionItem{item_type, x, y, rotation});
  item_copies_[item_type] += bin.copies;
  placed_copies_ += bin.copies;
}

// Each bin of the pattern becomes one new entry with multiplied copies: 2 copies appended 3 times
// give one entry of 6. The maps turn the pattern's type ids into this instance's, and an id beyond
// a map throws. The pattern must be another solution, since add_bin grows the list that would be
// walked.
void Solution::append(const Solution& pattern, std::int64_t times, const std::vector<ItemTypeId>* item_map,
                      const std::vector<BinTypeId>* bin_map) {
  if (times < 1) return;
  for (const SolutionBin& bin : pattern.bins_) {
    const BinTypeId type = bin_map ? bin_map->at(bin.bin_type) : bin.bin_type;
    const std::size_t pos = add_bin(type, bin.copies * times);
    for (const SolutionItem& it : bin.items)
      add_item(pos, item_map ? item_map->at(it.item_type) : it.item_type, it.x, it.y, it.rotation);
  }
}

double Solution::profit() const {
  double total = 0;
  for (std::size_t j = 0; j < item_copies_.size(); ++j)
    total += static_cast<double>(item_copies_[j]) * instance_->item_type(j).profit;
  return total;
}

bool Solution::feasible() const {
  const Instance& inst = *instance_;
  for (std::size_t b = 0; b < bin_type_copies_.size(); ++b)
    if (bin_type_copies_[b] > inst.bin_type(b).copies) return false;
  for (std::size_t j = 0; j < item_copies_.size(); ++j)
    if (item_copies_[j] > inst.item_type(j).copies) return false;
  if (requires_every_copy(inst.objective())) {
    if (placed_copies_ != inst.number_of_items()) return false;
    // Minimum bin copies bind only under the objectives that place every item.
    for (std::size_t b = 0; b < bin_type_copies_.size(); ++b)
      if (bin_type_copies_[b] < inst.bin_type(b).copies_min) return false;
  }
  return true;
}

rect::SolutionMeasures Solution::measures() const {
  rect::SolutionMeasures m;
  // Variable-sized bin packing, like every objective not named here, is measured as plain bin
  // packing.
  m.objective = instance_->objective() == Objective::Knapsack ? Objective::Knapsack
                : instance_->objective() == Objective::BinPackingWithLeftovers ? Objective::BinPackingWithLeftovers
                                                                               : Objective::BinPacking;
  m.feasible = feasible();
  m.profit = profit();
  m.placed_copies = placed_copies_;
  m.bins = bin_copies_;
  double free_area = 0;
  for (const SolutionBin& bin : bins_) free_area += instance_->bin_type(bin.bin_type).area() * static_cast<double>(bin.copies);
  for (std::size_t j = 0; j < item_copies_.size(); ++j)
    free_area -= instance_->item_type(j).area() * static_cast<double>(item_copies_[j]);
  // Rounding or overlapping items can push the difference below zero, hence the clamp.
  m.leftover_value = static_cast<rect::Area>(std::max(free_area, 0.0));
  if (!bins_.empty()) {
    // Free strip of the last bin beyond its farthest item along x.
    const SolutionBin& last = bins_.back();
    const BinType& type = instance_->bin_type(last.bin_type);
    // Starting at zero makes an empty last bin count as free over its whole width.
    Length extent = 0;
    for (const SolutionItem& it : last.items) {
      const ItemType& item = instance_->item_type(it.item_type);
      Length far = 0;
      // Rotated x values may all be negative, so the first point sets the maximum instead of zero.
      bool first = true;
      for (const Point& p : item.ring) {
        const Length rx = rotate_point(p, it.rotation).x;
        far = first ? rx : std::max(far, rx);
        first = false;
      }
      extent = std::max(extent, it.x + far);
    }
    // With width 100 and an item at x = 30 reaching 25 further, the extent is 55 and the strip is
    // 45 times the height.
    m.last_bin_leftover_value = static_cast<rect::Area>(std::max<Length>(type.width - extent, 0)) * type.height;
  }
  return m;
}

// The smaller solution is the worse one: a < b holds when b has the better measures.
bool operator<(const Solution& a, const Solution& b) { return rect::better_measures(a.measures(), b.measures()); }

SolutionPool::SolutionPool(const Instance& instance, std::size_t /*size*/)
    : best_(instance), best_measures_(best_.measures()) {}

bool SolutionPool::add(const Solution& solution, const std::string& comment) {
  const rect::SolutionMeasures m = solution.measures();
  // Only a strictly better solution replaces the kept one, so on ties the earlier stays.
  if (!rect::better_measures(best_measures_, m)) return false;
  best_ = solution;
  best_measures_ = m;
  comment_ = comment;
  return true;
}

}  // namespace kit::irregular
