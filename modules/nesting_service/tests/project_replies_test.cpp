// Project records in command replies: list replies, the remnant record's
// exact text with its metadata written from the tree (keys sorted), the keys
// a box project leaves out, nulls that stay, replies equal to the stored
// text, remnant round trips (odd and invalid UTF-8 text, extreme integers)
// and the depth limit on the remnant's metadata.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nesting_types/json/writer.hpp"
#include "nesting_types/boxes/box_project_json.hpp"
#include "nesting_types/polygons/geometry_import_json.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"
#include "nesting_service/json_tree.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"
#include "nesting_types/commands/project_replies_json.hpp"
#include "nesting_types/rectangles/remnant_json.hpp"

namespace nesting {
namespace {

// Starts from an empty string, lets `write` append to it and returns the result, so an expectation
// compares the whole reply. `write` may be a plain function such as
// write_nesting_project_list_json or the write_json lambda, as long as it takes the value first
// and the string second.
template <class T, class W>
std::string reply(const T& value, W&& write) {
  std::string out;
  write(value, out);
  return out;
}

// Appends a value's JSON text through the generic writer.
constexpr auto write_json = [](const auto& value, std::string& out) {
  json::JsonWriter writer(out);
  json::write(writer, value);
};

// Items and containers stay empty. The two parameters are the fields whose keys a box project may
// leave out: no entrance with SupportFullBase gives neither key, XMin with SupportNone gives both.
BoxProject box(std::optional<EntranceFace> entrance, SupportPolicy support) {
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "b";
  p.entrance = entrance;
  p.support = support;
  return p;
}

TEST(ProjectRepliesTest, EmptyListsAndListForms) {
  // Rectangle projects go through their own list writer and the other three through the generic
  // one, so the empty case is checked on both paths.
  EXPECT_EQ(reply(std::vector<NestingProjectWire>{}, write_nesting_project_list_json), "[]");
  EXPECT_EQ(reply(std::vector<IrregularNestingProject>{}, write_json), "[]");
  EXPECT_EQ(reply(std::vector<BoxProject>{}, write_json), "[]");
  EXPECT_EQ(reply(std::vector<Remnant>{}, write_json), "[]");

  NestingProjectWire a;
  a.id = "a";
  a.stock = {StockSheetType{"s", std::nullopt, 10, 20, std::nullopt, 0, {}, GrainDirection::None, std::nullopt}};
  NestingProjectWire b;
  b.id = "b";
  const std::string list = reply(std::vector<NestingProjectWire>{a, b}, write_nesting_project_list_json);
  // Each element is exactly the stored text of its project.
  EXPECT_EQ(list, "[" + write_nesting_project_json(a) + "," + write_nesting_project_json(b) + "]");
  // The list comparison above has writer output on both sides, so a change in both would pass it.
  // This literal fixes the key order and the defaults of a project with just its id set.
  EXPECT_EQ(write_nesting_project_json(b),
            R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"rectangular","id":"b","unit":"mm",)"
            R"("kerf":0,"machine":{"require_guillotine":false,"allow_common_line":false,)"
            R"("cut_speed_units_per_minute":null,"pierce_time_ms":0},"stock":[],"parts":[]})");
  // An unset optional of the stock sheet keeps its key with a null. The match must come from `a`,
  // since the text of `b` has an empty stock array.
  EXPECT_NE(list.find(R"("available_quantity":null)"), std::string::npos);

  IrregularNestingProject ip;
  ip.id = "i";
  const std::string ilist = reply(std::vector<IrregularNestingProject>{ip}, write_json);
  EXPECT_EQ(ilist, "[" + write_irregular_project_json(ip) + "]");
  EXPECT_NE(ilist.find(R"("random_factory":null)"), std::string::npos);

