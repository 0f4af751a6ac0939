// Tests of the rectangle layout figures: metrics defaults of both forms, cut
// plans with their axis forms, the validation report, reader messages, and
// round trips through text and tree.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "docs_test_util.hpp"
#include "nesting_types/rectangles/solve_metrics_json.hpp"

namespace nesting {
namespace {

using doc_test::ErrorCase;
using doc_test::expect_errors;
using doc_test::parse_tree;
using doc_test::read_whole;

// The largest unsigned 64-bit value, 18446744073709551615. A signed 64-bit integer cannot hold it
// and a double cannot hold it exactly, so a reader or writer that went through either would change
// it.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The sixteen values are distinct, so two members swapped between writer and reader show up as a
// difference. The list is positional and follows the member order of SolveMetrics; the last one,
// estimated_cut_time_ms, carries kMax.
SolveMetrics full_metrics() {
  return SolveMetrics{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, kMax};
}

// The first plan has one cut per axis; the second is infeasible, with no cuts and kMax in its
// first and last members. Together they cover both axis names, both values of the flag and an
// empty inner array.
std::vector<SheetCutPlan> sample_plans() {
  return {SheetCutPlan{0, true,
                       {GuillotineCut{1, 0, CutAxis::Vertical, 500, 10, 990},
                        GuillotineCut{2, 1, CutAxis::Horizontal, 300, 10, 500}},
                       1460, 0},
          SheetCutPlan{kMax, false, {}, 0, kMax}};
}

// Sends records out and back by two routes, JSON text and nlohmann tree, and expects the original
// from both, except where the text writer has to repair invalid UTF-8.
TEST(SolveMetricsDoc, TextAndValueRoundTrips) {
  for (const SolveMetrics& m : {SolveMetrics{}, full_metrics()}) {
    std::string text;
    json::JsonWriter w(text);
    json::Record<SolveMetrics>::write(w, m);
    EXPECT_EQ(read_whole(text, deserialize_solve_metrics), m);
    EXPECT_EQ(deserialize_solve_metrics_from_value(json::Record<SolveMetrics>::to_value(m)), m);
  }
  for (const auto& plans : {std::vector<SheetCutPlan>{}, sample_plans()}) {
    std::string text;
    json::JsonWriter w(text);
    json::Vec<json::Record<SheetCutPlan>>::write(w, plans);
    EXPECT_EQ(read_whole(text, deserialize_sheet_cut_plan), plans);
    // The tree writer adds its key to an object supplied by the caller, so obj must start as an
    // object. The non-const lookup two lines down inserts null for an absent key, so a wrong key
    // name would reach the reader as null.
    nlohmann::json obj = nlohmann::json::object();
    serialize_cut_plans_to_value(obj, plans);
    EXPECT_EQ(deserialize_sheet_cut_plan_from_value(obj["cut_plans"]), plans);
  }
  // The second report mixes characters that JSON must escape (quotes and a tab), valid two-byte
  // UTF-8, and a lone 0xFF byte, which cannot occur in UTF-8.
  const std::vector<ValidationReport> reports = {
      {true, {}}, {false, {"second \"quoted\"\tline", "\xC3\xA9t\xC3\xA9", "bad \xFF byte"}}};
  for (const auto& rep : reports) {
    std::string text;
    json::JsonWriter w(text);
    write_validation_report_json(w, rep);
    auto back = read_whole(text, deserialize_validation_report);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    auto tree = deserialize_validation_report_from_value(validation_report_to_value(rep));
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(back->valid, rep.valid);
    // The sizes must agree before the loop below, which indexes back->errors by the positions of
    // rep.errors.
    ASSERT_EQ(back->errors.size(), rep.errors.size());
    // Invalid UTF-8 is replaced by U+FFFD on writing; everything else survives.
    for (std::size_t i = 0; i < rep.errors.size(); ++i) {
      std::string expected = rep.errors[i];
      // One bad byte becomes the three bytes of U+FFFD, so the last sample grows from 10 to 12
      // bytes. Replacing the first match is enough because no sample holds more than one.
      if (auto p = expected.find('\xFF'); p != std::string::npos) expected.replace(p, 1, "\xEF\xBF\xBD");
      EXPECT_EQ(back->errors[i], expected);
    }
    // The tree holds the strings as raw bytes, so this compares with the unrepaired original, 0xFF
    // included.
    EXPECT_EQ(tree->errors, rep.errors);
  }
}

// Pins key names, key order and nesting byte for byte, which the round trips cannot do: a key
// renamed in both writer and reader would still pass there.
TEST(SolveMetricsDoc, ExactTextAndEntries) {
  std::string text;
  json::JsonWriter w(text);
  w.begin_object();
  // These serializers write a key with its value into an object that is already open, so the
  // caller has to supply the surrounding begin_object and end_object.
  serialize_cut_plans(w, {SheetCutPlan{0, true, {GuillotineCut{1, 0, CutAxis::Horizontal, 5, 0, 9}}, 9, 0}});
  serialize_validation_report(w, ValidationReport{false, {"a\tb"}});
  w.end_object();
  EXPECT_EQ(text,
            R"({"cut_plans":[{"sheet_index":0,"guillotine_feasible":true,"cuts":[{"sequence":1,"depth":0,)"
            R"("axis":"horizontal","position":5,"span_start":0,"span_end":9}],"guillotine_cut_length":9,)"
            R"("common_line_length":0}],"validation":{"valid":false,"errors":["a\tb"]}})");
  std::string metrics;
  json::JsonWriter mw(metrics);
  mw.begin_object();
  serialize_solve_metrics(mw, full_metrics());
  mw.end_object();
  EXPECT_EQ(metrics,
            R"({"metrics":{"requested_part_count":1,"placed_part_count":2,"used_sheet_count":3,"purchased_area":4,)"
            R"("placed_part_area":5,"waste_area":6,"material_cost_micros":7,"utilization_ppm":8,)"
            R"("estimated_part_perimeter":9,"estimated_cut_length":10,"common_line_length":11,"pierce_count":12,)"
            R"("guillotine_sheet_count":13,"used_remnant_count":14,"purchased_sheet_count":15,)"
            R"("estimated_cut_time_ms":18446744073709551615}})");
}

TEST(SolveMetricsDoc, DefaultsOfOlderDocuments) {
  // Nine given figures followed by seven zeros: the values expected when a document stops after
  // estimated_part_perimeter. The object below also carries a nested unknown key, which must be
  // skipped.
  const SolveMetrics nine{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0};
  auto obj = read_whole(
      R"({"requested_part_count":1,"placed_part_count":2,"used_sheet_count":3,"purchased_area":4,)"
      R"("placed_part_area":5,"waste_area":6,"material_cost_micros":7,"utilization_ppm":8,)"
      R"("estimated_part_perimeter":9,"future":{"a":[1,{"b":[]}]}})",
      deserialize_solve_metrics);
  EXPECT_EQ(obj, nine);
  // The array form is positional, so leaving out the tail is the only way to omit members. Nine
  // elements suffice because the other seven have defaults; eight are refused in MetricsMessages.
  EXPECT_EQ(read_whole("[1,2,3,4,5,6,7,8,9]", deserialize_solve_metrics), nine);
  EXPECT_EQ(deserialize_solve_metrics_from_value(parse_tree("[1,2,3,4,5,6,7,8,9]")), nine);
  // Axis as the one-key object form.
  auto cut = read_whole(R"([{"sequence":1,"depth":0,"axis":{"horizontal":null},"position":1,"span_start":0,"span_end":2}])",
                        deserialize_guillotine_cut_list);
  ASSERT_TRUE(cut.has_value()) << cut.error().message;
  EXPECT_EQ(cut->at(0).axis, CutAxis::Horizontal);
  EXPECT_EQ(deserialize_cut_axis_from_value(parse_tree(R"({"vertical":null})")), CutAxis::Vertical);
  auto plans = read_whole(R"([[3,false,[],0,7]])", deserialize_sheet_cut_plan);
  ASSERT_TRUE(plans.has_value());
  EXPECT_EQ(plans->at(0), (SheetCutPlan{3, false, {}, 0, 7}));
}

TEST(SolveMetricsDoc, MetricsMessages) {
  // An unclosed object that lacks waste_area and estimated_part_perimeter. Each case appends the
  // rest and the closing brace, so it controls exactly those two keys and what follows them.
  const std::string head =
      R"({"requested_part_count":1,"placed_part_count":2,"used_sheet_count":3,"purchased_area":4,)"
      R"("placed_part_area":5,"material_cost_micros":7,"utilization_ppm":8,)";
  // The first message is for the text reader; a second one is given where the tree reader words it
  // differently. With 17 elements, for instance, the text reader stops after the 16th and sees
  // trailing characters, while the tree reader knows the full length. A null pierce_count is an
  // error, since the default applies to an absent key and not to null.
  const std::vector<std::pair<std::string, ErrorCase>> raw = {
      {head + R"("waste_area":6})", {nullptr, "missing field `estimated_part_perimeter`"}},
      {head + R"("estimated_part_perimeter":9})", {nullptr, "missing field `waste_area`"}},
      {head + R"("waste_area":-1,"estimated_part_perimeter":9})",
       {nullptr, "invalid value: integer `-1`, expected u64"}},
      {head + R"("waste_area":1.5,"estimated_part_perimeter":9})",
       {nullptr, "invalid type: floating point `1.5`, expected u64"}},
      {head + R"("waste_area":6,"estimated_part_perimeter":9,"pierce_count":-1})",
       {nullptr, "invalid value: integer `-1`, expected usize"}},
      {head + R"("waste_area":6,"estimated_part_perimeter":9,"pierce_count":null})",
       {nullptr, "invalid type: unit value, expected usize", "invalid type: null, expected usize"}},
      {head + R"("waste_area":6,"waste_area":6,"estimated_part_perimeter":9})",
       {nullptr, "duplicate field `waste_area`", ""}},
      {"[1,2,3,4,5,6,7,8]", {nullptr, "invalid length 8, expected struct SolveMetrics with 16 elements"}},
      {"[1,2,3,4,5,6,7,8,9,0,0,0,0,0,0,0,0]",
       {nullptr, "trailing characters", "invalid length 17, expected fewer elements in array"}},
      {R"("metrics")", {nullptr, R"(invalid type: string "metrics", expected struct SolveMetrics)"}},
  };
  for (const auto& [input, c] : raw) {
    ErrorCase e = c;
    // The pointer refers to the string owned by raw, which outlives the loop body. The case is
    // copied first because the entries of raw are const.
    e.input = input.c_str();
    expect_errors(e, deserialize_solve_metrics, deserialize_solve_metrics_from_value);
  }
}

TEST(SolveMetricsDoc, CutPlanAndReportMessages) {
  // Errors from inside a cut surface unchanged through the plan list. An axis must be a string or
  // an object with exactly one key; for two keys or a number the text reader just says "expected
  // value", while the tree reader names what it found.
  const std::vector<ErrorCase> plans = {
      {R"([{"sheet_index":0,"guillotine_feasible":true,"guillotine_cut_length":0,"common_line_length":0}])",
       "missing field `cuts`"},
      {R"([[0,true,[]]])", "invalid length 3, expected struct SheetCutPlan with 5 elements"},
      {R"([[0,true,[[1,0,"diagonal",0,0,0]],0,0]])",
       "unknown variant `diagonal`, expected `vertical` or `horizontal`"},
      {R"([[0,true,[[1,0,{"vertical":null,"horizontal":null},0,0,0]],0,0]])", "expected value",
       "invalid value: map, expected map with a single key"},
      {R"([[0,true,[[1,0,1,0,0,0]],0,0]])", "expected value", "invalid type: integer `1`, expected string or map"},
      {R"([[0,true,[[1,0,"vertical",0,0]],0,0]])", "invalid length 5, expected struct GuillotineCut with 6 elements"},
      {R"({"sheet_index":0})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : plans) expect_errors(c, deserialize_sheet_cut_plan, deserialize_sheet_cut_plan_from_value);
  // Both members of a report are required, and neither is converted: the number 1 is refused as a
  // boolean and as an error text.
  const std::vector<ErrorCase> reports = {
      {R"({"valid":true})", "missing field `errors`"},
      {R"({"errors":[]})", "missing field `valid`"},
      {R"({"valid":1,"errors":[]})", "invalid type: integer `1`, expected a boolean"},
      {R"([true])", "invalid length 1, expected struct ValidationReport with 2 elements"},
      {R"({"valid":true,"errors":[1]})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : reports)
    expect_errors(c, deserialize_validation_report, deserialize_validation_report_from_value);
}

}  // namespace
}  // namespace nesting
