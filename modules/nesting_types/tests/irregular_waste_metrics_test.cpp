// Polygon waste metrics: round trips with extreme doubled areas and signed
// corners, the exact written text, the five defaults in both forms, and the
// reader messages (doubled-area strings, widths, order of missing keys).
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/json/writer.hpp"
#include "nesting_types/polygons/irregular_waste_metrics_json.hpp"

namespace nesting {
namespace {

using doc_test::read_whole;
using doc_test::without_position;

// The largest doubled area the record can hold. ReaderMessages feeds the reader the next number,
// ending in 456, and expects it to be refused.
constexpr unsigned __int128 kMax128 = ~static_cast<unsigned __int128>(0);

// Gives every member a value, including both signed corners and the optional sheet index. That
// index is 0 on purpose of the comparison with the absent one: sheet 0 must be written as 0 and
// never as null.
IrregularWasteMetrics full_record() {
  IrregularWasteMetrics w;
  w.reusable_area_score_twice = kMax128;
  w.largest_reusable_rect_area_twice = 20000;
  w.largest_reusable_rect_area_upper_bound_twice = 20000;
  w.largest_reusable_rect_certified = true;
  w.largest_reusable_rect_width = 100;
  w.largest_reusable_rect_height = std::numeric_limits<std::uint64_t>::max();
  w.largest_reusable_rect_sheet_index = 0;
  w.largest_reusable_rect_x = std::numeric_limits<std::int64_t>::min();
  w.largest_reusable_rect_y = -5;
  w.sheets_with_reusable_area = 1;
  w.fragmented_waste_area_twice = 1;
  // The cast has to come before the shift, since shifting a plain int by 64 is undefined. The
  // result, 18446744073709551616, is one more than a u64 can hold, so a path that narrows to 64
  // bits would turn it into 0.
  w.occupied_extent_area_twice = static_cast<unsigned __int128>(1) << 64;
  w.minimum_reusable_width = 50;
  w.minimum_reusable_height = 40;
  return w;
}

// Writes the record as a member of an object. The entry writer supplies the key `waste` itself, so
// it must run between begin_object and end_object.
std::string entry_text(const IrregularWasteMetrics& w) {
  std::string out;
  json::JsonWriter writer(out);
  writer.begin_object();
  serialize_irregular_waste_metrics(writer, w);
  writer.end_object();
  return out;
}

// Writes the record alone, without the `waste` key. This is the form the reader takes; text from
// entry_text would first have to be unwrapped.
std::string bare_text(const IrregularWasteMetrics& w) {
  return json::write_document<json::Record<IrregularWasteMetrics>>(w);
}

// The assertion that the input is refused leaves only this helper, so the loop over the cases goes
// on after a failure, and the trace names the input at fault. The message is compared with its
// position removed.
void expect_text_error(const std::string& input, const std::string& message) {
  SCOPED_TRACE(input);
  auto r = read_whole(input, deserialize_irregular_waste_metrics);
  ASSERT_FALSE(r) << "accepted";
  EXPECT_EQ(without_position(r.error().message), message);
}

TEST(IrregularWasteMetricsTest, ExactTextOfTheEntry) {
  EXPECT_EQ(entry_text(full_record()),
            R"({"waste":{"reusable_area_score_twice":"340282366920938463463374607431768211455",)"
            R"("largest_reusable_rect_area_twice":"20000","largest_reusable_rect_area_upper_bound_twice":"20000",)"
            R"("largest_reusable_rect_certified":true,"largest_reusable_rect_width":100,)"
            R"("largest_reusable_rect_height":18446744073709551615,"largest_reusable_rect_sheet_index":0,)"
            R"("largest_reusable_rect_x":-9223372036854775808,"largest_reusable_rect_y":-5,)"
            R"("sheets_with_reusable_area":1,"fragmented_waste_area_twice":"1",)"
            R"("occupied_extent_area_twice":"18446744073709551616","minimum_reusable_width":50,)"
            R"("minimum_reusable_height":40}})");
  // The zero record keeps every key; the absent sheet index is null.
  const std::string zero = bare_text(IrregularWasteMetrics{});
  // Looks for the key together with its value, so both a dropped key and a 0 in place of null
  // would fail.
  EXPECT_NE(zero.find(R"("largest_reusable_rect_sheet_index":null)"), std::string::npos);
  EXPECT_NE(zero.find(R"("largest_reusable_rect_certified":false)"), std::string::npos);
}

TEST(IrregularWasteMetricsTest, RoundTrips) {
  IrregularWasteMetrics absent_index = full_record();
  absent_index.largest_reusable_rect_sheet_index.reset();
  // Covers the index as 0, the index absent in an otherwise full record, and the record with
  // nothing set.
  for (const auto& w : {full_record(), absent_index, IrregularWasteMetrics{}}) {
    auto r = read_whole(bare_text(w), deserialize_irregular_waste_metrics);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, w);
    // Through the value writer and back to text.
    nlohmann::json object = nlohmann::json::object();
    serialize_irregular_waste_metrics_to_value(object, w);
    // The value writer adds the record under `waste`, and at() throws if it did not. The tree
    // prints its keys sorted, so this read also meets them in another order than the direct text.
    auto v = read_whole(json::write_json_tree(object.at("waste")), deserialize_irregular_waste_metrics);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, w);
  }
}

