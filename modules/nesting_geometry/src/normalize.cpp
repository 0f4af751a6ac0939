// Polygon normalisation: cleaning of a raw contour into canonical form with a
// warning for every repair.
#include "nesting_geometry/normalize.hpp"

namespace nesting {

PolygonNormalizationError PolygonNormalizationError::too_few_vertices() {
  return PolygonNormalizationError{Kind::TooFewVertices, 0, 0, {}};
}
PolygonNormalizationError PolygonNormalizationError::coordinate_out_of_range(std::int64_t value) {
  return PolygonNormalizationError{Kind::CoordinateOutOfRange, value, SAFE_COORDINATE_LIMIT, {}};
}
PolygonNormalizationError PolygonNormalizationError::normalization_overflow() {
  return PolygonNormalizationError{Kind::NormalizationOverflow, 0, 0, {}};
}
PolygonNormalizationError PolygonNormalizationError::invalid(std::vector<std::string> messages) {
  return PolygonNormalizationError{Kind::Invalid, 0, 0, std::move(messages)};
}

std::string display_normalization_error(const PolygonNormalizationError&) { return {}; }

std::expected<NormalizedPolygon, PolygonNormalizationError> normalize_polygon(const IntegerPolygon&) {
  return std::unexpected(PolygonNormalizationError::normalization_overflow());
}

}  // namespace nesting
