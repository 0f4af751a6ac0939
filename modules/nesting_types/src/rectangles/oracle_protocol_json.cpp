// The request writer and response reader of the oracle exchange over the
// generic record codecs described in oracle_protocol_json.hpp.
#include "nesting_types/rectangles/oracle_protocol_json.hpp"

#include "nesting_types/rectangles/nesting_project_json.hpp"

namespace nesting {

// Writes an oracle request as one JSON object and parses the oracle's response text. The request
// is streamed member by member into a local string, with the protocol name first and the project
// embedded through write_nesting_project, header included. The response goes entirely through the
// generic reader, whose failure is returned to the caller unchanged.
std::string write_oracle_request(const ExternalOracleRequest& request) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  w.key("protocol");
  w.string(kOracleProtocol);
  json::write_member<json::Enum<OracleKind>>(w, "kind", request.kind);
  w.key("project");
  write_nesting_project(w, request.project);
  json::write_member<json::Vec<json::Str>>(w, "current_order_part_ids", request.current_order_part_ids);
  json::write_member<json::Vec<json::Str>>(w, "rotated_part_ids", request.rotated_part_ids);
  json::write_member<json::Vec<json::Str>>(w, "residual_part_ids", request.residual_part_ids);
  json::write_member<json::Vec<json::Record<ExternalFixedSheet>>>(w, "fixed_sheets", request.fixed_sheets);
  w.key("candidate_limit");
  w.u64(request.candidate_limit);
  w.end_object();
  return out;
}

JsonResult<ExternalResidualResponse> parse_oracle_response(std::string_view text) {
  return json::read<ExternalResidualResponse>(text);
}

}  // namespace nesting

#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
// An explicit instantiation emits just the members whose definitions are visible at this point, so
// record_impl.hpp has to be included above these lines.
template struct Record<ExternalFixedPlacement>;
template struct Record<ExternalFixedSheet>;
template struct Record<ExternalPreferredPosition>;
template struct Record<ExternalProgramCandidate>;
template struct Record<ExternalResidualResponse>;
}  // namespace nesting::json
