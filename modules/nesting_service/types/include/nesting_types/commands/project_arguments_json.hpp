// Readers of the project-side records that command arguments carry, from the
// JSON tree the shell parsed: the list readers of the project documents'
// stock, part, orientation, import and warning lists and of the box
// project's item, container and orientation lists. The record, enumeration
// and small-record readers are the document codecs' own tree readers
// (nesting_project.hpp, irregular_project.hpp, box_project.hpp,
// part_geometry.hpp, geometry_import.hpp, random_factory_metadata.hpp,
// remnant.hpp, enums.hpp, job_enums.hpp), so an argument is accepted or
// refused exactly as the stored document is, with the tree's differences:
// keys visited in ascending order, no duplicates, no positions, and
// "invalid length {n}, expected fewer elements in array" for long arrays.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_types/rectangles/waste_optimization.hpp"
#include "nesting_types/json/error.hpp"

namespace nesting {

// Each takes one tree node (consumed): a JSON array whose elements are read
// in order ("invalid type: {}, expected a sequence" for any other node); the
// first element that fails fails the list with its message.
JsonResult<std::vector<StockSheetType>> deserialize_stock_sheet_types_from_value(nlohmann::json value);
JsonResult<std::vector<PartType>> deserialize_part_types_from_value(nlohmann::json value);
JsonResult<std::vector<OrientationSpec>> deserialize_orientation_specs_from_value(nlohmann::json value);
JsonResult<ImportedPolygonWarnings> deserialize_imported_polygon_warning_set_from_value(nlohmann::json value);
JsonResult<std::vector<NormalizationWarning>> deserialize_normalization_warnings_from_value(nlohmann::json value);
JsonResult<std::vector<BoxOrientation>> deserialize_box_orientations_from_value(nlohmann::json value);

// The waste objective name of the "wasteOptimization" argument, as a tree:
// "minimum_material" or "reusable_remnant" (or the one-key object form).
JsonResult<WasteObjective> deserialize_waste_objective_from_value(nlohmann::json value);

}  // namespace nesting
