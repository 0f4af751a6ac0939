// Replies of the commands that fetch the outcome of a calculation. Each
// document is written by the one writer of its type (the writer that also
// produces the stored "result_json"), so a reply is exactly the stored
// document. A job that exists but has no result yet is answered with the
// workspace's message instead; "run_context" answers null when none is
// stored. Failures of the service or the store are the caller's to pass on.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nesting_types/polygons/irregular_job_result.hpp"
#include "nesting_types/rectangles/solve_job_result.hpp"
#include "nesting_types/boxes/box_job_result.hpp"
#include "nesting_types/jobs/job_snapshot.hpp"
#include "nesting_types/jobs/run_context.hpp"
#include "nesting_types/jobs/selected_run.hpp"

namespace nesting {

// The reply text, or the message the command fails with.
using CommandReply = std::expected<std::string, std::string>;

// "get_result", "reserve_inventory", "release_inventory": the SolveJobResult;
// without one "result is not available for job {}".
[[nodiscard]] CommandReply solve_job_result_reply(std::string_view job_id, const std::optional<SolveJobResult>& result);
// "get_irregular_result": without a result "result is not available for irregular job {}".
[[nodiscard]] CommandReply irregular_job_result_reply(std::string_view job_id,
                                                      const std::optional<IrregularSolveJobResult>& result);
// "get_box_result": without a result "Packing result is not ready".
[[nodiscard]] CommandReply box_job_result_reply(const std::optional<BoxJobResult>& result);
// "get_selected_result": without a result "Result is not ready".
[[nodiscard]] CommandReply selected_run_reply(const std::optional<SelectedRun>& run);
// "run_context": the document, or null when none is stored; never fails.
std::string run_context_reply(const std::optional<RunContext>& context);

}  // namespace nesting
