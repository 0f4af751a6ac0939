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
