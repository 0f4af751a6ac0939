// Reading project-side records from command arguments (JSON trees): the
// project, part, stock, import, remnant and box readers, the small records,
// the tagged unions and the enumerations, with the messages the front end
// receives, including which key wins when several are wrong (keys are
// visited in ascending order) and the array lengths that read.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/boxes/box_project_json.hpp"
#include "nesting_types/commands/command_arguments_json.hpp"
#include "nesting_types/rectangles/project_enums_json.hpp"
#include "nesting_types/polygons/geometry_import_json.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"
#include "nesting_types/jobs/job_enums_json.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"
#include "nesting_types/polygons/part_geometry_json.hpp"
#include "nesting_types/commands/project_arguments_json.hpp"
#include "nesting_types/polygons/random_factory_metadata_json.hpp"
#include "nesting_types/rectangles/remnant_json.hpp"

namespace nesting {
namespace {

using doc_test::parse_tree;

// "ok" or the reader's message for the argument given as JSON text.
template <class F>
std::string outcome(F&& read, const std::string& text) {
  auto r = read(parse_tree(text));
  return r ? "ok" : r.error().message;
}

// The input is an owned string, not a pointer, so rows can be joined from shared fragments without
// keeping those fragments' results alive elsewhere.
struct Case {
  std::string input;
  std::string message;  // "ok" when the input reads
};

template <class F>
void expect_cases(F&& read, const std::vector<Case>& cases) {
  // The check does not stop at a mismatch, so one run shows every failing row together with its
  // input.
  for (const auto& c : cases) EXPECT_EQ(outcome(read, c.input), c.message) << c.input;
}

TEST(ProjectArgumentsTest, PartTypeKeysDefaultsAndVisitingOrder) {
  // The weight_grams key is not one that a part type has, and it is skipped without an error.
  auto p = deserialize_part_type_from_value(parse_tree(R"({"id":"p1","width":100,"height":50,"quantity":2,"weight_grams":3})"));
  ASSERT_TRUE(p) << p.error().message;
  // Only the id, the sizes and the quantity were given. The rest show the defaults: an empty
  // label, no rotation, no grain direction, and no value in the two optionals.
  EXPECT_EQ(*p, (PartType{"p1", std::nullopt, "", 100, 50, 2, false, GrainDirection::None, std::nullopt}));
  // For a short array the reported length is the position of the first required element that is
  // missing, not the length given. ["p"] has one element, but the second and third have defaults,
  // so reading goes on to width at index 3 and reports length 3. Six elements are enough; ten are
  // too many for a record of nine. A label of null is refused, because having a default for an
  // absent key does not make null acceptable.
  expect_cases(deserialize_part_type_from_value,
               {
                   // height is visited before width.
                   {R"({"id":"p1","width":-5,"height":true,"quantity":2})",
                    "invalid type: boolean `true`, expected u64"},
                   {R"({"width":100})", "missing field `id`"},
                   {R"({"id":"p","width":1,"height":1,"quantity":4294967296})",
                    "invalid value: integer `4294967296`, expected u32"},
                   {R"({"id":"p","width":10.5,"height":1,"quantity":1})",
                    "invalid type: floating point `10.5`, expected u64"},
                   {R"({"id":"p","width":1,"height":1,"quantity":1,"rotation_allowed":1})",
                    "invalid type: integer `1`, expected a boolean"},
                   {R"({"id":"p","width":1,"height":1,"quantity":1,"label":null})",
                    "invalid type: null, expected a string"},
                   {R"({"id":"p","width":1,"height":1,"quantity":1,"grain_direction":{"along_width":1}})",
                    "invalid type: integer `1`, expected unit"},
                   {R"({"id":"p","width":1,"height":1,"quantity":1,"grain_direction":"Along_width"})",
                    "unknown variant `Along_width`, expected one of `none`, `along_width`, `along_height`"},
                   {"5", "invalid type: integer `5`, expected struct PartType"},
                   {R"(["p",null,"",1,1,1])", "ok"},
                   {"[]", "invalid length 0, expected struct PartType with 9 elements"},
                   {R"(["p"])", "invalid length 3, expected struct PartType with 9 elements"},
                   {R"(["p",null,"",1])", "invalid length 4, expected struct PartType with 9 elements"},
                   {R"(["p",null,"",1,1])", "invalid length 5, expected struct PartType with 9 elements"},
                   {R"(["p",null,"",1,1,1,false,"none",null,0])", "invalid length 10, expected fewer elements in array"},
               });
}

TEST(ProjectArgumentsTest, StockSheetTypeAvailabilityAndArrayForms) {
  auto s = deserialize_stock_sheet_type_from_value(parse_tree(R"({"id":"s1","width":3000,"height":1500})"));
  ASSERT_TRUE(s) << s.error().message;
  // With no available_quantity the field stays empty, and the cost defaults to 0.
  EXPECT_EQ(*s, (StockSheetType{"s1", std::nullopt, 3000, 1500, std::nullopt, 0, Margins{}, GrainDirection::None,
                                std::nullopt}));
  auto null_q = deserialize_stock_sheet_type_from_value(
      parse_tree(R"({"id":"s1","width":3000,"height":1500,"available_quantity":null})"));
  ASSERT_TRUE(null_q);
  // A null quantity must give exactly the same record as an absent one.
  EXPECT_EQ(*null_q, *s);
  auto zero = deserialize_stock_sheet_type_from_value(
      parse_tree(R"({"id":"s1","width":3000,"height":1500,"available_quantity":0})"));
  ASSERT_TRUE(zero);
  // Zero is a real value and must not be folded into the empty optional, which the two reads above
  // produce.
  EXPECT_EQ(zero->available_quantity, std::optional<std::uint32_t>(0));
  auto arr = deserialize_stock_sheet_type_from_value(parse_tree(R"(["s1", null, 3000, 1500])"));
  ASSERT_TRUE(arr) << arr.error().message;
  // Four elements reach as far as the height, the last required one, and the remaining five take
  // the same defaults as in the object form.
  EXPECT_EQ(*arr, *s);
  // ["s1"] is reported as length 2 because the element after the id has a default and the width at
  // index 2 is the first one that has to be there. The null rows show that a default covers
  // absence only: cost_micros and margins may be left out but not given as null. An error in the
  // nested margins array counts the margins' own elements.
  expect_cases(deserialize_stock_sheet_type_from_value,
               {
                   {"[]", "invalid length 0, expected struct StockSheetType with 9 elements"},
                   {R"(["s1"])", "invalid length 2, expected struct StockSheetType with 9 elements"},
                   {R"(["s1",null])", "invalid length 2, expected struct StockSheetType with 9 elements"},
                   {R"(["s1",null,1])", "invalid length 3, expected struct StockSheetType with 9 elements"},
                   {R"(["s",null,1,1,null,0,[],"none",null,0])", "invalid length 10, expected fewer elements in array"},
                   {R"({"id":"s","width":1,"height":1,"cost_micros":null})", "invalid type: null, expected u64"},
                   {R"({"id":"s","width":1,"height":1,"margins":[1,2,3,4,5]})",
                    "invalid length 5, expected fewer elements in array"},
                   {R"({"id":"s","width":1,"height":1,"margins":null})", "invalid type: null, expected struct Margins"},
               });
}

TEST(ProjectArgumentsTest, ListsNeedArraysAndFailAtTheFirstBadElement) {
  // An empty object is not taken for an empty list. In the last row the first part is fine, and
  // the list fails with the second part's message, which carries no index.
  expect_cases(json::from_tree<std::vector<PartType>>,
               {
                   {"[]", "ok"},
                   {"{}", "invalid type: map, expected a sequence"},
                   {R"([{"id":"a","width":1,"height":1,"quantity":1},{"id":"b"}])", "missing field `width`"},
               });
  expect_cases(json::from_tree<std::vector<StockSheetType>>, {{"null", "invalid type: null, expected a sequence"}});
  // The first element is valid, so the message has to come from the second.
  expect_cases(json::from_tree<std::vector<OrientationSpec>>,
               {{R"([{"id":0,"angle_mdeg":0},5])", "invalid type: integer `5`, expected struct OrientationSpec"}});
  // Orientation names are matched with their case, so XYZ is not accepted in place of xyz.
  expect_cases(json::from_tree<std::vector<BoxOrientation>>,
               {{R"(["xyz","zxy"])", "ok"},
                {R"(["xyz","XYZ"])",
                 "unknown variant `XYZ`, expected one of `xyz`, `yxz`, `zyx`, `yzx`, `xzy`, `zxy`"}});
  // A list may mix the object and the array form, since the form is settled for each element on
  // its own.
  auto parts = json::from_tree<std::vector<PartType>>(
      parse_tree(R"([{"id":"b","width":1,"height":2,"quantity":3},["a",null,"x",4,5,6]])"));
  ASSERT_TRUE(parts) << parts.error().message;
  ASSERT_EQ(parts->size(), 2u);
  // The ids and labels show that the elements stay in input order and that each was read in its
  // own form.
  EXPECT_EQ((*parts)[0].id, "b");
  EXPECT_EQ((*parts)[1].label, "x");
}

TEST(ProjectArgumentsTest, IrregularPartTypesAndOrientations) {
  // Six of the eight elements are given, ending with the quantity. The last two, grain direction
  // and order id, fall back to their defaults.
  auto p = json::from_tree<IrregularPartType>(parse_tree(
      R"(["p1", null, "bracket", {"kind": "rectangle", "width": 10, "height": 20}, [{"id": 0, "angle_mdeg": 0}], 4])"));
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->label, "bracket");
  EXPECT_EQ(p->grain_direction, GrainDirection::None);
  EXPECT_FALSE(p->order_id);
  EXPECT_EQ(p->geometry, PartGeometry(RectangleGeometry{10, 20}));
  // Here allowed_orientations sorts before geometry, so the 5 is reported and the equally wrong 7
  // is not reached. Arrays of 3, 4 and 5 elements fail at the geometry, the orientations and the
  // quantity in turn, which are all required. In the object form rotation_allowed is an unknown
  // key for this kind of part and is skipped.
  expect_cases(json::from_tree<IrregularPartType>,
               {
                   {"[]", "invalid length 0, expected struct IrregularPartType with 8 elements"},
                   {R"(["p",null,"x"])", "invalid length 3, expected struct IrregularPartType with 8 elements"},
                   {R"(["p",null,"x",["rectangle",1,1]])",
                    "invalid length 4, expected struct IrregularPartType with 8 elements"},
                   {R"(["p",null,"x",["rectangle",1,1],[]])",
                    "invalid length 5, expected struct IrregularPartType with 8 elements"},
                   {R"(["p",null,"x",["rectangle",1,1],[],1,"none",null,0])", "invalid length 9, expected fewer elements in array"},
                   // id is checked before geometry although both are absent.
                   {R"({"quantity":1})", "missing field `id`"},
                   {R"({"id":"p","allowed_orientations":5,"geometry":7})",
                    "invalid type: integer `5`, expected a sequence"},
                   {R"({"id":"p","geometry":["rectangle",1,1],"allowed_orientations":[],"quantity":1,"notes":1,"rotation_allowed":true})",
                    "ok"},
               });
  // The bounds are those of the field types: 70000 is above the u16 limit of 65535, and 2147483648
  // is one above the largest i32. Negative angles are read as they are. Both fields are required,
  // and for an empty object the id is named first.
  expect_cases(json::from_tree<OrientationSpec>,
               {
                   {R"({"id":1})", "missing field `angle_mdeg`"},
                   {"{}", "missing field `id`"},
                   {R"({"id":70000,"angle_mdeg":0})", "invalid value: integer `70000`, expected u16"},
                   {R"({"id":1,"angle_mdeg":-90000})", "ok"},
                   {R"({"id":1,"angle_mdeg":2147483648})", "invalid value: integer `2147483648`, expected i32"},
                   {"[]", "invalid length 0, expected struct OrientationSpec with 2 elements"},
                   {"[1]", "invalid length 1, expected struct OrientationSpec with 2 elements"},
                   {"[1,2,3]", "invalid length 3, expected fewer elements in array"},
                   {R"("x")", "invalid type: string \"x\", expected struct OrientationSpec"},
               });
}

TEST(ProjectArgumentsTest, RectangleProjectDefaultsHeaderChecksAndArrayLengths) {
  // The smallest project that reads has an id, a stock list and a part list. The header keys may
  // be absent, and only when present are their values checked.
  auto p = deserialize_nesting_project_wire_from_value(parse_tree(R"({"id": "r1", "stock": [], "parts": []})"));
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->unit, "mm");
  EXPECT_EQ(p->kerf, 0u);
  EXPECT_EQ(p->machine, MachineConfig{});
  // The closing part of an object, starting with a comma. Rows put the keys under test in front of
  // it, and their place in the text does not matter because the tree sorts them.
  const std::string tail = R"(,"id":"r","stock":[],"parts":[]})";
  // The header is checked while reading, so a well-formed version 3, family box_3d or mode
  // irregular is refused with its own message. The single-key map with null is another spelling of
  // sheet_2d, and that row passes the family to fail on the mode. In arrays, [] reports length 3
  // because the three header elements have defaults and the id at index 3 does not. With the id
  // given, unit, kerf and machine default in turn, so the next failure is the stock at index 7,
  // then the parts at index 8.
  expect_cases(deserialize_nesting_project_wire_from_value,
               {
                   {R"({"id":"r","parts":[]})", "missing field `stock`"},
                   {R"({"id":"r","stock":[],"parts":{}})", "invalid type: map, expected a sequence"},
                   {R"({"schema_version":3)" + tail, "unsupported project schema version 3; expected 2"},
                   {R"({"problem_family":"box_3d")" + tail, "rectangular project requires problem_family sheet_2d"},
                   {R"({"problem_family":{"sheet_2d":null},"geometry_mode":"irregular")" + tail,
                    "rectangular project requires geometry_mode rectangular"},
                   {R"({"problem_family":"Sheet_2d")" + tail,
                    "unknown variant `Sheet_2d`, expected one of `sheet_2d`, `linear_1d`, `box_3d`, `box_stacks_3d`"},
                   {R"({"geometry_mode":"x")" + tail, "unknown variant `x`, expected `rectangular` or `irregular`"},
                   // geometry_mode is visited before problem_family.
                   {R"({"problem_family":5,"geometry_mode":6)" + tail, "invalid type: integer `6`, expected string or map"},
                   {R"({"machine":null)" + tail, "invalid type: null, expected struct MachineConfig"},
                   {"[]", "invalid length 3, expected struct NestingProjectWire with 9 elements"},
                   {R"([2,"sheet_2d","rectangular"])", "invalid length 3, expected struct NestingProjectWire with 9 elements"},
                   {R"([2,"sheet_2d","rectangular","r"])",
                    "invalid length 7, expected struct NestingProjectWire with 9 elements"},
                   {R"([2,"sheet_2d","rectangular","r","mm",0,{}])",
                    "invalid length 7, expected struct NestingProjectWire with 9 elements"},
                   {R"([2,"sheet_2d","rectangular","r","mm",0,{},[]])",
                    "invalid length 8, expected struct NestingProjectWire with 9 elements"},
                   {R"([2,"sheet_2d","rectangular","r","mm",0,{},[],[]])", "ok"},
                   {R"([2,"sheet_2d","rectangular","r","mm",0,{},[],[],1])",
                    "invalid length 10, expected fewer elements in array"},
               });
}

