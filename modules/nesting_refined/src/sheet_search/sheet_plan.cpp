// Evaluation of sheet plans through the physical geometry and the layout
// problem's import, with the per-problem plan cache, and the one-sheet
// rearrangement used by the single-sheet re-solve.
#include "sheet_search/sheet_plan.hpp"

#include "layout/candidate_states.hpp"
#include "layout/evaluation.hpp"

namespace nesting::rect_refined {

std::optional<SheetSearchState> evaluate_sheet_plan(const SheetSearchProblem& problem, std::vector<SheetLayout> sheets,
                                                    const std::vector<double>& part_prices) {
  // The renumbering comes before the cache lookup, so the lookup, the geometry and the stored
  // state all see the same sheet numbers, whatever positions the sheets held in the plan they came
  // from.
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    sheets[i].sheet_index = i;
    sheets[i].stock_instance_index = static_cast<std::uint32_t>(i);
  }
  if (std::optional<SheetSearchState> hit = find_evaluated_plan(problem, sheets)) {
    // The cached state may come from a call with other prices and may carry that caller's plan
    // key. Both are replaced on the returned state, so a hit looks the same to the caller as a
    // fresh evaluation.
    hit->prices = std::make_shared<const std::vector<double>>(part_prices);
    hit->plan_key.reset();
    record_count(problem, SheetCounter::native_pattern_cache_hits);
    return hit;
  }
  const LayoutProblem& layout_problem = problem.layout_problem();
  std::optional<CandidateLayout> layout = build_physical_geometry(layout_problem.prepared(), sheets);
  if (!layout) return std::nullopt;
  std::optional<ImportedState> imported = score_candidate_layout(layout_problem, *layout);
  if (!imported) return std::nullopt;
  LayoutState layout_state = std::move(imported->first);
  // The objective is taken before the state is put together, because the next statement moves the
  // layout state away.
  const LayoutObjective objective = layout_problem_evaluate(layout_problem, layout_state).objective;
  SheetSearchState state{std::move(layout_state), std::nullopt, objective,
                         std::make_shared<const CandidateLayout>(std::move(*layout)),
                         std::make_shared<const std::vector<double>>(part_prices)};
  record_count(problem, SheetCounter::native_geometry_candidates);
  store_evaluated_plan(problem, state);
  return state;
}

// The layout order counts the preferred objective as less. The sign is turned here so that callers
// can write "> 0" for "a is better".
std::strong_ordering compare_plan_objectives(const LayoutObjective& a, const LayoutObjective& b) {
  const std::strong_ordering c = compare_layout_objectives(a, b);
  if (c < 0) return std::strong_ordering::greater;
  if (c > 0) return std::strong_ordering::less;
  return std::strong_ordering::equal;
}

std::optional<SheetSearchState> rearrange_sheet(const RearrangeContext& context, SheetSearchState state,
                                                const std::vector<Placement>& arrangement) {
  if (context.problem == nullptr || !state.layout || !state.prices) return std::nullopt;
  // The pools are copied because placements are moved out of them below. The context stays
  // unchanged, so one context can serve several arrangements.
  PlacementPools pools = context.pools;
  SheetLayout rebuilt = context.sheet;
  rebuilt.placements.clear();
  for (const Placement& a : arrangement) {
    auto index = context.problem->part_type_index(a.part_type_id);
    if (!index || *index >= pools.size() || pools[*index].empty()) return std::nullopt;
    Placement p = std::move(pools[*index].back());
    pools[*index].pop_back();
    p.x = a.x;
    p.y = a.y;
    p.width = a.width;
    p.height = a.height;
    p.rotated = a.rotated;
    rebuilt.placements.push_back(std::move(p));
  }
  // A placement left in a pool means that the arrangement was too short. Going on would drop that
  // part from the plan.
  for (const auto& pool : pools)
    if (!pool.empty()) return std::nullopt;
  std::vector<SheetLayout> plan = state.layout->sheets;
  if (context.sheet_index >= plan.size()) return std::nullopt;
  plan[context.sheet_index] = std::move(rebuilt);
  std::optional<SheetSearchState> next = evaluate_sheet_plan(*context.problem, std::move(plan), *state.prices);
  if (!next) return std::nullopt;
  // Evaluation leaves the plan key empty, so the given state's key is carried over. The new state
  // must be strictly better: on a tie the given state is returned.
  next->plan_key = state.plan_key;
  if (compare_plan_objectives(next->objective, state.objective) > 0) return next;
  return state;
}

}  // namespace nesting::rect_refined
