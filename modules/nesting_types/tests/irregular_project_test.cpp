// Polygon project documents: round trips of representative projects in both
// forms, defaults of a minimal document, the exact compact text, the array
// form, and the reader messages at every level of the document.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/json/writer.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"

namespace nesting {
namespace {

using doc_test::ErrorCase;
using doc_test::parse_tree;
using doc_test::without_position;

// Checks that a polygon project keeps its content through two independent forms, the compact text
// and the JSON tree, and that both readers reject bad documents with the expected messages.
// Projects built here are written, read back and compared as whole values. Hand-written documents
// start from kMinimal, which with_entry changes as a tree and with_part changes as text. Each
// error input then runs through the text reader and the tree reader in one call.
IrregularNestingProject minimal_project() {
  IrregularNestingProject p;
  p.id = "p";
  return p;
}

// Moves nearly every field away from its default, so a field lost in writing or reading shows up
// as a difference. The mix need not make sense as a project: a rectangular geometry mode stands
// beside a polygon part, and the readers keep both.
IrregularNestingProject full_project() {
  IrregularNestingProject p;
  p.schema_version = 7;
  p.problem_family = ProblemFamily::BoxStacks3d;
  p.geometry_mode = GeometryMode::Rectangular;
  p.geometry_version = 4294967295u;
  p.id = "poly \"1\"";
  p.unit = "";
  p.kerf = 2;
  p.item_item_clearance = 3;
  p.item_boundary_clearance = 4;
  p.minimum_reusable_width = 100;
  // The largest unsigned 64-bit value would lose digits if it passed through a floating point
  // number on the way.
  p.minimum_reusable_height = std::numeric_limits<std::uint64_t>::max();
  p.machine = MachineConfig{true, false, 1200, 50};
  // The first record fills both optional fields and carries three different kinds of warning; the
  // second leaves its optionals and lists empty.
  p.imports = {
      GeometryImportRecord{1, ImportFormat::DxfLwPolyline, {254, 10}, "inch", SvgViewBox{-5, -7, 100, 200}, {"c1"},
                           {ImportedPolygonWarnings{"c1", {ClosingVertexRemoved{}, CollinearVerticesRemoved{2},
                                                           OriginTranslated{{-3, 4}}}}}},
      GeometryImportRecord{1, ImportFormat::SvgPolygon, {1, 1}, std::nullopt, std::nullopt, {}, {}},
  };
  p.random_factory = IrregularRandomFactoryMetadata{RandomFactoryPreset::Small, 9, 3, 1, 5, 40, 10, 90};
  // Margins are listed as left, right, top, bottom, with four different values so that two swapped
  // sides would be noticed. The second sheet leaves its optional fields unset.
  p.stock = {
      StockSheetType{"s1", "steel", 1000, 500, 3, 1500000, {1, 2, 3, 4}, GrainDirection::AlongWidth, "rem-1"},
      StockSheetType{"s2", std::nullopt, 10, 10, std::nullopt, 0, {}, GrainDirection::None, std::nullopt},
  };
  // The two parts cover both geometry kinds. They also cover angles of either sign, a label with a
  // tab that JSON must escape, an empty label, an empty orientation list and the largest 32-bit
  // quantity.
  p.parts = {
      IrregularPartType{"p1", "steel", "Bracket\t\xc3\xa9", RectangleGeometry{40, 25},
                        {{0, 0}, {1, 90000}, {2, -90000}}, 5, GrainDirection::AlongHeight, "order-7"},
      IrregularPartType{"p2", std::nullopt, "",
                        PolygonGeometry{{{0, 0}, {10, 0}, {0, 10}}, {{{1, 1}, {2, 1}, {1, 2}}}},
                        {}, 4294967295u, GrainDirection::None, std::nullopt},
  };
  return p;
}

TEST(IrregularProjectTest, RoundTripsInBothForms) {
  // Covers the mix the other two samples lack: a filled project whose random factory is null and
  // whose import list is empty.
  IrregularNestingProject no_factory = full_project();
  no_factory.random_factory.reset();
  no_factory.imports.clear();
  for (const auto& p : {minimal_project(), full_project(), no_factory}) {
    const std::string text = write_irregular_project_json(p);
    auto t = parse_irregular_project_json(text);
    ASSERT_TRUE(t) << text << ": " << t.error().message;
    EXPECT_EQ(*t, p) << text;

    // This path never goes through text, so a fault in the tree writer or tree reader cannot hide
    // behind the text parser.
    auto v = deserialize_irregular_nesting_project_from_value(irregular_project_to_value(p));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, p);
    // A project kept as a tree and written later (sorted keys) reads back too.
    auto sorted = parse_irregular_project_json(json::write_json_tree(irregular_project_to_value(p)));
    ASSERT_TRUE(sorted) << sorted.error().message;
    EXPECT_EQ(*sorted, p);
    // The tree of a text and the tree written directly are the same.
    EXPECT_EQ(parse_tree(text), irregular_project_to_value(p));
  }
}

TEST(IrregularProjectTest, WritesCompactTextInDeclaredOrder) {
  // Only stock and parts are added, so the remaining keys show how defaults are written: unset
  // optionals as null, empty lists as brackets, and the unit as mm.
  IrregularNestingProject p = minimal_project();
  p.stock = {StockSheetType{"s", std::nullopt, 10, 5, std::nullopt, 0, {}, GrainDirection::None, std::nullopt}};
  p.parts = {IrregularPartType{"a", std::nullopt, "A", RectangleGeometry{2, 1}, {{0, -90000}}, 1,
                               GrainDirection::None, std::nullopt}};
  // The whole string is compared, so a moved key, an added space or a dropped default changes the
  // result. The geometry carries its kind as its first key.
  EXPECT_EQ(write_irregular_project_json(p),
            R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"irregular","geometry_version":1,)"
            R"("id":"p","unit":"mm","kerf":0,"item_item_clearance":0,"item_boundary_clearance":0,)"
            R"("minimum_reusable_width":0,"minimum_reusable_height":0,"machine":{"require_guillotine":false,)"
            R"("allow_common_line":false,"cut_speed_units_per_minute":null,"pierce_time_ms":0},"imports":[],)"
            R"("random_factory":null,"stock":[{"id":"s","material_id":null,"width":10,"height":5,)"
            R"("available_quantity":null,"cost_micros":0,"margins":{"left":0,"right":0,"top":0,"bottom":0},)"
            R"("grain_direction":"none","source_remnant_id":null}],"parts":[{"id":"a","material_id":null,)"
            R"("label":"A","geometry":{"kind":"rectangle","width":2,"height":1},)"
            R"("allowed_orientations":[{"id":0,"angle_mdeg":-90000}],"quantity":1,"grain_direction":"none",)"
            R"("order_id":null}]})");
}

