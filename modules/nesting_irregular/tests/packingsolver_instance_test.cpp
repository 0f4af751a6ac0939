// The PackingSolver polygon instance: the accepted subset (also over the
// table of cases the front end's readiness rule is tested with), the document
// written for a small order key by key, usable sizes, bin copies, rotations
// and the integer grid guard.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixture.hpp"
#include "nesting_irregular/packingsolver_polygon.hpp"
#include "nesting_types/json/writer.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"

#ifndef POLYGON_PACKINGSOLVER_SUBSET_CASES
#error "POLYGON_PACKINGSOLVER_SUBSET_CASES names the shared table of polygon PackingSolver subset cases"
#endif

namespace nesting {
namespace {

using irregular_fixture::part;
using irregular_fixture::rectangle_ring;
using irregular_fixture::stock;

// The ring starts at the origin and runs counter-clockwise, so it is already in normalised form
// and comes out unchanged in the document. Its slanted edge matters to the grid guard test,
// because a shape with only axis-parallel edges gets no guard there.
PolygonGeometry triangle_ring(std::int64_t side) { return PolygonGeometry{{{0, 0}, {side, 0}, {0, side}}, {}}; }

// One stock 1000 x 500, margins 10; a rectangle and a triangle.
IrregularNestingProject small_project() {
  IrregularNestingProject p;
  p.id = "ps";
  p.kerf = 1;
  p.item_item_clearance = 3;
  p.item_boundary_clearance = 4;
  p.stock = {stock("S", 1000, 500, 700)};
  p.parts = {part("R", rectangle_ring(120, 80), 2, {{0, 0}, {1, 90000}}),
             part("T", triangle_ring(60), 1, {{5, 270000}})};
  return p;
}

// Folds both outcomes into one string, so a test can compare refusals and successes alike: "built"
// stands for success, and any other text is the described error.
std::string subset_error(const IrregularNestingProject& project) {
  auto built = build_packingsolver_instance(project);
  return built ? std::string("built") : describe(built.error());
}

// The expected numbers follow from the small project: width 1000 - 10 - 10 = 980, height 500 - 10
// - 10 = 480, copies 2 + 1 = 3, and 90000 millidegrees become 90 degrees. Item spacing is 3, so
// kerf 1 is not added to clearance 3. The boundary clearance 4 travels in its own field and is not
// taken off the bin size.
TEST(PackingSolverInstance, WritesTheDocumentWithSortedKeysAndIntegers) {
  auto built = build_packingsolver_instance(small_project());
  ASSERT_TRUE(built.has_value()) << describe(built.error());
  // The comparison is on text, not on a JSON tree, so key order and number form count too: 90.0 in
  // place of 90 would fail.
  EXPECT_EQ(json::write_json_tree(*built),
            R"({"bin_types":[{"copies":3,"cost":700,"height":480,"item_bin_minimum_spacing":4,"type":"rectangle",)"
            R"("width":980}],"item_types":[{"allowed_rotations":[{"end":0,"mirror":false,"start":0},)"
            R"({"end":90,"mirror":false,"start":90}],"copies":2,"holes":[],"type":"polygon","vertices":[{"x":0,"y":0},)"
            R"({"x":120,"y":0},{"x":120,"y":80},{"x":0,"y":80}]},{"allowed_rotations":[{"end":270,"mirror":false,)"
            R"("start":270}],"copies":1,"holes":[],"type":"polygon","vertices":[{"x":0,"y":0},{"x":60,"y":0},)"
            R"({"x":0,"y":60}]}],"objective":"bin-packing-with-leftovers","parameters":{"item_item_minimum_spacing":3}})");
}

TEST(PackingSolverInstance, VerticesAreTheNormalisedRing) {
  IrregularNestingProject p = small_project();
  // Clockwise, moved away from the origin, with a collinear vertex.
  p.parts[1].geometry = PolygonGeometry{{{10, 10}, {10, 70}, {40, 40}, {70, 10}}, {}};
  auto built = build_packingsolver_instance(p);
  ASSERT_TRUE(built.has_value());
  // Moving the ring by (-10, -10) gives (0,0), (0,60), (30,30), (60,0). The vertex (30,30) lies on
  // the straight edge between its neighbours and is dropped, and reversing the direction yields
  // these three vertices.
  EXPECT_EQ((*built)["item_types"][1]["vertices"],
            nlohmann::json::parse(R"([{"x":0,"y":0},{"x":60,"y":0},{"x":0,"y":60}])"));
}

TEST(PackingSolverInstance, UsableSizeAndCopies) {
  IrregularNestingProject p = small_project();
  // The first two margins come off the width, 1000 - 10 - 20 = 970, and the last two off the
  // height, 500 - 5 - 15 = 480. The pairs have different sums, so mixing up the axes would show.
  p.stock[0].margins = Margins{10, 20, 5, 15};
  // A stated quantity is written as it stands, even though the project has only three part
  // instances to place.
  p.stock[0].available_quantity = 9;
  auto built = build_packingsolver_instance(p);
  ASSERT_TRUE(built.has_value());
  const auto& bin = (*built)["bin_types"][0];
  EXPECT_EQ(bin["width"], 970);
  EXPECT_EQ(bin["height"], 480);
  EXPECT_EQ(bin["copies"], 9);

  // Unlimited stock: one sheet per part instance (2 + 1 + 4). Validation
  // refuses quantity 0, so no valid project reaches the floor of one sheet.
  p.stock[0].available_quantity.reset();
  p.parts.push_back(part("F", rectangle_ring(10, 10), 4, {{0, 0}}));
  built = build_packingsolver_instance(p);
  ASSERT_TRUE(built.has_value()) << describe(built.error());
  EXPECT_EQ((*built)["bin_types"][0]["copies"], 7);
}

TEST(PackingSolverInstance, MarginsWiderThanTheSheetGiveNoDocument) {
  // Preparation validates the project first, and validation already refuses
  // margins that leave no usable region; the conversion's own overflow check
  // stays behind it as a second guard.
  const std::string no_region = "unsupported PackingSolver subset: invalid irregular project: stock S margins leave no "
                                "positive usable region";
  IrregularNestingProject p = small_project();
  // Here the width fails, as 600 + 500 exceeds 1000; the second case fails on the height, as 300 +
  // 300 exceeds 500. Only the start of the text is compared, which leaves room for further
  // validation messages after the stock one.
  p.stock[0].margins = Margins{600, 500, 0, 0};
  EXPECT_TRUE(subset_error(p).starts_with(no_region)) << subset_error(p);
  p.stock[0].margins = Margins{0, 0, 300, 300};
  EXPECT_TRUE(subset_error(p).starts_with(no_region)) << subset_error(p);
}

TEST(PackingSolverInstance, SubsetCheck) {
  // The case without stock expects this text and not validation's own message about missing stock,
  // so the stock count has to be checked before the project is validated.
  const std::string one_stock = "unsupported PackingSolver subset: exactly one stock type is required by the first converter";
  const std::string tracks = "unsupported PackingSolver subset: incompatible material, grain, and remnant semantics "
                             "require separate benchmark tracks";
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(IrregularNestingProject&);
    std::string expected;
  };
  // The material rule is one-sided. A part that names a material needs stock of that same
  // material, so steel on unspecified stock is refused, while a part without a material accepts
  // steel stock.
  const std::vector<Case> cases{
      {"two stock types", [](IrregularNestingProject& p) { p.stock.push_back(stock("S2", 500, 500, 1)); }, one_stock},
      {"no stock type", [](IrregularNestingProject& p) { p.stock.clear(); }, one_stock},
      {"stock grain", [](IrregularNestingProject& p) { p.stock[0].grain_direction = GrainDirection::AlongWidth; }, tracks},
      {"remnant", [](IrregularNestingProject& p) { p.stock[0].source_remnant_id = "rem-1"; }, tracks},
      {"part grain", [](IrregularNestingProject& p) { p.parts[1].grain_direction = GrainDirection::AlongHeight; }, tracks},
      {"steel on alu", [](IrregularNestingProject& p) { p.parts[0].material_id = "steel", p.stock[0].material_id = "alu"; },
       tracks},
      {"steel on any", [](IrregularNestingProject& p) { p.parts[0].material_id = "steel"; }, tracks},
      {"any on steel", [](IrregularNestingProject& p) { p.stock[0].material_id = "steel"; }, "built"},
      {"steel on steel",
       [](IrregularNestingProject& p) { p.parts[0].material_id = "steel", p.stock[0].material_id = "steel"; }, "built"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IrregularNestingProject p = small_project();
    c.change(p);
    EXPECT_EQ(subset_error(p), c.expected);
  }
}

// "parts[1].width" as the JSON pointer "/parts/1/width".
nlohmann::json::json_pointer case_pointer(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '.' || c == '[') out += '/';
    else if (c != ']') out += c;
  }
  return nlohmann::json::json_pointer("/" + out);
}

