// Tests of the SVG drawing of a polygon layout: the exact document of the
// fixture layout, the palette, and the refusal of a layout that fails the
// independent validation.
#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "nesting_irregular/svg.hpp"

namespace nesting {
namespace {

using namespace irregular_fixture;

TEST(IrregularSvg, DrawsEverySheetAndPartOfAValidLayout) {
  const auto svg = render_irregular_svg(project(), valid_result());
  ASSERT_TRUE(svg) << describe(svg.error());
  // Two sheets 800 x 500 and 1000 x 300: canvas 1040 x 880, second group at y 20 + 500 + 40.
  const std::string style = R"(fill-opacity="0.78" stroke="#1f2937" stroke-width="1" />)";
  // The canvas is as wide as the widest sheet plus 20 on both sides, and 20 + 500 + 40 + 300 + 20
  // = 880 high. Points are in sheet coordinates, since the group's translate moves the sheet. A
  // turned part keeps the order of its outline: the corner at 300, 0 of rect#2 turns to 0, 300 and
  // lands at 418, 315.
  const std::string expected =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1040 880\">\n"
      "  <rect width=\"100%\" height=\"100%\" fill=\"#f4f1e8\" />\n"
      "  <g data-sheet-index=\"0\" transform=\"translate(20 20)\">\n"
      "    <rect x=\"0\" y=\"0\" width=\"800\" height=\"500\" fill=\"#ffffff\" stroke=\"#2b2d42\" stroke-width=\"2\" />\n"
      "    <polygon data-part-instance=\"rect#1\" points=\"15,15 315,15 315,115 15,115\" fill=\"#fb8500\" " + style + "\n"
      "    <polygon data-part-instance=\"rect#2\" points=\"418,15 418,315 318,315 318,15\" fill=\"#fb8500\" " + style + "\n"
      "    <polygon data-part-instance=\"L&lt;&amp;&gt;#1\" points=\"15,118 215,118 215,168 65,168 65,318 15,318\" "
      "fill=\"#219ebc\" " + style + "\n"
      "  </g>\n"
      "  <g data-sheet-index=\"1\" transform=\"translate(20 560)\">\n"
      "    <rect x=\"0\" y=\"0\" width=\"1000\" height=\"300\" fill=\"#ffffff\" stroke=\"#2b2d42\" stroke-width=\"2\" />\n"
      "    <polygon data-part-instance=\"L&lt;&amp;&gt;#2\" points=\"15,15 215,15 215,65 65,65 65,215 15,215\" "
      "fill=\"#219ebc\" " + style + "\n"
      "    <polygon data-part-instance=\"rect#3\" points=\"68,68 368,68 368,168 68,168\" fill=\"#fb8500\" " + style + "\n"
      "  </g>\n"
      "</svg>\n";
  EXPECT_EQ(*svg, expected);
}

TEST(IrregularSvg, EscapesQuotesAndAmpersandsOnceMoreAndCyclesThePalette) {
  // Nine part types: the ninth shares the first colour. Its id holds an
  // entity text and quotes, which are escaped again.
  IrregularNestingProject p = project();
  // The fixture's stock and clearances stay in use; its part types are replaced.
  p.parts.clear();
  IrregularSolveResult r = valid_result();
  // Keeps the 800 x 500 sheet, on which all nine parts fit in one row.
  r.sheets.resize(1);
  r.sheets[0].placements.clear();
  for (int i = 0; i < 9; ++i) {
    const std::string id = i == 8 ? "a&amp;\"'" : "t" + std::to_string(i);
    p.parts.push_back(part(id, rectangle_ring(10, 10), 1, {{0, 0}}));
    // Squares of 10 at a step of 20 leave gaps of 10, well above the required 3, and the first
    // starts at the boundary limit of 15.
    r.sheets[0].placements.push_back(placement(id + "#1", id, 0, 0, {15 + 20 * i, 15}));
  }
  // Rendering validates first, so the metrics have to match: doubled areas 2 x 800 x 500 = 800000
  // and 2 x 9 x 100 = 1800, hence 2250 ppm, and outlines of 9 x 40 = 360.
  r.metrics = {9, 9, 1, 800'000, 1'800, 798'200, 2'000'000, 2'250, 360, 9};
  const auto svg = render_irregular_svg(p, r);
  ASSERT_TRUE(svg) << describe(svg.error());
  EXPECT_NE(svg->find(R"(data-part-instance="t0#1" points="15,15 25,15 25,25 15,25" fill="#fb8500")"),
            std::string::npos);
  // The eighth type still has a colour of its own; index 8 then wraps round to the first one.
  EXPECT_NE(svg->find(R"(data-part-instance="t7#1" points="155,15 165,15 165,25 155,25" fill="#43aa8b")"),
            std::string::npos);
  EXPECT_NE(svg->find(R"(data-part-instance="a&amp;amp;&quot;&apos;#1" points="175,15 185,15 185,25 175,25" )"
                      R"(fill="#fb8500")"),
            std::string::npos)
      << *svg;
}

TEST(IrregularSvg, RefusesAnInvalidResultWithAllItsMessages) {
  IrregularSolveResult r = valid_result();
  // The second placement is rect#2, which now stands 2 from rect#1 where 3 is required.
  r.sheets[0].placements[1].translation.x -= 1;
  // A second fault of another kind, to show that the error carries the whole list of messages and
  // not just the first.
  r.metrics.pierce_count = 0;
  const auto svg = render_irregular_svg(project(), r);
  // Stops the test here if a drawing was returned, since error() may be read only on a failure.
  ASSERT_FALSE(svg);
  EXPECT_EQ(svg.error().kind, IrregularSvgError::Kind::InvalidResult);
  EXPECT_EQ(describe(svg.error()),
            "cannot render invalid result: part instances rect#1 and rect#2 overlap or violate required spacing on "
            "sheet 0; result metrics do not match independently calculated metrics");
}

TEST(IrregularSvg, ErrorTexts) {
  // The errors are filled in by hand, each with just the fields its text uses, so every kind is
  // reached without a layout that provokes it.
  IrregularSvgError unknown_part;
  unknown_part.kind = IrregularSvgError::Kind::UnknownPart;
  unknown_part.part_type_id = "gear";
  IrregularSvgError unknown_orientation;
  unknown_orientation.kind = IrregularSvgError::Kind::UnknownOrientation;
  unknown_orientation.part_type_id = "gear";
  unknown_orientation.orientation_id = 3;
  IrregularSvgError canvas;
  canvas.kind = IrregularSvgError::Kind::CanvasOverflow;
  IrregularSvgError geometry;
  geometry.kind = IrregularSvgError::Kind::Geometry;
  // The geometry kind wraps an error of the geometry code, whose own text is passed on without a
  // prefix.
  geometry.geometry = IrregularGeometryError::overflow("rotating a part");
  EXPECT_EQ(describe(unknown_part), "cannot render unknown part gear");
  EXPECT_EQ(describe(unknown_orientation), "cannot render orientation 3 for part gear");
  EXPECT_EQ(describe(canvas), "SVG canvas dimensions overflow");
  EXPECT_EQ(describe(geometry), "irregular geometry overflow while rotating a part");
}

}  // namespace
}  // namespace nesting
