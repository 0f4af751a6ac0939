// The bookkeeping that every solution of the kit shares: a list of bin
// entries (a bin type, a number of copies, the items placed on each copy),
// with the placed copies counted per item type and per bin type. Rectangle
// and polygon solutions derive from it with their own bin and item records,
// which must carry `bin_type`, `copies` and `items`, and `item_type`.
// Adding a bin of an unknown type or with fewer than one copy, or an item of
// an unknown type or into an unknown bin, throws (std::out_of_range,
// std::invalid_argument).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kit {

template <class Instance, class Bin>
class SolutionBins {
 public:
  using Item = typename decltype(Bin::items)::value_type;

  const Instance& instance() const { return *instance_; }
  const std::vector<Bin>& bins() const { return bins_; }
  std::int64_t number_of_items() const { return placed_copies_; }  // copies counted
  std::int64_t number_of_bins() const { return bin_copies_; }      // copies counted
  std::int64_t item_copies(std::size_t item_type) const { return item_copies_[item_type]; }
  std::int64_t bin_copies(std::size_t bin_type) const { return bin_type_copies_[bin_type]; }

  // Σ over item types of placed copies × profit.
  double profit() const {
    double total = 0;
    for (std::size_t j = 0; j < item_copies_.size(); ++j)
      total += static_cast<double>(item_copies_[j]) * instance_->item_type(j).profit;
    return total;
  }

  // No more copies of an item type or of a bin type than the instance has;
  // with `every_copy`, also every item copy placed and every bin type's
  // minimum copies present.
  bool counts_fit(bool every_copy) const {
    const Instance& inst = *instance_;
    for (std::size_t b = 0; b < bin_type_copies_.size(); ++b)
      if (bin_type_copies_[b] > inst.bin_type(b).copies) return false;
    for (std::size_t j = 0; j < item_copies_.size(); ++j)
      if (item_copies_[j] > inst.item_type(j).copies) return false;
    if (!every_copy) return true;
    if (placed_copies_ != inst.number_of_items()) return false;
    for (std::size_t b = 0; b < bin_type_copies_.size(); ++b)
      if (bin_type_copies_[b] < inst.bin_type(b).copies_min) return false;
    return true;
  }

  // Appends bin entry `position` of `from` (a solution whose item and bin
  // types are this one's) with `copies` copies instead of its own.
  void append_bin_copies(const SolutionBins& from, std::size_t position, std::int64_t copies) {
    Bin copy = from.bins_.at(position);
    copy.copies = copies;
    std::vector<Item> items = std::move(copy.items);
    const std::size_t pos = push_bin(std::move(copy));
    for (Item& item : items) push_item(pos, std::move(item));
  }

 protected:
  explicit SolutionBins(const Instance& instance)
      : instance_(&instance),
        item_copies_(instance.number_of_item_types(), 0),
        bin_type_copies_(instance.number_of_bin_types(), 0) {}

  // Adds the bin without its items; returns its position in the bin list.
  std::size_t push_bin(Bin bin) {
    if (bin.bin_type >= instance_->number_of_bin_types()) throw std::out_of_range("solution bin of unknown bin type");
    if (bin.copies < 1) throw std::invalid_argument("solution bin with fewer than one copy");
    bin.items.clear();
    bin_copies_ += bin.copies;
    bin_type_copies_[bin.bin_type] += bin.copies;
    bins_.push_back(std::move(bin));
    return bins_.size() - 1;
  }

  void push_item(std::size_t bin_position, Item item) {
    if (bin_position >= bins_.size()) throw std::out_of_range("solution item in unknown bin");
    if (item.item_type >= instance_->number_of_item_types()) throw std::out_of_range("solution item of unknown item type");
    Bin& bin = bins_[bin_position];
    item_copies_[item.item_type] += bin.copies;
    placed_copies_ += bin.copies;
    bin.items.push_back(std::move(item));
  }

  // Appends each bin of `pattern` with its copies multiplied by `times`;
  // pattern item type k becomes item_map[k] and bin type b becomes
  // bin_map[b] when the maps are given. The pattern may belong to another
  // instance.
  void append_bins(const SolutionBins& pattern, std::int64_t times, const std::vector<std::size_t>* item_map,
                   const std::vector<std::size_t>* bin_map) {
    if (times < 1) return;
    for (const Bin& bin : pattern.bins_) {
      Bin copy = bin;
      copy.bin_type = bin_map ? bin_map->at(bin.bin_type) : bin.bin_type;
      copy.copies = bin.copies * times;
      const std::size_t pos = push_bin(std::move(copy));
      for (Item item : bin.items) {
        if (item_map) item.item_type = item_map->at(item.item_type);
        push_item(pos, std::move(item));
      }
    }
  }

 private:
  const Instance* instance_;
  std::vector<Bin> bins_;
  std::vector<std::int64_t> item_copies_;
  std::vector<std::int64_t> bin_type_copies_;
  std::int64_t placed_copies_ = 0;
  std::int64_t bin_copies_ = 0;
};

}  // namespace kit
