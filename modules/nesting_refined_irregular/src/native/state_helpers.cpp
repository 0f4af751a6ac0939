// Orders, walks and totals over native states (see state_helpers.hpp).
#include "native/state_helpers.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace nesting::poly_refined {

// Ranks, scans and counts sheets by index while only reading the states and lists it is given. The
// three walks keep their position in their own fields, so a later next() resumes after the last
// entry looked at, and the indices mean the same sheets only while the list keeps its order.
// Untouched and conflicting sheets are told apart by holds_any.
bool native_bin_rank_before(const std::unordered_map<u64, u64>& ranks, const IrregularNativeState& state, u64 i,
                            u64 j) {
  const SheetList& sheets = state.sheets();
  // The index as last element keeps two different sheets from comparing equal, so the unstable
  // std::sort still gives one fixed order. With ranks {0: 5, 2: 5} and placement counts 3, 1, 2
  // the order is 2, 0, 1.
  const auto key = [&](u64 k) {
    const auto it = ranks.find(k);
    return std::tuple(it == ranks.end() ? std::numeric_limits<u64>::max() : it->second,
                      static_cast<u64>(sheets[k].placements.size()), k);
  };
  return key(i) < key(j);
}

std::vector<u64> native_bins_by_rank(const std::unordered_map<u64, u64>& ranks, const IrregularNativeState& state) {
  std::vector<u64> order(state.sheets().size());
  for (u64 i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](u64 a, u64 b) { return native_bin_rank_before(ranks, state, a, b); });
  return order;
}

bool irregular_native_candidate_before(const IrregularObjectiveSummary& x, u64 x_tie,
                                       const IrregularObjectiveSummary& y, u64 y_tie) {
  const std::strong_ordering c = irregular_objective_cmp(x, y);
  if (c != std::strong_ordering::equal) return c == std::strong_ordering::greater;
  return x_tie < y_tie;
}

std::optional<u64> WorkableBinWalk::next(const SheetList& sheets) {
  if (list.empty()) return std::nullopt;
  // Runs once, since skip is then zeroed; with five entries, cursor 0 and skip 7 the walk starts
  // at entry 2.
  if (skip > 0) {
    cursor = (cursor + skip) % list.size();
    skip = 0;
  }
  // Rejected entries use up the limit too, and it carries over between calls; a limit above the
  // list's length can return the same sheet again.
  while (limit > 0) {
    const u64 e = list[cursor];
    cursor = (cursor + 1) % list.size();
    --limit;
    // The range test must come first, as a listed index may lie past the end of `sheets`.
    if (e < sheets.size() && !sheets[e].placements.empty() && sheets[e].placements.size() <= 64) return e;
  }
  return std::nullopt;
}

namespace {

bool holds_any(const IrregularSheetLayout& sheet, const std::unordered_set<std::string>& ids) {
  return std::any_of(sheet.placements.begin(), sheet.placements.end(),
                     [&](const PolygonPlacement& pl) { return ids.contains(pl.part_instance_id); });
}

}  // namespace

std::optional<u64> UntouchedBinWalk::next() {
  while (index < sheets->size()) {
    const u64 i = index++;
    const IrregularSheetLayout& sheet = (*sheets)[i];
    if (sheet.placements.empty() || ids->empty() || !holds_any(sheet, *ids)) return i;
  }
  return std::nullopt;
}

std::optional<u64> ConflictingBinWalk::next() {
  while (index < sheets->size()) {
    const u64 i = index++;
    const IrregularSheetLayout& sheet = (*sheets)[i];
    // With no ids nothing can conflict, so the walk runs to its end.
    if (!excluded->contains(i) && !sheet.placements.empty() && !ids->empty() && holds_any(sheet, *ids)) return i;
  }
  return std::nullopt;
}

u64 count_fixed_items(const std::unordered_map<std::string, std::vector<std::string>>& table) {
  u64 total = 0;
  for (const auto& [type, ids] : table) total += ids.size();
  return total;
}

u64 cached_construction_placements(
    const std::unordered_map<NativeConstructionKey, NativeConstructionResult, NativeConstructionKeyHash>& cache) {
  u64 total = 0;
  for (const auto& [key, result] : cache)
    for (const NativeConstructionCandidate& c : result.candidates) total += c.layout.metrics.placed_part_count;
  return total;
}

}  // namespace nesting::poly_refined
