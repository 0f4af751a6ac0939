// Job snapshot codecs over the snapshot's field table.
#include "nesting_types/jobs/job_snapshot_json.hpp"

namespace nesting {

std::string write_job_snapshot_json(const JobSnapshot& s) { return json::write_document<json::Record<JobSnapshot>>(s); }


JsonResult<JobSnapshot> parse_job_snapshot_json(std::string_view text) {
  return json::parse_document<json::Record<JobSnapshot>>(text);
}


}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<JobSnapshot>;
}  // namespace nesting::json
