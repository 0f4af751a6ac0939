// Tests of the rectangle job result document: round trips over a table of
// results, the defaults of an older document, required members and the
// array form, nested reader messages, consumed remnants, and the reading of a
// stored bare layout.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "docs_test_util.hpp"
#include "nesting_types/rectangles/solve_job_result_json.hpp"

namespace nesting {
namespace {

using doc_test::read_whole;
using doc_test::without_position;

// Used for the seed and the evaluation count, where it shows that the full unsigned 64-bit range
// is written and read without loss.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A small layout with one sheet, one placed part and one unplaced part. All of it is fixed except
// the decoder name, so two layouts are equal exactly when their decoder names are. The tests use
// that name to tell which layout ended up where.
SolveResultWire layout(std::string decoder) {
  SolveResultWire r;
  r.project_id = "p-1";
  r.decoder = std::move(decoder);
  r.sheets = {SheetLayout{0, 0, "s", "steel", std::nullopt, 100, 50,
                          {Placement{"a#1", "a", "A", 0, 0, 10, 10, false, "o"}}}};
  r.unplaced_part_ids = {"b#1"};
  r.metrics = SolveMetrics{2, 1, 1, 5000, 100, 4900, 3, 20000, 40, 40, 0, 1, 1, 0, 1, 0};
  r.cut_plans = {SheetCutPlan{0, true, {GuillotineCut{1, 0, CutAxis::Vertical, 10, 0, 50}}, 50, 0}};
  // The failed validation and its message match the unplaced part b#1 above. A layout that is not
  // valid still has to be written and read like any other.
  r.validation = ValidationReport{false, {"part b#1 cannot be placed on available stock"}};
  return r;
}

// Most members are set away from their defaults, so a member that the writer or reader drops comes
// back as its default and makes the round trip comparison fail. A member added to the record
// should get such a value here too.
SolveJobResult full_result() {
  SolveJobResult j;
  // The id holds quotes, a tab and a two-byte UTF-8 letter, so it needs escapes in the text while
  // the letter's bytes are valid as they are.
  j.project_id = "p-1 \"quoted\"\t\xC3\xA9";
  j.profile = SolveProfile::Strong;
  j.seed = kMax;
  j.baselines = {layout("maxrects_bssf"), layout("skyline_bottom_left"), layout("guillotine_bssf")};
  j.baseline = layout("maxrects_bssf");
  j.refined = layout("refined_strong+maxrects_bssf");
  j.decoder_evaluations = kMax;
  j.feasible_evaluations = 7;
  j.adapter_diagnostics.native_geometry_enabled = true;
  j.adapter_diagnostics.native_knapsack_calls = 12;
  // The two entries complement each other: the first has a proof and no text after it, the second
  // has no proof and the text "timed out". Each optional member is thus seen both present and
  // absent.
  j.external_oracle_evidence = {
      {"packingsolver", OracleKind::PackingSolver, 2, 1, ExternalProof{"OPTIMAL", 1, 3}, std::nullopt},
      {"cp_sat_no_overlap_2d", OracleKind::CpSatNoOverlap2d, 0, 0, std::nullopt, "timed out"}};
  // The policy differs from the default, CertifiedPrimaryObjective, which
  // OlderDocumentTakesDefaults expects when the member is missing.
  j.optimality = NestingOptimalityCertificate{false, OptimalityPolicy::BudgetOnly,
                                              PrimaryObjectiveLowerBound{true, 100, 3, 1, 3}, true, false, 42};
  // Zeros are used because the default for both sizes is 200. A reader that took 0 for "not given"
  // would bring back 200 and fail the comparison.
  j.waste_optimization = WasteOptimization{WasteObjective::ReusableRemnant, 0, 0};
  j.baseline_reusable_waste = ReusableWasteMetrics{10, 10, 5, 2, 0, 1, 2, 1, 4890, 0, 0};
  j.refined_reusable_waste = ReusableWasteMetrics{};
  j.cancelled = true;
  // The second quantity is 4294967295, the highest value the member can hold; ReaderMessages shows
  // that one more is refused.
  j.consumed_remnants = {{"rem-1", 1}, {"rem-2", std::numeric_limits<std::uint32_t>::max()}};
  j.inventory_reserved = true;
  return j;
}

JsonResult<SolveJobResult> parse(std::string_view text) { return read_whole(text, deserialize_solve_job_result); }

// Reduces a reading to one string, "ok" or the message without its position, so one table can hold
// accepted and refused documents side by side.
std::string outcome(std::string_view text) {
  auto r = parse(text);
  return r ? "ok" : without_position(r.error().message);
}

// The required members of a document, with a one-sheet layout.
std::string required_members() {
  // Returns the members without the enclosing braces, so a caller can append more before closing
  // the object. It stops short of cancelled, which is required as well: the text in braces alone
  // is refused, and each caller that wants a readable document has to add it.
  std::string l;
  json::JsonWriter w(l);
  serialize_solve_result_wire(w, layout("maxrects_bssf"));
  return R"("project_id":"p","profile":"quick","seed":1,"baselines":[)" + l + R"(],"baseline":)" + l +
         R"(,"refined":)" + l + R"(,"decoder_evaluations":2,"feasible_evaluations":1)";
}

// The three results cover default members, filled members, and filled members with three of the
// lists empty. The second reading has white space around the document, which must not count as
// trailing characters.
TEST(SolveJobResultDoc, RoundTrips) {
  SolveJobResult bare;  // empty lists and default members
  SolveJobResult no_evidence = full_result();
  no_evidence.external_oracle_evidence.clear();
  no_evidence.consumed_remnants.clear();
  no_evidence.baselines.clear();
  for (const SolveJobResult& j : {bare, full_result(), no_evidence}) {
    const std::string text = write_solve_job_result_json(j);
    EXPECT_EQ(parse(text), j);
    EXPECT_EQ(parse(" \n" + text + "\r\n\t"), j);
  }
  // Empty lists and default members are written out rather than left off, so the text has the same
  // set of keys for every result.
  const std::string text = write_solve_job_result_json(SolveJobResult{});
  EXPECT_NE(text.find(R"("baselines":[])"), std::string::npos);
  EXPECT_NE(text.find(R"("external_oracle_evidence":[])"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("cancelled":false,"consumed_remnants":[],"inventory_reserved":false})"));
}

TEST(SolveJobResultDoc, KeyOrderOfTheText) {
  const std::string text = write_solve_job_result_json(full_result());
  std::size_t last = 0;
  for (const char* key : {"project_id", "profile", "seed", "baselines", "baseline", "refined",
                          "decoder_evaluations", "feasible_evaluations", "adapter_diagnostics",
                          "external_oracle_evidence", "optimality", "waste_optimization",
                          "baseline_reusable_waste", "refined_reusable_waste", "cancelled", "consumed_remnants",
                          "inventory_reserved"}) {
    // Each search starts at the place of the previous key, so a key that comes too early is not
    // found and the test fails. The quotes and the colon are part of the search so that "baseline"
    // cannot match "baselines" or "baseline_reusable_waste".
    const std::size_t at = text.find("\"" + std::string(key) + "\":", last);
    ASSERT_NE(at, std::string::npos) << key;
    last = at;
  }
  EXPECT_TRUE(text.starts_with(R"({"project_id":"p-1 \"quoted\"\t)"));
  // This pins the layout object as well: it begins with schema_version, so its keys are in record
  // order and not sorted.
  EXPECT_NE(text.find(R"("profile":"strong","seed":18446744073709551615,"baselines":[{"schema_version":2,)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("consumed_remnants":[{"remnant_id":"rem-1","quantity":1},)"
                      R"({"remnant_id":"rem-2","quantity":4294967295}],"inventory_reserved":true})"),
            std::string::npos);
}

// The document has the required members, cancelled and one unknown member. The unknown one is
// skipped with everything nested in it, and each member left out gets its default.
TEST(SolveJobResultDoc, OlderDocumentTakesDefaults) {
  auto r = parse("{" + required_members() + R"(,"cancelled":false,"future":{"x":[1,[2]]}})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->adapter_diagnostics, AdapterDiagnostics{});
  EXPECT_TRUE(r->external_oracle_evidence.empty());
  EXPECT_EQ(r->optimality.policy, OptimalityPolicy::CertifiedPrimaryObjective);
  EXPECT_EQ(r->optimality, NestingOptimalityCertificate{});
  // The default is minimum material with 200 for both sizes, not a zeroed record. Changing it
  // would change how stored documents without this member are read.
  EXPECT_EQ(r->waste_optimization, (WasteOptimization{WasteObjective::MinimumMaterial, 200, 200}));
  EXPECT_EQ(r->baseline_reusable_waste, ReusableWasteMetrics{});
  EXPECT_EQ(r->refined_reusable_waste.largest_reusable_rect_sheet_index, std::nullopt);
  EXPECT_TRUE(r->consumed_remnants.empty());
  EXPECT_FALSE(r->inventory_reserved);
  // The last check makes sure that a required member was really read and not replaced by a default
  // along with the others.
  EXPECT_EQ(r->refined, layout("maxrects_bssf"));
}

// A default applies only when a member is absent. With null in its place, optimality,
// adapter_diagnostics and consumed_remnants are each refused with an invalid type.
TEST(SolveJobResultDoc, ReaderMessages) {
  const std::string req = required_members();
  // Rows that start from req are complete up to cancelled, so the error comes from what they add
  // or replace. The replacements work on a copy of req, and their lengths 23 and 8 are those of
  // the searched text, as in "seed":1 with eight characters. The quantity 4294967296 is the first
  // value past u32, and 4294967295 is accepted.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{" + req + "}", "missing field `cancelled`"},
      {R"({"project_id":"p","profile":"quick"})", "missing field `seed`"},
      {"{" + req + R"(,"cancelled":false,"optimality":null})",
       "invalid type: unit value, expected struct NestingOptimalityCertificate"},
      {"{" + req + R"(,"cancelled":false,"adapter_diagnostics":null})",
       "invalid type: unit value, expected struct AdapterDiagnostics"},
      {"{" + req + R"(,"cancelled":false,"consumed_remnants":null})", "invalid type: unit value, expected a sequence"},
      {"{" + req + R"(,"cancelled":null})", "invalid type: unit value, expected a boolean"},
      {"{" + req + R"(,"cancelled":false,"cancelled":true})", "duplicate field `cancelled`"},
      {R"({"project_id":"p","profile":"fast"})", "unknown variant `fast`, expected one of `quick`, `standard`, `strong`"},
      {"{" + req + R"(,"cancelled":false,"consumed_remnants":[{"remnant_id":"r","quantity":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {"{" + req + R"(,"cancelled":false,"consumed_remnants":[{"remnant_id":"r","quantity":-1}]})",
       "invalid value: integer `-1`, expected u32"},
      {"{" + req + R"(,"cancelled":false,"consumed_remnants":[{"remnant_id":"r"}]})", "missing field `quantity`"},
      {"{" + req + R"(,"cancelled":false,"consumed_remnants":[["r"]]})",
       "invalid length 1, expected struct ConsumedRemnant with 2 elements"},
      {"{" + req + R"(,"cancelled":false,"consumed_remnants":[["r",4294967295]]})", "ok"},
      {"{" + req + R"(,"cancelled":false,"optimality":{"policy":"budget_only"}})", "missing field `primary_lower_bound`"},
      {"{" + req + R"(,"cancelled":false,"waste_optimization":{"objective":"minimum_material"}})",
       "missing field `minimum_reusable_width`"},
      {"{" + req + R"(,"cancelled":false,"external_oracle_evidence":[{"oracle":"o"}]})", "missing field `kind`"},
      {"{" + std::string(req).replace(req.find(R"("decoder_evaluations":2)"), 23, R"("decoder_evaluations":-1)") +
           R"(,"cancelled":false})",
       "invalid value: integer `-1`, expected usize"},
      {"{" + std::string(req).replace(req.find(R"("seed":1)"), 8, R"("seed":1.0)") + R"(,"cancelled":false})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"project_id":"p","profile":"quick","seed":1,"baselines":[],"baseline":{},"refined":{}})",
       "missing field `project_id`"},
      {"true", "invalid type: boolean `true`, expected struct SolveJobResult"},
      {"{" + req + R"(,"cancelled":false} x)", "trailing characters"},
  };
  // Only the first 120 characters are shown on failure, because most rows carry three whole
  // layouts.
  for (const auto& [text, message] : cases) EXPECT_EQ(outcome(text), message) << text.substr(0, 120);
}

TEST(SolveJobResultDoc, NestedLayoutHeaderCheckHasPosition) {
  std::string text = write_solve_job_result_json(full_result());
  const std::size_t at = text.find(R"("refined":{"schema_version":2)");
  ASSERT_NE(at, std::string::npos);
  // The searched text is 29 characters long and its last one is the version digit, so offset 28
  // changes only that digit. Searching from "refined" leaves the layouts in baselines and baseline
  // at version 2, so the error must come from the nested layout read last.
  text.replace(at + 28, 1, "3");
  auto r = parse(text);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(without_position(r.error().message), "unsupported result schema version 3; expected 2");
}

TEST(SolveJobResultDoc, ArrayForm) {
  const SolveJobResult j = full_result();
  nlohmann::json doc = nlohmann::json::parse(write_solve_job_result_json(j));
  nlohmann::json arr = nlohmann::json::array();
  // The parsed object has its keys sorted, so the order of the elements has to come from the key
  // list of the record.
  for (const auto& key : json::Record<SolveJobResult>::keys) arr.push_back(doc.at(std::string(key)));
  EXPECT_EQ(parse(json::write_json_tree(arr)), j);
  // Fifteen elements (up to cancelled): no remnants, not reserved.
  nlohmann::json fifteen(arr.begin(), arr.begin() + 15);
  auto r15 = parse(json::write_json_tree(fifteen));
  ASSERT_TRUE(r15.has_value()) << r15.error().message;
  EXPECT_TRUE(r15->consumed_remnants.empty());
  EXPECT_FALSE(r15->inventory_reserved);
  const std::string len = "expected struct SolveJobResult with 17 elements";
  // The six elements after the eighth have defaults, so a shorter array gets through them and
  // stops only at cancelled, index 14. That is why 8, 10 and 14 elements all report length 14.
  for (std::size_t n : {8u, 10u, 14u}) {
    nlohmann::json shorter(arr.begin(), arr.begin() + n);
    EXPECT_EQ(outcome(json::write_json_tree(shorter)), "invalid length 14, " + len) << n;
  }
  // Here the first missing element is itself required, so the reported length is the real one.
  for (std::size_t n : {0u, 3u, 7u}) {
    nlohmann::json shorter(arr.begin(), arr.begin() + n);
    EXPECT_EQ(outcome(json::write_json_tree(shorter)), "invalid length " + std::to_string(n) + ", " + len) << n;
  }
  // An eighteenth element is not reported as a wrong length. The reader takes its 17 elements and
  // then finds more text where the array should end.
  arr.push_back(1);
  EXPECT_EQ(outcome(json::write_json_tree(arr)), "trailing characters");
}

// The list writer adds key and value to an open object, and an empty list still gives a key.
// Reading one entry accepts the members in another order and skips an unknown one.
TEST(SolveJobResultDoc, ConsumedRemnantEntry) {
  std::string text;
  json::JsonWriter w(text);
  w.begin_object();
  serialize_consumed_remnants(w, {});
  w.end_object();
  EXPECT_EQ(text, R"({"consumed_remnants":[]})");
  EXPECT_EQ(read_whole(R"({"quantity":3,"remnant_id":"r","x":null})", deserialize_consumed_remnant),
            (ConsumedRemnant{"r", 3}));
}

TEST(SolveJobResultDoc, StoredBareLayoutIsBuiltIntoAJobResult) {
  JobSnapshot snap;
  // The snapshot names another project than the layout, so the check for "p-1" below shows that
  // the id is taken from the layout. Profile, seed and both evaluation counts can come only from
  // the snapshot, since a bare layout has none of them.
  snap.project_id = "other";
  snap.profile = SolveProfile::Standard;
  snap.seed = 99;
  snap.decoder_evaluations = 5;
  snap.feasible_evaluations = 4;
  std::string bare_text;
  json::JsonWriter w(bare_text);
  serialize_solve_result_wire(w, layout("skyline_bottom_left"));
  // The status decides only the cancelled flag: it is true for Cancelled and false for Completed
  // and Failed.
  for (JobStatus status : {JobStatus::Completed, JobStatus::Cancelled, JobStatus::Failed}) {
    snap.status = status;
    auto r = read_stored_solve_job_result(bare_text + "\n", snap);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->project_id, "p-1");
    EXPECT_EQ(r->profile, SolveProfile::Standard);
    EXPECT_EQ(r->seed, 99u);
    EXPECT_EQ(r->decoder_evaluations, 5u);
    EXPECT_EQ(r->feasible_evaluations, 4u);
    EXPECT_EQ(r->cancelled, status == JobStatus::Cancelled);
    // The one stored layout fills three places: it is the only entry of baselines, and it is also
    // both baseline and refined.
    ASSERT_EQ(r->baselines.size(), 1u);
    EXPECT_EQ(r->baselines[0], layout("skyline_bottom_left"));
    EXPECT_EQ(r->baseline, r->baselines[0]);
    EXPECT_EQ(r->refined, r->baselines[0]);
    EXPECT_EQ(r->waste_optimization, stored_default_waste_optimization());
    // What neither the layout nor the snapshot holds is left at its default.
    EXPECT_EQ(r->optimality, NestingOptimalityCertificate{});
    EXPECT_TRUE(r->consumed_remnants.empty());
    EXPECT_FALSE(r->inventory_reserved);
  }
  // A whole job result is read as such.
  EXPECT_EQ(read_stored_solve_job_result(write_solve_job_result_json(full_result()), snap), full_result());
  // Readable as neither: the job result reading's message is kept.
  auto bad = read_stored_solve_job_result(R"({"project_id":"p"})", snap);
  ASSERT_FALSE(bad.has_value());
  // The text is 18 characters long, and the missing member is noticed at the closing brace, which
  // is column 18.
  EXPECT_EQ(bad.error().message, "missing field `profile` at line 1 column 18");
  // The extra text makes the layout reading fail too. The message is again that of the job result
  // reading, which stops at the missing profile, so the trailing characters are not mentioned.
  auto trailing = read_stored_solve_job_result(bare_text + " x", snap);
  ASSERT_FALSE(trailing.has_value());
  EXPECT_TRUE(trailing.error().message.starts_with("missing field `profile`")) << trailing.error().message;
}

}  // namespace
}  // namespace nesting
