// Box project documents: round trips (entrance and support left out when
// absent / full_base), the exact text and tree key orders, the support
// policy's forms, the strict records' refusals and the reader messages of
// the whole-document, body and value readers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/json/writer.hpp"
#include "nesting_types/boxes/box_project_json.hpp"

namespace nesting {
namespace {

using doc_test::ErrorCase;
using doc_test::parse_tree;
using doc_test::read_whole;

// Baseline that the tests copy and then alter. Entrance and support are left at their initial
// values, which the exact text below shows to mean absent and full_base. Each number appears
// literally in the expected texts, so a change here has to be repeated there.
BoxProject small_project() {
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "b";
  p.items = {BoxItem{"i1", "", {1, 2, 3}, 4, 5, {BoxOrientation::Xyz, BoxOrientation::Zxy}}};
  p.containers = {ContainerType{"c1", {10, 20, 30}, 1, 0, 1000}};
  return p;
}

// The writer appends to the string it is given, so a fresh empty one is needed to get the document
// alone.
std::string write_text(const BoxProject& p) {
  std::string out;
  write_box_project_json(p, out);
  return out;
}

TEST(BoxProjectTest, ExactTextLeavesOutAbsentEntranceAndFullBaseSupport) {
  EXPECT_EQ(write_text(small_project()),
            R"({"schema_version":1,"problem_family":"box_3d","unit":"mm","id":"b","items":[{"id":"i1","label":"",)"
            R"("dimensions":{"x":1,"y":2,"z":3},"quantity":4,"weight_grams":5,"orientations":["xyz","zxy"]}],)"
            R"("containers":[{"id":"c1","dimensions":{"x":10,"y":20,"z":30},"quantity":1,"cost_micros":0,)"
            R"("max_weight_grams":1000}]})");
  // An empty list is still written as [], unlike an absent entrance, whose key disappears.
  BoxProject p = small_project();
  p.entrance = EntranceFace::YMin;
  p.support = SupportPartialBase{75};
  p.items.clear();
  p.containers.clear();
  EXPECT_EQ(write_text(p),
            R"({"schema_version":1,"problem_family":"box_3d","unit":"mm","id":"b","entrance":"y_min",)"
            R"("support":{"mode":"partial_base","minimum_area_percent":75},"items":[],"containers":[]})");
  // In the tree form the keys come out sorted, so containers leads and unit ends, where the text
  // writer keeps the record's own order. Mode none carries no percentage.
  p.support = SupportNone{};
  EXPECT_EQ(json::write_json_tree(box_project_to_value(p)),
            R"({"containers":[],"entrance":"y_min","id":"b","items":[],"problem_family":"box_3d",)"
            R"("schema_version":1,"support":{"mode":"none"},"unit":"mm"})");
  // The sorting reaches nested objects too: cost_micros now precedes dimensions, and dimensions
  // precedes id. Lists are not sorted; the orientations stay in the order given.
  EXPECT_EQ(json::write_json_tree(box_project_to_value(small_project())),
            R"({"containers":[{"cost_micros":0,"dimensions":{"x":10,"y":20,"z":30},"id":"c1",)"
            R"("max_weight_grams":1000,"quantity":1}],"id":"b","items":[{"dimensions":{"x":1,"y":2,"z":3},)"
            R"("id":"i1","label":"","orientations":["xyz","zxy"],"quantity":4,"weight_grams":5}],)"
            R"("problem_family":"box_3d","schema_version":1,"unit":"mm"})");
  // Appending: the writer adds to what the buffer already holds.
  std::string buffer = "x";
  // The "x" must survive in front of the document, which would fail if the writer cleared or
  // overwrote its buffer.
  write_box_project_json(small_project(), buffer);
  EXPECT_EQ(buffer, "x" + write_text(small_project()));
}

TEST(BoxProjectTest, RoundTripsInBothForms) {
  // The default-constructed project makes the fields' initial values go through the same round
  // trip as filled ones.
  std::vector<BoxProject> projects = {small_project(), BoxProject{}};
  BoxProject full = small_project();
  // This is the largest u32. One more, 4294967296, is refused in ReaderMessages below.
  full.schema_version = 4294967295u;
  // The family and the unit are kept as plain strings; the readers do not hold them against a list
  // of known names.
  full.problem_family = "sheet_2d";
  full.unit = "inch";
  // The tab and the quotes need escaping in JSON, while \xc3\xa9 is a valid two-byte UTF-8
  // character that must come back unchanged.
  full.id = "tab\there \"q\" \xc3\xa9";
  full.entrance = EntranceFace::XMax;
  // The percentage is bounded by its u8 type and not by 100, so 255 is read back; 256 is refused
  // in ReaderMessages.
  full.support = SupportPartialBase{255};
  // Zero dimensions and an empty orientation list are accepted by the readers. The two counts are
  // 2^64 - 1, which would not survive a detour through a double.
  full.items.push_back(BoxItem{"i2", "Label", {0, 0, 0}, 18446744073709551615ull, 18446744073709551615ull, {}});
  // Xyz stands first and last on purpose: the orientations are a sequence, so a duplicate and its
  // position must be preserved.
  full.items.push_back(BoxItem{"i3", "x", {1, 1, 1}, 1, 1,
                               {BoxOrientation::Xyz, BoxOrientation::Yxz, BoxOrientation::Zyx,
                                BoxOrientation::Yzx, BoxOrientation::Xzy, BoxOrientation::Zxy, BoxOrientation::Xyz}});
  projects.push_back(full);
  for (auto face : {EntranceFace::XMin, EntranceFace::YMax}) {
    BoxProject p = small_project();
    p.entrance = face;
    p.support = SupportNone{};
    projects.push_back(p);
  }
  // Each project takes three routes: text, tree, and text made from the sorted tree. The last one
  // shows that the text reader does not rely on the writer's key order.
  for (const auto& p : projects) {
    const std::string text = write_text(p);
    auto t = parse_box_project_json(text);
    // The result may be dereferenced only once it is known to hold a project, hence ASSERT, which
    // leaves the test on failure, and not EXPECT.
    ASSERT_TRUE(t) << text << ": " << t.error().message;
    EXPECT_EQ(*t, p) << text;
    auto v = deserialize_box_project_from_value(box_project_to_value(p));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, p);
    auto sorted = parse_box_project_json(json::write_json_tree(box_project_to_value(p)));
    ASSERT_TRUE(sorted) << sorted.error().message;
    EXPECT_EQ(*sorted, p);
  }
}

// The smallest project with the required keys. They stand in the writer's order, because
// EntranceAndSupportForms compares written text with this string byte for byte.
const char* kBase = R"({"schema_version":1,"problem_family":"box_3d","unit":"mm","id":"b","items":[],"containers":[]})";

// Adds the entry, or replaces it if the key is already in kBase. The value must itself be JSON.
// The dump sorts keys, so a case cannot rely on the order it was typed in, and duplicate keys or
// malformed text have to be spelled out as raw literals instead.
std::string with_entry(const std::string& key, const std::string& value) {
  nlohmann::json doc = parse_tree(kBase);
  doc[key] = parse_tree(value);
  return doc.dump();
}

TEST(BoxProjectTest, EntranceAndSupportForms) {
  struct Case {
    std::string input;
    std::optional<EntranceFace> entrance;
    SupportPolicy support;
  };
  // A null entrance equals an absent one, and a face may also be an object with one key holding
  // null. Arrays are read by position: ["partial_base", 75] is mode, then percentage. Since
  // with_entry sorts keys, minimum_area_percent reaches the text reader before mode, so the
  // support reader has to hold entries back until it knows the mode. Beside mode none such an
  // entry is ignored.
  const std::vector<Case> cases = {
      {kBase, std::nullopt, SupportFullBase{}},
      {with_entry("entrance", "null"), std::nullopt, SupportFullBase{}},
      {with_entry("entrance", R"({"x_min":null})"), EntranceFace::XMin, SupportFullBase{}},
      {with_entry("support", R"({"mode":"full_base"})"), std::nullopt, SupportFullBase{}},
      {with_entry("support", R"({"mode":"none","minimum_area_percent":80})"), std::nullopt, SupportNone{}},
      {with_entry("support", R"({"minimum_area_percent":80,"mode":"partial_base"})"), std::nullopt,
       SupportPartialBase{80}},
      {with_entry("support", R"({"mode":"partial_base","minimum_area_percent":0})"), std::nullopt,
       SupportPartialBase{0}},
      {with_entry("support", R"(["partial_base", 75])"), std::nullopt, SupportPartialBase{75}},
      {with_entry("support", R"(["none"])"), std::nullopt, SupportNone{}},
      {R"([1,"box_3d","mm","b","y_max",["full_base"],[],[]])", EntranceFace::YMax, SupportFullBase{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto t = parse_box_project_json(c.input);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->entrance, c.entrance);
    EXPECT_EQ(t->support, c.support);
    auto v = deserialize_box_project_from_value(parse_tree(c.input));
    ASSERT_TRUE(v) << v.error().message;
    // Comparing the whole projects also covers the fields that the case does not name, so the two
    // readers cannot drift apart elsewhere.
    EXPECT_EQ(*v, *t);
  }
  // A project read without entrance and with full_base writes neither key back.
  auto t = parse_box_project_json(with_entry("support", R"({"mode":"full_base"})"));
  ASSERT_TRUE(t);
  EXPECT_EQ(write_text(*t), kBase);
}

TEST(BoxProjectTest, StrictRecordsRefuseUnknownKeys) {
  // The closing brace is left off so that a case can append one more field and then close the
  // object.
  const std::string item = R"({"id":"i","label":"","dimensions":{"x":1,"y":1,"z":1},"quantity":1,)"
                           R"("weight_grams":1,"orientations":[])";
  // The cases below refer to these inputs by index, so a new one belongs at the end unless the
  // indexes are renumbered too. The item with width also lacks z and several item fields, yet the
  // unknown key is what gets reported: keys are refused as they are met, before missing fields are
  // looked for.
  const std::vector<std::string> inputs = {
      with_entry("Items", "[]"),
      with_entry("items", "[" + item + R"(,"rotation_allowed":true}])"),
      with_entry("containers", R"([{"id":"c","dimensions":[1,1,1],"quantity":1,"cost_micros":0,)"
                               R"("max_weight_grams":1,"label":"x"}])"),
      with_entry("items", "[" + std::string(R"({"id":"i","label":"","dimensions":{"x":1,"y":1,"width":1}}])")),
      with_entry("support", R"({"mode":"partial_base","minimum_area_percent":80,"extra":1})"),
      // In text the refusal comes before the malformed value behind the key.
      R"({"schema_version":1,"bogus":[1,2,)",
  };
  // Key matching is case-sensitive, so Items is unknown although items exists. For partial_base
  // the mode has already been taken out as the tag, which leaves minimum_area_percent as the one
  // name offered. The empty third entry goes with the input that is broken JSON, from which no
  // tree can be built.
  const std::vector<ErrorCase> cases = {
      {inputs[0].c_str(),
       "unknown field `Items`, expected one of `schema_version`, `problem_family`, `unit`, `id`, `entrance`, "
       "`support`, `items`, `containers`"},
      {inputs[1].c_str(),
       "unknown field `rotation_allowed`, expected one of `id`, `label`, `dimensions`, `quantity`, "
       "`weight_grams`, `orientations`"},
      {inputs[2].c_str(),
       "unknown field `label`, expected one of `id`, `dimensions`, `quantity`, `cost_micros`, `max_weight_grams`"},
      {inputs[3].c_str(), "unknown field `width`, expected one of `x`, `y`, `z`"},
      {inputs[4].c_str(), "unknown field `extra`, expected `minimum_area_percent`"},
      {inputs[5].c_str(),
       "unknown field `bogus`, expected one of `schema_version`, `problem_family`, `unit`, `id`, `entrance`, "
       "`support`, `items`, `containers`",
       ""},
  };
  for (const auto& c : cases)
    doc_test::expect_document_errors(c, parse_box_project_json, deserialize_box_project_from_value);
}

TEST(BoxProjectTest, ReaderMessages) {
  // Ends after the comma behind quantity, so that each case supplies weight_grams, orientations or
  // both and can leave out exactly one.
  const std::string item_head = R"({"id":"i","label":"","dimensions":{"x":1,"y":1,"z":1},"quantity":1,)";
  // Inputs and expected messages are paired by index. The repeated schema_version, the trailing "
  // x" and the positional projects are written as raw text because with_entry can only set one
  // keyed entry.
  const std::vector<std::string> inputs = {
      with_entry("support", R"({"mode":"partial_base"})"),
      with_entry("support", R"({"minimum_area_percent":80})"),
      with_entry("support", R"({"mode":"partial_base","minimum_area_percent":256})"),
      with_entry("support", R"({"mode":"partial_base","minimum_area_percent":80.0})"),
      with_entry("support", "null"),
      with_entry("support", R"("none")"),
      with_entry("support", R"(["none", 1])"),
      with_entry("support", R"({"mode":"everything"})"),
      with_entry("support", R"({"mode":1})"),
      with_entry("support", R"([])"),
      with_entry("support", R"(["partial_base"])"),
      with_entry("support", R"(["partial_base", 50, 1])"),
      with_entry("items", "[" + item_head + R"("orientations":[]}])"),
      with_entry("items", "[" + item_head + R"("weight_grams":1}])"),
      with_entry("items", R"([{"id":"i","dimensions":[1,1,1],"quantity":1,"weight_grams":1,"orientations":[]}])"),
      with_entry("items", "[" + item_head + R"("weight_grams":1,"orientations":["XYZ"]}])"),
      with_entry("items", "[" + std::string(R"({"id":"i","label":"","dimensions":{"x":1,"y":1,"z":1},)") +
                              R"("quantity":-1,"weight_grams":1,"orientations":[]}])"),
      with_entry("entrance", R"("front")"),
      with_entry("entrance", R"({})"),
      R"({"schema_version":1,"schema_version":1,"problem_family":"box_3d","unit":"mm","id":"b","items":[],)"
      R"("containers":[]})",
      std::string(kBase) + " x",
      R"([1,"box_3d","mm"])",
      R"([1,"box_3d","mm","b"])",
      R"([1,"box_3d","mm","b",null,["none"]])",
      R"([1,"box_3d","mm","b",null,["none"],[]])",
      R"([1,"box_3d","mm","b",null,["none"],[],[],0])",
      with_entry("containers", R"([["c",[1,1,1],1,0]])"),
      with_entry("containers", R"([{"id":"c","dimensions":[1,1],"quantity":1,"cost_micros":0,"max_weight_grams":1}])"),
      with_entry("schema_version", "4294967296"),
      with_entry("problem_family", "null"),
      "null",
      with_entry("items", R"({})"),
  };
  // Array lengths are counted up to the first element that cannot be left out. After ["none", 1]
  // gives up its mode, one element remains, hence length 1. A project of four elements reports 6:
  // entrance and support, the fifth and sixth, may be absent, so reading stops at items with six
  // positions passed. Three elements report 3, because id is required. The third entry, where it
  // is not empty, is the tree reader's different wording.
  const std::vector<ErrorCase> cases = {
      {inputs[0].c_str(), "missing field `minimum_area_percent`"},
      {inputs[1].c_str(), "missing field `mode`"},
      {inputs[2].c_str(), "invalid value: integer `256`, expected u8"},
      {inputs[3].c_str(), "invalid type: floating point `80.0`, expected u8"},
      {inputs[4].c_str(), "invalid type: null, expected internally tagged enum SupportPolicy"},
      {inputs[5].c_str(), "invalid type: string \"none\", expected internally tagged enum SupportPolicy"},
      {inputs[6].c_str(), "invalid length 1, expected 0 elements in sequence"},
      {inputs[7].c_str(), "unknown variant `everything`, expected one of `full_base`, `none`, `partial_base`"},
      {inputs[8].c_str(), "invalid type: integer `1`, expected variant identifier"},
      {inputs[9].c_str(), "missing field `mode`"},
      {inputs[10].c_str(), "invalid length 0, expected struct variant SupportPolicy::PartialBase with 1 element"},
      {inputs[11].c_str(), "invalid length 2, expected 1 element in sequence"},
      {inputs[12].c_str(), "missing field `weight_grams`"},
      {inputs[13].c_str(), "missing field `orientations`"},
      {inputs[14].c_str(), "missing field `label`"},
      {inputs[15].c_str(),
       "unknown variant `XYZ`, expected one of `xyz`, `yxz`, `zyx`, `yzx`, `xzy`, `zxy`"},
      {inputs[16].c_str(), "invalid value: integer `-1`, expected usize"},
      {inputs[17].c_str(), "unknown variant `front`, expected one of `x_max`, `x_min`, `y_max`, `y_min`"},
      {inputs[18].c_str(), "expected value", "invalid value: map, expected map with a single key"},
      {inputs[19].c_str(), "duplicate field `schema_version`", ""},
      {inputs[20].c_str(), "trailing characters", ""},
      {inputs[21].c_str(), "invalid length 3, expected struct BoxProject with 8 elements"},
      {inputs[22].c_str(), "invalid length 6, expected struct BoxProject with 8 elements"},
      {inputs[23].c_str(), "invalid length 6, expected struct BoxProject with 8 elements"},
      {inputs[24].c_str(), "invalid length 7, expected struct BoxProject with 8 elements"},
      {inputs[25].c_str(), "trailing characters", "invalid length 9, expected fewer elements in array"},
      {inputs[26].c_str(), "invalid length 4, expected struct ContainerType with 5 elements"},
      {inputs[27].c_str(), "invalid length 2, expected struct Dimensions with 3 elements"},
      {inputs[28].c_str(), "invalid value: integer `4294967296`, expected u32"},
      {inputs[29].c_str(), "invalid type: null, expected a string"},
      {inputs[30].c_str(), "invalid type: null, expected struct BoxProject"},
      {inputs[31].c_str(), "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases)
    doc_test::expect_document_errors(c, parse_box_project_json, deserialize_box_project_from_value);
}

TEST(BoxProjectTest, BodyReaderLeavesWhatFollowsToTheCaller) {
  // The tail is not valid JSON by itself, so the body reader succeeds only if it stops at the
  // closing brace of the project.
  const std::string text = std::string(kBase) + " ,rest";
  json::JsonReader reader(text);
  auto body = parse_box_project_body(reader);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(body->id, "b");
  // The blank after the brace has been passed over by the time peek returns, so the caller sees
  // the comma directly.
  EXPECT_EQ(reader.peek(), ',');
  // The same text fails in the whole-document reader. kBase has 94 characters, the blank is column
  // 95 and the comma column 96, which is the size plus 2 because columns count from 1.
  auto whole = parse_box_project_json(text);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message,
            "trailing characters at line 1 column " + std::to_string(std::string(kBase).size() + 2));
  // Held-back entries beside the support mode count against the nesting limit.
  auto nested = [](int depth) {
    // The root object and the support object enclose the arrays, so depth 120 makes 122 levels and
    // is accepted, while 130 makes 132 and is refused. The test brackets the limit and does not
    // pin its exact value. Mode none ignores "x", but its content is still parsed and counted.
    return R"({"support":{"mode":"none","x":)" + std::string(depth, '[') + std::string(depth, ']') +
           R"(},"schema_version":1,"problem_family":"f","unit":"mm","id":"b","items":[],"containers":[]})";
  };
  auto ok = parse_box_project_json(nested(120));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->support, SupportPolicy{SupportNone{}});
  auto deep = parse_box_project_json(nested(130));
  ASSERT_FALSE(deep);
  EXPECT_EQ(doc_test::without_position(deep.error().message), "recursion limit exceeded");
}

TEST(BoxProjectTest, RecordWritersAndReaders) {
  // The member writers add to an object that the caller owns. The absent entrance and full_base go
  // in while obj has neither key, so the first check shows that they add nothing; the later calls
  // then fill in the same object.
  nlohmann::json obj = nlohmann::json::object();
  serialize_dimensions_to_value(obj, "origin", {1, 2, 3});
  serialize_entrance_to_value(obj, std::nullopt);
  serialize_support_policy_to_value(obj, SupportFullBase{});
  EXPECT_EQ(json::write_json_tree(obj), R"({"origin":{"x":1,"y":2,"z":3}})");
  serialize_entrance_to_value(obj, EntranceFace::XMax);
  serialize_support_policy_to_value(obj, SupportPartialBase{60});
  serialize_box_items_to_value(obj, {});
  serialize_container_types_to_value(obj, {});
  EXPECT_EQ(json::write_json_tree(obj),
            R"({"containers":[],"entrance":"x_max","items":[],"origin":{"x":1,"y":2,"z":3},)"
            R"("support":{"minimum_area_percent":60,"mode":"partial_base"}})");
  // The array index is the numeric value of the enumerator, so this table also fixes the enum's
  // order: value 3 must be named yzx, for instance. Reordering the enumerators breaks the loop.
  const char* names[] = {"xyz", "yxz", "zyx", "yzx", "xzy", "zxy"};
  for (int i = 0; i < 6; ++i) {
    auto o = static_cast<BoxOrientation>(i);
    EXPECT_EQ(box_orientation_name_value(o), nlohmann::json(names[i]));
    auto back = read_whole(std::string("\"") + names[i] + "\"", deserialize_box_orientation);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, o);
  }
  std::string out;
  json::JsonWriter w(out);
  // serialize_dimensions writes a key as well as a value, so it needs an open object around it.
  w.begin_object();
  serialize_dimensions(w, "dimensions", {4, 5, 6});
  w.end_object();
  EXPECT_EQ(out, R"({"dimensions":{"x":4,"y":5,"z":6}})");

  auto entrance = read_whole("null", deserialize_entrance_face);
  ASSERT_TRUE(entrance);
  // Two layers are involved: the result says that reading worked, and the optional inside it is
  // empty because null means no entrance.
  EXPECT_FALSE(entrance->has_value());
  // The tree reader ignores an unrelated entry beside mode none, as the text reader does.
  auto support = deserialize_support_policy_from_value(parse_tree(R"({"mode":"none","x":[1]})"));
  ASSERT_TRUE(support);
  EXPECT_EQ(*support, SupportPolicy{SupportNone{}});
  auto dims = read_whole("[7, 8, 9]", deserialize_dimensions);
  ASSERT_TRUE(dims);
  EXPECT_EQ(*dims, (Dimensions{7, 8, 9}));
  // The positional form works at each level here: the item is an array, and so are its dimensions.
  auto item = deserialize_box_item_from_value(parse_tree(R"(["i","l",[1,2,3],1,2,["yzx"]])"));
  ASSERT_TRUE(item) << item.error().message;
  EXPECT_EQ(item->orientations, std::vector<BoxOrientation>{BoxOrientation::Yzx});
  // The keys come in reverse of the record's order, and 7, 8 and 9 differ so that swapped fields
  // would show.
  auto container = read_whole(R"({"max_weight_grams":9,"cost_micros":8,"quantity":7,"dimensions":[1,2,3],"id":"c"})",
                              deserialize_container_type);
  ASSERT_TRUE(container) << container.error().message;
  EXPECT_EQ(*container, (ContainerType{"c", {1, 2, 3}, 7, 8, 9}));
}

}  // namespace
}  // namespace nesting