// Holds only seven keys; the rest must come from defaults. The text begins with its opening brace,
// so kMinimal + 1 can be joined behind other members to build a longer object.
const char* kMinimal =
    R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"irregular","geometry_version":1,)"
    R"("id":"p","stock":[],"parts":[]})";

TEST(IrregularProjectTest, MinimalDocumentTakesTheDefaults) {
  // The second text puts a null factory and an unknown nested key in front of the minimal members
  // and adds whitespace at both ends. None of this may change the result.
  for (const std::string& text : {std::string(kMinimal),
                                 std::string(R"( {"random_factory":null,"notes":{"x":[1]},)") + (kMinimal + 1) +
                                     "\n\t "}) {
    auto t = parse_irregular_project_json(text);
    ASSERT_TRUE(t) << text << ": " << t.error().message;
    EXPECT_EQ(*t, minimal_project());
    auto v = deserialize_irregular_nesting_project_from_value(parse_tree(text));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, minimal_project());
  }
}

TEST(IrregularProjectTest, ArrayFormsOfProjectAndPartType) {
  // The part gives six of its eight elements, and grain direction and order id take defaults.
  // Array and object forms may be mixed: one orientation is a pair, the other an object with an
  // unknown key.
  const std::string parts =
      R"([["a",null,"A",["rectangle",4,3],[[3,90000],{"id":1,"angle_mdeg":0,"notes":1}],2]])";
  // All 16 project fields are given by position. The empty object in twelfth place is the machine,
  // which then takes its defaults, and the parts list comes last.
  const std::string text = R"([2,"sheet_2d","irregular",1,"p","cm",1,2,3,4,5,{},[],null,[],)" + parts + "]";
  auto t = parse_irregular_project_json(text);
  ASSERT_TRUE(t) << t.error().message;
  IrregularNestingProject expected = minimal_project();
  expected.unit = "cm";
  expected.kerf = 1;
  expected.item_item_clearance = 2;
  expected.item_boundary_clearance = 3;
  expected.minimum_reusable_width = 4;
  expected.minimum_reusable_height = 5;
  expected.parts = {IrregularPartType{"a", std::nullopt, "A", RectangleGeometry{4, 3}, {{3, 90000}, {1, 0}}, 2,
                                      GrainDirection::None, std::nullopt}};
  EXPECT_EQ(*t, expected);
  // The tree reader must accept the same positional form and give the same project as the text
  // reader.
  auto v = deserialize_irregular_nesting_project_from_value(parse_tree(text));
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(*v, expected);
}

