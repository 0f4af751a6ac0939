// Tests of the reusable waste metrics and the waste objective: exact text,
// round trips, defaults of the optional sheet index and position, the array
// form's length rule, and reader messages.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "docs_test_util.hpp"
#include "nesting_types/rectangles/reusable_waste_json.hpp"

namespace nesting {
namespace {

using doc_test::read_whole;
using doc_test::without_position;

// The largest 64-bit value, used to show that no field loses precision or range on the way through
// text and tree.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The member name comes from the caller, and the serializer writes it together with the value, so
// an object must be open around the call.
std::string metrics_text(const ReusableWasteMetrics& m) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  serialize_reusable_waste_metrics(w, "refined_reusable_waste", m);
  w.end_object();
  return out;
}

// Folds success into the string ok, so that one table can list accepted and rejected inputs. The
// position is cut from the message, which keeps the expected strings independent of where in the
// input the reader stopped.
std::string read_metrics_error(std::string_view text) {
  auto r = read_whole(text, deserialize_reusable_waste_metrics);
  return r ? "ok" : without_position(r.error().message);
}

TEST(ReusableWasteDoc, EmptyMetricsWriteNullIndexAndReadBack) {
  ReusableWasteMetrics empty;
  // Only the two minimums are set; the zeros and the null index in the expected text come from the
  // record's defaults.
  empty.minimum_reusable_width = 200;
  empty.minimum_reusable_height = 150;
  const std::string text = metrics_text(empty);
  EXPECT_EQ(text,
            R"({"refined_reusable_waste":{"reusable_area_score":0,"largest_reusable_rect_area":0,)"
            R"("largest_reusable_rect_width":0,"largest_reusable_rect_height":0,)"
            R"("largest_reusable_rect_sheet_index":null,"largest_reusable_rect_x":0,"largest_reusable_rect_y":0,)"
            R"("sheets_with_reusable_area":0,"fragmented_waste_area":0,"minimum_reusable_width":200,)"
            R"("minimum_reusable_height":150}})");
  // Cuts out the member's value: everything after the first colon, less the closing brace of the
  // wrapper. For {"k":{}} the length is 8 and the colon is at 4, so substr(5, 2) gives {}. This
  // works because the member name itself contains no colon.
  const std::string inner = text.substr(text.find(':') + 1, text.size() - text.find(':') - 2);
  EXPECT_EQ(read_whole(inner, deserialize_reusable_waste_metrics), empty);
  nlohmann::json tree = reusable_waste_metrics_to_value(empty);
  EXPECT_TRUE(tree.at("largest_reusable_rect_sheet_index").is_null());
  // The null index counts as a member, so the tree has all 11 fields even when there is no
  // reusable rectangle.
  EXPECT_EQ(tree.size(), 11u);
}

TEST(ReusableWasteDoc, RoundTripsOfFullMetrics) {
  // The fifth value is the optional sheet index. Setting it to the maximum shows that a present
  // index is kept apart from an absent one, even at the end of its range.
  const ReusableWasteMetrics full{kMax, 6, 3, 2, kMax, 7, 9, 4, kMax, 0, kMax};
  const std::string text = metrics_text(full);
  const std::string inner = text.substr(text.find(':') + 1, text.size() - text.find(':') - 2);
  EXPECT_EQ(read_whole(inner, deserialize_reusable_waste_metrics), full);
  nlohmann::json tree = reusable_waste_metrics_to_value(full);
  EXPECT_EQ(tree.at("largest_reusable_rect_sheet_index").get<std::uint64_t>(), kMax);
  // The tree is the same record (the codec's own tree reader reads it back).
  EXPECT_EQ(json::from_tree_with<json::Record<ReusableWasteMetrics>>(std::move(tree)), full);
}

TEST(ReusableWasteDoc, AbsentOptionalMembersAndArrayLengths) {
  // The sheet index and the x and y position are left out here, and they become an empty index and
  // two zeros. The unknown member extra is skipped, including its nested array.
  auto m = read_whole(
      R"({"reusable_area_score":1,"largest_reusable_rect_area":2,"largest_reusable_rect_width":3,)"
      R"("largest_reusable_rect_height":4,"sheets_with_reusable_area":5,"fragmented_waste_area":6,)"
      R"("minimum_reusable_width":7,"minimum_reusable_height":8,"extra":[{}]})",
      deserialize_reusable_waste_metrics);
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_EQ(*m, (ReusableWasteMetrics{1, 2, 3, 4, std::nullopt, 0, 0, 5, 6, 7, 8}));
  // In the array form the sheet index, x and y are the elements at positions 4 to 6 and may be
  // missing at the end. After [1,2,3,4] the reader fills these three with defaults and fails on
  // the next required element, so it reports length 7 and not 4. With three elements the fourth is
  // required, so the length stays 3. A null is accepted for the index, but for x it is a type
  // error and does not count as absent.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "invalid length 0, expected struct ReusableWasteMetrics with 11 elements"},
      {"[1,2,3]", "invalid length 3, expected struct ReusableWasteMetrics with 11 elements"},
      {"[1,2,3,4]", "invalid length 7, expected struct ReusableWasteMetrics with 11 elements"},
      {"[1,2,3,4,5]", "invalid length 7, expected struct ReusableWasteMetrics with 11 elements"},
      {"[1,2,3,4,null,0,0]", "invalid length 7, expected struct ReusableWasteMetrics with 11 elements"},
      {"[1,2,3,4,5,6,7,8,9,10]", "invalid length 10, expected struct ReusableWasteMetrics with 11 elements"},
      {"[1,2,3,4,null,6,7,8,9,10,11]", "ok"},
      {"[1,2,3,4,5,6,7,8,9,10,11,12]", "trailing characters"},
      {R"({"reusable_area_score":1,"largest_reusable_rect_area":2,"largest_reusable_rect_width":3,)"
       R"("largest_reusable_rect_height":4,"sheets_with_reusable_area":5,"minimum_reusable_width":7,)"
       R"("minimum_reusable_height":8})",
       "missing field `fragmented_waste_area`"},
      {R"({"reusable_area_score":1,"largest_reusable_rect_area":2,"largest_reusable_rect_width":3,)"
       R"("largest_reusable_rect_height":4,"largest_reusable_rect_x":null,"sheets_with_reusable_area":5,)"
       R"("fragmented_waste_area":6,"minimum_reusable_width":7,"minimum_reusable_height":8})",
       "invalid type: unit value, expected u64"},
      {R"({"reusable_area_score":1,"reusable_area_score":1})", "duplicate field `reusable_area_score`"},
      {R"({"reusable_area_score":-1})", "invalid value: integer `-1`, expected u64"},
      {R"([1,2,3,4,-1])", "invalid value: integer `-1`, expected usize"},
      {"null", "invalid type: unit value, expected struct ReusableWasteMetrics"},
  };
  // The input is printed on failure because the loop gives no other hint of which row went wrong.
  for (const auto& [text, message] : cases) EXPECT_EQ(read_metrics_error(text), message) << text;
}

