// Review of imported shapes through the public entry: DXF and SVG documents
// read, scaled, normalised and reported as the command's JSON reply.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nesting_irregular/import_review.hpp"
#include "nesting_types/commands/command_replies_json.hpp"

namespace nesting {
namespace {

// A DXF text is a run of line pairs, a group code and then its value, so each piece must end with
// a newline and hold an even number of lines. Code 5 is the handle, 8 the layer, 90 the vertex
// count, 70 the flags with 1 for closed, and each 10 and 20 pair is one vertex. A caller that
// passes its own head must keep to whole pairs.
std::string dxf_polyline(const std::vector<Point>& points, const std::string& head = "5\n2F\n8\n0\n") {
  std::string s = "0\nLWPOLYLINE\n" + head + "90\n" + std::to_string(points.size()) + "\n70\n1\n";
  for (const Point& p : points) s += "10\n" + std::to_string(p.x) + "\n20\n" + std::to_string(p.y) + "\n";
  return s;
}

// The $INSUNITS value 4 stands for millimetres and gives the "mm" in the expected reply. The
// header opens the ENTITIES section and leaves it open, so the footer has to follow the polylines
// to close it.
const std::string kHeader = "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
const std::string kFooter = "0\nENDSEC\n0\nEOF\n";

// Success and failure both come back as one string, so a single comparison checks the whole reply,
// and an unexpected error shows its message in the test output.
std::string reply_or_error(ImportFormat format, std::string content, CoordinateScale scale) {
  const auto r = review_geometry_import(GeometryImportReviewRequest{format, std::move(content), scale});
  return r ? json::write(*r) : describe(r.error());
}

// The square already starts at the origin and runs counter-clockwise, so normalising changes
// nothing: the translation is zero and both warning lists are empty. The handle 2F from group code
// 5 ends up in the source id.
TEST(ImportReviewTest, DxfSquare) {
  const std::string text = kHeader + dxf_polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}}) + kFooter;
  EXPECT_EQ(reply_or_error(ImportFormat::DxfLwPolyline, text, {1, 1}),
            R"({"record":{"geometry_version":1,"format":"dxf_lw_polyline",)"
            R"("coordinate_scale":{"numerator":1,"denominator":1},"source_unit":"mm","svg_view_box":null,)"
            R"("source_identifiers":["dxf:0:2F"],"polygon_warnings":[{"source_id":"dxf:0:2F","warnings":[]}]},)"
            R"("contours":[{"source_id":"dxf:0:2F","outer":[{"x":0,"y":0},{"x":10,"y":0},{"x":10,"y":10},)"
            R"({"x":0,"y":10}],"source_translation":{"x":0,"y":0},"warnings":[]}]})");
}

