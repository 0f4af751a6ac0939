// Geometry import record documents: round trips of representative records
// (every warning kind, absent optionals), the accepted forms of warnings and
// formats, the reader messages, and the exact text and tree key orders.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/json/writer.hpp"
#include "nesting_types/polygons/geometry_import_json.hpp"

namespace nesting {
namespace {

using doc_test::ErrorCase;
using doc_test::parse_tree;
using doc_test::read_whole;

// Checks how geometry import records are written and read in two forms, JSON text and a parsed
// nlohmann tree. A filled and a bare fixture are written, read back and compared by value in both
// forms. Other tests fix the exact output, the input shapes that are accepted (objects, positional
// arrays, unknown keys) and the messages for malformed input. Message cases go through
// expect_errors, which hands one input to the text reader and the value reader, so both must
// report the same message unless a case says otherwise. The fixtures return fresh values, so the
// tests share no state.
GeometryImportRecord full_record() {
  return GeometryImportRecord{
      1,
      ImportFormat::DxfLwPolyline,
      {254, 10},
      "inch",
      SvgViewBox{-5, -7, 100, 200},
      {"contour-1", "a \"quoted\"\tid"},
      {ImportedPolygonWarnings{"contour-1",
                               {ClosingVertexRemoved{}, DuplicateAdjacentVerticesRemoved{3},
                                CollinearVerticesRemoved{2}, WindingReversed{}, OriginTranslated{{-3, 4}}}},
       ImportedPolygonWarnings{"contour-2", {}}},
  };
}

// 4294967295 is the largest version that still reads; RecordMessages shows 4294967296 refused as
// not a u32. Both optionals are absent and both lists empty. A scale of 0 over 0 must also come
// back unchanged, since the readers do not reject a zero denominator.
GeometryImportRecord bare_record() {
  return GeometryImportRecord{4294967295u, ImportFormat::SvgPolygon, {0, 0}, std::nullopt, std::nullopt, {}, {}};
}

// serialize_geometry_import_records writes the "imports" key and its array into an object that is
// already open, so begin_object and end_object must surround the call. One record gives
// {"imports":[{...}]}.
std::string write_record(const GeometryImportRecord& r) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  serialize_geometry_import_records(w, {r});
  w.end_object();
  return out;
}

TEST(GeometryImportTest, RoundTripsInBothForms) {
  for (const auto& rec : {full_record(), bare_record()}) {
    const std::string text = write_record(rec);
    // The "imports" entry holds one record: read it back as the array of records.
    auto tree = parse_tree(text);
    // nlohmann::json keeps object keys sorted, so dump() puts "coordinate_scale" ahead of
    // "geometry_version". The text reader therefore has to take the fields in an order other than
    // the written one.
    auto t = read_whole(tree["imports"][0].dump(), deserialize_geometry_import_record);
    // ASSERT rather than EXPECT, because the next line dereferences the result, which holds no
    // record after a failed read.
    ASSERT_TRUE(t) << text << ": " << t.error().message;
    EXPECT_EQ(*t, rec);

    // The serializer adds its "imports" key to the object it is given, so obj starts as an empty
    // object rather than as null.
    nlohmann::json obj = nlohmann::json::object();
    serialize_geometry_import_records_to_value(obj, {rec});
    auto v = deserialize_geometry_import_record_from_value(obj["imports"][0]);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, rec);
    // A record that went through a tree reads back from its sorted text as well.
    auto sorted = read_whole(json::write_json_tree(obj["imports"][0]), deserialize_geometry_import_record);
    ASSERT_TRUE(sorted) << sorted.error().message;
    EXPECT_EQ(*sorted, rec);
  }
}