// The front end tells before a start which orders this check refuses; both
// sides read the same cases, each with its own text ("converter" here).
TEST(PackingSolverInstance, SharedSubsetCasesGiveTheConvertersAnswer) {
  // A file that cannot be opened leaves the text empty, and the parser then throws, so a wrong
  // path fails the test instead of passing with no cases.
  std::ifstream in(POLYGON_PACKINGSOLVER_SUBSET_CASES);
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json table = nlohmann::json::parse(text.str());
  // Guards against a table that parses but holds few or no cases, where the loop below would prove
  // little.
  ASSERT_GE(table.at("cases").size(), 10u);
  for (const auto& c : table.at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    nlohmann::json document = table.at("base");
    // Each case edits its own copy of the base. Indexing by pointer creates a member that is
    // absent, so a case can also add an optional field.
    for (const auto& [path, value] : c.at("set").items()) document[case_pointer(path)] = value;
    auto project = deserialize_irregular_nesting_project_from_value(document);
    ASSERT_TRUE(project.has_value()) << project.error().message;
    const auto checked = check_packingsolver_subset(*project);
    // A null "converter" means the order is accepted; otherwise it holds the refusal text without
    // the common prefix.
    if (c.at("converter").is_null()) {
      EXPECT_TRUE(checked.has_value()) << describe(checked.error());
    } else {
      // Must be an ASSERT, as the next line reads the error, which exists only when the check
      // refused.
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(describe(checked.error()), "unsupported PackingSolver subset: " + c.at("converter").get<std::string>());
    }
  }
}

