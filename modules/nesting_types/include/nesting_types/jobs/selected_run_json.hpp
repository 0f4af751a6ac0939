// JSON codecs of the selected run document (SelectedRun). Its four value
// members are written from their trees (object keys in ascending byte order)
// and read whole into trees under the reader's nesting limit; keys that name
// no field are skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/jobs/selected_run.hpp"
#include "nesting_types/jobs/job_enums_json.hpp"

namespace nesting::json {

// `project` and `solution` hold any JSON, null included; `analysis` and
// `external` read null as absent. All ten positions of the array form are
// required.
template <>
struct JsonRecord<SelectedRun> {
  static constexpr std::string_view descriptor = "struct SelectedRun";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Enum<ProjectFamily>>("family", &SelectedRun::family),
      required<Enum<SolveProfile>>("profile", &SelectedRun::profile),
      required<U64>("seed", &SelectedRun::seed),
      required<Enum<SolverAlgorithm>>("algorithm", &SelectedRun::algorithm),
      required<Free>("project", &SelectedRun::project),
      required<Free>("solution", &SelectedRun::solution),
      optional<Free>("analysis", &SelectedRun::analysis),
      required<U64>("runtime_ms", &SelectedRun::runtime_ms),
      required<Usize>("decoder_evaluations", &SelectedRun::decoder_evaluations),
      optional<Free>("external", &SelectedRun::external),
  };
};

}  // namespace nesting::json

namespace nesting {

// Appends the compact JSON text of the document to `out`; never fails.
void write_selected_run_json(const SelectedRun& run, std::string& out);
// Reads one whole document (only whitespace may follow it).
[[nodiscard]] inline JsonResult<SelectedRun> parse_selected_run_json(std::string_view text) {
  return json::read<SelectedRun>(text);
}

// Member writers of the open document object: "solution" from its tree, and
// `key` ("analysis" or "external") as null or from its tree.
void serialize_selected_solution_entry(json::JsonWriter& writer, const nlohmann::json& solution);
void serialize_selected_run_optional_entry(json::JsonWriter& writer, std::string_view key,
                                           const std::optional<nlohmann::json>& value);
// Reads one optional value at the reader's position: null gives none, any
// other JSON value is read whole into a tree.
[[nodiscard]] JsonResult<std::optional<nlohmann::json>> deserialize_selected_run_optional_field(
    json::JsonReader& reader);

}  // namespace nesting

// Compiled once, in selected_run_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<SelectedRun>;
}  // namespace nesting::json
