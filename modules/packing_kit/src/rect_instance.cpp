// Building and checking rectangle instances.
#include "packing_kit/rect_instance.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace kit::rect {
namespace {

// Collects bin and item types through setters that do not check sizes or counts, then validates
// and completes them in one step, build(). Each add call returns the index that the later setters
// take; an unknown index throws std::out_of_range. Two flag lists run parallel to the type lists
// and record whether a cost or profit was given explicitly. build() throws std::invalid_argument
// at the first broken rule; otherwise it fills in defaults, derives the bin positions and totals,
// hands the instance out and leaves the builder's lists empty.
constexpr std::int64_t kMaxBins = 1'000'000;

[[noreturn]] void refuse(const std::string& detail) {
  throw std::invalid_argument("invalid rectangle instance: " + detail);
}

template <class T>
T& at(std::vector<T>& v, std::size_t id, const char* what) {
  if (id >= v.size()) throw std::out_of_range(std::string("unknown ") + what + " " + std::to_string(id));
  return v[id];
}

}  // namespace

BinTypeId InstanceBuilder::add_bin_type(Length width, Length height) {
  BinType bin;
  bin.width = width;
  bin.height = height;
  instance_.bin_types_.push_back(bin);
  cost_set_.push_back(false);
  return instance_.bin_types_.size() - 1;
}

void InstanceBuilder::set_bin_type_copies(BinTypeId id, std::int64_t copies) {
  at(instance_.bin_types_, id, "bin type").copies = copies;
}

void InstanceBuilder::set_bin_type_copies_min(BinTypeId id, std::int64_t copies_min) {
  at(instance_.bin_types_, id, "bin type").copies_min = copies_min;
}

void InstanceBuilder::set_bin_type_cost(BinTypeId id, double cost) {
  at(instance_.bin_types_, id, "bin type").cost = cost;
  // The checked access above has already thrown for an unknown id, so this unchecked index is in
  // range.
  cost_set_[id] = true;
}

void InstanceBuilder::add_defect(BinTypeId id, Length x, Length y, Length width, Length height) {
  at(instance_.bin_types_, id, "bin type").defects.push_back(Defect{x, y, width, height});
}

ItemTypeId InstanceBuilder::add_item_type(Length width, Length height, bool oriented) {
  ItemType item;
  item.width = width;
  item.height = height;
  item.oriented = oriented;
  instance_.item_types_.push_back(item);
  profit_set_.push_back(false);
  return instance_.item_types_.size() - 1;
}

void InstanceBuilder::set_item_type_copies(ItemTypeId id, std::int64_t copies) {
  at(instance_.item_types_, id, "item type").copies = copies;
}

void InstanceBuilder::set_item_type_profit(ItemTypeId id, double profit) {
  at(instance_.item_types_, id, "item type").profit = profit;
  profit_set_[id] = true;
}

Instance InstanceBuilder::build() {
  Instance& inst = instance_;
  if (inst.bin_types_.empty()) refuse("no bin type");
  for (std::size_t b = 0; b < inst.bin_types_.size(); ++b) {
    BinType& bin = inst.bin_types_[b];
    const std::string name = "bin type " + std::to_string(b);
    if (bin.width <= 0 || bin.height <= 0) refuse(name + " has a non-positive size");
    if (bin.copies < 1) refuse(name + " has fewer than one copy");
    if (bin.copies_min < 0 || bin.copies_min > bin.copies) refuse(name + " has minimum copies outside 0.." + std::to_string(bin.copies));
    // The flag decides on the default, not the value: a cost set to 0 is refused below instead of
    // being replaced by the area.
    if (!cost_set_[b]) bin.cost = static_cast<double>(bin.area());
    if (!std::isfinite(bin.cost) || bin.cost <= 0) refuse(name + " has a cost that is not finite and positive");
    for (const Defect& d : bin.defects) {
      // Comparing with the difference avoids overflow in x + width. In a bin 100 wide, a defect 30
      // wide may start at 70 but not at 71; one wider than the bin makes the limit negative and is
      // refused too.
      if (d.width <= 0 || d.height <= 0 || d.x < 0 || d.y < 0 || d.x > bin.width - d.width || d.y > bin.height - d.height)
        refuse(name + " has a defect outside the bin");
    }
  }
  for (std::size_t j = 0; j < inst.item_types_.size(); ++j) {
    ItemType& item = inst.item_types_[j];
    const std::string name = "item type " + std::to_string(j);
    if (item.width <= 0 || item.height <= 0) refuse(name + " has a non-positive size");
    if (item.copies < 1) refuse(name + " has fewer than one copy");
    if (!profit_set_[j]) item.profit = static_cast<double>(item.area());
    if (!std::isfinite(item.profit) || item.profit <= 0) refuse(name + " has a profit that is not finite and positive");
  }
  // Each bin copy is a position of its own; a count beyond any sheet order
  // would only exhaust memory.
  std::int64_t bins = 0;
  for (const BinType& bin : inst.bin_types_) {
    // Testing against the remainder keeps the sum from overflowing: after 600,000 copies, a type
    // with 400,001 is refused because 400,000 remain.
    if (bin.copies > kMaxBins - bins) refuse("more than " + std::to_string(kMaxBins) + " bin copies");
    bins += bin.copies;
  }
  inst.bin_positions_.clear();
  // Copies of 2 and 1 give the positions 0, 0, 1.
  for (std::size_t b = 0; b < inst.bin_types_.size(); ++b)
    for (std::int64_t c = 0; c < inst.bin_types_[b].copies; ++c) inst.bin_positions_.push_back(b);
  inst.number_of_items_ = 0;
  inst.total_item_area_ = 0;
  inst.total_item_profit_ = 0;
  for (const ItemType& item : inst.item_types_) {
    inst.number_of_items_ += item.copies;
    inst.total_item_area_ += item.area() * item.copies;
    inst.total_item_profit_ += item.profit * static_cast<double>(item.copies);
  }
  Instance out = std::move(instance_);
  // Instance and flags are reset together, so the next type added gets index 0 and its flag the
  // same index.
  instance_ = Instance();
  cost_set_.clear();
  profit_set_.clear();
  return out;
}

}  // namespace kit::rect