// The two forms order their keys differently. The text writer keeps the declared order,
// "numerator" before "denominator" and "kind" before "count", while the tree form comes out
// sorted, "denominator" and "count" first. List order is data and stays the same in both.
TEST(GeometryImportTest, ExactTextAndTreeKeyOrder) {
  // One optional is absent and the other present, so the expected text covers both a null and a
  // nested object. The three warnings cover a count, a translation and a kind without data.
  GeometryImportRecord rec{1, ImportFormat::SvgPolygon, {1, 2}, std::nullopt, SvgViewBox{-1, 0, 3, 4}, {"a"},
                           {ImportedPolygonWarnings{"a", {DuplicateAdjacentVerticesRemoved{2}, OriginTranslated{{5, -6}},
                                                          WindingReversed{}}}}};
  EXPECT_EQ(write_record(rec),
            R"({"imports":[{"geometry_version":1,"format":"svg_polygon","coordinate_scale":{"numerator":1,)"
            R"("denominator":2},"source_unit":null,"svg_view_box":{"min_x":-1,"min_y":0,"width":3,"height":4},)"
            R"("source_identifiers":["a"],"polygon_warnings":[{"source_id":"a","warnings":[{"kind":)"
            R"("duplicate_adjacent_vertices_removed","count":2},{"kind":"origin_translated","translation":)"
            R"({"x":5,"y":-6}},{"kind":"winding_reversed"}]}]}]})");
  nlohmann::json obj = nlohmann::json::object();
  // The same record goes through the tree; if a field is added to the record, both expected
  // strings have to change, each at its own place in the order.
  serialize_geometry_import_records_to_value(obj, {rec});
  EXPECT_EQ(json::write_json_tree(obj),
            R"({"imports":[{"coordinate_scale":{"denominator":2,"numerator":1},"format":"svg_polygon",)"
            R"("geometry_version":1,"polygon_warnings":[{"source_id":"a","warnings":[{"count":2,"kind":)"
            R"("duplicate_adjacent_vertices_removed"},{"kind":"origin_translated","translation":{"x":5,"y":-6}},)"
            R"({"kind":"winding_reversed"}]}],"source_identifiers":["a"],"source_unit":null,)"
            R"("svg_view_box":{"height":4,"min_x":-1,"min_y":0,"width":3}}]})");
}

TEST(GeometryImportTest, AcceptedForms) {
  // Leaves out "source_unit" and "svg_view_box", which then read as nullopt, and adds an unknown
  // key whose nested value has to be skipped as a whole.
  const char* minimal =
      R"({"geometry_version":1,"format":"svg_polygon","coordinate_scale":{"numerator":0,"denominator":0},)"
      R"("source_identifiers":[],"polygon_warnings":[],"extra":{"deep":[1,{"x":null}]}})";
  // In the array form a field is known by its position alone, so the two absent optionals must
  // still be given as null to keep the last two lists in sixth and seventh place.
  const char* as_array = R"([1,"svg_polygon",[0,0],null,null,[],[]])";
  // Mixes the forms: an array record holding the format as a single-key map with a null value,
  // objects with the unknown keys "n" and "depth", and a warnings entry written as ["s",[]].
  const char* format_object = R"([1,{"dxf_lw_polyline":null},{"numerator":1,"denominator":1,"n":0},"mm",)"
                              R"({"min_x":-9,"min_y":-9,"width":1,"height":1,"depth":3},["s"],[["s",[]]]])";
  for (const char* text : {minimal, as_array}) {
    SCOPED_TRACE(text);
    auto t = read_whole(text, deserialize_geometry_import_record);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(*t, (GeometryImportRecord{1, ImportFormat::SvgPolygon, {0, 0}, std::nullopt, std::nullopt, {}, {}}));
    auto v = deserialize_geometry_import_record_from_value(parse_tree(text));
    ASSERT_TRUE(v) << v.error().message;
    // Both readers must produce the same record from the same input, not just succeed.
    EXPECT_EQ(*v, *t);
  }
  auto f = read_whole(format_object, deserialize_geometry_import_record);
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(f->format, ImportFormat::DxfLwPolyline);
  // The corner may be negative, unlike the width: RecordMessages has a width of -1 refused as not
  // a u64.
  EXPECT_EQ(f->svg_view_box, (SvgViewBox{-9, -9, 1, 1}));
  EXPECT_EQ(f->polygon_warnings, (std::vector<ImportedPolygonWarnings>{{"s", {}}}));
}

