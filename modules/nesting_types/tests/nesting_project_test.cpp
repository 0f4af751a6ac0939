// Tests of the rectangle project document: defaults, header check, reader
// messages of both forms, array forms, and round trips through text and tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "nesting_types/rectangles/nesting_project_json.hpp"

namespace nesting {
namespace {

// Feeds small project documents to the two readers, one working on text and one on a parsed tree,
// and compares either the resulting project or the exact error message. The helpers below reduce a
// read to "ok" or its message, so the fault tests can be plain tables. Messages from text carry a
// line and column, and messages from a tree carry none. The later tests write a filled project as
// text and as a tree, read both back, and then repeat the read with reversed keys and with the
// project as one array.
NestingProjectWire sample_project() {
  NestingProjectWire p;
  // The id holds a quote, a tab and a two-byte UTF-8 character, so the round trips cover escaping
  // as well as plain copying.
  p.id = "proj \"1\"\t\xC3\xA9";
  p.unit = "in";
  p.kerf = 3;
  // Unit, kerf and machine all differ from the defaults checked below. A writer or reader that
  // dropped one of them would break the equality at the end of a round trip.
  p.machine = MachineConfig{true, true, 1200, 50};
  // The first sheet fills every field and the second leaves its optional fields empty, so both the
  // value and the null form of each optional are written and read.
  StockSheetType s1{"s1", "steel", 3000, 1500, 4, 1'250'000, Margins{1, 2, 3, 4}, GrainDirection::AlongWidth, "rem-9"};
  StockSheetType s2{"s2", std::nullopt, 1000, 500, std::nullopt, 0, Margins{}, GrainDirection::None, std::nullopt};
  p.stock = {s1, s2};
  p.parts = {PartType{"a", "steel", "Side", 400, 300, 2, true, GrainDirection::AlongHeight, "o-1"},
             PartType{"b", std::nullopt, "", 100, 100, 7, false, GrainDirection::None, std::nullopt}};
  return p;
}

std::string text_outcome(std::string_view text) {
  auto r = parse_nesting_project_json(text);
  return r ? "ok" : r.error().message;
}

// Parses the text to a tree first and then reads the project from that tree, which is why the
// expected messages have no position. Text that is not JSON gives its own result, so a typing slip
// in a case can't be mistaken for a reader message.
std::string value_outcome(std::string_view text) {
  json::JsonReader reader(text);
  auto tree = reader.read_tree();
  if (!tree) return "bad test input";
  auto r = deserialize_nesting_project_wire_from_value(std::move(*tree));
  return r ? "ok" : r.error().message;
}

TEST(NestingProject, MinimalObjectTakesDefaults) {
  // The unary plus turns each captureless lambda into a plain function pointer. Without it the two
  // lambdas would have different types and the braced list could not be deduced.
  for (auto* read : {+[](std::string_view t) { return parse_nesting_project_json(t); },
                     +[](std::string_view t) {
                       json::JsonReader r(t);
                       // The tree is dereferenced without a check, so the text given to this
                       // lambda must be well-formed JSON.
                       return deserialize_nesting_project_wire_from_value(*r.read_tree());
                     }}) {
    // Only id, stock and parts are given. The unknown key "notes" holds a nested value, which the
    // readers have to skip as a whole.
    auto p = read(R"({"id":"p","stock":[],"parts":[],"notes":{"any":[1,"x"]}})");
    ASSERT_TRUE(p.has_value()) << p.error().message;
    EXPECT_EQ(p->unit, "mm");
    EXPECT_EQ(p->kerf, 0u);
    EXPECT_EQ(p->machine, MachineConfig{});
    EXPECT_EQ(default_unit(), "mm");
  }
}

TEST(NestingProject, TextReaderMessages) {
  // Supplies the two required lists and the closing brace, so a case only spells out its head,
  // which must end in a comma. Positions count over the joined text: the head {"id":"p", has 10
  // characters and the tail 22, so after one space the stray x is at column 34.
  const std::string tail = R"("stock":[],"parts":[]})";
  // Checks run in a fixed order. Structural faults come first: version 3 without an id reports the
  // missing id. The version is checked next, before the problem family and before trailing
  // characters, and these header messages have no position. In array form the reported length is
  // the index of the first required element that is absent: five elements give "invalid length 7",
  // because kerf and machine at 5 and 6 take defaults and stock at 7 does not.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"schema_version":1,"id":"p",)" + tail, "unsupported project schema version 1; expected 2"},
      {R"({"schema_version":4294967296,"id":"p",)" + tail,
       "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {R"({"problem_family":"box_3d","id":"p",)" + tail, "rectangular project requires problem_family sheet_2d"},
      {R"({"problem_family":"linear_1d","id":"p",)" + tail, "rectangular project requires problem_family sheet_2d"},
      {R"({"problem_family":"boxes","id":"p",)" + tail,
       "unknown variant `boxes`, expected one of `sheet_2d`, `linear_1d`, `box_3d`, `box_stacks_3d` at line 1 column 25"},
      {R"({"geometry_mode":"irregular","id":"p",)" + tail, "rectangular project requires geometry_mode rectangular"},
      {R"({"schema_version":3,"problem_family":"box_3d","id":"p",)" + tail,
       "unsupported project schema version 3; expected 2"},
      {R"({"schema_version":3,"stock":[],"parts":[]})", "missing field `id` at line 1 column 42"},
      {R"({"id":"p"})", "missing field `stock` at line 1 column 10"},
      {R"({"id":"p","unit":"",)" + tail, "ok"},
      {R"({"id":"p","unit":null,)" + tail, "invalid type: null, expected a string at line 1 column 21"},
      {R"({"id":"p","kerf":1,"kerf":2,)" + tail, "duplicate field `kerf` at line 1 column 25"},
      {R"({"id":"p","machine":{},)" + tail, "ok"},
      {R"({"id":"p","machine":null,)" + tail, "invalid type: null, expected struct MachineConfig at line 1 column 24"},
      {R"({"id":"p","machine":{"cut_speed_units_per_minute":null},)" + tail, "ok"},
      {R"({"id":"p","stock":{},"parts":[]})", "invalid type: map, expected a sequence at line 1 column 18"},
      {R"({"id":"p","stock":[{"id":"s","width":1,"height":1,"available_quantity":4294967296}],"parts":[]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 81"},
      {R"({"id":"p","stock":[{"id":"s","width":1,"height":1,"cost_micros":null}],"parts":[]})",
       "invalid type: null, expected u64 at line 1 column 68"},
      {R"({"id":"p","stock":[{"id":"s","width":1,"height":1,"margins":[1,2,3,4,5]}],"parts":[]})",
       "trailing characters at line 1 column 70"},
      {R"({"id":"p","stock":[],"parts":[{"id":"a","width":1,"height":1,"quantity":1.0}]})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 75"},
      {R"({"id":"p","stock":[],"parts":[{"id":"a","width":1,"height":1,"quantity":-1}]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 74"},
      {R"({"id":"p","stock":[],"parts":[{"id":"a","width":1,"height":1,"quantity":1,"label":null}]})",
       "invalid type: null, expected a string at line 1 column 86"},
      {R"({"id":"p","stock":[["s1"]],"parts":[]})",
       "invalid length 2, expected struct StockSheetType with 9 elements at line 1 column 25"},
      {R"([2,"sheet_2d","rectangular","p","mm",0,{},[]])",
       "invalid length 8, expected struct NestingProjectWire with 9 elements at line 1 column 45"},
      {R"([2,"sheet_2d","rectangular","p","mm"])",
       "invalid length 7, expected struct NestingProjectWire with 9 elements at line 1 column 37"},
      {R"([2,"sheet_2d","rectangular"])",
       "invalid length 3, expected struct NestingProjectWire with 9 elements at line 1 column 28"},
      {R"([2,"sheet_2d","rectangular","p","mm",0,{},[],[],1])", "trailing characters at line 1 column 49"},
      {R"([2,"sheet_2d","rectangular","p","mm",0,{},[],[]])", "ok"},
      {R"({"id":"p",)" + tail + " \n", "ok"},
      {R"({"id":"p",)" + tail + " x", "trailing characters at line 1 column 34"},
      {R"({"schema_version":1,"id":"p",)" + tail + " x", "unsupported project schema version 1; expected 2"},
      {"true", "invalid type: boolean `true`, expected struct NestingProjectWire at line 1 column 4"},
  };
  // The input is printed on failure, since many cases share the same expected message.
  for (const auto& [text, message] : cases) EXPECT_EQ(text_outcome(text), message) << text;
}

TEST(NestingProject, ValueReaderMessages) {
  // A tree array knows its size, so surplus elements are reported by total length, 10 for the
  // project and 5 for the margins, where the text reader says "trailing characters". The family
  // given as {"box_3d":null} is accepted as a spelling of the variant and fails only at the header
  // check, whereas the number 0 fails by type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"schema_version":1,"id":"p","stock":[],"parts":[]})", "unsupported project schema version 1; expected 2"},
      {R"({"schema_version":4294967296,"id":"p","stock":[],"parts":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"p","stock":[]})", "missing field `parts`"},
      {R"({"id":"p","unit":null,"stock":[],"parts":[]})", "invalid type: null, expected a string"},
      {R"({"id":"p","stock":[],"parts":[],"problem_family":{"box_3d":null}})",
       "rectangular project requires problem_family sheet_2d"},
      {R"({"id":"p","stock":[],"parts":[],"problem_family":0})", "invalid type: integer `0`, expected string or map"},
      {R"([2,"sheet_2d","rectangular","p","mm",0,{},[],[],1])",
       "invalid length 10, expected fewer elements in array"},
      {R"([2,"sheet_2d","rectangular","p","mm",0,{},[]])",
       "invalid length 8, expected struct NestingProjectWire with 9 elements"},
      {R"({"id":"p","stock":[{"id":"s","width":1,"height":1,"margins":[1,2,3,4,5]}],"parts":[]})",
       "invalid length 5, expected fewer elements in array"},
      {R"("p")", "invalid type: string \"p\", expected struct NestingProjectWire"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(value_outcome(text), message) << text;
}

TEST(NestingProject, NestedArrayForms) {
  // The first sheet stops after id, material, width and height, and the part stops after its
  // quantity. Whatever follows in those arrays takes its default. Margins appear as a partial
  // object, an empty array and a full array.
  auto p = parse_nesting_project_json(
      R"({"id":"p","stock":[["s1",null,1000,500],{"id":"s2","width":1,"height":2,"margins":{"left":5}},)"
      R"({"id":"s3","width":1,"height":2,"margins":[]},{"id":"s4","width":1,"height":2,"margins":[1,2,3,4]}],)"
      R"("parts":[["a",null,"L",10,20,3]]})");
  ASSERT_TRUE(p.has_value()) << p.error().message;
  // The extra parentheses keep the commas inside the braces from being taken as separators of
  // macro arguments.
  EXPECT_EQ(p->stock[0], (StockSheetType{"s1", std::nullopt, 1000, 500, std::nullopt, 0, Margins{}, GrainDirection::None,
                                         std::nullopt}));
  EXPECT_EQ(p->stock[1].margins, (Margins{5, 0, 0, 0}));
  EXPECT_EQ(p->stock[2].margins, Margins{});
  EXPECT_EQ(p->stock[3].margins, (Margins{1, 2, 3, 4}));
  EXPECT_EQ(p->parts[0], (PartType{"a", std::nullopt, "L", 10, 20, 3, false, GrainDirection::None, std::nullopt}));
}

TEST(NestingProject, TextWriterFormAndRoundTrip) {
  const NestingProjectWire p = sample_project();
  const std::string text = write_nesting_project_json(p);
  // The text form starts with the three header fields, then the id. The check stops after the
  // escaped tab, so the non-ASCII character of the id is covered only by the round trip below.
  EXPECT_TRUE(text.starts_with(R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"rectangular",)"
                               R"("id":"proj \"1\"\t)"))
      << text;
  EXPECT_NE(text.find(R"("stock":[{"id":"s1","material_id":"steel","width":3000,"height":1500,"available_quantity":4,)"
                      R"("cost_micros":1250000,"margins":{"left":1,"right":2,"top":3,"bottom":4},)"
                      R"("grain_direction":"along_width","source_remnant_id":"rem-9"},)"),
            std::string::npos)
      << text;
  // An empty optional is written as null and not left out. The width of 1000 ties this match to
  // the second sheet.
  EXPECT_NE(text.find(R"("material_id":null,"width":1000)"), std::string::npos);
  EXPECT_NE(text.find(R"("machine":{"require_guillotine":true,"allow_common_line":true,)"
                      R"("cut_speed_units_per_minute":1200,"pierce_time_ms":50})"),
            std::string::npos);
  auto back = parse_nesting_project_json(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, p);
}

TEST(NestingProject, TreeFormKeyOrderAndRoundTrip) {
  const NestingProjectWire p = sample_project();
  // A default nlohmann::json object is a sorted map, so the tree form loses the field order of the
  // text form and its keys come out alphabetically, also inside nested objects such as the
  // margins.
  const nlohmann::json tree = nesting_project_to_value(p);
  const std::string sorted = json::write_json_tree(tree);
  EXPECT_TRUE(sorted.starts_with(R"({"geometry_mode":"rectangular","id":)")) << sorted;
  EXPECT_NE(sorted.find(R"("stock":[{"available_quantity":4,"cost_micros":1250000,"grain_direction":"along_width",)"
                        R"("height":1500,"id":"s1","margins":{"bottom":4,"left":1,"right":2,"top":3},)"),
            std::string::npos)
      << sorted;
  // The tree is const and stays intact here, which the last comparison of this test relies on.
  auto from_tree = deserialize_nesting_project_wire_from_value(tree);
  ASSERT_TRUE(from_tree.has_value()) << from_tree.error().message;
  EXPECT_EQ(*from_tree, p);
  // The sorted text is also a valid text document.
  auto from_sorted = parse_nesting_project_json(sorted);
  ASSERT_TRUE(from_sorted.has_value()) << from_sorted.error().message;
  EXPECT_EQ(*from_sorted, p);
  // This variant gets a temporary copy of the project and must build the same tree as the one that
  // takes the original.
  EXPECT_EQ(nesting_project_into_value(NestingProjectWire(p)), tree);
}

TEST(NestingProject, KeysInReverseOrderAndArrayFormReadTheSame) {
  const NestingProjectWire p = sample_project();
  nlohmann::json tree = nesting_project_to_value(p);
  // Reverse key order at every level by writing objects from the back.
  std::function<void(std::string&, const nlohmann::json&)> reversed = [&](std::string& out, const nlohmann::json& v) {
    if (v.is_object()) {
      out += '{';
      bool first = true;
      // Reaches the underlying map, whose reverse iterators give key and value pairs from the last
      // key to the first.
      const auto& o = v.get_ref<const nlohmann::json::object_t&>();
      for (auto it = o.rbegin(); it != o.rend(); ++it) {
        if (!first) out += ',';
        first = false;
        // Keys go through the same escaping as string values, so the output stays valid JSON
        // whatever a key contains.
        json::append_json_string(out, it->first);
        out += ':';
        reversed(out, it->second);
      }
      out += '}';
    } else if (v.is_array()) {
      out += '[';
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        reversed(out, v[i]);
      }
      out += ']';
    } else {
      // Strings, numbers, booleans and null have no keys to reorder and are written as they are.
      json::append_json_tree(out, v);
    }
  };
  std::string text;
  reversed(text, tree);
  // With the keys reversed, unit comes first and geometry_mode last, and the version follows the
  // stock list. The reader therefore can't depend on seeing the header before the body.
  auto r = parse_nesting_project_json(text);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, p);

  // Whole project in array form, nested records as objects.
  std::string arr = "[2,\"sheet_2d\",\"rectangular\",";
  // The writer appends to arr, which already holds the opening bracket and the three header
  // values.
  json::JsonWriter w(arr);
  // The calls must follow the positions of the array form: id, unit, kerf, machine, stock, parts.
  // There are no names in the text to put a swapped value right.
  w.string(p.id);
  w.string(p.unit);
  w.u64(p.kerf);
  write_machine_config_json(w, p.machine);
  json::Vec<json::Record<StockSheetType>>::write(w, p.stock);
  json::Vec<json::Record<PartType>>::write(w, p.parts);
  // The bracket was opened by hand and not through the writer, so it is closed by hand too.
  arr += "]";
  auto a = parse_nesting_project_json(arr);
  ASSERT_TRUE(a.has_value()) << a.error().message << "\n" << arr;
  EXPECT_EQ(*a, p);
}

}  // namespace
}  // namespace nesting
