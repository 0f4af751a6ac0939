// SVG drawing of a rectangle layout. The drawing is a plain function of the project and the layout:
// one element per line, numbers as unsigned decimals, sums saturating.
#include "nesting_core/svg.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "nesting_common/checked.hpp"
#include "nesting_common/fnv1a.hpp"
#include "nesting_common/xml.hpp"

namespace nesting {

namespace {

// Turns a solved layout into SVG text by appending to one string. render_nesting_svg gets the gap
// size and view extent from svg_frame, writes the header, then walks the sheets from top to
// bottom, opening a group for each one. The calls inside a group follow paint order: outline,
// usable area, parts, then cuts, so that cut lines stay visible over the parts. Placements,
// margins and cuts are relative to their sheet, and the helpers shift them by x0 and y0. The
// vertical advance in that loop must match the height summed in svg_frame, or sheets would fall
// outside the view.
constexpr std::string_view kStyle =
    "text { font-family: Inter, Segoe UI, sans-serif; } .sheet-label { fill: #e7f8f6; font-weight: 700; } "
    ".cut-line { stroke: #fff3c2; stroke-width: 1.5; stroke-dasharray: 7 5; }";
constexpr std::string_view kDot = " \u00B7 ";    // separator of label and tooltip fields
constexpr std::string_view kTimes = " \u00D7 ";  // separator of a size's width and height

// Hue of a part type: 64-bit FNV-1a of its id bytes, modulo 360.
std::uint64_t part_type_hue(std::string_view part_type_id) {
  std::uint64_t hash = kFnvOffsetBasis;
  for (const char c : part_type_id) {
    // The cast keeps the hue the same on every platform: where char is signed, a byte of 0x80 or
    // more would otherwise sign-extend and flip the upper bits of the hash.
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
  return hash % 360;
}

// The count must not be negative, because the cast would turn it into an enormous length.
void indent(std::string& out, int spaces) { out.append(static_cast<std::size_t>(spaces), ' '); }

// The drawing's scale: g is the gap and label size; the view holds every
// sheet below the one before, each with a label band above it.
struct SvgFrame {
  std::uint64_t g = 0;
  std::uint64_t view_width = 0;
  std::uint64_t view_height = 0;
};

// Works in two passes, because the gap depends on the largest dimension of all sheets and the
// height depends on the gap. One 2440 by 1220 sheet gives g = 48, a width of 4 * 48 + 2440 = 2632
// and a height of 96 + 1220 + 192 = 1508.
SvgFrame svg_frame(const SolveResultWire& result) {
  std::uint64_t maxdim = 0;
  std::uint64_t max_width = 0;
  for (const SheetLayout& sheet : result.sheets) {
    maxdim = std::max({maxdim, sheet.width, sheet.height});
    max_width = std::max(max_width, sheet.width);
  }
  SvgFrame frame;
  // Integer division, clamped to 8..48: a largest dimension below 405 gives 8, 900 gives 20, and
  // 2160 or more gives 48. The upper clamp also means that small multiples of g cannot overflow.
  frame.g = std::min<std::uint64_t>(std::max<std::uint64_t>(maxdim / 45, 8), 48);
  const std::uint64_t g = frame.g;
  // Without sheets the width counts as 1 and g is 8, so the view is 33 by 16 and never has a zero
  // extent.
  frame.view_width = saturating_add(4 * g, result.sheets.empty() ? 1 : max_width);
  frame.view_height = 2 * g;
  for (const SheetLayout& sheet : result.sheets)
    frame.view_height = saturating_add(frame.view_height, saturating_add(sheet.height, 4 * g));
  return frame;
}

// The opening <svg> element with its title, description, background and style.
void append_svg_header(std::string& out, const NestingProjectWire& project, const SvgFrame& frame) {
  out += "<svg";
  append_svg_attribute(out, "xmlns", "http://www.w3.org/2000/svg");
  // Only the width is fixed; with no height attribute, the viewer derives it from the proportions
  // of the viewBox.
  append_svg_attribute(out, "width", "1200");
  append_svg_attribute(out, "viewBox",
                       "0 0 " + std::to_string(frame.view_width) + " " + std::to_string(frame.view_height));
  append_svg_attribute(out, "role", "img");
  // These two names must match the id attributes of the elements written just below.
  append_svg_attribute(out, "aria-labelledby", "title description");
  out += ">\n";
  out += "  <title id=\"title\">Veltrix Nesting Solver layout</title>\n";
  out += "  <description id=\"description\">Validated layout for project ";
  out += escape_xml(project.id);
  out += "</description>\n";
  // Written before any sheet so that it lies behind them; the percentages refer to the view,
  // whatever its size.
  out += "  <rect width=\"100%\" height=\"100%\" fill=\"#081018\"/>\n";
  out += "  <style>";
  out += kStyle;
  out += "</style>\n";
}

// "Sheet <n> · <stock> · <w> × <h> <unit>" in the band above the sheet.
void append_sheet_label(std::string& out, const SheetLayout& sheet, const std::string& unit, std::uint64_t x0,
                        std::uint64_t band, std::uint64_t g) {
  indent(out, 4);
  out += "<text";
  append_svg_attribute(out, "class", "sheet-label");
  append_svg_attribute(out, "x", x0);
  // The y of SVG text is its baseline. With g = 48 and a band at 96 the baseline is 144, which
  // leaves one gap before the sheet's top edge at 192.
  append_svg_attribute(out, "y", saturating_add(band, g));
  append_svg_attribute(out, "font-size", g);
  out += ">Sheet ";
  // The index counts from zero but people read from one, so index 0 shows as "Sheet 1"; the group
  // id keeps the raw index.
  out += std::to_string(saturating_add(sheet.sheet_index, 1));
  out += kDot;
  out += escape_xml(sheet.stock_type_id);
  out += kDot;
  out += std::to_string(sheet.width);
  out += kTimes;
  out += std::to_string(sheet.height);
  out += ' ';
  out += unit;
  out += "</text>\n";
}

void append_sheet_outline(std::string& out, const SheetLayout& sheet, std::uint64_t x0, std::uint64_t y0) {
  indent(out, 4);
  out += "<rect";
  append_svg_attribute(out, "x", x0);
  append_svg_attribute(out, "y", y0);
  append_svg_attribute(out, "width", sheet.width);
  append_svg_attribute(out, "height", sheet.height);
  append_svg_attribute(out, "rx", "2");
  append_svg_attribute(out, "fill", "#dbe5e7");
  append_svg_attribute(out, "stroke", "#0abab5");
  append_svg_attribute(out, "stroke-width", "2");
  out += "/>\n";
}

// The dashed usable area inside the stock's margins, when the margins fit.
void append_usable_area(std::string& out, const StockSheetType& stock, std::uint64_t x0, std::uint64_t y0) {
  const auto horizontal = checked_add(stock.margins.left, stock.margins.right);
  const auto vertical = checked_add(stock.margins.top, stock.margins.bottom);
  // Guards the unsigned subtractions below: margins of 60 and 50 on a width of 100 would wrap
  // around instead of giving -10. Margins that use up the sheet exactly pass and give a zero
  // extent.
  if (!horizontal || !vertical || *horizontal > stock.width || *vertical > stock.height) return;
  indent(out, 4);
  out += "<rect";
  append_svg_attribute(out, "x", saturating_add(x0, stock.margins.left));
  append_svg_attribute(out, "y", saturating_add(y0, stock.margins.top));
  append_svg_attribute(out, "width", stock.width - *horizontal);
  append_svg_attribute(out, "height", stock.height - *vertical);
  append_svg_attribute(out, "fill", "none");
  append_svg_attribute(out, "stroke", "#52636b");
  append_svg_attribute(out, "stroke-width", "1");
  append_svg_attribute(out, "stroke-dasharray", "6 4");
  out += "/>\n";
}

// A placed part: its rectangle in its type's hue with a tooltip of label,
// size and turn.
void append_placement(std::string& out, const Placement& placement, const std::string& unit, std::uint64_t x0,
                      std::uint64_t y0) {
  indent(out, 4);
  out += "<g";
  append_svg_attribute(out, "id", escape_xml(placement.part_instance_id));
  out += ">\n";
  indent(out, 6);
  out += "<rect";
  append_svg_attribute(out, "x", saturating_add(x0, placement.x));
  append_svg_attribute(out, "y", saturating_add(y0, placement.y));
  // Width and height are taken as placed, already swapped for a turned part, so the rotated flag
  // only adds a word to the tooltip and must not swap them again.
  append_svg_attribute(out, "width", placement.width);
  append_svg_attribute(out, "height", placement.height);
  append_svg_attribute(out, "rx", "2");
  // A type keeps its colour across sheets and drawings because the hue depends on its id alone;
  // different types can still share one of the 360 hues.
  append_svg_attribute(out, "fill", "hsl(" + std::to_string(part_type_hue(placement.part_type_id)) + " 68% 62%)");
  append_svg_attribute(out, "stroke", "#10242b");
  append_svg_attribute(out, "stroke-width", "1");
  // The rectangle stays open here because a title element becomes a tooltip only as a child of the
  // shape it describes.
  out += "><title>";
  out += escape_xml(placement.label);
  out += kDot;
  out += std::to_string(placement.width);
  out += kTimes;
  out += std::to_string(placement.height);
  out += ' ';
  // The unit arrives already escaped from render_nesting_svg; escaping it again would garble it.
  out += unit;
  if (placement.rotated) {
    out += kDot;
    out += "rotated";
  }
  out += "</title></rect>\n";
  indent(out, 4);
  out += "</g>\n";
}

void append_cut_lines(std::string& out, const SheetCutPlan& plan, std::uint64_t x0, std::uint64_t y0) {
  for (const GuillotineCut& cut : plan.cuts) {
    const bool horizontal = cut.axis == CutAxis::Horizontal;
    // For a horizontal cut the span runs along x and the position is its y; for a vertical cut
    // they trade places. With x0 = 96 and y0 = 192, a horizontal cut at 300 spanning 0 to 1000
    // runs from (96, 492) to (1096, 492).
    const std::uint64_t x1 = saturating_add(x0, horizontal ? cut.span_start : cut.position);
    const std::uint64_t x2 = saturating_add(x0, horizontal ? cut.span_end : cut.position);
    const std::uint64_t y1 = saturating_add(y0, horizontal ? cut.position : cut.span_start);
    const std::uint64_t y2 = saturating_add(y0, horizontal ? cut.position : cut.span_end);
    indent(out, 4);
    out += "<line";
    // The stroke and dashes come from the rule of this name in kStyle, so a rename must change
    // both.
    append_svg_attribute(out, "class", "cut-line");
    append_svg_attribute(out, "x1", x1);
    append_svg_attribute(out, "y1", y1);
    append_svg_attribute(out, "x2", x2);
    append_svg_attribute(out, "y2", y2);
    out += "/>\n";
  }
}

}  // namespace

std::string render_nesting_svg(const NestingProjectWire& project, const SolveResultWire& result) {
  // The keys are views into the project's own id strings, so the table must not outlive the
  // project.
  std::unordered_map<std::string_view, const StockSheetType*> stock_table;
  for (const StockSheetType& stock : project.stock) stock_table[stock.id] = &stock;  // later wins

  const SvgFrame frame = svg_frame(result);
  const std::uint64_t g = frame.g;
  const std::string unit = escape_xml(project.unit);
  std::string out;
  append_svg_header(out, project, frame);

  const std::uint64_t x0 = 2 * g;
  std::uint64_t band = 2 * g;
  for (const SheetLayout& sheet : result.sheets) {
    const std::uint64_t y0 = saturating_add(band, 2 * g);
    indent(out, 2);
    out += "<g";
    append_svg_attribute(out, "id", "sheet-" + std::to_string(sheet.sheet_index));
    out += ">\n";
    append_sheet_label(out, sheet, unit, x0, band, g);
    append_sheet_outline(out, sheet, x0, y0);
    // A sheet whose stock type is not in the project is still drawn, just without its usable area,
    // since the margins are known only from the stock.
    if (const auto found = stock_table.find(sheet.stock_type_id); found != stock_table.end())
      append_usable_area(out, *found->second, x0, y0);
    for (const Placement& placement : sheet.placements) append_placement(out, placement, unit, x0, y0);
    // Plans are matched by sheet index and not by list position, so a list that skips a sheet
    // cannot put cuts on the wrong one. The first match wins, and a sheet without a plan gets no
    // cut lines.
    const auto plan = std::find_if(result.cut_plans.begin(), result.cut_plans.end(),
                                   [&](const SheetCutPlan& p) { return p.sheet_index == sheet.sheet_index; });
    if (plan != result.cut_plans.end()) append_cut_lines(out, *plan, x0, y0);
    indent(out, 2);
    out += "</g>\n";
    // Moves past the sheet and the gap below it, 4g plus the height in all, as svg_frame counted.
    // In the 2440 by 1220 case this is 192 + 1220 + 96 = 1508, so after the last sheet the band
    // equals the view height.
    band = saturating_add(saturating_add(y0, sheet.height), 2 * g);
  }
  out += "</svg>\n";
  return out;
}

}  // namespace nesting
