// Copy numbering, the identity program and the permutation tests of packing
// programs.
#include "packing_box/program.hpp"


#include "nesting_common/checked.hpp"

namespace nesting {

// Numbers the boxes of an order and builds and tests the programs that arrange them. Copies are
// listed type by type in project order with copy indices from 0, so quantities 2 and 3 fill
// positions 0..1 and 2..4. The identity program has one order entry and one orientation choice of
// 0 per listed copy, and box_program_fits compares a program's lists with such counts.
std::vector<ItemRef> expand_box_copies(const BoxProject& project) {
  std::vector<ItemRef> copies;
  std::uint64_t total = 0;
  for (const BoxItem& item : project.items) total = saturating_add(total, item.quantity);
  copies.reserve(static_cast<std::size_t>(total));
  for (const BoxItem& item : project.items) {
    for (std::uint64_t c = 0; c < item.quantity; ++c) copies.push_back(ItemRef{item.id, c});
  }
  return copies;
}

BoxProgram identity_box_program(const BoxProject& project) {
  std::uint64_t total = 0;
  for (const BoxItem& item : project.items) total = saturating_add(total, item.quantity);
  BoxProgram program;
  program.copy_order.resize(static_cast<std::size_t>(total));
  for (std::uint64_t c = 0; c < total; ++c) program.copy_order[c] = c;
  program.orientation_choices.assign(static_cast<std::size_t>(total), 0);
  program.container_order.resize(project.containers.size());
  for (std::size_t k = 0; k < project.containers.size(); ++k) program.container_order[k] = k;
  program.placement_rule = 0;
  return program;
}

bool check_program_permutation(std::span<const std::uint64_t> values, std::uint64_t n) {
  if (values.size() != n) return false;
  for (const std::uint64_t v : values) {
    // The whole list is range-checked first, because the second loop uses each value as an index
    // into seen.
    if (v >= n) return false;
  }
  // Values are below n = the length, so a bit per value replaces the set.
  std::vector<bool> seen(values.size(), false);
  for (const std::uint64_t v : values) {
    if (seen[v]) return false;
    seen[v] = true;
  }
  // With n values, all below n and none repeated, nothing can be missing: for n = 3, {2,0,1}
  // passes and {0,0,2} stops at the second 0.
  return true;
}

bool box_program_fits(const BoxProgram& program, std::uint64_t copies, std::uint64_t container_types) {
  return check_program_permutation(program.copy_order, copies) &&
         check_program_permutation(program.container_order, container_types) &&
         program.orientation_choices.size() == program.copy_order.size() && program.placement_rule < 12;
}

}  // namespace nesting