TEST(PackingSolverInstance, InvalidGeometryIsAnUnsupportedSubset) {
  IrregularNestingProject p = small_project();
  // The edges (0,0)-(10,10) and (10,0)-(0,10) cross at (5,5). The validation failure is reported
  // under the subset prefix, so callers see one kind of refusal.
  p.parts[1].geometry = PolygonGeometry{{{0, 0}, {10, 10}, {10, 0}, {0, 10}}, {}};  // bow tie
  const std::string error = subset_error(p);
  EXPECT_TRUE(error.starts_with("unsupported PackingSolver subset: ")) << error;
}

TEST(PackingSolverInstance, IntegerGridGuard) {
  // Varies one part type on a 1000 x 1000 sheet; kerf is the only spacing between items that it
  // sets, so passing 0 removes the reason for a guard.
  auto guarded = [](std::uint32_t copies, PolygonGeometry ring, std::uint64_t kerf) {
    IrregularNestingProject p;
    p.id = "g";
    p.kerf = kerf;
    p.item_boundary_clearance = 1;
    p.stock = {stock("S", 1000, 1000, 1)};
    p.parts = {part("P", std::move(ring), copies, {{0, 0}, {1, 90000}})};
    return integer_grid_guard_units(p);
  };
  const PolygonGeometry l_shape = irregular_fixture::l_ring();
  // The guard starts at 25 copies: 24 give 0 units, and 25 of the same triangle give 2.
  EXPECT_EQ(guarded(24, triangle_ring(50), 1), 0U);
  EXPECT_EQ(guarded(25, triangle_ring(50), 1), 2U);
  EXPECT_EQ(guarded(25, triangle_ring(50), 0), 0U);   // no spacing asked for
  EXPECT_EQ(guarded(25, l_shape, 1), 0U);              // only axis-parallel edges
  // Margins leave 980, the boundary clearance of 1 on both sides leaves 978, and the guard of 2
  // leaves 976. A side of 976 still fits and keeps the guard; 977 does not, so the answer is 0.
  EXPECT_EQ(guarded(25, triangle_ring(977), 1), 0U);  // 980 usable, 976 guarded
  EXPECT_EQ(guarded(25, triangle_ring(976), 1), 2U);

  // A quarter turn fits by swapped sides.
  IrregularNestingProject p;
  p.id = "g";
  p.item_item_clearance = 2;
  p.stock = {stock("S", 1000, 300, 1)};
  // The usable region is 980 x 280. Upright, the 200 x 900 part is too high, but turned it
  // measures 900 x 200 and fits, so the result depends on the listed orientation.
  p.parts = {part("P", PolygonGeometry{{{0, 0}, {200, 0}, {0, 900}}, {}}, 30, {{0, 90000}})};
  EXPECT_EQ(integer_grid_guard_units(p), 2U);
  p.parts[0].allowed_orientations = {{0, 0}};
  EXPECT_EQ(integer_grid_guard_units(p), 0U);
  // A boundary clearance too large for a signed value never overflows.
  p.parts[0].allowed_orientations = {{0, 90000}};
  p.item_boundary_clearance = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(integer_grid_guard_units(p), 0U);
  // This value fits a signed 64-bit integer, but twice the value, as needed for both sides, does
  // not. It tests the doubling, where the previous value tests the conversion.
  p.item_boundary_clearance = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - 1;
  EXPECT_EQ(integer_grid_guard_units(p), 0U);
}

TEST(PackingSolverInstance, ErrorsDisplayTheirMessages) {
  EXPECT_EQ(describe(PackingSolverPolygonError::inexact_coordinate("89.5")),
            "PackingSolver coordinate 89.5 is not an exact integer placement");
  // Several validation messages are joined with "; " in the order given.
  EXPECT_EQ(describe(PackingSolverPolygonError::validation_failed({"a", "b"})),
            "PackingSolver certificate failed Veltrix validation: a; b");
  EXPECT_EQ(describe(PackingSolverPolygonError::invalid_certificate("bins are missing")),
            "invalid PackingSolver irregular certificate: bins are missing");
}

}  // namespace
}  // namespace nesting
