// Part geometry and point documents: both readers over a table of accepted
// forms (tag anywhere, array forms, defaults), the reader messages, and the
// writers' exact text and tree forms.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/json/writer.hpp"
#include "nesting_types/polygons/part_geometry_json.hpp"

namespace nesting {
namespace {

using doc_test::ErrorCase;
using doc_test::parse_tree;
using doc_test::read_whole;

// The lowest signed 64-bit value has no direct literal in C++, because the minus would apply to
// 9223372036854775808, which is already out of range. The JSON texts below spell the same value
// out in digits.
constexpr std::int64_t kMinI64 = std::numeric_limits<std::int64_t>::min();

// Expected value shared by several tests: a three-point outer ring and no holes. The inputs
// compared with it leave holes out, so they also show that an absent holes list reads as an empty
// one.
PolygonGeometry triangle() { return PolygonGeometry{{{0, 0}, {10, 0}, {0, 10}}, {}}; }

// One input has one expected geometry for both readers, so this table only suits forms on which
// the text reader and the tree reader agree.
struct GeometryCase {
  const char* input;
  PartGeometry expected;
};

// In the array form the tag comes first and the fields follow in declared order. Keys that the
// chosen kind does not use are skipped, so a rectangle may carry an outer list and a polygon may
// carry notes.
TEST(PartGeometryTest, ReadsEveryAcceptedFormInBothReaders) {
  const std::vector<GeometryCase> cases = {
      {R"({"width": 40, "height": 25, "kind": "rectangle"})", RectangleGeometry{40, 25}},
      {R"({"kind":"rectangle","width":40,"height":25,"outer":[[1,2]]})", RectangleGeometry{40, 25}},
      {R"({"kind": "polygon", "outer": [{"x": 0, "y": 0}, {"x": 10, "y": 0}, {"x": 0, "y": 10}]})", triangle()},
      {R"(["rectangle", 40, 25])", RectangleGeometry{40, 25}},
      {R"(["polygon", [[0, 0], [10, 0], [0, 10]]])", triangle()},
      {R"({"outer":[[0,0],[10,0],[0,10]],"holes":[[[1,1],{"y":1,"x":2,"z":0},[1,2]]],"kind":"polygon"})",
       PolygonGeometry{{{0, 0}, {10, 0}, {0, 10}}, {{{1, 1}, {2, 1}, {1, 2}}}}},
      {R"(["polygon",[[-9223372036854775808,9223372036854775807]],[]])",
       PolygonGeometry{{{kMinI64, std::numeric_limits<std::int64_t>::max()}}, {}}},
      {R"({"kind":"polygon","outer":[],"notes":{"a":[1,2]}})", PolygonGeometry{}},
  };
  for (const auto& c : cases) {
    // The trace adds the input to a failure message. An ASSERT leaves the whole test function, so
    // the rows after a rejected input are not run.
    SCOPED_TRACE(c.input);
    auto t = read_whole(c.input, deserialize_part_geometry);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(*t, c.expected);
    // The same text goes through a parsed tree here, so the second reader is checked against the
    // same expected value independently of the first.
    auto v = deserialize_part_geometry_from_value(parse_tree(c.input));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, c.expected);
  }
}

TEST(PartGeometryTest, ReaderMessages) {
  // In the array form, lengths are counted without the tag: ["rectangle", 40] is reported as
  // length 1 and ["rectangle", 40, 25, 1] as length 3. Rows with a third string are those where
  // the readers part ways. A repeated key is one of them, since a parsed object holds one value
  // per key and the tree reader cannot see the repetition.
  const std::vector<ErrorCase> cases = {
      {R"("rectangle")", "invalid type: string \"rectangle\", expected internally tagged enum PartGeometry"},
      {R"(null)", "invalid type: null, expected internally tagged enum PartGeometry"},
      {R"({"width":1,"height":2})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":"rectangle","kind":"polygon","width":1,"height":2})", "duplicate field `kind`", ""},
      {R"({"kind":"Rectangle","width":1,"height":2})",
       "unknown variant `Rectangle`, expected `rectangle` or `polygon`"},
      {R"({"kind":0,"width":1,"height":2})", "invalid type: integer `0`, expected variant identifier"},
      {R"({"kind":"rectangle","height":2})", "missing field `width`"},
      {R"({"kind":"rectangle","width":2})", "missing field `height`"},
      {R"({"kind":"rectangle","width":-1,"height":2})", "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"rectangle","width":2.5,"height":2})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"kind":"rectangle","width":1,"width":1,"height":2})", "duplicate field `width`", ""},
      {R"(["rectangle", 40])", "invalid length 1, expected struct variant PartGeometry::Rectangle with 2 elements"},
      {R"(["rectangle", 40, 25, 1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["polygon"])", "invalid length 0, expected struct variant PartGeometry::Polygon with 2 elements"},
      {R"(["polygon", [], [], []])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"polygon"})", "missing field `outer`"},
      {R"({"kind":"polygon","outer":5})", "invalid type: integer `5`, expected a sequence"},
      {R"({"kind":"polygon","outer":[[1,2,3]]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"polygon","outer":[[1]]})", "invalid length 1, expected struct Point with 2 elements"},
      {R"({"kind":"polygon","outer":[{"y":1}]})", "missing field `x`"},
      {R"({"kind":"polygon","outer":["a"]})", "invalid type: string \"a\", expected struct Point"},
      {R"({"kind":"polygon","outer":[[0,9223372036854775808]]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"kind":"polygon","outer":[{"x":1,"x":2,"y":0}]})", "duplicate field `x`", ""},
      {R"({"kind":"polygon","outer":[],"holes":[[[0,0]],5]})", "invalid type: integer `5`, expected a sequence"},
  };
  for (const auto& c : cases)
    doc_test::expect_errors(c, deserialize_part_geometry, deserialize_part_geometry_from_value);
}

