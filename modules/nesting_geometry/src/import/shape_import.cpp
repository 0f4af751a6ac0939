// Shape import, shared part: error messages, the integer token syntax and
// the exact scaling of imported contours followed by their normalisation.
#include "nesting_geometry/import/shape_import.hpp"

#include <limits>
#include <utility>

#include "nesting_common/int128.hpp"
#include "nesting_common/text.hpp"

namespace nesting {

using Kind = GeometryImportError::Kind;

// The last two fields are bytes and limit; they stay 0 except in document_too_large, the one kind
// whose text describe() builds from them.
GeometryImportError GeometryImportError::invalid_integer_coordinate(std::string token) {
  return {Kind::InvalidIntegerCoordinate, std::move(token), 0, 0};
}
GeometryImportError GeometryImportError::invalid_svg(std::string detail) {
  return {Kind::InvalidSvg, std::move(detail), 0, 0};
}
GeometryImportError GeometryImportError::invalid_dxf(std::string detail) {
  return {Kind::InvalidDxf, std::move(detail), 0, 0};
}
GeometryImportError GeometryImportError::document_too_large(std::uint64_t bytes, std::uint64_t limit) {
  return {Kind::DocumentTooLarge, {}, bytes, limit};
}
GeometryImportError GeometryImportError::complexity_limit(std::string detail) {
  return {Kind::ComplexityLimit, std::move(detail), 0, 0};
}
GeometryImportError GeometryImportError::unsupported_svg_transform() {
  return {Kind::UnsupportedSvgTransform, {}, 0, 0};
}
GeometryImportError GeometryImportError::non_positive_coordinate_scale() {
  return {Kind::NonPositiveCoordinateScale, {}, 0, 0};
}
GeometryImportError GeometryImportError::inexact_coordinate(std::string coordinate) {
  return {Kind::InexactCoordinate, std::move(coordinate), 0, 0};
}
GeometryImportError GeometryImportError::normalization_failed(std::string message) {
  return {Kind::NormalizationFailed, std::move(message), 0, 0};
}

std::string describe(const GeometryImportError& error) {
  switch (error.kind) {
    case Kind::InvalidIntegerCoordinate: return "invalid integer coordinate: " + error.detail;
    case Kind::InvalidSvg: return "invalid SVG polygon input: " + error.detail;
    case Kind::InvalidDxf: return "invalid DXF polyline input: " + error.detail;
    case Kind::DocumentTooLarge:
      return message("geometry document has ", error.bytes, " bytes; limit is ", error.limit);
    case Kind::ComplexityLimit: return "geometry complexity limit: " + error.detail;
    case Kind::UnsupportedSvgTransform:
      return "SVG transforms are not supported by this import slice and must be flattened first";
    case Kind::NonPositiveCoordinateScale: return "coordinate scale must be positive";
    case Kind::InexactCoordinate:
      return "coordinate " + error.detail + " does not map exactly to the target integer unit";
    case Kind::NormalizationFailed: return "polygon normalization failed: " + error.detail;
  }
  // Reached when kind holds a value without a case above; the function still has to return a
  // string then.
  return "invalid SVG polygon input: " + error.detail;
}

// Accepts an optional sign, digits, and a fraction made of zeros alone: "12.00" and "12." give 12,
// "-7.0" gives -7, while "12.5", "1e3" and an empty token are refused. The error carries the whole
// token, with sign and fraction, not the shortened view.
std::expected<std::int64_t, GeometryImportError> parse_import_integer(std::string_view token) {
  const auto refuse = [&] { return std::unexpected(GeometryImportError::invalid_integer_coordinate(std::string(token))); };
  std::string_view integer = token;
  if (const std::size_t dot = token.find('.'); dot != std::string_view::npos) {
    for (const char c : token.substr(dot + 1)) {
      if (c != '0') return refuse();
    }
    integer = token.substr(0, dot);
  }
  bool negative = false;
  if (!integer.empty() && (integer.front() == '+' || integer.front() == '-')) {
    negative = integer.front() == '-';
    integer.remove_prefix(1);
  }
  // Without this check the digit loop would run zero times, and "-" or ".0" would read as 0.
  if (integer.empty()) return refuse();
  // Accumulate the magnitude in 128 bits; it is refused long before that
  // could overflow.
  u128 magnitude = 0;
  // 2^63, the largest magnitude a negative value can have; a positive one must stay at least one
  // below it, which is checked after the loop.
  constexpr u128 kLimit = static_cast<u128>(std::numeric_limits<std::int64_t>::max()) + 1;
  for (const char c : integer) {
    if (c < '0' || c > '9') return refuse();
    magnitude = magnitude * 10 + static_cast<u128>(c - '0');
    if (magnitude > kLimit) return refuse();
  }
  if (!negative && magnitude == kLimit) return refuse();
  // The negation is done in 128 bits because 2^63 has no positive std::int64_t counterpart:
  // "-9223372036854775808" must come out as the minimum.
  if (negative) return static_cast<std::int64_t>(static_cast<i128>(0) - static_cast<i128>(magnitude));
  return static_cast<std::int64_t>(magnitude);
}

namespace {

// coordinate * numerator / denominator, exactly; the error names the
// coordinate as read.
std::expected<std::int64_t, GeometryImportError> scale_coordinate(std::int64_t coordinate, const CoordinateScale& scale) {
  // |coordinate| <= 2^63 and numerator < 2^64, so the product stays inside
  // the signed 128-bit range.
  const i128 product = static_cast<i128>(coordinate) * static_cast<i128>(scale.numerator);
  const i128 denominator = static_cast<i128>(scale.denominator);
  // A remainder means the target unit cannot hold the value, and nothing is rounded: with scale
  // 254/10 a coordinate of 5 gives 1270 / 10 = 127, while 3 gives 762 with remainder 2 and is
  // refused. The denominator is not zero here, since scale_imported_polygons checks that first.
  if (product % denominator != 0) {
    return std::unexpected(GeometryImportError::inexact_coordinate(std::to_string(coordinate)));
  }
  const i128 quotient = product / denominator;
  // An exact quotient can still leave the 64-bit range, for example 2^62 scaled by 4/1. The error
  // names the coordinate before scaling.
  if (quotient < std::numeric_limits<std::int64_t>::min() || quotient > std::numeric_limits<std::int64_t>::max()) {
    return std::unexpected(GeometryImportError::invalid_integer_coordinate(std::to_string(coordinate)));
  }
  return static_cast<std::int64_t>(quotient);
}

}  // namespace

// Takes the geometry by value and overwrites its points in place, then normalises each contour.
// The first failure abandons the whole import, so no partial result is returned. Contours keep
// their order, so source_identifiers, moved over unchanged, still match them by index.
std::expected<ScaledImport, GeometryImportError> scale_imported_polygons(ImportedGeometry geometry, ImportFormat format,
                                                                         CoordinateScale scale) {
  if (scale.numerator == 0 || scale.denominator == 0) {
    return std::unexpected(GeometryImportError::non_positive_coordinate_scale());
  }
  ScaledImport out;
  out.imported_polygons.reserve(geometry.imported_polygons.size());
  for (IntegerPolygon& polygon : geometry.imported_polygons) {
    for (Point& p : polygon.points) {
      const auto x = scale_coordinate(p.x, scale);
      if (!x) return std::unexpected(x.error());
      const auto y = scale_coordinate(p.y, scale);
      if (!y) return std::unexpected(y.error());
      p = Point{*x, *y};
    }
    // Normalising comes after scaling, so it works on coordinates in the target unit. Its own
    // error type is turned into text by describe().
    auto normalized = normalize_polygon(polygon);
    if (!normalized) return std::unexpected(GeometryImportError::normalization_failed(describe(normalized.error())));
    out.imported_polygons.push_back(std::move(*normalized));
  }
  out.svg_view_box = geometry.svg_view_box;
  out.source_identifiers = std::move(geometry.source_identifiers);
  out.source_unit = std::move(geometry.source_unit);
  out.coordinate_scale = scale;
  out.geometry_version = 1;
  out.format = format;
  return out;
}

}  // namespace nesting
