// The Refined rectangle solver as the solver of the rectangle job service:
// "refined" rectangle jobs run solve_refined_rectangles with the job's
// deadline, waste settings and cancel flag, both of the solver's switches
// on, a progress sink that passes the decoder and feasible counts on to the
// job's watchers, and, when start-up verified the rectangle executable, the
// rectangle run handle as the solver's native repair service. Its outcome
// becomes the job result; its errors become the job's failure text or its
// cancellation.
#pragma once

#include <memory>

#include "nesting_refined/solver.hpp"
#include "nesting_service/services/packingsolver_rectangle.hpp"
#include "nesting_service/services/rectangle_job_service.hpp"

namespace nesting {

// The job result fields of a Refined outcome (the worker adds profile, seed,
// consumed remnants and the reservation mark).
SolveJobResult refined_job_result(rect_refined::RefinedRectangleOutcome outcome, std::string project_id);

// The native repair service over the rectangle run handle: a call runs the
// rectangle executable on the layout problem's project for the allowance,
// under the job's cancel flag. None without a handle.
std::shared_ptr<const rect_refined::NativeRepairProvider> rectangle_run_repair_provider(RectangleRuntimeHandle handle);

// The solver's settings for one job: the job's stop token, waste settings
// and progress, both switches on, `sheet_search`, and the native repair
// service over `runtime` (none without it).
rect_refined::RefinedRectangleSettings refined_rectangle_settings(const RectangleSolveInput& input,
                                                                  const RectangleSolveControl& control,
                                                                  rect_refined::SheetSearchRunner sheet_search,
                                                                  const RectangleRuntimeHandle& runtime);

// `sheet_search` is handed to the solver unchanged: by default the sheet
// search over native knapsack fills, so that projects with one stock type
// take the sheet-search road; empty: every project takes the engine road.
// `runtime` is start-up's rectangle run handle, shared by every job.
RectangleSolver refined_rectangle_solver(
    rect_refined::SheetSearchRunner sheet_search = rect_refined::run_native_sheet_search,
    RectangleRuntimeHandle runtime = nullptr);

}  // namespace nesting
