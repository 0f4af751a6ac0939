// The Refined rectangle solver attached to the rectangle job service.
#include "nesting_service/services/rectangle_refined.hpp"

#include <utility>

namespace nesting {

SolveJobResult refined_job_result(rect_refined::RefinedRectangleOutcome outcome, std::string project_id) {
  SolveJobResult out;
  out.project_id = std::move(project_id);
  out.profile = outcome.profile;
  out.seed = outcome.seed;
  out.baselines = std::move(outcome.baselines);
  out.baseline = std::move(outcome.baseline);
  out.refined = std::move(outcome.refined);
  out.decoder_evaluations = outcome.decoder_evaluation_total;
  out.feasible_evaluations = outcome.feasible_evaluation_total;
  out.adapter_diagnostics = outcome.diagnostics;
  out.external_oracle_evidence = std::move(outcome.oracle_evidence);
  out.optimality = outcome.optimality;
  out.waste_optimization = outcome.waste;
  out.baseline_reusable_waste = outcome.baseline_waste;
  out.refined_reusable_waste = outcome.refined_waste;
  out.cancelled = outcome.cancelled;
  return out;
}

RectangleSolver refined_rectangle_solver(rect_refined::SheetSearchRunner sheet_search) {
  return [sheet_search = std::move(sheet_search)](
             const RectangleSolveInput& input,
             const RectangleSolveControl& control) -> std::expected<SolveJobResult, RectangleSolveError> {
    rect_refined::RefinedRectangleSettings settings;
    settings.stop = control.stop;
    settings.waste = input.waste_optimization;
    if (control.progress)
      settings.progress = std::make_shared<const rect_refined::ProgressSink>(
          [progress = control.progress](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t decoded,
                                        std::uint64_t feasible) { progress(SolveCounters{decoded, feasible}); });
    settings.native_enabled = true;
    settings.certified_policy = true;
    settings.sheet_search = sheet_search;
    auto solved = rect_refined::solve_refined_rectangles(input.project, input.profile, input.seed, std::move(settings));
    if (!solved) {
      if (solved.error().kind == rect_refined::RefinedSolveError::Kind::Cancelled)
        return std::unexpected(RectangleSolveError{RectangleSolveError::Kind::Cancelled, {}});
      if (solved.error().kind == rect_refined::RefinedSolveError::Kind::TimeLimit)
        return std::unexpected(RectangleSolveError{RectangleSolveError::Kind::TimeLimit, describe(solved.error())});
      return std::unexpected(RectangleSolveError{RectangleSolveError::Kind::Failed, describe(solved.error())});
    }
    return refined_job_result(std::move(*solved), input.project.id);
  };
}

}  // namespace nesting