// The square runs up its left side first, which is clockwise. Normalising reverses the ring and
// then moves its corner from (5, 5) to the origin, and the warnings are listed in that order.
TEST(ImportReviewTest, DxfClockwiseSquareAwayFromTheOrigin) {
  const std::string text = kHeader + dxf_polyline({{5, 5}, {5, 15}, {15, 15}, {15, 5}}) + kFooter;
  const auto r = review_geometry_import({ImportFormat::DxfLwPolyline, text, {1, 1}});
  ASSERT_TRUE(r) << describe(r.error());
  ASSERT_EQ(r->contours.size(), 1u);
  const ImportedContour& c = r->contours[0];
  EXPECT_EQ(c.outer, (std::vector<Point>{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
  // The translation is what was added to the source points, so subtracting it from the contour
  // gives back the place in the drawing: 0 - (-5) = 5.
  EXPECT_EQ(c.source_translation, (Point{-5, -5}));
  EXPECT_EQ(c.warnings, (std::vector<NormalizationWarning>{WindingReversed{}, OriginTranslated{{-5, -5}}}));
  EXPECT_EQ(r->record.polygon_warnings[0].warnings, c.warnings);
}

TEST(ImportReviewTest, SvgRecord) {
  const std::string text =
      "<svg viewBox=\"0 0 100 100\" width=\"100mm\" height=\"100mm\">"
      "<polygon id=\"P\" points=\"0,0 40,0 40,30 0,30\"/></svg>";
  const auto r = review_geometry_import({ImportFormat::SvgPolygon, text, {1, 1}});
  ASSERT_TRUE(r) << describe(r.error());
  EXPECT_EQ(json::write(r->record),
            R"({"geometry_version":1,"format":"svg_polygon","coordinate_scale":{"numerator":1,"denominator":1},)"
            R"("source_unit":"mm","svg_view_box":{"min_x":0,"min_y":0,"width":100,"height":100},)"
            R"("source_identifiers":["P"],"polygon_warnings":[{"source_id":"P","warnings":[]}]})");
  EXPECT_EQ(r->contours[0].outer, (std::vector<Point>{{0, 0}, {40, 0}, {40, 30}, {0, 30}}));
}

// The scale 1/1000 turns 3000 into 3 and 2000 into 2. The second drawing has 2500, which would be
// 2.5, and it is refused instead of rounded; the message names the value as drawn. Neither text
// has a header or sections, so a bare polyline is enough for the reader.
TEST(ImportReviewTest, ScaleReducesExactlyOrRefuses) {
  const auto reduced = review_geometry_import(
      {ImportFormat::DxfLwPolyline, dxf_polyline({{0, 0}, {3000, 0}, {3000, 2000}, {0, 2000}}), {1, 1000}});
  ASSERT_TRUE(reduced) << describe(reduced.error());
  EXPECT_EQ(reduced->contours[0].outer, (std::vector<Point>{{0, 0}, {3, 0}, {3, 2}, {0, 2}}));
  EXPECT_EQ(reply_or_error(ImportFormat::DxfLwPolyline, dxf_polyline({{0, 0}, {3000, 0}, {3000, 2500}, {0, 2500}}),
                           {1, 1000}),
            "coordinate 2500 does not map exactly to the target integer unit");
}

TEST(ImportReviewTest, ErrorsReachTheUserAsMessages) {
  const std::string svg = "<svg><polygon points='0 0 1 0 1 1'/></svg>";
  // The reader chosen by the format reads the content, whatever it holds.
  EXPECT_EQ(reply_or_error(ImportFormat::DxfLwPolyline, svg, {1, 1}),
            "invalid DXF polyline input: group-code input has an odd number of lines");
  // One added line makes the count even and gets past the pair check. The text then reads as a
  // single pair that names no polyline, which leads to the next error.
  EXPECT_EQ(reply_or_error(ImportFormat::DxfLwPolyline, svg + "\n0", {1, 1}),
            "invalid DXF polyline input: no LWPOLYLINE entities were found");
  // A document that fails to read reports its own error, even with scale 0.
  EXPECT_EQ(reply_or_error(ImportFormat::SvgPolygon, "<svg>", {0, 1}),
            "invalid SVG polygon input: one or more SVG elements are not closed");
  // The same SVG text is well formed, so reading succeeds this time and the zero scale is the
  // first thing left to refuse.
  EXPECT_EQ(reply_or_error(ImportFormat::SvgPolygon, svg, {0, 1}), "coordinate scale must be positive");
  // The polyline has a single vertex as well as an open flag, and the open flag is what gets
  // reported.
  EXPECT_EQ(reply_or_error(ImportFormat::DxfLwPolyline, "0\nLWPOLYLINE\n70\n0\n10\n0\n20\n0\n", {1, 1}),
            "invalid DXF polyline input: LWPOLYLINE is open; set the closed flag before import");
  // The edge from (0, 0) to (4, 4) crosses the edge from (4, 0) to (0, 2) at x = 4/3. Such a ring
  // reads without error and fails later, in normalisation. The polygon also stands alone as the
  // root element, without an svg element around it.
  EXPECT_EQ(reply_or_error(ImportFormat::SvgPolygon, "<polygon points='0 0 4 4 4 0 0 2'/>", {1, 1}),
            "polygon normalization failed: invalid polygon: polygon edges self-intersect");
}

// The second polygon repeats its first point at the end. That closing vertex is dropped with a
// warning, while the first polygon closes by itself and needs none.
TEST(ImportReviewTest, OneWarningsEntryPerContour) {
  const std::string text =
      "<svg><polygon id='a' points='0 0 10 0 10 10'/><polygon id='b' points='0 0 10 0 10 10 0 0'/></svg>";
  const auto r = review_geometry_import({ImportFormat::SvgPolygon, text, {1, 1}});
  ASSERT_TRUE(r) << describe(r.error());
  ASSERT_EQ(r->record.polygon_warnings.size(), 2u);
  // A contour without warnings still gets an entry with an empty list, so the entries line up with
  // the contours by position.
  EXPECT_EQ(r->record.polygon_warnings[0], (ImportedPolygonWarnings{"a", {}}));
  EXPECT_EQ(r->record.polygon_warnings[1], (ImportedPolygonWarnings{"b", {ClosingVertexRemoved{}}}));
  EXPECT_EQ(r->record.source_identifiers, (std::vector<std::string>{"a", "b"}));
}

// SVG points of a comb: teeth 1,000 high, 2 wide and 2 apart on a bar 2
// high, 4 vertices per tooth and the bar's two bottom corners.
std::string comb_points(int teeth) {
  std::string points = "0,0 " + std::to_string(4 * teeth) + ",0 ";
  // The teeth are written from right to left, so the ring runs counter-clockwise and brings no
  // winding warning. For one tooth the points are (0, 0), (4, 0), (4, 2), (2, 2), (2, 1002), (0,
  // 1002). The last tooth ends at x = 0, so the edge that closes the ring is the left side. The
  // total is 4 * teeth + 2 vertices.
  for (int i = teeth - 1; i >= 0; --i) {
    const int x = 4 * i;
    points += std::to_string(x + 4) + ",2 " + std::to_string(x + 2) + ",2 " + std::to_string(x + 2) + ",1002 " +
              std::to_string(x) + ",1002 ";
  }
  return points;
}

// The largest contour the limits admit reviews in one piece; one vertex
// more is refused before it is read.
TEST(ImportReviewTest, LargestAdmittedContour) {
  // 100,000 vertices; the last two lie on the comb's left side.
  const std::string points = comb_points(24'999) + "0,500 0,400";
  const auto r = review_geometry_import(
      {ImportFormat::SvgPolygon, "<svg><polygon id='comb' points='" + points + "'/></svg>", {1, 1}});
  ASSERT_TRUE(r) << describe(r.error());
  ASSERT_EQ(r->contours.size(), 1u);
  // The comb has 4 * 24,999 + 2 = 99,998 vertices and the two extra points bring it to exactly
  // 100,000. Both lie on the straight closing edge and are removed again, which leaves the comb
  // alone.
  EXPECT_EQ(r->contours[0].outer.size(), 99'998u);
  EXPECT_EQ(r->contours[0].warnings, (std::vector<NormalizationWarning>{CollinearVerticesRemoved{2}}));

  // The limit counts vertices as they are written. The added point lies on the same straight edge
  // and would be removed too, but it still makes 100,001.
  const auto over = review_geometry_import(
      {ImportFormat::SvgPolygon, "<svg><polygon id='comb' points='" + points + " 0,300'/></svg>", {1, 1}});
  ASSERT_FALSE(over);
  EXPECT_EQ(describe(over.error()), "geometry complexity limit: polygon exceeds 100000 vertices");
}

}  // namespace
}  // namespace nesting
