// Box result documents: exact text and value forms (entrance_free_volume
// left out when absent, sorted keys through the tree), round trips in both
// forms, text with invalid UTF-8, the strict records' refusals and the reader
// messages of the text and value readers.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/json/writer.hpp"
#include "nesting_types/boxes/box_result_json.hpp"

namespace nesting {
namespace {

using doc_test::ErrorCase;
using doc_test::parse_tree;
using doc_test::read_whole;

// The counts must keep the full 64-bit range. This value lies far above 2^53, so passing it
// through a double would change it.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The figures agree with each other: one packed and one unplaced copy make two requested, 7 - 6
// leaves 1 unused, and 6 * 1000000 / 7 truncates to 857142. PackingMetrics is filled by position,
// and std::nullopt in the ninth place is entrance_free_volume. Changing a number here means
// changing the literals in ExactTextAndValueForms.
BoxResult small_result() {
  BoxResult r;
  r.schema_version = 1;
  r.problem_family = "box_3d";
  r.project_id = "p";
  r.algorithm = "extreme_points";
  r.complete = false;
  r.containers = {PackedContainer{"c", 0, {BoxPlacement{ItemRef{"a", 1}, BoxOrientation::Zxy, {1, 2, 3}}}}};
  r.unplaced = {ItemRef{"a", 0}};
  r.metrics = PackingMetrics{1, 2, 1, 5, 6, 7, 1, 3, std::nullopt, 4, 8, 857142};
  r.validation = ValidationReport{false, {"overlap"}};
  return r;
}

// The record adapter supplies the layout, and write_document returns a string holding the document
// alone.
std::string text_of(const BoxResult& r) { return json::write_document<json::Record<BoxResult>>(r); }

// Gives the text reader the one-argument shape that expect_document_errors is handed for both
// readers. Reading the whole input is what makes a surplus element show up as trailing characters.
JsonResult<BoxResult> parse_text(std::string_view text) { return read_whole(text, deserialize_box_result); }

TEST(BoxResultTest, ExactTextAndValueForms) {
  // Kept apart from the enclosing document for readability. With no entrance set,
  // guaranteed_free_volume is followed directly by occupied_extent_volume.
  const std::string metrics_text =
      R"({"packed_items":1,"requested_items":2,"used_containers":1,"cost_micros":5,"packed_volume":6,)"
      R"("container_volume":7,"unused_volume":1,"guaranteed_free_volume":3,"occupied_extent_volume":4,)"
      R"("packed_weight_grams":8,"utilization_ppm":857142})";
  const std::string expected =
      R"({"schema_version":1,"problem_family":"box_3d","project_id":"p","algorithm":"extreme_points",)"
      R"("complete":false,"containers":[{"container_id":"c","copy_index":0,"placements":[{"item":)"
      R"({"item_id":"a","copy_index":1},"orientation":"zxy","origin":{"x":1,"y":2,"z":3}}]}],)"
      R"("unplaced":[{"item_id":"a","copy_index":0}],"metrics":)" +
      metrics_text + R"(,"validation":{"valid":false,"errors":["overlap"]}})";
  EXPECT_EQ(text_of(small_result()), expected);

  // As a member of an enclosing object.
  std::string out;
  // A member is written first so that serialize_box_result has to produce the comma as well as its
  // own key.
  json::JsonWriter w(out);
  w.begin_object();
  w.key("before");
  w.null();
  serialize_box_result(w, "refined", small_result());
  w.end_object();
  EXPECT_EQ(out, R"({"before":null,"refined":)" + expected + "}");

  // Through the tree: keys in ascending byte order at every level.
  EXPECT_EQ(json::write_json_tree(box_result_to_value(small_result())),
            R"({"algorithm":"extreme_points","complete":false,"containers":[{"container_id":"c","copy_index":0,)"
            R"("placements":[{"item":{"copy_index":1,"item_id":"a"},"orientation":"zxy","origin":{"x":1,"y":2,)"
            R"("z":3}}]}],"metrics":{"container_volume":7,"cost_micros":5,"guaranteed_free_volume":3,)"
            R"("occupied_extent_volume":4,"packed_items":1,"packed_volume":6,"packed_weight_grams":8,)"
            R"("requested_items":2,"unused_volume":1,"used_containers":1,"utilization_ppm":857142},)"
            R"("problem_family":"box_3d","project_id":"p","schema_version":1,"unplaced":[{"copy_index":0,)"
            R"("item_id":"a"}],"validation":{"errors":["overlap"],"valid":false}})");
  // The two conversions must give equal trees. Each call gets a fresh result of its own, so
  // neither can affect the other.
  EXPECT_EQ(box_result_into_value(small_result()), box_result_to_value(small_result()));

  // An entrance face: the member is present, even when nothing is free.
  PackingMetrics m = small_result().metrics;
  // Zero is a measured value and differs from absent, so the member must be written.
  m.entrance_free_volume = 0;
  std::string metrics_out;
  json::JsonWriter mw(metrics_out);
  write_packing_metrics_json(mw, m);
  // The search string includes a neighbour on each side, which checks the member's position and
  // not merely its presence.
  EXPECT_NE(metrics_out.find(R"("guaranteed_free_volume":3,"entrance_free_volume":0,"occupied_extent_volume")"),
            std::string::npos)
      << metrics_out;
  // The name "metrics" is chosen by the serializer and not passed in, so the caller provides just
  // the object.
  nlohmann::json obj = nlohmann::json::object();
  serialize_packing_metrics_to_value(obj, m);
  EXPECT_EQ(obj["metrics"]["entrance_free_volume"], nlohmann::json(0));
  EXPECT_EQ(obj["metrics"].size(), 12u);
  // The second call replaces the earlier member. Were the two merged, the old entrance_free_volume
  // would remain and the size would stay at 12 instead of dropping to 11.
  serialize_packing_metrics_to_value(obj, small_result().metrics);
  EXPECT_EQ(obj["metrics"].size(), 11u);

  // Each of these serializers sets its own key, so three calls on one object build up part of a
  // result document. Empty lists are written as [].
  nlohmann::json parts = nlohmann::json::object();
  serialize_packed_containers_to_value(parts, {});
  serialize_unplaced_items_to_value(parts, {ItemRef{"x", 2}});
  serialize_box_validation_to_value(parts, ValidationReport{true, {}});
  EXPECT_EQ(json::write_json_tree(parts),
            R"({"containers":[],"unplaced":[{"copy_index":2,"item_id":"x"}],"validation":{"errors":[],"valid":true}})");
  // The tree sorts copy_index before item_id, whereas the streaming writer below keeps item_id
  // first.
  EXPECT_EQ(json::write_json_tree(item_ref_to_value(ItemRef{"i", 3})), R"({"copy_index":3,"item_id":"i"})");
  std::string item_out;
  json::JsonWriter iw(item_out);
  write_item_ref_json(iw, ItemRef{"i", 3});
  EXPECT_EQ(item_out, R"({"item_id":"i","copy_index":3})");
}

// Covers a default result, the small one, one at the limits of its types, and one with an entrance
// volume of zero and empty lists. The readers restore what was written and do not check that the
// parts of a result agree.
std::vector<BoxResult> representative_results() {
  std::vector<BoxResult> results = {BoxResult{}, small_result()};
  BoxResult full = small_result();
  full.schema_version = std::numeric_limits<std::uint32_t>::max();
  full.problem_family = "sheet_2d";  // any string is kept
  // Mixes characters that need escaping (tab, quote, backslash, control byte) with some that do
  // not. The blanks after \xa9 and \x01 matter in C++: a hex escape takes in each hex digit that
  // follows, so a letter such as "a" placed directly behind would become part of it.
  full.project_id = "tab\there \"q\" \\ \xc3\xa9 \x01 /";
  full.algorithm = "";
  full.complete = true;  // not compared with `unplaced` on reading
  // Pairs the largest copy index with an empty placement list.
  full.containers.push_back(PackedContainer{"c2", kU64Max, {}});
  // Adds one placement for each orientation value from 0 to 5 behind the one already there, so
  // container 0 ends up with seven. The origins mix the largest value with small ones to expose
  // swapped axes.
  for (int o = 0; o < 6; ++o)
    full.containers[0].placements.push_back(
        BoxPlacement{ItemRef{"b", static_cast<std::uint64_t>(o)}, static_cast<BoxOrientation>(o), {kU64Max, 0, static_cast<std::uint64_t>(o)}});
  // These figures could not describe a real packing, since packed, container and unused volume are
  // all equal and not zero. They must still be read back as they are, because the readers do no
  // arithmetic on them.
  full.metrics = PackingMetrics{kU64Max, kU64Max, kU64Max, kU64Max, kU64Max, kU64Max,
                                kU64Max, kU64Max, kU64Max, kU64Max, kU64Max, kU64Max};
  full.validation = ValidationReport{true, {"a", "", "line\nbreak"}};  // not compared with `valid`
  results.push_back(full);
  BoxResult entrance = small_result();
  // Zero must come back as zero and not as absent, which a plain truth test on the number would
  // confuse.
  entrance.metrics.entrance_free_volume = 0;
  entrance.unplaced.clear();
  entrance.containers.clear();
  results.push_back(entrance);
  return results;
}

TEST(BoxResultTest, RoundTripsInBothForms) {
  // As text, as a tree, and as text with sorted keys, each result must return equal to the
  // original. The trace prints the document, which identifies the failing entry.
  for (const auto& r : representative_results()) {
    const std::string text = text_of(r);
    SCOPED_TRACE(text);
    auto t = parse_text(text);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(*t, r);
    auto v = deserialize_box_result_from_value(box_result_to_value(r));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, r);
    auto sorted = parse_text(json::write_json_tree(box_result_to_value(r)));
    ASSERT_TRUE(sorted) << sorted.error().message;
    EXPECT_EQ(*sorted, r);
  }
}

TEST(BoxResultTest, InvalidUtf8IsReplacedAndTheDocumentReadsBack) {
  BoxResult r = small_result();
  // Three kinds of bad UTF-8 are used: \xff never occurs in it, \xc3 opens a two-byte character
  // whose second byte is missing, and \xed\xa0\x80 encodes a surrogate.
  r.project_id = "p\xff";
  r.containers[0].container_id = "c\xc3";
  r.validation.errors = {"bad \xed\xa0\x80 text"};
  const std::string text = text_of(r);
  auto t = parse_text(text);
  ASSERT_TRUE(t) << t.error().message;
  // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8. The result read back therefore
  // differs from r, and the checks below compare with *t instead.
  EXPECT_EQ(t->project_id, "p\xef\xbf\xbd");
  EXPECT_EQ(t->containers[0].container_id, "c\xef\xbf\xbd");
  // Replacement happens once: the text read back is valid, so writing it again changes nothing.
  EXPECT_EQ(text_of(*t), text);
  auto tree_text = json::write_json_tree(box_result_to_value(r));
  auto v = parse_text(tree_text);
  ASSERT_TRUE(v) << v.error().message;
  // The number of replacement characters used for the surrogate is not spelled out here. What
  // counts is that the tree route and the text route make the same choice.
  EXPECT_EQ(*v, *t);
}

TEST(BoxResultTest, EntranceFreeVolumeAbsentOrNullReadsAbsent) {
  // The brace is left open so that the loop can either close it or append the null member first.
  const std::string base =
      R"({"packed_items":1,"requested_items":2,"used_containers":1,"cost_micros":5,"packed_volume":6,)"
      R"("container_volume":7,"unused_volume":1,"guaranteed_free_volume":3,"occupied_extent_volume":4,)"
      R"("packed_weight_grams":8,"utilization_ppm":9)";
  // In the second text the null member comes last, out of the record's order, which the keyed form
  // allows.
  for (const std::string& text : {base + "}", base + R"(,"entrance_free_volume":null})"}) {
    auto m = read_whole(text, deserialize_packing_metrics);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_FALSE(m->entrance_free_volume);
    auto v = deserialize_packing_metrics_from_value(parse_tree(text));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, *m);
    std::string out;
    json::JsonWriter w(out);
    write_packing_metrics_json(w, *m);
    // Both inputs are written back without the member, so a null that was read does not return as
    // null.
    EXPECT_EQ(out, base + "}");
  }
  // Without keys a position cannot be skipped: null has to hold the ninth place, or the three
  // figures behind it would each move up one field.
  auto arr = read_whole("[1,2,3,4,5,6,7,8,null,10,11,12]", deserialize_packing_metrics);
  ASSERT_TRUE(arr) << arr.error().message;
  EXPECT_FALSE(arr->entrance_free_volume);
  // Each element equals its position counted from 1, so the values show directly which field took
  // which place.
  auto arr9 = deserialize_packing_metrics_from_value(parse_tree("[1,2,3,4,5,6,7,8,9,10,11,12]"));
  ASSERT_TRUE(arr9) << arr9.error().message;
  EXPECT_EQ(arr9->entrance_free_volume, 9u);
  EXPECT_EQ(arr9->utilization_ppm, 12u);
}

