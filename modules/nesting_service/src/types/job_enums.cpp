// Codecs of the shared job enumerations: named entries over the layer's
// generic enumeration codec and the name tables of the header.
#include "nesting_service/types/job_enums.hpp"

#include <string>
#include <utility>

namespace nesting {

namespace {
// Converts the job enumerations to and from JSON and to plain names, all by way of the generic
// json enumeration helpers. Templates carry the shared steps; the named functions choose the type
// and, for writing, the key. Reading takes the bare value from a stream or a parsed document and
// passes the codec's error on. Writing emits a key and its value, so the caller must have an
// object open in the writer.
template <class E>
JsonResult<E> read_text(json::JsonReader& reader) {
  E v{};
  if (auto s = json::Enum<E>::read(reader, v); !s) return std::unexpected(std::move(s.error()));
  return v;
}
// Uses up the value; its by-value callers move their own copy in, so the argument of the outer
// caller is not touched unless it was moved.
template <class E>
JsonResult<E> read_value(nlohmann::json&& value) {
  E v{};
  if (auto s = json::Enum<E>::from_value(std::move(value), v); !s) return std::unexpected(std::move(s.error()));
  return v;
}
// The key has to precede the value, since the writer works as a stream and cannot go back.
template <class E>
void write_entry(json::JsonWriter& writer, std::string_view key, E value) {
  writer.key(key);
  json::Enum<E>::write(writer, value);
}
}  // namespace

std::string_view project_family_name(ProjectFamily v) { return json::enum_name(v); }
std::string_view solver_algorithm_name(SolverAlgorithm v) { return json::enum_name(v); }
std::string_view solve_profile_name(SolveProfile v) { return json::enum_name(v); }
std::string_view job_status_name(JobStatus v) { return json::enum_name(v); }
std::string_view search_status_name(SearchStatus v) { return json::enum_name(v); }

// Looks the name up as a table index and then turns the index into the enumerator. An unknown name
// gives nullopt with no error text, which leaves the wording to the caller.
std::optional<SolverAlgorithm> solver_algorithm_from_name(std::string_view name) {
  auto i = json::enum_lookup<SolverAlgorithm>(name);
  if (!i) return std::nullopt;
  return json::enum_from_index<SolverAlgorithm>(*i);
}

JsonResult<ProjectFamily> deserialize_project_family(json::JsonReader& r) { return read_text<ProjectFamily>(r); }
JsonResult<SolverAlgorithm> deserialize_solver_algorithm(json::JsonReader& r) {
  return read_text<SolverAlgorithm>(r);
}
JsonResult<SolveProfile> deserialize_solve_profile(json::JsonReader& r) { return read_text<SolveProfile>(r); }
JsonResult<JobStatus> deserialize_job_status(json::JsonReader& r) { return read_text<JobStatus>(r); }
JsonResult<SearchStatus> deserialize_search_status(json::JsonReader& r) { return read_text<SearchStatus>(r); }

JsonResult<ProjectFamily> deserialize_project_family_from_value(nlohmann::json v) {
  return read_value<ProjectFamily>(std::move(v));
}
JsonResult<SolverAlgorithm> deserialize_solver_algorithm_from_value(nlohmann::json v) {
  return read_value<SolverAlgorithm>(std::move(v));
}
JsonResult<SolveProfile> deserialize_solve_profile_from_value(nlohmann::json v) {
  return read_value<SolveProfile>(std::move(v));
}
JsonResult<JobStatus> deserialize_job_status_from_value(nlohmann::json v) {
  return read_value<JobStatus>(std::move(v));
}
JsonResult<SearchStatus> deserialize_search_status_from_value(nlohmann::json v) {
  return read_value<SearchStatus>(std::move(v));
}

// The keys are shorter than the function names suggest ("family", "profile", "status"). They are
// part of the written JSON, so renaming one changes the format for its readers.
void serialize_project_family(json::JsonWriter& w, ProjectFamily v) { write_entry(w, "family", v); }
void serialize_solve_profile(json::JsonWriter& w, SolveProfile v) { write_entry(w, "profile", v); }
void serialize_job_status(json::JsonWriter& w, JobStatus v) { write_entry(w, "status", v); }
void serialize_search_status(json::JsonWriter& w, SearchStatus v) { write_entry(w, "search_status", v); }

}  // namespace nesting
