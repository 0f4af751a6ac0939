// The sheet sets a tight packing tries, the native call over their parts
// and the rebuilt plan: kept sheets in plan order, then the packed ones.
#include "sheet_search/sheet_tight_pack.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

#include "nesting_common/checked.hpp"
#include "sheet_search/sheet_plan.hpp"
#include "sheet_search/sheet_refill.hpp"

namespace nesting::rect_refined {
namespace {

// The packed plan of one set of sheets, or none.
std::optional<SheetSearchState> pack_sheet_set(const SheetSearchProblem& problem, const SheetSearchState& state,
                                               const std::vector<std::size_t>& set, const TightPackBudget& budget,
                                               SheetPacker packer) {
  const std::vector<SheetLayout>& plan = state.layout->sheets;
  // One pool per part type gathers the placements of the set's sheets. The native items are built
  // from these pools, and the same pools turn the packer's bins back into sheets.
  PlacementPools pools(problem.part_type_count());
  std::vector<SheetLayout> kept;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (std::find(set.begin(), set.end(), i) == set.end()) {
      kept.push_back(plan[i]);
      continue;
    }
    for (const Placement& p : plan[i].placements) {
      const auto t = problem.part_type_index(p.part_type_id);
      if (!t || *t >= pools.size()) return std::nullopt;
      pools[*t].push_back(p);
    }
  }
  const std::vector<std::size_t> active = active_part_types(pools);
  if (active.empty()) return std::nullopt;
  // The state's own prices win over the base prices. The same vector later evaluates the new plan,
  // so packing and evaluation rate the parts alike.
  const std::vector<double>& prices = state.prices ? *state.prices : problem.base_prices();
  const std::vector<NativeRectItem> items = native_items_from_pools(active, problem.items(), pools, prices);
  // The set must not be empty, or the unsigned subtraction would wrap. Both callers pass at least
  // two sheets, so the packer is asked for at least one.
  const auto sheets = static_cast<std::int32_t>(set.size() - 1);
  const bool tight = packer == SheetPacker::Tight;
  // The two budget arguments are positional: the effort per run first (nodes or moves), then the
  // number of runs.
  auto packed = run_sheet_packing(packer, problem.bin_width(), problem.bin_height(), sheets, items,
                                  tight ? budget.node_limit : budget.overlap_moves,
                                  tight ? budget.restarts : budget.overlap_restarts, problem.native_call_threads(),
                                  problem.deadline(), problem.stop());
  // A failed native call is recorded with the problem, and the caller sees the same empty result
  // as when no packing was found.
  if (!packed) {
    record_native_failure(problem, std::move(packed.error()));
    return std::nullopt;
  }
  if (packed->empty()) return std::nullopt;
  // The new sheets take everything but their placements from the first sheet of the set.
  SheetLayout blank = plan[set.front()];
  blank.placements.clear();
  auto packed_sheets = sheets_by_native_bin(problem, *packed, active, pools, blank);
  if (!packed_sheets) return std::nullopt;
  for (SheetLayout& sheet : *packed_sheets) kept.push_back(std::move(sheet));
  auto next = evaluate_sheet_plan(problem, std::move(kept), prices);
  // A finished packing is not enough: the plan must have fewer sheets and also compare strictly
  // better than the state, so a tie is refused.
  if (!next || next->layout->sheets.size() >= plan.size() ||
      compare_plan_objectives(next->objective, state.objective) <= 0)
    return std::nullopt;
  return next;
}

}  // namespace

TightPackBudget tight_pack_budget(SolveProfile profile) {
  constexpr std::uint64_t kNodes = 20000;
  // A failing overlap run costs tens of microseconds a move on a plan of a
  // hundred parts or more: "quick" leaves it out, "standard" takes short runs.
  switch (profile) {
    // The two zeros make repack_into_fewer_sheets return at its first check.
    case SolveProfile::Quick: return {4, kNodes, 0, 0};
    case SolveProfile::Standard: return {12, kNodes, 4, 50000};
    case SolveProfile::Strong: return {32, kNodes, 8, 200000};
  }
  // A value outside the enum gets an all-zero budget, with which both packings decline at once.
  return {};
}

