// Polygon decode and search diagnostics: round trips, every key written for
// an all-zero record, defaults in object and array forms, and the reader
// messages (required keys in order, masks, duplicates, null).
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/json/writer.hpp"
#include "nesting_types/polygons/irregular_search_diagnostics_json.hpp"

namespace nesting {
namespace {

using doc_test::read_whole;
using doc_test::without_position;

// Checks how the decode and search counters are written as JSON and read back, including which
// keys may be left out. Sample records are written inside an outer object, decode_text and
// search_text cut out the inner one, and read_whole turns it back into a record for comparison.
// Hand-written objects and arrays then test the defaults and the messages. Position matters
// throughout: the array form follows the declared field order, and several tests use values that
// reveal their own index.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Sixteen different small numbers in declared order, then the largest 64-bit value: two swapped
// fields or a narrowed last one would make the comparison fail.
IrregularDecodeDiagnostics decode_sample() {
  return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, kMax};
}

IrregularSearchDiagnostics search_sample() {
  // Fields not set here stay at their defaults. Those that are set include both extremes that
  // matter to the reader, a full 64-bit counter and a full 32-bit mask.
  IrregularSearchDiagnostics s;
  s.native_geometry_enabled = true;
  s.native_geometry_candidates = kMax;
  s.native_direction_mask = std::numeric_limits<std::uint32_t>::max();
  s.native_guide_mask = 5;
  s.decode_requests = 3;
  s.equivalent_state_collapses = 4;
  s.waste_polish_evaluation_budget = 6;
  s.scoring_ns = kMax;
  s.wall_time_budget_ms = 60000;
  s.search_budget_exhausted = true;
  s.external_seed_used = true;
  return s;
}

std::string decode_text(const IrregularDecodeDiagnostics& d) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  serialize_irregular_decode_diagnostics(w, "baseline_diagnostics", d);
  w.end_object();
  // The offset fits only the key passed above: its 20 characters, two quotes, the brace and the
  // colon make 24. One more character, the outer closing brace, is dropped at the end.
  return out.substr(24, out.size() - 25);  // the object after {"baseline_diagnostics":
}

std::string search_text(const IrregularSearchDiagnostics& s) {
  std::string out;
  json::JsonWriter w(out);
  // No key is passed here because the serializer writes its own; the offset of 22 below depends on
  // that key.
  w.begin_object();
  serialize_irregular_search_diagnostics(w, s);
  w.end_object();
  return out.substr(22, out.size() - 23);  // the object after {"search_diagnostics":
}

// A template because the two readers return different result types, while the check needs only the
// error they share.
template <class Read>
void expect_text_error(const std::string& input, const std::string& message, Read read) {
  SCOPED_TRACE(input);
  auto r = read_whole(input, read);
  ASSERT_FALSE(r) << "accepted";
  EXPECT_EQ(without_position(r.error().message), message);
}

// The object of the 14 required search keys, with one of them replaced or left out.
std::string search_required(const std::string& skip = "", const std::string& extra = "") {
  // In declared order, with distinct numbers, so that a value read into the wrong counter can be
  // seen.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"native_geometry_enabled", "false"}, {"native_geometry_candidates", "1"}, {"decode_requests", "2"},
      {"decoder_evaluations", "3"},         {"feasible_evaluations", "4"},       {"state_cache_entries", "5"},
      {"state_cache_hits", "6"},            {"inner_fit_cache_entries", "7"},    {"nfp_cache_entries", "8"},
      {"nfp_cache_hits", "9"},              {"nfp_cache_misses", "10"},          {"exact_collision_queries", "11"},
      {"wall_time_budget_ms", "12"},        {"search_budget_exhausted", "true"},
  };
  // The extra text goes before the required keys and must bring its own trailing comma, since the
  // loop adds none before its first key.
  std::string out = "{" + extra;
  bool first = true;
  for (const auto& [k, v] : keys) {
    if (k == skip) continue;
    // The comma depends on what has been written, not on the index, so leaving out the very first
    // key still gives valid JSON.
    if (!first) out += ',';
    first = false;
    out += '"';
    out += k;
    out += "\":";
    out += v;
  }
  return out + "}";
}