// A warning is an object tagged by "kind" or an array that starts with the kind. In the object
// form the data may come before the tag, as with "count" in the first case, so it has to be read
// correctly before the warning type is known. Keys that the kind does not use are ignored whatever
// their type: "translation":"anything" does no harm to closing_vertex_removed.
TEST(GeometryImportTest, WarningForms) {
  struct Case {
    const char* input;
    NormalizationWarning expected;
  };
  // 18446744073709551615 is the largest unsigned 64-bit value, so a count that passed through a
  // signed integer or a double on its way would not compare equal.
  const std::vector<Case> cases = {
      {R"({"count": 4, "kind": "collinear_vertices_removed"})", CollinearVerticesRemoved{4}},
      {R"({"kind":"winding_reversed","count":7})", WindingReversed{}},
      {R"({"kind":"closing_vertex_removed","translation":"anything"})", ClosingVertexRemoved{}},
      {R"({"translation":[1,-2],"kind":"origin_translated","count":1})", OriginTranslated{{1, -2}}},
      {R"(["duplicate_adjacent_vertices_removed", 18446744073709551615])",
       DuplicateAdjacentVerticesRemoved{18446744073709551615ull}},
      {R"(["origin_translated", {"x": 0, "y": 9}])", OriginTranslated{{0, 9}}},
      {R"(["winding_reversed"])", WindingReversed{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto t = read_whole(c.input, deserialize_normalization_warning);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(*t, c.expected);
    auto v = deserialize_normalization_warning_from_value(parse_tree(c.input));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, c.expected);
  }
  // A warning read with data it does not take is written back with "kind" alone.
  auto w = read_whole(R"({"kind":"winding_reversed","count":7})", deserialize_normalization_warning);
  ASSERT_TRUE(w);
  ImportedPolygonWarnings contour{"c", {*w}};
  GeometryImportRecord rec = bare_record();
  rec.polygon_warnings = {contour};
  // The searched text includes the closing brace and bracket, so a "count":7 carried over from the
  // input would make the search fail.
  EXPECT_NE(write_record(rec).find(R"("warnings":[{"kind":"winding_reversed"}])"), std::string::npos);

  // These three readers take the data of one kind without its tag. They follow the same rules as
  // whole records: unknown keys are skipped, [5] is the array form of a single field, and a
  // missing field inside the nested translation is reported by its own name, `y`.
  auto dup = deserialize_duplicate_vertices_warning(parse_tree(R"({"count":2,"other":1})"));
  ASSERT_TRUE(dup) << dup.error().message;
  EXPECT_EQ(dup->count, 2u);
  auto col = deserialize_collinear_vertices_warning(parse_tree("[5]"));
  ASSERT_TRUE(col) << col.error().message;
  EXPECT_EQ(col->count, 5u);
  auto origin = deserialize_origin_translated_warning(parse_tree(R"({"translation":{"x":1}})"));
  ASSERT_FALSE(origin);
  EXPECT_EQ(origin.error().message, "missing field `y`");
}

// Extra data is treated differently in the two shapes: an unused key in an object is ignored (see
// WarningForms), but an unused array element is an error.
TEST(GeometryImportTest, WarningMessages) {
  // Lengths in the array form count the elements after the kind, so ["collinear_vertices_removed",
  // 1, 2] is length 2 and a lone kind is length 0. Too few elements name the struct variant, too
  // many give just the expected number. Duplicate keys carry an empty value message because a
  // parsed tree holds one entry for each key, so the value reader has no duplicate to find.
  const std::vector<ErrorCase> cases = {
      {R"("winding_reversed")",
       "invalid type: string \"winding_reversed\", expected internally tagged enum NormalizationWarning"},
      {R"({"count":1})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":"winding_reversed","kind":"winding_reversed"})", "duplicate field `kind`", ""},
      {R"({"kind":"duplicate_adjacent_vertices_removed"})", "missing field `count`"},
      {R"({"kind":"collinear_vertices_removed","count":1,"count":2})", "duplicate field `count`", ""},
      {R"({"kind":"origin_translated"})", "missing field `translation`"},
      {R"({"kind":"origin_translated","translation":[1,2,3]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"vertex_removed"})",
       "unknown variant `vertex_removed`, expected one of `closing_vertex_removed`, "
       "`duplicate_adjacent_vertices_removed`, `collinear_vertices_removed`, `winding_reversed`, "
       "`origin_translated`"},
      {R"({"kind":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"kind":"collinear_vertices_removed","count":-2})", "invalid value: integer `-2`, expected usize"},
      {R"(["duplicate_adjacent_vertices_removed"])",
       "invalid length 0, expected struct variant NormalizationWarning::DuplicateAdjacentVerticesRemoved with 1 "
       "element"},
      {R"(["collinear_vertices_removed", 1, 2])", "invalid length 2, expected 1 element in sequence"},
      {R"(["origin_translated"])",
       "invalid length 0, expected struct variant NormalizationWarning::OriginTranslated with 1 element"},
      {R"(["winding_reversed", 1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["closing_vertex_removed", null, null])", "invalid length 2, expected 0 elements in sequence"},
  };
  for (const auto& c : cases)
    doc_test::expect_errors(c, deserialize_normalization_warning, deserialize_normalization_warning_from_value);
}

