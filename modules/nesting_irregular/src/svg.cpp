// SVG drawing of a polygon layout. The result is validated first, so only a
// layout the independent validator accepts is ever drawn; every canvas
// dimension is computed with overflow checks.
#include "nesting_irregular/svg.hpp"

#include <string>
#include <utility>

#include "nesting_common/checked.hpp"
#include "nesting_common/lookup.hpp"
#include "nesting_common/text.hpp"
#include "nesting_common/xml.hpp"
#include "nesting_geometry/polygon.hpp"
#include "nesting_irregular/result_validation.hpp"

namespace nesting {

namespace {

// Clear border on all four sides of the canvas: it is added twice to each dimension, and is also
// the x of each sheet group and the y of the first one.
constexpr std::uint64_t kMargin = 20;
// Vertical space between two stacked sheets; the canvas height has no gap after the last sheet.
constexpr std::uint64_t kSheetGap = 40;
// Indexed by part type index modulo 8, so copies of a type share a colour and types 0 and 8 look
// alike.
constexpr const char* kPalette[8] = {"#fb8500", "#219ebc", "#8ecae6", "#ffb703",
                                     "#90be6d", "#f28482", "#9b5de5", "#43aa8b"};

IrregularSvgError svg_error(IrregularSvgError::Kind kind) {
  IrregularSvgError error;
  error.kind = kind;
  return error;
}

IrregularSvgError invalid_result(ValidationReport report) {
  IrregularSvgError error = svg_error(IrregularSvgError::Kind::InvalidResult);
  error.messages = std::move(report.errors);
  return error;
}

}  // namespace

std::string describe(const IrregularSvgError& error) {
  using Kind = IrregularSvgError::Kind;
  switch (error.kind) {
    case Kind::InvalidResult:
      return message("cannot render invalid result: ", join_messages(error.messages));
    case Kind::Geometry:
      // The geometry error may be unset, in which case the text is empty and nothing is
      // dereferenced.
      return error.geometry ? describe(*error.geometry) : std::string();
    case Kind::UnknownPart:
      return message("cannot render unknown part ", error.part_type_id);
    case Kind::UnknownOrientation:
      return message("cannot render orientation ", error.orientation_id, " for part ", error.part_type_id);
    case Kind::CanvasOverflow:
      return "SVG canvas dimensions overflow";
  }
  // Reached only when kind holds a value outside the enumerators; each named case returns above.
  return {};
}

std::expected<std::string, IrregularSvgError> render_irregular_svg(const IrregularNestingProject& project,
                                                                   const IrregularSolveResult& result) {
  auto prepared = prepare_irregular_project(project);
  if (prepared) return render_irregular_svg(*prepared, result);
  // A project that cannot be prepared never validates; the refusal carries
  // the validator's messages.
  ValidationReport report = validate_irregular_result(project, result);
  if (!report.valid) return std::unexpected(invalid_result(std::move(report)));
  // Reached only if the validator accepts a result whose project failed preparation; the
  // preparation error is then what gets reported.
  IrregularSvgError error = svg_error(IrregularSvgError::Kind::Geometry);
  error.geometry = std::move(prepared.error());
  return std::unexpected(std::move(error));
}

std::expected<std::string, IrregularSvgError> render_irregular_svg(const PreparedIrregularProject& prepared,
                                                                   const IrregularSolveResult& result) {
  using Kind = IrregularSvgError::Kind;
  ValidationReport report = validate_irregular_result(prepared, result);
  if (!report.valid) return std::unexpected(invalid_result(std::move(report)));
  // A placement names its part type by id; the first one in project order is its type.
  const auto part_by_id = index_first_by_id(prepared.geometry().parts, &PreparedPartType::part_id);

  // Canvas: the widest sheet and the stacked heights with gaps, plus margins.
  std::uint64_t widest = 0;
  std::uint64_t stacked = 0;
  // Heights 500 and 300 stack to 500 + 300 + 40 = 840, which the margins raise to 880. With no
  // sheets both totals stay 0 and the canvas is 40 by 40.
  for (std::size_t i = 0; i < result.sheets.size(); ++i) {
    widest = std::max(widest, result.sheets[i].width);
    auto sum = checked_add(stacked, result.sheets[i].height);
    // The gap counts from the second sheet on, and is added only if the first sum held, since an
    // empty sum must not be dereferenced.
    if (sum && i != 0) sum = checked_add(*sum, kSheetGap);
    if (!sum) return std::unexpected(svg_error(Kind::CanvasOverflow));
    stacked = *sum;
  }
  const auto canvas_width = checked_add(widest, 2 * kMargin);
  const auto canvas_height = checked_add(stacked, 2 * kMargin);
  if (!canvas_width || !canvas_height) return std::unexpected(svg_error(Kind::CanvasOverflow));

  std::string out;
  out += message("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 ", *canvas_width, " ", *canvas_height,
                 "\">\n");
  out += "  <rect width=\"100%\" height=\"100%\" fill=\"#f4f1e8\" />\n";
  std::uint64_t y = kMargin;
  for (const IrregularSheetLayout& sheet : result.sheets) {
    out += message("  <g data-sheet-index=\"", sheet.sheet_index, "\" transform=\"translate(", kMargin, " ", y,
                   ")\">\n");
    out += message("    <rect x=\"0\" y=\"0\" width=\"", sheet.width, "\" height=\"", sheet.height,
                   "\" fill=\"#ffffff\" stroke=\"#2b2d42\" stroke-width=\"2\" />\n");
    for (const PolygonPlacement& placement : sheet.placements) {
      const PreparedPartType* part = find_first_by_id(part_by_id, placement.part_type_id);
      // The lookup gives null for an id without a prepared part, so this check must come before
      // the part is used below.
      if (part == nullptr) {
        IrregularSvgError error = svg_error(Kind::UnknownPart);
        error.part_type_id = placement.part_type_id;
        return std::unexpected(std::move(error));
      }
      const PreparedOrientation* orientation = find_prepared_orientation(*part, placement.orientation_id);
      if (orientation == nullptr) {
        IrregularSvgError error = svg_error(Kind::UnknownOrientation);
        error.part_type_id = placement.part_type_id;
        error.orientation_id = placement.orientation_id;
        return std::unexpected(std::move(error));
      }
      // The prepared polygon is already in the placement's orientation, hence the turn of 0. The
      // result is in sheet coordinates; the group's translate moves it onto the canvas.
      const auto shape =
          orient_and_translate_polygon(orientation->polygon, 0, placement.translation.x, placement.translation.y);
      // Whatever made the translation fail, the caller sees it as a canvas overflow.
      if (!shape) return std::unexpected(svg_error(Kind::CanvasOverflow));
      std::string points;
      for (std::size_t i = 0; i < shape->points.size(); ++i) {
        if (i != 0) points += ' ';
        points += message(shape->points[i].x, ",", shape->points[i].y);
      }
      // The instance id is free text, so a quote or an ampersand in it must be escaped to keep the
      // attribute well formed.
      out += message("    <polygon data-part-instance=\"", escape_xml(placement.part_instance_id), "\" points=\"",
                     points, "\" fill=\"", kPalette[part->part_type_index % 8],
                     "\" fill-opacity=\"0.78\" stroke=\"#1f2937\" stroke-width=\"1\" />\n");
    }
    out += "  </g>\n";
    const auto next = checked_add(y, sheet.height);
    // Compares with the limit less the gap before adding, because the unsigned addition on the
    // next line would wrap silently. For heights 500 and 300, y runs 20, 560, 900.
    if (!next || *next > kU64Max - kSheetGap) return std::unexpected(svg_error(Kind::CanvasOverflow));
    y = *next + kSheetGap;
  }
  out += "</svg>\n";
  return out;
}

}  // namespace nesting
