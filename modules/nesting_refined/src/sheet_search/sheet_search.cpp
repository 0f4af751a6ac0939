// The sheet search driver: problem, classification, source-construction
// budget, seed state (packed into fewer sheets where the tight packer
// can), engine settings, the engine run, and the report read
// once the workers have joined.
#include "sheet_search/sheet_search.hpp"

#include <algorithm>
#include <limits>

#include "nesting_common/checked.hpp"
#include "nesting_common/cores.hpp"
#include "nesting_core/instances.hpp"
#include "layout/candidate_states.hpp"
#include "layout/evaluation.hpp"
#include "sheet_search/engine_instances.hpp"
#include "sheet_search/sheet_tight_pack.hpp"

namespace nesting::rect_refined {
namespace {

constexpr const char* kValidatedBaseline = "validated baseline";
constexpr const char* kNativeKnapsackFailed = "native knapsack failed";
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

SheetSearchError message_error(std::string text) {
  return SheetSearchError{SheetSearchError::Kind::Message, {std::move(text)}, std::nullopt};
}

std::uint64_t pick(SolveProfile p, std::uint64_t quick, std::uint64_t standard, std::uint64_t strong) {
  return p == SolveProfile::Quick ? quick : p == SolveProfile::Standard ? standard : strong;
}

// The sheets the native search may open: the most sheets a plan may use,
// which is also the target of the seed fills whose budget is sized here.
std::int32_t sheet_copies_of(const SheetSearchProblem& problem) {
  return static_cast<std::int32_t>(
      std::min<std::uint64_t>(sheet_search_sheet_limit(problem), std::numeric_limits<std::int32_t>::max()));
}

std::uint64_t setting_cost(SheetFillMode mode, std::uint64_t sheet_copies, std::uint64_t iterations) {
  const std::uint64_t plus_one = sheet_copies == kU64Max ? kU64Max : sheet_copies + 1;
  switch (mode) {
    case SheetFillMode::NarrowCorrection:
    case SheetFillMode::WideCorrection: return plus_one;
    case SheetFillMode::SheetKnapsack: return 1;
    case SheetFillMode::IteratedCorrection: return saturating_mul(plus_one, iterations);
    case SheetFillMode::LocalRepair: return 0;
  }
  return 0;
}

// The counters and budgets of every worker's problem, added up.
SheetSearchReport read_report(const std::vector<std::unique_ptr<SheetSearchProblem>>& per_worker) {
  SheetSearchReport r;
  for (const auto& problem : per_worker) {
    const SheetSearchCounters counters = read_counters(*problem);
#define NESTING_SHEET_REPORT_ADD(name) r.name = saturating_add(r.name, counters.name);
    NESTING_SHEET_COUNTERS(NESTING_SHEET_REPORT_ADD)
    NESTING_SHEET_REPORT_ADD(repair_candidates_generated)
    NESTING_SHEET_REPORT_ADD(recombination_candidates_generated)
#undef NESTING_SHEET_REPORT_ADD
    const NativeBudget budget = native_budget_reading(*problem);
    r.native_knapsack_call_limit = saturating_add(r.native_knapsack_call_limit, budget.total_limit);
    r.native_work_used = saturating_add(r.native_work_used, budget.used);
    r.native_work_limit = saturating_add(r.native_work_limit, budget.total_limit);
  }
  return r;
}

std::optional<std::string> native_failure_of(std::uint64_t knapsack_calls, std::uint64_t subproblem_errors,
                                             std::optional<std::string> last_failure) {
  if (knapsack_calls != 0 || subproblem_errors == 0) return std::nullopt;
  return last_failure.value_or(kNativeKnapsackFailed);
}

}  // namespace

std::string describe(const SheetSearchError& error) {
  if (error.kind == SheetSearchError::Kind::Engine && error.engine)
    return std::string(refined::engine_error_name(*error.engine));
  return error.messages.empty() ? std::string() : error.messages.front();
}

std::vector<std::pair<SheetFillMode, std::uint64_t>> seed_fill_settings(const SeedSwitches& switches,
                                                                        const SheetSearchSettings& settings) {
  std::vector<std::pair<SheetFillMode, std::uint64_t>> out;
  const std::uint64_t wide_queue = settings.native_queue_size;  // both queues of fill mode 1
  if (switches.correction) {
    out.emplace_back(SheetFillMode::NarrowCorrection, 64);
    if (wide_queue >= 65) out.emplace_back(SheetFillMode::WideCorrection, wide_queue);
    if (switches.knapsack) out.emplace_back(SheetFillMode::SheetKnapsack, settings.native_queue_size);
  } else {
    if (switches.knapsack) out.emplace_back(SheetFillMode::SheetKnapsack, settings.native_queue_size);
    if (switches.iterated_correction) out.emplace_back(SheetFillMode::IteratedCorrection, 128);
  }
  return out;
}

refined::RunPlan sheet_search_run_plan(SolveProfile profile, std::uint64_t part_instances, std::uint64_t seed,
                                       const StopToken& stop) {
  const bool small = part_instances < 13;
  refined::RunPlan plan;
  plan.candidate_budget = pick(profile, 48, 240, 960);
  plan.evaluation_budget = pick(profile, 192, 960, 3840);
  plan.workers = pick(profile, 1, 3, 6);
  // Each worker has a problem of its own (memories, budgets, allowances), so
  // the threads change how soon the run ends, never what a worker does.
  plan.parallelism = refined::Parallelism::workers(std::min<std::uint64_t>(nesting::usable_cores(), 4));
  plan.rounds = pick(profile, small ? 6 : 8, 20, 40);
  plan.stagnation_rounds = pick(profile, 3, 5, 8);
  plan.pool_capacity = pick(profile, 2, 3, 4);
  plan.pool_elite_slots = 1;
  // Each step of the sheet search is a native search: one sample, one move,
  // and narrower candidate batches than the layout search uses.
  plan.neighbour_samples = 1;
  plan.neighbour_moves = 1;
  plan.batch_width = 4;
  plan.kick_width = 1;
  plan.run_mode = refined::RunMode::Independent;
  plan.learning = false;
  plan.polish = false;
  plan.escalated_repair = true;
  plan.seed = seed;
  plan.cancel_flag = stop.flag;
  if (stop.deadline) {
    const auto now = BudgetClock::now();
    const auto left = *stop.deadline > now ? *stop.deadline - now : BudgetClock::duration::zero();
    plan.time_limit = refined::run_duration(left);
  }
  return plan;
}

std::expected<SheetSearchOutcome, SheetSearchError> run_sheet_search(
    const LayoutProblem& layout_problem, std::vector<SheetSearchItem> items, std::vector<std::uint8_t> flips,
    std::int64_t bin_width, std::int64_t bin_height, SolveProfile profile, std::uint64_t seed,
    const StopToken& stop, std::uint64_t native_call_threads) {
  // The validated baseline decides the limits.
  std::optional<CandidateLayout> baseline = snapshot_best_candidate(layout_problem);
  if (!baseline) return std::unexpected(message_error(kValidatedBaseline));
  const std::uint64_t part_instances = expand_part_instances(layout_problem.project()).size();
  const refined::RunPlan plan = sheet_search_run_plan(profile, part_instances, seed, stop);
  // One problem per worker, each with memories of its own and its share of
  // the native budget and the allowances: shared ones were taken by whichever
  // worker came first, so the layout changed from run to run although nothing
  // limited the run by time. The shares add up to the whole search's limits.
  std::vector<std::unique_ptr<SheetSearchProblem>> per_worker;
  const std::uint64_t workers = std::max<std::uint64_t>(plan.workers, 1);
  for (std::uint64_t w = 0; w < workers; ++w) {
    per_worker.push_back(make_sheet_search_problem(layout_problem, items, flips, bin_width, bin_height, profile,
                                                   baseline->sheets.size(), stop.deadline));
    keep_worker_share(*per_worker.back(), w, workers);
    if (native_call_threads != 0) per_worker.back()->set_native_call_threads(native_call_threads);
  }
  SheetSearchProblem* problem = per_worker.front().get();

  // Classification of the whole instance.
  const std::int32_t sheet_copies = sheet_copies_of(*problem);
  std::vector<NativeRectItem> native_items;
  for (std::size_t i = 0; i < problem->items().size(); ++i) {
    const SheetSearchItem& t = problem->items()[i];
    native_items.push_back(NativeRectItem{t.width, t.height, t.copies, t.fixed_orientation, problem->base_prices()[i]});
  }
  {
    auto instance =
        create_native_sheet_instance(bin_width, bin_height, sheet_copies, native_items, kLeftoversObjective);
    if (!instance) return std::unexpected(message_error(std::move(instance.error())));
    auto flags = classify_native_leftovers(**instance);
    if (!flags) return std::unexpected(message_error(std::move(flags.error())));
    for (auto& own : per_worker) own->set_seed_switches(*flags);
  }

  // Source constructions may cost more than the default share.
  std::uint64_t cost = 0;
  for (const auto& [mode, queue] : seed_fill_settings(*problem->seed_switches(), problem->settings()))
    cost = saturating_add(cost, setting_cost(mode, static_cast<std::uint64_t>(sheet_copies),
                                             problem->settings().correction_iterations));
  for (const auto& own : per_worker) ensure_native_budget(*own, BudgetKind::SourceConstruction, cost);

  // The seed state: the best candidate again, validated into a layout state.
  std::optional<CandidateLayout> current = snapshot_best_candidate(layout_problem);
  if (!current) return std::unexpected(message_error(kValidatedBaseline));
  std::optional<ImportedState> validated = validate_candidate_layout(layout_problem, *current);
  if (!validated) return std::unexpected(message_error(kValidatedBaseline));
  LayoutState layout_state = std::move(validated->first);
  const LayoutObjective objective = layout_problem_evaluate(layout_problem, layout_state).objective;
  SheetSearchState seed_state{std::move(layout_state), std::nullopt, objective,
                              std::make_shared<const CandidateLayout>(std::move(*current)),
                              std::make_shared<const std::vector<double>>(problem->base_prices())};

  // The parts of the emptiest sheets packed tightly into one sheet fewer, as
  // long as that succeeds, then every sheet's parts repacked into one sheet
  // fewer by pushing out overlap, as long as that succeeds; the search
  // starts from the result.
  const TightPackBudget tight = tight_pack_budget(profile);
  while (auto fewer = pack_into_fewer_sheets(*problem, seed_state, tight)) seed_state = std::move(*fewer);
  while (auto fewer = repack_into_fewer_sheets(*problem, seed_state, tight)) seed_state = std::move(*fewer);

  std::vector<const SheetSearchProblem*> worker_problems;
  for (const auto& own : per_worker) worker_problems.push_back(own.get());
  const SheetSearchEngineProblem engine_problem(std::move(worker_problems));
  auto run = refined::run_refined_workers(engine_problem, {std::move(seed_state)}, plan);
  if (!run) {
    if (run.error().error)
      return std::unexpected(SheetSearchError{SheetSearchError::Kind::Engine, {}, run.error().error});
    return std::unexpected(message_error(run.error().message));
  }

  SheetSearchOutcome outcome;
  outcome.statistics = std::move(run->statistics);
  outcome.best_objective = run->best.evaluation.objective;
  outcome.best = std::move(run->best.state);
  // Time the engine leaves (it ends on its own budgets too) goes to tight
  // packings of its best layout with four times the restarts and, when they
  // find nothing, to an overlap repacking of all its sheets; what they find
  // is offered to the best slot like every plan.
  TightPackBudget closing = tight;
  closing.restarts = saturating_mul(tight.restarts, 4);
  const auto fewer_sheets = [&](const SheetSearchState& state) {
    std::optional<SheetSearchState> fewer = pack_into_fewer_sheets(*problem, state, closing);
    if (!fewer) fewer = repack_into_fewer_sheets(*problem, state, closing);
    return fewer;
  };
  while (auto fewer = fewer_sheets(outcome.best)) {
    outcome.best = std::move(*fewer);
    outcome.best_objective = outcome.best.objective;
  }
  for (auto& member : run->population) outcome.population.push_back(std::move(member.state));
  outcome.report = read_report(per_worker);
  // When every native search failed, the baseline in the best slot stands;
  // the last failure of the highest-numbered worker that had one says why.
  std::optional<std::string> last_failure;
  for (const auto& own : per_worker)
    if (auto text = last_native_failure(*own)) last_failure = std::move(text);
  outcome.native_failure = native_failure_of(outcome.report.native_knapsack_calls,
                                             outcome.report.native_subproblem_errors, std::move(last_failure));
  outcome.all_native_failed = outcome.native_failure.has_value();
  return outcome;
}

std::optional<std::string> all_native_searches_failed(const SheetSearchProblem& problem) {
  const SheetSearchCounters counters = read_counters(problem);
  return native_failure_of(counters.native_knapsack_calls, counters.native_subproblem_errors,
                           last_native_failure(problem));
}

void add_sheet_search_diagnostics(const SheetSearchReport& report, AdapterDiagnostics& d) {
#define NESTING_SHEET_DIAGNOSTICS_COPY(name) d.name = report.name;
  NESTING_SHEET_SOURCE_COUNTERS(NESTING_SHEET_DIAGNOSTICS_COPY)
  NESTING_SHEET_BLOCK_COUNTERS(NESTING_SHEET_DIAGNOSTICS_COPY)
#undef NESTING_SHEET_DIAGNOSTICS_COPY
  d.native_knapsack_calls = report.native_knapsack_calls;
  d.native_knapsack_nodes = report.native_knapsack_nodes;
  d.native_geometry_candidates = report.native_geometry_candidates;
  d.native_pattern_cache_hits = report.native_pattern_cache_hits;
  d.native_sheet_exchanges = report.native_sheet_exchanges;
  d.native_subproblem_errors = report.native_subproblem_errors;
  d.native_block_library_builds = report.native_block_library_builds;
  d.native_learning_edge_order_changes = report.native_learning_edge_order_changes;
  d.native_learning_move_order_changes = report.native_learning_move_order_changes;
  d.native_knapsack_call_limit = report.native_knapsack_call_limit;
  d.native_work_used = report.native_work_used;
  d.native_work_limit = report.native_work_limit;
  d.recombination_preserved_sheets = saturating_add(d.recombination_preserved_sheets, report.recombination_preserved_sheets);
}

}  // namespace nesting::rect_refined
