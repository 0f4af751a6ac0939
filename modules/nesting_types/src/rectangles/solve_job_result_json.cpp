// The rectangle job result document over the generic record codec, its
// consumed-remnant entries, and the reading of stored results that hold only
// a bare layout.
#include "nesting_types/rectangles/solve_job_result_json.hpp"

namespace nesting {

namespace {

using json::Record;

// Reads a whole text with `read`; only whitespace may follow.
template <class Read>
auto read_whole_text(std::string_view text, Read&& read) {
  json::JsonReader reader(text);
  auto v = read(reader);
  if (v) {
    if (auto s = reader.finish(); !s) return decltype(v)(std::unexpected(std::move(s.error())));
  }
  return v;
}

}  // namespace

std::string write_solve_job_result_json(const SolveJobResult& result) {
  std::string out;
  out.reserve(4096);
  json::JsonWriter w(out);
  Record<SolveJobResult>::write(w, result);
  return out;
}

void serialize_consumed_remnants(json::JsonWriter& w, const std::vector<ConsumedRemnant>& remnants) {
  w.key("consumed_remnants");
  json::Vec<Record<ConsumedRemnant>>::write(w, remnants);
}

static SolveJobResult solve_job_result_from_bare_layout(SolveResultWire layout, const JobSnapshot& snapshot) {
  SolveJobResult result;
  result.project_id = layout.project_id;
  result.profile = snapshot.profile;
  result.seed = snapshot.seed;
  result.decoder_evaluations = snapshot.decoder_evaluations;
  result.feasible_evaluations = snapshot.feasible_evaluations;
  result.cancelled = snapshot.status == JobStatus::Cancelled;
  result.baselines = {layout};
  result.baseline = layout;
  result.refined = std::move(layout);
  return result;
}

JsonResult<SolveJobResult> read_stored_solve_job_result(std::string_view text, const JobSnapshot& snapshot) {
  auto full = read_whole_text(text, deserialize_solve_job_result);
  if (full) return full;
  auto bare = read_whole_text(text, deserialize_solve_result_wire);
  if (!bare) return full;
  return solve_job_result_from_bare_layout(std::move(*bare), snapshot);
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<ConsumedRemnant>;
template struct Record<SolveJobResult>;
}  // namespace nesting::json
