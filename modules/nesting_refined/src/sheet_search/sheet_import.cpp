// Sheet import: the rebuild of a state around a foreign sheet (greedy cover
// of the sheet's part types, the alternative removal of the sheets that hold
// its very instances, relabelling from the removed sheets' identities, the
// sheet fill for the rest), and the improvement and recombination hooks
// built on it.
#include "sheet_search/sheet_import.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "nesting_common/checked.hpp"
#include "sheet_search/sheet_fill.hpp"
#include "sheet_search/sheet_refill_requests.hpp"

namespace nesting::rect_refined {
namespace {

using TypeCounts = std::map<std::string, std::uint64_t>;

// Counts by part type, ignoring instance identities, so sheets of different states can be
// compared.
TypeCounts count_types(const std::vector<Placement>& placements) {
  TypeCounts counts;
  for (const Placement& p : placements) counts[p.part_type_id] += 1;
  return counts;
}

// The greedy cover of the sheet's part types by sheets of the state: the
// sheet with the largest overlap first (fewer placements, then the lower
// index, on a tie) until every needed part is covered; ascending. None when
// some needed part is on no admissible sheet.
std::optional<std::vector<std::size_t>> greedy_cover(const std::vector<SheetLayout>& sheets, const SheetLayout& sheet,
                                                     const ExcludedSignatures& excluded) {
  // Holds what is still uncovered and shrinks with each chosen sheet.
  TypeCounts needed = count_types(sheet.placements);
  std::vector<bool> chosen(sheets.size(), false);
  std::vector<bool> admissible(sheets.size(), false);
  // Worked out once, as the signatures do not change between rounds. Excluded sheets can never be
  // picked for removal.
  for (std::size_t i = 0; i < sheets.size(); ++i)
    admissible[i] = !excluded.contains(sheet_signature(sheets[i].placements));
  std::vector<std::size_t> cover;
  const auto open = [&needed] {
    return std::any_of(needed.begin(), needed.end(), [](const auto& e) { return e.second > 0; });
  };
  while (open()) {
    std::optional<std::size_t> best;
    std::uint64_t best_overlap = 0;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      if (chosen[i] || !admissible[i]) continue;
      std::uint64_t overlap = 0;
      for (const auto& [type, count] : count_types(sheets[i].placements)) {
        const auto it = needed.find(type);
        // Surplus parts earn nothing: with 2 needed, a sheet holding 5 of the type adds 2 to its
        // overlap.
        if (it != needed.end()) overlap += std::min(it->second, count);
      }
      // A chosen sheet therefore covers at least one open part, which guarantees that the outer
      // loop ends.
      if (overlap == 0) continue;
      // Say A x3 and B x1 are needed, sheet 0 holds A x2 and sheet 1 holds A, B and C. Both
      // overlap by 2, and sheet 0 wins with fewer placements. Sheet 1 then covers the remaining A
      // and B, so the cover is 0, 1.
      const bool better = !best || overlap > best_overlap ||
                          (overlap == best_overlap && sheets[i].placements.size() < sheets[*best].placements.size());
      if (better) {
        best = i;
        best_overlap = overlap;
      }
    }
    if (!best) return std::nullopt;
    chosen[*best] = true;
    cover.push_back(*best);
    for (const Placement& p : sheets[*best].placements) {
      const auto it = needed.find(p.part_type_id);
      // The test for zero keeps surplus parts from wrapping the unsigned count.
      if (it != needed.end() && it->second > 0) it->second -= 1;
    }
  }
  // kept_sheets_for runs a binary search on this list, and rebuild_around_sheet compares it with
  // another ascending list.
  std::sort(cover.begin(), cover.end());
  return cover;
}

// The given sheet relabelled with identities of the removed sheets (per part
// type the ids in byte order, taken from the back) followed by the sheets
// that stay; none when some part type runs out of identities.
std::optional<std::vector<SheetLayout>> kept_sheets_for(const std::vector<SheetLayout>& sheets,
                                                        const SheetLayout& sheet,
                                                        const std::vector<std::size_t>& removed) {
  // The foreign sheet's own ids may also sit on sheets that stay, so keeping them could duplicate
  // an instance. Ids from the removed sheets are free to use.
  std::map<std::string, std::vector<std::string>> pools;
  for (std::size_t i : removed)
    for (const Placement& p : sheets[i].placements) pools[p.part_type_id].push_back(p.part_instance_id);
  for (auto& pool : pools) std::sort(pool.second.begin(), pool.second.end());
  SheetLayout copy = sheet;
  for (Placement& p : copy.placements) {
    const auto it = pools.find(p.part_type_id);
    // A greedy cover holds enough of every type. The set of holders can fall short when an
    // excluded sheet carries some of the instances.
    if (it == pools.end() || it->second.empty()) return std::nullopt;
    // With ids p1, p2, p3 in the pool, the first placement gets p3 and the second p2; p1 is then
    // on no kept sheet and is left for the fill to place.
    p.part_instance_id = std::move(it->second.back());
    it->second.pop_back();
  }
  std::vector<SheetLayout> kept;
  kept.reserve(sheets.size() + 1);
  kept.push_back(std::move(copy));
  for (std::size_t i = 0; i < sheets.size(); ++i)
    if (!std::binary_search(removed.begin(), removed.end(), i)) kept.push_back(sheets[i]);
  return kept;
}

// Sums part areas without kerf and saturates instead of wrapping, so a huge sheet still sorts as
// large.
std::uint64_t used_area(const SheetLayout& sheet) {
  std::uint64_t area = 0;
  for (const Placement& p : sheet.placements) area = saturating_add(area, saturating_mul(p.width, p.height));
  return area;
}

bool repair_budget_left(const SheetSearchProblem& problem) {
  return native_budget_left(problem, BudgetKind::Repair);
}

// The objective is copied out before the state is moved into the record, so the move has to stay
// last.
SheetImportRecord record_of(const SheetImportParams& params, std::uint16_t origin, SheetSearchState state) {
  SheetImportRecord r;
  r.parent_fingerprint = params.fingerprint;
  r.parent_signature = params.signature;
  r.partner_signature = params.partner_signature;
  r.parent_objective = params.objective;
  r.objective = state.objective;
  r.width = params.import_limit;
  r.op = refined::OperatorKind::adapter(kSheetImportOperator);
  r.origin = origin;
  r.state = std::move(state);
  return r;
}

}  // namespace