TEST(GeometryImportTest, RecordMessages) {
  // head opens the object with three good fields and tail closes it with two empty lists, so an
  // input built from them differs from a valid record just in the part between.
  const std::string head = R"({"geometry_version":1,"format":"svg_polygon","coordinate_scale":[1,1],)";
  const std::string tail = R"("source_identifiers":[],"polygon_warnings":[]})";
  // The cases below keep raw pointers into these strings, so this vector must outlive them and
  // stay unchanged once they are built. Cases refer to inputs by index, so a new input belongs at
  // the end; one put in the middle would shift the pairs after it.
  const std::vector<std::string> inputs = {
      R"({"geometry_version":1,"coordinate_scale":[1,1],"polygon_warnings":[]})",
      R"({"geometry_version":1,"format":"svg_polygon","coordinate_scale":[1,1],"source_identifiers":[]})",
      R"({"geometry_version":4294967296,"format":"svg_polygon","coordinate_scale":[1,1],)" + tail,
      R"({"geometry_version":1.0,"format":"svg_polygon","coordinate_scale":[1,1],)" + tail,
      R"({"geometry_version":1,"format":"svg","coordinate_scale":[1,1],)" + tail,
      R"({"geometry_version":1,"format":{},"coordinate_scale":[1,1],)" + tail,
      head + R"("svg_view_box":{"min_x":0,"min_y":0,"width":-1,"height":1},)" + tail,
      head + R"("svg_view_box":{"min_x":0,"min_y":0,"width":1},)" + tail,
      head + R"("svg_view_box":[0,0,1],)" + tail,
      head + R"("source_unit":5,)" + tail,
      head + R"("source_identifiers":[1],"polygon_warnings":[]})",
      head + R"("source_identifiers":"a","polygon_warnings":[]})",
      head + R"("source_identifiers":[],"polygon_warnings":{}})",
      head + R"("source_identifiers":[],"polygon_warnings":[["a"]]})",
      head + R"("source_identifiers":[],"polygon_warnings":[{"warnings":[]}]})",
      head + R"("source_identifiers":[],"polygon_warnings":[["a",[],1]]})",
      head + R"("source_identifiers":[],"polygon_warnings":[5]})",
      R"({"geometry_version":1,"format":"svg_polygon","coordinate_scale":{"numerator":1},)" + tail,
      R"([1,"svg_polygon",[1,1],null,null,[]])",
      R"([1,"svg_polygon",[1,1],null,null,[],[],0])",
      R"({"geometry_version":1,"geometry_version":1,"format":"svg_polygon","coordinate_scale":[1,1],)" + tail,
  };
  // When several fields are missing, the first in declared order is reported: inputs[0] lacks both
  // "format" and "source_identifiers" and names `format`. Separate value messages appear where the
  // text reader stops at a character, as with "trailing characters" after the seventh element,
  // while the value reader can state the whole length, 8.
  const std::vector<ErrorCase> cases = {
      {inputs[0].c_str(), "missing field `format`"},
      {inputs[1].c_str(), "missing field `polygon_warnings`"},
      {inputs[2].c_str(), "invalid value: integer `4294967296`, expected u32"},
      {inputs[3].c_str(), "invalid type: floating point `1.0`, expected u32"},
      {inputs[4].c_str(), "unknown variant `svg`, expected `svg_polygon` or `dxf_lw_polyline`"},
      {inputs[5].c_str(), "expected value", "invalid value: map, expected map with a single key"},
      {inputs[6].c_str(), "invalid value: integer `-1`, expected u64"},
      {inputs[7].c_str(), "missing field `height`"},
      {inputs[8].c_str(), "invalid length 3, expected struct SvgViewBox with 4 elements"},
      {inputs[9].c_str(), "invalid type: integer `5`, expected a string"},
      {inputs[10].c_str(), "invalid type: integer `1`, expected a string"},
      {inputs[11].c_str(), "invalid type: string \"a\", expected a sequence"},
      {inputs[12].c_str(), "invalid type: map, expected a sequence"},
      {inputs[13].c_str(), "invalid length 1, expected struct ImportedPolygonWarnings with 2 elements"},
      {inputs[14].c_str(), "missing field `source_id`"},
      {inputs[15].c_str(), "trailing characters", "invalid length 3, expected fewer elements in array"},
      {inputs[16].c_str(), "invalid type: integer `5`, expected struct ImportedPolygonWarnings"},
      {inputs[17].c_str(), "missing field `denominator`"},
      {inputs[18].c_str(), "invalid length 6, expected struct GeometryImportRecord with 7 elements"},
      {inputs[19].c_str(), "trailing characters", "invalid length 8, expected fewer elements in array"},
      {inputs[20].c_str(), "duplicate field `geometry_version`", ""},
      {"\"svg_polygon\"", "invalid type: string \"svg_polygon\", expected struct GeometryImportRecord"},
  };
  for (const auto& c : cases)
    doc_test::expect_errors(c, deserialize_geometry_import_record, deserialize_geometry_import_record_from_value);

  // The list readers of "polygon_warnings".
  auto list = read_whole(R"([{"source_id":"a","warnings":[["winding_reversed"]]}])",
                         deserialize_imported_polygon_warnings);
  ASSERT_TRUE(list) << list.error().message;
  // The warning was given in array form inside an object entry, so each level chooses its shape
  // independently.
  EXPECT_EQ(*list, (std::vector<ImportedPolygonWarnings>{{"a", {WindingReversed{}}}}));
  doc_test::expect_errors({"{}", "invalid type: map, expected a sequence"}, deserialize_imported_polygon_warnings,
                          deserialize_imported_polygon_warnings_from_value);
}

