// The value-correction loop on rectangle instances: the rectangle
// sub-instances it solves and the dominance among sheet types.
#include "packing_kit/rect_svc.hpp"

namespace kit::rect {

// Builds one-sheet-type subproblems for the value-correction loop and tells which sheet types make
// others redundant. The sub-instance takes sizes, defects and sheet cost from the full instance,
// but copies and profits from the caller. Its item type k is items[k], since ids are handed out in
// order.
Instance SvcFamily::sub_instance(const Instance& instance, std::size_t bin_type, Objective objective,
                                 const std::vector<svc::SubItem>& items, std::int64_t bin_copies) {
  InstanceBuilder b;
  b.set_objective(objective);
  const BinType& sheet = instance.bin_type(bin_type);
  const auto bin = b.add_bin_type(sheet.width, sheet.height);
  b.set_bin_type_copies(bin, bin_copies);
  // No sheet has to be used here, whatever minimum the full instance sets.
  b.set_bin_type_copies_min(bin, 0);
  b.set_bin_type_cost(bin, sheet.cost);
  for (const Defect& d : sheet.defects) b.add_defect(bin, d.x, d.y, d.width, d.height);
  for (const svc::SubItem& item : items) {
    const ItemType& it = instance.item_type(item.item_type);
    const auto id = b.add_item_type(it.width, it.height, it.oriented);
    b.set_item_type_copies(id, item.copies);
    b.set_item_type_profit(id, item.profit);
  }
  return b.build();
}

bool SvcFamily::dominates(const Instance& instance, std::size_t other, std::size_t type) {
  const BinType& a = instance.bin_type(type);
  const BinType& b = instance.bin_type(other);
  if (!b.defects.empty() || b.width < a.width || b.height < a.height || b.cost > a.cost) return false;
  const bool strictly = b.width > a.width || b.height > a.height || b.cost < a.cost;
  // The index breaks ties: of two identical types without defects, 0 dominates 1 but not the
  // reverse, so they cannot eliminate each other.
  return strictly || other < type;
}

SvcOutput sequential_value_correction(const Instance& instance, const SvcSubproblem& subproblem,
                                      const SvcParameters& parameters) {
  return svc::sequential_value_correction<SvcFamily>(instance, subproblem, parameters);
}

}  // namespace kit::rect
