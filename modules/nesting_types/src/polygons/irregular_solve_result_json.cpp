// Polygon result document codecs: thin entries over the descriptions in
// irregular_solve_result.hpp.
#include "nesting_types/polygons/irregular_solve_result_json.hpp"

#include <utility>

#include "nesting_types/polygons/part_geometry_json.hpp"

namespace nesting {

using json::Record;

void serialize_irregular_solve_result(json::JsonWriter& writer, std::string_view key,
                                      const IrregularSolveResult& result) {
  writer.key(key);
  Record<IrregularSolveResult>::write(writer, result);
}

void serialize_irregular_sheets(json::JsonWriter& writer, const std::vector<IrregularSheetLayout>& sheets) {
  writer.key("sheets");
  json::Vec<Record<IrregularSheetLayout>>::write(writer, sheets);
}

void serialize_irregular_solve_metrics(json::JsonWriter& writer, const IrregularSolveMetrics& metrics) {
  writer.key("metrics");
  Record<IrregularSolveMetrics>::write(writer, metrics);
}

void serialize_irregular_result_entry_to_value(nlohmann::json& object, const IrregularSolveResult& result) {
  object["result"] = irregular_solve_result_to_value(result);
}

void serialize_irregular_solve_metrics_to_value(nlohmann::json& object, const IrregularSolveMetrics& metrics) {
  object["metrics"] = Record<IrregularSolveMetrics>::to_value(metrics);
}

void serialize_translation_to_value(nlohmann::json& object, const Point& translation) {
  object["translation"] = point_to_value(translation);
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<IrregularSolveMetrics>;
template struct Record<IrregularSolveResult>;
}  // namespace nesting::json