TEST(ProjectArgumentsTest, PolygonProjectRequiredKeysAndArrayLengths) {
  // Holds the required keys and leaves the object open, so rows can append more keys and the
  // closing brace.
  const std::string full =
      R"({"schema_version":1,"problem_family":"sheet_2d","geometry_mode":"irregular","geometry_version":1,)"
      R"("id":"i","stock":[],"parts":[])";
  // The closed object alone must read, which shows that the imports, the unit and the other
  // missing keys are optional.
  auto p = deserialize_irregular_nesting_project_from_value(parse_tree(full + "}"));
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_TRUE(p->imports.empty());
  EXPECT_FALSE(p->random_factory);
  // Unlike the rectangular project, this reader needs geometry_version and lets a foreign family
  // or mode through. In the first random_factory row both concave_percent and quantity_max are out
  // of range; concave_percent sorts first, so the u8 error wins, and the next row mends it to
  // expose the u32 error. In arrays, everything from index 5 to 13 has a default, so after the id
  // the first missing element is number 14. The 15-element row then fails for the last one.
  expect_cases(deserialize_irregular_nesting_project_from_value,
               {
                   {full + R"(,"random_factory":null})", "ok"},
                   // Any family and mode are read; the validation decides.
                   {full + R"(,"problem_family":"box_3d","geometry_mode":"rectangular"})", "ok"},
                   {R"({"schema_version":1,"problem_family":"sheet_2d","geometry_mode":"irregular","id":"i","stock":[],"parts":[]})",
                    "missing field `geometry_version`"},
                   {full + R"(,"imports":null})", "invalid type: null, expected a sequence"},
                   {full + R"(,"random_factory":{"preset":"small","seed":1,"part_type_count":1,"quantity_min":1,"quantity_max":4294967296,"concave_percent":256,"minimum_part_size":1,"maximum_part_size":2}})",
                    "invalid value: integer `256`, expected u8"},
                   {full + R"(,"random_factory":{"preset":"small","seed":1,"part_type_count":1,"quantity_min":1,"quantity_max":4294967296,"concave_percent":1,"minimum_part_size":1,"maximum_part_size":2}})",
                    "invalid value: integer `4294967296`, expected u32"},
                   {full + R"(,"random_factory":{"preset":"huge"}})",
                    "unknown variant `huge`, expected one of `small`, `medium`, `large`"},
                   {full + R"(,"random_factory":{"preset":"small"}})", "missing field `seed`"},
                   {R"([1,"sheet_2d","irregular",1])", "invalid length 4, expected struct IrregularNestingProject with 16 elements"},
                   {R"([1,"sheet_2d","irregular",1,"i"])",
                    "invalid length 14, expected struct IrregularNestingProject with 16 elements"},
                   {R"([1,"sheet_2d","irregular",1,"i","mm",0,0,0,0,0,{},[],null,[]])",
                    "invalid length 15, expected struct IrregularNestingProject with 16 elements"},
                   {R"([1,"sheet_2d","irregular",1,"i","mm",0,0,0,0,0,{},[],null,[],[]])", "ok"},
               });
  // A failure deep inside a list fails the whole project with its message.
  const std::string deep =
      full + R"(,"imports":[{"geometry_version":1,"format":"svg_polygon","coordinate_scale":[1,1],)"
             R"("source_identifiers":[],"polygon_warnings":[{"source_id":"a","warnings":[]},)"
             R"({"source_id":"b","warnings":[{"kind":"winding_reversed"},{"kind":"collinear_vertices_removed","count":-2}]}]}]})";
  // The bad count sits in the second warning of the second polygon of the only import. The message
  // is that of the innermost number and names neither the list nor the position.
  EXPECT_EQ(outcome(deserialize_irregular_nesting_project_from_value, deep),
            "invalid value: integer `-2`, expected usize");
}

