// The sheet fill: pools of the emptied sheets, the size gate, the request
// and its fingerprint under the stripe lock, the cached or fresh native
// call with its allowance and budget, the corrected prices, and the
// conversion and evaluation of every complete packing.
#include "sheet_search/sheet_fill.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "nesting_common/checked.hpp"
#include "sheet_search/sheet_refill.hpp"

namespace nesting::rect_refined {
namespace {

constexpr std::uint64_t kLargeFill = 9;

bool same_prices(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

SharedFillResult run_fill_call(const SheetSearchProblem& problem, SheetFillMode mode, const KpSearchRequest& request,
                               const FillModeSettings& settings, std::uint64_t sheets_to_fill,
                               const std::vector<NativeRectItem>& items, bool learned, const BudgetDeadline& deadline,
                               std::uint64_t& completed_width) {
  const std::int32_t copies =
      static_cast<std::int32_t>(std::min<std::uint64_t>(sheets_to_fill, std::numeric_limits<std::int32_t>::max()));
  auto result = std::make_shared<NativeFillResult>();
  if (mode == SheetFillMode::SheetKnapsack) {
    record_count(problem, SheetCounter::native_global_tree_calls);
    auto instance =
        create_native_sheet_instance(problem.bin_width(), problem.bin_height(), copies, items, kLeftoversObjective);
    if (!instance) {
      record_native_failure(problem, std::move(instance.error()));
      return nullptr;
    }
    auto r = run_native_search_owned(std::move(*instance), request, deadline, problem.stop());
    if (!r) {
      record_native_failure(problem, std::move(r.error()));
      return nullptr;
    }
    result->patterns = std::move(r->patterns);
    result->candidate_pools = std::move(r->candidate_pools);
    result->calls = 1;
    result->nodes = r->stats.nodes_expanded;
    result->block_library_word = r->stats.block_library_size;
    result->status = r->stats.status;
    return result;
  }
  record_count(problem, SheetCounter::native_svc_steps);
  auto r = run_value_correction(problem.bin_width(), problem.bin_height(), copies, items,
                                SvcSearchRequest{request, settings.iteration_limit}, std::nullopt, deadline,
                                problem.stop(), learned);
  if (!r) {
    record_native_failure(problem, std::move(r.error()));
    return nullptr;
  }
  result->patterns = std::move(r->patterns);
  result->candidate_pools = std::move(r->candidate_pools);
  result->feedback = std::move(r->feedback);
  result->calls = r->stats.searches;
  result->nodes = r->stats.nodes_expanded;
  result->block_library_word = r->stats.block_library_total;
  result->status = r->stats.status;
  completed_width = r->stats.largest_completed_width;
  return result;
}

}  // namespace

bool objective_strictly_better(const LayoutObjective& a, const LayoutObjective& b) {
  return compare_plan_objectives(a, b) > 0;
}

bool placements_equal_patterns(const NativePlacements& patterns, std::uint64_t total, const SvcFeedback& feedback) {
  return feedback.complete && patterns.size() == total && feedback.feedback_patterns.size() == total &&
         native_placements_eq(patterns, feedback.feedback_patterns);
}

FillModeSettings fill_mode_settings(SheetFillMode mode, const SheetSearchSettings& settings,
                                    std::uint64_t sheets_to_fill, bool learned_prices) {
  const std::uint64_t n = settings.native_queue_size;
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
  return {};
}

std::optional<SheetSearchState> fill_sheets(const SheetSearchProblem& problem, const SheetSearchState& state,
                                            SheetFillRequest request, std::vector<SheetSearchState>* collector) {
  if (sheet_search_should_stop(problem) || request.refilled_sheets.empty()) return std::nullopt;
  if (!state.layout || !state.prices) return std::nullopt;
  if (request.repair) record_count(problem, SheetCounter::native_repair_attempts);
  const std::vector<SheetLayout>& plan = state.layout->sheets;
  const bool kept_given = request.kept_sheets.has_value();
  std::vector<SheetLayout> kept;
  if (kept_given) {
    kept = std::move(*request.kept_sheets);
  } else {
    for (std::size_t i = 0; i < plan.size(); ++i)
      if (std::find(request.refilled_sheets.begin(), request.refilled_sheets.end(), i) == request.refilled_sheets.end())
        kept.push_back(plan[i]);
  }
  std::set<std::string> placed;
  for (const SheetLayout& s : kept)
    for (const Placement& p : s.placements) placed.insert(p.part_instance_id);
  const std::size_t types = problem.part_type_count();
  if (types == 0) return std::nullopt;
  PlacementPools pools(types);
  std::uint64_t total = 0;
  for (const SheetLayout& s : plan)
    for (const Placement& p : s.placements) {
      if (placed.contains(p.part_instance_id)) continue;
      auto t = problem.part_type_index(p.part_type_id);
      if (!t || *t >= types) return std::nullopt;
      pools[*t].push_back(p);
      ++total;
    }
  if (total == 0) return evaluate_sheet_plan(problem, std::move(kept), problem.base_prices());

  // Sheet count of the plan to build.
  const std::uint64_t limit = sheet_search_sheet_limit(problem);
  std::uint64_t target = 0;
  if (request.fixed_target) {
    if (request.target_sheet_count > limit) return std::nullopt;
    target = request.target_sheet_count;
  } else {
    target = std::min<std::uint64_t>(plan.size() + (request.allow_extra_sheet ? 1 : 0), limit);
  }
  if (target <= kept.size()) return std::nullopt;
  const std::uint64_t sheets_to_fill = target - kept.size();

  const std::vector<std::size_t> active = active_part_types(pools);
  SheetPlanKey key;
  for (const auto& pool : pools) key.part_counts.push_back(static_cast<std::uint32_t>(pool.size()));
  for (std::size_t i : request.refilled_sheets) key.removed_sheets.push_back(i);
  std::sort(key.removed_sheets.begin(), key.removed_sheets.end());
  for (const SheetLayout& s : kept) key.kept_sheet_signatures.push_back(sheet_signature(s.placements));
  key.sheets_to_fill = sheets_to_fill;

  const bool learned = request.reuse_prices && state.plan_key && *state.plan_key == key;
  const std::vector<double>& price_source = learned ? *state.prices : problem.base_prices();
  const std::vector<NativeRectItem> items = native_items_from_pools(active, problem.items(), pools, price_source);

  const bool full = !kept_given && request.refilled_sheets.size() == plan.size() && !request.repair;
  const bool privileged =
      request.allow_large &&
      (full || (request.repair && request.fill_mode == SheetFillMode::SheetKnapsack &&
                request.refilled_sheets.size() < 3 && request.refilled_sheets.size() < plan.size()));
  if (total >= kLargeFill && !privileged) return std::nullopt;

  const FillModeSettings mode = fill_mode_settings(request.fill_mode, problem.settings(), sheets_to_fill, learned);
  KpSearchRequest native_request{};
  set_search_modes(native_request, KnapsackStrategy::Automatic, SweepDirection::AlongX, SkylineGuide::KnapsackWaste);
  native_request.queue_size = mode.skyline_queue_size;
  native_request.maximal_spaces_queue_size = mode.maximal_spaces_queue_size;
  native_request.node_limit = 0;
  native_request.width_schedule =
      request.fill_mode == SheetFillMode::SheetKnapsack && mode.skyline_queue_size > 64 ? 2 : 0;
  native_request.block_limit = problem.settings().block_limit;

  FillRequestFingerprint fingerprint;
  for (const auto& pool : pools) fingerprint.part_counts.push_back(static_cast<std::uint32_t>(pool.size()));
  fingerprint.prices = price_source;
  fingerprint.skyline_queue_size = mode.skyline_queue_size;
  fingerprint.maximal_spaces_queue_size = mode.maximal_spaces_queue_size;
  fingerprint.node_limit = 0;
  fingerprint.block_limit = native_request.block_limit;
  fingerprint.width_schedule = static_cast<std::uint32_t>(native_request.width_schedule);
  fingerprint.fill_mode = static_cast<std::uint8_t>(request.fill_mode);
  fingerprint.sheets_to_fill = sheets_to_fill;
  fingerprint.learned_prices = learned;
  std::lock_guard stripe(fill_stripe(problem, fingerprint));

  SharedFillResult result = find_fill_result(problem, fingerprint);
  if (result) {
    record_count(problem, SheetCounter::native_pattern_cache_hits);
  } else {
    if (!privileged && !claim_allowance(problem, AllowanceKind::SmallFill)) {
      record_count(problem, SheetCounter::native_budget_rejections);
      return std::nullopt;
    }
    BudgetKind kind = BudgetKind::Fill;
    if (request.repair)
      kind = BudgetKind::Repair;
    else if (full && request.allow_large && !learned && request.fill_mode != SheetFillMode::LocalRepair)
      kind = BudgetKind::SourceConstruction;
    else if (request.allow_extra_sheet)
      kind = BudgetKind::ExtraSheet;
    if (full && kind != BudgetKind::SourceConstruction && !claim_allowance(problem, AllowanceKind::FullRebuild)) {
      record_count(problem, SheetCounter::native_budget_rejections);
      return std::nullopt;
    }
    if (!consume_native_budget(problem, kind, mode.budget_amount)) {
      record_count(problem, SheetCounter::native_budget_rejections);
      return std::nullopt;
    }
    std::uint64_t completed_width = 0;
    result = run_fill_call(problem, request.fill_mode, native_request, mode, sheets_to_fill, items, learned,
                           request.deadline, completed_width);
    if (!result) return std::nullopt;
    if (kind == BudgetKind::SourceConstruction) {
      record_count(problem, SheetCounter::native_source_constructions);
      if (request.fill_mode == SheetFillMode::NarrowCorrection || request.fill_mode == SheetFillMode::WideCorrection) {
        record_count(problem, SheetCounter::native_source_ssk_calls);
        raise_count(problem, SheetCounter::native_source_ssk_requested_width, mode.skyline_queue_size);
        raise_count(problem, SheetCounter::native_source_ssk_completed_width, completed_width);
      }
    }
    record_count(problem, SheetCounter::native_knapsack_calls, result->calls);
    record_count(problem, SheetCounter::native_knapsack_nodes, result->nodes);
    if (result->block_library_word != 0) record_count(problem, SheetCounter::native_block_library_builds);
    if (result->status <= 1 && !sheet_search_should_stop(problem)) store_fill_result(problem, fingerprint, result);
  }

  // Corrected prices.
  std::vector<double> working = price_source;
  bool complete = false;
  if (result->feedback) {
    const auto& fb = result->feedback->prices;
    for (std::size_t i = 0; i < std::min(fb.size(), active.size()); ++i) {
      if (!std::isfinite(fb[i]) || !(fb[i] > 0.0)) return std::nullopt;
      working[active[i]] = fb[i];
    }
    complete = placements_equal_patterns(result->patterns, total, *result->feedback);
  }
  if (request.fill_mode != SheetFillMode::SheetKnapsack && !same_prices(working, price_source) && !complete) {
    remember_fill_prices(problem, plan, key, working);
    record_count(problem, SheetCounter::native_pricing_transitions);
  }

  const bool main_usable = result->patterns.size() == total;
  if (!main_usable) {
    if (request.fill_mode != SheetFillMode::SheetKnapsack) record_count(problem, SheetCounter::native_svc_incomplete);
    if (std::none_of(result->candidate_pools.begin(), result->candidate_pools.end(),
                     [&](const NativePlacements& p) { return p.size() == total; }))
      return std::nullopt;
  }
  if (plan.empty()) return std::nullopt;
  SheetLayout blank = plan.front();
  blank.placements.clear();
  if (request.fill_mode == SheetFillMode::SheetKnapsack)
    record_count(problem, SheetCounter::native_callback_candidates, result->candidate_pools.size());

  std::vector<const NativePlacements*> candidates;
  if (main_usable) candidates.push_back(&result->patterns);
  for (const auto& pool : result->candidate_pools)
    if (pool.size() == total) candidates.push_back(&pool);

  std::optional<SheetSearchState> best;
  std::optional<LayoutObjective> main_objective;
  std::optional<std::pair<std::vector<SheetLayout>, SheetPlanKey>> main_memory;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const bool is_main = main_usable && c == 0;
    PlacementPools working_pools = pools;
    std::map<std::uint32_t, SheetLayout> by_bin;
    bool ok = true;
    for (const NativeRectPlacement& r : *candidates[c]) {
      auto p = placement_from_native_record(problem, r, active, working_pools);
      if (!p) {
        ok = false;
        break;
      }
      auto [it, inserted] = by_bin.try_emplace(r.bin, blank);
      it->second.placements.push_back(std::move(*p));
    }
    if (!ok || !active_part_types(working_pools).empty()) continue;
    std::vector<SheetLayout> next_plan = kept;
    for (auto& [bin, sheet] : by_bin) next_plan.push_back(std::move(sheet));
    const std::vector<double>& prices = is_main && complete ? working : price_source;
    auto next = evaluate_sheet_plan(problem, std::move(next_plan), prices);
    if (!next) continue;
    if (is_main) {
      if (request.fill_mode != SheetFillMode::SheetKnapsack && complete) {
        SheetPlanKey produced = key;
        produced.removed_sheets.clear();
        for (std::size_t i = kept.size(); i < next->layout->sheets.size(); ++i) produced.removed_sheets.push_back(i);
        next->plan_key = produced;
        main_memory.emplace(next->layout->sheets, std::move(produced));
      }
      main_objective = next->objective;
    }
    if (collector) collector->push_back(sheet_search_clone_state(*next));
    if (!best || objective_strictly_better(next->objective, best->objective)) best = std::move(*next);
  }
  if (!best) return std::nullopt;
  if (request.fill_mode == SheetFillMode::SheetKnapsack && main_objective &&
      objective_strictly_better(best->objective, *main_objective))
    record_count(problem, SheetCounter::native_callback_product_wins);
  if (main_memory) remember_fill_prices(problem, main_memory->first, main_memory->second, working);
  if (best->layout->sheets.size() > plan.size()) record_count(problem, SheetCounter::native_escape_candidates);
  if (request.repair) {
    record_count(problem, SheetCounter::native_repair_complete);
    if (objective_strictly_better(best->objective, state.objective)) record_count(problem, SheetCounter::native_repair_improved);
  }
  return best;
}

}  // namespace nesting::rect_refined
