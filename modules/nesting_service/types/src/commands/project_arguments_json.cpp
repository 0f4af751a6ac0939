// List readers of the project-side command arguments: each is the list codec
// over the element record's single description.
#include "nesting_types/commands/project_arguments_json.hpp"

#include <utility>

#include "nesting_types/boxes/box_project_json.hpp"
#include "nesting_types/polygons/geometry_import_json.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"
#include "nesting_types/rectangles/reusable_waste_json.hpp"

namespace nesting {

using json::Record;
using json::Vec;

// Turns parsed JSON trees into typed stock, part, orientation, warning and waste-objective
// arguments. Each entry only picks the codec type, and json::from_tree does the reading and
// reports the outcome in the JsonResult. The tree is taken by value and moved on, so a caller
// passing an rvalue gives its tree up, while one passing an lvalue keeps its own.
JsonResult<std::vector<StockSheetType>> deserialize_stock_sheet_types_from_value(nlohmann::json value) {
  return json::from_tree<Vec<Record<StockSheetType>>>(std::move(value));
}
JsonResult<std::vector<PartType>> deserialize_part_types_from_value(nlohmann::json value) {
  return json::from_tree<Vec<Record<PartType>>>(std::move(value));
}
JsonResult<std::vector<OrientationSpec>> deserialize_orientation_specs_from_value(nlohmann::json value) {
  return json::from_tree<Vec<Record<OrientationSpec>>>(std::move(value));
}
// Reads a single record, not a list: one source_id with the warnings that belong to it.
JsonResult<ImportedPolygonWarnings> deserialize_imported_polygon_warning_set_from_value(nlohmann::json value) {
  return json::from_tree<Record<ImportedPolygonWarnings>>(std::move(value));
}
// The elements are a variant, so they need the warning codec rather than a Record.
JsonResult<std::vector<NormalizationWarning>> deserialize_normalization_warnings_from_value(nlohmann::json value) {
  return json::from_tree<Vec<json::NormalizationWarningCodec>>(std::move(value));
}
JsonResult<std::vector<BoxOrientation>> deserialize_box_orientations_from_value(nlohmann::json value) {
  return json::from_tree<Vec<json::Enum<BoxOrientation>>>(std::move(value));
}

// Reads one bare enumeration value, not a whole WasteOptimization.
JsonResult<WasteObjective> deserialize_waste_objective_from_value(nlohmann::json value) {
  return json::from_tree<json::Enum<WasteObjective>>(std::move(value));
}

}  // namespace nesting
