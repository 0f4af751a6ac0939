// Codecs of the shared job enumerations: named entries over the layer's
// generic enumeration codec and the name tables of the header.
#include "nesting_types/jobs/job_enums_json.hpp"

#include "nesting_types/json/record.hpp"

#include <string>
#include <utility>

namespace nesting {

// Converts the job enumerations between C++ values and their JSON names. The name functions, the
// streaming readers, the tree readers and the member writers all go through the generic
// enumeration helpers, so a changed name takes effect in every direction at once. Readers return a
// JsonResult that the caller has to check, while the plain name lookup returns an optional.
std::string_view project_family_name(ProjectFamily v) { return json::enum_name(v); }
std::string_view solver_algorithm_name(SolverAlgorithm v) { return json::enum_name(v); }
std::string_view solve_profile_name(SolveProfile v) { return json::enum_name(v); }
std::string_view job_status_name(JobStatus v) { return json::enum_name(v); }
std::string_view search_status_name(SearchStatus v) { return json::enum_name(v); }

// Works in two steps: the name is looked up as an index, then the index becomes the enumerator. An
// unknown name ends at the nullopt return, which also keeps the empty index from being
// dereferenced.
std::optional<SolverAlgorithm> solver_algorithm_from_name(std::string_view name) {
  auto i = json::enum_lookup<SolverAlgorithm>(name);
  if (!i) return std::nullopt;
  return json::enum_from_index<SolverAlgorithm>(*i);
}

// The JsonReader overloads read from a reader the caller owns and passes by reference, so they
// suit a value inside a larger document.
JsonResult<ProjectFamily> deserialize_project_family(json::JsonReader& r) { return json::read_with<json::Enum<ProjectFamily>>(r); }
JsonResult<SolverAlgorithm> deserialize_solver_algorithm(json::JsonReader& r) {
  return json::read_with<json::Enum<SolverAlgorithm>>(r);
}
JsonResult<SolveProfile> deserialize_solve_profile(json::JsonReader& r) { return json::read_with<json::Enum<SolveProfile>>(r); }
JsonResult<JobStatus> deserialize_job_status(json::JsonReader& r) { return json::read_with<json::Enum<JobStatus>>(r); }
JsonResult<SearchStatus> deserialize_search_status(json::JsonReader& r) { return json::read_with<json::Enum<SearchStatus>>(r); }

// The tree forms take a value that is already parsed and use the same Enum codec as the reader
// forms.
JsonResult<ProjectFamily> deserialize_project_family_from_value(nlohmann::json v) {
  return json::from_tree<json::Enum<ProjectFamily>>(std::move(v));
}
JsonResult<SolverAlgorithm> deserialize_solver_algorithm_from_value(nlohmann::json v) {
  return json::from_tree<json::Enum<SolverAlgorithm>>(std::move(v));
}
JsonResult<SolveProfile> deserialize_solve_profile_from_value(nlohmann::json v) {
  return json::from_tree<json::Enum<SolveProfile>>(std::move(v));
}
JsonResult<JobStatus> deserialize_job_status_from_value(nlohmann::json v) {
  return json::from_tree<json::Enum<JobStatus>>(std::move(v));
}
JsonResult<SearchStatus> deserialize_search_status_from_value(nlohmann::json v) {
  return json::from_tree<json::Enum<SearchStatus>>(std::move(v));
}

// These writers emit a key together with the value, so the caller must have an object open. The
// key is fixed here and cannot be chosen by the caller.
void serialize_project_family(json::JsonWriter& w, ProjectFamily v) { json::write_member<json::Enum<ProjectFamily>>(w, "family", v); }
void serialize_solve_profile(json::JsonWriter& w, SolveProfile v) { json::write_member<json::Enum<SolveProfile>>(w, "profile", v); }
void serialize_job_status(json::JsonWriter& w, JobStatus v) { json::write_member<json::Enum<JobStatus>>(w, "status", v); }
// Uses its own key, distinct from the "status" of serialize_job_status, so both can stand in one
// object.
void serialize_search_status(json::JsonWriter& w, SearchStatus v) { json::write_member<json::Enum<SearchStatus>>(w, "search_status", v); }

}  // namespace nesting