TEST(ProjectArgumentsTest, ImportRecordsAndWarnings) {
  // An open object that lacks source_identifiers, so each row decides whether to supply that
  // required key and then closes the object.
  const std::string rec =
      R"({"geometry_version":1,"format":"dxf_lw_polyline","coordinate_scale":{"numerator":1,"denominator":2},)"
      R"("polygon_warnings":[])";
  // The svg row repeats a key already present in the fragment. The tree keeps the later value, so
  // the message is about svg and not about a duplicate. In a view box the origin is signed and the
  // size is not: min_x of -20 reads, while width of -20 fails. In the array form [1,2] fails on
  // the type of the second element before its length matters, and both lists at indexes 5 and 6
  // must be given.
  expect_cases(deserialize_geometry_import_record_from_value,
               {
                   {rec + R"(,"source_identifiers":[]})", "ok"},
                   {rec + R"(,"source_identifiers":["a",1]})", "invalid type: integer `1`, expected a string"},
                   {rec + R"(})", "missing field `source_identifiers`"},
                   {rec + R"(,"source_identifiers":[],"svg_view_box":{"min_x":-20,"min_y":0,"width":1,"height":1}})", "ok"},
                   {rec + R"(,"source_identifiers":[],"svg_view_box":{"min_x":0,"min_y":0,"width":-20,"height":1}})",
                    "invalid value: integer `-20`, expected u64"},
                   {rec + R"(,"source_identifiers":[],"svg_view_box":{"min_x":0}})", "missing field `min_y`"},
                   {rec + R"(,"source_identifiers":[],"format":"svg"})",
                    "unknown variant `svg`, expected `svg_polygon` or `dxf_lw_polyline`"},
                   {"[1,2]", "invalid type: integer `2`, expected string or map"},
                   {R"([1,"svg_polygon"])", "invalid length 2, expected struct GeometryImportRecord with 7 elements"},
                   {R"([1,"svg_polygon",[1,1],null,null,[]])",
                    "invalid length 6, expected struct GeometryImportRecord with 7 elements"},
                   {R"([1,"svg_polygon",[1,1],null,null,[],[],0])", "invalid length 8, expected fewer elements in array"},
               });
  // Both parts of the scale are required, and null does not stand for a default scale.
  expect_cases(deserialize_coordinate_scale_from_value,
               {{R"({"numerator":1})", "missing field `denominator`"},
                {"[1]", "invalid length 1, expected struct CoordinateScale with 2 elements"},
                {"null", "invalid type: null, expected struct CoordinateScale"}});
  // The last row nests array forms three deep: the record, its warning list, and a tagged warning
  // whose translation is itself a pair.
  expect_cases(json::from_tree<ImportedPolygonWarnings>,
               {{R"({"source_id":"a"})", "missing field `warnings`"},
                {R"(["a"])", "invalid length 1, expected struct ImportedPolygonWarnings with 2 elements"},
                {R"(["a",[["origin_translated",[10,-4]]]])", "ok"}});
  // The two forms treat surplus differently. As an object, winding_reversed may carry a count,
  // which is skipped; as an array, its extra element is refused, since this variant has 0
  // elements. Lengths again leave out the tag, so ["collinear_vertices_removed", 3, 4] is reported
  // as length 2. An empty array has no tag at all and gives the missing kind message. Counts must
  // be whole and not negative, and 2.5 fails on its type where -2 fails on its value.
  expect_cases(json::from_tree<std::vector<NormalizationWarning>>,
               {
                   {R"([{"kind": "winding_reversed", "count": 3}])", "ok"},
                   {R"([{"kind": "collinear_vertices_removed"}])", "missing field `count`"},
                   {R"([{"count": 3}])", "missing field `kind`"},
                   {R"([{"kind": 2}])", "invalid type: integer `2`, expected variant identifier"},
                   {R"([{"kind":"straightened"}])",
                    "unknown variant `straightened`, expected one of `closing_vertex_removed`, "
                    "`duplicate_adjacent_vertices_removed`, `collinear_vertices_removed`, `winding_reversed`, "
                    "`origin_translated`"},
                   {R"([{"kind": "collinear_vertices_removed", "count": -2}])",
                    "invalid value: integer `-2`, expected usize"},
                   {R"([{"kind": "collinear_vertices_removed", "count": 2.5}])",
                    "invalid type: floating point `2.5`, expected usize"},
                   {R"([{"kind":"origin_translated"}])", "missing field `translation`"},
                   {R"([["origin_translated", [10, -4]]])", "ok"},
                   {R"([["winding_reversed", 1]])", "invalid length 1, expected 0 elements in sequence"},
                   {R"([["collinear_vertices_removed", 3, 4]])", "invalid length 2, expected 1 element in sequence"},
                   {R"([["duplicate_adjacent_vertices_removed"]])",
                    "invalid length 0, expected struct variant NormalizationWarning::DuplicateAdjacentVerticesRemoved "
                    "with 1 element"},
                   {R"([["origin_translated"]])",
                    "invalid length 0, expected struct variant NormalizationWarning::OriginTranslated with 1 element"},
                   {"[[]]", "missing field `kind`"},
                   {"[7]", "invalid type: integer `7`, expected internally tagged enum NormalizationWarning"},
               });
  auto w = json::from_tree<std::vector<NormalizationWarning>>(parse_tree(R"([["origin_translated", [10, -4]]])"));
  ASSERT_TRUE(w);
  // Checks the content as well, because the table above would also pass if the translation were
  // read wrongly.
  EXPECT_EQ((*w)[0], NormalizationWarning(OriginTranslated{{10, -4}}));
}

