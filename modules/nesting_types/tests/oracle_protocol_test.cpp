// Tests of the oracle exchange documents: the request's exact compact text
// (key order, nulls, escapes), the response in object and array form, and
// the reader's messages for the faults an oracle can print.
#include <gtest/gtest.h>

#include <string>

#include "nesting_types/rectangles/oracle_protocol_json.hpp"

namespace nesting {
namespace {

// Checks both directions of the exchange with an external oracle. One filled request is written
// and compared with its complete expected text, which fixes key order, nulls and escapes at once.
// Responses are then parsed from object and array forms that must give equal values, and finally
// from faulty texts whose messages must match down to the column. The request is only written and
// the responses are only read, so no round trip takes place here.
ExternalOracleRequest sample_request() {
  ExternalOracleRequest r;
  r.kind = OracleKind::CpSatNoOverlap2d;
  r.project.id = "p";
  StockSheetType s;
  s.id = "S";
  s.width = 100;
  s.height = 50;
  r.project.stock = {s};
  PartType p;
  // The id contains a quote, a backslash and a line feed, each of which must be escaped in JSON.
  // It recurs in the order, residual and placement lists, so the escaping is checked in all those
  // places.
  p.id = "a\"\\\n";
  p.width = 10;
  p.height = 20;
  p.quantity = 2;
  r.project.parts = {p};
  // The ids are listed with #2 before #1, and the expected text keeps that order, so the writer
  // must not sort them.
  r.current_order_part_ids = {"a\"\\\n#2", "a\"\\\n#1"};
  r.rotated_part_ids = {};
  r.residual_part_ids = {"a\"\\\n#2"};
  // The second sheet names a stock type the project doesn't have, has zero size and skips from
  // index 0 to 3. It is written as given, with empty arrays for its parts and placements.
  r.fixed_sheets = {ExternalFixedSheet{0, "S", 100, 50, {"a\"\\\n#1"}, {{"a\"\\\n#1", 0, 0, 10, 20}}},
                    ExternalFixedSheet{3, "gone", 0, 0, {}, {}}};
  r.candidate_limit = 4;
  return r;
}

TEST(OracleProtocolDoc, RequestIsCompactInItsKeyOrderWithNullsAndEscapes) {
  // Holds the escaped id with its opening quote but no closing one, so the expected text can go on
  // either with a quote or with a suffix such as #2 before the quote.
  const std::string id = R"("a\"\\\n)";
  const std::string expected =
      R"({"protocol":"veltrix.nesting.residual.v1","kind":"cp_sat_no_overlap2d","project":{"schema_version":2,)"
      R"("problem_family":"sheet_2d","geometry_mode":"rectangular","id":"p","unit":"mm","kerf":0,)"
      R"("machine":{"require_guillotine":false,"allow_common_line":false,"cut_speed_units_per_minute":null,)"
      R"("pierce_time_ms":0},"stock":[{"id":"S","material_id":null,"width":100,"height":50,)"
      R"("available_quantity":null,"cost_micros":0,"margins":{"left":0,"right":0,"top":0,"bottom":0},)"
      R"("grain_direction":"none","source_remnant_id":null}],"parts":[{"id":)" + id +
      R"(","material_id":null,"label":"","width":10,"height":20,"quantity":2,"rotation_allowed":false,)"
      R"("grain_direction":"none","order_id":null}]},"current_order_part_ids":[)" + id + R"(#2",)" + id +
      R"(#1"],"rotated_part_ids":[],"residual_part_ids":[)" + id + R"(#2"],"fixed_sheets":[{"sheet_index":0,)"
      R"("stock_type_id":"S","width":100,"height":50,"part_ids":[)" + id + R"(#1"],"placements":[{"part_id":)" +
      id + R"(#1","x":0,"y":0,"width":10,"height":20}]},{"sheet_index":3,"stock_type_id":"gone","width":0,)"
      R"("height":0,"part_ids":[],"placements":[]}],"candidate_limit":4})";
  EXPECT_EQ(write_oracle_request(sample_request()), expected);
}

