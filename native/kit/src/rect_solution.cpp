// Rectangle solutions: bookkeeping, feasibility, measures and order, and the
// one-solution pool.
#include "packing_kit/rect_solution.hpp"

#include <algorithm>
#include <stdexcept>

namespace kit::rect {
namespace {

// Records which items sit where in which bins, then judges and ranks the result. add_bin opens an
// entry and returns the position that add_item needs, so bins come first; append replays a whole
// pattern through both. They keep running copy counts and check only ids and copy numbers, leaving
// geometry and copy limits to feasible(). measures() condenses a solution into the figures
// better_measures compares, and the pool uses that order to keep a single best solution.
struct Box {
  Length x0, y0, x1, y1;  // x1, y1 exclusive; computed in 128 bits to stay exact
};

bool overlap(const Box& a, const Box& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

// The placed size of an item, and whether its box lies in [0, w) × [0, h).
bool item_box(const Instance& inst, const SolutionItem& it, Length bin_w, Length bin_h, Box& box) {
  const ItemType& type = inst.item_type(it.item_type);
  const Length w = it.rotated ? type.height : type.width;
  const Length h = it.rotated ? type.width : type.height;
  // Comparing against bin_w - w also rejects an item wider than the bin, since the bound turns
  // negative and x is already known to be non-negative. With width 10 and w = 4, x = 6 still fits
  // and x = 7 does not.
  if (it.x < 0 || it.y < 0 || it.x > bin_w - w || it.y > bin_h - h) return false;
  box = Box{it.x, it.y, it.x + w, it.y + h};
  return true;
}

}  // namespace

bool requires_every_copy(Objective objective) {
  return objective == Objective::BinPacking || objective == Objective::BinPackingWithLeftovers ||
         objective == Objective::Feasibility;
}

// Only a pointer to the instance is kept, so the instance must outlive the solution.
Solution::Solution(const Instance& instance)
    : instance_(&instance), item_copies_(instance.number_of_item_types(), 0) {}

std::size_t Solution::add_bin(BinTypeId bin_type, std::int64_t copies, int direction) {
  if (bin_type >= instance_->number_of_bin_types()) throw std::out_of_range("solution bin of unknown bin type");
  if (copies < 1) throw std::invalid_argument("solution bin with fewer than one copy");
  bins_.push_back(SolutionBin{bin_type, copies, direction, {}});
  bin_copies_ += copies;
  return bins_.size() - 1;
}

// One call places the item in every copy of the bin: in an entry with 3 copies it adds 3 to both
// counts.
void Solution::add_item(std::size_t bin_position, ItemTypeId item_type, Length x, Length y, bool rotated) {
  if (bin_position >= bins_.size()) throw std::out_of_range("solution item in unknown bin");
  if (item_type >= instance_->number_of_item_types()) throw std::out_of_range("solution item of unknown item type");
  SolutionBin& bin = bins_[bin_position];
  bin.items.push_back(SolutionItem{item_type, x, y, rotated});
  item_copies_[item_type] += bin.copies;
  placed_copies_ += bin.copies;
}

// The maps are indexed by the pattern's type ids and yield this solution's ids; a null map keeps
// ids as they are. Copies multiply, so a pattern bin with 2 copies appended 3 times becomes one
// entry with 6.
void Solution::append(const Solution& pattern, std::int64_t times, const std::vector<ItemTypeId>* item_map,
                      const std::vector<BinTypeId>* bin_map) {
  if (times < 1) return;
  for (const SolutionBin& bin : pattern.bins_) {
    const BinTypeId type = bin_map ? bin_map->at(bin.bin_type) : bin.bin_type;
    const std::size_t pos = add_bin(type, bin.copies * times, bin.direction);
    for (const SolutionItem& it : bin.items)
      add_item(pos, item_map ? item_map->at(it.item_type) : it.item_type, it.x, it.y, it.rotated);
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
  std::vector<std::int64_t> bin_use(inst.number_of_bin_types(), 0);
  for (const SolutionBin& bin : bins_) {
    const BinType& type = inst.bin_type(bin.bin_type);
    // Entries of the same bin type add up, so the limits below hold for the type as a whole.
    bin_use[bin.bin_type] += bin.copies;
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
    // Sorting by left edge lets the inner loop stop at the first box starting at or beyond the
    // right edge of box i, because no later box can reach back into it.
    std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.x0 < b.x0; });
    for (std::size_t i = 0; i < boxes.size(); ++i)
      for (std::size_t k = i + 1; k < boxes.size() && boxes[k].x0 < boxes[i].x1; ++k)
        if (overlap(boxes[i], boxes[k])) return false;
  }
  for (std::size_t b = 0; b < bin_use.size(); ++b)
    if (bin_use[b] > inst.bin_type(b).copies) return false;
  for (std::size_t j = 0; j < item_copies_.size(); ++j)
    if (item_copies_[j] > inst.item_type(j).copies) return false;
  if (requires_every_copy(inst.objective())) {
    if (placed_copies_ != inst.number_of_items()) return false;
    for (std::size_t b = 0; b < bin_use.size(); ++b)
      if (bin_use[b] < inst.bin_type(b).copies_min) return false;
  }
  return true;
}

// Area of the full-width strip beyond the farthest item edge, along y for direction 1 and along x
// otherwise. Items reaching x = 70 in a 100 × 60 bin leave 30 × 60 = 1800; an empty bin counts
// whole.
Area Solution::leftover_value(std::size_t bin_position) const {
  const SolutionBin& bin = bins_.at(bin_position);
  const BinType& type = instance_->bin_type(bin.bin_type);
  const bool along_x = bin.direction != 1;
  Length extent = 0;
  for (const SolutionItem& it : bin.items) {
    const ItemType& item = instance_->item_type(it.item_type);
    const Length w = it.rotated ? item.height : item.width;
    const Length h = it.rotated ? item.width : item.height;
    extent = std::max(extent, along_x ? it.x + w : it.y + h);
  }
  const Length side = along_x ? type.width : type.height;
  const Length cross = along_x ? type.height : type.width;
  // measures() also calls this for infeasible solutions, where items may stick out of the bin; the
  // clamp keeps their leftover at zero instead of negative.
  return static_cast<Area>(std::max<Length>(side - extent, 0)) * cross;
}

SolutionMeasures Solution::measures() const {
  SolutionMeasures m;
  m.objective = instance_->objective();
  m.feasible = feasible();
  m.profit = profit();
  m.placed_copies = placed_copies_;
  m.bins = bin_copies_;
  for (std::size_t b = 0; b < bins_.size(); ++b) m.leftover_value += leftover_value(b) * bins_[b].copies;
  // Counts one copy of the last entry, whatever its copies, unlike the sum above.
  if (!bins_.empty()) m.last_bin_leftover_value = leftover_value(bins_.size() - 1);
  return m;
}

// True when b is strictly better than a, so ties give false. Feasibility outranks everything else,
// and the objective is read from a alone. In Knapsack, equal profits with 3 bins in a and 2 in b
// give true.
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
      // Comparing placed copies first ranks incomplete solutions by progress, before fewer bins
      // can count in their favour.
      if (a.placed_copies != b.placed_copies) return b.placed_copies > a.placed_copies;
      return b.bins < a.bins;
  }
}

bool operator<(const Solution& a, const Solution& b) { return better_measures(a.measures(), b.measures()); }

// Starts from the empty solution, so there is a best from the outset and an added solution has to
// beat it.
SolutionPool::SolutionPool(const Instance& instance, std::size_t /*size*/)
    : best_(instance), best_measures_(best_.measures()) {}

bool SolutionPool::add(const Solution& solution, const std::string& label) {
  SolutionMeasures m = solution.measures();
  // An equally good solution is turned away, so the earliest one found stays, with its label.
  if (!better_measures(best_measures_, m)) return false;
  best_ = solution;
  best_measures_ = m;
  label_ = label;
  return true;
}

}  // namespace kit::rect
