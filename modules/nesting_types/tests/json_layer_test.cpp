// Tests of the JSON layer: every reader message with its position, integer
// widths, array forms, enumerations, tagged unions, the depth limit, string
// escapes, the writer's escaping and UTF-8 repair, and tree conversions.
#include <gtest/gtest.h>

#include "nesting_common/utf8.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record_impl.hpp"
#include "nesting_types/rectangles/project_enums_json.hpp"

namespace nesting::test {

// A record with one defaulted field of every scalar kind.
struct Kinds {
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  // Stored like `u64`, but given its own codec below so that messages say "expected usize".
  std::uint64_t usize = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  // Travels as a decimal string, not as a JSON number, so all 128 bits survive.
  unsigned __int128 area = 0;
  bool flag = false;
  std::string name;
  std::optional<std::string> note;
  std::vector<std::uint32_t> list;
  GrainDirection grain = GrainDirection::None;
  nlohmann::json extra;
  // The round-trip tests compare whole records through this, so a field added to the struct is
  // compared without further work.
  bool operator==(const Kinds&) const = default;
};

// A strict record with a required, an optional and a defaulted field.
struct Strict {
  std::uint32_t x = 0;
  std::optional<std::uint32_t> y;
  // The same 7 is given to the codec through seven(); keep both in step, since one serves objects
  // built in C++ and the other serves documents without `z`.
  std::uint32_t z = 7;
  bool operator==(const Strict&) const = default;
};

// Tagged union: a variant with fields, one with a list, one without fields.
struct Rect {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const Rect&) const = default;
};
struct Poly {
  // Signed, unlike the sizes in Rect, so the tests can pass negative coordinates such as -2.
  std::vector<std::int64_t> points;
  bool operator==(const Poly&) const = default;
};
struct Empty {
  bool operator==(const Empty&) const = default;
};
using Shape = std::variant<Rect, Poly, Empty>;

// A record holding a union and a skipped-key tolerant body.
struct Holder {
  std::string id;
  Shape shape;
  bool operator==(const Holder&) const = default;
};

// Passed by address as the default of `z`, so reading `[4,null]` gives {4, no value, 7}.
std::uint32_t seven() { return 7; }

}  // namespace nesting::test

namespace nesting::json {
using namespace nesting::test;
// The tuple order below is the order in which members are written, and the expected text in
// KindsRoundTripInBothForms depends on it.
template <>
struct JsonRecord<Kinds> {
  // Appears word for word after "expected" when a document has the wrong type, as in "invalid
  // type: null, expected struct Kinds".
  static constexpr std::string_view descriptor = "struct Kinds";
  static constexpr auto fields = std::tuple{
      defaulted<U8>("u8", &Kinds::u8),           defaulted<U16>("u16", &Kinds::u16),
      defaulted<U32>("u32", &Kinds::u32),        defaulted<U64>("u64", &Kinds::u64),
      defaulted<Usize>("usize", &Kinds::usize),  defaulted<I32>("i32", &Kinds::i32),
      defaulted<I64>("i64", &Kinds::i64),        defaulted<U128>("area", &Kinds::area),
      defaulted<Bool>("flag", &Kinds::flag),     defaulted<Str>("name", &Kinds::name),
      optional_trailing<Str>("note", &Kinds::note), defaulted<Vec<U32>>("list", &Kinds::list),
      defaulted<Enum<GrainDirection>>("grain", &Kinds::grain), defaulted<Free>("extra", &Kinds::extra),
  };
};
template <>
struct JsonRecord<Strict> {
  static constexpr std::string_view descriptor = "struct Strict";
  // Turns an unknown key into an error at the key itself, before its value is looked at:
  // `{"x":1,"w":}` reports the unknown field `w` and not the missing value. Without it, as in
  // Kinds, such keys are skipped.
  static constexpr bool deny_unknown_fields = true;
  // Being optional lets `y` be missing from an object but not from an array. `[1]` is refused with
  // length 1, while `[1,2]` is accepted because `z` has a default.
  static constexpr auto fields = std::tuple{
      required<U32>("x", &Strict::x),
      optional<U32>("y", &Strict::y),
      defaulted<U32>("z", &Strict::z, &seven),
  };
};
template <>
struct JsonRecord<Rect> {
  static constexpr std::string_view descriptor = "struct variant Shape::Rect";
  static constexpr auto fields = std::tuple{required<U64>("width", &Rect::width), required<U64>("height", &Rect::height)};
};
template <>
struct JsonRecord<Poly> {
  static constexpr std::string_view descriptor = "struct variant Shape::Poly";
  static constexpr auto fields = std::tuple{defaulted<Vec<I64>>("points", &Poly::points)};
};
// Even a variant without fields needs a record, since each alternative of the union is read and
// written through one.
template <>
struct JsonRecord<Empty> {
  static constexpr std::string_view descriptor = "struct variant Shape::Empty";
  static constexpr auto fields = std::tuple{};
};
template <>
struct JsonUnion<Shape> {
  static constexpr std::string_view name = "Shape";
  static constexpr std::string_view tag = "kind";
  // Matched by position to the alternatives of Shape: "rect" to Rect, "poly" to Poly, "empty" to
  // Empty. Reordering one list without the other would attach names to the wrong types.
  static constexpr std::array<std::string_view, 3> names{"rect", "poly", "empty"};
};
template <>
struct JsonRecord<Holder> {
  static constexpr std::string_view descriptor = "struct Holder";
  static constexpr auto fields = std::tuple{required<Str>("id", &Holder::id), required<Union<Shape>>("shape", &Holder::shape)};
};
}  // namespace nesting::json

