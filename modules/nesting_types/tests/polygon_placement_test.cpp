// Polygon placement and polygon sheet documents: round trips, the array
// form with and without an order id, exact text and tree key orders, and the
// reader messages (including a bad placement failing its sheet).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/json/writer.hpp"
#include "nesting_types/polygons/polygon_placement_json.hpp"

namespace nesting {
namespace {

using doc_test::ErrorCase;
using doc_test::parse_tree;
using doc_test::read_whole;

// Chosen for its edges: 65535 is the largest orientation id a u16 can hold, the translation has a
// negative part, and the quotes in the order id must be escaped when written.
const PolygonPlacement kWithOrder{"a#1", "a", 3, 65535, {5, -7}, "order-\"9\""};
// The counterpart with zeros throughout and no order id, used to pin down how an absent optional
// is written.
const PolygonPlacement kWithoutOrder{"b#2", "b", 0, 0, {0, 0}, std::nullopt};

// Gives the text writer's output as a string, so that the exact-text test and the round trip use
// the same path.
std::string placement_text(const PolygonPlacement& p) {
  std::string out;
  json::JsonWriter w(out);
  write_polygon_placement_json(w, p);
  return out;
}

TEST(PolygonPlacementTest, ExactTextAndTreeKeyOrder) {
  // An absent order id is written as null and not left out. The text follows the declared field
  // order.
  EXPECT_EQ(placement_text(kWithoutOrder),
            R"({"part_instance_id":"b#2","part_type_id":"b","sheet_index":0,"orientation_id":0,)"
            R"("translation":{"x":0,"y":0},"order_id":null})");
  // The tree form sorts its keys, so order_id moves from last place to first. The comparison is
  // with literal text, which makes any renamed key show up here.
  EXPECT_EQ(json::write_json_tree(polygon_placement_to_value(kWithOrder)),
            R"({"order_id":"order-\"9\"","orientation_id":65535,"part_instance_id":"a#1","part_type_id":"a",)"
            R"("sheet_index":3,"translation":{"x":5,"y":-7}})");
}

TEST(PolygonPlacementTest, RoundTripsAndAcceptedForms) {
  for (const auto& p : {kWithOrder, kWithoutOrder}) {
    auto t = read_whole(placement_text(p), deserialize_polygon_placement);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(*t, p);
    // The tree made from the placement is read back directly, without passing through text.
    auto v = deserialize_polygon_placement_from_value(polygon_placement_to_value(p));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, p);
  }
  // Expected result for the rows that give no order id or a null one. Both must read as an absent
  // value.
  const PolygonPlacement a{"a#1", "a", 0, 2, {0, 0}, std::nullopt};
  struct Case {
    const char* input;
    PolygonPlacement expected;
  };
  // Five array elements are enough because only the last of the six, the order id, may be missing.
  // The translation may be an object or a pair in either outer form, keys may come in any order,
  // and the unknown key rotated is skipped.
  const std::vector<Case> cases = {
      {R"(["a#1", "a", 0, 2, {"x": 0, "y": 0}])", a},
      {R"(["a#1", "a", 0, 2, [0, 0], null])", a},
      {R"({"part_instance_id":"a#1","part_type_id":"a","sheet_index":0,"orientation_id":2,)"
       R"("translation":[0,0],"rotated":true})",
       a},
      {R"({"order_id":"o","translation":[5,-7],"orientation_id":2,"sheet_index":0,"part_type_id":"a",)"
       R"("part_instance_id":"a#1"})",
       PolygonPlacement{"a#1", "a", 0, 2, {5, -7}, "o"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto t = read_whole(c.input, deserialize_polygon_placement);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(*t, c.expected);
    auto v = deserialize_polygon_placement_from_value(parse_tree(c.input));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, c.expected);
  }
}

TEST(PolygonPlacementTest, ReaderMessages) {
  // An object fragment with no braces and a trailing comma, to be completed by each input. It
  // already holds sheet_index, so adding that key again produces the duplicate case.
  const std::string base = R"("part_instance_id":"a#1","part_type_id":"a","sheet_index":0,)";
  // These strings own the text that the table below points into through c_str(). The vector must
  // therefore outlive the table and stay unchanged once the table is built.
  const std::vector<std::string> inputs = {
      "{" + base + R"("orientation_id":65536,"translation":[0,0]})",
      "{" + base + R"("orientation_id":1.0,"translation":[0,0]})",
      R"({"part_instance_id":"a#1","part_type_id":"a","sheet_index":-1,"orientation_id":1,"translation":[0,0]})",
      "{" + base + R"("orientation_id":1,"translation":{"x":5}})",
      "{" + base + R"("orientation_id":1})",
      "{" + base + R"("sheet_index":1,"orientation_id":1,"translation":[0,0]})",
      R"(["a#1","a",0,2])",
      R"(["a#1","a",0,2,[0,0],null,1])",
      R"({"part_type_id":"a","sheet_index":0})",
      "{" + base + R"("orientation_id":1,"translation":[0,0],"order_id":7})",
  };
  // Rows are tied to inputs by index, so inserting an input in the middle means renumbering the
  // rows after it. Four array elements fail because the translation is required, and the message
  // names all 6 elements even though 5 would read. A missing y inside the translation is reported
  // by its own name, without the path to it.
  const std::vector<ErrorCase> cases = {
      {inputs[0].c_str(), "invalid value: integer `65536`, expected u16"},
      {inputs[1].c_str(), "invalid type: floating point `1.0`, expected u16"},
      {inputs[2].c_str(), "invalid value: integer `-1`, expected usize"},
      {inputs[3].c_str(), "missing field `y`"},
      {inputs[4].c_str(), "missing field `translation`"},
      {inputs[5].c_str(), "duplicate field `sheet_index`", ""},
      {inputs[6].c_str(), "invalid length 4, expected struct PolygonPlacement with 6 elements"},
      {inputs[7].c_str(), "trailing characters", "invalid length 7, expected fewer elements in array"},
      {inputs[8].c_str(), "missing field `part_instance_id`"},
      {inputs[9].c_str(), "invalid type: integer `7`, expected a string"},
      {"[]", "invalid length 0, expected struct PolygonPlacement with 6 elements"},
      {"false", "invalid type: boolean `false`, expected struct PolygonPlacement"},
  };
  for (const auto& c : cases)
    doc_test::expect_errors(c, deserialize_polygon_placement, deserialize_polygon_placement_from_value);
}

TEST(IrregularSheetLayoutTest, RoundTripsAndWritesEverySheet) {
  // The first sheet fills every optional and holds both placements. The second leaves the
  // optionals empty, has no placements and uses 4294967295, the largest u32, as its stock instance
  // index.
  const std::vector<IrregularSheetLayout> sheets = {
      {0, 0, "s1", "steel", "rem-1", 1000, 500, {kWithOrder, kWithoutOrder}},
      {1, 4294967295u, "s2", std::nullopt, std::nullopt, 1, 1, {}},
  };
  std::string text;
  json::JsonWriter w(text);
  json::write(w, sheets[1]);
  // Absent optionals appear as null and an empty placement list as [], so every key is present
  // whatever the sheet holds.
  EXPECT_EQ(text, R"({"sheet_index":1,"stock_instance_index":4294967295,"stock_type_id":"s2","material_id":null,)"
                  R"("source_remnant_id":null,"width":1,"height":1,"placements":[]})");
  for (const auto& s : sheets) {
    std::string out;
    json::JsonWriter sw(out);
    json::write(sw, s);
    auto t = read_whole(out, deserialize_irregular_sheet_layout);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(*t, s);
    auto v = deserialize_irregular_sheet_layout_from_value(json::to_tree(s));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, s);
  }
  nlohmann::json result = nlohmann::json::object();
  // A key is put in beforehand to check that adding the sheets extends the given object and does
  // not replace it.
  result["validation"] = nlohmann::json::object();
  serialize_irregular_sheets_to_value(result, sheets);
  ASSERT_TRUE(result["sheets"].is_array());
  // The size is asserted before the first element is taken, so a short list ends the test here.
  ASSERT_EQ(result["sheets"].size(), 2u);
  auto back = deserialize_irregular_sheet_layout_from_value(result["sheets"][0]);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sheets[0]);
  EXPECT_TRUE(result.contains("validation"));
}

TEST(IrregularSheetLayoutTest, ReaderMessages) {
  // A placement with three elements fails the whole sheet with the placement's own message. The
  // index 4294967296 is one past the largest u32, and its error is reported even though other
  // required keys are absent too, so a bad value comes before the check for missing keys.
  const std::vector<ErrorCase> cases = {
      {R"({"sheet_index":0,"stock_instance_index":0,"stock_type_id":"s","width":1,"height":1,)"
       R"("placements":[["a#1","a",0]],"note":1})",
       "invalid length 3, expected struct PolygonPlacement with 6 elements"},
      {R"([0,0,"s","m"])", "invalid length 4, expected struct IrregularSheetLayout with 8 elements"},
      {R"({"sheet_index":0,"stock_instance_index":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"sheet_index":0,"stock_instance_index":0,"stock_type_id":"s","width":1,"height":1})",
       "missing field `placements`"},
  };
  for (const auto& c : cases)
    doc_test::expect_errors(c, deserialize_irregular_sheet_layout, deserialize_irregular_sheet_layout_from_value);
}

}  // namespace
}  // namespace nesting
