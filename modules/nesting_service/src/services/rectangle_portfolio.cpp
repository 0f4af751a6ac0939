// The baseline portfolio of the three rectangle decoders.
#include "nesting_service/services/rectangle_portfolio.hpp"

#include <tuple>

#include "nesting_core/decoder.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/validation.hpp"

namespace nesting {

bool rectangle_layout_better(const SolveResultWire& a, const ReusableWasteMetrics& aw, const SolveResultWire& b,
                             const ReusableWasteMetrics& bw) {
  const SolveMetrics& am = a.metrics;
  const SolveMetrics& bm = b.metrics;
  // Tuples ordered so that "less" is better.
  const auto key = [](const SolveResultWire& r, const SolveMetrics& m, const ReusableWasteMetrics& w) {
    return std::make_tuple(!r.validation.valid, ~m.placed_part_count, m.material_cost_micros, m.used_sheet_count,
                           ~w.largest_reusable_rect_area, ~w.reusable_area_score, w.fragmented_waste_area,
                           m.purchased_area, m.waste_area);
  };
  return key(a, am, aw) < key(b, bm, bw);
}

RectangleSolver baseline_portfolio_solver() {
  return [](const RectangleSolveInput& input,
            const RectangleSolveControl& control) -> std::expected<SolveJobResult, RectangleSolveError> {
    const std::uint64_t min_w = input.waste_optimization.minimum_reusable_width;
    const std::uint64_t min_h = input.waste_optimization.minimum_reusable_height;
    SolveJobResult out;
    out.project_id = input.project.id;
    out.waste_optimization = input.waste_optimization;
    std::optional<DecoderError> last_error;
    std::optional<std::size_t> best;
    ReusableWasteMetrics best_waste;
    std::uint64_t attempts = 0;
    std::uint64_t feasible = 0;
    bool stopped = false;       // on the cancel flag
    bool deadline_hit = false;  // on the deadline
    for (DecoderKind kind : {DecoderKind::MaxRectsBssf, DecoderKind::SkylineBottomLeft, DecoderKind::GuillotineBssf}) {
      if (control.cancel && control.cancel->load()) {
        stopped = true;
        break;
      }
      DecodeResult decoded;
      {
        StopBudgetScope scope(control.cancel, control.deadline);
        decoded = decode_rectangles(input.project, kind);
      }
      ++attempts;
      if (!decoded) {
        if (is_stop(decoded.error())) {
          stopped = control.cancel && control.cancel->load();
          deadline_hit = !stopped;
          break;
        }
        last_error = std::move(decoded.error());
        if (control.progress) control.progress(SolveCounters{attempts, feasible});
        continue;
      }
      // Only what the independent validator accepts counts.
      ValidationReport check = validate_nesting_result(input.project, *decoded);
      if (check.valid) {
        ++feasible;
        ReusableWasteMetrics waste = compute_reusable_waste_metrics(input.project, decoded->sheets, min_w, min_h);
        out.baselines.push_back(std::move(*decoded));
        // Ties go to the later layout.
        if (!best || !rectangle_layout_better(out.baselines[*best], best_waste, out.baselines.back(), waste)) {
          best = out.baselines.size() - 1;
          best_waste = waste;
        }
      } else {
        last_error = DecoderError::invalid_layout(std::move(check.errors));
      }
      if (control.progress) control.progress(SolveCounters{attempts, feasible});
    }
    if (!best) {
      if (stopped) return std::unexpected(RectangleSolveError{RectangleSolveError::Kind::Cancelled, {}});
      if (deadline_hit)
        return std::unexpected(RectangleSolveError{RectangleSolveError::Kind::Failed,
                                                   "time limit reached before any decoder finished a layout"});
      return std::unexpected(RectangleSolveError{
          RectangleSolveError::Kind::Failed,
          last_error ? describe(*last_error) : describe(DecoderError::invalid_project({"no decoder baseline"}))});
    }
    out.baseline = out.baselines[*best];
    out.refined = out.baselines[*best];
    out.baseline_reusable_waste = best_waste;
    out.refined_reusable_waste = best_waste;
    out.decoder_evaluations = attempts;
    out.feasible_evaluations = feasible;
    out.cancelled = control.cancel && control.cancel->load();
    return out;
  };
}

}  // namespace nesting