std::optional<SheetSearchState> pack_into_fewer_sheets(const SheetSearchProblem& problem,
                                                       const SheetSearchState& state, const TightPackBudget& budget) {
  if (!state.layout || budget.restarts == 0 || budget.node_limit == 0) return std::nullopt;
  const std::vector<SheetLayout>& plan = state.layout->sheets;
  if (plan.size() < 2) return std::nullopt;
  const auto sheet_area = checked_mul(static_cast<std::uint64_t>(problem.bin_width()),
                                      static_cast<std::uint64_t>(problem.bin_height()));
  if (!sheet_area) return std::nullopt;
  // Free area per sheet, in the native search's units (parts with kerf).
  std::vector<std::uint64_t> free(plan.size(), 0);
  std::vector<std::size_t> parts(plan.size(), 0);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    std::uint64_t used = 0;
    for (const Placement& p : plan[i].placements) {
      const auto t = problem.part_type_index(p.part_type_id);
      if (!t || *t >= problem.items().size()) return std::nullopt;
      const SheetSearchItem& item = problem.items()[*t];
      const auto area = checked_mul(static_cast<std::uint64_t>(item.width), static_cast<std::uint64_t>(item.height));
      const auto sum = area ? checked_add(used, *area) : std::nullopt;
      if (!sum) return std::nullopt;
      used = *sum;
    }
    // Clamped at zero: a sheet whose grown parts add up to the whole area or more would otherwise
    // wrap to a huge free area and sort first.
    free[i] = used < *sheet_area ? *sheet_area - used : 0;
    parts[i] = plan[i].placements.size();
  }
  std::vector<std::size_t> order(plan.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return free[a] > free[b]; });
  // Counts the fewest sheets whose free areas add up to one sheet. With a sheet area of 100 and
  // free areas 50, 40, 30 and 5, the room grows 50, 90, 120, so fewest is 3. If all sheets
  // together stay below 100, their parts cannot fit on one sheet fewer and the search ends here.
  std::size_t fewest = 0;
  std::uint64_t room = 0;
  while (fewest < order.size() && room < *sheet_area) room = saturating_add(room, free[order[fewest++]]);
  if (room < *sheet_area) return std::nullopt;
  // One sheet alone has no sheet fewer to be packed into.
  for (std::size_t size = std::max<std::size_t>(fewest, 2); size <= std::min(plan.size(), kTightPackSheets); ++size) {
    // Asked before each set, so a stop request or deadline is noticed between native calls too.
    if (sheet_search_should_stop(problem)) break;
    std::vector<std::size_t> set(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(size));
    // Back to plan order, so the parts are pooled as the plan lists them and the set's front is
    // its earliest sheet.
    std::sort(set.begin(), set.end());
    std::size_t count = 0;
    for (const std::size_t i : set) count += parts[i];
    if (count > kTightPackParts) continue;
    if (auto next = pack_sheet_set(problem, state, set, budget, SheetPacker::Tight)) return next;
  }
  return std::nullopt;
}

std::optional<SheetSearchState> repack_into_fewer_sheets(const SheetSearchProblem& problem,
                                                         const SheetSearchState& state, const TightPackBudget& budget) {
  if (!state.layout || budget.overlap_restarts == 0 || budget.overlap_moves == 0) return std::nullopt;
  const std::vector<SheetLayout>& plan = state.layout->sheets;
  if (plan.size() < 2) return std::nullopt;
  std::size_t parts = 0;
  for (const SheetLayout& sheet : plan) parts += sheet.placements.size();
  if (parts > kOverlapPackParts) return std::nullopt;
  // With all sheet indices in the set, no sheet is kept as it is and the whole plan is rebuilt
  // from the packer's answer.
  std::vector<std::size_t> every(plan.size());
  std::iota(every.begin(), every.end(), std::size_t{0});
  return pack_sheet_set(problem, state, every, budget, SheetPacker::Overlap);
}

}  // namespace nesting::rect_refined
