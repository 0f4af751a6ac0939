// Polygon normalisation: turns a raw contour (entered or imported) into the
// canonical form the polygon side relies on (no closing, repeated or
// collinear vertices, counter-clockwise, bounding box at the origin, lowest
// vertex first) and reports every repair as a NormalizationWarning.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_geometry/polygon.hpp"

namespace nesting {

struct NormalizedPolygon {
  IntegerPolygon polygon;
  // At most one of each kind, always in declared variant order.
  std::vector<NormalizationWarning> warnings;
  Point translation;  // (-min_x, -min_y), added to every vertex
  bool operator==(const NormalizedPolygon&) const = default;
};

struct PolygonNormalizationError {
  enum class Kind : std::uint8_t { TooFewVertices = 0, CoordinateOutOfRange = 1, NormalizationOverflow = 2, Invalid = 3 };
  Kind kind = Kind::TooFewVertices;
  std::int64_t value = 0;              // CoordinateOutOfRange: the offending coordinate
  std::int64_t limit = 0;              // CoordinateOutOfRange: SAFE_COORDINATE_LIMIT
  std::vector<std::string> messages;  // Invalid: the validation messages
  bool operator==(const PolygonNormalizationError&) const = default;

  static PolygonNormalizationError too_few_vertices();
  static PolygonNormalizationError coordinate_out_of_range(std::int64_t value);
  static PolygonNormalizationError normalization_overflow();
  static PolygonNormalizationError invalid(std::vector<std::string> messages);
};

// "polygon must retain at least three vertices",
// "polygon coordinate {} exceeds the safe absolute limit {}",
// "polygon normalization overflowed" or "invalid polygon: {}".
std::string describe(const PolygonNormalizationError& error);

[[nodiscard]] std::expected<NormalizedPolygon, PolygonNormalizationError> normalize_polygon(
    const IntegerPolygon& polygon);

}  // namespace nesting