TEST(PartGeometryTest, HeldBackFailureIsReportedAfterTheGeometry) {
  // A missing width is only known once the object has ended.
  const std::string text = R"({"kind":"rectangle","height":2}  )";
  auto t = read_whole(text, deserialize_part_geometry);
  ASSERT_FALSE(t);
  // The position is part of the message. The object takes up columns 1 to 31, so column 31 is its
  // closing brace, and the two spaces after it do not move the position.
  EXPECT_EQ(t.error().message, "missing field `width` at line 1 column 31");
}

TEST(PartGeometryTest, WritesCompactTextWithKindFirstAndHolesAlways) {
  std::string out;
  json::JsonWriter w(out);
  write_part_geometry_json(w, RectangleGeometry{40, 25});
  EXPECT_EQ(out, R"({"kind":"rectangle","width":40,"height":25})");
  // The string is emptied so that the exact comparison below sees the polygon alone.
  out.clear();
  json::JsonWriter w2(out);
  // Holes are written even when empty, although the readers accept a polygon without them. The
  // lowest coordinate checks that its sign and all 19 digits come out intact.
  write_part_geometry_json(w2, PolygonGeometry{{{0, 0}, {kMinI64, -7}}, {}});
  EXPECT_EQ(out, R"({"kind":"polygon","outer":[{"x":0,"y":0},{"x":-9223372036854775808,"y":-7}],"holes":[]})");
}

