// The plain baseline portfolio as a rectangle job solver (the application
// runs the Refined solver, which starts from the same portfolio). It decodes
// the project with MaxRects BSSF, Skyline Bottom Left and Guillotine BSSF in that order under the job's
// cancel flag and deadline, checks every layout with the independent result
// validator, and returns the best validated one as both the baseline and the
// refined layout (its decoder id says which decoder made it; no search ran).
#pragma once

#include "nesting_refined/portfolio.hpp"
#include "nesting_service/services/rectangle_job_service.hpp"

namespace nesting {

// The decoder runs themselves and the ranking (rectangle_layout_better) live
// with the Refined solver, whose searches start from the same baselines.
RectangleSolver baseline_portfolio_solver();

}  // namespace nesting
