// JSON codecs of the enumerations shared by the job, run and result
// documents: ProjectFamily, SolverAlgorithm, SolveProfile, JobStatus and
// SearchStatus. Each is written as the JSON string of its snake_case name and
// read from that string or from the one-key object form {"name": null}.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nesting_types/json/document.hpp"
#include "nesting_types/jobs/job_enums.hpp"
#include "nesting_types/json/codec.hpp"

namespace nesting::json {

template <>
struct JsonEnum<ProjectFamily> {
  static constexpr std::array<std::string_view, 3> names = kProjectFamilyNames;
};
template <>
struct JsonEnum<SolverAlgorithm> {
  static constexpr std::array<std::string_view, 5> names{"packing_solver", "baseline", "maxrects_bssf",
                                                         "skyline_bottom_left", "guillotine_bssf"};
};
template <>
struct JsonEnum<SolveProfile> {
  static constexpr std::array<std::string_view, 3> names{"quick", "standard", "strong"};
};
template <>
struct JsonEnum<JobStatus> {
  static constexpr std::array<std::string_view, 6> names{"queued",    "running",   "cancel_requested",
                                                         "completed", "cancelled", "failed"};
};
template <>
struct JsonEnum<SearchStatus> {
  static constexpr std::array<std::string_view, 2> names{"best_known", "certified_primary_and_waste"};
};

}  // namespace nesting::json

namespace nesting {

// Text readers: the reader is positioned before the value (whitespace may
// precede it); the name string or the one-key object form is accepted.
[[nodiscard]] inline JsonResult<ProjectFamily> deserialize_project_family(json::JsonReader& r) {
  return json::read<ProjectFamily>(r);
}
[[nodiscard]] inline JsonResult<SolverAlgorithm> deserialize_solver_algorithm(json::JsonReader& r) {
  return json::read<SolverAlgorithm>(r);
}
[[nodiscard]] inline JsonResult<SolveProfile> deserialize_solve_profile(json::JsonReader& r) {
  return json::read<SolveProfile>(r);
}
[[nodiscard]] inline JsonResult<JobStatus> deserialize_job_status(json::JsonReader& r) {
  return json::read<JobStatus>(r);
}
[[nodiscard]] inline JsonResult<SearchStatus> deserialize_search_status(json::JsonReader& r) {
  return json::read<SearchStatus>(r);
}

// Text writers of one object entry, with the separating comma when the
// object already holds an entry: "family", "profile" and "search_status"
// with the name as a JSON string.
void serialize_project_family(json::JsonWriter& writer, ProjectFamily value);
void serialize_solve_profile(json::JsonWriter& writer, SolveProfile value);
void serialize_search_status(json::JsonWriter& writer, SearchStatus value);

}  // namespace nesting
