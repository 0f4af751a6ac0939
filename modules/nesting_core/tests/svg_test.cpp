// Rectangle layout SVG: document layout line by line, geometry of the sheet
// bands, colours, and XML escaping of every text taken from the input.
#include <gtest/gtest.h>

#include <string>

#include "nesting_common/xml.hpp"
#include "nesting_core/svg.hpp"

namespace nesting {
namespace {

SheetLayout sheet(std::uint64_t index, std::string stock, std::uint64_t w, std::uint64_t h) {
  SheetLayout s;
  s.sheet_index = index;
  s.stock_type_id = std::move(stock);
  s.width = w;
  s.height = h;
  return s;
}

// Fills the struct by position, so the arguments depend on the field order of Placement. The four
// numbers share one type: swapping two of those fields would still compile and silently shift the
// values.
Placement placement(std::string id, std::string type, std::string label, std::uint64_t x, std::uint64_t y,
                    std::uint64_t w, std::uint64_t h, bool rotated) {
  return Placement{std::move(id), std::move(type), std::move(label), x, y, w, h, rotated, std::nullopt};
}

// Text common to the whole-document tests. The marker {ID} stands where the project id goes, and
// the spacing counts because the documents are compared as whole strings.
constexpr const char* kHead =
    "  <title id=\"title\">Veltrix Nesting Solver layout</title>\n"
    "  <description id=\"description\">Validated layout for project {ID}</description>\n"
    "  <rect width=\"100%\" height=\"100%\" fill=\"#081018\"/>\n"
    "  <style>text { font-family: Inter, Segoe UI, sans-serif; } .sheet-label { fill: #e7f8f6; font-weight: 700; } "
    ".cut-line { stroke: #fff3c2; stroke-width: 1.5; stroke-dasharray: 7 5; }</style>\n";

// Inserts the id as given, so callers pass it already escaped, as in p&amp;1. The 4 is the length
// of the marker; if the marker were gone from the text, replace would throw.
std::string head(const std::string& id) {
  std::string h = kHead;
  h.replace(h.find("{ID}"), 4, id);
  return h;
}

TEST(Svg, EmptyLayoutHasOnlyTheFrame) {
  NestingProjectWire project;
  project.id = "empty";
  // Without sheets the view box is 33 x 16, which matches a width of 1 between two gaps of 16, and
  // a single gap in height. No group element may follow the frame.
  const std::string expected =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1200\" viewBox=\"0 0 33 16\" role=\"img\" "
      "aria-labelledby=\"title description\">\n" +
      head("empty") + "</svg>\n";
  EXPECT_EQ(render_nesting_svg(project, SolveResultWire{}), expected);
}

TEST(Svg, OneSheetWholeDocument) {
  NestingProjectWire project;
  project.id = "p&1";
  StockSheetType stock;
  stock.id = "S";
  stock.width = 300;
  stock.height = 200;
  // The order is left, right, top, bottom. With the sheet drawn at (16, 32), the usable rectangle
  // starts at (16 + 5, 32 + 10) = (21, 42) and measures 300 - 10 = 290 by 200 - 10 = 190.
  stock.margins = Margins{5, 5, 10, 0};
  project.stock = {stock};

  SolveResultWire result;
  SheetLayout s = sheet(0, "S", 300, 200);
  // The label needs escaping and the part is turned, which adds a word to its tooltip. The second
  // part has neither type nor label: its tooltip then starts with the separator, and a colour is
  // still chosen.
  s.placements = {placement("a#1", "a", "A<1>", 5, 10, 30, 20, true),
                  placement("b#1", "", "", 40, 10, 10, 10, false)};
  result.sheets = {s};
  SheetCutPlan plan;
  plan.sheet_index = 0;
  // Arguments after the axis are the position, then the start and end of the line. The vertical
  // cut at 40 from 10 to 200 is drawn at x 16 + 40 = 56 from y 42 to 232, so cuts are shifted by
  // the sheet origin just like parts.
  plan.cuts = {GuillotineCut{1, 0, CutAxis::Vertical, 40, 10, 200}, GuillotineCut{2, 1, CutAxis::Horizontal, 50, 5, 295}};
  // This plan names sheet 7, which is not in the layout, and stands first in the list. Its cut
  // must not be drawn, so plans have to be matched by sheet index and not by position.
  SheetCutPlan other;
  other.sheet_index = 7;
  other.cuts = {GuillotineCut{1, 0, CutAxis::Vertical, 1, 1, 1}};
  result.cut_plans = {other, plan};

  // The height is one gap of 16, a label band of 16, the sheet's 200 and a closing gap of 16, in
  // total 248. The width is 300 with a gap on either side, 332.
  const std::string expected =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1200\" viewBox=\"0 0 332 248\" role=\"img\" "
      "aria-labelledby=\"title description\">\n" +
      head("p&amp;1") +
      "  <g id=\"sheet-0\">\n"
      "    <text class=\"sheet-label\" x=\"16\" y=\"24\" font-size=\"8\">Sheet 1 \u00B7 S \u00B7 300 \u00D7 200 "
      "mm</text>\n"
      "    <rect x=\"16\" y=\"32\" width=\"300\" height=\"200\" rx=\"2\" fill=\"#dbe5e7\" stroke=\"#0abab5\" "
      "stroke-width=\"2\"/>\n"
      "    <rect x=\"21\" y=\"42\" width=\"290\" height=\"190\" fill=\"none\" stroke=\"#52636b\" stroke-width=\"1\" "
      "stroke-dasharray=\"6 4\"/>\n"
      "    <g id=\"a#1\">\n"
      "      <rect x=\"21\" y=\"42\" width=\"30\" height=\"20\" rx=\"2\" fill=\"hsl(196 68% 62%)\" "
      "stroke=\"#10242b\" stroke-width=\"1\"><title>A&lt;1&gt; \u00B7 30 \u00D7 20 mm \u00B7 "
      "rotated</title></rect>\n"
      "    </g>\n"
      "    <g id=\"b#1\">\n"
      "      <rect x=\"56\" y=\"42\" width=\"10\" height=\"10\" rx=\"2\" fill=\"hsl(77 68% 62%)\" "
      "stroke=\"#10242b\" stroke-width=\"1\"><title> \u00B7 10 \u00D7 10 mm</title></rect>\n"
      "    </g>\n"
      "    <line class=\"cut-line\" x1=\"56\" y1=\"42\" x2=\"56\" y2=\"232\"/>\n"
      "    <line class=\"cut-line\" x1=\"21\" y1=\"82\" x2=\"311\" y2=\"82\"/>\n"
      "  </g>\n"
      "</svg>\n";
  EXPECT_EQ(render_nesting_svg(project, result), expected);
}

TEST(Svg, GapAndBandsFollowTheLargestSheet) {
  NestingProjectWire project;
  project.id = "p";
  SolveResultWire big;
  // Here the gap is 96: the width is 2440 + 2 * 96 = 2632 and the height 1220 + 3 * 96 = 1508. The
  // label sits half a gap into its band, at 96 + 48 = 144, and its font is half a gap high.
  big.sheets = {sheet(0, "S", 2440, 1220)};
  const std::string large = render_nesting_svg(project, big);
  EXPECT_NE(large.find("viewBox=\"0 0 2632 1508\""), std::string::npos);
  EXPECT_NE(large.find("x=\"96\" y=\"144\" font-size=\"48\""), std::string::npos);
  EXPECT_NE(large.find("<rect x=\"96\" y=\"192\" width=\"2440\" height=\"1220\""), std::string::npos);

  SolveResultWire two;
  // The first sheet ends at 32 + 200 = 232. A gap and a label band of 16 each put the second at
  // 264, with its label at 256, and the total is 264 + 100 + 16 = 380.
  two.sheets = {sheet(0, "S", 300, 200), sheet(1, "S", 300, 100)};
  const std::string stacked = render_nesting_svg(project, two);
  EXPECT_NE(stacked.find("viewBox=\"0 0 332 380\""), std::string::npos);
  EXPECT_NE(stacked.find("y=\"256\" font-size=\"8\">Sheet 2"), std::string::npos);
  EXPECT_NE(stacked.find("<rect x=\"16\" y=\"264\" width=\"300\" height=\"100\""), std::string::npos);
}

TEST(Svg, UsableAreaOnlyForKnownStockWithFittingMargins) {
  NestingProjectWire project;
  StockSheetType stock;
  stock.id = "S";
  stock.width = 100;
  stock.height = 100;
  StockSheetType wide = stock;
  wide.id = "W";
  // Margins of 60 + 60 = 120 exceed the width of 100, so W has no usable area to outline.
  wide.margins.left = 60;
  wide.margins.right = 60;
  project.stock = {stock, wide};
  SolveResultWire result;
  result.sheets = {sheet(0, "S", 100, 100), sheet(1, "unknown", 100, 100), sheet(2, "W", 100, 100)};
  const std::string svg = render_nesting_svg(project, result);
  std::size_t dashed = 0;
  // Counts occurrences of the usable rectangle's own dash pattern. Cut lines use 7 5 in the style
  // block, so the fixed head adds nothing to the count.
  for (std::size_t at = svg.find("stroke-dasharray=\"6 4\""); at != std::string::npos;
       at = svg.find("stroke-dasharray=\"6 4\"", at + 1))
    ++dashed;
  EXPECT_EQ(dashed, 1u);  // zero margins draw on the outline; unknown stock and oversized margins draw nothing
  EXPECT_NE(svg.find("Sheet 2 \u00B7 unknown"), std::string::npos);
}

// Instance number, label, position, size and rotation all differ between the two projects. Only
// the type id is shared, so the hue has to come from it alone.
TEST(Svg, SamePartTypeSameColourInAnyProject) {
  NestingProjectWire one, two;
  one.id = "one";
  two.id = "two";
  SolveResultWire a, b;
  SheetLayout s = sheet(0, "S", 100, 100);
  s.placements = {placement("door#1", "door", "Door", 0, 0, 10, 10, false)};
  a.sheets = {s};
  s.placements = {placement("door#9", "door", "Other", 50, 50, 5, 5, true)};
  b.sheets = {s};
  EXPECT_NE(render_nesting_svg(one, a).find("hsl(329 68% 62%)"), std::string::npos);
  EXPECT_NE(render_nesting_svg(two, b).find("hsl(329 68% 62%)"), std::string::npos);
}

TEST(Svg, EscapeXml) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // XML 1.0 allows only tab, line feed and carriage return below 0x20, so other controls vanish,
  // as do U+FFFE and U+FFFF. Broken UTF-8 becomes U+FFFD, one for each longest valid beginning: E4
  // B8 could still start a character and gives one mark, while ED A0 80 cannot and gives three.
  // The control case passes a length because of its embedded zero, and adds the c separately since
  // a hex escape would swallow it as a further digit.
  const Case cases[] = {
      {"plain", "Door 1", "Door 1"},
      {"five entities", "a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"entity escaped again", "&amp;", "&amp;amp;"},
      {"multibyte kept", "\u00E9\u00D7\u4E2D\U0001F600", "\u00E9\u00D7\u4E2D\U0001F600"},
      {"tab lf cr kept", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"controls dropped", std::string("a\0b\x01\x08\x0B\x0C\x1F", 8) + "c", "abc"},
      {"del and c1 are xml chars", "a\x7F\u0085b", "a\x7F\u0085b"},
      {"nonchars dropped", "a\uFFFE\uFFFFb\uFFFD", "ab\uFFFD"},
      {"lone continuation", "a\x80z", "a\uFFFDz"},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"truncated at end", "ab\xE4\xB8", "ab\uFFFD"},
      {"truncated before ascii", "\xF0\x9F\x98<", "\uFFFD&lt;"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_xml(c.input), c.expected) << c.name;
}

TEST(Svg, OddTextsCannotBreakTheMarkup) {
  NestingProjectWire project;
  // The explicit lengths keep bytes that a plain C string would lose: the label has a zero in the
  // middle. Counted out, the id has 12 bytes and the label 3.
  project.id = std::string("p\x01\"><script>", 12);
  project.unit = "m\x02m";
  SolveResultWire result;
  SheetLayout s = sheet(0, std::string("S\x1B\xFF", 3), 100, 100);
  s.placements = {placement("x\"/><g id='y", "t", std::string("l\x00\xC3", 3), 0, 0, 10, 10, false)};
  result.sheets = {s};
  const std::string svg = render_nesting_svg(project, result);
  // The cast matters where char is signed: bytes of multibyte characters such as the middle dot
  // would be negative there and fail the comparison.
  for (const char c : svg) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << int(c);
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_NE(svg.find("<g id=\"x&quot;/&gt;&lt;g id=&apos;y\">"), std::string::npos);
  // The escape byte in the stock id and the control inside the unit are dropped, leaving mm, while
  // the stray byte FF turns into U+FFFD.
  EXPECT_NE(svg.find("Sheet 1 \u00B7 S\uFFFD \u00B7 100 \u00D7 100 mm</text>"), std::string::npos);
  EXPECT_NE(svg.find("<title>l\uFFFD \u00B7 10 \u00D7 10 mm</title>"), std::string::npos);
}

}  // namespace
}  // namespace nesting
