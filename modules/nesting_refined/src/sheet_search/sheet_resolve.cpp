// The single-sheet re-solve: sheet choice, attempt memory, the solved-sheet
// cache with its computing lock, and the refill, fixed-prefix and knapsack
// searches of one sheet.
#include "sheet_search/sheet_resolve.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "nesting_common/checked.hpp"
#include "sheet_search/sheet_fixed_prefix.hpp"
#include "sheet_search/sheet_refill.hpp"

namespace nesting::rect_refined {
namespace {

// Bounds only the knapsack variants: a sheet of nine placements still gets the refill and the
// fixed-prefix search, but run_variants stops at its first test.
constexpr std::size_t kMaxSearchedPlacements = 8;

struct Variant {
  SweepDirection direction;
  SkylineGuide guide;
};
// The order matters because run_variants takes from the front until its allowance ends: with an
// allowance of 2 only the two FrontWaste sweeps run.
constexpr std::array<Variant, 4> kVariants{{{SweepDirection::AlongX, SkylineGuide::FrontWaste},
                                            {SweepDirection::AlongY, SkylineGuide::FrontWaste},
                                            {SweepDirection::AlongX, SkylineGuide::FrontWasteLargeItems},
                                            {SweepDirection::AlongY, SkylineGuide::FrontWasteLargeItems}}};

// Sums and products saturate instead of wrapping, and the comparison comes before the unsigned
// subtraction, so an over-full sheet gives 0 and not a huge value that would rank it first. A 10
// by 10 sheet holding one 6 by 10 placement gives 40.
std::uint64_t free_area(const SheetLayout& sheet) {
  const std::uint64_t area = saturating_mul(sheet.width, sheet.height);
  std::uint64_t used = 0;
  for (const Placement& p : sheet.placements) used = saturating_add(used, saturating_mul(p.width, p.height));
  return used > area ? 0 : area - used;
}

bool kind_allowed(refined::OperatorKind kind) {
  return kind == refined::OperatorKind::guided() || kind == refined::OperatorKind::local() ||
         kind == refined::OperatorKind::kick();
}

// Without a limit this is never true. It is asked before an attempt starts; the refill goes
// unasked because a limit of 0 was refused before any search.
bool limit_reached(const OperatorLimits& limits, std::uint64_t evaluations) {
  return limits.evaluation_limit && evaluations >= *limits.evaluation_limit;
}

// One unit of the single-sheet search allowance, then one of native budget kind 2.
bool claim_variant(const SheetSearchProblem& problem) {
  // The order keeps native budget from being consumed once the search allowance is used up.
  return claim_allowance(problem, AllowanceKind::SeedSearch) &&
         consume_native_budget(problem, BudgetKind::SingleSheet, 1);
}

// The working data of one call once its sheet is chosen.
struct Resolve {
  // The object is built by a positional initializer in sheet_search_resolve_sheet, so the order of
  // the fields is part of that call. The two references must outlive it.
  const SheetSearchProblem& problem;
  const OperatorLimits& limits;
  std::size_t sheet_index = 0;
  // A copy of the sheet as it was given. It does not follow changes to best, so the variants all
  // rebuild from the same placements and pools.
  SheetLayout sheet;
  PlacementPools pools;
  std::vector<std::size_t> active;
  SheetSearchState best;
  std::uint64_t evaluations = 0;

  void offer(std::optional<SheetSearchState> next) {
    // Strictly better only: on a tie the plan found earlier stays.
    if (next && compare_plan_objectives(next->objective, best.objective) > 0) best = std::move(*next);
  }

