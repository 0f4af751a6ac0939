// From a drawing to a layout through the public entries: DXF and SVG
// documents are reviewed, their contours become the part types of a project,
// the contact decoder lays them out, and the independent validator accepts
// the layout.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "nesting_irregular/contact_decoder.hpp"
#include "nesting_irregular/import_review.hpp"
#include "nesting_irregular/result_validation.hpp"

namespace nesting {
namespace {

using irregular_fixture::part;
using irregular_fixture::stock;

// The bracket starts at (300, 300) and runs clockwise, so it has to be both reversed and moved
// before it can serve as a part. Its arms are 40 wide and 100 long.
const std::string kDxf =
    "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n"
    // A 120 × 80 plate.
    "0\nLWPOLYLINE\n5\nA1\n8\n0\n90\n4\n70\n1\n10\n0\n20\n0\n10\n120\n20\n0\n10\n120\n20\n80\n10\n0\n20\n80\n"
    // An L bracket, drawn clockwise from (300, 300).
    "0\nLWPOLYLINE\n5\nB2\n8\n0\n90\n6\n70\n1\n10\n300\n20\n300\n10\n300\n20\n400\n10\n340\n20\n400\n"
    "10\n340\n20\n340\n10\n400\n20\n340\n10\n400\n20\n300\n"
    "0\nENDSEC\n0\nEOF\n";

// The group's translation puts the hexagon at x 200..280 and y 200..270, so the reader has to
// apply the transform, and the contour then moves back to the origin.
const std::string kSvg =
    "<svg viewBox=\"0 0 500 500\" width=\"500mm\" height=\"500mm\">"
    "<polygon id=\"tri\" points=\"0,0 150,0 0,90\"/>"
    "<g transform=\"translate(200 200)\"><polygon id=\"hex\" points=\"20,0 60,0 80,35 60,70 20,70 0,35\"/></g>"
    "</svg>";

// Each contour becomes a part type with its source id as the part id, four copies and two allowed
// angles. The margin of 10 plus the boundary clearance of 3 leaves 574 x 374 of the 600 x 400
// sheet.
IrregularNestingProject project_of(const GeometryImportReview& review) {
  IrregularNestingProject p;
  p.id = "imported";
  p.kerf = 2;
  p.item_item_clearance = 1;
  p.item_boundary_clearance = 3;
  p.stock = {stock("sheet", 600, 400, 1'000'000)};
  p.imports = {review.record};
  for (const ImportedContour& contour : review.contours)
    p.parts.push_back(part(contour.source_id, PolygonGeometry{contour.outer, {}}, 4, {{0, 0}, {1, 90000}}));
  return p;
}

TEST(ImportToLayout, DrawingsBecomeValidatedLayouts) {
  struct Case {
    const char* name;
    ImportFormat format;
    const std::string* content;
  };
  const Case cases[] = {{"dxf", ImportFormat::DxfLwPolyline, &kDxf}, {"svg", ImportFormat::SvgPolygon, &kSvg}};
  for (const Case& c : cases) {
    auto review = review_geometry_import(GeometryImportReviewRequest{c.format, *c.content, {1, 1}});
    ASSERT_TRUE(review) << c.name << ": " << describe(review.error());
    ASSERT_EQ(review->contours.size(), 2u) << c.name;
    const IrregularNestingProject project = project_of(*review);

    // Nothing but the project is set, so the decoder runs with the default values of its other
    // parameters.
    IrregularContactRunParameters parameters;
    parameters.project = project;
    auto layout = decode_irregular_layout(parameters);
    ASSERT_TRUE(layout) << c.name << ": " << describe(layout.error());
    EXPECT_EQ(layout->result.decoder, "irregular_contact_v1");
    // Two contours with four copies each make eight instances, and none of them may be left over.
    EXPECT_TRUE(layout->result.unplaced_part_ids.empty()) << c.name;
    // The validator gets the project again, next to the result, and so judges the layout against
    // the same input the decoder had.
    const ValidationReport report = validate_irregular_result(project, layout->result);
    EXPECT_TRUE(report.valid) << c.name << ": " << (report.errors.empty() ? "" : report.errors.front());
  }
}

}  // namespace
}  // namespace nesting
