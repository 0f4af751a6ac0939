// Shape import: integer tokens, exact scaling, the DXF and SVG readers and
// the SVG transforms, each against its message texts.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nesting_common/checked.hpp"
#include "nesting_geometry/import/dxf_reader.hpp"
#include "nesting_geometry/import/shape_import.hpp"
#include "nesting_geometry/import/svg_reader.hpp"

namespace nesting {
namespace {

// Feeds small documents, tokens and contours to the import functions and checks the resulting
// geometry or the exact message text. Most failure checks go through error_of, which turns a
// result into one string, "<ok>" on success and the described error otherwise, so one comparison
// covers both outcomes. The order follows the import from the inside out: integer tokens, scaling,
// the limits both readers share, the DXF reader, the SVG reader and finally the transforms the SVG
// reader applies. The tests share builder functions but no state, so each can run alone.
template <typename T>
std::string error_of(const std::expected<T, GeometryImportError>& r) {
  return r ? std::string("<ok>") : describe(r.error());
}

// ---- integer tokens ----

TEST(ImportIntegerTest, AcceptedAndRefusedTokens) {
  // A fraction is accepted when it has nothing but zeros, or no digits at all, after the point.
  // The last two rows are the ends of the 64-bit range; the lowest value has no positive
  // counterpart, so parsing the digits first and negating afterwards would overflow on it.
  const struct {
    const char* token;
    std::int64_t value;
  } accepted[] = {{"12", 12}, {"+12", 12}, {"-12", -12}, {"12.0", 12}, {"12.000", 12}, {"12.", 12}, {"-0.0", 0},
                  {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                  {"-9223372036854775808", kI64Min}};
  for (const auto& c : accepted) {
    const auto v = parse_import_integer(c.token);
    // ASSERT rather than EXPECT, because the next line dereferences the result, which is undefined
    // when it holds an error.
    ASSERT_TRUE(v) << c.token;
    EXPECT_EQ(*v, c.value) << c.token;
  }
  // Refused are non-zero fractions, exponents, a missing whole part, a sign without digits or two
  // signs, hexadecimal, leading blanks, and values one beyond either end of the range. The
  // 44-digit token checks that overflow is noticed however long the digits run on.
  for (const char* token : {"12.5", "12.01", "1e3", ".5", "+", "-", "", "0x10", "+-1", " 1", "9223372036854775808",
                            "-9223372036854775809", "99999999999999999999999999999999999999999999"}) {
    EXPECT_EQ(error_of(parse_import_integer(token)), std::string("invalid integer coordinate: ") + token) << token;
  }
}

// ---- scaling ----

ImportedGeometry one_contour(std::vector<Point> points, std::string id = "c") {
  ImportedGeometry g;
  // The id is copied here before the next line moves it into the polygon; with the two lines
  // swapped, the identifier list would receive a moved-from string.
  g.source_identifiers.push_back(id);
  g.imported_polygons.push_back(IntegerPolygon{std::move(id), std::move(points)});
  return g;
}

// Corners start at the smallest x and y and run counter-clockwise with y pointing up.
// ScaleImportTest compares whole point lists against this order, so changing it would break those
// checks. A side of 0 gives the same point four times.
std::vector<Point> square(std::int64_t x, std::int64_t y, std::int64_t side) {
  return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
}

TEST(ScaleImportTest, ExactScales) {
  // Each coordinate is multiplied by the first number and divided by the second, so side 20 under
  // {2, 4} becomes 20 * 2 / 4 = 10. That row also shows that a scale need not be in lowest terms.
  const struct {
    CoordinateScale scale;
    std::int64_t side;
  } cases[] = {{{1, 1}, 20}, {{10, 1}, 200}, {{2, 4}, 10}, {{1, 10}, 2}};
  for (const auto& c : cases) {
    const auto r = scale_imported_polygons(one_contour(square(0, 0, 20)), ImportFormat::DxfLwPolyline, c.scale);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(r->imported_polygons[0].polygon.points, square(0, 0, c.side));
    EXPECT_EQ(r->coordinate_scale, c.scale);
    EXPECT_EQ(r->geometry_version, 1u);
    EXPECT_EQ(r->format, ImportFormat::DxfLwPolyline);
  }
  // -30 becomes -3 and is then moved to the origin.
  const auto moved = scale_imported_polygons(one_contour(square(-30, 0, 20)), ImportFormat::SvgPolygon, {1, 10});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->imported_polygons[0].translation, (Point{3, 0}));
}

TEST(ScaleImportTest, Failures) {
  // Returns only the message text, so a case that unexpectedly succeeds shows up as "<ok>" in the
  // failed comparison.
  const auto fail = [](std::vector<Point> points, CoordinateScale scale) {
    return error_of(scale_imported_polygons(one_contour(std::move(points)), ImportFormat::SvgPolygon, scale));
  };
  // 15 * 1 / 10 is 1.5, which is refused instead of rounded.
  EXPECT_EQ(fail(square(0, 0, 15), {1, 10}), "coordinate 15 does not map exactly to the target integer unit");
  // The contour here has no extent either, yet the message is about the scale: the scale is
  // checked before the shape.
  EXPECT_EQ(fail(square(0, 0, 0), {0, 1}), "coordinate scale must be positive");
  EXPECT_EQ(fail(square(0, 0, 10), {1, 0}), "coordinate scale must be positive");
  // Doubling the lowest 64-bit value leaves the range, and the message names the source
  // coordinate, not the product.
  EXPECT_EQ(fail({{kI64Min, 0}, {0, 0}, {0, 1}}, {2, 1}),
            "invalid integer coordinate: -9223372036854775808");
  // Halving the same value does fit, so scaling succeeds and the later normalization refuses it.
  // Its message therefore carries the scaled coordinate, unlike the case above.
  EXPECT_EQ(fail({{kI64Min, 0}, {0, 0}, {0, 2}}, {1, 2}),
            "polygon normalization failed: polygon coordinate -4611686018427387904 exceeds the safe absolute limit "
            "1000000000");
  EXPECT_EQ(fail(square(0, 0, 2000), {1'000'000, 1}),
            "polygon normalization failed: polygon coordinate 2000000000 exceeds the safe absolute limit 1000000000");
  // All four points lie on one line, so dropping collinear vertices leaves fewer than three.
  EXPECT_EQ(fail({{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {1, 1}),
            "polygon normalization failed: polygon must retain at least three vertices");
  // The largest numerator on the largest coordinate stays exact.
  EXPECT_EQ(fail({{std::numeric_limits<std::int64_t>::max(), 0}, {0, 0}, {0, 1}},
                 {std::numeric_limits<std::uint64_t>::max(), 1}),
            "invalid integer coordinate: 9223372036854775807");

  // Polygon "a" scales exactly to side 1 and only "b" fails, which shows that one bad contour
  // fails the whole import and that polygons after the first are checked too.
  ImportedGeometry two = one_contour(square(0, 0, 10), "a");
  two.source_identifiers.push_back("b");
  two.imported_polygons.push_back(IntegerPolygon{"b", square(0, 0, 15)});
  EXPECT_EQ(error_of(scale_imported_polygons(two, ImportFormat::SvgPolygon, {1, 10})),
            "coordinate 15 does not map exactly to the target integer unit");
}

TEST(ReaderLimitsTest, EntryChecksOfBothReaders) {
  const ImportLimits limits = default_import_limits();
  // A document of exactly the permitted size must pass the size check. Blanks get it as far as the
  // search for polygons, so the error changes from the size message to the "not found" one; one
  // more byte brings the size message back.
  const std::string exact(limits.max_document_bytes, ' ');
  EXPECT_EQ(error_of(read_svg_polygons(exact, limits)), "invalid SVG polygon input: no polygon elements were found");
  EXPECT_EQ(error_of(read_svg_polygons(exact + " ", limits)), "geometry document has 8388609 bytes; limit is 8388608");
  EXPECT_EQ(error_of(read_dxf_lwpolylines(exact + " ", limits)),
            "geometry document has 8388609 bytes; limit is 8388608");
  // The fields are bytes, polygons, vertices per polygon and total vertices. Each row lowers one
  // of the last three just below what a triangle needs. The text is empty, so getting the limits
  // message proves that the limits are judged before the content.
  for (const ImportLimits bad : {ImportLimits{100, 0, 3, 3}, ImportLimits{100, 1, 2, 3}, ImportLimits{100, 1, 3, 2}}) {
    EXPECT_EQ(error_of(read_svg_polygons("", bad)), "geometry complexity limit: limits cannot admit one simple polygon");
    EXPECT_EQ(error_of(read_dxf_lwpolylines("", bad)),
              "geometry complexity limit: limits cannot admit one simple polygon");
  }
}

// ---- DXF ----

std::string dxf_square(std::string extra = "", std::string flags = "1") {
  // `extra` lands between the entity name and its flags, ahead of any vertex. It must consist of
  // whole code and value line pairs, otherwise every later pair in the text shifts by one line.
  std::string s = "0\nLWPOLYLINE\n" + extra + "70\n" + flags + "\n";
  for (const auto& [x, y] : {std::pair{0, 0}, {10, 0}, {10, 10}, {0, 10}}) {
    s += "10\n" + std::to_string(x) + "\n20\n" + std::to_string(y) + "\n";
  }
  return s;
}

TEST(DxfReaderTest, ReadsClosedPolylinesWithIdsAndUnit) {
  const std::string header = "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
  // The last line has no terminator and must still count as a line, or the number of lines would
  // be odd. The LINE entity with its own layer X stands between polylines to show that its layer
  // does not leak into the next one.
  const std::string text = header + dxf_square("5\n2F\n8\nCUT\n") + dxf_square() + "0\nLINE\n8\nX\n" +
                           dxf_square("8\nL\n") + "0\nENDSEC\n0\nEOF";
  const auto r = read_dxf_lwpolylines(text, default_import_limits());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->source_unit, std::optional<std::string>("mm"));
  EXPECT_FALSE(r->svg_view_box);
  // An identifier is built from layer (code 8) and handle (code 5). A missing layer reads
  // "unassigned" and a missing handle becomes the polyline's position, which counts polylines
  // only: the LINE in between does not make the last one number 4.
  EXPECT_EQ(r->source_identifiers,
            (std::vector<std::string>{"dxf:CUT:2F", "dxf:unassigned:polyline-2", "dxf:L:polyline-3"}));
  ASSERT_EQ(r->imported_polygons.size(), 3u);
  EXPECT_EQ(r->imported_polygons[0].id, "dxf:CUT:2F");
  EXPECT_EQ(r->imported_polygons[0].points, square(0, 0, 10));

  // CR LF and surrounding blanks read the same; flags 129 are closed.
  std::string crlf;
  // Puts blanks before each CR LF and one at the start of the following line, so both codes and
  // values need trimming on both sides. Flags 129 are 128 + 1, which shows that the closed flag is
  // tested as a bit and not by comparing the whole value with 1.
  for (const char c : dxf_square("", "129")) crlf += c == '\n' ? std::string("  \r\n ") : std::string(1, c);
  crlf.resize(crlf.size() - 1);  // no blank after the last terminator
  const auto r2 = read_dxf_lwpolylines(crlf, default_import_limits());
  ASSERT_TRUE(r2) << error_of(r2);
  EXPECT_EQ(r2->imported_polygons[0].points, square(0, 0, 10));
  EXPECT_FALSE(r2->source_unit);
}

TEST(DxfReaderTest, UnitCodes) {
  // Returns the unit or the error text. The polyline appended to each header is valid, so any
  // error comes from the header.
  const auto unit_of = [](const std::string& header) {
    const auto r = read_dxf_lwpolylines(header + dxf_square(), default_import_limits());
    return r ? r->source_unit.value_or("<none>") : describe(r.error());
  };
  EXPECT_EQ(unit_of(""), "<none>");
  EXPECT_EQ(unit_of("9\n$INSUNITS\n70\n0\n"), "<none>");
  EXPECT_EQ(unit_of("9\n$INSUNITS\n70\n1\n"), "in");
  EXPECT_EQ(unit_of("9\n$INSUNITS\n70\n+2\n"), "ft");
  EXPECT_EQ(unit_of("9\n$INSUNITS\n70\n5\n"), "cm");
  EXPECT_EQ(unit_of("9\n$INSUNITS\n70\n6\n9\n$INSUNITS\n70\n3\n"), "m");  // only the first is read
  EXPECT_EQ(unit_of("9\n$INSUNITS\n70\n3\n"), "invalid DXF polyline input: unsupported $INSUNITS code 3");
  EXPECT_EQ(unit_of("9\n$INSUNITS\n70\nmm\n"), "invalid DXF polyline input: invalid $INSUNITS value");
  // 4294967296 is 2^32. Cut down to 32 bits it would become 0 and pass as "no unit", so it has to
  // be refused as out of range.
  EXPECT_EQ(unit_of("9\n$INSUNITS\n70\n4294967296\n"), "invalid DXF polyline input: invalid $INSUNITS value");
  // The next "9" pair ends the search for a value, so the 4 that belongs to $MEASUREMENT is not
  // taken for millimetres.
  EXPECT_EQ(unit_of("9\n$INSUNITS\n9\n$MEASUREMENT\n70\n4\n"), "invalid DXF polyline input: $INSUNITS has no value");
  // The unit search ends only at a "9" pair: the entity's flags 1 are read
  // as the unit code (inches).
  EXPECT_EQ(unit_of("9\n$INSUNITS\n0\nENDSEC\n"), "in");
}

TEST(DxfReaderTest, Failures) {
  const auto fail = [](const std::string& text) { return error_of(read_dxf_lwpolylines(text, default_import_limits())); };
  const std::string p = "invalid DXF polyline input: ";
  // The terminator of the last value does not start a new line, but the extra one adds an empty
  // line, which leaves a code without its value.
  EXPECT_EQ(fail(dxf_square() + "\n"), p + "group-code input has an odd number of lines");
  EXPECT_EQ(fail(dxf_square("", "0")), p + "LWPOLYLINE is open; set the closed flag before import");
  // Without a flags pair a polyline counts as open, even though three vertices were given.
  EXPECT_EQ(fail("0\nLWPOLYLINE\n10\n0\n20\n0\n10\n1\n20\n0\n10\n1\n20\n1\n"),
            p + "LWPOLYLINE is open; set the closed flag before import");
  EXPECT_EQ(fail(dxf_square("42\n0.000\n")), "<ok>");
  // This bulge comes before the first vertex, so there is no vertex to name and the message stays
  // short. ArcsNameTheirVertex covers the longer form.
  EXPECT_EQ(fail(dxf_square("42\n1\n")), p + "bulged polyline segments are not supported");
  // A fractional bulge is an arc too, not a malformed coordinate.
  EXPECT_EQ(fail(dxf_square("42\n0.5\n")), p + "bulged polyline segments are not supported");
  EXPECT_EQ(fail(dxf_square("42\nbulge\n")), "invalid integer coordinate: bulge");
  EXPECT_EQ(fail(dxf_square("10\n10.5\n")), "invalid integer coordinate: 10.5");
  EXPECT_EQ(fail(dxf_square("20\n1\n")), p + "Y coordinate appeared before X");
  EXPECT_EQ(fail(dxf_square() + "10\n5\n"), p + "X coordinate is missing its Y coordinate");
  EXPECT_EQ(fail(dxf_square("", "x")), p + "invalid LWPOLYLINE flags");
  EXPECT_EQ(fail(dxf_square("90\n-4\n")), p + "invalid declared vertex count");
  EXPECT_EQ(fail(dxf_square("90\n4\n")), "<ok>");
  // The declared count is compared after the whole entity has been read: four vertices from the
  // helper plus the appended (5, 5) make five.
  EXPECT_EQ(fail(dxf_square("90\n4\n") + "10\n5\n20\n5\n"), p + "declared vertex count does not match 5 parsed vertices");
  EXPECT_EQ(fail("0\nLINE\n0\nCIRCLE\n"), p + "no LWPOLYLINE entities were found");
  EXPECT_EQ(fail(""), p + "no LWPOLYLINE entities were found");
  // Codes with a leading zero or a point are not recognised.
  EXPECT_EQ(fail(dxf_square("010\n1.5\n10.0\nx\n")), "<ok>");
}

// An arc is refused with the polyline and the vertex it starts at, however
// its bulge is written; a zero bulge is a straight segment.
TEST(DxfReaderTest, ArcsNameTheirVertex) {
  const auto fail = [](const std::string& text) { return error_of(read_dxf_lwpolylines(text, default_import_limits())); };
  const std::string p = "invalid DXF polyline input: bulged polyline segments are not supported: ";
  const std::string tail = "; replace arcs with straight segments before import";
  // Two vertices, (0, 0) and (40, 0), with the entity left unfinished so that each case can append
  // to it. A bulge appended directly belongs to vertex 2.
  const std::string plate = "0\nLWPOLYLINE\n70\n1\n10\n0\n20\n0\n10\n40\n20\n0\n";
  struct Case {
    std::string text;
    std::string expected;
  };
  // The message repeats the bulge as it was written, sign and exponent included. When the bulge
  // comes between X and Y, the Y is not yet known, so the vertex is named without coordinates. The
  // last two rows get the malformed number message, not the arc one.
  const std::vector<Case> cases = {
      {plate + "42\n0.4142\n10\n40\n20\n30\n10\n0\n20\n30\n",
       p + "LWPOLYLINE 1 has an arc (bulge 0.4142) at vertex 2 (40, 0)" + tail},
      {plate + "42\n-1\n10\n40\n20\n30\n", p + "LWPOLYLINE 1 has an arc (bulge -1) at vertex 2 (40, 0)" + tail},
      {plate + "42\n+2.5E-1\n", p + "LWPOLYLINE 1 has an arc (bulge +2.5E-1) at vertex 2 (40, 0)" + tail},
      // The bulge between a vertex's X and Y belongs to that vertex.
      {"0\nLWPOLYLINE\n70\n1\n10\n7\n42\n0.5\n20\n8\n", p + "LWPOLYLINE 1 has an arc (bulge 0.5) at vertex 1" + tail},
      // The second polyline of the file is named as such.
      {dxf_square() + plate + "42\n1\n", p + "LWPOLYLINE 2 has an arc (bulge 1) at vertex 2 (40, 0)" + tail},
      {plate + "42\n0.0\n42\n-0\n10\n0\n20\n30\n", "<ok>"},
      {plate + "42\n0e0\n", "invalid integer coordinate: 0e0"},
      {plate + "42\ninf\n", "invalid integer coordinate: inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(fail(c.text), c.expected) << c.text;
}

TEST(DxfReaderTest, RepeatedXAndShortPolylines) {
  // X 1 is followed by X 2 before any Y, so the later value replaces it and the first vertex is
  // (2, 3). Only two vertices result, and the reader itself sets no minimum.
  const auto r = read_dxf_lwpolylines("0\nLWPOLYLINE\n70\n1\n10\n1\n10\n2\n20\n3\n10\n4\n20\n5\n",
                                      default_import_limits());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->imported_polygons[0].points, (std::vector<Point>{{2, 3}, {4, 5}}));  // left to normalisation
}

TEST(DxfReaderTest, CountLimits) {
  const auto fail = [](const std::string& text, ImportLimits limits) { return error_of(read_dxf_lwpolylines(text, limits)); };
  // In each call one limit is decisive: three squares against two polygons, four vertices against
  // three, and eight in total against seven. The "<ok>" calls sit exactly on a limit, which is
  // still admitted.
  EXPECT_EQ(fail(dxf_square() + dxf_square() + dxf_square(), {1000, 2, 100, 100}),
            "geometry complexity limit: more than 2 polygons");
  EXPECT_EQ(fail(dxf_square() + dxf_square(), {1000, 2, 100, 100}), "<ok>");
  EXPECT_EQ(fail(dxf_square(), {1000, 2, 3, 100}), "geometry complexity limit: polyline exceeds 3 vertices");
  EXPECT_EQ(fail(dxf_square() + dxf_square(), {1000, 5, 100, 7}), "geometry complexity limit: more than 7 total vertices");
  EXPECT_EQ(fail(dxf_square() + dxf_square(), {1000, 5, 100, 8}), "<ok>");
}

TEST(DxfReaderTest, TenThousandAndOnePolylines) {
  std::string text;
  // One polyline above the default limit. At 62 bytes each the text is about 620,000 bytes, well
  // under the document limit, so the size check cannot answer first.
  for (int i = 0; i < 10'001; ++i) text += dxf_square();
  EXPECT_EQ(error_of(read_dxf_lwpolylines(text, default_import_limits())),
            "geometry complexity limit: more than 10000 polygons");
}

// ---- SVG ----

TEST(SvgReaderTest, ReadsPolygonsInDocumentOrder) {
  // Packs the tolerated forms into one document: angle brackets inside a comment, one kind of
  // quote inside the other, commas and blanks mixed as separators, either closing style, and text
  // after the root.
  const std::string text =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE svg>\n<!-- a <comment> -->"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-10,-10 100 100\" width=\"210mm\" height='297mm'>"
      "<polygon points=\"0,0 10,0 10,10\" style='fill:\"red\"'/>"
      "<a><polygon id=\"A\" points=\"0 0,10 0,10 10.0\"></polygon></a>"
      "<polygon points='0 0 5 0 5 5'/>"
      "<defs><g><polygon id='hidden' points='0 0 1 0 1 1'/></g></defs>"
      "</svg>trailing text";
  const auto r = read_svg_polygons(text, default_import_limits());
  ASSERT_TRUE(r) << error_of(r);
  // A generated name uses the position among all the polygons read, named ones included, hence 3
  // after "A". The polygon inside defs is not imported.
  EXPECT_EQ(r->source_identifiers, (std::vector<std::string>{"svg-polygon-1", "A", "svg-polygon-3"}));
  EXPECT_EQ(r->imported_polygons[1].points, (std::vector<Point>{{0, 0}, {10, 0}, {10, 10}}));
  EXPECT_EQ(r->svg_view_box, (SvgViewBox{-10, -10, 100, 100}));
  EXPECT_EQ(r->source_unit, std::optional<std::string>("mm"));
}

TEST(SvgReaderTest, PolygonWithoutRootAndNestedSvg) {
  const auto bare = read_svg_polygons("<polygon id='' points='0 0 1 0 1 1'/>", default_import_limits());
  ASSERT_TRUE(bare) << error_of(bare);
  EXPECT_EQ(bare->source_identifiers, std::vector<std::string>{""});
  EXPECT_FALSE(bare->svg_view_box);
  EXPECT_FALSE(bare->source_unit);
  // Root attributes are read while no view box has been recorded.
  const auto nested = read_svg_polygons(
      "<svg width='1in'><svg viewBox='0 0 100 50' width='2cm'><svg viewBox='0 0 1 1' width='3pt'>"
      "<polygon points='0 0 1 0 1 1'/></svg></svg></svg>",
      default_import_limits());
  ASSERT_TRUE(nested) << error_of(nested);
  EXPECT_EQ(nested->svg_view_box, (SvgViewBox{0, 0, 100, 50}));
  // The outer svg has no view box, so the second one still replaces its "in" with "cm". That one
  // records a view box, so the innermost "pt" is ignored.
  EXPECT_EQ(nested->source_unit, std::optional<std::string>("cm"));
}

TEST(SvgReaderTest, MarkupFailures) {
  const auto fail = [](const std::string& text) { return error_of(read_svg_polygons(text, default_import_limits())); };
  const std::string p = "invalid SVG polygon input: ";
  const std::string poly = "<polygon points='0 0 1 0 1 1'/>";
  // Many rows leave their element open on purpose: attributes are judged as the tag is read, so
  // their message comes before the one about unclosed elements. In the title row the ">" is inside
  // quotes and does not end the tag; the polygon's two quotes then make three, so the last stays
  // open to the end. A transform on a rect is refused even inside defs, although the rect yields
  // no polygon.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"<svg><!-- open", p + "unterminated comment"},
      {"<svg>" + poly + "</svg><", p + "unterminated SVG element"},
      {"<svg title='>" + poly, p + "unterminated SVG element"},
      {poly + "</svg>", p + "closing tag svg does not match "},
      {"<g>" + poly + "</G>", p + "closing tag G does not match g"},
      {"<g>" + poly, p + "one or more SVG elements are not closed"},
      {"</>" + poly, p + "missing SVG root context"},
      {"</></x>", p + "unexpected closing tag"},
      {"</>", p + "one or more SVG elements are not closed"},
      {"<svg a>", p + "attribute a is missing '='"},
      {"<svg =\"1\">", p + "attribute  is missing '='"},
      {"<svg a=>", p + "attribute a has no value"},
      {"<svg a=1>", p + "attribute a must use quotes"},
      {"<svg a='1' a=\"2\">", p + "attribute a is repeated"},
      {"<svg style='a&amp;b'>" + poly + "</svg>", p + "attribute style contains unsupported XML entities"},
      {"<svg viewBox='0 0 100'>", p + "viewBox must contain four integer values"},
      {"<svg viewBox='0 0 0 10'>", p + "viewBox width and height must be positive"},
      {"<svg viewBox='0 0 1.5 10'>", "invalid integer coordinate: 1.5"},
      {"<svg width='210mm' height='297'>", p + "SVG width and height use different units"},
      {"<svg width='100%'>", p + "unsupported SVG unit %"},
      {"<svg width='10 mm'>", p + "unsupported SVG unit  mm"},
      {"<svg width='auto'>", p + "invalid SVG measurement auto"},
      {"<svg width='-1mm'>", p + "invalid SVG measurement -1mm"},
      {"<svg width='1.2.3mm'>", p + "invalid SVG measurement 1.2.3mm"},
      {"<polygon/>", p + "polygon points are missing"},
      {"<polygon points='0 0 1 0 1'/>", p + "polygon points must contain at least three X/Y pairs"},
      {"<polygon points='0 0 1 0'/>", p + "polygon points must contain at least three X/Y pairs"},
      {"<polygon points='0 0 1 0 1 10.5'/>", "invalid integer coordinate: 10.5"},
      {"<svg><defs>" + poly + "</defs></svg>", p + "no polygon elements were found"},
      {"text only <!-- and a comment -->", p + "no polygon elements were found"},
      {"<rect transform='translate(1)'/>" + poly, "SVG transforms are not supported by this import slice and must be flattened first"},
      {"<defs><rect transform='translate(1)'/></defs>" + poly, "SVG transforms are not supported by this import slice and must be flattened first"},
      {"<svg:polygon points='0 0 1 0 1 1'/>", p + "no polygon elements were found"},
  };
  for (const auto& c : cases) EXPECT_EQ(fail(c.text), c.message) << c.text;
}

// Hostile shapes of markup cost one pass: a tag with very many attributes,
// very deep nesting, many comments and an unterminated quote.
TEST(SvgReaderTest, HostileMarkupIsAnsweredInOnePass) {
  const auto fail = [](const std::string& text) { return error_of(read_svg_polygons(text, default_import_limits())); };
  std::string many = "<svg";
  // The repeat of a7 has to be found among 300,000 names. Comparing each name with all earlier
  // ones would take about 45 billion comparisons.
  for (int i = 0; i < 300'000; ++i) many += " a" + std::to_string(i) + "=''";
  EXPECT_EQ(fail(many + " a7=''>"), "invalid SVG polygon input: attribute a7 is repeated");

  std::string deep;
  // A million open groups would exhaust the call stack if each level were a recursive call. The
  // text is about 7,000,000 bytes, so the counts cannot grow much before the document limit
  // answers instead.
  for (int i = 0; i < 1'000'000; ++i) deep += "<g>";
  deep += "<polygon points='0 0 1 0 1 1'/>";
  for (int i = 0; i < 1'000'000; ++i) deep += "</g>";
  const auto read = read_svg_polygons(deep, default_import_limits());
  ASSERT_TRUE(read) << error_of(read);
  EXPECT_EQ(read->imported_polygons.size(), 1u);

  std::string comments;
  for (int i = 0; i < 500'000; ++i) comments += "<!---->";
  // The first half million comments are real ones to skip; the second lies inside an open quote
  // and is just attribute text, so the tag never ends.
  EXPECT_EQ(fail(comments + "<svg title='" + comments), "invalid SVG polygon input: unterminated SVG element");
}

TEST(SvgReaderTest, CountLimits) {
  const auto fail = [](const std::string& text, ImportLimits limits) { return error_of(read_svg_polygons(text, limits)); };
  const std::string poly = "<polygon points='0 0 1 0 1 1'/>";
  EXPECT_EQ(fail(poly + poly + poly, {1000, 2, 100, 100}), "geometry complexity limit: more than 2 polygons");
  EXPECT_EQ(fail("<polygon points='0 0 1 0 1 1 0 1'/>", {1000, 2, 3, 100}),
            "geometry complexity limit: polygon exceeds 3 vertices");
  // Three triangles make nine vertices, one above the total, while each is exactly at its own
  // limit of three.
  EXPECT_EQ(fail(poly + poly + poly, {1000, 5, 3, 8}), "geometry complexity limit: more than 8 total vertices");
}

// ---- transforms ----

Point mapped(const std::string& transform, Point p) {
  const auto t = parse_svg_transform(transform);
  // ASSERT macros need a function returning void, so failures are recorded with EXPECT and a
  // default point is returned instead of dereferencing an error.
  EXPECT_TRUE(t) << transform << ": " << error_of(t);
  if (!t) return {};
  const auto q = map_svg_point(*t, p);
  EXPECT_TRUE(q) << error_of(q);
  return q ? *q : Point{};
}

TEST(SvgTransformTest, AcceptedForms) {
  // With several transforms the rightmost acts first: (1, 1) is scaled to (2, 2), then moved to
  // (7, 2). Rotation about a centre works on the offset: (20, 10) is (10, 0) from (10, 10), turns
  // to (0, 10) and lands on (10, 20). Angles wrap at full turns, so 450 acts as 90.
  const struct {
    const char* transform;
    Point in;
    Point out;
  } cases[] = {
      {"translate(10)", {1, 2}, {11, 2}},
      {"translate(10 20)", {1, 2}, {11, 22}},
      {"translate(10,20)", {1, 2}, {11, 22}},
      {"translate( 10 , 20 )", {1, 2}, {11, 22}},
      {"scale(2)", {1, 2}, {2, 4}},
      {"scale(2,3)", {1, 2}, {2, 6}},
      {"rotate(90)", {1, 0}, {0, 1}},
      {"rotate(90)", {0, 1}, {-1, 0}},
      {"rotate(-90)", {1, 0}, {0, -1}},
      {"rotate(270)", {1, 0}, {0, -1}},
      {"rotate(450)", {1, 0}, {0, 1}},
      {"rotate(90.0)", {1, 0}, {0, 1}},
      {"rotate(90 10 10)", {10, 10}, {10, 10}},
      {"rotate(90 10 10)", {20, 10}, {10, 20}},
      {"matrix(0 1 -1 0 0 0)", {1, 0}, {0, 1}},
      {"translate(5,0) scale(2)", {1, 1}, {7, 2}},
      {"translate(5,0)scale(2)", {1, 1}, {7, 2}},
      {"", {3, 4}, {3, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(mapped(c.transform, c.in), c.out) << c.transform;
}

TEST(SvgTransformTest, RefusedForms) {
  const std::string unsupported = "SVG transforms are not supported by this import slice and must be flattened first";
  // Mirroring and collapsing maps are refused along with unknown names and wrong argument counts:
  // matrix(1 0 0 -1 0 0) has determinant -1, and matrix(1 2 2 4 0 0) has 1 * 4 - 2 * 2 = 0.
  // Function names are case-sensitive.
  for (const char* t : {"scale(0)", "scale(-1)", "scale(1,-1)", "rotate(45)", "matrix(1 0 0 -1 0 0)",
                        "matrix(1 2 2 4 0 0)", "skewX(10)", "Translate(1)", "translate(1", "translate()",
                        "translate(1 2 3)", "(1)", "translate 1", "rotate(90 1)"}) {
    EXPECT_EQ(error_of(parse_svg_transform(t)), unsupported) << t;
  }
  EXPECT_EQ(error_of(parse_svg_transform("rotate(90.5)")), "invalid integer coordinate: 90.5");
  // The angle 45 alone would give the unsupported message, so the centre is evaluated before the
  // angle is judged. Negating the lowest 64-bit value does not fit.
  EXPECT_EQ(error_of(parse_svg_transform("rotate(45 -9223372036854775808 0)")),
            "invalid SVG polygon input: rotation center overflows");
}

TEST(SvgTransformTest, NestingAndOverflow) {
  const auto r = read_svg_polygons(
      "<g transform='translate(100 0)'><polygon transform='translate(0 50)' points='0 0 1 0 1 1'/></g>"
      "<polygon points='0 0 1 0 1 1'/>",
      default_import_limits());
  ASSERT_TRUE(r) << error_of(r);
  // The polygon's own transform applies first and the group's after it: (0, 0) goes to (0, 50) and
  // then to (100, 50).
  EXPECT_EQ(r->imported_polygons[0].points, (std::vector<Point>{{100, 50}, {101, 50}, {101, 51}}));
  EXPECT_EQ(r->imported_polygons[1].points, (std::vector<Point>{{0, 0}, {1, 0}, {1, 1}}));  // sibling unaffected

  // Three nested factors multiply to 10^27, far beyond 64 bits, yet combining them succeeds. The
  // failure comes only when the point (1, 0) is mapped, so the message names the source coordinate
  // 1.
  const std::string s = "scale(1000000000)";
  const auto deep = read_svg_polygons("<g transform='" + s + "'><g transform='" + s + "'><polygon transform='" + s +
                                          "' points='1 0 0 0 0 0'/></g></g>",
                                      default_import_limits());
  EXPECT_EQ(error_of(deep), "invalid integer coordinate: 1");

  std::string many;
  // Five factors of nearly 2^63 multiply to about 2^315, so here the combining itself overflows.
  // The groups are never closed and hold no polygon, which shows that the transform is evaluated
  // when its tag is read.
  for (int i = 0; i < 5; ++i) many += "<g transform='scale(9223372036854775807)'>";
  EXPECT_EQ(error_of(read_svg_polygons(many, default_import_limits())),
            "invalid SVG polygon input: integer transform overflow");
}

}  // namespace
}  // namespace nesting