// Starts from a valid document and changes one spot, so the expected message can be traced to that
// change. A path to an existing member replaces it, and a new last step adds one;
// "/containers/0/index" adds index to the first container. The value must be JSON itself, and the
// keys come out sorted.
std::string with_path(const nlohmann::json::json_pointer& path, const std::string& value) {
  nlohmann::json doc = parse_tree(json::write_document<json::Record<BoxResult>>(small_result()));
  doc[path] = parse_tree(value);
  return json::write_json_tree(doc);
}
// An empty parent addresses the root, and other parents begin with a slash. Erasing a key that is
// not there does nothing, so a misspelled key would quietly leave a valid document.
std::string without_path(const std::string& parent, const std::string& key) {
  nlohmann::json doc = parse_tree(json::write_document<json::Record<BoxResult>>(small_result()));
  doc[nlohmann::json::json_pointer(parent)].erase(key);
  return json::write_json_tree(doc);
}
using Ptr = nlohmann::json::json_pointer;

TEST(BoxResultTest, ReaderMessages) {
  // The names are listed in the record's order, not sorted, and they serve two expected messages
  // below.
  const std::string box_keys =
      "one of `schema_version`, `problem_family`, `project_id`, `algorithm`, `complete`, `containers`, "
      "`unplaced`, `metrics`, `validation`";
  const std::string metrics_keys =
      "one of `packed_items`, `requested_items`, `used_containers`, `cost_micros`, `packed_volume`, "
      "`container_volume`, `unused_volume`, `guaranteed_free_volume`, `entrance_free_volume`, "
      "`occupied_extent_volume`, `packed_weight_grams`, `utilization_ppm`";
  // The cases pick these by index, so the order here and there must stay in step. The repeated and
  // the unfinished document are raw text, because a tree holds one value per key and can only be
  // built from complete JSON.
  const std::vector<std::string> inputs = {
      with_path(Ptr("/extra"), "null"),
      with_path(Ptr("/containers/0/placements/0/item/label"), R"("x")"),
      with_path(Ptr("/containers/0/placements/0/turn"), "1"),
      with_path(Ptr("/containers/0/index"), "1"),
      with_path(Ptr("/metrics/packed"), "1"),
      with_path(Ptr("/validation/warnings"), "[]"),
      with_path(Ptr("/containers/0/placements/0/origin/w"), "1"),
      with_path(Ptr("/schema_version"), "4294967296"),
      with_path(Ptr("/unplaced/0/copy_index"), "-1"),
      with_path(Ptr("/unplaced/0/copy_index"), "1.5"),
      with_path(Ptr("/containers/0/placements/0/orientation"), R"("XYZ")"),
      with_path(Ptr("/containers/0/placements/0/orientation"), "2"),
      with_path(Ptr("/metrics"), "[1,2,3,4,5,6,7,8,9,10,11]"),
      with_path(Ptr("/metrics"), "[1,2,3,4,5,6,7,8,9,10,11,12,13]"),
      with_path(Ptr("/metrics/entrance_free_volume"), R"("1")"),
      with_path(Ptr("/containers"), "{}"),
      with_path(Ptr("/validation"), "null"),
      with_path(Ptr("/validation"), "[true]"),
      with_path(Ptr("/problem_family"), "null"),
      with_path(Ptr("/complete"), "0"),
      without_path("", "metrics"),
      without_path("/metrics", "utilization_ppm"),
      without_path("/containers/0/placements/0", "origin"),
      R"([1,"box_3d","p","a",true,[],[]])",
      "null",
      R"({"schema_version":1,"schema_version":1})",
      R"({"schema_version":1,"bogus":[1,2,)",
  };
  // The joined messages get names so that their buffers last as long as the cases that are given
  // c_str() pointers to them.
  const std::string extra_message = "unknown field `extra`, expected " + box_keys;
  const std::string packed_message = "unknown field `packed`, expected " + metrics_keys;
  const std::string bogus_message = "unknown field `bogus`, expected " + box_keys;
  // Where a third entry is filled in, the two readers word the error differently. A null in text
  // is called a unit value here, but null in a tree. With eleven metrics the numbers fill the
  // first eleven places, including entrance_free_volume, and utilization_ppm is missing, hence
  // length 11. With thirteen the text reader has its twelve and trips over what follows, while the
  // tree reader can count the whole array.
  const std::vector<ErrorCase> cases = {
      {inputs[0].c_str(), extra_message.c_str()},
      {inputs[1].c_str(), "unknown field `label`, expected `item_id` or `copy_index`"},
      {inputs[2].c_str(), "unknown field `turn`, expected one of `item`, `orientation`, `origin`"},
      {inputs[3].c_str(), "unknown field `index`, expected one of `container_id`, `copy_index`, `placements`"},
      {inputs[4].c_str(), packed_message.c_str()},
      {inputs[5].c_str(), "unknown field `warnings`, expected `valid` or `errors`"},
      {inputs[6].c_str(), "unknown field `w`, expected one of `x`, `y`, `z`"},
      {inputs[7].c_str(), "invalid value: integer `4294967296`, expected u32"},
      {inputs[8].c_str(), "invalid value: integer `-1`, expected usize"},
      {inputs[9].c_str(), "invalid type: floating point `1.5`, expected usize"},
      {inputs[10].c_str(), "unknown variant `XYZ`, expected one of `xyz`, `yxz`, `zyx`, `yzx`, `xzy`, `zxy`"},
      {inputs[11].c_str(), "expected value", "invalid type: integer `2`, expected string or map"},
      {inputs[12].c_str(), "invalid length 11, expected struct PackingMetrics with 12 elements"},
      {inputs[13].c_str(), "trailing characters", "invalid length 13, expected fewer elements in array"},
      {inputs[14].c_str(), "invalid type: string \"1\", expected u64"},
      {inputs[15].c_str(), "invalid type: map, expected a sequence"},
      {inputs[16].c_str(), "invalid type: unit value, expected struct Validation", "invalid type: null, expected struct Validation"},
      {inputs[17].c_str(), "invalid length 1, expected struct Validation with 2 elements"},
      {inputs[18].c_str(), "invalid type: unit value, expected a string", "invalid type: null, expected a string"},
      {inputs[19].c_str(), "invalid type: integer `0`, expected a boolean"},
      {inputs[20].c_str(), "missing field `metrics`"},
      {inputs[21].c_str(), "missing field `utilization_ppm`"},
      {inputs[22].c_str(), "missing field `origin`"},
      {inputs[23].c_str(), "invalid length 7, expected struct BoxResult with 9 elements"},
      {inputs[24].c_str(), "invalid type: unit value, expected struct BoxResult", "invalid type: null, expected struct BoxResult"},
      {inputs[25].c_str(), "duplicate field `schema_version`", ""},
      // In text the refusal comes before the malformed value behind the key.
      {inputs[26].c_str(), bogus_message.c_str(), ""},
  };
  for (const auto& c : cases) doc_test::expect_document_errors(c, parse_text, deserialize_box_result_from_value);
}

