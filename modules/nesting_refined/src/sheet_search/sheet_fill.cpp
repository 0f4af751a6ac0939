// The sheet fill: pools of the emptied sheets, the size gate, the request
// and its fingerprint under the stripe lock, the cached or fresh native
// call with its allowance and budget, the corrected prices, and the
// conversion and evaluation of every complete packing (of the first only,
// once the search is stopped).
#include "sheet_search/sheet_fill.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "nesting_common/checked.hpp"
#include "sheet_search/sheet_refill.hpp"

namespace nesting::rect_refined {
namespace {

// Rebuilds part of a plan by taking the parts off some sheets and letting the native search pack
// them again beside the sheets kept. A fill is first prepared without touching the problem's
// memories, which yields the native call and a fingerprint of what shapes its answer. That call
// can be answered ahead of time and the answer passed into the fill, which uses it only if the
// fingerprints agree. Stored results come before both, and only a miss pays allowance and budget.
// Complete packings then become plans, and the best one is returned.
constexpr std::uint64_t kLargeFill = 9;

// Exact comparison without tolerance; a NaN on either side counts as a difference.
bool same_prices(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

// Everything a fill works out from the state and the request before it
// consults the problem's memories: the sheets kept, the pools of the parts
// to place, the plan key and the native call.
struct PreparedFill {
  std::vector<SheetLayout> kept;
  PlacementPools pools;
  std::uint64_t total = 0;  // parts to place; none: the kept sheets are the plan
  // Part type indices in native item order: item i of the call, and corrected price i of its
  // feedback, belong to type active[i].
  std::vector<std::size_t> active;
  SheetPlanKey key;
  bool full = false;        // every sheet of the plan is refilled (not a repair)
  bool privileged = false;  // may fill nine or more parts
  std::uint64_t budget_amount = 0;
  FillNativeCall call;      // set when total != 0; its fingerprint's prices are the fill's prices
};

// The preparation of a fill whose state has a layout and prices; moves the
// request's kept sheets out. None when the fill is refused.
std::optional<PreparedFill> prepare_fill(const SheetSearchProblem& problem, const SheetSearchState& state,
                                         SheetFillRequest& request) {
  const std::vector<SheetLayout>& plan = state.layout->sheets;
  PreparedFill f;
  const bool kept_given = request.kept_sheets.has_value();
  if (kept_given) {
    // The move empties the caller's sheets, so a request that must stay intact has to be copied
    // before preparation.
    f.kept = std::move(*request.kept_sheets);
  } else {
    for (std::size_t i = 0; i < plan.size(); ++i)
      if (std::find(request.refilled_sheets.begin(), request.refilled_sheets.end(), i) == request.refilled_sheets.end())
        f.kept.push_back(plan[i]);
  }
  // Parts are told apart by instance id. What must be placed is every part of the plan that is not
  // on a kept sheet, so with caller-given kept sheets the pools follow from those and not from the
  // refilled indices.
  std::set<std::string> placed;
  for (const SheetLayout& s : f.kept)
    for (const Placement& p : s.placements) placed.insert(p.part_instance_id);
  const std::size_t types = problem.part_type_count();
  if (types == 0) return std::nullopt;
  f.pools.assign(types, {});
  for (const SheetLayout& s : plan)
    for (const Placement& p : s.placements) {
      if (placed.contains(p.part_instance_id)) continue;
      auto t = problem.part_type_index(p.part_type_id);
      if (!t || *t >= types) return std::nullopt;
      f.pools[*t].push_back(p);
      ++f.total;
    }
  // With nothing to place, only the kept sheets and empty pools are filled in; the key and the
  // call stay unset, so callers must test the total before they use them.
  if (f.total == 0) return f;

  // Sheet count of the plan to build.
  const std::uint64_t limit = sheet_search_sheet_limit(problem);
  std::uint64_t target = 0;
  // A fixed target above the sheet limit is refused, while the default target is cut down to it: 5
  // sheets plus an extra one under a limit of 5 gives 5.
  if (request.fixed_target) {
    if (request.target_sheet_count > limit) return std::nullopt;
    target = request.target_sheet_count;
  } else {
    target = std::min<std::uint64_t>(plan.size() + (request.allow_extra_sheet ? 1 : 0), limit);
  }
  // At least one sheet must be left to fill, which also keeps the unsigned subtraction from
  // wrapping: a target of 5 with 3 kept leaves 2.
  if (target <= f.kept.size()) return std::nullopt;
  const std::uint64_t sheets_to_fill = target - f.kept.size();

  f.active = active_part_types(f.pools);
  for (const auto& pool : f.pools) f.key.part_counts.push_back(static_cast<std::uint32_t>(pool.size()));
  for (std::size_t i : request.refilled_sheets) f.key.removed_sheets.push_back(i);
  // Sorting makes the key independent of the order in which the request lists its sheets.
  std::sort(f.key.removed_sheets.begin(), f.key.removed_sheets.end());
  for (const SheetLayout& s : f.kept) f.key.kept_sheet_signatures.push_back(sheet_signature(s.placements));
  f.key.sheets_to_fill = sheets_to_fill;

  // Corrected prices are reused only for the very sub-problem they were found on, so the state's
  // key must match in counts, removed sheets, kept sheets and sheets to fill. Otherwise the fill
  // starts from the base prices.
  const bool learned = request.reuse_prices && state.plan_key && *state.plan_key == f.key;
  const std::vector<double>& price_source = learned ? *state.prices : problem.base_prices();

  f.full = !kept_given && request.refilled_sheets.size() == plan.size() && !request.repair;
  // Besides a full refill, only a knapsack repair of one or two sheets that leaves some sheet of
  // the plan alone may be large. Refilling 2 of 3 sheets qualifies, 2 of 2 does not.
  f.privileged =
      request.allow_large &&
      (f.full || (request.repair && request.fill_mode == SheetFillMode::SheetKnapsack &&
                  request.refilled_sheets.size() < 3 && request.refilled_sheets.size() < plan.size()));
  // Eight parts pass without the privilege; from nine on it is required.
  if (f.total >= kLargeFill && !f.privileged) return std::nullopt;

  const FillModeSettings mode = fill_mode_settings(request.fill_mode, problem.settings(), sheets_to_fill, learned);
  f.budget_amount = mode.budget_amount;
  FillNativeCall& call = f.call;
  call.mode = request.fill_mode;
  call.iteration_limit = mode.iteration_limit;
  call.sheets_to_fill = sheets_to_fill;
  call.items = native_items_from_pools(f.active, problem.items(), f.pools, price_source);
  call.learned = learned;
  call.deadline = request.deadline;
  KpSearchRequest& native_request = call.request;
  set_search_modes(native_request, KnapsackStrategy::Automatic, SweepDirection::AlongX, SkylineGuide::KnapsackWaste);
  native_request.queue_size = mode.skyline_queue_size;
  native_request.maximal_spaces_queue_size = mode.maximal_spaces_queue_size;
  native_request.node_limit = 0;
  // The schedule depends on the queue size: a knapsack fill with a queue of 64 gets 0, one with
  // 128 gets 2, and the other modes get 0.
  native_request.width_schedule =
      request.fill_mode == SheetFillMode::SheetKnapsack && mode.skyline_queue_size > 64 ? 2 : 0;
  native_request.block_limit = problem.settings().block_limit;

  // The fingerprint must cover whatever can change the native answer within one problem, or a
  // stored result would be served to a different call. The iteration limit needs no field, as it
  // follows from the mode, the sheets to fill, the learned flag and the problem's settings. The
  // deadline is left out.
  FillRequestFingerprint& fingerprint = call.fingerprint;
  fingerprint.part_counts = f.key.part_counts;
  fingerprint.prices = price_source;
  fingerprint.skyline_queue_size = mode.skyline_queue_size;
  fingerprint.maximal_spaces_queue_size = mode.maximal_spaces_queue_size;
  fingerprint.node_limit = 0;
  fingerprint.block_limit = native_request.block_limit;
  fingerprint.width_schedule = static_cast<std::uint32_t>(native_request.width_schedule);
  fingerprint.fill_mode = static_cast<std::uint8_t>(request.fill_mode);
  fingerprint.sheets_to_fill = sheets_to_fill;
  fingerprint.learned_prices = learned;
  return f;
}

// The native result of the fill's call, counted as a tree call or a
// correction step: the given answer when there is one, else a fresh call.
// A failure is recorded and gives none.
SharedFillResult run_fill_call(const SheetSearchProblem& problem, const FillNativeCall& call,
                               const FillNativeAnswer* answer, std::uint64_t& completed_width) {
  // Counted before the outcome is known, so failed calls and answers prepared ahead count too.
  record_count(problem, call.mode == SheetFillMode::SheetKnapsack ? SheetCounter::native_global_tree_calls
                                                                  : SheetCounter::native_svc_steps);
  // Declared outside the branch because the pointer set there must stay valid until the return.
  FillNativeAnswer fresh;
  if (answer == nullptr) {
    fresh = answer_fill_call(problem, call);
    answer = &fresh;
  }
  if (!answer->result) {
    record_native_failure(problem, answer->failure);
    return nullptr;
  }
  completed_width = answer->completed_width;
  return answer->result;
}

}  // namespace

bool objective_strictly_better(const LayoutObjective& a, const LayoutObjective& b) {
  // Equal objectives give false, so in the candidate loop the earlier packing wins a tie.
  return compare_plan_objectives(a, b) > 0;
}

// Tells whether the corrected prices belong to the returned packing: the feedback must be marked
// complete, and its own final packing must hold all parts and equal the best one.
bool placements_equal_patterns(const NativePlacements& patterns, std::uint64_t total, const SvcFeedback& feedback) {
  return feedback.complete && patterns.size() == total && feedback.feedback_patterns.size() == total &&
         native_placements_eq(patterns, feedback.feedback_patterns);
}

FillModeSettings fill_mode_settings(SheetFillMode mode, const SheetSearchSettings& settings,
                                    std::uint64_t sheets_to_fill, bool learned_prices) {
  const std::uint64_t n = settings.native_queue_size;
  // Correction is charged one more than the sheets to fill, times the iterations. For 3 sheets and
  // 5 iterations that is 4 * 5 = 20, and with learned prices, which cut the iterations to 1, it is
  // 4. Both operations saturate, so huge settings cannot wrap to a small charge.
  const std::uint64_t plus_one = saturating_add(sheets_to_fill, 1);
  switch (mode) {
    case SheetFillMode::NarrowCorrection: return {64, 64, 1, plus_one};
    case SheetFillMode::WideCorrection: return {n, n, 1, plus_one};
    case SheetFillMode::SheetKnapsack: return {n, n / 8, 0, 1};
    case SheetFillMode::IteratedCorrection: {
      const std::uint64_t iterations = learned_prices ? 1 : settings.correction_iterations;
      return {128, 16, iterations, saturating_mul(plus_one, iterations)};
    }
    case SheetFillMode::LocalRepair: return {n, n / 8, 1, plus_one};
  }
  // Reached only by a mode value outside the cases above.
  return {};
}

// Gives the native call a fill of this state would make, without looking at stored results,
// budgets or the stop. None means the fill is refused or has nothing to place.
std::optional<FillNativeCall> fill_native_call(const SheetSearchProblem& problem, const SheetSearchState& state,
                                               const SheetFillRequest& request) {
  if (request.refilled_sheets.empty() || !state.layout || !state.prices) return std::nullopt;
  SheetFillRequest copy = request;
  std::optional<PreparedFill> prepared = prepare_fill(problem, state, copy);
  if (!prepared || prepared->total == 0) return std::nullopt;
  return std::move(prepared->call);
}

// Runs the call without recording counts or storing anything; that is left to the fill that
// accepts the answer. The result pointer is set only on success, so a null result means the
// failure text applies.
FillNativeAnswer answer_fill_call(const SheetSearchProblem& problem, const FillNativeCall& call) {
  FillNativeAnswer answer;
  answer.fingerprint = call.fingerprint;
  // The native side takes a signed 32-bit sheet count, so larger values are clamped before the
  // cast.
  const std::int32_t copies = static_cast<std::int32_t>(
      std::min<std::uint64_t>(call.sheets_to_fill, std::numeric_limits<std::int32_t>::max()));
  auto result = std::make_shared<NativeFillResult>();
  if (call.mode == SheetFillMode::SheetKnapsack) {
    auto instance = create_native_sheet_instance(problem.bin_width(), problem.bin_height(), copies, call.items,
                                                 kLeftoversObjective);
    if (!instance) {
      answer.failure = std::move(instance.error());
      return answer;
    }
    auto r = run_native_search_owned(std::move(*instance), call.request, call.deadline, problem.stop());
    if (!r) {
      answer.failure = std::move(r.error());
      return answer;
    }
    result->patterns = std::move(r->patterns);
    result->candidate_pools = std::move(r->candidate_pools);
    result->calls = 1;
    result->nodes = r->stats.nodes_expanded;
    result->block_library_word = r->stats.block_library_size;
    result->status = r->stats.status;
    answer.result = std::move(result);
    return answer;
  }
  // The native side builds its own instance here, so there is no handle to manage. The learned
  // flag is passed as the warm start, so only prices from an earlier correction of the same
  // sub-problem start it warm.
  auto r = run_value_correction(problem.bin_width(), problem.bin_height(), copies, call.items,
                                SvcSearchRequest{call.request, call.iteration_limit}, std::nullopt, call.deadline,
                                problem.stop(), call.learned);
  if (!r) {
    answer.failure = std::move(r.error());
    return answer;
  }
  result->patterns = std::move(r->patterns);
  result->candidate_pools = std::move(r->candidate_pools);
  result->feedback = std::move(r->feedback);
  result->calls = r->stats.searches;
  result->nodes = r->stats.nodes_expanded;
  result->block_library_word = r->stats.block_library_total;
  result->status = r->stats.status;
  answer.completed_width = r->stats.largest_completed_width;
  answer.result = std::move(result);
  return answer;
}

std::optional<SheetSearchState> fill_sheets(const SheetSearchProblem& problem, const SheetSearchState& state,
                                            SheetFillRequest request, std::vector<SheetSearchState>* collector,
                                            const FillNativeAnswer* answer) {
  // A ready answer lets the fill go on after a stop, since the costly native work is already done.
  if ((answer == nullptr && sheet_search_should_stop(problem)) || request.refilled_sheets.empty()) return std::nullopt;
  if (!state.layout || !state.prices) return std::nullopt;
  if (request.repair) record_count(problem, SheetCounter::native_repair_attempts);
  const std::vector<SheetLayout>& plan = state.layout->sheets;
  std::optional<PreparedFill> prepared = prepare_fill(problem, state, request);
  if (!prepared) return std::nullopt;
  std::vector<SheetLayout>& kept = prepared->kept;
  // Emptied sheets that held no parts to place need no native call and cost no budget.
  if (prepared->total == 0) return evaluate_sheet_plan(problem, std::move(kept), problem.base_prices());
  const PlacementPools& pools = prepared->pools;
  const std::uint64_t total = prepared->total;
  const std::vector<std::size_t>& active = prepared->active;
  const SheetPlanKey& key = prepared->key;
  const bool full = prepared->full;
  const bool privileged = prepared->privileged;
  const FillNativeCall& call = prepared->call;
  const FillRequestFingerprint& fingerprint = call.fingerprint;
  const bool learned = call.learned;
  const std::vector<double>& price_source = fingerprint.prices;
  // An answer made for other counts, prices or settings is dropped, and the fill makes its own
  // call if nothing is stored.
  if (answer != nullptr && !(answer->fingerprint == fingerprint)) answer = nullptr;
  // Held until the function returns, native call included, so a second fill with the same
  // fingerprint waits and then finds the stored result instead of paying for the search again.
  std::lock_guard stripe(fill_stripe(problem, fingerprint));

  SharedFillResult result = find_fill_result(problem, fingerprint);
  if (result) {
    record_count(problem, SheetCounter::native_pattern_cache_hits);
  } else {
    if (!privileged && !claim_allowance(problem, AllowanceKind::SmallFill)) {
      record_count(problem, SheetCounter::native_budget_rejections);
      return std::nullopt;
    }
    // The order of the tests decides the charge: repair comes first, and a full large fill from
    // base prices counts as source construction even when it also allows an extra sheet.
    BudgetKind kind = BudgetKind::Fill;
    if (request.repair)
      kind = BudgetKind::Repair;
    else if (full && request.allow_large && !learned && request.fill_mode != SheetFillMode::LocalRepair)
      kind = BudgetKind::SourceConstruction;
    else if (request.allow_extra_sheet)
      kind = BudgetKind::ExtraSheet;
    // A full refill that is not a source construction, such as one with learned prices, must claim
    // a further allowance before the budget is touched.
    if (full && kind != BudgetKind::SourceConstruction && !claim_allowance(problem, AllowanceKind::FullRebuild)) {
      record_count(problem, SheetCounter::native_budget_rejections);
      return std::nullopt;
    }
    if (!consume_native_budget(problem, kind, prepared->budget_amount)) {
      record_count(problem, SheetCounter::native_budget_rejections);
      return std::nullopt;
    }
    std::uint64_t completed_width = 0;
    result = run_fill_call(problem, call, answer, completed_width);
    if (!result) return std::nullopt;
    if (kind == BudgetKind::SourceConstruction) {
      record_count(problem, SheetCounter::native_source_constructions);
      if (request.fill_mode == SheetFillMode::NarrowCorrection || request.fill_mode == SheetFillMode::WideCorrection) {
        record_count(problem, SheetCounter::native_source_ssk_calls);
        raise_count(problem, SheetCounter::native_source_ssk_requested_width, call.request.queue_size);
        raise_count(problem, SheetCounter::native_source_ssk_completed_width, completed_width);
      }
    }
    record_count(problem, SheetCounter::native_knapsack_calls, result->calls);
    record_count(problem, SheetCounter::native_knapsack_nodes, result->nodes);
    if (result->block_library_word != 0) record_count(problem, SheetCounter::native_block_library_builds);
    // An answer that returns after a stop may have been cut short, so it serves this fill but is
    // not stored for later ones.
    if (result->status <= 1 && !sheet_search_should_stop(problem)) store_fill_result(problem, fingerprint, result);
  }

  // Corrected prices.
  std::vector<double> working = price_source;
  bool complete = false;
  if (result->feedback) {
    const auto& fb = result->feedback->prices;
    // Types without a part to place keep their source price. One price that is not finite and
    // positive abandons the whole fill, as such prices cannot value later items.
    for (std::size_t i = 0; i < std::min(fb.size(), active.size()); ++i) {
      if (!std::isfinite(fb[i]) || !(fb[i] > 0.0)) return std::nullopt;
      working[active[i]] = fb[i];
    }
    complete = placements_equal_patterns(result->patterns, total, *result->feedback);
  }
  // Changed prices that do not belong to the returned packing are remembered for the old plan
  // under its own key. When they do belong to it, they are remembered after the loop for the new
  // plan instead, so the two cases exclude each other.
  if (request.fill_mode != SheetFillMode::SheetKnapsack && !same_prices(working, price_source) && !complete) {
    remember_fill_prices(problem, plan, key, working);
    record_count(problem, SheetCounter::native_pricing_transitions);
  }

  const bool main_usable = result->patterns.size() == total;
  if (!main_usable) {
    if (request.fill_mode != SheetFillMode::SheetKnapsack) record_count(problem, SheetCounter::native_svc_incomplete);
    // The best packing can miss parts while a further one holds them all; only when none is
    // complete is there no plan to build.
    if (std::none_of(result->candidate_pools.begin(), result->candidate_pools.end(),
                     [&](const NativePlacements& p) { return p.size() == total; }))
      return std::nullopt;
  }
  if (plan.empty()) return std::nullopt;
  // New sheets copy the other fields of the plan's first sheet, with its placements removed.
  SheetLayout blank = plan.front();
  blank.placements.clear();
  if (request.fill_mode == SheetFillMode::SheetKnapsack)
    record_count(problem, SheetCounter::native_callback_candidates, result->candidate_pools.size());

  std::vector<const NativePlacements*> candidates;
  // The call's best packing goes first, so index 0 means the main packing whenever that one is
  // complete. The pointers refer into the shared result, which lives until the return.
  if (main_usable) candidates.push_back(&result->patterns);
  for (const auto& pool : result->candidate_pools)
    if (pool.size() == total) candidates.push_back(&pool);

  std::optional<SheetSearchState> best;
  std::optional<LayoutObjective> main_objective;
  std::optional<std::pair<std::vector<SheetLayout>, SheetPlanKey>> main_memory;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    // After a stop only the first packing that becomes a plan is taken (the
    // call's best when it is complete): each further one costs a whole
    // plan's evaluation, which at thousands of parts keeps a stopped search
    // busy for a tenth of a second or more.
    if (best && sheet_search_should_stop(problem)) break;
    const bool is_main = main_usable && c == 0;
    // Each candidate starts from its own full copy of the pools, so assigning parts for one
    // packing cannot disturb the next.
    PlacementPools working_pools = pools;
    auto packed_sheets = sheets_by_native_bin(problem, *candidates[c], active, working_pools, blank);
    if (!packed_sheets) continue;
    // Kept sheets come first and the new ones after them; the key built below relies on this
    // order.
    std::vector<SheetLayout> next_plan = kept;
    for (SheetLayout& sheet : *packed_sheets) next_plan.push_back(std::move(sheet));
    // Corrected prices fit only the main packing that ended the correction; the others are valued
    // at the prices the call started from.
    const std::vector<double>& prices = is_main && complete ? working : price_source;
    auto next = evaluate_sheet_plan(problem, std::move(next_plan), prices);
    if (!next) continue;
    if (is_main) {
      if (request.fill_mode != SheetFillMode::SheetKnapsack && complete) {
        // The new plan's key names the sheets just built as the removed ones, so refilling them
        // later can match it and reuse the prices. With 3 kept sheets and 5 in the plan, these are
        // sheets 3 and 4.
        SheetPlanKey produced = key;
        produced.removed_sheets.clear();
        for (std::size_t i = kept.size(); i < next->layout->sheets.size(); ++i) produced.removed_sheets.push_back(i);
        next->plan_key = produced;
        main_memory.emplace(next->layout->sheets, std::move(produced));
      }
      main_objective = next->objective;
    }
    // The collector receives every plan that evaluates, not only the best, and its copy is taken
    // before the state may be moved away.
    if (collector) collector->push_back(sheet_search_clone_state(*next));
    if (!best || objective_strictly_better(next->objective, best->objective)) best = std::move(*next);
  }
  if (!best) return std::nullopt;
  // Counts a win of a further packing over the main one, so it needs the main packing to have
  // become a plan as well.
  if (request.fill_mode == SheetFillMode::SheetKnapsack && main_objective &&
      objective_strictly_better(best->objective, *main_objective))
    record_count(problem, SheetCounter::native_callback_product_wins);
  // The main plan's prices are remembered even if another candidate won, from the copy of its
  // sheets made in the loop.
  if (main_memory) remember_fill_prices(problem, main_memory->first, main_memory->second, working);
  if (best->layout->sheets.size() > plan.size()) record_count(problem, SheetCounter::native_escape_candidates);
  if (request.repair) {
    record_count(problem, SheetCounter::native_repair_complete);
    if (objective_strictly_better(best->objective, state.objective)) record_count(problem, SheetCounter::native_repair_improved);
  }
  return best;
}

}  // namespace nesting::rect_refined
