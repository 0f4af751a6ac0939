// Documents held as JSON trees: records written directly and through a tree
// (same members, sorted keys, equal records back), floats in shortest
// round-trip form and non-finite ones as null, reading text into trees
// (later duplicate wins, depth limit), the consuming conversions, the
// rectangle PackingSolver external-run tree and the limits read back from
// it, and the analysis of a selected rectangle run.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nesting_core/metrics.hpp"
#include "nesting_types/json/writer.hpp"
#include "nesting_types/boxes/box_project_json.hpp"
#include "nesting_types/polygons/irregular_packing_analysis_json.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"
#include "nesting_types/polygons/irregular_solve_result_json.hpp"
#include "nesting_service/json_tree.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"
#include "nesting_types/polygons/part_geometry_json.hpp"
#include "nesting_types/rectangles/reusable_waste_json.hpp"
#include "nesting_types/rectangles/solve_result_json.hpp"

namespace nesting {
namespace {

// The sample order that several tests share. Its id needs escaping, its optional members are left
// empty to show how they are written, and its numbers are chosen so that swapped members would
// show.
NestingProjectWire rect_project() {
  NestingProjectWire p;
  p.id = "r\t\"1\"";
  p.kerf = 3;
  p.machine.cut_speed_units_per_minute = 1000;
  // The four margins differ, so the expected text below proves their order: left 1, right 2, top
  // 3, bottom 4.
  p.stock = {StockSheetType{"s1", "oak", 1000, 500, std::nullopt, 7, Margins{1, 2, 3, 4}, GrainDirection::AlongWidth,
                            std::nullopt}};
  p.parts = {PartType{"p1", "oak", "shelf", 300, 200, 2, true, GrainDirection::None, std::nullopt}};
  return p;
}

TEST(JsonTreeTest, RecordThroughATreeHasSortedKeysAndReadsBack) {
  const NestingProjectWire p = rect_project();
  const std::string direct = write_nesting_project_json(p);
  const std::string via_tree = json::write_json_tree(nesting_project_to_value(p));
  // A search with rfind from position 0 can match only at the start, so this is a prefix test. The
  // direct writer begins with schema_version, which sorted keys would put near the end.
  EXPECT_EQ(direct.rfind(R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"rectangular","id":)", 0), 0u);
  // The tree keeps its object keys sorted, so geometry_mode comes first here. Empty optionals such
  // as order_id are written as null and not left out.
  EXPECT_EQ(via_tree,
            R"({"geometry_mode":"rectangular","id":"r\t\"1\"","kerf":3,"machine":{"allow_common_line":false,)"
            R"("cut_speed_units_per_minute":1000,"pierce_time_ms":0,"require_guillotine":false},"parts":[{)"
            R"("grain_direction":"none","height":200,"id":"p1","label":"shelf","material_id":"oak","order_id":null,)"
            R"("quantity":2,"rotation_allowed":true,"width":300}],"problem_family":"sheet_2d","schema_version":2,)"
            R"("stock":[{"available_quantity":null,"cost_micros":7,"grain_direction":"along_width","height":500,)"
            R"("id":"s1","margins":{"bottom":4,"left":1,"right":2,"top":3},"material_id":"oak",)"
            R"("source_remnant_id":null,"width":1000}],"unit":"mm"})");
  // Same members either way; both read back into an equal record.
  EXPECT_EQ(nlohmann::json::parse(direct), nlohmann::json::parse(via_tree));
  // The reader must not depend on the order of members, so it gets the declared order and the
  // sorted one.
  for (const std::string& text : {direct, via_tree}) {
    auto back = parse_nesting_project_json(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, p);
  }
  // The same record read from the tree itself, with no text in between.
  auto from_tree = deserialize_nesting_project_wire_from_value(nesting_project_to_value(p));
  ASSERT_TRUE(from_tree);
  EXPECT_EQ(*from_tree, p);
}

TEST(JsonTreeTest, FloatsShortestAndNonFiniteAsNull) {
  struct Case {
    double value;
    const char* text;
  };
  // The values cover the edges of the form: 1.0 keeps its fraction so that it still reads as a
  // float, 0.0001 is written plainly but 1.5e-7 with an exponent, and the smallest subnormal and
  // the largest finite double must survive.
  const std::vector<Case> cases = {
      {1.0, "1.0"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1e300, "1e300"}, {5e-324, "5e-324"},
      {123456.789, "123456.789"}, {1e16, "1e16"}, {0.0001, "0.0001"}, {1.5e-7, "1.5e-7"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    const std::string text = json::write_json_tree(nlohmann::json{{"v", c.value}});
    EXPECT_EQ(text, std::string(R"({"v":)") + c.text + "}");
    auto back = parse_json_tree(text);
    ASSERT_TRUE(back) << text;
    // Exact equality is meant here, since the shortest round-trip text must give back the very
    // same double.
    EXPECT_EQ((*back)["v"].get<double>(), c.value) << text;
  }
  // JSON has no notation for these values. The 1 beside them is an integer and is written without
  // a fraction, unlike the 1.0 above.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
    EXPECT_EQ(json::write_json_tree(nlohmann::json::array({bad, 1})), "[null,1]");
}

TEST(JsonTreeTest, ReadingTextIntoATree) {
  // The large number is 2^64 - 1, the top of the unsigned 64-bit range, and would lose digits as a
  // double. The first "b" is replaced as a whole, not merged, so its x and y are gone from the
  // result.
  auto t = parse_json_tree(R"( {"b":{"y":1,"x":2},"a":[true,null,-3,18446744073709551615],"b":{"z":0}} )");
  ASSERT_TRUE(t) << t.error().message;
  // The later value replaces the earlier one; keys come out sorted.
  EXPECT_EQ(json::write_json_tree(*t), R"({"a":[true,null,-3,18446744073709551615],"b":{"z":0}})");
  // The same repetition in a record read directly is refused.
  auto direct = parse_nesting_project_json(R"({"id":"a","id":"b","stock":[],"parts":[]})");
  ASSERT_FALSE(direct);
  // Column 14 is the closing quote of the second "id", so the repetition is refused as soon as the
  // name is read, before its value.
  EXPECT_EQ(direct.error().message, "duplicate field `id` at line 1 column 14");

  // Builds n opening brackets followed by n closing ones, so nested(2) is [[]].
  const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse_json_tree(nested(127)));
  auto deep = parse_json_tree(nested(128));
  ASSERT_FALSE(deep);
  // A depth of 127 is still read. The refusal comes at the 128th opening bracket, before any
  // closing one is reached.
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 128");
  auto trailing = parse_json_tree("{} x");
  ASSERT_FALSE(trailing);
  // The space after the document is accepted, so the column is that of the x.
  EXPECT_EQ(trailing.error().message, "trailing characters at line 1 column 4");
}

TEST(JsonTreeTest, TreeValuesAndTheReadersOfTheirFields) {
  // A doubled area is a string in the tree and reads back as the number.
  IrregularSolveResult r;
  r.project_id = "p";
  r.metrics.purchased_area_twice = 5;
  // This is 2^64, one more than an unsigned 64-bit number can hold, which is why areas travel as
  // strings. The cast has to come before the shift, because shifting a plain int by 64 bits is
  // undefined.
  r.metrics.waste_area_twice = static_cast<unsigned __int128>(1) << 64;
  const nlohmann::json tree = irregular_solve_result_to_value(r);
  // Small areas are strings too, so a reader meets one form whatever the size.
  EXPECT_EQ(tree["metrics"]["purchased_area_twice"], "5");
  EXPECT_EQ(tree["metrics"]["waste_area_twice"], "18446744073709551616");
  auto back = deserialize_irregular_solve_result_from_value(tree);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, r);
  // A negative signed value becomes a negative number, which an unsigned field refuses.
  const nlohmann::json point = point_to_value({-5, 12});
  EXPECT_EQ(json::write_json_tree(point), R"({"x":-5,"y":12})");
  // Only x is out of range, as y and z are valid, so the error can come from no other member.
  auto dims = deserialize_dimensions_from_value(nlohmann::json{{"x", point["x"]}, {"y", 1}, {"z", 1}});
  ASSERT_FALSE(dims);
  EXPECT_EQ(dims.error().message, "invalid value: integer `-5`, expected u64");
  EXPECT_EQ(json::write_json_tree(point_list_to_value({})), "[]");
  EXPECT_EQ(json::write_json_tree(string_list_to_value({"a", "\x01"})), R"(["a","\u0001"])");
  EXPECT_EQ(json::write_json_tree(string_value_from_str("x")), R"("x")");
}

TEST(JsonTreeTest, ConsumingProjectConversionAndBoxProjectTree) {
  // The project is built twice so that the consuming conversion gets one of its own. Its tree must
  // equal the one from the conversion that leaves its input alone.
  EXPECT_EQ(nesting_project_into_value(rect_project()), nesting_project_to_value(rect_project()));

  // The members not set here keep their defaults and must come back equal too.
  BoxProject bp;
  bp.schema_version = 1;
  bp.problem_family = "box_3d";
  bp.unit = "mm";
  bp.id = "b";
  bp.entrance = EntranceFace::XMin;
  const nlohmann::json bp_tree = box_project_to_value(bp);
  auto bp_back = deserialize_box_project_from_value(bp_tree);
  ASSERT_TRUE(bp_back);
  EXPECT_EQ(*bp_back, bp);
}

TEST(JsonTreeTest, RectangleExternalRunTree) {
  // The values differ from one another, so the text below shows where each one lands. The engine
  // name and the material_partitioning sentence are not in this list: the conversion adds them.
  RectangleExternalRun run{true, "abc", "c0ffee", "linux-x86_64", {"d1", "d2"}, 12.25, 4021};
  EXPECT_EQ(json::write_json_tree(rectangle_external_run_to_value(run)),
            R"({"certificate_sha256":["d1","d2"],"engine":"packingsolver_rectangle","executable_sha256":"abc",)"
            R"("material_partitioning":"specific materials first, remaining stock for unspecified parts",)"
            R"("runtime_ms":4021,"runtime_target":"linux-x86_64","time_limit_reached":true,)"
            R"("time_limit_seconds":12.25,"upstream_commit":"c0ffee"})");
  // Without a limit the key stays and holds null, and without certificates the list stays and is
  // empty.
  run.time_limit_seconds.reset();
  run.certificate_sha256.clear();
  const nlohmann::json no_limit = rectangle_external_run_to_value(run);
  EXPECT_TRUE(no_limit["time_limit_seconds"].is_null());
  EXPECT_EQ(no_limit["certificate_sha256"], nlohmann::json::array());
  // An infinite limit also becomes null in the text, so a reader of the text cannot tell it from a
  // run without a limit.
  run.time_limit_seconds = std::numeric_limits<double>::infinity();
  EXPECT_NE(json::write_json_tree(rectangle_external_run_to_value(run)).find(R"("time_limit_seconds":null)"),
            std::string::npos);
}

TEST(JsonTreeTest, ExternalRunLimitsReadWhatTheWritersWrite) {
  // The rectangle run writes a float; written as text and read back it gives the same value.
  RectangleExternalRun run;
  // The sum is 0.30000000000000004 and not 0.3, so a writer that rounded to fewer digits would
  // fail the comparison.
  run.time_limit_seconds = 0.1 + 0.2;
  run.time_limit_reached = true;
  auto text_back = parse_json_tree(json::write_json_tree(rectangle_external_run_to_value(run)));
  ASSERT_TRUE(text_back);
  EXPECT_EQ(read_external_run_limits(*text_back), (ExternalRunLimits{0.1 + 0.2, true}));
  struct Case {
    const char* external;
    ExternalRunLimits limits;
  };
  // A whole number is taken as a float. A negative limit, a limit given as a string and a 1 in
  // place of true are ignored, not converted, and leave the defaults. A tree that is not an object
  // gives the defaults as well, without an error.
  const std::vector<Case> cases = {
      {R"({"time_limit_seconds":30,"time_limit_reached":false})", {30.0, false}},
      {R"({"time_limit_seconds":null,"time_limit_reached":true})", {std::nullopt, true}},
      {R"({"time_limit_seconds":-1})", {}},
      {R"({"time_limit_seconds":"30","time_limit_reached":1})", {}},
      {R"([30])", {}},
      {R"(null)", {}},
  };
  for (const auto& c : cases) {
    auto tree = parse_json_tree(c.external);
    ASSERT_TRUE(tree);
    EXPECT_EQ(read_external_run_limits(*tree), c.limits) << c.external;
  }
  // No external run at all reads the same as one that says nothing about limits.
  EXPECT_EQ(read_external_run_limits(std::nullopt), ExternalRunLimits{});
}

TEST(JsonTreeTest, SelectedRectangleAnalysis) {
  const NestingProjectWire project = rect_project();
  SolveResultWire solution;
  solution.project_id = project.id;
  solution.decoder = "maxrects_bssf";
  SheetLayout sheet;
  sheet.stock_type_id = "s1";
  sheet.material_id = "oak";
  sheet.width = 1000;
  sheet.height = 500;
  sheet.placements = {Placement{"p1#1", "p1", "shelf", 1, 3, 300, 200, false, std::nullopt}};
  solution.sheets = {sheet};
  const nlohmann::json tree = solve_result_to_value(solution);
  // A full copy taken before the call, so a change made to the tree during the analysis would
  // show.
  const nlohmann::json copy = tree;
  auto analysis = selected_rectangle_analysis_value(project, tree);
  ASSERT_TRUE(analysis) << analysis.error().message;
  EXPECT_EQ(tree, copy);  // the solution tree is left as it was
  ASSERT_EQ(analysis->size(), 1u);
  // The expected value is computed from the typed sheets, so it also checks that the analysis read
  // the sheets back from the tree correctly.
  EXPECT_EQ((*analysis)["waste"],
            reusable_waste_metrics_to_value(compute_reusable_waste_metrics(project, solution.sheets, 0, 0)));
  // The solution of a selected rectangle run lists its members in sorted order.
  EXPECT_EQ(json::write_json_tree(tree).rfind(R"({"cut_plans":)", 0), 0u);

  // A tree of the wrong type comes back as an error with a message, not as an exception.
  auto bad = selected_rectangle_analysis_value(project, nlohmann::json(5));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid type: integer `5`, expected struct SolveResultWire");
}

}  // namespace
}  // namespace nesting