TEST(ProjectArgumentsTest, RemnantKeysMetadataAndArrayLengths) {
  auto r = json::from_tree<Remnant>(
      parse_tree(R"({"id":"r1","material_id":"oak","width":1200,"height":800,"quantity":3,"metadata":{"rack":4}})"));
  ASSERT_TRUE(r) << r.error().message;
  // Metadata is kept as a JSON tree with no fixed shape, so it is compared with a parsed tree and
  // not with a record.
  EXPECT_EQ(r->metadata, nlohmann::json::parse(R"({"rack":4})"));
  EXPECT_EQ(r->grain_direction, GrainDirection::None);
  // The first five elements are the required ones. Metadata that is not given reads as a JSON
  // null.
  auto bare = json::from_tree<Remnant>(parse_tree(R"(["r","m",1,2,3])"));
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_TRUE(bare->metadata.is_null());
  // With a quantity of -1 and a grain direction of 7, the message is about the 7, because
  // grain_direction sorts before quantity. The material id is required here and may not be null,
  // while in the part type array above the element after the id may be null. Any JSON value passes
  // as metadata, including an array that contains an object with a null in it.
  expect_cases(json::from_tree<Remnant>,
               {
                   {R"({"id":"r","width":1,"height":1,"quantity":1})", "missing field `material_id`"},
                   {R"({"id":"r","material_id":null,"width":1,"height":1,"quantity":1})",
                    "invalid type: null, expected a string"},
                   {R"({"id":"r","material_id":"m","width":1,"height":1,"quantity":-1,"grain_direction":7})",
                    "invalid type: integer `7`, expected string or map"},
                   {R"({"id":"r","material_id":"m","width":1,"height":1,"quantity":4294967296})",
                    "invalid value: integer `4294967296`, expected u32"},
                   {R"(["r","m",1,2,3,"along_width"])", "ok"},
                   {R"(["r","m",1,2,3,"none",[1,{"a":null}]])", "ok"},
                   {R"(["r","m",1,2])", "invalid length 4, expected struct Remnant with 7 elements"},
                   {"[]", "invalid length 0, expected struct Remnant with 7 elements"},
                   {R"(["r","m",1,2,3,"none",null,0])", "invalid length 8, expected fewer elements in array"},
                   {"true", "invalid type: boolean `true`, expected struct Remnant"},
               });
}

