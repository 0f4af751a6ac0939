// The solver that rectangle jobs run until the Refined rectangle solver is
// attached: the baseline portfolio. It decodes the project with MaxRects
// BSSF, Skyline Bottom Left and Guillotine BSSF in that order under the job's
// cancel flag and deadline, checks every layout with the independent result
// validator, and returns the best validated one as both the baseline and the
// refined layout (its decoder id says which decoder made it; no search ran).
#pragma once

#include "nesting_service/services/rectangle_job_service.hpp"

namespace nesting {

// Orders two validated layouts: true when `a` is strictly better than `b`.
// Valid first, then more placed parts, lower material cost, fewer sheets,
// larger largest reusable rectangle, larger reusable-area score, less
// fragmented waste, less purchased area, less waste area.
bool rectangle_layout_better(const SolveResultWire& a, const ReusableWasteMetrics& a_waste, const SolveResultWire& b,
                             const ReusableWasteMetrics& b_waste);

RectangleSolver baseline_portfolio_solver();

}  // namespace nesting
