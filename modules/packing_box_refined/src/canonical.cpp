// Canonical form of packing programs (see canonical.hpp).
#include "canonical.hpp"

#include <unordered_set>
#include <vector>

namespace nesting {

// Renumbers the copies of each item type in the order they appear, so programs that differ only by
// exchanging identical copies become equal. Orientation choices move with their copies, while
// container order and rule stay. The copy ids must be valid, as they index the tables unchecked.
BoxProgram canonicalize_box_program(std::span<const BoxItem> items, const BoxProgram& program) {
  bool all_single = true;
  for (const BoxItem& item : items) all_single = all_single && item.quantity == 1;
  if (all_single) return program;

  std::vector<std::uint64_t> start(items.size());
  std::vector<std::uint32_t> type_of;
  std::uint64_t total = 0;
  for (std::size_t t = 0; t < items.size(); ++t) {
    start[t] = total;
    total += items[t].quantity;
    type_of.insert(type_of.end(), items[t].quantity, static_cast<std::uint32_t>(t));
  }
  std::vector<std::uint64_t> next(items.size(), 0);
  BoxProgram out = program;
  for (std::size_t j = 0; j < program.copy_order.size(); ++j) {
    const std::uint64_t c = program.copy_order[j];
    const std::uint32_t t = type_of[c];
    // With quantities 2 and 1, the order {1, 2, 0} becomes {0, 2, 1}.
    const std::uint64_t n = start[t] + next[t]++;
    out.copy_order[j] = n;
    out.orientation_choices[n] = program.orientation_choices[c];
  }
  return out;
}

std::uint64_t count_distinct_fingerprints(std::span<const std::uint64_t> fingerprints) {
  std::unordered_set<std::uint64_t> seen;
  seen.reserve(fingerprints.size());
  seen.insert(fingerprints.begin(), fingerprints.end());
  return seen.size();
}

}  // namespace nesting
