// Tests of the rectangle result document: exact text with the constant
// header, defaults of an older document, header checks in order, reader
// messages of both readers, array forms, and round trips through text and
// tree (invalid UTF-8 in texts included).
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "docs_test_util.hpp"
#include "nesting_types/rectangles/solve_result_json.hpp"

namespace nesting {
namespace {

using doc_test::ErrorCase;
using doc_test::expect_errors;
using doc_test::parse_tree;
using doc_test::read_whole;
using doc_test::without_position;

// Used for sizes and coordinates, so that values above the signed 64-bit range pass through the
// result document as well.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A result in which the optional and extreme cases occur at least once. The schema version,
// problem family and geometry mode are not set here, because the writer adds them as constants.
SolveResultWire sample_result() {
  SolveResultWire r;
  r.project_id = "proj \"7\"\t\xC3\xA9";
  r.decoder = "refined_standard+maxrects_bssf";
  // The two sheets are opposites in their optional texts: this one has a material and no source
  // remnant, the other has a remnant and no material. The second also has no placements and takes
  // the largest 64-bit and 32-bit values as its indices.
  SheetLayout s0{0, 0, "s1", "steel", std::nullopt, 3000, 1500, {}};
  // The first placement has a label and an order; the second has an empty label, no order and the
  // largest value for position and size.
  s0.placements = {Placement{"a#1", "a", "Side", 0, 0, 400, 300, false, "o-1"},
                   Placement{"b#2", "b", "", kMax, kMax, kMax, kMax, true, std::nullopt}};
  SheetLayout s1{kMax, std::numeric_limits<std::uint32_t>::max(), "rem", std::nullopt, "r-1", 10, 20, {}};
  r.sheets = {s0, s1};
  r.unplaced_part_ids = {"c#1", ""};
  // Positional, in the member order of SolveMetrics. The utilization fits the two areas given: 8
  // of 9 is 888,888 parts per million, rounded down. The areas are not those of the sheets above,
  // so the round trips also rely on the readers not recomputing figures.
  r.metrics = SolveMetrics{3, 2, 2, 9, 8, 1, 7, 888'888, 20, 20, 0, 2, 1, 1, 1, 0};
  r.cut_plans = {SheetCutPlan{0, true, {GuillotineCut{1, 0, CutAxis::Vertical, 400, 0, 1500}}, 1500, 0}};
  r.validation = ValidationReport{false, {"part c#1 cannot be placed on available stock"}};
  return r;
}

// The writer appends to out through a reference, so the string is complete once the serializer
// returns.
std::string write_text(const SolveResultWire& r) {
  std::string out;
  json::JsonWriter w(out);
  serialize_solve_result_wire(w, r);
  return out;
}

// Wraps the text reader so that the tests can pass whole documents; a failure comes back as a
// result with an error message, which the tests inspect.
JsonResult<SolveResultWire> parse_text(std::string_view text) {
  return read_whole(text, deserialize_solve_result_wire);
}

// A minimal valid document without its optional keys.
const std::string kMetrics =
    R"({"requested_part_count":0,"placed_part_count":0,"used_sheet_count":0,"purchased_area":0,)"
    R"("placed_part_area":0,"waste_area":0,"material_cost_micros":0,"utilization_ppm":0,"estimated_part_perimeter":0})";
const std::string kValidation = R"({"valid":true,"errors":[]})";

// The extra text goes directly after the opening brace, so a non-empty one must end with a comma:
// passing "schema_version":1, gives {"schema_version":1,"project_id":"p",... Without it, the
// document lacks the three header keys, unplaced_part_ids and cut_plans.
std::string minimal(std::string_view extra = "") {
  return std::string(R"({)") + std::string(extra) + R"("project_id":"p","decoder":"d","sheets":[],"metrics":)" +
         kMetrics + R"(,"validation":)" + kValidation + "}";
}

// Covers a default record, the full sample, and the sample with an empty decoder, which has to
// come back as an empty text and not as a missing field.
TEST(SolveResultDoc, RoundTripsThroughTextAndTree) {
  SolveResultWire empty;
  SolveResultWire odd = sample_result();
  odd.decoder = "";
  for (const SolveResultWire& r : {empty, sample_result(), odd}) {
    EXPECT_EQ(parse_text(write_text(r)), r);
    EXPECT_EQ(deserialize_solve_result_wire_from_value(solve_result_to_value(r)), r);
    // A tree printed as text (sorted keys) still reads as the same record.
    EXPECT_EQ(parse_text(json::write_json_tree(solve_result_to_value(r))), r);
  }
}

TEST(SolveResultDoc, InvalidUtf8IsWrittenReadably) {
  SolveResultWire r = sample_result();
  // 0xC3 opens a two-byte sequence, but the space after it cannot continue one, so just that byte
  // is replaced and the space stays. The space also ends the hex escape in the literal; an "e"
  // directly after it would be read as a further hex digit.
  r.project_id = "bad \xC3 end";
  // Neither byte can occur in UTF-8. They are replaced one by one, giving two U+FFFD characters,
  // six bytes in total.
  r.sheets[0].placements[0].label = "\xFF\xFE";
  auto back = parse_text(write_text(r));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->project_id, "bad \xEF\xBF\xBD end");
  EXPECT_EQ(back->sheets[0].placements[0].label, "\xEF\xBF\xBD\xEF\xBF\xBD");
  // Written again, the repaired text is stable.
  EXPECT_EQ(parse_text(write_text(*back)), back);
}

TEST(SolveResultDoc, ExactTextHeaderFirst) {
  SolveResultWire r;
  r.project_id = "p";
  r.decoder = "maxrects_bssf";
  // Both optional texts of the sheet and the order of its placement are absent. The expected text
  // shows them written as null rather than left out.
  r.sheets = {SheetLayout{0, 1, "s", std::nullopt, std::nullopt, 5, 6,
                          {Placement{"a#1", "a", "L", 1, 2, 3, 4, true, std::nullopt}}}};
  const std::string text = write_text(r);
  const std::string expected_head =
      R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"rectangular","project_id":"p",)"
      R"("decoder":"maxrects_bssf","sheets":[{"sheet_index":0,"stock_instance_index":1,"stock_type_id":"s",)"
      R"("material_id":null,"source_remnant_id":null,"width":5,"height":6,"placements":[{"part_instance_id":"a#1",)"
      R"("part_type_id":"a","label":"L","x":1,"y":2,"width":3,"height":4,"rotated":true,"order_id":null}]}],)"
      R"("unplaced_part_ids":[],"metrics":{"requested_part_count":0,)";
  // Checks the start of the text up to the first figure, which fixes the header keys in front of
  // the record's own. The next line checks the closing members, and the remaining figures are left
  // to the metrics test.
  EXPECT_EQ(text.substr(0, expected_head.size()), expected_head);
  EXPECT_NE(text.find(R"(,"cut_plans":[],"validation":{"valid":true,"errors":[]}})"), std::string::npos);
  // The generic text writer of the codec writes the same bytes.
  std::string via_codec;
  json::JsonWriter w(via_codec);
  json::SolveResultCodec::write(w, r);
  EXPECT_EQ(via_codec, text);
  nlohmann::json tree = solve_result_to_value(r);
  // Three header keys plus the seven members of the record. Counting them catches an added or
  // dropped key, which the lookups below would not notice.
  EXPECT_EQ(tree.size(), 10u);
  EXPECT_EQ(tree.at("schema_version"), 2);
  EXPECT_EQ(tree.at("problem_family"), "sheet_2d");
  EXPECT_EQ(tree.at("geometry_mode"), "rectangular");
}

TEST(SolveResultDoc, OlderDocumentTakesDefaults) {
  // Three documents that must read alike: one without optional keys, one with unknown keys, nested
  // and plain, and one with the header spelled out, where the problem family uses the one-key
  // object form.
  for (const std::string& text :
       {minimal(), minimal(R"("future":{"x":[1,2,{"y":null}]},"more":"text",)"),
        minimal(R"("schema_version":2,"problem_family":{"sheet_2d":null},"geometry_mode":"rectangular",)")}) {
    auto r = parse_text(text);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_TRUE(r->unplaced_part_ids.empty());
    EXPECT_TRUE(r->cut_plans.empty());
    auto v = deserialize_solve_result_wire_from_value(parse_tree(text));
    // Compares the two readers with each other, so the tree reader has to fill in the same
    // defaults as the text reader.
    EXPECT_EQ(v, r);
  }
  // Null and missing optional texts read alike; an empty text stays empty.
  auto sheet = parse_text(minimal().replace(minimal().find(R"("sheets":[])"), 11,
                                            R"("sheets":[{"sheet_index":0,"stock_instance_index":0,"stock_type_id":"s",)"
                                            R"("material_id":"","source_remnant_id":null,"width":1,"height":1,)"
                                            R"("placements":[["a#1","a","",0,0,1,1,false]]}])"));
  ASSERT_TRUE(sheet.has_value()) << sheet.error().message;
  EXPECT_EQ(sheet->sheets[0].material_id, std::optional<std::string>(""));
  EXPECT_EQ(sheet->sheets[0].source_remnant_id, std::nullopt);
  // The placement was given as an array of eight elements out of nine, so order_id at the end
  // takes its default.
  EXPECT_EQ(sheet->sheets[0].placements[0].order_id, std::nullopt);
}

TEST(SolveResultDoc, HeaderChecksInOrder) {
  // Paired by index with the inputs below, so both lists must be kept in the same order. The order
  // of the checks shows where two header values are wrong: version 3 with box_3d reports the
  // version, and box_3d with irregular reports the family.
  const std::vector<ErrorCase> cases = {
      {nullptr, "unsupported result schema version 1; expected 2"},
      {nullptr, "unsupported result schema version 3; expected 2"},
      {nullptr, "rectangular result requires problem_family sheet_2d"},
      {nullptr, "rectangular result requires problem_family sheet_2d"},
      {nullptr, "rectangular result requires geometry_mode rectangular"},
      {nullptr, "rectangular result requires problem_family sheet_2d"},
  };
  // Each header value here is well formed and known to the reader, so it parses and is then
  // refused by the header check. Unknown names fail earlier, with the messages in ReaderMessages.
  const std::vector<std::string> inputs = {
      minimal(R"("schema_version":1,)"),
      minimal(R"("schema_version":3,"problem_family":"box_3d",)"),
      minimal(R"("problem_family":"box_3d",)"),
      minimal(R"("problem_family":"linear_1d",)"),
      minimal(R"("geometry_mode":"irregular",)"),
      minimal(R"("problem_family":"box_3d","geometry_mode":"irregular",)"),
  };
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // The whole-document readers report the header without a position.
    auto t = parse_text(inputs[i]);
    ASSERT_FALSE(t.has_value()) << inputs[i];
    EXPECT_EQ(t.error().message, cases[i].text_message);
    auto v = deserialize_solve_result_wire_from_value(parse_tree(inputs[i]));
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message, cases[i].text_message);
  }
  // Nested (a list of documents), the message carries the position of the
  // failing document's closing brace.
  const std::string list = "[" + minimal(R"("schema_version":1,)") + "]";
  auto nested = read_whole(list, deserialize_solve_result_list);
  ASSERT_FALSE(nested.has_value());
  // Columns count from 1, so the closing bracket of the list is at column list.size() and the
  // brace before it at list.size() - 1.
  EXPECT_EQ(nested.error().message, "unsupported result schema version 1; expected 2 at line 1 column " +
                                        std::to_string(list.size() - 1));
}

TEST(SolveResultDoc, ReaderMessages) {
  const std::string m = kMetrics;
  const std::string v = kValidation;
  // In the sheet cases, 11 is the length of "sheets":[], the piece cut out of the minimal document
  // and replaced. For a short array the reported length is the index of the first required element
  // that is absent, not the number of elements given. An empty document array reports 3, because
  // the three header elements have defaults and project_id at index 3 does not. Six elements
  // report 7, because unplaced_part_ids at index 6 has a default and metrics does not. A sheet
  // with three elements reports 5 in the same way.
  const std::vector<std::pair<std::string, ErrorCase>> raw = {
      {minimal(R"("schema_version":4294967296,)"), {nullptr, "invalid value: integer `4294967296`, expected u32"}},
      {minimal(R"("problem_family":"boxes",)"),
       {nullptr, "unknown variant `boxes`, expected one of `sheet_2d`, `linear_1d`, `box_3d`, `box_stacks_3d`"}},
      {minimal(R"("geometry_mode":"Rectangular",)"),
       {nullptr, "unknown variant `Rectangular`, expected `rectangular` or `irregular`"}},
      {R"({"sheets":[],"metrics":)" + m + R"(,"validation":)" + v + "}", {nullptr, "missing field `project_id`"}},
      {R"({"project_id":"p","sheets":[],"metrics":)" + m + R"(,"validation":)" + v + "}",
       {nullptr, "missing field `decoder`"}},
      {R"({"project_id":"p","decoder":"d","sheets":[],"metrics":)" + m + "}", {nullptr, "missing field `validation`"}},
      {minimal(R"("decoder":"x",)"), {nullptr, "duplicate field `decoder`", ""}},
      {minimal(R"("unplaced_part_ids":null,)"), {nullptr, "invalid type: unit value, expected a sequence", "invalid type: null, expected a sequence"}},
      {R"([2,"sheet_2d","rectangular","p","d",[]])",
       {nullptr, "invalid length 7, expected struct SolveResultWire with 10 elements"}},
      {R"([2,"sheet_2d","rectangular","p","d",[],[]])",
       {nullptr, "invalid length 7, expected struct SolveResultWire with 10 elements"}},
      {R"([2,"sheet_2d","rectangular","p","d",[],[],)" + m + "]",
       {nullptr, "invalid length 9, expected struct SolveResultWire with 10 elements"}},
      {"[]", {nullptr, "invalid length 3, expected struct SolveResultWire with 10 elements"}},
      {R"([2,"sheet_2d","rectangular","p","d",[],[],)" + m + ",[]," + v + ",1]",
       {nullptr, "trailing characters", "invalid length 11, expected fewer elements in array"}},
      {R"("result")", {nullptr, R"(invalid type: string "result", expected struct SolveResultWire)"}},
      // Sheets and placements.
      {minimal().replace(minimal().find(R"("sheets":[])"), 11, R"("sheets":[[0,0,"s"]])"),
       {nullptr, "invalid length 5, expected struct SheetLayout with 8 elements"}},
      {minimal().replace(minimal().find(R"("sheets":[])"), 11, R"("sheets":[[0,0,"s",null,null]])"),
       {nullptr, "invalid length 5, expected struct SheetLayout with 8 elements"}},
      {minimal().replace(minimal().find(R"("sheets":[])"), 11, R"("sheets":[[-1,0,"s",null,null,1,1,[]]])"),
       {nullptr, "invalid value: integer `-1`, expected usize"}},
      {minimal().replace(minimal().find(R"("sheets":[])"), 11, R"("sheets":[[0,4294967296,"s",null,null,1,1,[]]])"),
       {nullptr, "invalid value: integer `4294967296`, expected u32"}},
      {minimal().replace(minimal().find(R"("sheets":[])"), 11,
                         R"("sheets":[{"sheet_index":0,"stock_instance_index":0,"width":1,"height":1}])"),
       {nullptr, "missing field `stock_type_id`"}},
      {minimal().replace(minimal().find(R"("sheets":[])"), 11,
                         R"("sheets":[[0,0,"s",null,null,1,1,[["a#1","a","",-5,0,1,1,false]]]])"),
       {nullptr, "invalid value: integer `-5`, expected u64"}},
      {minimal().replace(minimal().find(R"("sheets":[])"), 11,
                         R"("sheets":[[0,0,"s",null,null,1,1,[["a#1","a","",0,0,1,1]]]])"),
       {nullptr, "invalid length 7, expected struct Placement with 9 elements"}},
      {minimal().replace(minimal().find(R"("sheets":[])"), 11,
                         R"("sheets":[[0,0,"s",null,null,1,1,[{"part_instance_id":"a#1","y":0}]]])"),
       {nullptr, "missing field `part_type_id`"}},
      {minimal().replace(minimal().find(R"("sheets":[])"), 11,
                         R"("sheets":[[0,0,"s",null,null,1,1,[["a#1","a","",0,0,1,1,0,null]]]])"),
       {nullptr, "invalid type: integer `0`, expected a boolean"}},
  };
  for (const auto& [input, c] : raw) {
    ErrorCase e = c;
    // Borrows the text owned by raw, which stays alive while both readers run on it.
    e.input = input.c_str();
    expect_errors(e, deserialize_solve_result_wire, deserialize_solve_result_wire_from_value);
  }
}

TEST(SolveResultDoc, ArrayFormReadsLikeObjectForm) {
  const SolveResultWire r = sample_result();
  // Ten elements in key order.
  nlohmann::json tree = solve_result_to_value(r);
  nlohmann::json arr = nlohmann::json::array();
  // The position in the array decides which member an element fills, so this list must follow the
  // field order of the record. The tree itself cannot supply that order, because nlohmann::json
  // sorts its keys.
  for (const char* key : {"schema_version", "problem_family", "geometry_mode", "project_id", "decoder", "sheets",
                          "unplaced_part_ids", "metrics", "cut_plans", "validation"})
    arr.push_back(tree.at(key));
  EXPECT_EQ(parse_text(json::write_json_tree(arr)), r);
  EXPECT_EQ(deserialize_solve_result_wire_from_value(arr), r);
  // Ending after "metrics" is short only of defaulted and required fields:
  // cut_plans defaults, validation (position 9) is missing.
  arr.erase(arr.begin() + 8, arr.end());
  auto t = parse_text(json::write_json_tree(arr));
  ASSERT_FALSE(t.has_value());
  // The position is stripped because it depends on the length of the printed sample, which is of
  // no interest here.
  EXPECT_EQ(without_position(t.error().message),
            "invalid length 9, expected struct SolveResultWire with 10 elements");
}

TEST(SolveResultDoc, DepthLimitHoldsInSkippedMembers) {
  // The brackets are balanced, 200 opening and 200 closing, so the nesting depth is the one thing
  // that can make this value fail.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  // The deep value sits under an unknown key. Skipping a member must therefore count nesting just
  // as reading one does, or a document could nest without bound in a place the record ignores.
  auto t = parse_text(minimal(R"("future":)" + deep + ","));
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(without_position(t.error().message), "recursion limit exceeded");
}

}  // namespace
}  // namespace nesting
