// The baseline portfolio of the three rectangle decoders.
#include "nesting_refined/portfolio.hpp"

#include <tuple>

#include "nesting_core/decoder.hpp"
#include "nesting_core/validation.hpp"

namespace nesting {

// Compares the keys field by field, so a later field matters only when all earlier ones are equal.
// Equal keys give false both ways, which keeps this a strict ordering fit for sorting.
bool rectangle_layout_better(const SolveResultWire& a, const ReusableWasteMetrics& aw, const SolveResultWire& b,
                             const ReusableWasteMetrics& bw) {
  const SolveMetrics& am = a.metrics;
  const SolveMetrics& bm = b.metrics;
  // Tuples ordered so that "less" is better.
  const auto key = [](const SolveResultWire& r, const SolveMetrics& m, const ReusableWasteMetrics& w) {
    // The complement reverses the order without any overflow: ~12 is less than ~11, so 12 placed
    // parts beat 11. The negated flag puts valid results first, since false sorts before true.
    return std::make_tuple(!r.validation.valid, ~m.placed_part_count, m.material_cost_micros, m.used_sheet_count,
                           ~w.largest_reusable_rect_area, ~w.reusable_area_score, w.fragmented_waste_area,
                           m.purchased_area, m.waste_area);
  };
  return key(a, am, aw) < key(b, bm, bw);
}

BaselinePortfolio run_baseline_portfolio(const NestingProjectWire& project, const BaselinePortfolioSettings& settings) {
  BaselinePortfolio out;
  for (DecoderKind kind : {DecoderKind::MaxRectsBssf, DecoderKind::SkylineBottomLeft, DecoderKind::GuillotineBssf}) {
    if (settings.stop.cancel_requested()) {
      out.cancelled = true;
      break;
    }
    DecodeResult decoded;
    {
      // The scope covers the decode alone; validation and the progress callback run after it has
      // ended.
      StopBudgetScope scope(settings.stop);
      decoded = decode_rectangles(project, kind);
    }
    ++out.attempts;
    if (!decoded) {
      if (is_stop(decoded.error())) {
        // A stop has two possible causes, so the token is asked again: without a cancel request it
        // counts as the deadline. The break also skips the progress call for this attempt.
        out.cancelled = settings.stop.cancel_requested();
        out.deadline_reached = !out.cancelled;
        break;
      }
      // Not cleared by a later success, so baselines and last_error can both be filled.
      out.last_error = std::move(decoded.error());
    } else {
      // Only what the independent validator accepts counts.
      ValidationReport check = validate_nesting_result(project, *decoded);
      if (check.valid)
        out.baselines.push_back(std::move(*decoded));
      else
        out.last_error = DecoderError::invalid_layout(std::move(check.errors));
    }
    if (settings.progress) settings.progress(out.attempts, out.baselines.size());
    if (settings.stop_at_first_success && !out.baselines.empty()) break;
  }
  return out;
}

}  // namespace nesting