TEST(IrregularSearchDiagnosticsTest, RoundTripsAndWrittenKeys) {
  for (const auto& d : {decode_sample(), IrregularDecodeDiagnostics{}}) {
    auto r = read_whole(decode_text(d), deserialize_irregular_decode_diagnostics);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, d);
  }
  for (const auto& s : {search_sample(), IrregularSearchDiagnostics{}}) {
    auto r = read_whole(search_text(s), deserialize_irregular_search_diagnostics);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, s);
  }
  // An all-zero record still holds every key.
  const auto zero_decode = nlohmann::json::parse(decode_text({}));
  EXPECT_EQ(zero_decode.size(), 17u);
  const std::string zero_search = search_text({});
  EXPECT_EQ(nlohmann::json::parse(zero_search).size(), 43u);
  EXPECT_TRUE(zero_search.starts_with(R"({"native_geometry_enabled":false,"native_geometry_candidates":0,)"));
  // The record ends in its declared order, and flags that are false are still written.
  EXPECT_TRUE(zero_search.ends_with(
      R"("search_budget_exhausted":false,"waste_polish_budget_exhausted":false,)"
      R"("primary_objective_certified":false,"external_seed_used":false})"));
  // Each number equals the place of its field, so the string shows the order at a glance. The last
  // counter must be printed with all its digits, without rounding.
  EXPECT_EQ(decode_text(decode_sample()),
            R"({"parts_placed":1,"sheets_opened":2,"raw_candidate_poses":3,"deduplicated_candidate_poses":4,)"
            R"("bounds_rejects":5,"broad_phase_pairs":6,"exact_collision_queries":7,"exact_collision_pairs":8,)"
            R"("feasible_candidate_poses":9,"nfp_cache_hits":10,"nfp_cache_misses":11,"contact_cache_hits":12,)"
            R"("contact_cache_misses":13,"candidate_generation_ns":14,"containment_ns":15,"collision_ns":16,)"
            R"("scoring_ns":18446744073709551615})");
}

TEST(IrregularSearchDiagnosticsTest, DefaultsInObjectAndArrayForms) {
  // Gives only the ten required decode keys. The missing exact_collision_pairs sits between
  // required ones and must become 0 without shifting its neighbours; the last six also become 0.
  auto d = read_whole(R"({"parts_placed":1,"sheets_opened":2,"raw_candidate_poses":3,"deduplicated_candidate_poses":4,)"
                      R"("bounds_rejects":5,"broad_phase_pairs":6,"exact_collision_queries":7,)"
                      R"("feasible_candidate_poses":9,"nfp_cache_hits":10,"nfp_cache_misses":11,"other":[{}]})",
                      deserialize_irregular_decode_diagnostics);
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(*d, (IrregularDecodeDiagnostics{1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 0, 0, 0, 0, 0, 0}));
  // The array may stop after the last required element, the eleventh. Here position eight has to
  // be filled, since an array cannot skip an element.
  auto d11 = read_whole("[1,2,3,4,5,6,7,8,9,10,11]", deserialize_irregular_decode_diagnostics);
  ASSERT_TRUE(d11) << d11.error().message;
  EXPECT_EQ(*d11, (IrregularDecodeDiagnostics{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 0, 0, 0, 0, 0}));

  auto s = read_whole(search_required(), deserialize_irregular_search_diagnostics);
  ASSERT_TRUE(s) << s.error().message;
  // Starts from the default record and sets only what search_required supplies. The geometry flag
  // is given as false there, which is already the default.
  IrregularSearchDiagnostics expected;
  expected.native_geometry_candidates = 1;
  expected.decode_requests = 2;
  expected.decoder_evaluations = 3;
  expected.feasible_evaluations = 4;
  expected.state_cache_entries = 5;
  expected.state_cache_hits = 6;
  expected.inner_fit_cache_entries = 7;
  expected.nfp_cache_entries = 8;
  expected.nfp_cache_hits = 9;
  expected.nfp_cache_misses = 10;
  expected.exact_collision_queries = 11;
  expected.wall_time_budget_ms = 12;
  expected.search_budget_exhausted = true;
  EXPECT_EQ(*s, expected);

  // Builds 40 elements in which each number equals its own index. Index 38 is the time budget, so
  // it must read 38, and index 39 is the last required flag. The three flags after it take their
  // defaults.
  std::string forty = "[true";
  for (int i = 1; i < 39; ++i) { forty += ','; forty += std::to_string(i); }
  forty += ",true]";
  auto a = read_whole(forty, deserialize_irregular_search_diagnostics);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_TRUE(a->search_budget_exhausted);
  EXPECT_EQ(a->wall_time_budget_ms, 38u);
  EXPECT_FALSE(a->external_seed_used);
}

