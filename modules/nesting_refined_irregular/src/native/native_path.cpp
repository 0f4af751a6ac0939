// The native path of the solve entry (see native_path.hpp).
#include "native/native_path.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "layout/full_decode.hpp"
#include "nesting_common/cores.hpp"
#include "native/candidate_step.hpp"
#include "native/engine_problem.hpp"
#include "native/instance.hpp"
#include "native/native_problem.hpp"
#include "nesting_irregular/instances.hpp"
#include "nesting_irregular/result_validation.hpp"

namespace nesting::poly_refined {
namespace {

// Why the native road ends without a layout: the job's deadline came first,
// or the native searches used up their work (or found no complete layout).
// When the contact decoder beside them ran out of available sheets, its own
// message says so instead: the stock, not a limit of the search, ran out.
constexpr const char* kNativeOutOfTime = "the native construction exhausted its time limit";
constexpr const char* kNativeOutOfWork = "the native construction exhausted its work limit";

std::optional<Clock::duration> remaining_time(const StopToken& stop) {
  if (!stop.deadline) return std::nullopt;
  return remaining_until_deadline(*stop.deadline);
}

IrregularNativeState native_state_of(const IrregularLayoutProblem& layout, IrregularLayoutState s,
                                     std::shared_ptr<const EvaluatedIrregularLayout> validated,
                                     NativePolygonState root) {
  const IrregularObjectiveSummary objective = irregular_layout_evaluate(layout, s)->summary;
  return IrregularNativeState{std::move(s), objective, std::move(root), std::move(validated),
                              std::make_shared<const std::vector<u64>>()};
}

// The item-queue units of a solve with `time` left whose seed runs search
// `parallel_runs` at once: per whole second (rounded up) and per run at
// once 128 for tree searches and 16 for sequential searches, never fewer
// than 320 and 40.
struct SearchUnits {
  u64 tree = kTreeSearchUnits;
  u64 sequential = kSequentialSearchUnits;
};

SearchUnits native_search_units(Clock::duration time, u64 parallel_runs) {
  constexpr u64 kMostSeconds = u64{1} << 32;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time).count();
  const u64 seconds = ns <= 0 ? 0 : std::min<u64>(kMostSeconds, (static_cast<u64>(ns) + 999'999'999) / 1'000'000'000);
  const u64 run_seconds = seconds * std::clamp<u64>(parallel_runs, 1, kMostParallelRuns);
  return {std::max(kTreeSearchUnits, kTreeSearchUnitsPerSecond * run_seconds),
          std::max(kSequentialSearchUnits, kSequentialSearchUnitsPerSecond * run_seconds)};
}

// How many of the plan's seed runs search at once: its worker threads,
// at most one per hardware thread.
u64 parallel_seed_runs(const refined::RunPlan& plan) {
  return std::min<u64>(refined::worker_thread_limit(refined::derive_run_plan(plan)), nesting::usable_cores());
}

// Adds one engine run's counters to the outcome.
void add_run_counts(IrregularRefinedOutcome& out, const NativeRunSummary& run) {
  const refined::WorkerStatistics& st = run.statistics;
  out.rounds += st.main_loop_rounds;
  out.candidate_states += st.candidate_evaluations;
  out.local_search_evaluations += refined::evaluation_total(st);
  out.evaluation_limit_overruns += run.evaluation_limit_overrun ? 1 : 0;
  const refined::WorkerLoopCounters& loop = st.loop;
  out.final_phase.phases += loop.final_phases;
  out.final_phase.candidates += loop.final_candidates;
  out.final_phase.duplicates += loop.final_duplicates;
  out.final_phase.improvements += loop.final_improvements;
}

// The least time left for which a further run starts: a tenth of the
// solve's time, and never under a quarter second (a shorter run ends in
// its seed steps).
Clock::duration continuation_floor(Clock::duration solve_time) {
  return std::max<Clock::duration>(solve_time / 10, std::chrono::milliseconds(250));
}

// The engine seed of further run `pass`: the plan's seed moved by a fixed
// odd step per pass, never 0.
u64 continuation_seed(u64 seed, u64 pass) {
  const u64 moved = seed + pass * 0x9E3779B97F4A7C15ULL;
  return moved == 0 ? 1 : moved;
}

}  // namespace

void cap_native_search_sizes(IrregularNativeProblem& p, std::optional<Clock::duration> time, u64 parallel_runs) {
  // With no time limit the run ends on its profile's budgets: its searches
  // keep the profile's own sizes, and the harvest's sequential searches are
  // not held back.
  if (!time) {
    p.sequential_search_units = std::numeric_limits<u64>::max();
    return;
  }
  const SearchUnits units = native_search_units(*time, parallel_runs);
  const u64 n = std::max<u64>(p.item_count, 1);
  u64 tree_cap = 1;
  while (tree_cap * 2 * n <= units.tree) tree_cap *= 2;
  const u64 sequential_cap = std::max<u64>(1, units.sequential / n);
  p.tree_request_size = std::min(p.tree_request_size, tree_cap);
  p.sequential_request_size = std::min(p.sequential_request_size, sequential_cap);
  p.sequential_fallback_size = std::min(p.sequential_fallback_size, sequential_cap);
  p.sequential_search_units = units.sequential;
}

bool warm_start_usable(const IrregularNestingProject& project, const IrregularSolveResult& warm) {
  return warm.validation.valid && warm.project_id == project.id && warm.unplaced_part_ids.empty() &&
         warm.metrics.placed_part_count == warm.metrics.requested_part_count;
}

std::expected<std::optional<NativeInstance>, IrregularRefinedError> prepare_native_instance(
    const IrregularNestingProject& project, const StopToken& stop) {
  std::optional<nlohmann::json> document = build_native_instance_json(project);
  if (!document) return std::nullopt;
  const u64 n = expand_irregular_part_instances(project).size();
  if (n == 0 || n > static_cast<u64>(INT32_MAX)) return std::nullopt;
  if (stop.stop_requested()) return std::unexpected(IrregularRefinedError::cancelled());
  std::optional<std::string> text = native_instance_text(*document);
  if (!text) return std::nullopt;
  auto context = create_native_polygon_instance(*text, kNativeApproximation);
  if (!context) return std::unexpected(IrregularRefinedError::baseline(context.error()));
  auto portfolio = classify_native_portfolio(*context);
  if (!portfolio) return std::unexpected(IrregularRefinedError::baseline(portfolio.error()));
  return NativeInstance{std::move(*text), std::move(*context), *portfolio};
}

std::expected<IrregularRefinedOutcome, IrregularRefinedError> solve_native_path(IrregularRefinedRequest request,
                                                                               NativeInstance instance,
                                                                               const refined::RunPlan& plan) {
  const StopToken& stop = request.stop;
  IrregularNestingProject& project = request.project;
  auto root = native_root_state(instance.context, 0);
  if (!root) return std::unexpected(IrregularRefinedError::baseline(root.error()));
  const std::optional<Clock::duration> remaining = remaining_time(stop);

  std::optional<IrregularSolveResult> warm;
  if (request.warm_result && warm_start_usable(project, *request.warm_result)) warm = request.warm_result;

  LayoutProblemParameters parameters;
  parameters.project = std::move(project);
  parameters.cancel = stop.flag;
  parameters.time_budget = remaining;
  parameters.warm_start = warm;
  parameters.allow_empty_seed = true;
  if (request.progress) parameters.progress = request.progress;
  if (request.activity)
    parameters.activity =
        std::make_shared<SearchActivityBoard>(request.activity, expand_irregular_part_instances(parameters.project).size());
  auto built = build_irregular_layout_problem(std::move(parameters));
  if (!built) return std::unexpected(std::move(built.error()));
  std::unique_ptr<IrregularLayoutProblem> layout = std::move(*built);

  IrregularRefinedOutcome out;
  if (remaining) out.remaining_budget = std::chrono::duration_cast<std::chrono::nanoseconds>(*remaining);

  const IrregularLayoutState s0 = initial_layout_state(*layout);
  auto v0 = evaluated_layout_or_infeasible(*layout, s0);
  if (!v0) return std::unexpected(std::move(v0.error()));
  std::vector<IrregularNativeState> seeds{native_state_of(*layout, s0, std::move(*v0), std::move(*root))};

  NativeProblemParameters np;
  np.layout = std::move(layout);
  np.instance_document = std::move(instance.document);
  np.context = std::move(instance.context);
  np.portfolio = instance.portfolio;
  np.profile = request.profile;
  np.deadline = stop.deadline;
  const std::unique_ptr<IrregularNativeProblem> problem = build_irregular_native_problem(std::move(np));
  cap_native_search_sizes(*problem, remaining, parallel_seed_runs(plan));
  const IrregularLayoutProblem& lp = *problem->layout;

  // The contact decoder's full decode runs beside the native search (the
  // baseline is budgeted or empty); it joins the seeds when it is ready
  // early and beats the baseline, and is published when the runs end
  // otherwise, so the road never ends worse than the decoder alone. It is
  // declared after the native problem (which owns the layout problem it
  // reads), so that it is joined before that problem drops.
  const std::unique_ptr<FullContactDecode> beside = start_full_contact_decode(lp);
  // The seed runs begin with the harvest, whose tree searches depend on
  // neither the seeds nor the decode: they start now, beside the decode,
  // instead of after the wait for it, where the wait would leave the
  // other cores idle.
  if (plan.workers > 1) start_native_harvest_searches(*problem);
  const auto while_waiting = [&] {
    if (plan.workers > 1) start_native_harvest_sequential(*problem);
  };
  if (std::optional<IrregularLayoutState> full = full_decode_seed(beside.get(), lp, while_waiting)) {
    const IrregularObjectiveSummary fo = irregular_layout_evaluate(lp, *full)->summary;
    auto vf = evaluated_layout_or_infeasible(lp, *full);
    auto full_root = native_root_state(problem->context, 0);
    if (objective_better(fo, seeds.front().objective) && vf && full_root)
      seeds.push_back(native_state_of(lp, std::move(*full), std::move(*vf), std::move(*full_root)));
  }

  bool warm_seeded = false;
  if (warm && !lp.warm_start_used) {
    if (std::optional<IrregularLayoutState> w = publish_irregular_candidate(lp, *warm)) {
      const IrregularObjectiveSummary wo = irregular_layout_evaluate(lp, *w)->summary;
      if (objective_better(wo, seeds.front().objective)) {
        auto vw = evaluated_layout_or_infeasible(lp, *w);
        if (!vw) return std::unexpected(std::move(vw.error()));
        auto second_root = native_root_state(problem->context, 0);
        if (!second_root) return std::unexpected(IrregularRefinedError::baseline(second_root.error()));
        seeds.push_back(native_state_of(lp, std::move(*w), std::move(*vw), std::move(*second_root)));
        warm_seeded = true;
      }
    }
  }

  const IrregularLayoutOutput initial = retained_best_output(lp);
  if (!meets_primary_target(lp, initial.layout) || lp.target_sheet_count != 1 ||
      !initial.layout.analysis.waste.largest_reusable_rect_certified || !initial.layout.result.validation.valid) {
    auto run = run_native_engine(*problem, std::move(seeds), plan);
    if (!run) return std::unexpected(IrregularRefinedError::engine(run.error()));
    add_run_counts(out, *run);
    // Runs that end on their rounds and work with the deadline well ahead
    // leave time unused; the search goes on from the best states with one
    // more profile's worth of work and fresh rounds until the time is too
    // short or the best layout meets the sheet-count lower bound (no run can
    // save a sheet then). Without a deadline the runs' budgets end the solve
    // as before.
    for (u64 pass = 1; remaining && !run->states.empty(); ++pass) {
      const std::optional<Clock::duration> left = remaining_time(stop);
      if (!left || *left < continuation_floor(*remaining) || stop.stop_requested()) break;
      if (meets_primary_target(lp, retained_best_output(lp).layout)) break;
      grant_native_work(*problem, request.profile);
      refined::RunPlan next = plan;
      next.time_limit = refined::run_duration(*left);
      next.seed = continuation_seed(plan.seed, pass);
      auto more = run_native_engine(*problem, std::move(run->states), next);
      if (!more) break;  // the layouts found so far stand
      add_run_counts(out, *more);
      run = std::move(more);
    }
  }

  if (beside) beside->publish();
  // The baseline is the contact decoder's own layout, when its decode
  // beside the search finished; the search's start (budgeted or empty) is
  // no layout of the decoder's.
  if (beside) out.baseline = beside->decoded_layout();
  IrregularLayoutOutput best = retained_best_output(lp);
  // Nothing reaches the best slot without passing the validator; it is
  // checked once more before it leaves the solver.
  const ValidationReport report = validate_irregular_result(lp.prepared(), best.layout.result);
  if (!best.summary.valid || !best.layout.result.validation.valid || !report.valid) {
    if (stop.cancel_requested()) return std::unexpected(IrregularRefinedError::cancelled());
    if (beside)
      if (std::optional<IrregularDecodeError> shortage = beside->stock_shortage())
        return std::unexpected(IrregularRefinedError::no_validated_layout(describe(*shortage)));
    return std::unexpected(
        IrregularRefinedError::no_validated_layout(stop.deadline_passed() ? kNativeOutOfTime : kNativeOutOfWork));
  }
  out.target_reached = meets_primary_target(lp, best.layout) && lp.target_sheet_count == 1 &&
                       best.layout.analysis.waste.largest_reusable_rect_certified;
  best.layout.result.decoder =
      "refined_irregular_" + std::string(irregular_profile_text(request.profile)) + "+packingsolver_native_geometry";
  out.refined = std::move(best.layout);
  out.diagnostics = snapshot_layout_statistics(lp);
  fill_native_diagnostics(*problem, out.diagnostics);
  const bool budgets_spent =
      native_work_exhausted(*problem, 0) && native_work_exhausted(*problem, 1) && native_work_exhausted(*problem, 2);
  out.diagnostics.search_budget_exhausted =
      native_frontier_spent(*problem) || budgets_spent || stop.deadline_passed();
  out.diagnostics.waste_polish_budget_exhausted = false;
  out.diagnostics.primary_objective_certified = lp.waste_polish_evaluation_budget.has_value();
  out.diagnostics.external_seed_used = lp.warm_start_used || warm_seeded;
  out.cancelled = stop.cancel_requested();
  if (request.progress) request.progress(out.diagnostics);
  return out;
}

}  // namespace nesting::poly_refined
