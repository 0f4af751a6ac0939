// Run context codecs over the run context's field table.
#include "nesting_types/jobs/run_context_json.hpp"

namespace nesting {

std::string write_run_context_json(const RunContext& c) { return json::write_document<json::Record<RunContext>>(c); }

JsonResult<RunContext> parse_run_context_json(std::string_view text) {
  return json::parse_document<json::Record<RunContext>>(text);
}

std::string write_run_context_reply_json(const std::optional<RunContext>& c) {
  return json::write_document<json::Opt<json::Record<RunContext>>>(c);
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<RunContext>;
}  // namespace nesting::json
