// Polygon layout analysis: round trips (absent boxes and openers, extreme
// coordinates, empty lists), exact text, sorted keys of the value form, the
// waste default in both forms, and the reader messages of the five records.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/json/writer.hpp"
#include "nesting_types/polygons/irregular_packing_analysis_json.hpp"

namespace nesting {
namespace {

using doc_test::read_whole;
using doc_test::without_position;

// Checks that a polygon layout analysis survives writing and reading, and that malformed input
// stops with a known message. Values built in memory pass through entry_text and bare_text, or
// through the value form printed as JSON, and come back through read_whole with one of the
// deserializers. Malformed inputs are literal texts, some of them wrapped as a single sheet, part
// or contact of a larger document, and go to expect_text_error. The tests share no state, since
// sample() builds a new value on each call.
IrregularPackingAnalysis sample() {
  IrregularPackingAnalysis a;
  // The first sheet sets both optional fields and puts the lowest and highest 64-bit coordinates
  // in one box; the second leaves both optionals empty, so each state is covered in one value.
  a.sheets = {
      {0, "s\t\"1\"", BoundingBox{std::numeric_limits<std::int64_t>::min(), -1, 10, std::numeric_limits<std::int64_t>::max()},
       2, 512345, "a#1"},
      {1, "s2", std::nullopt, 0, 0, std::nullopt},
  };
  // 65535 is the largest orientation id that fits the 16 bits the reader allows. The second id
  // starts with a two-byte UTF-8 letter, which must come back byte for byte.
  a.parts = {{"a#1", 0, 0, 65535, {-5, -6, 7, 8}}, {"\xC3\xA9#2", 3, 0, 0, {0, 0, 0, 0}}};
  a.contacts = {{"a#1", "\xC3\xA9#2", 0, 2, 17}};
  a.weak_sheet_indices = {1, std::numeric_limits<std::uint64_t>::max()};
  // The cast has to come before the shift, because a plain int cannot be shifted by 100 bits. The
  // result needs more than 64 bits, so narrowing it anywhere on the way would break the round
  // trip.
  a.waste.reusable_area_score_twice = static_cast<unsigned __int128>(1) << 100;
  a.waste.largest_reusable_rect_sheet_index = 1;
  a.waste.largest_reusable_rect_x = -3;
  return a;
}

// The serializer writes a key together with its value, so it needs an object already open around
// it; the key is chosen by the caller.
std::string entry_text(const IrregularPackingAnalysis& a) {
  std::string out;
  json::JsonWriter writer(out);
  writer.begin_object();
  serialize_irregular_packing_analysis(writer, "refined_analysis", a);
  writer.end_object();
  return out;
}

// The analysis object alone, as the entry writer writes it.
std::string bare_text(const IrregularPackingAnalysis& a) {
  // Cuts off the 20 characters of the prefix and the closing brace of the outer object, hence the
  // extra 1 in the length. The prefix must match the key used in entry_text, or the cut lands in
  // the wrong place.
  const std::string entry = entry_text(a);
  const std::string prefix = R"({"refined_analysis":)";
  return entry.substr(prefix.size(), entry.size() - prefix.size() - 1);
}

// Returns void because ASSERT_FALSE leaves the function with a plain return. That return ends only
// this helper, so a caller's loop goes on with its next case, and the trace names the input that
// failed.
void expect_text_error(const std::string& input, const std::string& message) {
  SCOPED_TRACE(input);
  auto r = read_whole(input, deserialize_irregular_packing_analysis);
  ASSERT_FALSE(r) << "accepted";
  EXPECT_EQ(without_position(r.error().message), message);
}

TEST(IrregularPackingAnalysisTest, RoundTripsThroughTextAndValue) {
  // Kept out of the loop below because this value does not come back equal to itself: the stray
  // byte is changed on writing.
  IrregularPackingAnalysis invalid_utf8 = sample();
  invalid_utf8.sheets[0].stock_type_id = "bad\xFF";
  for (const auto& a : {sample(), IrregularPackingAnalysis{}}) {
    auto r = read_whole(bare_text(a), deserialize_irregular_packing_analysis);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, a);
    // The value form is printed and then read by the same text reader, so this also shows that the
    // reader does not depend on the declared key order.
    auto v = read_whole(json::write_json_tree(irregular_packing_analysis_to_value(a)),
                        deserialize_irregular_packing_analysis);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, a);
  }
  // Text that is not UTF-8 is written with a replacement character and reads back.
  auto r = read_whole(bare_text(invalid_utf8), deserialize_irregular_packing_analysis);
  ASSERT_TRUE(r) << r.error().message;
  // The single byte FF comes back as the three bytes EF BF BD, the UTF-8 form of U+FFFD; the valid
  // characters before it stay.
  EXPECT_EQ(r->sheets[0].stock_type_id, "bad\xEF\xBF\xBD");
}