TEST(PartGeometryTest, TreeFormListsKeysInByteOrderAndRoundTrips) {
  // The tree keeps object keys sorted, so height comes before kind here, while the text writer
  // puts kind first. Both orders read back because the readers take the tag anywhere.
  EXPECT_EQ(json::write_json_tree(part_geometry_to_value(RectangleGeometry{40, 25})),
            R"({"height":25,"kind":"rectangle","width":40})");
  EXPECT_EQ(json::write_json_tree(part_geometry_to_value(triangle())),
            R"({"holes":[],"kind":"polygon","outer":[{"x":0,"y":0},{"x":10,"y":0},{"x":0,"y":10}]})");

  // Edge values for the round trip: zero sizes, the largest unsigned width, negative coordinates,
  // and an empty hole between two filled ones, which must keep its place in the list.
  const std::vector<PartGeometry> values = {
      RectangleGeometry{0, 0},
      RectangleGeometry{std::numeric_limits<std::uint64_t>::max(), 1},
      triangle(),
      PolygonGeometry{{{-1, -2}, {3, kMinI64}}, {{{1, 1}}, {}, {{5, 6}, {7, 8}}}},
  };
  for (const auto& g : values) {
    std::string text;
    json::JsonWriter w(text);
    write_part_geometry_json(w, g);
    auto t = read_whole(text, deserialize_part_geometry);
    ASSERT_TRUE(t) << text << ": " << t.error().message;
    EXPECT_EQ(*t, g) << text;
    // This round trip stays in tree form throughout, so a fault in the text writer cannot hide one
    // in the tree conversion, or the other way round.
    auto v = deserialize_part_geometry_from_value(part_geometry_to_value(g));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, g) << text;
  }
}

TEST(PointTest, ReadersAndWriters) {
  auto p = read_whole(R"({"x": 1, "y": 2, "z": 3})", deserialize_point);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(*p, (Point{1, 2}));
  // In the array form the first element is x and the second is y.
  auto q = deserialize_point_from_value(parse_tree("[5, -7]"));
  ASSERT_TRUE(q) << q.error().message;
  EXPECT_EQ(*q, (Point{5, -7}));

  // For [1, 2, 3] the text reader has its two values and then meets more input, so it reports
  // trailing characters. The tree reader knows the full length and reports 3.
  const std::vector<ErrorCase> cases = {
      {R"({"y": 1})", "missing field `x`"},
      {R"({"x": 1})", "missing field `y`"},
      {R"({"x": 1, "x": 2, "y": 0})", "duplicate field `x`", ""},
      {R"([1])", "invalid length 1, expected struct Point with 2 elements"},
      {R"([1, 2, 3])", "trailing characters", "invalid length 3, expected fewer elements in array"},
      {R"(true)", "invalid type: boolean `true`, expected struct Point"},
      {R"({"x": 1.5, "y": 0})", "invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& c : cases) doc_test::expect_errors(c, deserialize_point, deserialize_point_from_value);

  // Held-back content: surplus elements name the sequence length.
  auto held = deserialize_point_from_content(parse_tree("[1, 2, 3]"));
  // The same three elements give yet another wording through the content reader. It is the wording
  // seen for a point nested in a polygon's outer ring.
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message, "invalid length 3, expected 2 elements in sequence");
  auto ring = deserialize_point_list(parse_tree("[[1, 2], {\"x\": 3, \"y\": 4}]"));
  ASSERT_TRUE(ring) << ring.error().message;
  // The two points arrive in different forms, array and object, and still make one list in input
  // order.
  EXPECT_EQ(*ring, (std::vector<Point>{{1, 2}, {3, 4}}));
  auto holes = deserialize_polygon_holes(parse_tree("[[[1, 2]], []]"));
  ASSERT_TRUE(holes) << holes.error().message;
  // The second ring is empty and still counts, so the reader does not drop or refuse holes without
  // points.
  EXPECT_EQ(holes->size(), 2u);

  std::string out;
  json::JsonWriter w(out);
  write_point_list_json(w, {{1, -2}, {kMinI64, 0}});
  EXPECT_EQ(out, R"([{"x":1,"y":-2},{"x":-9223372036854775808,"y":0}])");
  EXPECT_EQ(json::write_json_tree(point_list_to_value({{1, -2}})), R"([{"x":1,"y":-2}])");
  EXPECT_EQ(json::write_json_tree(point_to_value({kMinI64, 3})), R"({"x":-9223372036854775808,"y":3})");
}

}  // namespace
}  // namespace nesting
