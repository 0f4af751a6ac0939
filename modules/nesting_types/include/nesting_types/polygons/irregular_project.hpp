// The polygon nesting project held in memory: the order of the polygon
// workspace (stock sheets, polygon part types with their allowed orientations,
// clearances, reusable-offcut minimums, machine settings) with the provenance
// of its imported shapes and of a generated order. Plain records; their JSON
// forms are in irregular_project_json.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting_types/polygons/geometry_import.hpp"
#include "nesting_types/polygons/part_geometry.hpp"
#include "nesting_types/polygons/random_factory_metadata.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"

namespace nesting {

// One allowed orientation of a part type; placements name it by id.
struct OrientationSpec {
  std::uint16_t id = 0;
  std::int32_t angle_mdeg = 0;  // 90000 is a quarter turn
  bool operator==(const OrientationSpec&) const = default;
};

struct IrregularPartType {
  std::string id;
  std::optional<std::string> material_id;
  std::string label;
  PartGeometry geometry;
  std::vector<OrientationSpec> allowed_orientations;
  std::uint32_t quantity = 0;
  GrainDirection grain_direction = GrainDirection::None;
  std::optional<std::string> order_id;
  bool operator==(const IrregularPartType&) const = default;
};

// Unlike the rectangle project, the header (schema_version, problem_family,
// geometry_mode, geometry_version) is kept in memory: the readers accept any
// value and the polygon project validation decides what can be nested.
struct IrregularNestingProject {
  std::uint32_t schema_version = 2;
  ProblemFamily problem_family = ProblemFamily::Sheet2d;
  GeometryMode geometry_mode = GeometryMode::Irregular;
  std::uint32_t geometry_version = 1;
  std::string id;
  std::string unit = "mm";
  std::uint64_t kerf = 0;
  std::uint64_t item_item_clearance = 0;
  std::uint64_t item_boundary_clearance = 0;
  std::uint64_t minimum_reusable_width = 0;
  std::uint64_t minimum_reusable_height = 0;
  MachineConfig machine;
  std::vector<GeometryImportRecord> imports;
  std::optional<IrregularRandomFactoryMetadata> random_factory;
  std::vector<StockSheetType> stock;
  std::vector<IrregularPartType> parts;
  bool operator==(const IrregularNestingProject&) const = default;
};

// The unit a polygon project takes when its document names none.
inline std::string default_irregular_unit() { return "mm"; }

}  // namespace nesting
