// The provenance of shapes imported from SVG or DXF drawings: the source
// format, the exact scale onto the project unit, the SVG view box, the source
// identifiers and the normalisation warnings of each contour. Plain records;
// their JSON forms are in geometry_import_json.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "nesting_types/polygons/point.hpp"

namespace nesting {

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

}  // namespace nesting
