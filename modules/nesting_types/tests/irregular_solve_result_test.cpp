// Polygon result document: round trips through text and value (absent
// texts, empty lists, extreme integers, odd and invalid UTF-8 text), exact
// text, defaults of both forms, header values kept as read, and the reader
// messages of the document, its sheets, placements and metrics.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/json/writer.hpp"
#include "nesting_types/polygons/irregular_solve_result_json.hpp"

namespace nesting {
namespace {

using doc_test::ErrorCase;
using doc_test::parse_tree;
using doc_test::read_whole;

// All 128 bits set, 340282366920938463463374607431768211455. The text `over` in ReaderMessages is
// this number plus one, so the two pin the limit from both sides: this value must survive a round
// trip and the next one must be refused.
constexpr unsigned __int128 kMax128 = ~static_cast<unsigned __int128>(0);

// Puts edge values side by side, so that a round trip which merges two near-equal states fails the
// equality check. Sheet 0 lacks a material but has a remnant id, and sheet 1 the reverse. One
// order id is the empty text and the other is absent, and sheet 1 has an empty stock type and no
// placements.
IrregularSolveResult sample() {
  IrregularSolveResult r;
  // The quotes and the tab must be escaped on writing. The last two bytes are one valid UTF-8
  // character, which must come back as the same two bytes, unlike the invalid bytes in the
  // round-trip test.
  r.project_id = "proj \"7\"\t\xC3\xA9";
  r.decoder = "refined_irregular_strong_certified+irregular_contact_v1";
  // The braces fill the members by position, so a change of member order needs a change here too.
  // 4294967295 is the largest u32, and ReaderMessages shows 4294967296 refused for the same
  // member. The placements stay empty here and are assigned next.
  IrregularSheetLayout s0{0, 4294967295u, "steel", std::nullopt, "rem-1", std::numeric_limits<std::uint64_t>::max(), 1, {}};
  // 65535 is the largest orientation id that fits u16; ReaderMessages refuses 65536. The second
  // translation uses both ends of the signed 64-bit range, so a reader that goes through a double
  // or an unsigned type would lose it.
  s0.placements = {{"a#1", "a", 0, 65535, {-250, 0}, ""},
                   {"b#1", "b", 0, 0, {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()},
                    std::nullopt}};
  IrregularSheetLayout s1{1, 0, "", "m", std::nullopt, 0, 0, {}};
  r.sheets = {s0, s1};
  r.unplaced_part_ids = {"c#1", "c#2"};
  // The waste is the purchased area less the placed area, so 12345 and kMax128 - 12345 add up to
  // exactly kMax128 without wrapping. The utilization of 999999 does not follow from these areas,
  // and the round trip still expects it back as it stands.
  r.metrics = {5, 2, 2, kMax128, 12345, kMax128 - 12345, 7, 999999, 0, std::numeric_limits<std::uint64_t>::max()};
  // The second error is an empty text. It must stay as an element, so the list comes back with two
  // entries and not one.
  r.validation = {false, {"part a#1 overlaps b#1", ""}};
  return r;
}

// Sets the four header members that sample() leaves at their initial values, and leaves the lists
// empty. The round trip expects versions 1 and 7 and the box family back unchanged, so the reader
// must not replace them or insist on other values.
IrregularSolveResult minimal() {
  IrregularSolveResult r;
  r.schema_version = 1;
  r.geometry_version = 7;
  r.problem_family = ProblemFamily::Box3d;
  r.geometry_mode = GeometryMode::Rectangular;
  return r;
}

// Writes the bare document with no key in front. That is the form parse() reads;
// serialize_irregular_solve_result, in contrast, writes the record as a member under a given key
// of an object that is already open.
std::string text_of(const IrregularSolveResult& r) {
  return json::write_document<json::Record<IrregularSolveResult>>(r);
}

// Reads the text form and demands that nothing follows the document: ReaderMessages passes valid
// text plus ` {}` through here and expects `trailing characters`.
JsonResult<IrregularSolveResult> parse(std::string_view text) {
  return read_whole(text, deserialize_irregular_solve_result);
}

TEST(IrregularSolveResultTest, RoundTripsThroughTextAndValue) {
  IrregularSolveResult bad_text = sample();
  // Two ways of being invalid: 0xFF and 0xFE can never occur in UTF-8, and 0xC3 announces a second
  // byte that the end of the text cuts off.
  bad_text.validation.errors = {"\xFF\xFE broken", "cut\xC3"};
  // 0x80 is a continuation byte with no lead byte before it. A hex escape swallows every hex digit
  // that follows, so the `#` after it also ends the escape; a letter from a to f in that place
  // would change the byte.
  bad_text.sheets[0].placements[0].part_instance_id = "a\x80#1";
  for (const auto& r : {sample(), minimal()}) {
    auto t = parse(text_of(r));
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(*t, r);
    // Goes through the JSON tree without any text, so a fault in the tree functions shows here
    // apart from one in the text writer or reader.
    auto v = deserialize_irregular_solve_result_from_value(irregular_solve_result_to_value(r));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, r);
    // A value tree printed and read back as text gives the same record.
    auto printed = parse(json::write_json_tree(irregular_solve_result_to_value(r)));
    ASSERT_TRUE(printed) << printed.error().message;
    EXPECT_EQ(*printed, r);
  }
  // Invalid UTF-8 is replaced, and the stored text reads back.
  auto t = parse(text_of(bad_text));
  ASSERT_TRUE(t);
  // Each bad byte gets its own replacement character U+FFFD (EF BF BD), so two bytes in a row
  // become two of them and are not merged into one.
  EXPECT_EQ(t->validation.errors[0], "\xEF\xBF\xBD\xEF\xBF\xBD broken");
  EXPECT_EQ(t->sheets[0].placements[0].part_instance_id, "a\xEF\xBF\xBD#1");
  // Replacement happens once and then holds: the record read back is already valid, so writing it
  // again gives the same text as writing the broken record.
  EXPECT_EQ(text_of(*t), text_of(bad_text));
  auto printed = parse(json::write_json_tree(irregular_solve_result_to_value(bad_text)));
  ASSERT_TRUE(printed) << printed.error().message;
  // The tree path must replace the same bytes in the same way as the direct writer. The comparison
  // is with the record read from text, since bad_text itself still holds the invalid bytes.
  EXPECT_EQ(*printed, *t);
}

TEST(IrregularSolveResultTest, ExactTextAndEntryWriters) {
  IrregularSolveResult r = minimal();
  r.project_id = "p";
  r.decoder = "";
  r.sheets = {{2, 3, "s", std::nullopt, std::nullopt, 10, 20, {{"a#1", "a", 2, 1, {-250, 0}, std::nullopt}}}};
  // Here the figures agree with each other: 400 purchased less 100 placed leaves 300 waste, and
  // 100 / 400 is 250000 parts per million.
  r.metrics = {1, 1, 1, 400, 100, 300, 0, 250000, 0, 1};
  std::string out;
  // The writer appends to `out` through a reference, so the string must outlive it, and the text
  // is complete only after end_object().
  json::JsonWriter w(out);
  w.begin_object();
  w.key("x");
  w.u64(1);
  // The entry writer adds the comma after `"x":1`, then the key it was given and the record. It
  // therefore needs an open object around it.
  serialize_irregular_solve_result(w, "refined", r);
  w.end_object();
  // The three doubled areas are 128-bit and are written as quoted decimals, while the 64-bit
  // numbers stand bare. Absent optional texts are written as null and not left out, although the
  // reader also accepts a sheet object without those keys.
  EXPECT_EQ(out,
            R"({"x":1,"refined":{"schema_version":1,"problem_family":"box_3d","geometry_mode":"rectangular",)"
            R"("geometry_version":7,"project_id":"p","decoder":"","sheets":[{"sheet_index":2,"stock_instance_index":3,)"
            R"("stock_type_id":"s","material_id":null,"source_remnant_id":null,"width":10,"height":20,"placements":[)"
            R"({"part_instance_id":"a#1","part_type_id":"a","sheet_index":2,"orientation_id":1,)"
            R"("translation":{"x":-250,"y":0},"order_id":null}]}],"unplaced_part_ids":[],)"
            R"("metrics":{"requested_part_count":1,"placed_part_count":1,"used_sheet_count":1,)"
            R"("purchased_area_twice":"400","placed_part_area_twice":"100","waste_area_twice":"300",)"
            R"("material_cost_micros":0,"utilization_ppm":250000,"estimated_contour_length":0,"pierce_count":1},)"
            R"("validation":{"valid":true,"errors":[]}}})");

  std::string members;
  json::JsonWriter m(members);
  m.begin_object();
  // The empty braces stand for no sheets here and for zeroed metrics in the next call. Both
  // writers bring their own fixed key, and the comma between the two entries must appear even
  // though the first list is empty.
  serialize_irregular_sheets(m, {});
  serialize_irregular_solve_metrics(m, {});
  m.end_object();
  EXPECT_TRUE(members.starts_with(R"({"sheets":[],"metrics":{"requested_part_count":0,)")) << members;

  nlohmann::json object = nlohmann::json::object();
  // Takes no key, unlike the text writer: the record is stored under `result`, which is where it
  // is looked up below. The next two calls add `metrics` and `translation` to the same object.
  serialize_irregular_result_entry_to_value(object, r);
  serialize_irregular_solve_metrics_to_value(object, r.metrics);
  serialize_translation_to_value(object, {-3, 4});
  EXPECT_EQ(object.at("metrics").at("purchased_area_twice"), "400");
  EXPECT_EQ(json::write_json_tree(object.at("translation")), R"({"x":-3,"y":4})");
  const std::string printed = json::write_json_tree(object.at("result"));
  // The JSON tree keeps object keys sorted, so this text starts with `decoder`, where the direct
  // writer starts with `schema_version`. The two texts of one record therefore differ, and the
  // reader cannot rely on key order.
  EXPECT_TRUE(printed.starts_with(R"({"decoder":"","geometry_mode":"rectangular","geometry_version":7,"metrics":)"))
      << printed;
}

TEST(IrregularSolveResultTest, DefaultsAndAcceptedForms) {
  // Leaves out the contour length and the pierce count, which must default to zero, and gives one
  // area with a leading plus sign, which reads as 10.
  const std::string metrics =
      R"({"requested_part_count":0,"placed_part_count":0,"used_sheet_count":0,"purchased_area_twice":"+10",)"
      R"("placed_part_area_twice":"0","waste_area_twice":"10","material_cost_micros":0,"utilization_ppm":0})";
  // Has the keys in reverse order, omits `unplaced_part_ids`, gives one enumeration as an object
  // with a single null member, and ends with an unknown key whose nested value must be skipped
  // whole.
  const std::string doc = R"({"validation":{"valid":true,"errors":[]},"metrics":)" + metrics +
                          R"(,"sheets":[],"decoder":"d","project_id":"p","geometry_version":1,)"
                          R"("geometry_mode":{"irregular":null},"problem_family":"sheet_2d","schema_version":2,)"
                          R"("unknown":{"nested":[1,"x",{"y":null}]}})";
  // The unary plus turns each lambda into a plain function pointer. Two lambdas have two different
  // types, and a braced list in a range loop needs one common type.
  for (auto read : {+[](const std::string& s) { return parse(s); },
                    +[](const std::string& s) { return deserialize_irregular_solve_result_from_value(parse_tree(s)); }}) {
    auto r = read(doc);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->unplaced_part_ids.empty());
    EXPECT_EQ(r->metrics.purchased_area_twice, 10u);
    EXPECT_EQ(r->metrics.pierce_count, 0u);
    EXPECT_EQ(r->geometry_mode, GeometryMode::Irregular);
    // The array form in key order reads the same.
    auto a = read(R"([2,"sheet_2d","irregular",1,"p","d",[],[],[0,0,0,"+10","0","10",0,0],[true,[]]])");
    ASSERT_TRUE(a) << a.error().message;
    // Array elements count by position, so the two empty lists are the sheets and the unplaced
    // ids, and the latter cannot be skipped as in the object. The metrics array stops after eight
    // of its ten elements; the last two take their defaults, which makes the result equal to the
    // object form.
    EXPECT_EQ(*a, *r);
  }
  // A placement array of five elements has no order id; a sheet object
  // without its optional texts has neither.
  auto sheet = read_whole(R"({"sheet_index":0,"stock_instance_index":0,"stock_type_id":"s","width":1,"height":1,)"
                          R"("placements":[["a#1","a",0,0,[0,0]]]})",
                          deserialize_irregular_sheet_layout);
  ASSERT_TRUE(sheet) << sheet.error().message;
  EXPECT_FALSE(sheet->material_id.has_value());
  EXPECT_FALSE(sheet->placements[0].order_id.has_value());
}

