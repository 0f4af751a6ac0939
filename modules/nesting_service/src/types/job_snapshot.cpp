// Job snapshot codecs over the snapshot's field table.
#include "nesting_service/types/job_snapshot.hpp"

namespace nesting {

// Writes and reads job snapshots, as whole documents or within a larger stream, through
// json::Record<JobSnapshot>, so both directions follow one field table.
std::string write_job_snapshot_json(const JobSnapshot& s) { return json::write_document<json::Record<JobSnapshot>>(s); }

void serialize_job_snapshot(json::JsonWriter& w, const JobSnapshot& s) { json::Record<JobSnapshot>::write(w, s); }

JsonResult<JobSnapshot> parse_job_snapshot_json(std::string_view text) {
  return json::parse_document<json::Record<JobSnapshot>>(text);
}

// A failed read returns only the error; the partly filled snapshot is dropped.
JsonResult<JobSnapshot> deserialize_job_snapshot(json::JsonReader& r) {
  JobSnapshot s;
  if (auto st = json::Record<JobSnapshot>::read(r, s); !st) return std::unexpected(std::move(st.error()));
  return s;
}

}  // namespace nesting
