// The baseline portfolio of the three rectangle decoders as a job solver.
#include "nesting_service/services/rectangle_portfolio.hpp"

#include "nesting_core/metrics.hpp"

namespace nesting {

RectangleSolver baseline_portfolio_solver() {
  return [](const RectangleSolveInput& input,
            const RectangleSolveControl& control) -> std::expected<SolveJobResult, RectangleSolveError> {
    const std::uint64_t min_w = input.waste_optimization.minimum_reusable_width;
    const std::uint64_t min_h = input.waste_optimization.minimum_reusable_height;
    BaselinePortfolioSettings settings;
    settings.stop = control.stop;
    if (control.progress)
      settings.progress = [&control](std::uint64_t attempts, std::uint64_t feasible) {
        control.progress(SolveCounters{attempts, feasible});
      };
    BaselinePortfolio portfolio = run_baseline_portfolio(input.project, settings);
    if (portfolio.baselines.empty()) {
      if (portfolio.cancelled) return std::unexpected(RectangleSolveError{RectangleSolveError::Kind::Cancelled, {}});
      if (portfolio.deadline_reached)
        return std::unexpected(RectangleSolveError{RectangleSolveError::Kind::TimeLimit,
                                                   std::string(kTimeLimitBeforeLayoutMessage)});
      return std::unexpected(RectangleSolveError{
          RectangleSolveError::Kind::Failed,
          describe(portfolio.last_error.value_or(DecoderError::invalid_project({"no decoder baseline"})))});
    }
    SolveJobResult out;
    out.project_id = input.project.id;
    out.waste_optimization = input.waste_optimization;
    // Ties go to the later layout.
    std::size_t best = 0;
    ReusableWasteMetrics best_waste;
    for (std::size_t i = 0; i < portfolio.baselines.size(); ++i) {
      ReusableWasteMetrics waste = compute_reusable_waste_metrics(input.project, portfolio.baselines[i].sheets, min_w, min_h);
      if (i == 0 || !rectangle_layout_better(portfolio.baselines[best], best_waste, portfolio.baselines[i], waste)) {
        best = i;
        best_waste = waste;
      }
    }
    out.feasible_evaluations = portfolio.baselines.size();
    out.decoder_evaluations = portfolio.attempts;
    out.baselines = std::move(portfolio.baselines);
    out.baseline = out.baselines[best];
    out.refined = out.baselines[best];
    out.baseline_reusable_waste = best_waste;
    out.refined_reusable_waste = best_waste;
    out.cancelled = control.stop.cancel_requested();
    return out;
  };
}

}  // namespace nesting
