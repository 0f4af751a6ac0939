// Polygon solutions: bookkeeping, feasibility, measures and order, and the
// one-solution pool.
#include "packing_kit/irregular_solution.hpp"

#include <algorithm>
#include <stdexcept>

namespace kit::irregular {

// Judges and ranks polygon packings. measures() condenses a solution, feasibility included, into
// the measures that rectangle solutions use, operator< compares two solutions through them, and
// the pool keeps a single best one. Feasibility demands every copy just for the three bin-packing
// objectives listed here.
bool requires_every_copy(Objective objective) {
  return objective == Objective::BinPacking || objective == Objective::BinPackingWithLeftovers ||
         objective == Objective::VariableSizedBinPacking;
}

bool Solution::feasible() const {
  return counts_fit(requires_every_copy(instance().objective()));
}

rect::SolutionMeasures Solution::measures() const {
  rect::SolutionMeasures m;
  const Instance& inst = instance();
  m.objective = inst.objective() == Objective::Knapsack ? Objective::Knapsack
                : inst.objective() == Objective::BinPackingWithLeftovers ? Objective::BinPackingWithLeftovers
                                                                         : Objective::BinPacking;
  m.feasible = feasible();
  m.profit = profit();
  m.placed_copies = number_of_items();
  m.bins = number_of_bins();
  double free_area = 0;
  for (const SolutionBin& bin : bins()) free_area += inst.bin_type(bin.bin_type).area() * static_cast<double>(bin.copies);
  for (std::size_t j = 0; j < inst.number_of_item_types(); ++j)
    free_area -= inst.item_type(j).area() * static_cast<double>(item_copies(j));
  // Two copies of a bin of area 100 holding items of total area 150 leave 50; a negative
  // difference counts as 0.
  m.leftover_value = static_cast<rect::Area>(std::max(free_area, 0.0));
  if (!bins().empty()) {
    // Free strip of the last bin beyond its farthest item along x.
    const SolutionBin& last = bins().back();
    const BinType& type = inst.bin_type(last.bin_type);
    Length extent = 0;
    for (const SolutionItem& it : last.items) {
      const ItemType& item = inst.item_type(it.item_type);
      Length far = 0;
      // A rotated ring can lie wholly at negative x, say from -4 to -1: starting from its first
      // point gives -1, where starting from 0 would give 0.
      bool first = true;
      for (const Point& p : item.ring) {
        const Length rx = rotate_point(p, it.rotation).x;
        far = first ? rx : std::max(far, rx);
        first = false;
      }
      extent = std::max(extent, it.x + far);
    }
    // Width 100, extent 70 and height 50 give 30 * 50 = 1500; an extent past the width gives 0.
    m.last_bin_leftover_value = static_cast<rect::Area>(std::max<Length>(type.width - extent, 0)) * type.height;
  }
  return m;
}

bool operator<(const Solution& a, const Solution& b) { return rect::better_measures(a.measures(), b.measures()); }

// best_ must be declared before best_measures_, which is computed from it. The size is ignored.
SolutionPool::SolutionPool(const Instance& instance, std::size_t /*size*/)
    : best_(instance), best_measures_(best_.measures()) {}

bool SolutionPool::add(const Solution& solution, const std::string& comment) {
  const rect::SolutionMeasures m = solution.measures();
  // Same argument order as operator<, so the held solution is replaced exactly when best_ <
  // solution, without measuring it again.
  if (!rect::better_measures(best_measures_, m)) return false;
  best_ = solution;
  best_measures_ = m;
  comment_ = comment;
  return true;
}

}  // namespace kit::irregular
