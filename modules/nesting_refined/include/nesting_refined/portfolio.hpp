// The baseline portfolio of the three rectangle decoders: MaxRects BSSF,
// Skyline Bottom Left and Guillotine BSSF decode the project in that order
// under a cancel flag and a deadline, and every layout that the independent
// result validator accepts becomes a baseline. The Refined solve entry seeds
// its search with these baselines; the plain portfolio solver of the
// rectangle job service returns the best of them as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "nesting_core/budget.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_types/rectangles/reusable_waste.hpp"
#include "nesting_types/rectangles/solve_result.hpp"

namespace nesting {

struct BaselinePortfolioSettings {
  // Its flag is checked before each decoder; the decoders stop on the flag or
  // when the deadline passes.
  StopToken stop;
  // End the portfolio after the first validated layout.
  bool stop_at_first_success = false;
  // Called after each decoder that ran to its end, with the decoders run so
  // far and the validated layouts among them.
  std::function<void(std::uint64_t attempts, std::uint64_t feasible)> progress;
};

// What a solve reports when the deadline stopped the decoders before any of
// them finished a layout: a stop by the time limit, not a fault of the input.
inline constexpr std::string_view kTimeLimitBeforeLayoutMessage =
    "time limit reached before any decoder finished a layout";

struct BaselinePortfolio {
  std::vector<SolveResultWire> baselines;  // validated layouts, in decoder order
  std::uint64_t attempts = 0;              // decoders started (a stopped one included)
  std::optional<DecoderError> last_error;  // of the last decoder that failed on the input
  bool cancelled = false;                  // ended on the cancel flag
  bool deadline_reached = false;           // a decoder stopped on the deadline
};

// Runs the decoders in portfolio order. A decoder stopped by the cancel flag
// or the deadline ends the portfolio; a decoder that fails on the input, or
// whose layout the validator rejects (InvalidLayout with its messages), is
// remembered as the last error and the next one runs.
BaselinePortfolio run_baseline_portfolio(const NestingProjectWire& project, const BaselinePortfolioSettings& settings);

// Orders two validated layouts: true when `a` is strictly better than `b`.
// Valid first, then more placed parts, lower material cost, fewer sheets,
// larger largest reusable rectangle, larger reusable-area score, less
// fragmented waste, less purchased area, less waste area.
bool rectangle_layout_better(const SolveResultWire& a, const ReusableWasteMetrics& a_waste, const SolveResultWire& b,
                             const ReusableWasteMetrics& b_waste);

}  // namespace nesting
