// The Refined rectangle solver attached to the rectangle job service.
#include "nesting_service/services/rectangle_refined.hpp"

#include <atomic>
#include <chrono>
#include <string_view>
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

namespace {

class RectangleRunRepair final : public rect_refined::NativeRepairProvider {
 public:
  explicit RectangleRunRepair(RectangleRuntimeHandle handle) : handle_(std::move(handle)) {}

  std::expected<rect_refined::CandidateLayout, std::string> run_native_repair(
      const rect_refined::LayoutProblem& problem, std::chrono::milliseconds allowance,
      const std::shared_ptr<const std::atomic<bool>>& cancel, std::string_view) const override {
    auto run = call_rectangle_run_handle(*handle_, rect_refined::layout_problem_project(problem), allowance, cancel);
    if (!run) return std::unexpected(std::move(run.error().message));
    return std::move(*run);
  }

 private:
  RectangleRuntimeHandle handle_;
};

}  // namespace

std::shared_ptr<const rect_refined::NativeRepairProvider> rectangle_run_repair_provider(RectangleRuntimeHandle handle) {
  if (!handle) return nullptr;
  return std::make_shared<const RectangleRunRepair>(std::move(handle));
}

rect_refined::RefinedRectangleSettings refined_rectangle_settings(const RectangleSolveInput& input,
                                                                  const RectangleSolveControl& control,
                                                                  rect_refined::SheetSearchRunner sheet_search,
                                                                  const RectangleRuntimeHandle& runtime) {
  rect_refined::RefinedRectangleSettings settings;
  settings.stop = control.stop;
  settings.waste = input.waste_optimization;
  if (control.progress)
    settings.progress = std::make_shared<const rect_refined::ProgressSink>(
        [progress = control.progress](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t decoded,
                                      std::uint64_t feasible) { progress(SolveCounters{decoded, feasible}); });
  settings.native_service = rectangle_run_repair_provider(runtime);
  settings.native_enabled = true;
  settings.certified_policy = true;
  settings.sheet_search = std::move(sheet_search);
  return settings;
}

RectangleSolver refined_rectangle_solver(rect_refined::SheetSearchRunner sheet_search, RectangleRuntimeHandle runtime) {
  return [sheet_search = std::move(sheet_search), runtime = std::move(runtime)](
             const RectangleSolveInput& input,
             const RectangleSolveControl& control) -> std::expected<SolveJobResult, RectangleSolveError> {
    auto solved = rect_refined::solve_refined_rectangles(input.project, input.profile, input.seed,
                                                         refined_rectangle_settings(input, control, sheet_search, runtime));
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
