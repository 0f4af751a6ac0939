// The baseline portfolio of the three rectangle decoders as a job solver.
#include "nesting_service/services/rectangle_portfolio.hpp"

#include "nesting_core/metrics.hpp"

namespace nesting {

// Builds a job solver that runs the decoder portfolio once on the request's project and reports
// its best layout as both the baseline and the refined result, so no improvement step follows. The
// returned function holds no state of its own. It passes the stop token and progress callback into
// the portfolio, turns an empty portfolio into one error, and otherwise ranks the layouts with
// their reusable waste before it moves them into the outcome.
RectangleSolver baseline_portfolio_solver() {
  return [](rect_refined::RefinedRectangleRequest request)
             -> std::expected<rect_refined::RefinedRectangleOutcome, rect_refined::RefinedSolveError> {
    const std::uint64_t min_w = request.waste.minimum_reusable_width;
    const std::uint64_t min_h = request.waste.minimum_reusable_height;
    BaselinePortfolioSettings settings;
    settings.stop = request.stop;
    // Both the pointer and the function it points to must be set. The wrapper refers to the
    // request, which lives until this call returns, and passes zeros for the first three progress
    // values.
    if (request.progress && *request.progress)
      settings.progress = [&request](std::uint64_t attempts, std::uint64_t feasible) {
        (*request.progress)(0, 0, 0, attempts, feasible);
      };
    BaselinePortfolio portfolio = run_baseline_portfolio(request.project, settings);
    // Without a layout the causes are tried in a fixed order: cancel, then deadline, then the last
    // decoder error. A stop that comes after some layout was found still yields an outcome.
    if (portfolio.baselines.empty()) {
      if (portfolio.cancelled) return std::unexpected(rect_refined::RefinedSolveError::cancelled());
      if (portfolio.deadline_reached) return std::unexpected(rect_refined::RefinedSolveError::time_limit());
      return std::unexpected(rect_refined::RefinedSolveError::from_decoder(
          portfolio.last_error.value_or(DecoderError::invalid_project({"no decoder baseline"}))));
    }
    rect_refined::RefinedRectangleOutcome out;
    out.profile = request.profile;
    out.seed = request.seed;
    out.waste = request.waste;
    // Ties go to the later layout.
    std::size_t best = 0;
    ReusableWasteMetrics best_waste;
    for (std::size_t i = 0; i < portfolio.baselines.size(); ++i) {
      ReusableWasteMetrics waste = compute_reusable_waste_metrics(request.project, portfolio.baselines[i].sheets, min_w, min_h);
      // The first layout is taken unconditionally, because best_waste holds no measured value
      // until then.
      if (i == 0 || !rectangle_layout_better(portfolio.baselines[best], best_waste, portfolio.baselines[i], waste)) {
        best = i;
        best_waste = waste;
      }
    }
    out.feasible_evaluation_total = portfolio.baselines.size();
    out.decoder_evaluation_total = portfolio.attempts;
    // The index found above stays valid after the move, since the layouts keep their order; from
    // here on they are read through the outcome.
    out.baselines = std::move(portfolio.baselines);
    out.baseline = out.baselines[best];
    out.refined = out.baselines[best];
    out.baseline_waste = best_waste;
    out.refined_waste = best_waste;
    out.cancelled = request.stop.cancel_requested();
    return out;
  };
}

}  // namespace nesting