TEST(ProjectArgumentsTest, BoxProjectAndItsRecords) {
  // Holds the required keys, ends with an empty containers list and leaves the object open. One
  // row below relies on that ending.
  const std::string base =
      R"({"schema_version":1,"problem_family":"box_3d","unit":"mm","id":"b","items":[],"containers":[])";
  auto p = deserialize_box_project_from_value(parse_tree(base + "}"));
  ASSERT_TRUE(p) << p.error().message;
  // An absent entrance stays empty, whereas an absent support policy becomes the full-base policy.
  EXPECT_FALSE(p->entrance);
  EXPECT_EQ(p->support, SupportPolicy(SupportFullBase{}));
  auto with_null = deserialize_box_project_from_value(parse_tree(base + R"(,"entrance":null})"));
  ASSERT_TRUE(with_null);
  // A null entrance means the same as no entrance, so the two projects must be equal.
  EXPECT_EQ(*with_null, *p);
  // Unlike the rectangle and polygon projects, this record refuses unknown keys. The substr call
  // cuts the final two characters, the [] of containers, so that the 5 becomes its value. Entrance
  // may be null but support may not, even though both may be absent. In arrays these two sit at
  // indexes 4 and 5, so an array ending at the id reports length 6, the position of items, and one
  // that includes items reports 7 for the containers. The version number is not checked here, and
  // a 9 reads.
  expect_cases(
      deserialize_box_project_from_value,
      {
          {base + R"(,"support":null})", "invalid type: null, expected internally tagged enum SupportPolicy"},
          {base + R"(,"notes":"x"})",
           "unknown field `notes`, expected one of `schema_version`, `problem_family`, `unit`, `id`, `entrance`, "
           "`support`, `items`, `containers`"},
          // Any problem family string passes the reader.
          {R"({"schema_version":9,"problem_family":"sheet_2d","unit":"mm","id":"b","items":[],"containers":[]})", "ok"},
          {base + R"(,"entrance":"x_min","support":{"mode":"none"}})", "ok"},
          {base + R"(,"entrance":"z_max"})", "unknown variant `z_max`, expected one of `x_max`, `x_min`, `y_max`, `y_min`"},
          // containers is visited first, so its error wins over the unknown key.
          {base.substr(0, base.size() - 2) + R"(5,"zzz":1})", "invalid type: integer `5`, expected a sequence"},
          {R"([1,"box_3d","mm","b"])", "invalid length 6, expected struct BoxProject with 8 elements"},
          {R"([1,"box_3d","mm","b",null])", "invalid length 6, expected struct BoxProject with 8 elements"},
          {R"([1,"box_3d","mm","b",null,["none"]])", "invalid length 6, expected struct BoxProject with 8 elements"},
          {R"([1,"box_3d","mm","b",null,["none"],[]])", "invalid length 7, expected struct BoxProject with 8 elements"},
          {R"([1,"box_3d"])", "invalid length 2, expected struct BoxProject with 8 elements"},
          {R"([1,"box_3d","mm","b","y_max",["partial_base",70],[],[]])", "ok"},
      });
  // An item refuses unknown keys, so rotation_allowed, which a part type accepts, is an error
  // here. The label must be given, even if it is empty, and so must the orientations at index 5.
  expect_cases(deserialize_box_item_from_value,
               {
                   {R"({"id":"i","label":"","dimensions":[1,2,3],"quantity":1,"weight_grams":1,"orientations":["xyz"],"rotation_allowed":true})",
                    "unknown field `rotation_allowed`, expected one of `id`, `label`, `dimensions`, `quantity`, "
                    "`weight_grams`, `orientations`"},
                   {R"({"id":"i"})", "missing field `label`"},
                   {R"(["i","",[1,2,3],1,1])", "invalid length 5, expected struct BoxItem with 6 elements"},
               });
  // The -1 comes first in the text, but keys are visited in sorted order, so the id is reported.
  // The second row fails inside the nested dimensions with their message.
  expect_cases(deserialize_container_type_from_value,
               {
                   {R"({"quantity":-1,"id":5,"dimensions":[1,2,3],"cost_micros":0,"max_weight_grams":0})",
                    "invalid type: integer `5`, expected a string"},
                   {R"({"id":"c","dimensions":{"x":1,"y":2},"quantity":1,"cost_micros":0,"max_weight_grams":0})",
                    "missing field `z`"},
               });
  // For {"width": 1} the unknown key is reported and not the missing x, because keys are checked
  // as they are visited and absences only afterwards.
  expect_cases(deserialize_dimensions_from_value,
               {
                   {R"({"x": 1, "y": 2, "z": 3, "w": 4})", "unknown field `w`, expected one of `x`, `y`, `z`"},
                   {R"({"width": 1})", "unknown field `width`, expected one of `x`, `y`, `z`"},
                   {"[1,2]", "invalid length 2, expected struct Dimensions with 3 elements"},
                   {"[1,2,3,4]", "invalid length 4, expected fewer elements in array"},
               });
  // Strictness depends on the mode. The partial_base object refuses a key it does not know, while
  // the none object skips a surplus percentage; in array form none refuses the extra element. The
  // percentage is read as a u8, so 256 is out of range. A bare string is not enough to name a
  // mode, since the policy is a tagged record and not a plain enumeration.
  expect_cases(deserialize_support_policy_from_value,
               {
                   {R"({"mode": "partial_base", "minimum_area_percent": 70})", "ok"},
                   {R"({"mode": "partial_base", "minimum_area_percent": 70, "note": 1})",
                    "unknown field `note`, expected `minimum_area_percent`"},
                   {R"({"mode": "none", "minimum_area_percent": 70})", "ok"},
                   {R"({"mode": "partial_base", "minimum_area_percent": 256})", "invalid value: integer `256`, expected u8"},
                   {R"({"mode": "partial_base"})", "missing field `minimum_area_percent`"},
                   {R"({"mode": "full"})", "unknown variant `full`, expected one of `full_base`, `none`, `partial_base`"},
                   {R"({"minimum_area_percent": 70})", "missing field `mode`"},
                   {R"({"mode": 1})", "invalid type: integer `1`, expected variant identifier"},
                   {R"(["partial_base", 70])", "ok"},
                   {R"(["partial_base"])",
                    "invalid length 0, expected struct variant SupportPolicy::PartialBase with 1 element"},
                   {R"(["partial_base", 70, 1])", "invalid length 2, expected 1 element in sequence"},
                   {R"(["none", 1])", "invalid length 1, expected 0 elements in sequence"},
                   {R"("none")", "invalid type: string \"none\", expected internally tagged enum SupportPolicy"},
               });
  auto none = deserialize_support_policy_from_value(parse_tree(R"({"mode": "none", "minimum_area_percent": 70})"));
  ASSERT_TRUE(none);
  // The skipped percentage leaves no trace: the result equals a plain policy without support.
  EXPECT_EQ(*none, SupportPolicy(SupportNone{}));
  // The face itself is optional for this reader, so null reads, while a number fails as neither a
  // string nor a map.
  expect_cases(deserialize_entrance_face_from_value, {{"null", "ok"}, {"1", "invalid type: integer `1`, expected string or map"}});
}

