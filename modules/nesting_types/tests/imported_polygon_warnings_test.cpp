// The "polygon_warnings" list of a geometry import record: accepted forms
// (key order, array form, skipped keys, empty lists) and the reader messages
// of both readers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/polygons/geometry_import_json.hpp"

namespace nesting {
namespace {

using doc_test::ErrorCase;
using doc_test::parse_tree;
using doc_test::read_whole;

// Runs the list of polygon warnings by itself through the text reader and the value reader,
// without a surrounding import record. Accepted inputs are read by both and compared with the same
// expected list; rejected ones go through expect_errors, which compares the two messages. The
// cases cover entries as objects and as arrays, and errors at three depths: the list, an entry,
// and a warning inside an entry.
TEST(ImportedPolygonWarningsTest, AcceptedForms) {
  struct Case {
    const char* input;
    std::vector<ImportedPolygonWarnings> expected;
  };
  // The last input has "warnings" data in both key orders and a "comment" key with nested content,
  // which must be skipped without disturbing the fields after it.
  const std::vector<Case> cases = {
      {"[]", {}},
      {R"([{"warnings":[{"kind":"winding_reversed"}],"source_id":"c1"}])", {{"c1", {WindingReversed{}}}}},
      {R"([["c2",[]]])", {{"c2", {}}}},
      {R"([{"comment":{"any":[1,{"x":null}]},"source_id":"c3","warnings":[]},)"
       R"({"source_id":"c4","warnings":[{"kind":"origin_translated","translation":{"x":-3,"y":4}},)"
       R"({"count":2,"kind":"collinear_vertices_removed"}]}])",
       {{"c3", {}}, {"c4", {OriginTranslated{{-3, 4}}, CollinearVerticesRemoved{2}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto t = read_whole(c.input, deserialize_imported_polygon_warnings);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(*t, c.expected);
    auto v = deserialize_imported_polygon_warnings_from_value(parse_tree(c.input));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, c.expected);
  }
}

TEST(ImportedPolygonWarningsTest, ReaderMessages) {
  // [{}] lacks both fields and names `source_id`, the first declared. For [["a",[],3]] the text
  // reader stops at the third element with "trailing characters", while the value reader reports
  // the length 3. An empty value message skips the tree check, as a tree cannot hold a duplicate
  // key.
  const std::vector<ErrorCase> cases = {
      {R"({"source_id":"a","warnings":[]})", "invalid type: map, expected a sequence"},
      {R"(["a"])", "invalid type: string \"a\", expected struct ImportedPolygonWarnings"},
      {R"([{"warnings":[]}])", "missing field `source_id`"},
      {R"([{}])", "missing field `source_id`"},
      {R"([{"source_id":"a"}])", "missing field `warnings`"},
      {R"([["a"]])", "invalid length 1, expected struct ImportedPolygonWarnings with 2 elements"},
      {R"([[]])", "invalid length 0, expected struct ImportedPolygonWarnings with 2 elements"},
      {R"([["a",[],3]])", "trailing characters", "invalid length 3, expected fewer elements in array"},
      {R"([{"source_id":5,"warnings":[]}])", "invalid type: integer `5`, expected a string"},
      {R"([{"source_id":"a","source_id":"a","warnings":[]}])", "duplicate field `source_id`", ""},
      {R"([{"source_id":"a","warnings":{}}])", "invalid type: map, expected a sequence"},
      {R"([{"source_id":"a","warnings":[{"kind":"flipped"}]}])",
       "unknown variant `flipped`, expected one of `closing_vertex_removed`, `duplicate_adjacent_vertices_removed`, "
       "`collinear_vertices_removed`, `winding_reversed`, `origin_translated`"},
  };
  for (const auto& c : cases)
    doc_test::expect_errors(c, deserialize_imported_polygon_warnings,
                            deserialize_imported_polygon_warnings_from_value);
}

}  // namespace
}  // namespace nesting