namespace nesting::test {
namespace {

// Folds success and failure into one string, so that a single table can list accepted and refused
// texts side by side.
template <class C>
std::string text_outcome(std::string_view text) {
  auto r = json::parse_document<C>(text);
  return r ? "ok" : r.error().message;
}

// Goes through the library's own tree reader first. The prefix on a failure there keeps a mistake
// in the test input from passing as a message of the tree conversion.
template <class C>
std::string value_outcome(std::string_view text) {
  json::JsonReader reader(text);
  auto tree = reader.read_tree();
  if (!tree) return "bad test input: " + tree.error().message;
  auto r = json::from_tree_with<C>(std::move(*tree));
  return r ? "ok" : r.error().message;
}

// Either "ok" or the complete message. Both pointers refer to string literals, so the table owns
// no text; a NUL inside a text would cut it short.
struct Case {
  const char* text;
  const char* message;
};

// Takes a plain function pointer, so the same loop serves either outcome function with any codec.
// EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed text names the row.
void expect_text(const std::vector<Case>& cases, std::string (*run)(std::string_view)) {
  for (const auto& c : cases) EXPECT_EQ(run(c.text), c.message) << c.text;
}

using KindsC = json::Record<Kinds>;
using StrictC = json::Record<Strict>;

// Integers that fit a 64-bit type but not the field are an "invalid value". Numbers outside the
// 64-bit ranges, `-0`, and anything with a fraction or exponent become floating point and are an
// "invalid type", even when they are whole like `1e3`.
TEST(JsonText, IntegerWidthsAndKinds) {
  // For a scalar of the wrong type, the column is its last character: in `{"u8":256}` the digits
  // occupy columns 7 to 9, so 9 is reported. An array or object is refused before its bracket is
  // consumed, so `{"u32":[1]}` reports 7, the colon, although the bracket is at 8.
  expect_text(
      {
          {R"({"u8":255})", "ok"},
          {R"({"u8":256})", "invalid value: integer `256`, expected u8 at line 1 column 9"},
          {R"({"u16":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 12"},
          {R"({"u32":4294967295})", "ok"},
          {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
          {R"({"u32":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 9"},
          {R"({"u32":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 10"},
          {R"({"u64":18446744073709551615})", "ok"},
          {R"({"u64":18446744073709551616})",
           "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 27"},
          {R"({"u64":1e3})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 10"},
          {R"({"u64":-0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 9"},
          {R"({"usize":-5})", "invalid value: integer `-5`, expected usize at line 1 column 11"},
          {R"({"i32":-2147483648})", "ok"},
          {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 17"},
          {R"({"i64":-9223372036854775808})", "ok"},
          {R"({"i64":9223372036854775808})",
           "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
          {R"({"i64":-9223372036854775809})",
           "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 27"},
          {R"({"u32":"5"})", "invalid type: string \"5\", expected u32 at line 1 column 10"},
          {R"({"u32":null})", "invalid type: null, expected u32 at line 1 column 11"},
          {R"({"u32":true})", "invalid type: boolean `true`, expected u32 at line 1 column 11"},
          {R"({"u32":[1]})", "invalid type: sequence, expected u32 at line 1 column 7"},
          {R"({"u32":{}})", "invalid type: map, expected u32 at line 1 column 7"},
          {R"({"u64":1e400})", "number out of range at line 1 column 12"},
          {R"({"area":"340282366920938463463374607431768211455"})", "ok"},
          {R"({"area":"340282366920938463463374607431768211456"})",
           "number too large to fit in target type at line 1 column 49"},
          {R"({"area":""})", "cannot parse integer from empty string at line 1 column 10"},
          {R"({"area":"+12"})", "ok"},
          {R"({"area":"-0"})", "invalid digit found in string at line 1 column 12"},
          {R"({"area":"+"})", "invalid digit found in string at line 1 column 11"},
          {R"({"area":12})", "invalid type: integer `12`, expected a string at line 1 column 10"},
          {R"({"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
          {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
          {R"({"note":null,"name":"a"})", "ok"},
          {R"({"list":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 11"},
          {R"({"list":[1,2,]})", "trailing comma at line 1 column 14"},
          {R"({"flag":tru})", "expected ident at line 1 column 12"},
          {R"({"u32":01})", "invalid number at line 1 column 9"},
          {R"({"u32":1.})", "invalid number at line 1 column 10"},
          {R"({"u32":-x})", "invalid number at line 1 column 9"},
          {"5", "invalid type: integer `5`, expected struct Kinds at line 1 column 1"},
          {"null", "invalid type: null, expected struct Kinds at line 1 column 4"},
          {"\"s\"", "invalid type: string \"s\", expected struct Kinds at line 1 column 3"},
      },
      &text_outcome<KindsC>);
}

TEST(JsonText, SyntaxAndEndOfInput) {
  // A syntax error points at the offending character: in `{"u8" 1}` the 1 stands at column 7. At
  // the end of input the column is the number of characters read on that line, which is 0 for no
  // text at all. A newline restarts the count. After a comma the object expects another member,
  // hence "EOF while parsing a value" and not "an object".
  expect_text(
      {
          {"", "EOF while parsing a value at line 1 column 0"},
          {"  ", "EOF while parsing a value at line 1 column 2"},
          {"{", "EOF while parsing an object at line 1 column 1"},
          {R"({"u8")", "EOF while parsing an object at line 1 column 5"},
          {R"({"u8":)", "EOF while parsing a value at line 1 column 6"},
          {R"({"u8":1)", "EOF while parsing an object at line 1 column 7"},
          {R"({"u8":1,)", "EOF while parsing a value at line 1 column 8"},
          {R"({"na)", "EOF while parsing a string at line 1 column 4"},
          {R"({"list":[1)", "EOF while parsing a list at line 1 column 10"},
          {R"({"u8" 1})", "expected `:` at line 1 column 7"},
          {R"({"u8":1 "u16":2})", "expected `,` or `}` at line 1 column 9"},
          {R"({"list":[1 2]})", "expected `,` or `]` at line 1 column 12"},
          {R"({u8:1})", "key must be a string at line 1 column 2"},
          {R"({"u8":1,})", "trailing comma at line 1 column 9"},
          {R"({"u8":1} x)", "trailing characters at line 1 column 10"},
          {"{\"u8\":1}\n \n", "ok"},
          {"{\"u8\":1}\n {}", "trailing characters at line 2 column 2"},
          {R"({"extra":[1,2})", "expected `,` or `]` at line 1 column 14"},
          {R"({"extra":x})", "expected value at line 1 column 10"},
      },
      &text_outcome<KindsC>);
}

TEST(JsonText, StringEscapes) {
  expect_text(
      {
          {R"({"name":"a\tb\"c\\d\/e\u00e9\ud83d\ude00"})", "ok"},
          {R"({"name":"a\x"})", "invalid escape at line 1 column 12"},
          {R"({"name":"\u12G4"})", "invalid escape at line 1 column 14"},
          {R"({"name":"\u12)", "EOF while parsing a string at line 1 column 13"},
          {R"({"name":"\ude00"})", "lone leading surrogate in hex escape at line 1 column 15"},
          {R"({"name":"\ud83dx"})", "unexpected end of hex escape at line 1 column 16"},
          {R"({"name":"\ud83d\n"})", "unexpected end of hex escape at line 1 column 17"},
          {R"({"name":"\ud83d\u0041"})", "lone leading surrogate in hex escape at line 1 column 21"},
          {"{\"name\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
          {"{\"name\":\"a\xff\"}", "invalid unicode code point at line 1 column 12"},
          {R"({"na\u006de":"x","name":"y"})", "duplicate field `name` at line 1 column 23"},
      },
      &text_outcome<KindsC>);
  // The table only shows that escapes are accepted; this checks the bytes they produce. The pair
  // d83d, de00 combines to U+1F600: 0x10000 + 0x3D * 0x400 + 0x200, encoded as F0 9F 98 80.
  auto k = json::parse_document<KindsC>(R"({"name":"a\tb\"\u00e9\ud83d\ude00"})");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->name, "a\tb\"\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonText, StrictRecordFieldsAndArrayForms) {
  // A missing field can only be known at the closing brace, so its position is the brace, even on
  // a later line. A duplicate or unknown field is reported at the end of its key. In an array, a
  // fourth element counts as trailing characters because the record has already taken its three.
  expect_text(
      {
          {R"({"x":1})", "ok"},
          {R"({"y":1})", "missing field `x` at line 1 column 7"},
          {"{\"y\":1\n  }", "missing field `x` at line 2 column 3"},
          {R"({"x":1,"x":2})", "duplicate field `x` at line 1 column 10"},
          {R"({"x":1,"w":2})", "unknown field `w`, expected one of `x`, `y`, `z` at line 1 column 10"},
          {R"({"x":1,"w":})", "unknown field `w`, expected one of `x`, `y`, `z` at line 1 column 10"},
          {R"([1,null,3])", "ok"},
          {R"([1,2])", "ok"},
          {R"([1])", "invalid length 1, expected struct Strict with 3 elements at line 1 column 3"},
          {R"([])", "invalid length 0, expected struct Strict with 3 elements at line 1 column 2"},
          {R"([1,2,3,4])", "trailing characters at line 1 column 8"},
          {R"([1,2,3,])", "trailing comma at line 1 column 8"},
          {R"([1,2,3)", "EOF while parsing a list at line 1 column 6"},
      },
      &text_outcome<StrictC>);
  // Reads the values back as well, since "ok" in the table would not reveal a wrong default or a
  // shifted array position.
  auto s = json::parse_document<StrictC>(R"({"x":1})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, (Strict{1, std::nullopt, 7}));
  auto a = json::parse_document<StrictC>("[4,null]");  // "z" takes its default
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, (Strict{4, std::nullopt, 7}));
  auto b = json::parse_document<StrictC>("[4,5]");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*b, (Strict{4, 5, 7}));
}

// Trees carry no positions, so these messages end without line and column. An array's length is
// known beforehand here, so four elements give "invalid length 4" where the text reader reports
// trailing characters.
TEST(JsonValue, RecordsFromTrees) {
  expect_text(
      {
          {R"({"x":1,"w":2})", "unknown field `w`, expected one of `x`, `y`, `z`"},
          {R"({"y":1})", "missing field `x`"},
          {R"([1])", "invalid length 1, expected struct Strict with 3 elements"},
          {R"([1,2,3,4])", "invalid length 4, expected fewer elements in array"},
          {R"({"x":-1})", "invalid value: integer `-1`, expected u32"},
          {R"({"x":1.5})", "invalid type: floating point `1.5`, expected u32"},
          {R"({"x":null})", "invalid type: null, expected u32"},
          {R"("x")", "invalid type: string \"x\", expected struct Strict"},
          {R"(true)", "invalid type: boolean `true`, expected struct Strict"},
      },
      &value_outcome<StrictC>);
  expect_text(
      {
          {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32"},
          {R"({"area":5})", "invalid type: integer `5`, expected a string"},
          {R"({"area":"12a"})", "invalid digit found in string"},
          {R"({"list":{}})", "invalid type: map, expected a sequence"},
      },
      &value_outcome<KindsC>);
}

TEST(JsonEnum, TextAndValueForms) {
  using E = json::Enum<GrainDirection>;
  // A name may stand alone or as the only key of an object whose value is null. Matching is exact:
  // case and leading blanks count. The text reader gives up at the first character that cannot
  // continue either form, so numbers, null, arrays and `{}` all end in "expected value".
  expect_text(
      {
          {R"("along_height")", "ok"},
          {R"({"along_width":null})", "ok"},
          {R"( { "along_width" : null } )", "ok"},
          {R"("None")", "unknown variant `None`, expected one of `none`, `along_width`, `along_height` at line 1 column 6"},
          {R"(" none")", "unknown variant ` none`, expected one of `none`, `along_width`, `along_height` at line 1 column 7"},
          {R"({"along_width":1})", "invalid type: integer `1`, expected unit at line 1 column 16"},
          {R"({})", "expected value at line 1 column 2"},
          {R"({"none":null,"along_width":null})", "expected value at line 1 column 12"},
          {R"({1:null})", "key must be a string at line 1 column 2"},
          {R"({"none" null})", "expected `:` at line 1 column 9"},
          {R"({"none":null)", "EOF while parsing an object at line 1 column 12"},
          {R"(0)", "expected value at line 1 column 1"},
          {R"(null)", "expected value at line 1 column 1"},
          {R"([])", "expected value at line 1 column 1"},
      },
      &text_outcome<E>);
  // With the whole value at hand, the tree reader can name the actual type, or say that a map
  // needs a single key, where the text reader above says only "expected value".
  expect_text(
      {
          {R"("along_height")", "ok"},
          {R"({"along_width":null})", "ok"},
          {R"("NONE")", "unknown variant `NONE`, expected one of `none`, `along_width`, `along_height`"},
          {R"({"along_width":1})", "invalid type: integer `1`, expected unit"},
          {R"({})", "invalid value: map, expected map with a single key"},
          {R"({"none":null,"along_width":null})", "invalid value: map, expected map with a single key"},
          {R"(0)", "invalid type: integer `0`, expected string or map"},
          {R"(null)", "invalid type: null, expected string or map"},
          {R"([])", "invalid type: sequence, expected string or map"},
          {R"(1.5)", "invalid type: floating point `1.5`, expected string or map"},
      },
      &value_outcome<E>);
  // An enumeration with two names is worded "`a` or `b`"; the "one of" form is for longer lists.
  EXPECT_EQ(text_outcome<json::Enum<GeometryMode>>(R"("Rectangular")"),
            "unknown variant `Rectangular`, expected `rectangular` or `irregular` at line 1 column 13");
  auto box = json::parse_document<json::Enum<ProblemFamily>>(R"({"box_3d":null})");
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(*box, ProblemFamily::Box3d);

  // The writer appends to this string, which must therefore outlive it.
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  json::write_member<json::Enum<GrainDirection>>(w, "grain_direction", GrainDirection::AlongHeight);
  // Writes its own key, `problem_family`, so none is passed, unlike write_member above. Both leave
  // the comma between members to the writer.
  serialize_problem_family(w, ProblemFamily::Box3d);
  w.end_object();
  EXPECT_EQ(out, R"({"grain_direction":"along_height","problem_family":"box_3d"})");
}

using HolderC = json::Record<Holder>;

TEST(JsonUnion, TaggedObjects) {
  // The tag may come after other members, so the reader has to hold those back until it knows the
  // variant. That moves some errors: a repeated `width` is reported at the closing brace, column
  // 64, once the held members are read as a Rect, while a repeated `kind` is caught at its key,
  // column 39. The array form has the tag first and then the fields by position.
  expect_text(
      {
          {R"({"id":"a","shape":{"width":2,"kind":"rect","height":3}})", "ok"},
          {R"({"id":"a","shape":{"kind":"empty","extra":[1]}})", "ok"},
          {R"({"id":"a","shape":["poly",[1,-2]]})", "ok"},
          {R"({"id":"a","shape":{"width":2,"height":3}})", "missing field `kind` at line 1 column 40"},
          {R"({"id":"a","shape":{"kind":"circle"}})",
           "unknown variant `circle`, expected one of `rect`, `poly`, `empty` at line 1 column 34"},
          {R"({"id":"a","shape":{"kind":3}})", "invalid type: integer `3`, expected variant identifier at line 1 column 27"},
          {R"({"id":"a","shape":{"kind":"rect","width":2}})", "missing field `height` at line 1 column 43"},
          {R"({"id":"a","shape":{"kind":"rect","width":2,"width":3,"height":1}})",
           "duplicate field `width` at line 1 column 64"},
          {R"({"id":"a","shape":{"kind":"rect","kind":"rect"}})", "duplicate field `kind` at line 1 column 39"},
          {R"({"id":"a","shape":5})", "invalid type: integer `5`, expected internally tagged enum Shape at line 1 column 19"},
      },
      &text_outcome<HolderC>);
  expect_text(
      {
          {R"({"id":"a","shape":{"width":2,"kind":"rect","height":3}})", "ok"},
          {R"({"id":"a","shape":{"width":2}})", "missing field `kind`"},
          {R"({"id":"a","shape":{"kind":"rect","width":-2,"height":1}})", "invalid value: integer `-2`, expected u64"},
          {R"({"id":"a","shape":{"kind":true}})", "invalid type: boolean `true`, expected variant identifier"},
      },
      &value_outcome<HolderC>);
  Holder h{"a", Rect{2, 3}};
  // Text output puts the tag first and then the fields in declared order. The tree on the next
  // line sorts its keys, so `height` comes before `kind`. Both orders read back, because the tag
  // may stand anywhere.
  EXPECT_EQ(json::write_document<HolderC>(h), R"({"id":"a","shape":{"kind":"rect","width":2,"height":3}})");
  EXPECT_EQ(json::write_json_tree(json::to_tree_with<HolderC>(h)), R"({"id":"a","shape":{"height":3,"kind":"rect","width":2}})");
  // One value for each alternative of Shape, including the one without fields, through text and
  // through a tree.
  for (const Holder& x : {Holder{"a", Rect{2, 3}}, Holder{"b", Poly{{1, -2}}}, Holder{"c", Empty{}}}) {
    auto t = json::parse_document<HolderC>(json::write_document<HolderC>(x));
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(*t, x);
    auto v = json::from_tree_with<HolderC>(json::to_tree_with<HolderC>(x));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, x);
  }
}

// The generic entries pick the codec from the type: a union is read as a
// union (not as a record), lists and optionals wrap their element's codec.
static_assert(std::is_same_v<json::CodecOf<std::vector<std::optional<Shape>>>, json::Vec<json::Opt<json::Union<Shape>>>>);
// Checked at compile time because a different codec choice would silently change the stored format
// of everything written through the generic entries.
static_assert(std::is_same_v<json::CodecOf<GrainDirection>, json::Enum<GrainDirection>>);
static_assert(std::is_same_v<json::CodecOf<Holder>, HolderC>);

TEST(JsonDocument, GenericEntriesMatchTheCodecs) {
  const std::vector<Holder> list{Holder{"a", Rect{2, 3}}, Holder{"b", Poly{{1, -2}}}, Holder{"c", Empty{}}};
  const std::string text = json::write(list);
  // The generic write must match the explicitly named codec byte for byte, so callers can use
  // either one.
  EXPECT_EQ(text, json::write_document<json::Vec<HolderC>>(list));
  auto back = json::read<std::vector<Holder>>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, list);
  auto tree_back = json::from_tree<std::vector<Holder>>(json::to_tree(list));
  ASSERT_TRUE(tree_back.has_value()) << tree_back.error().message;
  EXPECT_EQ(*tree_back, list);

  // A whole text refuses what follows the value; a read at the reader's
  // position leaves it to the caller.
  const std::string rect = R"({"kind":"rect","width":2,"height":3})";
  auto whole = json::read<Shape>(rect + " x");
  ASSERT_FALSE(whole.has_value());
  // Compares the two messages with each other, so the generic entry stays tied to the codec's
  // wording and position without repeating them here.
  EXPECT_EQ(whole.error().message, json::parse_document<json::Union<Shape>>(rect + " x").error().message);
  // Kept in a named string declared before the reader, so the text outlives every read made
  // through it.
  const std::string followed = rect + " x";
  json::JsonReader reader(followed);
  auto at = json::read<Shape>(reader);
  ASSERT_TRUE(at.has_value()) << at.error().message;
  EXPECT_EQ(*at, Shape(Rect{2, 3}));
  // The read stopped after the closing brace, so finish() still meets the ` x` and fails. A caller
  // who wants nothing after the value has to call it.
  EXPECT_FALSE(reader.finish().has_value());

  // Appending through a writer and the optional's null.
  std::string out = "[";
  // Starting from a string that already holds `[` shows that the writer appends at the end and
  // neither clears what is there nor adds a separator before its first value.
  json::JsonWriter w(out);
  json::write(w, std::optional<Rect>{});
  EXPECT_EQ(out, "[null");
  auto none = json::from_tree<std::optional<Rect>>(nlohmann::json(nullptr));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

// nested_arrays(2) gives `[[]]`. The depth must not be negative, since it is converted to an
// unsigned length.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Up to 127 open arrays and objects are accepted, and the 128th is refused at its opening bracket.
// Every way of consuming a value has to count alike: free values, skipped members, members held
// back by a union and plain nesting.
TEST(JsonDepth, LimitAppliesEverywhere) {
  // The record itself is one level: 126 arrays inside make 127 levels.
  EXPECT_EQ(text_outcome<KindsC>(R"({"extra":)" + nested_arrays(126) + "}"), "ok");
  // `{"extra":` takes 9 columns and the refused bracket is the 127th after it, hence 9 + 127 =
  // 136. The skipped variant below has an 11-character prefix and gives 138.
  EXPECT_EQ(text_outcome<KindsC>(R"({"extra":)" + nested_arrays(127) + "}"),
            "recursion limit exceeded at line 1 column 136");
  // Skipped unknown values count too.
  EXPECT_EQ(text_outcome<KindsC>(R"({"skipped":)" + nested_arrays(126) + "}"), "ok");
  EXPECT_EQ(text_outcome<KindsC>(R"({"skipped":)" + nested_arrays(127) + "}"),
            "recursion limit exceeded at line 1 column 138");
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += R"({"a":)";
  objects += "1" + std::string(127, '}');
  // Each `{"a":` is 5 characters long. After the 11-character prefix and 126 complete openings,
  // the next brace stands at 11 + 630 + 1 = 642, and it opens level 128.
  EXPECT_EQ(text_outcome<KindsC>(R"({"skipped":)" + objects + "}"),
            "recursion limit exceeded at line 1 column " + std::to_string(11 + 126 * 5 + 1));
  // Objects that a tagged union holds back: record, union object, then arrays.
  EXPECT_EQ(text_outcome<HolderC>(R"({"id":"a","shape":{"kind":"empty","x":)" + nested_arrays(125) + "}}"), "ok");
  // Only the kind of error is asserted here, not its position.
  EXPECT_NE(text_outcome<HolderC>(R"({"id":"a","shape":{"kind":"empty","x":)" + nested_arrays(126) + "}}")
                .find("recursion limit exceeded"),
            std::string::npos);
  // A free value read alone.
  EXPECT_EQ(text_outcome<json::Free>(nested_arrays(127)), "ok");
  EXPECT_EQ(text_outcome<json::Free>(nested_arrays(128)), "recursion limit exceeded at line 1 column 128");
  // Depth is given back on leaving: many siblings at the limit read.
  std::string wide = "[";
  // Each sibling reaches level 127 together with the outer array. If leaving an array did not
  // lower the count, the second sibling would already be refused.
  for (int i = 0; i < 300; ++i) {
    if (i) wide += ',';
    wide += nested_arrays(126);
  }
  wide += "]";
  EXPECT_EQ(text_outcome<json::Free>(wide), "ok");
}

// The depth check alone answers what reading the text would answer for its
// depth, for any depth, and ignores everything else.
TEST(JsonDepth, CheckAloneMatchesTheReaderAndNeedsNoStack) {
  // Gives check_depth the same "ok" or message form as the other outcome functions, so its answers
  // compare directly with a reader's.
  auto check = [](std::string_view text) {
    auto s = json::JsonReader(text).check_depth();
    return s ? std::string("ok") : s.error().message;
  };
  std::string objects;
  // Left unclosed on purpose: the 128th brace is refused before the end of the text matters, at
  // column 127 * 5 + 1 = 636.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  std::string wide = "[";
  for (int i = 0; i < 50; ++i) wide += (i ? "," : "") + nested_arrays(126);
  wide += "]";
  // The two texts with quoted brackets show that brackets inside strings do not count and that an
  // escaped quote does not end a string. The array and object around the nesting make two levels,
  // so 125 more reach 127 and pass, and 126 more fail.
  const std::vector<std::string> texts = {
      nested_arrays(127), nested_arrays(128), "\n  " + nested_arrays(200), objects,
      R"(["[[[[",{"k\"[":)" + nested_arrays(125) + "}]", R"(["[[[[",{"k\"[":)" + nested_arrays(126) + "}]", wide,
  };
  for (const auto& text : texts) {
    json::JsonReader reader(text);
    auto read = reader.skip_value();
    // Only a depth error of the reader carries over. Any other error counts as "ok", because the
    // check judges nesting and not form.
    const std::string expected = read || read.error().message.find("recursion limit") == std::string::npos
                                     ? std::string("ok")
                                     : read.error().message;
    EXPECT_EQ(check(text), expected) << text.substr(0, 40);
  }
  EXPECT_EQ(check(nested_arrays(128)), "recursion limit exceeded at line 1 column 128");
  // Malformed text is bounded too: closing brackets give depth back, no more.
  EXPECT_EQ(check("]]]]" + nested_arrays(127)), "ok");
  // The four stray closers neither push the count below zero nor buy extra room: the 128th opening
  // is still refused, at column 4 + 128 = 132.
  EXPECT_EQ(check("]]]]" + std::string(128, '[')), "recursion limit exceeded at line 1 column 132");
  // Closers are not matched to their openers: `}` gives back the level that `[` took, so 127 more
  // openings fit. The next line adds one and is refused at column 2 + 128 = 130.
  EXPECT_EQ(check("[}" + std::string(127, '[')), "ok");
  EXPECT_EQ(check("[}" + std::string(128, '[')), "recursion limit exceeded at line 1 column 130");
  // A million levels: refused at the 128th, with no recursion on the way.
  EXPECT_EQ(check(nested_arrays(1'000'000)), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonText, SkippedValuesAreCheckedForForm) {
  // Skipping drops a value but still demands well-formed JSON, including valid escapes. The
  // wording can differ from a member that is read: `[1,]` gives "expected value" here, while the
  // `list` field reports a trailing comma.
  expect_text(
      {
          {R"({"skip":{"a":[1,{"b":"\u00e9"}],"c":null},"u8":1})", "ok"},
          {R"({"skip":[1,]})", "expected value at line 1 column 12"},
          {R"({"skip":{"a" 1}})", "expected `:` at line 1 column 14"},
          {R"({"skip":"\q"})", "invalid escape at line 1 column 11"},
          {R"({"skip":nul})", "expected ident at line 1 column 12"},
      },
      &text_outcome<KindsC>);
}

TEST(JsonWriter, EscapingAndUtf8Repair) {
  std::string out;
  json::append_json_string(out, "tab\t\"q\"\\ \x1f/\x7f\xC3\xA9\b\f\n\r");
  EXPECT_EQ(out, "\"tab\\t\\\"q\\\"\\\\ \\u001f/\x7f\xC3\xA9\\b\\f\\n\\r\"");

  // Each maximal ill-formed subsequence becomes one U+FFFD.
  const std::string fffd = "\xEF\xBF\xBD";
  // E2 82 is the start of a valid character cut short, so it counts as one unit. ED cannot be
  // followed by A0, nor F4 by 90, so there each byte is replaced alone: three and four marks. In
  // the first row the literal is split because `\xFF` directly followed by `b` would be taken as a
  // longer hex escape.
  const std::vector<std::pair<std::string, std::string>> repairs = {
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xC3", fffd},
      {"\xE2\x82", fffd},
      {"\xE2\x82x", fffd + "x"},
      {"\xED\xA0\x80", fffd + fffd + fffd},  // encoded surrogate
      {"\xC0\xAF", fffd + fffd},             // overlong
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, expected] : repairs) {
    std::string s;
    json::append_json_string(s, in);
    EXPECT_EQ(s, "\"" + expected + "\"");
  }

  // Whatever a text holds, the written document reads back.
  Kinds k;
  k.name = "bad \xFF\xFE utf8 \xE2\x82 and \x01 control";
  // The explicit length keeps the leading NUL; built from the pointer alone, the string would end
  // before its first character.
  k.note = std::string("\0zero", 5);
  auto back = json::parse_document<KindsC>(json::write_document<KindsC>(k));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  // FF and FE can never start a character and give one mark each, while E2 82 gives a single mark.
  // The control character is untouched, because it is escaped and not repaired.
  EXPECT_EQ(back->name, "bad " + fffd + fffd + " utf8 " + fffd + " and \x01 control");
  EXPECT_EQ(*back->note, std::string("\0zero", 5));
}

TEST(JsonWriter, KindsRoundTripInBothForms) {
  Kinds k;
  k.u8 = 255;
  k.u16 = 65535;
  k.u32 = 4294967295u;
  k.u64 = 18446744073709551615ull;
  k.usize = 3;
  // Written as a subtraction because 2147483648 does not fit an int, and the minus sign is applied
  // only after the literal has its type. The 64-bit line below needs the same form.
  k.i32 = -2147483647 - 1;
  k.i64 = -9223372036854775807ll - 1;
  // All 128 bits set, which is the 39-digit maximum that IntegerWidthsAndKinds accepts; one more
  // is refused there as too large.
  k.area = ~static_cast<unsigned __int128>(0);
  k.flag = true;
  k.name = "n\xC3\xA9";
  k.list = {1, 2, 3};
  k.grain = GrainDirection::AlongWidth;
  // The keys are given as b, a and appear as a, b in the expected text, because the tree sorts
  // them. The record's own fields keep their declared order.
  k.extra = nlohmann::json::parse(R"({"b":[1.5,-2,null,"s"],"a":{"z":true}})");
  const std::string text = json::write_document<KindsC>(k);
  // The name is cut out of the raw strings because escapes such as `\xC3` are not interpreted
  // inside them.
  EXPECT_EQ(text,
            R"({"u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615,"usize":3,)"
            R"("i32":-2147483648,"i64":-9223372036854775808,"area":"340282366920938463463374607431768211455",)"
            R"("flag":true,"name":"n)"
            "\xC3\xA9"
            R"(","note":null,"list":[1,2,3],"grain":"along_width","extra":{"a":{"z":true},"b":[1.5,-2,null,"s"]}})");
  auto t = json::parse_document<KindsC>(text);
  ASSERT_TRUE(t.has_value()) << t.error().message;
  EXPECT_EQ(*t, k);
  // The tree has to keep the unsigned 64-bit maximum as an integer; passing through a double would
  // round it and break the equality.
  auto v = json::from_tree_with<KindsC>(json::to_tree_with<KindsC>(k));
  ASSERT_TRUE(v.has_value()) << v.error().message;
  EXPECT_EQ(*v, k);
}

TEST(JsonWriter, TreeNumbersAndKeyOrder) {
  // Whole values keep a `.0` so that they read back as floating point and not as integers. Very
  // large and very small values switch to an exponent without a plus sign or padding zeros: 1e16
  // and 1.5e-7 do, 0.0001 does not.
  EXPECT_EQ(json::format_double(1.0), "1.0");
  EXPECT_EQ(json::format_double(0.1), "0.1");
  EXPECT_EQ(json::format_double(1e300), "1e300");
  EXPECT_EQ(json::format_double(1.5e-7), "1.5e-7");
  EXPECT_EQ(json::format_double(0.0001), "0.0001");
  EXPECT_EQ(json::format_double(123456.789), "123456.789");
  EXPECT_EQ(json::format_double(1e16), "1e16");
  nlohmann::json t = nlohmann::json::object();
  // JSON has no infinity, so it is written as null and the number does not survive a round trip.
  // Keys sort by byte value, which puts `B` before `a`.
  t["b"] = std::numeric_limits<double>::infinity();
  t["a"] = -3;
  t["B"] = 2.5;
  EXPECT_EQ(json::write_json_tree(t), R"({"B":2.5,"a":-3,"b":null})");
  // A tree read from text keeps the later of two equal keys.
  json::JsonReader r(R"({"k":1,"k":2})");
  // Differs from reading a record, where a repeated known key is a "duplicate field" error: the
  // tree reader accepts it without complaint.
  auto tree = r.read_tree();
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(json::write_json_tree(*tree), R"({"k":2})");
}

// The control characters that names refuse: C0, DEL and C1, nothing else.
TEST(Utf8, ControlCharactersAreTheC0RangeDeleteAndTheC1Range) {
  // Covers the edges of the ranges: 0 and 1F for C0, 7F alone, 80 and 9F for C1. The cast is
  // needed for the failure message, since a char32_t cannot be streamed to a narrow stream in
  // C++20.
  for (char32_t c : {U'\0', U'\t', U'\x1F', U'\x7F', U'\x80', U'\x9F'}) EXPECT_TRUE(utf8::is_control(c)) << static_cast<std::uint32_t>(c);
  // Space, `~` and A0 lie directly outside those ranges. The line separator U+2028 and U+FEFF are
  // invisible but still not control characters by this test, so code that must refuse them needs a
  // check of its own.
  for (char32_t c : {U' ', U'~', U'\xA0', U'\x2028', U'\xFEFF', U'\x10FFFF'}) EXPECT_FALSE(utf8::is_control(c)) << static_cast<std::uint32_t>(c);
}

}  // namespace
}  // namespace nesting::test
