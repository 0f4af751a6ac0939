// SVG drawing of a validated polygon layout: the used sheets as white
// rectangles stacked top to bottom on a light background, every placed part
// as a filled polygon in the colour of its part type, drawn from the exact
// prepared geometry that the validator checked (one preparation serves both).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/polygons/irregular_solve_result.hpp"
#include "nesting_irregular/prepared_geometry.hpp"
#include "nesting_irregular/prepared_project.hpp"

namespace nesting {

struct IrregularSvgError {
  enum class Kind : std::uint8_t { InvalidResult = 0, Geometry = 1, UnknownPart = 2, UnknownOrientation = 3, CanvasOverflow = 4 };
  Kind kind = Kind::InvalidResult;
  std::vector<std::string> messages;              // InvalidResult: the validation messages
  std::optional<IrregularGeometryError> geometry;  // Geometry
  std::string part_type_id;                        // UnknownPart, UnknownOrientation
  std::uint16_t orientation_id = 0;                // UnknownOrientation
  bool operator==(const IrregularSvgError&) const = default;
};

// "cannot render invalid result: {}" (messages joined by "; "), the geometry
// error's own message, "cannot render unknown part {}",
// "cannot render orientation {} for part {}" or "SVG canvas dimensions overflow".
std::string describe(const IrregularSvgError& error);

// The SVG text (ending with a line feed) of a result that passes
// validate_irregular_result; a result that fails it is refused.
[[nodiscard]] std::expected<std::string, IrregularSvgError> render_irregular_svg(const IrregularNestingProject& project,
                                                                                 const IrregularSolveResult& result);

// The same drawing for the project that `prepared` was made from, validated
// against it without validating or preparing the project again.
[[nodiscard]] std::expected<std::string, IrregularSvgError> render_irregular_svg(
    const PreparedIrregularProject& prepared, const IrregularSolveResult& result);

}  // namespace nesting
