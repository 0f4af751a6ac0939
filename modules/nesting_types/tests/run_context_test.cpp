// Run context document: the project held as a tree is written with sorted
// keys at every level and reads back unchanged, round trips over families,
// limits and odd project content, the reply of "run_context", the depth
// limit inside the project, and the reader messages.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/jobs/run_context_json.hpp"

namespace nesting {
namespace {

using doc_test::ErrorCase;

// Reads a context from a parsed tree rather than from text. It goes through the same Record as
// json::write and json::read, so the error table below can be run against both forms of input. The
// tree is taken by value and moved on, so a caller that needs its own tree afterwards has to pass
// a copy.
JsonResult<RunContext> from_value(nlohmann::json v) { return json::from_tree_with<json::Record<RunContext>>(std::move(v)); }

// The input puts schema_version before id, width before margins and left before bottom, so each of
// the three levels has to be reordered. The four members of the context itself are not sorted:
// they keep the record order family, project, algorithm, time_limit_seconds.
TEST(RunContextTest, ProjectIsWrittenWithSortedKeys) {
  RunContext c;
  c.family = ProjectFamily::Rectangles;
  c.project = nlohmann::json::parse(
      R"({"schema_version":2,"id":"p","unit":"mm","stock":[{"id":"s","width":10,"margins":{"left":1,"bottom":2}}]})");
  c.algorithm = "refined";
  // Zero is a limit that is present and is written as 0. Only an empty optional is written as
  // null.
  c.time_limit_seconds = 0;
  const std::string text = json::write(c);
  EXPECT_EQ(text,
            R"({"family":"rectangles","project":{"id":"p","schema_version":2,"stock":[{"id":"s",)"
            R"("margins":{"bottom":2,"left":1},"width":10}],"unit":"mm"},"algorithm":"refined",)"
            R"("time_limit_seconds":0})");
  auto back = json::read<RunContext>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, c);
  // Comparing the records cannot show key order, because a default nlohmann object sorts its own
  // keys. Comparing the second text byte for byte does.
  EXPECT_EQ(json::write(*back), text);
}

// The integers in the Boxes project are the lowest int64 and the highest uint64. A reader or
// writer that passed them through a double would change them, and so would one that kept only
// signed values. The limits run from absent over 5 and 86400 to the highest uint64.
TEST(RunContextTest, RoundTrips) {
  const std::vector<RunContext> cases = {
      {ProjectFamily::Rectangles, nlohmann::json::object(), "refined", std::nullopt},
      {ProjectFamily::Polygons, nlohmann::json::parse(R"({"a":[1,-2,3.5,1e300,null,true,"t\"\t"],"b":{}})"),
       "baseline", 86400},
      {ProjectFamily::Boxes, nlohmann::json::parse(R"({"neg":-9223372036854775808,"big":18446744073709551615})"),
       "", std::numeric_limits<std::uint64_t>::max()},
      {ProjectFamily::Boxes, nlohmann::json::parse(R"({"ünïcode":"x/y\u0001"})"), "any text at all", 5},
  };
  for (const auto& c : cases) {
    const std::string text = json::write(c);
    SCOPED_TRACE(text);
    auto t = json::read<RunContext>(text);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(*t, c);
    // The second route goes from record to tree and back with no text in between, so a difference
    // between tree reading and text reading shows here.
    auto v = from_value(json::to_tree_with<json::Record<RunContext>>(c));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, c);
  }
}

// A project copy may hold text with invalid UTF-8 (imported names): the
// written context stays readable, with U+FFFD in place of the bad bytes.
TEST(RunContextTest, InvalidUtf8InProjectStaysReadable) {
  RunContext c{ProjectFamily::Polygons, nlohmann::json::object(), "refined\xff", 3};
  c.project["label"] = std::string("part \xc0\x80");
  c.project["bad\xfe"] = 1;
  const std::string text = json::write(c);
  auto t = json::read<RunContext>(text);
  ASSERT_TRUE(t) << t.error().message;
  // One stray byte becomes one U+FFFD, which is EF BF BD in UTF-8. The record read back therefore
  // differs from c, and the test compares texts instead of records.
  EXPECT_EQ(t->algorithm, "refined\xEF\xBF\xBD");
  EXPECT_TRUE(t->project.contains("bad\xEF\xBF\xBD"));
  EXPECT_EQ(json::write(*t), text);
}

