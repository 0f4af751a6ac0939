// JSON codecs of the polygon result document (IrregularSolveResult): the
// used sheets with their placed polygon parts, the unplaced instances, the
// layout's metrics (IrregularSolveMetrics, doubled areas as strings of
// decimal digits) and the validation report. Sheets and placements are
// described in polygon_placement.hpp, the report in solve_metrics.hpp.
#pragma once

#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_types/polygons/irregular_solve_result.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/rectangles/project_enums_json.hpp"
#include "nesting_types/polygons/polygon_placement_json.hpp"
#include "nesting_types/rectangles/solve_metrics_json.hpp"

namespace nesting::json {

template <>
struct JsonRecord<IrregularSolveMetrics> {
  using M = IrregularSolveMetrics;
  static constexpr std::string_view descriptor = "struct IrregularSolveMetrics";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Usize>("requested_part_count", &M::requested_part_count),
      required<Usize>("placed_part_count", &M::placed_part_count),
      required<Usize>("used_sheet_count", &M::used_sheet_count),
      required<U128>("purchased_area_twice", &M::purchased_area_twice),
      required<U128>("placed_part_area_twice", &M::placed_part_area_twice),
      required<U128>("waste_area_twice", &M::waste_area_twice),
      required<U64>("material_cost_micros", &M::material_cost_micros),
      required<U64>("utilization_ppm", &M::utilization_ppm),
      defaulted<U64>("estimated_contour_length", &M::estimated_contour_length),
      defaulted<Usize>("pierce_count", &M::pierce_count),
  };
};

template <>
struct JsonRecord<IrregularSolveResult> {
  using R = IrregularSolveResult;
  static constexpr std::string_view descriptor = "struct IrregularSolveResult";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<U32>("schema_version", &R::schema_version),
      required<Enum<ProblemFamily>>("problem_family", &R::problem_family),
      required<Enum<GeometryMode>>("geometry_mode", &R::geometry_mode),
      required<U32>("geometry_version", &R::geometry_version),
      required<Str>("project_id", &R::project_id),
      required<Str>("decoder", &R::decoder),
      required<Vec<Record<IrregularSheetLayout>>>("sheets", &R::sheets),
      defaulted<Vec<Str>>("unplaced_part_ids", &R::unplaced_part_ids),
      required<Record<IrregularSolveMetrics>>("metrics", &R::metrics),
      required<Record<ValidationReport>>("validation", &R::validation),
  };
};

}  // namespace nesting::json

namespace nesting {

// Text writer of a member holding the document ("baseline", "refined",
// "result"): comma when needed, key, colon, the compact object.
void serialize_irregular_solve_result(json::JsonWriter& writer, std::string_view key,
                                      const IrregularSolveResult& result);
// Member writers of "sheets" and "metrics".
void serialize_irregular_sheets(json::JsonWriter& writer, const std::vector<IrregularSheetLayout>& sheets);
void serialize_irregular_solve_metrics(json::JsonWriter& writer, const IrregularSolveMetrics& metrics);

// The document as an object value (keys sorted once printed).
inline nlohmann::json irregular_solve_result_to_value(const IrregularSolveResult& result) { return json::to_tree<IrregularSolveResult>(result); }
// Inserts the member "result" holding the document's value.
void serialize_irregular_result_entry_to_value(nlohmann::json& object, const IrregularSolveResult& result);
// Inserts the member "metrics".
void serialize_irregular_solve_metrics_to_value(nlohmann::json& object, const IrregularSolveMetrics& metrics);
// Inserts the member "translation" holding a point object.
void serialize_translation_to_value(nlohmann::json& object, const Point& translation);

// Readers (object or array form); the text readers start at the reader's
// current position, the value readers consume the value.
[[nodiscard]] inline JsonResult<IrregularSolveResult> deserialize_irregular_solve_result(json::JsonReader& reader) {
  return json::read<IrregularSolveResult>(reader);
}
[[nodiscard]] inline JsonResult<IrregularSolveResult> deserialize_irregular_solve_result_from_value(
    nlohmann::json value) {
  return json::from_tree<IrregularSolveResult>(std::move(value));
}
[[nodiscard]] inline JsonResult<IrregularSolveMetrics> deserialize_irregular_solve_metrics(json::JsonReader& reader) {
  return json::read<IrregularSolveMetrics>(reader);
}
[[nodiscard]] inline JsonResult<IrregularSolveMetrics> deserialize_irregular_solve_metrics_from_value(
    nlohmann::json value) {
  return json::from_tree<IrregularSolveMetrics>(std::move(value));
}

}  // namespace nesting

// Compiled once, in irregular_solve_result_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<IrregularSolveMetrics>;
extern template struct Record<IrregularSolveResult>;
}  // namespace nesting::json
