// The value-correction loop on polygon instances: the polygon sub-instances
// it solves.
#include "packing_kit/irregular_svc.hpp"

#include <stdexcept>

namespace kit::irregular {

// Builds the smaller instances that the value-correction loop solves: one bin type of the full
// instance, with chosen items under their own copies and profits. Item types get new ids there, so
// the bin's fixed items are translated before they are added. The loop itself is the shared svc
// template, instantiated with SvcFamily.
Instance SvcFamily::sub_instance(const Instance& instance, std::size_t bin_type, Objective objective,
                                 const std::vector<svc::SubItem>& items, std::int64_t bin_copies) {
  InstanceBuilder b;
  b.set_parameters(instance);
  b.set_objective(objective);
  const BinType& bin = instance.bin_type(bin_type);
  const BinTypeId id = b.add_bin_type(bin.width, bin.height);
  b.set_bin_type_copies(id, bin_copies);
  b.set_bin_type_copies_min(id, 0);
  b.set_bin_type_cost(id, bin.cost);
  b.set_item_bin_spacing(id, bin.item_bin_spacing);
  // Old item type to new id; -1 marks a type that items does not mention.
  std::vector<std::int64_t> renumbered(instance.number_of_item_types(), -1);
  for (const svc::SubItem& item : items) {
    const ItemType& it = instance.item_type(item.item_type);
    const ItemTypeId sub = b.add_item_type(it.ring, it.rotations);
    b.set_item_type_copies(sub, item.copies);
    b.set_item_type_profit(sub, item.profit);
    renumbered[item.item_type] = static_cast<std::int64_t>(sub);
  }
  // Taken by value, because its item_type is overwritten while the source instance stays const.
  for (FixedItem fixed : bin.fixed_items) {
    // The items must therefore include each type fixed in this bin.
    if (renumbered[fixed.item_type] < 0) throw std::logic_error("sub-instance lacks the type of a fixed item");
    fixed.item_type = static_cast<ItemTypeId>(renumbered[fixed.item_type]);
    b.add_fixed_item(id, fixed);
  }
  return b.build();
}

// Counts by scanning the bin type's fixed items; a type with none there gives 0.
std::int64_t SvcFamily::fixed_in_bin(const Instance& instance, std::size_t bin_type, std::size_t item_type) {
  std::int64_t count = 0;
  for (const FixedItem& fixed : instance.bin_type(bin_type).fixed_items) count += fixed.item_type == item_type ? 1 : 0;
  return count;
}

SvcOutput sequential_value_correction(const Instance& instance, const SvcSubproblem& subproblem,
                                      const SvcParameters& parameters) {
  return svc::sequential_value_correction<SvcFamily>(instance, subproblem, parameters);
}

}  // namespace kit::irregular
