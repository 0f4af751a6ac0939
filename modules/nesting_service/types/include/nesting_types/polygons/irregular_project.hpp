// The polygon nesting project held in memory: the order of the polygon
// workspace (stock sheets, polygon part types with their allowed orientations,
// clearances, reusable-offcut minimums, machine settings), the provenance of
// imported shapes and of a generated order, and the placement and sheet
// records of a polygon layout. Plain records; the JSON forms live with the
// project formats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "nesting_types/polygons/point.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"

namespace nesting {

// Part geometry, tagged by "kind" in its documents: "rectangle" or "polygon".
struct RectangleGeometry {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const RectangleGeometry&) const = default;
};

struct PolygonGeometry {
  std::vector<Point> outer;               // outer boundary, in order
  std::vector<std::vector<Point>> holes;  // one ring per hole; empty when none
  bool operator==(const PolygonGeometry&) const = default;
};

// Alternative index = declared variant order (0 rectangle, 1 polygon).
using PartGeometry = std::variant<RectangleGeometry, PolygonGeometry>;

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

// ---- Provenance of imported shapes ----

enum class ImportFormat : std::uint8_t { SvgPolygon = 0, DxfLwPolyline = 1 };

// The exact factor numerator / denominator that mapped source coordinates
// onto the project unit.
struct CoordinateScale {
  std::uint64_t numerator = 0;
  std::uint64_t denominator = 0;
  bool operator==(const CoordinateScale&) const = default;
};

struct SvgViewBox {
  std::int64_t min_x = 0;
  std::int64_t min_y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const SvgViewBox&) const = default;
};

// Normalisation warnings of one contour, tagged by "kind" in its documents.
struct ClosingVertexRemoved {
  bool operator==(const ClosingVertexRemoved&) const = default;
};
struct DuplicateAdjacentVerticesRemoved {
  std::uint64_t count = 0;
  bool operator==(const DuplicateAdjacentVerticesRemoved&) const = default;
};
struct CollinearVerticesRemoved {
  std::uint64_t count = 0;
  bool operator==(const CollinearVerticesRemoved&) const = default;
};
struct WindingReversed {
  bool operator==(const WindingReversed&) const = default;
};
struct OriginTranslated {
  Point translation;
  bool operator==(const OriginTranslated&) const = default;
};

// Alternative index = declared variant order.
using NormalizationWarning =
    std::variant<ClosingVertexRemoved, DuplicateAdjacentVerticesRemoved, CollinearVerticesRemoved,
                 WindingReversed, OriginTranslated>;

struct ImportedPolygonWarnings {
  std::string source_id;
  std::vector<NormalizationWarning> warnings;
  bool operator==(const ImportedPolygonWarnings&) const = default;
};

struct GeometryImportRecord {
  std::uint32_t geometry_version = 0;
  ImportFormat format = ImportFormat::SvgPolygon;
  CoordinateScale coordinate_scale;
  std::optional<std::string> source_unit;
  std::optional<SvgViewBox> svg_view_box;
  std::vector<std::string> source_identifiers;
  std::vector<ImportedPolygonWarnings> polygon_warnings;
  bool operator==(const GeometryImportRecord&) const = default;
};

// ---- Parameters of a generated order ----

enum class RandomFactoryPreset : std::uint8_t { Small = 0, Medium = 1, Large = 2 };

// The values a polygon Random Factory run actually used. No relation between
// fields is enforced here.
struct IrregularRandomFactoryMetadata {
  RandomFactoryPreset preset = RandomFactoryPreset::Small;
  std::uint64_t seed = 0;
  std::uint64_t part_type_count = 0;
  std::uint32_t quantity_min = 0;
  std::uint32_t quantity_max = 0;
  std::uint8_t concave_percent = 0;
  std::uint64_t minimum_part_size = 0;
  std::uint64_t maximum_part_size = 0;
  bool operator==(const IrregularRandomFactoryMetadata&) const = default;
};

// ---- The project ----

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

// ---- Layout records ----

// One placed polygon part instance.
struct PolygonPlacement {
  std::string part_instance_id;
  std::string part_type_id;
  std::uint64_t sheet_index = 0;
  std::uint16_t orientation_id = 0;  // an OrientationSpec id of the part type
  Point translation;
  std::optional<std::string> order_id;
  bool operator==(const PolygonPlacement&) const = default;
};

// One used sheet of a polygon layout.
struct IrregularSheetLayout {
  std::uint64_t sheet_index = 0;
  std::uint32_t stock_instance_index = 0;
  std::string stock_type_id;
  std::optional<std::string> material_id;
  std::optional<std::string> source_remnant_id;
  std::uint64_t width = 0;  // whole stock sheet, margins included
  std::uint64_t height = 0;
  std::vector<PolygonPlacement> placements;
  bool operator==(const IrregularSheetLayout&) const = default;
};

}  // namespace nesting