TEST(IrregularPackingAnalysisTest, ExactTextAndSortedValueKeys) {
  IrregularPackingAnalysis a;
  a.sheets = {{4, "s", std::nullopt, 0, 0, std::nullopt}};
  a.contacts = {{"a#1", "b#1", 4, 2, 3}};
  const std::string text = entry_text(a);
  // Only a prefix is compared, up to the first key of the contact. It fixes the key order and
  // shows that empty optionals are written as null, not left out.
  EXPECT_PRED2([](const std::string& t, const std::string& prefix) { return t.starts_with(prefix); }, text,
            R"({"refined_analysis":{"sheets":[{"sheet_index":4,"stock_type_id":"s","occupied_bounds":null,)"
            R"("placed_part_count":0,"utilization_ppm":0,"opener_part_instance_id":null}],"parts":[],"contacts":[)"
            R"({"left_part_instance_id":"a#1",)");
  // The waste record is written even when it holds only defaults, and its wide score appears as a
  // quoted string, not as a JSON number.
  EXPECT_NE(text.find(R"(,"weak_sheet_indices":[],"waste":{"reusable_area_score_twice":"0",)"), std::string::npos);

  const std::string printed = json::write_json_tree(irregular_packing_analysis_to_value(sample()));
  // The brace, the quoted key and the colon make 12 characters. In the value form contacts comes
  // first by alphabet, while the text form starts with sheets.
  EXPECT_EQ(printed.substr(0, 12), R"({"contacts":)");
  const auto parts = printed.find(R"(,"parts":)");
  const auto sheets = printed.find(R"(,"sheets":)");
  const auto waste = printed.find(R"(,"waste":)");
  const auto weak = printed.find(R"(,"weak_sheet_indices":)");
  EXPECT_TRUE(parts < sheets && sheets < waste && waste < weak) << printed;
  // Sorting also applies inside nested records: the contact length, 17, is the last field of the
  // struct but the second key here.
  EXPECT_NE(printed.find(R"({"left_part_instance_id":"a#1","projected_contact_length":17,)"), std::string::npos);

  // This function adds its member to an object that the caller owns and picks the key itself,
  // unlike the text writer, which is given one.
  nlohmann::json object = nlohmann::json::object();
  serialize_irregular_analysis_entry_to_value(object, a);
  EXPECT_TRUE(object.contains("analysis"));
}

TEST(IrregularPackingAnalysisTest, WasteDefaultsAndOptionalSheetFields) {
  auto no_waste = read_whole(R"({"sheets":[],"parts":[],"contacts":[],"weak_sheet_indices":[]})",
                             deserialize_irregular_packing_analysis);
  ASSERT_TRUE(no_waste) << no_waste.error().message;
  EXPECT_EQ(no_waste->waste, IrregularWasteMetrics{});
  // In the array form the waste record is the fifth element, and it alone may be left off: four
  // elements are accepted, while three are rejected in ReaderMessages.
  auto four = read_whole(R"([[],[],[],[3]])", deserialize_irregular_packing_analysis);
  ASSERT_TRUE(four) << four.error().message;
  EXPECT_EQ(four->weak_sheet_indices, std::vector<std::uint64_t>{3});
  EXPECT_EQ(four->waste, IrregularWasteMetrics{});

  // Keys come in reverse order with an unknown one at the end, and both optional fields are
  // missing. Missing reads the same as null here, so both end up empty.
  auto sheet = read_whole(R"({"utilization_ppm":5,"placed_part_count":0,"stock_type_id":"s","sheet_index":2,"x":[]})",
                          deserialize_irregular_sheet_analysis);
  ASSERT_TRUE(sheet) << sheet.error().message;
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(*sheet, (IrregularSheetAnalysis{2, "s", std::nullopt, 0, 5, std::nullopt}));
  // The array form has to carry all six elements, even the optional ones; five are an error. A box
  // may itself be an array in the order min_x, min_y, max_x, max_y.
  auto sheet_array = read_whole(R"([2,"s",[1,2,3,4],1,5,"p#1"])", deserialize_irregular_sheet_analysis);
  ASSERT_TRUE(sheet_array) << sheet_array.error().message;
  EXPECT_EQ(sheet_array->occupied_bounds, (BoundingBox{1, 2, 3, 4}));

  auto none = read_whole(" null ", deserialize_optional_bounding_box);
  // Two layers are checked: the outer result says that reading worked, the inner optional that no
  // box was given.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // A cut-off literal must fail, not pass as an absent box.
  auto nul = read_whole("nul", deserialize_optional_bounding_box);
  ASSERT_FALSE(nul);
  auto box = read_whole(R"({"max_y":4,"max_x":3,"min_y":2,"min_x":1,"z":null})", parse_bounding_box_json);
  ASSERT_TRUE(box) << box.error().message;
  EXPECT_EQ(*box, (BoundingBox{1, 2, 3, 4}));
}

TEST(IrregularPackingAnalysisTest, ReaderMessages) {
  const std::string lists = R"("parts":[],"contacts":[],"weak_sheet_indices":[])";
  // Each wrapper puts one record into a document whose other required lists are present, so the
  // message can come only from that record.
  auto with_sheet = [&](const std::string& sheet) { return R"({"sheets":[)" + sheet + "]," + lists + "}"; };
  auto with_part = [&](const std::string& part) {
    return R"({"sheets":[],"parts":[)" + part + R"(],"contacts":[],"weak_sheet_indices":[]})";
  };
  auto with_contact = [&](const std::string& contact) {
    return R"({"sheets":[],"parts":[],"contacts":[)" + contact + R"(],"weak_sheet_indices":[]})";
  };
  struct Case {
    std::string input;
    std::string message;
  };
  // Reading stops at the first fault, which is why many inputs are incomplete. A waste object
  // without its score is reported before the missing parts list, because the nested record is
  // finished first. Where several keys are missing, the first in declared order is named. Numeric
  // cases sit just outside the range, such as 65536 for 16 bits.
  const std::vector<Case> cases = {
      {"{" + lists + "}", "missing field `sheets`"},
      {R"({"sheets":[],"weak_sheet_indices":[]})", "missing field `parts`"},
      {R"({"sheets":[],"parts":[],"weak_sheet_indices":[]})", "missing field `contacts`"},
      {R"({"sheets":[],"parts":[],"contacts":[]})", "missing field `weak_sheet_indices`"},
      {R"([[],[],[]])", "invalid length 3, expected struct IrregularPackingAnalysis with 5 elements"},
      {R"([])", "invalid length 0, expected struct IrregularPackingAnalysis with 5 elements"},
      {R"({"sheets":[],"parts":[],"contacts":[],"weak_sheet_indices":[],"waste":null})",
       "invalid type: unit value, expected struct IrregularWasteMetrics"},
      {R"({"sheets":[],"parts":[],"contacts":[],"weak_sheet_indices":{}})", "invalid type: map, expected a sequence"},
      {R"({"sheets":[],"parts":[],"contacts":[],"weak_sheet_indices":[-1]})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"waste":{},"sheets":[]})", "missing field `reusable_area_score_twice`"},
      {R"({"sheets":[],"sheets":[]})", "duplicate field `sheets`"},
      {"7", "invalid type: integer `7`, expected struct IrregularPackingAnalysis"},
      // Sheets.
      {with_sheet(R"({"sheet_index":-1,"stock_type_id":"s","placed_part_count":0,"utilization_ppm":0})"),
       "invalid value: integer `-1`, expected usize"},
      {with_sheet(R"({"sheet_index":0,"placed_part_count":0})"), "missing field `stock_type_id`"},
      {with_sheet(R"({"sheet_index":0,"stock_type_id":"s","utilization_ppm":0})"),
       "missing field `placed_part_count`"},
      {with_sheet(R"({"sheet_index":0,"stock_type_id":1})"), "invalid type: integer `1`, expected a string"},
      {with_sheet(R"([0,"s",null,0,0])"), "invalid length 5, expected struct IrregularSheetAnalysis with 6 elements"},
      {with_sheet(R"({"sheet_index":0,"stock_type_id":"s","placed_part_count":0,"utilization_ppm":0,)"
                  R"("occupied_bounds":null,"occupied_bounds":null})"),
       "duplicate field `occupied_bounds`"},
      {with_sheet(R"({"sheet_index":0,"stock_type_id":"s","placed_part_count":0,"utilization_ppm":1.5})"),
       "invalid type: floating point `1.5`, expected u64"},
      {with_sheet(R"({"occupied_bounds":{"min_x":0,"min_y":0,"max_x":0}})"), "missing field `max_y`"},
      // Parts.
      {with_part(R"({"part_instance_id":"a","part_type_index":0,"sheet_index":0,"orientation_id":65536,)"
                 R"("bounds":[0,0,0,0]})"),
       "invalid value: integer `65536`, expected u16"},
      {with_part(R"({"part_instance_id":"a","part_type_index":0,"sheet_index":0,"orientation_id":1,"bounds":null})"),
       "invalid type: unit value, expected struct BoundingBox"},
      {with_part(R"(["a",0,0,1])"), "invalid length 4, expected struct IrregularPartAnalysis with 5 elements"},
      {with_part(R"(["a",0,0,1,[0,0,0]])"), "invalid length 3, expected struct BoundingBox with 4 elements"},
      {with_part(R"(["a",0,0,1,[0,0,0,9223372036854775808]])"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {with_part(R"(["a",0,0,1,[0,0,0,0.5]])"), "invalid type: floating point `0.5`, expected i64"},
      // Contacts.
      {with_contact(R"({"left_part_instance_id":"a","right_part_instance_id":"b","sheet_index":0,"separation":-1,)"
                    R"("projected_contact_length":1})"),
       "invalid value: integer `-1`, expected u64"},
      {with_contact(R"({"left_part_instance_id":"a","sheet_index":0})"), "missing field `right_part_instance_id`"},
      {with_contact(R"(["a","b",0,1])"), "invalid length 4, expected struct PolygonContact with 5 elements"},
      {with_contact(R"(["a","b",0,1,2,3])"), "trailing characters"},
  };
  for (const auto& c : cases) expect_text_error(c.input, c.message);
}

TEST(IrregularPackingAnalysisTest, UnknownKeysAreSkippedEverywhere) {
  // One unknown key sits at each level: top, sheet, box, part and contact. The one in the sheet
  // holds nested arrays and objects and stands before the known keys, so skipping must consume the
  // whole value.
  const std::string text =
      R"({"x":1,"sheets":[{"y":[1,{"z":2}],"sheet_index":0,"stock_type_id":"s","placed_part_count":1,)"
      R"("utilization_ppm":9,"occupied_bounds":{"min_x":0,"min_y":0,"max_x":1,"max_y":1,"w":"q"}}],)"
      R"("parts":[{"part_instance_id":"a#1","part_type_index":0,"sheet_index":0,"orientation_id":0,)"
      R"("bounds":[0,0,1,1],"extra":null}],"contacts":[{"left_part_instance_id":"a#1","right_part_instance_id":"b#1",)"
      R"("sheet_index":0,"separation":0,"projected_contact_length":1,"more":true}],"weak_sheet_indices":[0]})";
  auto r = read_whole(text, deserialize_irregular_packing_analysis);
  ASSERT_TRUE(r) << r.error().message;
  // An optional compares equal to a plain box only when it holds one, so this also proves that the
  // box was read.
  EXPECT_EQ(r->sheets[0].occupied_bounds, (BoundingBox{0, 0, 1, 1}));
  EXPECT_EQ(r->parts.size(), 1u);
  EXPECT_EQ(r->contacts[0].projected_contact_length, 1u);
}

}  // namespace
}  // namespace nesting