TEST(ReusableWasteDoc, WasteOptimization) {
  // The second value is the stored default, so it is held to the same round trip as a hand-made
  // record.
  for (const WasteOptimization& w : {WasteOptimization{WasteObjective::ReusableRemnant, 0, kMax},
                                     stored_default_waste_optimization()}) {
    std::string text;
    // The reader is stepped by hand past the opening brace, the key and the colon, because the
    // deserializer expects to start at the value itself.
    json::JsonWriter jw(text);
    jw.begin_object();
    serialize_waste_optimization(jw, w);
    jw.end_object();
    json::JsonReader r(text);
    r.peek();
    r.bump();  // {
    // The key is only a view and owns no characters, so text and scratch both have to stay alive
    // until it has been compared.
    std::string scratch;
    std::string_view key;
    bool first = true;
    // Dereferencing the result gives the flag that a key was found, so the assertion fails on an
    // empty object.
    ASSERT_TRUE(*r.next_key(first, key, scratch));
    EXPECT_EQ(key, "waste_optimization");
    ASSERT_TRUE(r.object_colon());
    EXPECT_EQ(deserialize_waste_optimization(r), w);
  }
  // The objective may be a plain string or a one-member map with a null value, and its spelling is
  // case-sensitive. Unlike the metrics, this record has no optional elements at the end, so an
  // array of two is reported with its real length.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"objective":"reusable_remnant","minimum_reusable_width":1,"minimum_reusable_height":2})", "ok"},
      {R"({"objective":{"reusable_remnant":null},"minimum_reusable_width":1,"minimum_reusable_height":2})", "ok"},
      {R"({"objective":"Reusable_remnant","minimum_reusable_width":1,"minimum_reusable_height":2})",
       "unknown variant `Reusable_remnant`, expected `minimum_material` or `reusable_remnant`"},
      {R"({"objective":"minimum_material","minimum_reusable_width":1})", "missing field `minimum_reusable_height`"},
      {R"(["minimum_material",1])", "invalid length 2, expected struct WasteOptimization with 3 elements"},
      {R"(["minimum_material",1,2])", "ok"},
      {"7", "invalid type: integer `7`, expected struct WasteOptimization"},
  };
  for (const auto& [text, message] : cases) {
    auto r = read_whole(text, deserialize_waste_optimization);
    EXPECT_EQ(r ? "ok" : without_position(r.error().message), message) << text;
  }
  // The blanks on both sides of the string show that surrounding whitespace is not taken for
  // trailing characters.
  EXPECT_EQ(read_whole(R"( "reusable_remnant" )", deserialize_waste_objective), WasteObjective::ReusableRemnant);
}

}  // namespace
}  // namespace nesting