// The minimal document with one entry set (replaced when present).
std::string with_entry(const std::string& key, const std::string& value) {
  // Works on the tree, so the value must itself be valid JSON text and each key occurs once in the
  // output. Repeated keys therefore have to be built by joining strings.
  nlohmann::json doc = parse_tree(kMinimal);
  doc[key] = parse_tree(value);
  return doc.dump();
}

std::string with_part(const std::string& part) {
  std::string s(kMinimal);
  // Replaces the 10 characters of the empty parts member. The part text goes in unchanged, so
  // number spellings such as 1.0 and the order of its keys reach the reader as written.
  s.replace(s.find(R"("parts":[])"), 10, R"("parts":[)" + part + "]");
  return s;
}

TEST(IrregularProjectTest, ReaderMessages) {
  // A valid geometry shared by most of the part cases, so that their message comes from the other
  // keys.
  const std::string geometry = R"("geometry":{"kind":"rectangle","width":1,"height":1})";
  // The cases below keep only pointers into these strings, so this list must outlive them and stay
  // unchanged. The two lists are matched by index, so an input added in the middle shifts every
  // later number.
  const std::vector<std::string> inputs = {
      with_entry("unit", R"(null)"),
      R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"irregular","geometry_version":1,)"
      R"("id":"p","parts":[]})",
      R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"irregular","geometry_version":1,)"
      R"("parts":[]})",
      R"([2,"sheet_2d","irregular",1,"p","mm",0])",
      R"([2,"sheet_2d","irregular",1,"p","mm",0,0,0,0,0,{},[],null,[]])",
      R"([2,"sheet_2d","irregular",1,"p","mm",0,0,0,0,0,{},[],null,[],[],0])",
      R"({"kerf":1,"kerf":2,)" + std::string(kMinimal + 1),
      with_part(R"({"id":"a",)" + geometry + R"(,"allowed_orientations":[],"quantity":1.0})"),
      with_part(R"({"id":"a",)" + geometry + R"(,"allowed_orientations":[],"quantity":-1})"),
      with_entry("schema_version", R"(4294967296)"),
      with_part(R"({"id":"a",)" + geometry + R"(,"allowed_orientations":[{"id":65536,"angle_mdeg":0}],"quantity":1})"),
      with_part(R"({"id":"a",)" + geometry + R"(,"allowed_orientations":[[3]],"quantity":1})"),
      with_part(R"(["a",null])"),
      with_part(R"({"id":"a",)" + geometry + R"(,"quantity":1})"),
      with_part(R"({"id":"a","label":null,)" + geometry + R"(,"allowed_orientations":[],"quantity":1})"),
      std::string(kMinimal) + " x",
      with_entry("problem_family", R"("boxes")"),
      with_entry("stock", R"("x")"),
      R"("project")",
      with_entry("random_factory", R"(["small",1,1,1,1,256,1,1])"),
      with_part(R"({"id":"a","geometry":{"width":1},"allowed_orientations":[],"quantity":1})"),
      with_entry("imports", R"([[1,"svg_polygon",[1,1],null,null,[]]])"),
      with_entry("machine", R"(null)"),
      with_entry("geometry_mode", R"("Irregular")"),
      with_part(R"({"id":"a",)" + geometry + R"(,"allowed_orientations":[{"id":1,"angle_mdeg":2147483648}],)"
                R"("quantity":1})"),
      with_entry("stock", R"([{"id":"s","width":1}])"),
  };
  // A reported length is the index of the first element without a default, not the size of the
  // input. Input 3 has 7 elements; indexes 7 to 13 take defaults, and stock at index 14 is
  // required, so the message says 14. In the same way the two elements of input 12 give 3, since
  // the label has a default and the geometry does not. A third string is given where the tree form
  // differs: a repeated key or text after the document exists only in the text form.
  const std::vector<ErrorCase> cases = {
      {inputs[0].c_str(), "invalid type: null, expected a string"},
      {inputs[1].c_str(), "missing field `stock`"},
      {inputs[2].c_str(), "missing field `id`"},
      {inputs[3].c_str(), "invalid length 14, expected struct IrregularNestingProject with 16 elements"},
      {inputs[4].c_str(), "invalid length 15, expected struct IrregularNestingProject with 16 elements"},
      {inputs[5].c_str(), "trailing characters", "invalid length 17, expected fewer elements in array"},
      {inputs[6].c_str(), "duplicate field `kerf`", ""},
      {inputs[7].c_str(), "invalid type: floating point `1.0`, expected u32"},
      {inputs[8].c_str(), "invalid value: integer `-1`, expected u32"},
      {inputs[9].c_str(), "invalid value: integer `4294967296`, expected u32"},
      {inputs[10].c_str(), "invalid value: integer `65536`, expected u16"},
      {inputs[11].c_str(), "invalid length 1, expected struct OrientationSpec with 2 elements"},
      {inputs[12].c_str(), "invalid length 3, expected struct IrregularPartType with 8 elements"},
      {inputs[13].c_str(), "missing field `allowed_orientations`"},
      {inputs[14].c_str(), "invalid type: null, expected a string"},
      {inputs[15].c_str(), "trailing characters", ""},
      {inputs[16].c_str(),
       "unknown variant `boxes`, expected one of `sheet_2d`, `linear_1d`, `box_3d`, `box_stacks_3d`"},
      {inputs[17].c_str(), "invalid type: string \"x\", expected a sequence"},
      {inputs[18].c_str(), "invalid type: string \"project\", expected struct IrregularNestingProject"},
      {inputs[19].c_str(), "invalid value: integer `256`, expected u8"},
      {inputs[20].c_str(), "missing field `kind`"},
      {inputs[21].c_str(), "invalid length 6, expected struct GeometryImportRecord with 7 elements"},
      {inputs[22].c_str(), "invalid type: null, expected struct MachineConfig"},
      {inputs[23].c_str(), "unknown variant `Irregular`, expected `rectangular` or `irregular`"},
      {inputs[24].c_str(), "invalid value: integer `2147483648`, expected i32"},
      {inputs[25].c_str(), "missing field `height`"},
  };
  // Each case goes to both readers, so a changed message has to be changed in both of them.
  for (const auto& c : cases)
    doc_test::expect_document_errors(c, parse_irregular_project_json, deserialize_irregular_nesting_project_from_value);
}

}  // namespace
}  // namespace nesting
