// Tests of the layer's tagged-union reader over held-back content: surplus
// array elements at any depth of a variant's body are reported as a sequence
// length, keys repeated inside held-back objects are refused in text, and
// records read outside a union keep the plain tree message.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "nesting_types/json/record_impl.hpp"

namespace nesting::union_test {
struct Pair {
  std::int64_t a = 0;
  std::int64_t b = 0;
  bool operator==(const Pair&) const = default;
};
struct Single {
  Pair pair;
  bool operator==(const Single&) const = default;
};
struct Many {
  std::vector<Pair> pairs;
  bool operator==(const Many&) const = default;
};
struct Bare {
  bool operator==(const Bare&) const = default;
};
using Body = std::variant<Single, Many, Bare>;
struct Outer {
  Body body;
  bool operator==(const Outer&) const = default;
};
}  // namespace nesting::union_test

namespace nesting::json {
using namespace nesting::union_test;
template <>
struct JsonRecord<Pair> {
  static constexpr std::string_view descriptor = "struct Pair";
  static constexpr auto fields = std::tuple{required<I64>("a", &Pair::a), required<I64>("b", &Pair::b)};
};
template <>
struct JsonRecord<Single> {
  static constexpr std::string_view descriptor = "struct variant Body::Single";
  static constexpr auto fields = std::tuple{required<Record<Pair>>("pair", &Single::pair)};
};
template <>
struct JsonRecord<Many> {
  static constexpr std::string_view descriptor = "struct variant Body::Many";
  static constexpr auto fields = std::tuple{defaulted<Vec<Record<Pair>>>("pairs", &Many::pairs)};
};
template <>
struct JsonRecord<Bare> {
  static constexpr std::string_view descriptor = "struct variant Body::Bare";
  static constexpr auto fields = std::tuple{};
};
template <>
struct JsonUnion<Body> {
  static constexpr std::string_view name = "Body";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 3> names{"single", "many", "bare"};
};
template <>
struct JsonRecord<Outer> {
  static constexpr std::string_view descriptor = "struct Outer";
  static constexpr auto fields = std::tuple{required<Union<Body>>("body", &Outer::body)};
};
}  // namespace nesting::json

namespace nesting::union_test {
namespace {

using OuterC = json::Record<Outer>;

std::string text_outcome(std::string_view text) {
  auto r = json::parse_document<OuterC>(text);
  return r ? "ok" : r.error().message;
}
std::string tree_outcome(std::string_view text) {
  json::JsonReader reader(text);
  auto tree = reader.read_tree();
  if (!tree) return "bad test input: " + tree.error().message;
  auto r = json::from_tree_with<OuterC>(std::move(*tree));
  return r ? "ok" : r.error().message;
}

struct Case {
  const char* input;
  const char* text;  // text reader's message (position: where the union ends or the key repeats)
  const char* tree;  // tree reader's message (nullptr: as text without position)
};

TEST(TaggedUnionHeldContent, SurplusAndDuplicatesAtAnyDepth) {
  const std::vector<Case> cases = {
      {R"({"body":{"kind":"single","pair":[1,2]}})", "ok", "ok"},
      {R"({"body":["many",[[1,2],{"b":4,"a":3}]]})", "ok", "ok"},
      // A nested record inside the body, in object and array form of the union.
      {R"({"body":{"kind":"single","pair":[1,2,3]}})",
       "invalid length 3, expected 2 elements in sequence at line 1 column 40",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"body":["many",[[1,2],[3,4,5,6]]]})",
       "invalid length 4, expected 2 elements in sequence at line 1 column 34",
       "invalid length 4, expected 2 elements in sequence"},
      // The body itself.
      {R"({"body":["single",[1,2],[3,4]]})", "invalid length 2, expected 1 element in sequence at line 1 column 30",
       "invalid length 2, expected 1 element in sequence"},
      {R"({"body":["bare",null]})", "invalid length 1, expected 0 elements in sequence at line 1 column 21",
       "invalid length 1, expected 0 elements in sequence"},
      // Short arrays keep the record's own length text.
      {R"({"body":["single",[1]]})", "invalid length 1, expected struct Pair with 2 elements at line 1 column 22",
       "invalid length 1, expected struct Pair with 2 elements"},
      // A key repeated inside held-back content is refused in text; a tree
      // holds each key once (the later value).
      {R"({"body":{"kind":"single","pair":{"a":1,"a":2,"b":3}}})", "duplicate field `a` at line 1 column 42",
       "ok"},
      {R"({"body":{"kind":"many","pairs":[{"a":1,"b":2,"b":2}],"other":{"x":1}}})",
       "duplicate field `b` at line 1 column 48", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_outcome(c.input), c.text) << c.input;
    EXPECT_EQ(tree_outcome(c.input), c.tree ? c.tree : c.text) << c.input;
  }
}

TEST(TaggedUnionHeldContent, RecordsOutsideAUnionKeepTheTreeMessage) {
  // Also after a failed union read: the held-content state does not leak.
  EXPECT_NE(tree_outcome(R"({"body":{"kind":"single","pair":[1,2,3]}})"), "ok");
  auto plain = json::from_tree_with<json::Record<Pair>>(nlohmann::json::parse("[1,2,3]"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "invalid length 3, expected fewer elements in array");
  auto held = json::from_held_content<json::Record<Pair>>(nlohmann::json::parse("[1,2,3]"));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message, "invalid length 3, expected 2 elements in sequence");
}

TEST(TaggedUnionHeldContent, RoundTrips) {
  for (const Outer& o : {Outer{Single{{-1, 2}}}, Outer{Many{{{1, 2}, {3, 4}}}}, Outer{Many{}}, Outer{Bare{}}}) {
    auto t = json::parse_document<OuterC>(json::write_document<OuterC>(o));
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(*t, o);
    auto v = json::from_tree_with<OuterC>(json::to_tree_with<OuterC>(o));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, o);
  }
}

}  // namespace
}  // namespace nesting::union_test
