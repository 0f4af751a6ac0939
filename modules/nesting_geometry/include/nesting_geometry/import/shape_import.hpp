// Shape import, shared part: the error of every import operation with its
// messages, the limits every reader enforces, the integer token syntax of
// coordinates, and the exact rational scaling that turns the contours a
// reader found into normalised polygons in the project unit. The whole
// import is integer arithmetic: a fractional token or a scale that does not
// land on a whole unit is refused, never rounded.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_geometry/normalize.hpp"
#include "nesting_geometry/polygon.hpp"
#include "nesting_types/polygons/irregular_project.hpp"

namespace nesting {

// Bounds a reader checks before and while it reads. Callers that face users
// pass default_import_limits().
struct ImportLimits {
  std::uint64_t max_document_bytes = 0;
  std::uint64_t max_polygons = 0;
  std::uint64_t max_vertices_per_polygon = 0;
  std::uint64_t max_total_vertices = 0;
  bool operator==(const ImportLimits&) const = default;
};

// 8 MiB of text, 10,000 contours, 100,000 vertices per contour and
// 1,000,000 vertices in all.
inline constexpr ImportLimits default_import_limits() { return ImportLimits{8'388'608, 10'000, 100'000, 1'000'000}; }

// What a reader found: integer contours in document order, not yet scaled,
// closed or cleaned, with their provenance.
struct ImportedGeometry {
  std::optional<SvgViewBox> svg_view_box;  // SVG only, when the root declared one
  std::vector<IntegerPolygon> imported_polygons;
  std::vector<std::string> source_identifiers;  // the contour ids, same order
  std::optional<std::string> source_unit;       // declared only; never changes a coordinate
  bool operator==(const ImportedGeometry&) const = default;
};

// The contours scaled exactly to the project unit and normalised.
struct ScaledImport {
  std::optional<SvgViewBox> svg_view_box;
  std::vector<NormalizedPolygon> imported_polygons;
  std::vector<std::string> source_identifiers;
  std::optional<std::string> source_unit;
  CoordinateScale coordinate_scale;
  std::uint32_t geometry_version = 1;
  ImportFormat format = ImportFormat::SvgPolygon;
  bool operator==(const ScaledImport&) const = default;
};

// Error of every import operation. `detail` carries the text payload
// (InvalidIntegerCoordinate, InvalidSvg, InvalidDxf, ComplexityLimit,
// InexactCoordinate, NormalizationFailed); DocumentTooLarge carries `bytes`
// and `limit`.
struct GeometryImportError {
  enum class Kind : std::uint8_t {
    InvalidIntegerCoordinate = 0,
    InvalidSvg = 1,
    InvalidDxf = 2,
    DocumentTooLarge = 3,
    ComplexityLimit = 4,
    UnsupportedSvgTransform = 5,
    NonPositiveCoordinateScale = 6,
    InexactCoordinate = 7,
    NormalizationFailed = 8,
  };
  Kind kind = Kind::InvalidSvg;
  std::string detail;
  std::uint64_t bytes = 0;
  std::uint64_t limit = 0;
  bool operator==(const GeometryImportError&) const = default;

  static GeometryImportError invalid_integer_coordinate(std::string token);
  static GeometryImportError invalid_svg(std::string detail);
  static GeometryImportError invalid_dxf(std::string detail);
  static GeometryImportError document_too_large(std::uint64_t bytes, std::uint64_t limit);
  static GeometryImportError complexity_limit(std::string detail);
  static GeometryImportError unsupported_svg_transform();
  static GeometryImportError non_positive_coordinate_scale();
  static GeometryImportError inexact_coordinate(std::string coordinate);
  static GeometryImportError normalization_failed(std::string message);
};

// The message shown to the user, e.g. "invalid SVG polygon input: {}".
std::string describe(const GeometryImportError& error);

// A signed decimal integer, optionally followed by "." and zeros only
// ("12", "+12", "-12", "12.0", "12."); anything else is
// InvalidIntegerCoordinate carrying the token as written.
[[nodiscard]] std::expected<std::int64_t, GeometryImportError> parse_import_integer(std::string_view token);

// Every coordinate times numerator / denominator, exactly, then each contour
// normalised; the first failure ends the operation.
[[nodiscard]] std::expected<ScaledImport, GeometryImportError> scale_imported_polygons(ImportedGeometry geometry,
                                                                                       ImportFormat format,
                                                                                       CoordinateScale scale);

}  // namespace nesting
