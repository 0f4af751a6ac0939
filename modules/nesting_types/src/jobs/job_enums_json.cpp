// Codecs of the shared job enumerations: named entries over the layer's
// generic enumeration codec and the name tables of the header.
#include "nesting_types/jobs/job_enums_json.hpp"

#include "nesting_types/json/record.hpp"

#include <string>
#include <utility>

namespace nesting {

void serialize_project_family(json::JsonWriter& w, ProjectFamily v) { json::write_member<json::Enum<ProjectFamily>>(w, "family", v); }
void serialize_solve_profile(json::JsonWriter& w, SolveProfile v) { json::write_member<json::Enum<SolveProfile>>(w, "profile", v); }
void serialize_search_status(json::JsonWriter& w, SearchStatus v) { json::write_member<json::Enum<SearchStatus>>(w, "search_status", v); }

}  // namespace nesting