TEST(GeometryImportTest, FormatAndViewBoxReaders) {
  auto f = deserialize_import_format_from_value(parse_tree(R"({"dxf_lw_polyline":null})"));
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, ImportFormat::DxfLwPolyline);
  auto n = read_whole("null", deserialize_svg_view_box);
  ASSERT_TRUE(n);
  // Two layers are checked: the read itself succeeded, and the view box it returned is empty. A
  // null is a valid absent box, not an error.
  EXPECT_FALSE(n->has_value());
  auto s = read_whole("[1, 2]", deserialize_coordinate_scale);
  ASSERT_TRUE(s);
  // The first element is the numerator and the second the denominator; the space between them is
  // accepted.
  EXPECT_EQ(*s, (CoordinateScale{1, 2}));
  doc_test::expect_errors({"7", "invalid type: integer `7`, expected struct CoordinateScale"},
                          deserialize_coordinate_scale, deserialize_coordinate_scale_from_value);
  // A format has to be a string or a single-key map. For an array the text reader gives its
  // general "expected value", while the value reader names the type it found.
  doc_test::expect_errors({"[1]", "expected value", "invalid type: sequence, expected string or map"},
                          deserialize_import_format, deserialize_import_format_from_value);
}

}  // namespace
}  // namespace nesting