TEST(IrregularWasteMetricsTest, DefaultsInObjectAndArrayForms) {
  // Omits the upper bound, the certified flag, the sheet index and the two corner coordinates, the
  // members that have defaults. The plus sign in `+15` is accepted, and the unknown `comment` with
  // its nested value is skipped.
  const std::string required_only =
      R"({"reusable_area_score_twice":"+15","largest_reusable_rect_area_twice":"0",)"
      R"("largest_reusable_rect_width":0,"largest_reusable_rect_height":0,"sheets_with_reusable_area":0,)"
      R"("fragmented_waste_area_twice":"7","occupied_extent_area_twice":"0","minimum_reusable_width":1,)"
      R"("minimum_reusable_height":2,"comment":{"any":[1,2]}})";
  auto r = read_whole(required_only, deserialize_irregular_waste_metrics);
  ASSERT_TRUE(r) << r.error().message;
  // Only the values that differ from a fresh record are set; the omitted members are expected to
  // stay as the record initialises them.
  IrregularWasteMetrics expected;
  expected.reusable_area_score_twice = 15;
  expected.fragmented_waste_area_twice = 7;
  expected.minimum_reusable_width = 1;
  expected.minimum_reusable_height = 2;
  EXPECT_EQ(*r, expected);

  // The elements are read by position and nearly all differ, so a swapped or shifted member shows
  // up. The third element is the upper bound, the seventh the absent sheet index, the eighth the x
  // corner and the last the minimum height.
  auto a = read_whole(R"(["1","2","3",true,4,5,null,-6,-7,8,"9","10",11,12])", deserialize_irregular_waste_metrics);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->largest_reusable_rect_area_upper_bound_twice, 3u);
  EXPECT_FALSE(a->largest_reusable_rect_sheet_index.has_value());
  EXPECT_EQ(a->largest_reusable_rect_x, -6);
  EXPECT_EQ(a->minimum_reusable_height, 12u);
}

TEST(IrregularWasteMetricsTest, ReaderMessages) {
  // Holds the remaining required members and the closing brace but no opening one, so each input
  // must supply the brace and the first members itself.
  const std::string rest =
      R"("largest_reusable_rect_width":0,"largest_reusable_rect_height":0,"sheets_with_reusable_area":0,)"
      R"("fragmented_waste_area_twice":"0","occupied_extent_area_twice":"0","minimum_reusable_width":0,)"
      R"("minimum_reusable_height":0})";
  // Builds a complete object around one score text. Other cases put a bad member in front by
  // dropping this object's brace with substr(1) and writing their own, so that the bad member is
  // met first.
  auto with_score = [&](const std::string& score) {
    return R"({"reusable_area_score_twice":)" + score + R"(,"largest_reusable_rect_area_twice":"0",)" + rest;
  };
  // Holds strings of its own because the inputs are put together as temporaries; plain pointers to
  // them would dangle after the list is built.
  struct Case {
    std::string input;
    std::string message;
  };
  // Missing keys are reported in record order, passing over those with defaults: with the width,
  // the heights and more absent, the width is named. In arrays the reported length is the index of
  // the first missing required element. `["1","2"]` gives 4, since indexes 2 and 3 (upper bound
  // and certified flag) default and index 4 is the width. A fifteenth element is refused as
  // trailing characters.
  const std::vector<Case> cases = {
      {with_score(R"("340282366920938463463374607431768211456")"), "number too large to fit in target type"},
      {with_score(R"("")"), "cannot parse integer from empty string"},
      {with_score(R"("-15")"), "invalid digit found in string"},
      {with_score(R"(" 15")"), "invalid digit found in string"},
      {with_score(R"("1e5")"), "invalid digit found in string"},
      {with_score(R"("+")"), "invalid digit found in string"},
      {with_score("15"), "invalid type: integer `15`, expected a string"},
      {with_score("null"), "invalid type: unit value, expected a string"},
      {R"({"largest_reusable_rect_area_twice":"0",)" + rest, "missing field `reusable_area_score_twice`"},
      {R"({"reusable_area_score_twice":"0","largest_reusable_rect_area_twice":"0","minimum_reusable_height":0})",
       "missing field `largest_reusable_rect_width`"},
      {R"({"largest_reusable_rect_certified":"yes",)" + with_score(R"("0")").substr(1),
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"largest_reusable_rect_width":-1,)" + with_score(R"("0")").substr(1),
       "invalid value: integer `-1`, expected u64"},
      {R"({"largest_reusable_rect_sheet_index":-1,)" + with_score(R"("0")").substr(1),
       "invalid value: integer `-1`, expected usize"},
      {R"({"largest_reusable_rect_x":9223372036854775808,)" + with_score(R"("0")").substr(1),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"largest_reusable_rect_y":1,"largest_reusable_rect_y":1,)" + with_score(R"("0")").substr(1),
       "duplicate field `largest_reusable_rect_y`"},
      {R"(["1","2"])", "invalid length 4, expected struct IrregularWasteMetrics with 14 elements"},
      {R"(["1","2","3",true,4,5,null,-6,-7])",
       "invalid length 9, expected struct IrregularWasteMetrics with 14 elements"},
      {R"(["1","2","3",true,4,5,null,-6,-7,8,"9","10",11,12,13])", "trailing characters"},
      {"null", "invalid type: unit value, expected struct IrregularWasteMetrics"},
  };
  for (const auto& c : cases) expect_text_error(c.input, c.message);
}

}  // namespace
}  // namespace nesting