  // Refill, fixed prefix and knapsack variants on one native instance.
  void search(NativeRectInstance& instance);
  void run_variants(std::uint64_t allowance, NativeRectInstance& instance);
};

void Resolve::search(NativeRectInstance& instance) {
  bool refill_tried = false;
  if (sheet.placements.size() >= 2) {
    refill_tried = true;
    // Works on best with the strength as its limit. The attempt is marked as tried even when no
    // plan comes back, whereas evaluations grows only for a returned plan.
    auto next = refill_sheet(problem, best, sheet_index, limits.strength, problem.deadline(), BudgetKind::SingleSheet);
    if (next) {
      evaluations += 1;
      offer(std::move(next));
    }
  }

  bool prefix_tried = false;
  if (find_fixed_prefix(problem, sheet.placements, active) && !limit_reached(limits, evaluations) &&
      !sheet_search_should_stop(problem)) {
    prefix_tried = true;
    // Starts from best, which may already hold the refill's result, so gains of the two steps can
    // add up.
    auto next = search_fixed_prefix(problem, best, sheet_index, instance, active, pools, problem.deadline());
    if (next) {
      evaluations += 1;
      offer(std::move(next));
    }
  }

  // Refill and prefix search draw on the same number of attempts as the variants. With 3 attempts
  // and both tried, one variant is left; with 1 attempt and both tried, the comparison below keeps
  // the unsigned difference from wrapping.
  const std::uint64_t tried = (refill_tried ? 1u : 0u) + (prefix_tried ? 1u : 0u);
  const std::uint64_t attempts = problem.settings().seed_native_attempts;
  if (attempts > tried) run_variants(attempts - tried, instance);
}

void Resolve::run_variants(std::uint64_t allowance, NativeRectInstance& instance) {
  std::uint64_t used = 0;
  for (const Variant& v : kVariants) {
    if (used >= allowance || sheet.placements.size() > kMaxSearchedPlacements) break;
    if (sheet_search_should_stop(problem) || limit_reached(limits, evaluations)) break;
    if (!claim_variant(problem)) break;
    // Counted before the search runs, so a variant that fails natively still uses up allowance.
    used += 1;
    auto result = run_native_search(instance, sheet_search_request(problem, KnapsackStrategy::Skyline, v.direction, v.guide), problem.deadline(), problem.stop());
    if (!result) {
      record_native_failure(problem, std::move(result.error()));
      continue;
    }
    // Reached only by searches that returned a result. native_failure_of in sheet_search.cpp
    // reports a failure only while the sum of this counter is 0, so counting failed calls here
    // would hide it.
    record_count(problem, SheetCounter::native_knapsack_calls);
    record_count(problem, SheetCounter::native_knapsack_nodes, result->stats.nodes_expanded);
    auto rebuilt = rebuild_sheet_from_pattern(problem, sheet, pools, active, result->patterns);
    // An accepted plan may have fewer sheets than the given state, so the index is tested against
    // the current best before it is used.
    if (!rebuilt || !best.layout || sheet_index >= best.layout->sheets.size()) continue;
    std::vector<SheetLayout> plan = best.layout->sheets;
    plan[sheet_index] = std::move(*rebuilt);
    // Counted before the plan is judged, so a plan the evaluation rejects counts too, unlike an
    // empty return from the refill or prefix search.
    evaluations += 1;
    auto next = evaluate_sheet_plan(problem, std::move(plan), *best.prices);
    if (!next) continue;
    next->plan_key = best.plan_key;
    offer(std::move(next));
  }
}

OperatorOutcome empty_outcome(SheetSearchState state) {
  OperatorOutcome out;
  out.state = std::move(state);
  return out;
}

}  // namespace

std::vector<std::size_t> resolve_sheet_order(const std::vector<SheetLayout>& sheets) {
  std::vector<std::pair<std::uint64_t, std::size_t>> ranked;
  ranked.reserve(sheets.size());
  for (std::size_t i = 0; i < sheets.size(); ++i) ranked.emplace_back(free_area(sheets[i]), i);
  // The comparison looks at the area alone and the sort is stable, which keeps equal areas in
  // index order: free areas 40, 70, 40 give the order 1, 0, 2.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::size_t> order;
  order.reserve(ranked.size());
  for (const auto& r : ranked) order.push_back(r.second);
  return order;
}

std::optional<std::size_t> resolve_sheet_choice(const std::vector<SheetLayout>& sheets, std::uint64_t operator_index) {
  // Must come before the modulo, which would divide by zero. With three sheets, operator index 4
  // picks position 1 of the order.
  if (sheets.empty()) return std::nullopt;
  return resolve_sheet_order(sheets)[static_cast<std::size_t>(operator_index % sheets.size())];
}

std::optional<SheetLayout> rebuild_sheet_from_pattern(const SheetSearchProblem& problem, const SheetLayout& sheet,
                                                      const PlacementPools& pools,
                                                      const std::vector<std::size_t>& active_types,
                                                      const NativePlacements& pattern) {
  if (pattern.size() != sheet.placements.size()) return std::nullopt;
  // Records take placements out of the pools, so a copy is used up here and the caller's pools
  // stay whole for the next variant.
  PlacementPools working = pools;
  SheetLayout rebuilt = sheet;
  rebuilt.placements.clear();
  for (const NativeRectPlacement& record : pattern) {
    auto p = placement_from_native_record(problem, record, active_types, working);
    if (!p) return std::nullopt;
    rebuilt.placements.push_back(std::move(*p));
  }
  // When the pools hold exactly the sheet's placements, the equal count above already implies
  // this; the test matters for pools that hold more, whose leftover parts would otherwise be lost.
  if (!active_part_types(working).empty()) return std::nullopt;
  return rebuilt;
}

OperatorOutcome sheet_search_resolve_sheet(const SheetSearchProblem& problem, SheetSearchState state,
                                           const OperatorLimits& limits, const ScheduledOperator& op) {
  // 1. Refusals.
  if (limits.strength == 0 || (limits.evaluation_limit && *limits.evaluation_limit == 0) || !kind_allowed(op.kind) ||
      sheet_search_should_stop(problem) || !state.layout || state.layout->sheets.empty() || !state.prices ||
      state.prices->size() < problem.part_type_count())
    return empty_outcome(std::move(state));

  // 2. The sheet, by free area.
  const std::vector<SheetLayout>& sheets = state.layout->sheets;
  // The refusals ruled out an empty plan, so the choice has a value. The list of sheets lives
  // inside state, which must not be moved from while that reference is still used.
  const std::size_t sheet_index = *resolve_sheet_choice(sheets, op.index);
  const std::uint64_t queue_size = problem.settings().native_queue_size;

  // 3. Each attempt once.
  if (!claim_seed_attempt(problem, SeedAttemptKey{sheets, *state.prices, queue_size, sheet_index, limits.strength}))
    return empty_outcome(std::move(state));

  // 4. Pools of the sheet's placements by part type.
  Resolve r{problem, limits, sheet_index, sheets[sheet_index], PlacementPools(problem.part_type_count()), {},
            sheet_search_clone_state(state), 0};
  for (const Placement& p : r.sheet.placements) {
    const auto type = problem.part_type_index(p.part_type_id);
    // Nothing has been searched yet, so a part type the problem does not know hands the state back
    // untouched.
    if (!type || *type >= r.pools.size()) return empty_outcome(std::move(state));
    r.pools[*type].push_back(p);
  }
  // This one list sets the order of the native items and is used again to read patterns back, so
  // item k means the same type in both directions.
  r.active = active_part_types(r.pools);
  SolvedSheetKey key{{}, {}, queue_size, sheet_signature(r.sheet.placements), limits.strength};
  // Zero counts are kept, so a position in the list identifies the part type.
  for (const auto& pool : r.pools) key.part_counts.push_back(static_cast<std::uint32_t>(pool.size()));
  // Only prices of types on this sheet enter the key, so a price change elsewhere does not force a
  // new search.
  for (std::size_t t : r.active) key.active_prices.push_back((*state.prices)[t]);

  // 5. A sheet solved before is re-placed (7); otherwise one worker at a time computes it (6).
  std::optional<SheetLayout> cached = find_solved_sheet(problem, key);
  // Declared outside the branch so that the lock, once taken, is held through the search and the
  // store.
  std::unique_lock<std::mutex> computing;
  if (!cached) {
    computing = lock_seed_solve(problem);
    // Asked again under the lock, because another holder may have stored this sheet while this
    // call waited.
    cached = find_solved_sheet(problem, key);
  }
  if (cached) {
    const RearrangeContext context{sheet_index, r.sheet, r.pools, &problem};
    // Counted whether or not the re-placing yields a plan, so a fruitless cache hit shows up as an
    // unimproved evaluation.
    r.evaluations += 1;
    if (auto next = rearrange_sheet(context, r.best, cached->placements)) r.best = std::move(*next);
  } else if (claim_allowance(problem, AllowanceKind::SeedInstance)) {
    // 6. Searches.
    const auto items = native_items_from_pools(r.active, problem.items(), r.pools, *state.prices);
    auto instance = create_native_single_sheet_instance(problem.bin_width(), problem.bin_height(), items,
                                                        kLeftoversObjective);
    if (!instance) {
      record_native_failure(problem, std::move(instance.error()));
    } else {
      r.search(**instance);
      // The sheet is stored even when the search found nothing better, which spares the next call
      // with this key the same search. The index test covers a best plan that has become shorter.
      if (r.best.layout && sheet_index < r.best.layout->sheets.size())
        store_solved_sheet(problem, std::move(key), r.best.layout->sheets[sheet_index]);
    }
  }
  // 10. The computing lock and the pools go with the scope.
  computing = {};

  // 11. Outcome.
  OperatorOutcome out;
  out.evaluations = r.evaluations;
  if (sheet_search_objective_cmp(r.best.objective, state.objective)) {
    out.improved = true;
    out.improvements = 1;
    // Across classes (validity, placed parts, cost or sheet count differ) the delta is absent: 1.
    out.gain = refined_objective_delta(r.best.objective, state.objective).value_or(1);
  } else if (r.evaluations > 0) {
    // A call that evaluated nothing leaves this at 0, and so does an improving call, even if some
    // of its evaluations brought no gain.
    out.unimproved_evaluations = r.evaluations;
  }
  // Moved last, since the comparison and the gain above still read its objective.
  out.state = std::move(r.best);
  return out;
}

}  // namespace nesting::rect_refined
