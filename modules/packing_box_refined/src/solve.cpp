// The Refined box solve driver (see solve.hpp).
#include "packing_box_refined/solve.hpp"

#include <algorithm>
#include <limits>

#include "nesting_common/checked.hpp"
#include "nesting_common/cores.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box/project_checks.hpp"
#include "refined_engine/run.hpp"
#include "engine_problem.hpp"
#include "initial_programs.hpp"
#include "physical.hpp"
#include "seed_phase.hpp"
#include "solve_limits.hpp"

namespace nesting {
namespace {

constexpr const char* kRefinedAlgorithm = "veltrix_refined_box";

std::string join_messages(const std::vector<std::string>& messages) {
  std::string out;
  for (const std::string& m : messages) {
    if (!out.empty()) out += "; ";
    out += m;
  }
  return out;
}

bool passed(const std::optional<BoxClock::time_point>& deadline) { return deadline && BoxClock::now() >= *deadline; }

std::uint64_t elapsed_ms(BoxClock::time_point start) {
  const auto now = BoxClock::now();
  if (now < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

// One engine run of a profile stage on the driver's thread, from the seed
// states; its final population and best state become the next seed states.
// The diagnostics' name of an operator family: "Seed" .. "Exact", or
// "Adapter(i)".
std::string operator_family_text(refined::OperatorKind kind) {
  static constexpr const char* kNames[] = {"Seed", "Guided", "Local", "Random", "Kick", "Exact"};
  if (kind.tag < 6) return kNames[kind.tag];
  return "Adapter(" + std::to_string(kind.index) + ")";
}

// One engine run of a profile stage from the seed states: the workers run
// in epochs on threads of their own, pool what they learned and re-seed the
// weakest from the leader; each charges its own account, which the stage
// raises to `worker_limit` units. Its final population and best state become
// the next seed states.
void run_box_stage(PhysicalBoxContext& context, std::vector<BoxState>& seed_states, const StopToken& stop,
                   const RefinedBoxLimits& limits, std::uint64_t worker_limit, std::uint64_t stage_seed,
                   std::optional<refined::OperatorPrior>& learned, PackingOutput& out) {
  BoxRefinedProblem& problem = context.problem;
  std::uint64_t stage_units = 0;
  for (const auto& account : problem.accounts) {
    std::lock_guard lock(account->mutex);
    stage_units = std::max(stage_units, worker_limit > account->limit ? worker_limit - account->limit : 0);
    account->limit = std::max(account->limit, worker_limit);
    account->node_limit = std::max(account->node_limit, saturating_mul(16, worker_limit));
  }
  refined::RunPlan settings;
  settings.candidate_budget = saturating_mul(2, stage_units);
  settings.evaluation_budget = saturating_mul(4, stage_units);
  if (const auto deadline = effective_box_deadline(problem)) {
    settings.time_limit = refined::run_duration(*deadline - BoxClock::now());
  }
  settings.cancel_flag = stop.flag;
  settings.workers = limits.workers;
  settings.parallelism = refined::Parallelism::workers(limits.threads);
  settings.rounds = 64;
  settings.run_mode = limits.workers >= 2 ? refined::RunMode::Cooperative : refined::RunMode::Independent;
  // Learning ranks each member's moves and construction steps by what
  // earlier moves achieved; its counters go to the diagnostics. With two or
  // more workers each gets a varied plan and the weakest are re-seeded from
  // the leader between epochs.
  settings.learning = true;
  settings.vary_workers = limits.workers >= 2;
  settings.operator_prior = learned;
  settings.seed = stage_seed ^ 0x9e3779b97f4a7c15ULL;
  if (settings.seed == 0) settings.seed = 0x9e3779b97f4a7c15ULL;
  const BoxEngineProblem engine_problem(context);
  auto outcome = refined::run_refined_workers(engine_problem, seed_states, refined::derive_run_plan(settings));
  if (!outcome) {
    record_box_failure(problem, describe(outcome.error()));
    return;
  }
  const refined::WorkerStatistics& stats = outcome->statistics;
  out.search.iterations = saturating_add(out.search.iterations, stats.main_loop_rounds);
  out.search.learning_order_changes =
      saturating_add(out.search.learning_order_changes,
                     saturating_add(stats.loop.learning_reorders, stats.loop.learning_plan_reorders));
  out.search.learning_key_entries = saturating_add(out.search.learning_key_entries, stats.learning_totals.features_tracked);
  for (const auto& [phase, row] : stats.phase_rows) {
    // Operator slots: 1 perturbation, 2 and 5 repair, 3 recombination.
    if (phase.tag == 1) out.search.kicks = saturating_add(out.search.kicks, row.runs);
    if (phase.tag == 2 || phase.tag == 5) out.search.repair_calls = saturating_add(out.search.repair_calls, row.runs);
    if (phase.tag == 3) out.search.recombination_calls = saturating_add(out.search.recombination_calls, row.runs);
  }
  for (const auto& [kind, row] : stats.kind_rows) {
    std::uint64_t& total = out.search.operator_family_evaluations[operator_family_text(kind)];
    total = saturating_add(total, row.applied);
  }
  learned = refined::OperatorPrior{{}, 0, stats.kind_rows, stats.phase_rows, stats.phase_class_rows};
  out.candidate_states = saturating_add(out.candidate_states, outcome->population.size());
  out.local_search_evaluations =
      saturating_add(out.local_search_evaluations,
                     saturating_add(stats.first_evaluations, saturating_add(stats.second_evaluations, stats.third_evaluations)));
  seed_states.clear();
  for (auto& record : outcome->population) seed_states.push_back(std::move(record.state));
  seed_states.push_back(std::move(outcome->best.state));
}

OverlapRepackBudget overlap_repack_budget(SolveProfile profile) {
  // The repacking runs of a profile. A failing run costs tens of microseconds a move on orders of a hundred
  // boxes or more: "quick" leaves the repacking out.
  switch (profile) {
    case SolveProfile::Quick: return {0, 0};
    case SolveProfile::Standard: return {4, 20000};
    case SolveProfile::Strong: return {8, 50000};
  }
  return {};
}

std::expected<PackingOutput, BoxPackingError> solve(RefinedBoxRequest request) {
  const ValidationReport report = validate_box_project(request.project);
  if (!report.valid) return std::unexpected(BoxPackingError::failed(join_messages(report.errors)));
  const auto allowance = read_packing_memory_allowance();
  if (!allowance) return std::unexpected(BoxPackingError::failed(allowance.error()));
  if (auto memory = check_packing_memory(request.project); !memory) return std::unexpected(BoxPackingError::failed(memory.error()));

  const BoxClock::time_point start = BoxClock::now();
  const RefinedBoxLimits limits = refined_box_limits(request.project, *allowance, request.profile);
  const StopToken& stop = request.stop;
  const std::optional<BoxClock::time_point>& deadline = stop.deadline;
  const auto cancelled = [&] { return stop.cancel_requested(); };

  const std::vector<BoxProgram> initial = initial_box_programs(request.project);
  auto baseline = decode_box_program(request.project,
                                     BoxDecodeParameters{initial.front(), stop});
  if (!baseline) return std::unexpected(baseline.error());

  PackingOutput out;
  out.profile = request.profile;
  out.seed = request.seed;
  if (fills_one_cheapest_container(request.project, *baseline, true)) {
    out.baseline = *baseline;
    out.refined = *baseline;
    out.refined.algorithm = kRefinedAlgorithm;
    out.progress = PackingProgress{1, 1, 0};
    out.cancelled = cancelled();
    out.primary_objective_certified = true;
    out.search.distinct_layouts = 1;
    out.search.seed_decodes = 1;
    out.runtime_ms = elapsed_ms(start);
    out.project = std::move(request.project);
    return out;
  }

  BoxRefinedProblemParameters problem_parameters;
  problem_parameters.project = request.project;
  problem_parameters.stop = stop;
  problem_parameters.evaluation_limit = limits.state_cap;
  problem_parameters.progress_callback = request.progress;
  problem_parameters.instance_signature = box_instance_signature(request.project);
  auto made = make_box_refined_problem(std::move(problem_parameters));
  if (!made) return std::unexpected(BoxPackingError::failed(made.error()));
  BoxRefinedProblem& problem = **made;
  if (baseline->complete) problem.feasible_evaluations.store(1);
  const auto baseline_layout = std::make_shared<const BoxResult>(*baseline);
  insert_decode_cache(problem, initial.front(), baseline_layout);

  BoxSeedPhaseOutput seeds = run_box_seed_phase(
      problem, BoxSeedPhaseParameters{limits.state_cap, std::min(limits.state_cap, limits.profile_limits[0]),
                                      limits.start_count, request.seed});
  PhysicalBoxContext& context = *seeds.context;

  // The profile stages. Each stage raises every worker's budget to the
  // stage's limit less what the seed phase spent, starts from the current
  // seed states and the shared best, and books its metrics.
  const std::uint64_t seed_units = saturating_add(problem.decoder_evaluations.load(), problem.native_evaluations.load());
  for (std::uint64_t w = 0; w < limits.workers; ++w) {
    // The workers' rebuild counters start apart, so that from the same seed
    // states they try other container choices and native modes first.
    auto account = std::make_unique<BoxWorkerAccount>();
    account->rebuilds = saturating_mul(w, 7);
    problem.accounts.push_back(std::move(account));
  }
  const std::size_t stages = static_cast<std::size_t>(request.profile) + 1;
  std::optional<refined::OperatorPrior> learned;
  for (std::size_t s = 0; s < stages; ++s) {
    if (cancelled() || passed(deadline) || problem.failed.load()) break;
    const std::uint64_t stage_limit = std::min(limits.state_cap, limits.profile_limits[s]);
    problem.stage_evaluation_limit.store(stage_limit);
    set_stage_deadline(problem, deadline);
    context.native_node_limit.store(saturating_mul(16, stage_limit));
    seeds.seed_states.push_back(shared_best(context));
    if (box_stop_requested(problem) || stage_limit <= seed_units) continue;
    run_box_stage(context, seeds.seed_states, stop, limits, stage_limit - seed_units, request.seed + s, learned, out);
    publish_best_cached_state(context);
    out.search.stage_metrics.push_back(shared_best(context).layout->metrics);
    if (!cancelled() && !passed(effective_box_deadline(problem))) ++out.search.completed_profile_stages;
  }

  if (auto failure = box_failure(problem)) return std::unexpected(BoxPackingError::failed(*failure));

  // Time the stages leave goes to repacking the best layout into one
  // container fewer, as long as that succeeds.
  const OverlapRepackBudget repack = overlap_repack_budget(request.profile);
  while (!cancelled() && !passed(deadline) && !problem.failed.load()) {
    if (!repack_into_fewer_containers(context, shared_best(context), repack, limits.threads)) break;
  }

  BoxState best = shared_best(context);
  {
    std::lock_guard lock(problem.decode_cache_mutex);
    for (const auto& [program, layout] : problem.decode_cache) {
      const BoxState cached{program, layout};
      const BoxObjectiveKey best_key = box_state_key(best);
      const BoxObjectiveKey key = box_state_key(cached);
      if (box_key_better(best_key, key) || (key == best_key && box_state_tie_first(cached, best))) best = cached;
    }
  }
  out.refined = *best.layout;
  out.refined.algorithm = kRefinedAlgorithm;

  if (passed(deadline)) problem.time_limit_reached.store(true);
  out.cancelled = cancelled();
  out.budget_exhausted = out.cancelled || passed(effective_box_deadline(problem)) || box_worker_budget_spent(problem);
  out.time_limit_reached = problem.time_limit_reached.load();
  out.primary_objective_certified = fills_one_cheapest_container(request.project, out.refined, false);
  out.progress = PackingProgress{problem.decoder_evaluations.load(), problem.feasible_evaluations.load(),
                                 problem.cache_hits.load()};
  {
    std::lock_guard lock(context.diagnostics_mutex);
    const PackingSearchDiagnostics& native = context.native_diagnostics;
    out.search.native_errors = native.native_errors;
    out.search.native_calls = native.native_calls;
    out.search.native_modes = native.native_modes;
    out.search.native_max_width = native.native_max_width;
    out.search.native_expanded_nodes = native.native_expanded_nodes;
    out.search.native_children = native.native_children;
    out.search.native_support_rejections = native.native_support_rejections;
    out.search.native_candidates = native.native_candidates;
    out.search.native_improvements = native.native_improvements;
    out.search.native_runtime_ms = native.native_runtime_ms;
    out.search.recombined_layouts = native.recombined_layouts;
  }
  out.search.distinct_layouts = distinct_layout_count(context);
  out.search.seed_decodes = seeds.seed_decodes;
  out.search.local_decodes = problem.local_decodes.load();
  out.baseline = std::move(*baseline);
  out.runtime_ms = elapsed_ms(start);
  out.project = std::move(request.project);
  return out;
}

}  // namespace

RefinedBoxLimits refined_box_limits(const BoxProject& project, std::uint64_t allowance, SolveProfile profile) {
  RefinedBoxLimits limits;
  for (const BoxItem& item : project.items) limits.copies = saturating_add(limits.copies, item.quantity);
  const std::uint64_t working_set = estimate_packing_working_set(project);
  const std::uint64_t remaining = allowance >= working_set ? allowance - working_set : 0;
  std::uint64_t divisor = limits.copies > (std::uint64_t{1} << 55) - 1 ? kU64Max : 512 * limits.copies;
  if (divisor == 0) divisor = 1;
  const std::array<std::uint64_t, 3> profile_caps{limits.copies < 21 ? 96u : 48u, 160, 512};
  for (std::size_t p = 0; p < 3; ++p) {
    limits.profile_limits[p] = std::max<std::uint64_t>(1, std::min(profile_caps[p], remaining / divisor));
  }
  limits.state_cap = limits.profile_limits[static_cast<std::size_t>(profile)];
  limits.start_count = std::max<std::uint64_t>(1, limits.profile_limits[0] / 3);
  // Each worker may decode up to the state cap, and the decode cache keeps
  // every layout: the workers are as many as the allowance holds.
  const std::array<std::uint64_t, 3> profile_workers{2, 4, 8};
  const std::uint64_t fit = std::max<std::uint64_t>(remaining / divisor / limits.state_cap, 1);
  limits.workers = std::min(profile_workers[static_cast<std::size_t>(profile)], fit);
  limits.threads = std::min<std::uint64_t>(limits.workers, nesting::usable_cores());
  return limits;
}

std::expected<PackingOutput, BoxPackingError> solve_refined_box(RefinedBoxRequest request) {
  try {
    return solve(std::move(request));
  } catch (const std::bad_alloc&) {
    return std::unexpected(BoxPackingError::failed(std::string(kBoxOutOfMemoryMessage)));
  } catch (const std::exception& e) {
    return std::unexpected(BoxPackingError::failed(e.what()));
  }
}

}  // namespace nesting