  const std::string boxes = reply(
      std::vector<BoxProject>{box(std::nullopt, SupportFullBase{}), box(EntranceFace::XMin, SupportNone{})},
      write_json);
  // The first box shows both optional keys absent, the second shows them between "id" and "items".
  EXPECT_EQ(boxes,
            R"([{"schema_version":1,"problem_family":"box_3d","unit":"mm","id":"b","items":[],"containers":[]},)"
            R"({"schema_version":1,"problem_family":"box_3d","unit":"mm","id":"b","entrance":"x_min",)"
            R"("support":{"mode":"none"},"items":[],"containers":[]}])");
  std::string single;
  write_box_project_json(box(EntranceFace::XMin, SupportNone{}), single);
  // The first "},{" is the border between the two elements, because the first box holds no nested
  // objects. Adding 2 skips "}," and lands on the second box's opening brace, and the length of
  // `single` cuts off the list's closing bracket.
  EXPECT_EQ(boxes.substr(boxes.find("},{") + 2, single.size()), single);
}

TEST(ProjectRepliesTest, WarningWrittenWithKindFirst) {
  EXPECT_EQ(json::write_document<json::NormalizationWarningCodec>(OriginTranslated{{-5, 12}}),
            R"({"kind":"origin_translated","translation":{"x":-5,"y":12}})");
}

TEST(RemnantTest, ExactTextAndMetadataKeysSorted) {
  Remnant r{"r1", "oak", 1200, 800, 3, GrainDirection::AlongWidth, nlohmann::json::object()};
  EXPECT_EQ(reply(r, write_json),
            R"({"id":"r1","material_id":"oak","width":1200,"height":800,"quantity":3,)"
            R"("grain_direction":"along_width","metadata":{}})");
  // Metadata sent with keys in descending order, at two levels.
  auto saved = json::from_tree<Remnant>(nlohmann::json::parse(
      R"({"metadata":{"z":{"b":1,"a":[{"y":0,"x":1.5}]},"m":null},"quantity":1,"height":2,"width":3,"material_id":"m","id":"r"})"));
  ASSERT_TRUE(saved) << saved.error().message;
  // The record's own keys follow a fixed order whatever order they arrived in, while the
  // metadata's keys are sorted at each level: "m" before "z", "a" before "b", "x" before "y". The
  // grain direction missing from the input reads as "none".
  EXPECT_EQ(reply(*saved, write_json),
            R"({"id":"r","material_id":"m","width":3,"height":2,"quantity":1,"grain_direction":"none",)"
            R"("metadata":{"m":null,"z":{"a":[{"x":1.5,"y":0}],"b":1}}})");
  r.metadata = nullptr;
  const std::string list = reply(std::vector<Remnant>{r, *saved}, write_json);
  EXPECT_EQ(list, "[" + reply(r, write_json) + "," + reply(*saved, write_json) + "]");
  // Null metadata keeps its key, unlike a box project's absent entrance. The closing brace in the
  // pattern works because metadata is the record's last key.
  EXPECT_NE(list.find(R"("metadata":null})"), std::string::npos);
}

TEST(RemnantTest, RoundTrips) {
  // The cases cover empty strings and zeros, the largest 64-bit width and 32-bit quantity,
  // characters that JSON must escape, multi-byte UTF-8, and metadata whose root is an array. The
  // last two integers are the unsigned maximum and signed minimum of 64 bits; passing them through
  // a double would lose the unsigned one's last digits.
  const std::vector<Remnant> cases = {
      {"", "", 0, 0, 0, GrainDirection::None, nullptr},
      {"r", "m", std::numeric_limits<std::uint64_t>::max(), 1, std::numeric_limits<std::uint32_t>::max(),
       GrainDirection::AlongHeight, nlohmann::json::parse(R"({"rack":4,"tags":["a","b"],"ratio":0.1,"neg":-7})")},
      {"tab\there \"q\" \\ \x1f", "\xc3\xa9\xe2\x82\xac", 5, 6, 7, GrainDirection::AlongWidth,
       nlohmann::json::parse(R"([[[]],{},"",true,false,null,18446744073709551615,-9223372036854775808])")},
  };
  for (const Remnant& r : cases) {
    const std::string text = reply(r, write_json);
    // The same text is read twice, straight from the string and below through a parsed tree, and
    // both readers must restore an equal record.
    auto back = json::read<Remnant>(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message;
    EXPECT_EQ(*back, r) << text;
    auto tree_back = json::from_tree<Remnant>(nlohmann::json::parse(text));
    ASSERT_TRUE(tree_back);
    EXPECT_EQ(*tree_back, r);
  }
}

TEST(RemnantTest, InvalidUtf8IsReplacedAndTheTextReadsBack) {
  // 0xFF and 0xFE never occur in UTF-8, 0xC3 is a lead byte without its continuation, and ED A0 80
  // would encode a surrogate. Metadata keys are affected as well as values.
  Remnant r{"id\xff", "m\xc3", 1, 2, 3, GrainDirection::None,
            nlohmann::json::object({{"k\xfe", "v\xed\xa0\x80"}, {"ok", "x"}})};
  const std::string text = reply(r, write_json);
  // Each bad byte here becomes one U+FFFD (EF BF BD), so the three-byte surrogate gives three of
  // them.
  EXPECT_EQ(text,
            "{\"id\":\"id\xEF\xBF\xBD\",\"material_id\":\"m\xEF\xBF\xBD\",\"width\":1,\"height\":2,\"quantity\":3,"
            "\"grain_direction\":\"none\",\"metadata\":{\"k\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\","
            "\"ok\":\"x\"}}");
  auto back = json::read<Remnant>(text);
  ASSERT_TRUE(back) << back.error().message;
  // The original byte is lost, so the record read back differs from `r`; what must hold is that
  // writing it again gives the same text.
  EXPECT_EQ(back->id, "id\xEF\xBF\xBD");
  // Once replaced, the text is stable.
  EXPECT_EQ(reply(*back, write_json), text);
}

TEST(RemnantTest, DepthLimitHoldsInsideTheMetadata) {
  // Builds a remnant whose metadata is `levels` arrays nested in one another, with the innermost
  // empty.
  const auto doc = [](int levels) {
    return R"({"id":"r","material_id":"m","width":1,"height":1,"quantity":1,"metadata":)" +
           std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  // The record is one level: 126 arrays inside make 127 levels.
  EXPECT_TRUE(json::read<Remnant>(doc(126)));
  auto deep = json::read<Remnant>(doc(127));
  ASSERT_FALSE(deep);
  // The text before the first bracket is 73 characters long, so the 127th opening bracket stands
  // at column 73 + 127 = 200. That bracket would open level 128, counting the record itself.
  // Changing the keys or values in `doc` moves this column.
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 200");
}

}  // namespace
}  // namespace nesting