TEST(OracleProtocolDoc, ResponsesInObjectAndArrayFormAgree) {
  ExternalProgramCandidate c;
  c.order_part_ids = {"a#1", "a#2"};
  c.rotated_part_ids = {"a#2"};
  c.preferred_sheet_by_part = {{"a#1", 1}};
  c.preferred_position_by_part = {{"a#2", ExternalPreferredPosition{0, 5, 6}}};
  ExternalResidualResponse expected{{c}, ExternalProof{"optimal", 2, std::nullopt}};

  // Besides the reordered keys and the surrounding blanks, this form has an unknown key to skip
  // and the map key a#1 twice. In a map the later value wins, so 1 replaces 7, whereas a repeated
  // field of a record is an error, as the fault table below shows.
  const char* object_form =
      R"( {"unknown":[1,{"x":2}],"proof":{"status":"optimal","lower_bound_sheets":2},)"
      R"("candidates":[{"preferred_sheet_by_part":{"a#1":7,"a#1":1},"order_part_ids":["a#1","a#2"],)"
      R"("rotated_part_ids":["a#2"],"preferred_position_by_part":{"a#2":{"y":6,"x":5,"sheet_index":0}}}]} )";
  // Outermost are the candidates and then the proof. Each candidate lists order, rotated ids,
  // sheet map and position map. The position [0,5,6] is sheet index, x and y, and the proof omits
  // its last bound.
  const char* array_form = R"([[[["a#1","a#2"],["a#2"],{"a#1":1},{"a#2":[0,5,6]}]],["optimal",2]])";
  EXPECT_EQ(parse_oracle_response(object_form), expected);
  EXPECT_EQ(parse_oracle_response(array_form), expected);

  // Neither field is required, so an empty object and an empty array both mean no candidates and
  // no proof.
  for (const char* empty : {"{}", "[]", " [ ] ", R"({"proof":null})"})
    EXPECT_EQ(parse_oracle_response(empty), ExternalResidualResponse{}) << empty;
  // Short candidate array: the absent trailing fields take their defaults.
  auto short_form = parse_oracle_response(R"({"candidates":[[["x#1"]]]})");
  ASSERT_TRUE(short_form);
  EXPECT_EQ(short_form->candidates.at(0).order_part_ids, std::vector<std::string>{"x#1"});
  EXPECT_TRUE(short_form->candidates.at(0).preferred_position_by_part.empty());
}

TEST(OracleProtocolDoc, UnreadableResponsesGiveTheReadersMessages) {
  struct Case {
    std::string input;
    std::string message;
  };
  // The integer 18446744073709551616 is 2^64, one more than u64 can hold. It is read as a floating
  // point number, which explains its message. The nesting limit applies even inside an unknown key
  // that is skipped: the prefix has 11 characters and the 127th bracket, which opens level 128, is
  // at column 138.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"null", "invalid type: null, expected struct ExternalResidualResponse at line 1 column 4"},
      {"{} x", "trailing characters at line 1 column 4"},
      {R"({"candidates":[{"rotated_part_ids":[]}]})", "missing field `order_part_ids` at line 1 column 38"},
      {R"({"candidates":[],"candidates":[]})", "duplicate field `candidates` at line 1 column 29"},
      {R"({"candidates":[[]]})",
       "invalid length 0, expected struct ExternalProgramCandidate with 4 elements at line 1 column 17"},
      {R"({"candidates":[[[],[],{},{"a#1":[0,1]}]]})",
       "invalid length 2, expected struct ExternalPreferredPosition with 3 elements at line 1 column 37"},
      {R"({"proof":[]})", "invalid length 0, expected struct ExternalProof with 3 elements at line 1 column 11"},
      {R"({"proof":{"lower_bound_sheets":1}})", "missing field `status` at line 1 column 33"},
      {R"({"candidates":[[[],[],{"a#1":-1}]]})",
       "invalid value: integer `-1`, expected usize at line 1 column 31"},
      {R"({"candidates":[[[],[],{"a#1":1.5}]]})",
       "invalid type: floating point `1.5`, expected usize at line 1 column 32"},
      {R"({"candidates":[[[],[],{},{"a#1":[0,18446744073709551616,0]}]]})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 55"},
      {R"({"candidates":{}})", "invalid type: map, expected a sequence at line 1 column 14"},
      {R"({"candidates":[[[],[],[]]]})", "invalid type: sequence, expected a map at line 1 column 22"},
      {R"({"candidates":[[[1]]]})", "invalid type: integer `1`, expected a string at line 1 column 18"},
      {R"({"candidates":[[[],[],{},{},5]]})", "trailing characters at line 1 column 29"},
      // The object and 127 arrays inside it: 128 levels.
      {R"({"skipped":)" + std::string(127, '[') + std::string(127, ']') + "}",
       "recursion limit exceeded at line 1 column 138"},
  };
  // 127 levels are read.
  EXPECT_TRUE(parse_oracle_response(R"({"skipped":)" + std::string(126, '[') + std::string(126, ']') + "}"));
  for (const Case& c : cases) {
    auto r = parse_oracle_response(c.input);
    // Stops the test if a faulty text is accepted, because the next line reads the error, which
    // exists only after a failed read.
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().message, c.message) << c.input;
  }
}

}  // namespace
}  // namespace nesting
