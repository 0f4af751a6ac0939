// The job result of a Refined rectangle outcome and the native repair
// service over the rectangle run handle.
#include "nesting_service/services/rectangle_refined.hpp"

#include <atomic>
#include <chrono>
#include <string_view>
#include <utility>

namespace nesting {

// Maps the outcome of a refined rectangle run onto the general job result, and lets a rectangle
// run handle serve as the repair step of the refined search. The mapping takes the outcome by
// value and moves its layouts and oracle evidence instead of copying them. The repair provider
// keeps the handle, turns each layout problem into a project, runs it through the handle and
// returns the candidate layout or just the error's text.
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
    // The allowance and the cancel flag go on to the run itself, while the last argument of the
    // interface is unnamed and has no effect here.
    auto run = call_rectangle_run_handle(*handle_, rect_refined::layout_problem_project(problem), allowance, cancel);
    if (!run) return std::unexpected(std::move(run.error().message));
    return std::move(*run);
  }

 private:
  RectangleRuntimeHandle handle_;
};

}  // namespace

std::shared_ptr<const rect_refined::NativeRepairProvider> rectangle_run_repair_provider(RectangleRuntimeHandle handle) {
  // A null handle gives a null provider, so callers must test the result. This also ensures that
  // the provider made here can dereference its handle without a check.
  if (!handle) return nullptr;
  return std::make_shared<const RectangleRunRepair>(std::move(handle));
}

}  // namespace nesting