// The cursor belongs to the caller and moves past each sheet before it is tested. Repeated calls
// thus return ascending indices, each at most once, even when a sheet holds several of the ids.
std::optional<std::size_t> next_overlapping_sheet(const std::vector<SheetLayout>& sheets, std::size_t& cursor,
                                                  const ExcludedSignatures& excluded,
                                                  const std::set<std::string>& ids) {
  while (cursor < sheets.size()) {
    const std::size_t i = cursor++;
    const SheetLayout& s = sheets[i];
    if (excluded.contains(sheet_signature(s.placements))) continue;
    for (const Placement& p : s.placements)
      if (ids.contains(p.part_instance_id)) return i;
  }
  return std::nullopt;
}

// Tries up to two sets of sheets to remove, fills the parts left over in each case and returns the
// better result. That result may be worse than the input state, so the caller has to compare.
std::optional<SheetSearchState> rebuild_around_sheet(const SheetSearchProblem& problem, const SheetSearchState& state,
                                                     const SheetLayout& sheet, const ExcludedSignatures& excluded) {
  if (sheet.placements.empty() || !state.layout) return std::nullopt;
  const std::vector<SheetLayout>& sheets = state.layout->sheets;
  std::optional<std::vector<std::size_t>> first = greedy_cover(sheets, sheet, excluded);
  if (!first) return std::nullopt;

  std::vector<std::vector<std::size_t>> removal_sets{std::move(*first)};
  std::set<std::string> ids;
  for (const Placement& p : sheet.placements) ids.insert(p.part_instance_id);
  std::vector<std::size_t> holders;
  std::size_t cursor = 0;
  while (const std::optional<std::size_t> i = next_overlapping_sheet(sheets, cursor, excluded, ids))
    holders.push_back(*i);
  // Both lists are ascending, so plain inequality is enough to avoid filling the same set twice.
  if (!holders.empty() && holders != removal_sets.front()) removal_sets.push_back(std::move(holders));

  std::optional<SheetSearchState> best;
  std::uint64_t best_kept = 0;
  for (const std::vector<std::size_t>& removed : removal_sets) {
    std::optional<std::vector<SheetLayout>> kept = kept_sheets_for(sheets, sheet, removed);
    if (!kept) continue;
    // Read before the sheets are moved into the request.
    const std::uint64_t kept_count = kept->size();
    SheetFillRequest request;
    request.refilled_sheets = removed;
    // Passed explicitly because the default would keep just the sheets that stay and lose the
    // imported one.
    request.kept_sheets = std::move(*kept);
    request.fill_mode = SheetFillMode::WideCorrection;
    request.reuse_prices = false;
    request.allow_large = true;
    request.deadline = problem.deadline();
    // With 10 sheets and 2 removed, 9 are kept, counting the imported one. The leftovers may then
    // take the plan to 11 sheets instead of 10.
    request.allow_extra_sheet = true;
    request.repair = true;
    std::optional<SheetSearchState> result = fill_sheets(problem, state, std::move(request));
    if (!result) continue;
    if (!best || sheet_search_objective_cmp(result->objective, best->objective)) {
      best = std::move(result);
      best_kept = kept_count;
    }
  }
  if (!best) return std::nullopt;
  record_count(problem, SheetCounter::recombination_preserved_sheets, best_kept);
  if (sheet_search_objective_cmp(best->objective, state.objective))
    record_count(problem, SheetCounter::native_recombination_improved);
  return best;
}