TEST(ProjectArgumentsTest, GeometryPointsAndSmallRecords) {
  auto g = deserialize_part_geometry_from_value(parse_tree(R"({"kind": "polygon", "outer": [[0, 0], [10, 0], [0, 10]]})"));
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(*g, PartGeometry(PolygonGeometry{{{0, 0}, {10, 0}, {0, 10}}, {}}));
  // A polygon array may stop after the outer ring, so ["polygon", [[0,0]]] reads, but ["polygon"]
  // fails at length 0. Neither form asks for a minimum number of points. With kind rectangle the
  // outer key is skipped without looking at its type, so 5 passes there. The coordinate
  // 9223372036854775808 is one above the largest i64.
  expect_cases(deserialize_part_geometry_from_value,
               {
                   {R"({"kind": "circle"})", "unknown variant `circle`, expected `rectangle` or `polygon`"},
                   {R"(["rectangle", 10])", "invalid length 1, expected struct variant PartGeometry::Rectangle with 2 elements"},
                   {R"(["rectangle", 10, 20, 30])", "invalid length 3, expected 2 elements in sequence"},
                   {R"(["polygon"])", "invalid length 0, expected struct variant PartGeometry::Polygon with 2 elements"},
                   {R"(["polygon", [[0,0]]])", "ok"},
                   {R"({"kind":"polygon","outer":[{"x": 1.5, "y": 0}]})", "invalid type: floating point `1.5`, expected i64"},
                   {R"({"kind":"polygon","outer":[[1]]})", "invalid length 1, expected struct Point with 2 elements"},
                   {R"({"kind":"polygon","outer":[[1,2,3]]})", "invalid length 3, expected 2 elements in sequence"},
                   {R"({"kind":"polygon","outer":[[9223372036854775808,0]]})",
                    "invalid value: integer `9223372036854775808`, expected i64"},
                   {R"({"kind":"rectangle","width":1})", "missing field `height`"},
                   {R"({"kind":"rectangle","width":1,"height":2,"outer":5})", "ok"},
                   {"null", "invalid type: null, expected internally tagged enum PartGeometry"},
               });
  auto m = deserialize_machine_config_from_value(parse_tree("{}"));
  ASSERT_TRUE(m);
  // Every machine setting has a default, so an empty object equals a default-built record.
  EXPECT_EQ(*m, MachineConfig{});
  auto m1 = deserialize_machine_config_from_value(parse_tree("[true]"));
  ASSERT_TRUE(m1);
  // The first array element is require_guillotine, and the array may stop there, leaving the cut
  // speed empty.
  EXPECT_TRUE(m1->require_guillotine);
  EXPECT_FALSE(m1->cut_speed_units_per_minute);
  // The last row has two nulls, but only one is wrong. The cut speed is optional and accepts null;
  // it sorts first and passes, so the error comes from pierce_time_ms, a plain number that may be
  // absent but not null.
  expect_cases(deserialize_machine_config_from_value,
               {
                   {"[true,false,null,0,1]", "invalid length 5, expected fewer elements in array"},
                   {"null", "invalid type: null, expected struct MachineConfig"},
                   // allow_common_line is visited before require_guillotine.
                   {R"({"require_guillotine":1,"allow_common_line":2})", "invalid type: integer `2`, expected a boolean"},
                   {R"({"cut_speed_units_per_minute":null,"pierce_time_ms":null})", "invalid type: null, expected u64"},
               });
  // Margins accept an array with nothing in it as well as a full one of four, since missing
  // elements take defaults. Only a fifth element is an error.
  expect_cases(deserialize_margins_from_value, {{"[]", "ok"}, {"[1,2,3,4]", "ok"}, {"[1,2,3,4,5]", "invalid length 5, expected fewer elements in array"}});
  // Null reads as no view box, but an array has to bring all four numbers.
  expect_cases(deserialize_svg_view_box_from_value,
               {{"null", "ok"}, {"[0,0,1]", "invalid length 3, expected struct SvgViewBox with 4 elements"}});
  // Null is accepted by the reader itself, which is what lets a polygon project carry a null
  // random_factory.
  expect_cases(deserialize_irregular_random_factory_metadata_from_value, {{"null", "ok"}});
}

