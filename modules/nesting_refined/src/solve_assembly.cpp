// What both roads of the Refined rectangle solve share (see solve_roads.hpp).
#include "solve_roads.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "layout/candidate_states.hpp"
#include "layout/evaluation.hpp"
#include "nesting_common/checked.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/validation.hpp"

namespace nesting::rect_refined::solve_roads {
namespace {

RefinedCounters counters_of(const LayoutProblem& problem) {
  const LayoutEvaluationCounts c = layout_evaluation_counts(problem);
  return RefinedCounters{c.imported_candidates, c.evaluate_calls, c.evaluation_cache_hits, c.decoder_evaluations,
                         c.feasible_evaluations};
}

}  // namespace



// The evaluations of a solve: the portfolio's decoder runs, then every
// layout the search judged, whether a decoder built it from a state or it
// came in finished and was imported (the sheet search's fills, the
// baselines, repairs and constructions); the feasible ones are those that
// gave a layout. So the feasible count never exceeds the evaluation count,
// and both only grow.
std::uint64_t evaluation_total(const PortfolioCounts& portfolio, std::uint64_t decoded, std::uint64_t imported) {
  return saturating_add(saturating_add(portfolio.attempts, decoded), imported);
}

// The progress sink of the problem: the problem's counters turned into the
// solve's evaluation and feasible totals.
std::shared_ptr<const ProgressSink> solve_progress(const std::shared_ptr<const ProgressSink>& sink,
                                                   PortfolioCounts portfolio) {
  if (!sink || !*sink) return nullptr;
  return std::make_shared<const ProgressSink>(
      [sink, portfolio](std::uint64_t imported, std::uint64_t evaluations, std::uint64_t hits, std::uint64_t decoded,
                        std::uint64_t feasible) {
        (*sink)(imported, evaluations, hits, evaluation_total(portfolio, decoded, imported),
                saturating_add(portfolio.feasible, feasible));
      });
}

// The run summary of an engine run over either problem.
RefinedRunSummary summary_of(const refined::WorkerStatistics& stats, const StopToken& stop) {
  RefinedRunSummary out;
  out.stopped = stats.cancel_stops > 0 || stop.cancel_requested();
  out.terminated_early = out.stopped || stats.time_stops > 0 || stop.deadline_passed();
  out.rounds = stats.main_loop_rounds;
  out.evaluations = refined::evaluation_total(stats);
  return out;
}

Assembled assemble_refined(const LayoutProblem& problem, const CandidateLayout& best_baseline,
                           const LayoutState* fallback_state, const LayoutEvaluation* run_best) {
  Assembled out;
  std::optional<CandidateLayout> slot;
  {
    // Workers offer to the slot concurrently, so among layouts of equal
    // objective the slot keeps whichever came first; the run's own best is
    // reproducible from the seed and wins such a tie.
    const std::optional<LayoutProblem::BestEntry> best = best_entry(problem);
    if (best) {
      const auto& [objective, layout] = *best;
      if (run_best && run_best->layout && run_best->objective == objective)
        slot = *run_best->layout;
      else if (layout)
        slot = *layout;
    }
  }
  // The slot only ever holds validated layouts; a layout the validator
  // refuses now is never returned: the best baseline replaces it.
  if (!slot || !validate_nesting_result(problem.project(), *slot).valid) slot = best_baseline;
  out.refined = std::move(*slot);
  if (auto imported = validate_candidate_layout(problem, out.refined)) {
    out.state = std::move(imported->first);
  } else if (fallback_state) {
    out.state = layout_problem_clone_state(*fallback_state);
  } else {
    out.state = state_from_candidate(problem, out.refined);
  }
  const WasteOptimization& waste = problem.waste();
  const ReusableWasteMetrics refined_waste = compute_reusable_waste_metrics(
      problem.project(), out.refined.sheets, waste.minimum_reusable_width, waste.minimum_reusable_height);
  out.objective = make_layout_objective(out.refined.metrics, refined_waste, out.refined.validation.valid);
  return out;
}

void finish_common(RefinedRectangleOutcome& out, const LayoutProblem& problem, const std::vector<CandidateLayout>& baselines,
                   PortfolioCounts portfolio, const RefinedRectangleRequest& request) {
  const std::uint64_t min_w = request.waste.minimum_reusable_width;
  const std::uint64_t min_h = request.waste.minimum_reusable_height;
  out.baseline_waste = compute_reusable_waste_metrics(problem.project(), out.baseline.sheets, min_w, min_h);
  out.refined_waste = compute_reusable_waste_metrics(problem.project(), out.refined.sheets, min_w, min_h);
  out.baselines = baselines;
  out.waste = request.waste;
  out.counters = counters_of(problem);
  out.decoder_evaluation_total =
      evaluation_total(portfolio, out.counters.decoder_evaluations, out.counters.imported_candidates);
  out.feasible_evaluation_total = saturating_add(portfolio.feasible, out.counters.feasible_evaluations);
  out.cancelled = request.stop.cancel_requested() || out.summary.stopped;
  if (request.progress && *request.progress)
    (*request.progress)(out.counters.imported_candidates, out.counters.evaluate_calls, out.counters.cache_hits,
                         out.decoder_evaluation_total, out.feasible_evaluation_total);
}

}  // namespace nesting::rect_refined::solve_roads
