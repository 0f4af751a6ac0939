// Tests of polygon project validation: the fixture project is valid, and
// each faulty order gives exactly its messages in the fixed check order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "nesting_irregular/project_validation.hpp"

namespace nesting {
namespace {

using namespace irregular_fixture;

// Checks the flag and the list separately. The other tests start from this project, so their exact
// message lists hold only while it has no faults of its own.
TEST(IrregularProjectValidation, FixtureProjectIsValid) {
  const ValidationReport report = validate_irregular_project(project());
  EXPECT_TRUE(report.valid);
  EXPECT_EQ(report.errors, std::vector<std::string>{});
}

TEST(IrregularProjectValidation, EveryHeaderFaultInTableOrderBeforeAnythingElse) {
  IrregularNestingProject p = project();
  p.schema_version = 1;
  p.problem_family = ProblemFamily::Box3d;
  p.geometry_mode = GeometryMode::Rectangular;
  p.geometry_version = 0;
  // Blank means blank after Unicode white space is removed, not just ASCII spaces, so this id
  // counts as empty although it holds four bytes.
  p.id = "\xE2\x80\x83 ";  // an em space and a blank
  p.unit = "";
  p.stock.clear();
  p.parts.clear();
  p.machine.require_guillotine = true;
  p.machine.allow_common_line = true;
  // The speed is optional: zero is refused because it is set, while the fixture project passes
  // without a message.
  p.machine.cut_speed_units_per_minute = 0;
  p.kerf = 1'000'000'001;
  // The limit is inclusive, so this field has no line in the expected list, while its neighbours,
  // one unit higher, each have one.
  p.item_item_clearance = 1'000'000'000;  // exactly the limit passes
  p.item_boundary_clearance = 1'000'000'001;
  p.minimum_reusable_width = 1'000'000'001;
  p.minimum_reusable_height = 1'000'000'001;
  EXPECT_EQ(validate_irregular_project(p).errors,
            (std::vector<std::string>{
                "unsupported project schema version 1; expected 2",
                "irregular nesting requires problem_family sheet_2d",
                "irregular nesting requires geometry_mode irregular",
                "unsupported geometry version 0; expected 1",
                "project id must not be empty",
                "project unit must not be empty",
                "project must define at least one stock sheet type",
                "project must define at least one irregular part type",
                "guillotine cutting is not supported for irregular projects",
                "common-line cutting is not supported for irregular projects",
                "machine cut speed must be positive when configured",
                "kerf 1000000001 exceeds the safe geometry limit 1000000000",
                "item-boundary clearance 1000000001 exceeds the safe geometry limit 1000000000",
                "minimum reusable width 1000000001 exceeds the safe geometry limit 1000000000",
                "minimum reusable height 1000000001 exceeds the safe geometry limit 1000000000",
            }));
}

// An empty expected list means that the edited project must still be valid.
struct Case {
  const char* name;
  std::function<void(IrregularNestingProject&)> edit;
  std::vector<std::string> expected;
};

// Whole lists are compared, so a missing, extra or reordered message fails a case. Stock messages
// are grouped by sheet, not by kind of fault: all those for S-big come before those for R.
TEST(IrregularProjectValidation, FaultyOrdersGiveTheirExactMessages) {
  const std::vector<Case> cases = {
      {"stock faults",
       [](auto& p) {
         // Width 0 breaks the positive rule and height 2000000000 the upper limit, so one sheet
         // yields both dimension messages. An id already in use does not stop the remaining checks
         // of that sheet.
         StockSheetType bad = stock("S-big", 0, 2'000'000'000, 0);  // duplicate id too
         bad.available_quantity = 0;
         // An empty string is a fault of its own, distinct from a material that is not set, which
         // is allowed on ordinary stock.
         bad.material_id = "";
         bad.source_remnant_id = "";
         p.stock.push_back(bad);
         StockSheetType remnant = stock("R", 1000, 500, 0);
         // R names a remnant source but no material, which is what brings up the message about
         // remnant-backed stock.
         remnant.source_remnant_id = "rem-1";
         remnant.margins = {600, 400, 0, 0};  // 1000 is not smaller than 1000
         p.stock.push_back(remnant);
         p.stock.push_back(stock(" ", 100, 100, 0));
       },
       {"duplicate stock sheet id: S-big", "stock S-big must have positive dimensions",
        "stock S-big dimensions exceed the safe geometry limit 1000000000", "stock S-big has zero available quantity",
        "stock S-big has an empty material id", "stock S-big has an empty remnant source id",
        "stock S-big margins leave no positive usable region", "remnant-backed stock R must define a material id",
        "stock R margins leave no positive usable region", "stock sheet id must not be empty"}},
      {"margins one short of the width leave a usable region",
       [](auto& p) { p.stock[0].margins = {600, 199, 0, 0}; },
       {}},
      {"three stock types with one id give two duplicate messages",
       [](auto& p) {
         // Each sheet after the first one with the same id reports it again, so three equal ids
         // give two messages, not one.
         p.stock[1].id = "S-big";
         p.stock.push_back(stock("S-big", 100, 100, 0));
       },
       {"duplicate stock sheet id: S-big", "duplicate stock sheet id: S-big"}},
      {"import faults",
       [](auto& p) {
         GeometryImportRecord ok;
         ok.geometry_version = 1;
         ok.coordinate_scale = {1, 1};
         // Identifiers need to be unique only within one import. This "a" does not count against
         // the next record, which gets a single repeat message for its own second "a".
         ok.source_identifiers = {"a"};
         GeometryImportRecord bad;
         bad.geometry_version = 3;
         bad.coordinate_scale = {1, 0};
         bad.source_identifiers = {"a", "", "a", "b"};
         // Only "b" is known. The empty name is reported as unknown even though the list above
         // contains an empty identifier, so empty identifiers do not count as sources; that
         // message therefore ends in a blank.
         bad.polygon_warnings = {{"b", {}}, {"", {}}, {"c", {}}};
         p.imports = {ok, bad};
       },
       {"import 1 uses geometry version 3, expected 1", "import 1 has an invalid coordinate scale",
        "import 1 contains an empty source identifier", "import 1 repeats source identifier a",
        "import 1 warnings reference unknown source ", "import 1 warnings reference unknown source c"}},
      {"quantity, rectangle geometry and no orientations; no fit message",
       [](auto& p) {
         // The fit test needs a polygon and at least one orientation. With neither, only the
         // direct faults are listed, with no follow-up message about sheets.
         p.parts[0].quantity = 0;
         p.parts[0].geometry = RectangleGeometry{300, 100};
         p.parts[0].allowed_orientations.clear();
       },
       {"part rect must have a positive quantity", "irregular part rect must use polygon geometry",
        "part rect must define at least one allowed orientation"}},
      {"orientation list faults suppress the fit test",
       [](auto& p) {
         // The second entry repeats both the id and the angle of the first and so gives two
         // messages. The 5000 x 5000 ring would be too large for the sheets, which shows that the
         // fit test was skipped and not passed.
         p.parts[0].allowed_orientations = {{1, 0}, {1, 0}, {2, 45000}};
         p.parts[0].geometry = rectangle_ring(5000, 5000);
       },
       {"part rect repeats orientation id 1", "part rect repeats orientation angle 0",
        "part rect uses unsupported orientation angle 45000 millidegrees"}},
      {"ids, material, holes and a contour that does not normalise",
       [](auto& p) {
         // The second part takes the id of the first. Its empty material does not suppress the fit
         // test, unlike a faulty orientation list, so it gets a fit message too.
         p.parts[1].id = "rect";
         p.parts[1].material_id = "";
         // The edges (0,0)-(4,4) and (4,0)-(0,2) cross, so there is no normalised contour and no
         // fit message follows. The blank part id is also used as the polygon id, which is why the
         // geometry message complains about an empty id as well.
         p.parts.push_back(part("\t", PolygonGeometry{{{0, 0}, {4, 4}, {4, 0}, {0, 2}}, {{{1, 1}, {2, 1}, {2, 2}}}}, 1,
                                {{0, 0}}));
       },
       {"duplicate part type id: rect", "part rect has an empty material id",
        // no stock type has the (empty) material either
        "part rect cannot fit any compatible stock sheet in an allowed orientation", "part type id must not be empty",
        "part \t contains holes, which are not supported in schema version 2",
        "part \t: invalid polygon: polygon id must not be empty; polygon edges self-intersect"}},
      {"part too large for every sheet",
       [](auto& p) { p.parts[0].geometry = rectangle_ring(2000, 100); },
       {"part rect cannot fit any compatible stock sheet in an allowed orientation"}},
      {"material and grain select no compatible stock",
       [](auto& p) {
         // Size plays no part here: the part asks for steel, the first sheet is oak, and no other
         // sheet offers steel.
         p.parts[0].material_id = "steel";
         p.stock[0].material_id = "oak";
       },
       {"part rect cannot fit any compatible stock sheet in an allowed orientation"}},
      {"instance count beyond the limit",
       [](auto& p) {
         // 600000 + 400001 = 1000001, one more than allowed. The limit applies to the sum over all
         // part types, as neither quantity exceeds it alone.
         p.parts[0].quantity = 600'000;
         p.parts[1].quantity = 400'001;
       },
       {"project requests 1000001 part instances, more than the limit of 1000000"}},
  };
  for (const Case& c : cases) {
    // A fresh project for each case keeps edits from adding up.
    IrregularNestingProject p = project();
    c.edit(p);
    const ValidationReport report = validate_irregular_project(p);
    EXPECT_EQ(report.errors, c.expected) << c.name;
    EXPECT_EQ(report.valid, c.expected.empty()) << c.name;
  }
}

// A 300 x 100 polygon on one 250 x 400 stock type with no margins or
// boundary clearance fits only turned by a quarter.
TEST(IrregularProjectValidation, FitTestTurnsThePartAndHonoursMaterialAndGrain) {
  // Unturned, 300 is wider than the 250 sheet; a quarter turn gives 100 x 300, which fits inside
  // 250 x 400. One fitting orientation is enough for a valid project.
  IrregularNestingProject p = project();
  p.item_boundary_clearance = 0;
  p.stock = {stock("narrow", 250, 400, 0)};
  p.stock[0].margins = {};
  p.parts = {part("r", rectangle_ring(300, 100), 1, {{0, 0}, {1, 90000}})};
  EXPECT_TRUE(validate_irregular_project(p).valid);
  // A half turn keeps the 300 x 100 extents, so neither listed orientation fits.
  p.parts[0].allowed_orientations = {{0, 0}, {2, 180000}};
  EXPECT_EQ(validate_irregular_project(p).errors,
            std::vector<std::string>{"part r cannot fit any compatible stock sheet in an allowed orientation"});

  // Grain along the width on a sheet with grain along the height matches
  // only in the quarter-turned orientations.
  p.stock = {stock("wide", 1000, 1000, 0)};
  p.stock[0].material_id = "steel";
  // On a 1000 x 1000 sheet size no longer decides, which leaves grain and material as the only
  // reasons for refusal.
  p.stock[0].grain_direction = GrainDirection::AlongHeight;
  p.parts[0].material_id = "steel";
  p.parts[0].grain_direction = GrainDirection::AlongWidth;
  p.parts[0].allowed_orientations = {{0, 0}, {2, 180000}};
  EXPECT_FALSE(validate_irregular_project(p).valid);
  // Turning by 270 degrees brings the part's grain from the width to the height, like the sheet's.
  // The orientation at 0 still does not match, but one match suffices.
  p.parts[0].allowed_orientations = {{0, 0}, {3, 270000}};
  EXPECT_TRUE(validate_irregular_project(p).valid);
  // A part that names a material does not accept a sheet without one, even with matching grain and
  // enough room.
  p.stock[0].material_id.reset();
  EXPECT_FALSE(validate_irregular_project(p).valid);
}

TEST(IrregularProjectValidation, BoundaryClearanceCountsTwiceInTheFit) {
  IrregularNestingProject p = project();
  p.stock = {stock("s", 330, 130, 0)};  // usable 310 x 110 before the clearance
  p.parts = {part("r", rectangle_ring(300, 100), 1, {{0, 0}})};
  p.item_boundary_clearance = 5;  // 300 x 100 fits exactly
  EXPECT_TRUE(validate_irregular_project(p).valid);
  // With 6 on each side the region shrinks to 310 - 12 = 298 by 110 - 12 = 98, too small for 300 x
  // 100. Counted once, the clearance would leave 304 x 104 and the part would wrongly pass.
  p.item_boundary_clearance = 6;
  EXPECT_FALSE(validate_irregular_project(p).valid);
}

}  // namespace
}  // namespace nesting