TEST(ProjectArgumentsTest, EnumerationsFromTrees) {
  // An enumeration value may be a bare string or a map whose single key is the name and whose
  // value is null. Both spellings must give the same value.
  for (const char* in : {R"("boxes")", R"({"boxes": null})"}) {
    auto f = json::from_tree<ProjectFamily>(parse_tree(in));
    ASSERT_TRUE(f) << in;
    EXPECT_EQ(*f, ProjectFamily::Boxes);
  }
  // A map must have exactly one key, so the empty map and the one with two keys get the same
  // message. With one key, the value must be null, and 1 fails as not being a unit. Null on its
  // own is refused, because this reader is not for an optional.
  expect_cases(json::from_tree<ProjectFamily>,
               {
                   {R"({"boxes": 1})", "invalid type: integer `1`, expected unit"},
                   {"{}", "invalid value: map, expected map with a single key"},
                   {R"({"boxes": null, "polygons": null})", "invalid value: map, expected map with a single key"},
                   {R"("Boxes")", "unknown variant `Boxes`, expected one of `rectangles`, `polygons`, `boxes`"},
                   {"null", "invalid type: null, expected string or map"},
                   {"[]", "invalid type: sequence, expected string or map"},
               });
  // The message lists the accepted names in full, so adding or renaming an algorithm changes this
  // text.
  expect_cases(json::from_tree<SolverAlgorithm>,
               {{R"("refined")",
                 "unknown variant `refined`, expected one of `packing_solver`, `baseline`, `maxrects_bssf`, "
                 "`skyline_bottom_left`, `guillotine_bssf`"}});
  // Names are compared with their case, so Quick does not match quick.
  expect_cases(json::from_tree<SolveProfile>,
               {{R"("Quick")", "unknown variant `Quick`, expected one of `quick`, `standard`, `strong`"}});
  expect_cases(deserialize_random_factory_preset_from_value, {{R"({"large":null})", "ok"}});
  // With two names the message joins them with "or"; the longer enumerations say "one of" and use
  // commas.
  expect_cases(json::from_tree<WasteObjective>,
               {{R"("reusable_remnant")", "ok"},
                {R"("x")", "unknown variant `x`, expected `minimum_material` or `reusable_remnant`"},
                {"true", "invalid type: boolean `true`, expected string or map"}});
  // The map spelling works for a name with an underscore too, and the capital in Legacy is enough
  // to refuse it.
  expect_cases(json::from_tree<BoxRandomPreset>,
               {{R"({"small_parcels":null})", "ok"},
                {R"("Legacy")", "unknown variant `Legacy`, expected one of `legacy`, `mixed`, `repeated`, `small_parcels`"}});
  // The space after svg_polygon is part of the string. Names are not trimmed, so the value is
  // unknown, and the message shows the space inside the quotes.
  expect_cases(deserialize_import_format_from_value, {{R"("svg_polygon ")",
                                                        "unknown variant `svg_polygon `, expected `svg_polygon` or `dxf_lw_polyline`"}});
}

}  // namespace
}  // namespace nesting
