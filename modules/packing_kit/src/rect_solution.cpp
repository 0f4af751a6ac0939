// Rectangle solutions: bookkeeping, feasibility, measures and order, and the
// one-solution pool.
#include "packing_kit/rect_solution.hpp"

#include <algorithm>
#include <stdexcept>

namespace kit::rect {
namespace {

// Decides whether a solution is valid, reduces it to a few comparable numbers and keeps the best
// one offered. feasible() turns the items of a bin into boxes and tests them against the bin, its
// defects and each other. measures() joins that verdict with profit, counts and leftover area, and
// better_measures() ranks two such records by the objective. Both operator< and the pool use that
// ranking, so they agree on what is better. Boxes are half-open: one ending at x = 5 does not
// overlap one starting there.
struct Box {
  Length x0, y0, x1, y1;  // x1, y1 exclusive; computed in 128 bits to stay exact
};

bool overlap(const Box& a, const Box& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

// The placed size of an item, and whether its box lies in [0, w) × [0, h).
bool item_box(const Instance& inst, const SolutionItem& it, Length bin_w, Length bin_h, Box& box) {
  const ItemType& type = inst.item_type(it.item_type);
  const Length w = it.rotated ? type.height : type.width;
  const Length h = it.rotated ? type.width : type.height;
  // An item larger than the bin makes the limit negative, so it fails here as well; the box is
  // left unwritten on failure.
  if (it.x < 0 || it.y < 0 || it.x > bin_w - w || it.y > bin_h - h) return false;
  box = Box{it.x, it.y, it.x + w, it.y + h};
  return true;
}

}  // namespace

bool requires_every_copy(Objective objective) {
  return objective == Objective::BinPacking || objective == Objective::BinPackingWithLeftovers ||
         objective == Objective::Feasibility;
}

bool Solution::feasible() const {
  const Instance& inst = instance();
  for (const SolutionBin& bin : bins()) {
    const BinType& type = inst.bin_type(bin.bin_type);
    std::vector<Box> boxes;
    boxes.reserve(bin.items.size());
    for (const SolutionItem& it : bin.items) {
      if (it.rotated && inst.item_type(it.item_type).oriented) return false;
      Box box{};
      if (!item_box(inst, it, type.width, type.height, box)) return false;
      for (const Defect& d : type.defects)
        if (overlap(box, Box{d.x, d.y, d.x + d.width, d.y + d.height})) return false;
      boxes.push_back(box);
    }
    std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.x0 < b.x0; });
    // With boxes sorted by x0, the inner loop can stop at the first one starting at or past this
    // box's end. For x ranges 0-4, 3-6 and 4-9, the first box is compared with the second alone.
    for (std::size_t i = 0; i < boxes.size(); ++i)
      for (std::size_t k = i + 1; k < boxes.size() && boxes[k].x0 < boxes[i].x1; ++k)
        if (overlap(boxes[i], boxes[k])) return false;
  }
  return counts_fit(requires_every_copy(inst.objective()));
}

// The strip beyond the furthest item edge, across the full bin; direction 1 measures along y,
// other values along x. In a 100 by 50 bin whose items reach x = 70 it is 30 * 50 = 1500. An empty
// bin counts whole, and items reaching past the edge give 0.
Area Solution::leftover_value(std::size_t bin_position) const {
  const SolutionBin& bin = bins().at(bin_position);
  const BinType& type = instance().bin_type(bin.bin_type);
  const bool along_x = bin.direction != 1;
  Length extent = 0;
  for (const SolutionItem& it : bin.items) {
    const ItemType& item = instance().item_type(it.item_type);
    const Length w = it.rotated ? item.height : item.width;
    const Length h = it.rotated ? item.width : item.height;
    extent = std::max(extent, along_x ? it.x + w : it.y + h);
  }
  const Length side = along_x ? type.width : type.height;
  const Length cross = along_x ? type.height : type.width;
  return static_cast<Area>(std::max<Length>(side - extent, 0)) * cross;
}

SolutionMeasures Solution::measures() const {
  SolutionMeasures m;
  m.objective = instance().objective();
  m.feasible = feasible();
  m.profit = profit();
  m.placed_copies = number_of_items();
  m.bins = number_of_bins();
  for (std::size_t b = 0; b < bins().size(); ++b) m.leftover_value += leftover_value(b) * bins()[b].copies;
  // This is the value of one copy of the last entry, whereas the sum above multiplies by copies.
  if (!bins().empty()) m.last_bin_leftover_value = leftover_value(bins().size() - 1);
  return m;
}

// True when b is strictly better than a, so a full tie gives false both ways. Feasibility outranks
// the objective's own criteria, and the objective is read from a alone, so both records should
// share it.
bool better_measures(const SolutionMeasures& a, const SolutionMeasures& b) {
  if (a.feasible != b.feasible) return b.feasible;
  switch (a.objective) {
    case Objective::Knapsack:
      if (a.profit != b.profit) return b.profit > a.profit;
      if (a.bins != b.bins) return b.bins < a.bins;
      return b.leftover_value > a.leftover_value;
    case Objective::BinPackingWithLeftovers:
      if (a.placed_copies != b.placed_copies) return b.placed_copies > a.placed_copies;
      if (a.bins != b.bins) return b.bins < a.bins;
      return b.last_bin_leftover_value > a.last_bin_leftover_value;
    default:
      if (a.placed_copies != b.placed_copies) return b.placed_copies > a.placed_copies;
      return b.bins < a.bins;
  }
}

bool operator<(const Solution& a, const Solution& b) { return better_measures(a.measures(), b.measures()); }

SolutionPool::SolutionPool(const Instance& instance, std::size_t /*size*/)
    : best_(instance), best_measures_(best_.measures()) {}

bool SolutionPool::add(const Solution& solution, const std::string& label) {
  SolutionMeasures m = solution.measures();
  // A tie keeps the earlier solution and its label.
  if (!better_measures(best_measures_, m)) return false;
  best_ = solution;
  best_measures_ = m;
  label_ = label;
  return true;
}

}  // namespace kit::rect