// Walks through the guide's sheets and imports those the current state lacks, each step building
// on the last, so the records form a path from the state towards the guide.
void sheet_search_improve(const SheetSearchProblem& problem, const SheetSearchState& state,
                          const SheetSearchState& guide, const SheetImportParams& params,
                          std::vector<SheetImportRecord>& out) {
  if (params.candidate_allowance == 0 || params.import_limit == 0 || !repair_budget_left(problem)) return;
  if (!guide.layout) return;
  SheetSearchState current = sheet_search_clone_state(state);
  // The allowance counts from the size on entry: with 5 records already there and an allowance of
  // 3, the walk stops at 8.
  const std::uint64_t limit = saturating_add(out.size(), params.candidate_allowance);
  ExcludedSignatures excluded;
  std::map<std::uint64_t, std::uint64_t> seen;
  std::uint64_t imported = 0;
  for (const SheetLayout& sheet : guide.layout->sheets) {
    if (sheet_search_should_stop(problem) || out.size() >= limit) break;
    const std::uint64_t e = sheet_signature(sheet.placements);
    // Counts how often this signature has come up in the guide. If the guide has a sheet twice and
    // the current state once, the first is taken as present and the second is imported.
    const std::uint64_t wanted = ++seen[e];
    std::uint64_t present = 0;
    if (current.layout)
      for (const SheetLayout& s : current.layout->sheets)
        if (sheet_signature(s.placements) == e) ++present;
    if (present >= wanted) {
      // A sheet shared with the guide is shielded, so later rebuilds do not empty it again.
      excluded.insert(e);
      continue;
    }
    std::optional<SheetSearchState> result = rebuild_around_sheet(problem, current, sheet, excluded);
    // A failed import leaves the current state as it was and does not count towards the import
    // limit.
    if (!result) continue;
    record_count(problem, SheetCounter::native_relink_steps);
    if (sheet_search_objective_cmp(result->objective, current.objective))
      record_count(problem, SheetCounter::native_relink_improved);
    // The step is taken even when the objective got worse, as a later import may build on it. The
    // record below gets a clone because the walk goes on from this state.
    current = std::move(*result);
    excluded.insert(e);
    out.push_back(record_of(params, kImportImprovementOrigin, sheet_search_clone_state(current)));
    if (++imported >= params.import_limit) break;
  }
}

// Unlike the improvement walk, each import starts again from a, so the records are independent of
// one another.
void sheet_search_recombine(const SheetSearchProblem& problem, const SheetSearchState& a, const SheetSearchState& b,
                            const SheetImportParams& params, std::vector<SheetImportRecord>& out) {
  if (params.candidate_allowance == 0 || !repair_budget_left(problem)) return;
  if (!a.layout || !b.layout) return;
  std::set<std::uint64_t> own;
  for (const SheetLayout& s : a.layout->sheets) own.insert(sheet_signature(s.placements));
  std::vector<const SheetLayout*> candidates;
  for (const SheetLayout& s : b.layout->sheets)
    if (!own.contains(sheet_signature(s.placements))) candidates.push_back(&s);
  // Fullest sheets go first, since the attempts may run out before the list does. The stable sort
  // keeps b's sheet order among equal areas.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const SheetLayout* x, const SheetLayout* y) { return used_area(*x) > used_area(*y); });
  std::uint64_t attempts = params.candidate_allowance;
  const ExcludedSignatures none;
  for (const SheetLayout* sheet : candidates) {
    if (attempts == 0) break;
    // Spent before the rebuild, so a failed attempt counts too and the allowance bounds the work,
    // not just the number of records.
    --attempts;
    std::optional<SheetSearchState> result = rebuild_around_sheet(problem, a, *sheet, none);
    if (result) out.push_back(record_of(params, kImportRecombinationOrigin, std::move(*result)));
  }
}

}  // namespace nesting::rect_refined