TEST(BoxResultTest, ListReadersAndMatchers) {
  // The reader takes the whole list, although its name is in the singular. The container is keyed
  // while its placement is positional: item, orientation, origin, with the item and the origin
  // being arrays too.
  auto containers = read_whole(R"([{"container_id":"c","copy_index":2,"placements":[[["a",0],"yzx",[1,2,3]]]}])",
                               deserialize_packed_container);
  ASSERT_TRUE(containers) << containers.error().message;
  ASSERT_EQ(containers->size(), 1u);
  EXPECT_EQ((*containers)[0].placements[0],
            (BoxPlacement{ItemRef{"a", 0}, BoxOrientation::Yzx, Dimensions{1, 2, 3}}));
  auto from_value = deserialize_packed_container_from_value(parse_tree(R"([["c",2,[]]])"));
  ASSERT_TRUE(from_value) << from_value.error().message;
  EXPECT_EQ(*from_value, (std::vector<PackedContainer>{PackedContainer{"c", 2, {}}}));
  // The two forms may be mixed within one list, since the form is decided for each element.
  auto items = read_whole(R"([{"copy_index":1,"item_id":"a"},["b",2]])", deserialize_item_ref_list);
  ASSERT_TRUE(items) << items.error().message;
  EXPECT_EQ(*items, (std::vector<ItemRef>{{"a", 1}, {"b", 2}}));
  auto items_v = deserialize_item_ref_list_from_value(parse_tree(R"([["b",2]])"));
  ASSERT_TRUE(items_v);
  EXPECT_EQ(*items_v, (std::vector<ItemRef>{{"b", 2}}));
  // Both required fields are present, and the extra key is refused all the same. The tree reader's
  // message carries no position, so it is compared directly, unlike the text reader's below.
  auto one = deserialize_item_ref_from_value(parse_tree(R"({"item_id":"a","copy_index":0,"x":1})"));
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message, "unknown field `x`, expected `item_id` or `copy_index`");
  // A single record is not taken as a list of one.
  auto not_list = read_whole(R"({"item_id":"a","copy_index":0})", deserialize_item_ref_list);
  ASSERT_FALSE(not_list);
  EXPECT_EQ(doc_test::without_position(not_list.error().message), "invalid type: map, expected a sequence");
  // The outer brackets are the list and the inner ones a single metrics record by position, so the
  // size is 1 and not 12.
  auto metrics = read_whole("[[1,2,3,4,5,6,7,8,null,10,11,12]]", deserialize_packing_metrics_list);
  ASSERT_TRUE(metrics) << metrics.error().message;
  EXPECT_EQ(metrics->size(), 1u);
  auto validation = read_whole(R"({"errors":[],"valid":true})", json::read_with<json::BoxValidation>);
  ASSERT_TRUE(validation);
  EXPECT_EQ(*validation, (ValidationReport{true, {}}));
  // By position valid comes first and the errors second.
  auto validation_v = deserialize_validation_from_value(parse_tree(R"([false,["e"]])"));
  ASSERT_TRUE(validation_v);
  EXPECT_EQ(*validation_v, (ValidationReport{false, {"e"}}));

  // The matcher gives the field's place in the record counted from 0, so the nine fields run from
  // 0 to 8.
  EXPECT_EQ(match_box_result_field("schema_version"), 0u);
  EXPECT_EQ(match_box_result_field("validation"), 8u);
  auto bad = match_box_result_field("Validation");
  ASSERT_FALSE(bad);
  // rfind with position 0 can match only at the start, so this checks the beginning of the message
  // and leaves the rest of the name list open.
  EXPECT_EQ(bad.error().message.rfind("unknown field `Validation`, expected one of `schema_version`", 0), 0u);
  // Index 8 is the ninth place, the one that holds null in the positional metrics above.
  EXPECT_EQ(match_packing_metrics_field("entrance_free_volume"), 8u);
  EXPECT_EQ(match_packing_metrics_field("utilization_ppm"), 11u);
  // The start of a field name is not enough; the match has to be complete.
  EXPECT_FALSE(match_packing_metrics_field("utilization"));
  EXPECT_EQ(match_box_orientation_variant("zxy"), BoxOrientation::Zxy);
  auto upper = match_box_orientation_variant("XYZ");
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().message, "unknown variant `XYZ`, expected one of `xyz`, `yxz`, `zyx`, `yzx`, `xzy`, `zxy`");
}

}  // namespace
}  // namespace nesting
