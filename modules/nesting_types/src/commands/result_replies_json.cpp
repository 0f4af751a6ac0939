// Result replies: the stored documents' own writers, or the workspace's
// "not ready" message.
#include "nesting_types/commands/result_replies_json.hpp"

#include "nesting_types/boxes/box_job_result_json.hpp"
#include "nesting_types/polygons/irregular_job_result_json.hpp"
#include "nesting_types/jobs/run_context_json.hpp"
#include "nesting_types/jobs/selected_run_json.hpp"
#include "nesting_types/rectangles/solve_job_result_json.hpp"

namespace nesting {

// An empty optional becomes the error side of the reply, with the job named in it: job 7 gives
// "result is not available for job 7". The test must precede the dereference, which is undefined
// on an empty optional.
CommandReply solve_job_result_reply(std::string_view job_id, const std::optional<SolveJobResult>& result) {
  if (!result) return std::unexpected("result is not available for job " + std::string(job_id));
  return write_solve_job_result_json(*result);
}

CommandReply irregular_job_result_reply(std::string_view job_id,
                                        const std::optional<IrregularSolveJobResult>& result) {
  if (!result) return std::unexpected("result is not available for irregular job " + std::string(job_id));
  return write_irregular_solve_job_result_json(*result);
}

// Takes no job id, so its message is a fixed text. The box writer fills a string passed to it
// instead of returning one, hence the local buffer that becomes the reply.
CommandReply box_job_result_reply(const std::optional<BoxJobResult>& result) {
  if (!result) return std::unexpected(std::string("Packing result is not ready"));
  std::string out;
  write_box_job_result_json(*result, out);
  return out;
}

CommandReply selected_run_reply(const std::optional<SelectedRun>& run) {
  if (!run) return std::unexpected(std::string("Result is not ready"));
  std::string out;
  write_selected_run_json(*run, out);
  return out;
}

// Returns a plain string with no error side: the optional goes to the writer whole, so a missing
// context is part of the written answer and not a failure.
std::string run_context_reply(const std::optional<RunContext>& context) { return json::write(context); }

}  // namespace nesting