TEST(IrregularSearchDiagnosticsTest, ReaderMessages) {
  const auto decode = deserialize_irregular_decode_diagnostics;
  const auto search = deserialize_irregular_search_diagnostics;
  // Seven elements are reported as length 8: index 7 has a default and is filled in, and index 8
  // is the first required element that is missing.
  expect_text_error("[1,2,3,4,5,6,7]", "invalid length 8, expected struct IrregularDecodeDiagnostics with 17 elements",
                    decode);
  expect_text_error("[]", "invalid length 0, expected struct IrregularDecodeDiagnostics with 17 elements", decode);
  expect_text_error("[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18]", "trailing characters", decode);
  // A comma after the seventeenth element has its own message, different from the one for an
  // eighteenth element above.
  expect_text_error("[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,]", "trailing comma", decode);
  expect_text_error(R"({"parts_placed":1})", "missing field `sheets_opened`", decode);
  // The bad value is reported at once, before the reader gets to the end of the object and could
  // find the other keys missing.
  expect_text_error(R"({"parts_placed":-1})", "invalid value: integer `-1`, expected usize", decode);
  expect_text_error(R"({"scoring_ns":1.5})", "invalid type: floating point `1.5`, expected u64", decode);
  expect_text_error("null", "invalid type: unit value, expected struct IrregularDecodeDiagnostics", decode);

  expect_text_error(search_required("search_budget_exhausted"), "missing field `search_budget_exhausted`", search);
  expect_text_error(search_required("wall_time_budget_ms"), "missing field `wall_time_budget_ms`", search);
  // Two faults at once: nfp_cache_hits is missing and decode_requests occurs twice. The repeat
  // wins because it is met while reading, whereas missing keys are known only at the end.
  expect_text_error(search_required("nfp_cache_hits", R"("decode_requests":2,)"), "duplicate field `decode_requests`",
                    search);
  expect_text_error(search_required("", R"("native_direction_mask":4294967296,)"),
                    "invalid value: integer `4294967296`, expected u32", search);
  expect_text_error(search_required("", R"("native_guide_mask":4294967296,)"),
                    "invalid value: integer `4294967296`, expected u32", search);
  // A key that may be left out still may not be null: absent means 0, null is a type error.
  expect_text_error(search_required("", R"("scoring_ns":null,)"), "invalid type: unit value, expected u64", search);
  expect_text_error(search_required("", R"("external_seed_used":1,)"), "invalid type: integer `1`, expected a boolean",
                    search);
  expect_text_error(search_required("", R"("native_search_nodes":-3,)"), "invalid value: integer `-3`, expected usize",
                    search);
  // One element shorter than the array accepted in the defaults test. It ends just before the
  // required flag at index 39, so here the reported length equals the real one.
  std::string thirty_nine = "[true";
  for (int i = 1; i < 39; ++i) { thirty_nine += ','; thirty_nine += std::to_string(i); }
  expect_text_error(thirty_nine + "]", "invalid length 39, expected struct IrregularSearchDiagnostics with 43 elements",
                    search);
  expect_text_error("null", "invalid type: unit value, expected struct IrregularSearchDiagnostics", search);

  // The largest 32-bit value is accepted, which together with the rejected 4294967296 above marks
  // the exact limit of the mask.
  auto mask = read_whole(search_required("", R"("native_direction_mask":4294967295,)"), search);
  ASSERT_TRUE(mask) << mask.error().message;
  EXPECT_EQ(mask->native_direction_mask, 4294967295u);
}

}  // namespace
}  // namespace nesting
