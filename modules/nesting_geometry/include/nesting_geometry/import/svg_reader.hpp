// The SVG reader of shape import: a small markup scanner of its own (tags,
// comments, declarations, attribute syntax, element nesting; no entities, no
// document type handling) that reads polygon elements with integer points,
// the root's view box and unit, and the integer transforms of "g", "svg" and
// "polygon" elements. Also the transforms themselves: parsing, composition
// and mapping of a vertex, all in checked 128-bit arithmetic.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nesting_common/int128.hpp"
#include "nesting_geometry/import/shape_import.hpp"

namespace nesting {

// The affine map (x, y) -> (a x + c y + e, b x + d y + f).
struct SvgTransform {
  i128 a = 1;
  i128 b = 0;
  i128 c = 0;
  i128 d = 1;
  i128 e = 0;
  i128 f = 0;
  bool operator==(const SvgTransform&) const = default;
};

[[nodiscard]] std::expected<ImportedGeometry, GeometryImportError> read_svg_polygons(std::string_view text,
                                                                                     const ImportLimits& limits);

// The unit of a width or height value ("210mm" -> "mm", "210" -> none).
[[nodiscard]] std::expected<std::optional<std::string>, GeometryImportError> read_svg_measurement_unit(
    std::string_view value);

// A transform list of integer translations, positive scalings, quarter-turn
// rotations and orientation-keeping matrices; anything else is
// UnsupportedSvgTransform.
[[nodiscard]] std::expected<SvgTransform, GeometryImportError> parse_svg_transform(std::string_view text);

// outer applied after inner; InvalidSvg "integer transform overflow".
[[nodiscard]] std::expected<SvgTransform, GeometryImportError> compose_svg_transforms(const SvgTransform& outer,
                                                                                      const SvgTransform& inner);

[[nodiscard]] std::expected<Point, GeometryImportError> map_svg_point(const SvgTransform& transform, Point vertex);

}  // namespace nesting
