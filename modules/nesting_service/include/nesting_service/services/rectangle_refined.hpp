// What the rectangle job service adds to the Refined rectangle solve: the
// job result fields of its outcome, and the native repair service over the
// rectangle run handle that start-up verified. The solve's request, outcome
// and error are the solver's own (nesting_refined/solver.hpp).
#pragma once

#include <memory>
#include <string>

#include "nesting_refined/solver.hpp"
#include "nesting_service/services/packingsolver_rectangle.hpp"
#include "nesting_types/rectangles/solve_job_result.hpp"

namespace nesting {

// The job result fields of a Refined outcome (the worker adds profile, seed,
// consumed remnants and the reservation mark).
SolveJobResult refined_job_result(rect_refined::RefinedRectangleOutcome outcome, std::string project_id);

// The native repair service over the rectangle run handle: a call runs the
// rectangle executable on the layout problem's project for the allowance,
// under the job's cancel flag. None without a handle.
std::shared_ptr<const rect_refined::NativeRepairProvider> rectangle_run_repair_provider(RectangleRuntimeHandle handle);

}  // namespace nesting