TEST(RunContextTest, ReplyIsDocumentOrNull) {
  EXPECT_EQ(json::write(std::optional<RunContext>{}), "null");
  RunContext c{ProjectFamily::Boxes, nlohmann::json::object(), "packing_solver", std::nullopt};
  EXPECT_EQ(json::write(c),
            R"({"family":"boxes","project":{},"algorithm":"packing_solver","time_limit_seconds":null})");
}

// Inside the free project value a repeated key is accepted and the later one wins, so "a" then "b"
// gives "b". A repeated member of the context itself is an error, as the family case in
// ReaderMessages shows.
TEST(RunContextTest, ProjectKeyRepeatedKeepsLaterValue) {
  auto t = json::read<RunContext>(R"({"family":"polygons","project":{"id":"a","id":"b"},"algorithm":"refined"})");
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->project, nlohmann::json::parse(R"({"id":"b"})"));
  EXPECT_FALSE(t->time_limit_seconds);
}

TEST(RunContextTest, DepthLimitHoldsInsideProject) {
  // The context object is the first level: 126 more levels inside the
  // project read, one more is refused.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The project is the last member here, so a single closing brace after the nested arrays
  // completes the document.
  const std::string head = R"({"family":"boxes","algorithm":"refined","project":)";
  auto ok = json::read<RunContext>(head + nested(126) + "}");
  EXPECT_TRUE(ok) << ok.error().message;
  // The context object and 127 arrays make 128 levels, one more than the 127 that are read.
  auto deep = json::read<RunContext>(head + nested(127) + "}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(doc_test::without_position(deep.error().message), "recursion limit exceeded");
}

// When several members are missing, the first one in record order is named: a document with only
// algorithm lacks both family and project, and family is reported.
TEST(RunContextTest, ReaderMessages) {
  const std::vector<ErrorCase> cases = {
      {R"({"family":"boxes","project":{}})", "missing field `algorithm`"},
      {R"({"algorithm":"refined"})", "missing field `family`"},
      {R"({"family":"boxes","algorithm":"refined"})", "missing field `project`"},
      {R"({"family":"Boxes","project":{},"algorithm":"x"})",
       "unknown variant `Boxes`, expected one of `rectangles`, `polygons`, `boxes`"},
      {R"({"family":"boxes","project":{},"algorithm":null})", "invalid type: null, expected a string"},
      {R"({"family":"boxes","project":{},"algorithm":"x","time_limit_seconds":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"family":"boxes","project":{},"algorithm":"x","time_limit_seconds":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"(["boxes",{}])", "invalid length 2, expected struct RunContext with 4 elements"},
      {R"(["boxes",{},"x"])", "invalid length 3, expected struct RunContext with 4 elements"},
      {R"({"family":"boxes","family":"boxes"})", "duplicate field `family`", ""},
      {"[]", "invalid length 0, expected struct RunContext with 4 elements"},
      {"7", "invalid type: integer `7`, expected struct RunContext"},
  };
  for (const auto& c : cases) doc_test::expect_document_errors(c, [](std::string_view text) { return json::read<RunContext>(text); }, from_value);
  // The array form takes its elements in record order and needs all four. The limit may be left
  // out of an object, but here it has to be given as null; three elements are refused with
  // "invalid length 3".
  auto array = json::read<RunContext>(R"(["boxes",{"k":1},"refined",null])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->family, ProjectFamily::Boxes);
}

}  // namespace
}  // namespace nesting