TEST(IrregularSolveResultTest, ReaderMessages) {
  const std::string metrics =
      R"({"requested_part_count":0,"placed_part_count":0,"used_sheet_count":0,"purchased_area_twice":"0",)"
      R"("placed_part_area_twice":"0","waste_area_twice":"0","material_cost_micros":0,"utilization_ppm":0})";
  // Ends with a comma, and `tail` starts with one, so exactly one or more complete members must
  // stand between them. Inputs that close the object early first cut off this last comma with
  // substr.
  const std::string head = R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"irregular",)"
                           R"("geometry_version":1,"project_id":"p","decoder":"d",)";
  const std::string tail = R"(,"metrics":)" + metrics + R"(,"validation":{"valid":true,"errors":[]}})";
  auto with_sheets = [&](const std::string& sheets) { return head + R"("sheets":)" + sheets + tail; };
  // Gives the validation in array form after the metrics under test. A bad metrics value stops the
  // reader before it gets that far.
  auto with_metrics = [&](const std::string& m) {
    return head + R"("sheets":[],"metrics":)" + m + R"(,"validation":[true,[]]})";
  };
  const std::string sheet_head = R"({"sheet_index":0,"stock_instance_index":0,"stock_type_id":"s","width":1,)"
                                 R"("height":1,"placements":[)";
  auto with_placement = [&](const std::string& p) { return with_sheets("[" + sheet_head + p + "]}]"); };
  // One more than kMax128, the smallest number that no longer fits an unsigned 128-bit area.
  const std::string over = "340282366920938463463374607431768211456";
  std::string deep;
  // The 130 open brackets become the value of the unknown key `x`. Skipping an unknown value must
  // count nesting depth as well, or deep input would get past the recursion limit.
  for (int i = 0; i < 130; ++i) deep += '[';
  // Built in full before `cases`, which keeps pointers into these strings; the vector must not
  // change or go away while the cases are in use. The replace(1, 18, ...) call swaps the 18
  // characters of `"schema_version":2` behind the opening brace, so it depends on the exact start
  // of `head`.
  const std::vector<std::string> inputs = {
      R"({"problem_family":"sheet_2d"})",
      R"({"schema_version":2,"problem_family":"sheet_2d","geometry_version":1,"project_id":"p"})",
      with_sheets("[]").replace(1, 18, R"("schema_version":4294967296)"),
      head.substr(0, head.size() - 1) + R"(,"sheets":[]})",
      R"([2,"sheet_2d","irregular",1,"p","d",[]])",
      R"({"schema_version":2,"problem_family":"Sheet_2d"})",
      R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"polygon"})",
      with_sheets("{}"),
      with_sheets(R"([[0,0,"s"]])"),
      with_sheets(R"([{"sheet_index":0,"stock_instance_index":4294967296}])"),
      with_sheets(R"([{"sheet_index":-1}])"),
      with_placement(R"({"part_instance_id":"a","part_type_id":"a","sheet_index":0,"orientation_id":65536,)"
                     R"("translation":[0,0]})"),
      with_placement(R"(["a","a",0,1])"),
      with_placement(R"({"part_instance_id":"a","part_type_id":"a","sheet_index":0,"orientation_id":1,)"
                     R"("translation":{"x":9223372036854775808,"y":0}})"),
      with_metrics(R"({"requested_part_count":0,"placed_part_count":0,"used_sheet_count":0,"purchased_area_twice":")" +
                   over + R"(","placed_part_area_twice":"0","waste_area_twice":"0"})"),
      with_metrics(R"({"purchased_area_twice":"-1"})"),
      with_metrics(R"({"purchased_area_twice":""})"),
      with_metrics(R"({"purchased_area_twice":400})"),
      with_metrics(R"([0,0,0,"0","0","0",0])"),
      with_metrics(R"({"requested_part_count":0,"placed_part_count":0,"used_sheet_count":0,"purchased_area_twice":"0",)"
                   R"("placed_part_area_twice":"0","waste_area_twice":"0","material_cost_micros":0})"),
      head + R"("sheets":[],"metrics":)" + metrics + R"(,"validation":{"valid":true,"errors":[]},"decoder":"e"})",
      head + R"("sheets":[],"unplaced_part_ids":"c#1")" + tail,
      head + R"("sheets":[],"unplaced_part_ids":[1])" + tail,
      "null",
      with_sheets("[]") + " {}",
      head + R"("sheets":[],"x":)" + deep,
      R"([2,"sheet_2d","irregular",1,"p","d",[],[],[0,0,0,"0","0","0",0,0],[true,[]],1])",
  };
  // Entry n belongs to inputs[n], so an insertion shifts all later indexes. A third text is the
  // tree reader's message where it differs; it is empty where a tree cannot show the error, such
  // as a repeated key. `invalid length` names the index of the first missing element that has no
  // default, not the count: seven elements give 8, because index 7, the unplaced ids, defaults and
  // index 8, the metrics, does not.
  const std::vector<ErrorCase> cases = {
      {inputs[0].c_str(), "missing field `schema_version`"},
      {inputs[1].c_str(), "missing field `geometry_mode`"},
      {inputs[2].c_str(), "invalid value: integer `4294967296`, expected u32"},
      {inputs[3].c_str(), "missing field `metrics`"},
      {inputs[4].c_str(), "invalid length 8, expected struct IrregularSolveResult with 10 elements"},
      {inputs[5].c_str(), "unknown variant `Sheet_2d`, expected one of `sheet_2d`, `linear_1d`, `box_3d`, `box_stacks_3d`"},
      {inputs[6].c_str(), "unknown variant `polygon`, expected `rectangular` or `irregular`"},
      {inputs[7].c_str(), "invalid type: map, expected a sequence"},
      {inputs[8].c_str(), "invalid length 3, expected struct IrregularSheetLayout with 8 elements"},
      {inputs[9].c_str(), "invalid value: integer `4294967296`, expected u32"},
      {inputs[10].c_str(), "invalid value: integer `-1`, expected usize"},
      {inputs[11].c_str(), "invalid value: integer `65536`, expected u16"},
      {inputs[12].c_str(), "invalid length 4, expected struct PolygonPlacement with 6 elements"},
      {inputs[13].c_str(), "invalid value: integer `9223372036854775808`, expected i64"},
      {inputs[14].c_str(), "number too large to fit in target type"},
      {inputs[15].c_str(), "invalid digit found in string"},
      {inputs[16].c_str(), "cannot parse integer from empty string"},
      {inputs[17].c_str(), "invalid type: integer `400`, expected a string"},
      {inputs[18].c_str(), "invalid length 7, expected struct IrregularSolveMetrics with 10 elements"},
      {inputs[19].c_str(), "missing field `utilization_ppm`"},
      {inputs[20].c_str(), "duplicate field `decoder`", ""},
      {inputs[21].c_str(), "invalid type: string \"c#1\", expected a sequence"},
      {inputs[22].c_str(), "invalid type: integer `1`, expected a string"},
      {inputs[23].c_str(), "invalid type: unit value, expected struct IrregularSolveResult", "invalid type: null, expected struct IrregularSolveResult"},
      {inputs[24].c_str(), "trailing characters", ""},
      {inputs[25].c_str(), "recursion limit exceeded", ""},
      {inputs[26].c_str(), "trailing characters", "invalid length 11, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    // The lambda takes its own copy of the tree and moves it on, so the reader can consume it.
    doc_test::expect_document_errors(
        c, parse, [](nlohmann::json v) { return deserialize_irregular_solve_result_from_value(std::move(v)); });
  }
}

}  // namespace
}  // namespace nesting
