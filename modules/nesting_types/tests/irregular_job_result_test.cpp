// Polygon job result document and its PackingSolver comparison run: round
// trips (with and without a run or an error text, a missing baseline,
// extreme integers, invalid UTF-8 in error texts), defaults of older
// documents in both forms, the
// search status names, the value form of a run, and the reader messages.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/json/writer.hpp"
#include "nesting_types/polygons/irregular_job_result_json.hpp"

namespace nesting {
namespace {

using doc_test::read_whole;
using doc_test::without_position;

// Tests the polygon job result document and the comparison run stored inside it. The small
// builders stack up: a layout and an analysis go into a run, and all three go into a full job,
// which the tests then copy and alter. Documents are written to text, parsed back and compared by
// value and by text. To make older or faulty documents, the tests edit the written text as an
// nlohmann tree, dropping or replacing keys, and check either the defaults that fill the gaps or
// the exact error message.
IrregularSolveResult layout(const std::string& decoder) {
  IrregularSolveResult r;
  r.project_id = "poly-1";
  r.decoder = decoder;
  IrregularSheetLayout sheet{0, 0, "s", std::nullopt, std::nullopt, 1000, 500, {}};
  sheet.placements = {{"a#1", "a", 0, 90, {-10, 20}, "o-1"}};
  r.sheets = {sheet};
  r.unplaced_part_ids = {"b#1"};
  r.metrics = {2, 1, 1, 1000000, 5000, 995000, 12, 5000, 400, 1};
  return r;
}

// The baseline, the refined result and the comparison run share this one analysis. Index 0 for the
// reusable rectangle sets an optional-like field to a real sheet, which a reader must not confuse
// with a missing one.
IrregularPackingAnalysis analysis() {
  IrregularPackingAnalysis a;
  a.sheets = {{0, "s", BoundingBox{-10, 20, 40, 70}, 1, 5000, "a#1"}};
  a.parts = {{"a#1", 0, 0, 90, {-10, 20, 40, 70}}};
  a.weak_sheet_indices = {0};
  a.waste.largest_reusable_rect_sheet_index = 0;
  // 2^90 does not fit in 64 bits, and the cast has to come before the shift, since shifting a
  // plain int by 90 is undefined. The array test sends this value through an nlohmann tree and
  // still expects equality, so its written form must survive a general JSON parse.
  a.waste.fragmented_waste_area_twice = static_cast<unsigned __int128>(1) << 90;
  return a;
}

// Gives the ten fields of a run values other than zero, false or empty, so that a field lost in
// writing or reading shows up when the runs are compared.
IrregularPackingSolverRun run() {
  IrregularPackingSolverRun r;
  r.time_limit_reached = true;
  r.objective = "knapsack";
  r.integer_grid_guard_units = 3;
  r.requested_time_limit_ms = 1500;
  r.result = layout("packingsolver_irregular");
  r.analysis = analysis();
  r.runtime_ms = std::numeric_limits<std::uint64_t>::max();
  // Derived from the requested limit, which must therefore be set first: 1500 ms becomes 2
  // seconds, the value that PackingSolverRun expects at the end of the printed run.
  r.time_limit_seconds = comparison_time_limit_seconds(r.requested_time_limit_ms);
  r.snapped_coordinate_count = 4;
  r.maximum_snap_delta_microunits = 499999;
  return r;
}

// Baseline and refined differ in decoder name and diagnostics, so mixing up the two would break
// the comparison. The error text stays unset; tests that need one add it to a copy.
IrregularSolveJobResult job() {
  IrregularSolveJobResult j;
  j.project_id = "poly-1";
  j.profile = SolveProfile::Strong;
  // The largest unsigned 64-bit seed has to appear digit for digit in the output, so it cannot
  // pass through a signed integer or a double.
  j.seed = std::numeric_limits<std::uint64_t>::max();
  j.baseline = layout("irregular_contact_v1");
  j.refined = layout("refined_irregular_strong+irregular_contact_v1");
  j.baseline_analysis = analysis();
  j.refined_analysis = analysis();
  j.baseline_diagnostics = {1, 1, 10, 8, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  j.refined_diagnostics = {2, 1, 20, 18, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  j.candidate_states = 77;
  j.local_search_evaluations = 88;
  j.refined_runtime_ms = 1234;
  j.packing_solver = run();
  j.search_status = SearchStatus::CertifiedPrimaryAndWaste;
  j.search_diagnostics.native_geometry_enabled = true;
  j.search_diagnostics.wall_time_budget_ms = 30000;
  j.search_diagnostics.primary_objective_certified = true;
  j.cancelled = true;
  return j;
}

// The document of `job()` with the keys of `drop` left out.
std::string without_keys(const IrregularSolveJobResult& j, const std::vector<std::string>& drop) {
  nlohmann::json tree = nlohmann::json::parse(write_irregular_solve_job_result_json(j));
  // erase does nothing for a key that is not there, so the names in drop must match the written
  // keys exactly. The returned text has its keys sorted, which the object reader accepts.
  for (const auto& k : drop) tree.erase(k);
  return tree.dump();
}

// The message is compared without its line and column, so expectations do not depend on the length
// of the document. The trace shows the first 200 characters at most, because whole job documents
// are long.
void expect_error(const std::string& input, const std::string& message) {
  SCOPED_TRACE(input.substr(0, 200));
  auto r = parse_irregular_solve_job_result_json(input);
  ASSERT_FALSE(r) << "accepted";
  EXPECT_EQ(without_position(r.error().message), message);
}

TEST(IrregularJobResultTest, RoundTrips) {
  IrregularSolveJobResult no_run = job();
  no_run.packing_solver.reset();
  no_run.search_status = SearchStatus::BestKnown;
  no_run.cancelled = false;
  // Copied after the run was removed, so this job has an error text and no run. The quotes,
  // newline and tab in the text need escaping when written.
  IrregularSolveJobResult failed_run = no_run;
  failed_run.packing_solver_error = "solver exited: \"bad\"\n\ttab";
  // With nothing set, the default enum values, empty strings and empty lists must all be writable
  // and readable too.
  IrregularSolveJobResult empty{};
  IrregularSolveJobResult no_baseline = job();
  no_baseline.baseline.reset();
  no_baseline.baseline_analysis = {};
  no_baseline.baseline_diagnostics = {};
  for (const auto& j : {job(), no_run, failed_run, empty, no_baseline}) {
    const std::string text = write_irregular_solve_job_result_json(j);
    auto r = parse_irregular_solve_job_result_json(text);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, j);
    // Writing the parsed job again must give the same bytes, which also catches differences in
    // form that comparing the values would not show.
    EXPECT_EQ(write_irregular_solve_job_result_json(*r), text);
  }
  // An error text that is not UTF-8 is stored readable, with replacement characters.
  IrregularSolveJobResult bad = failed_run;
  // Neither 0xFF nor 0xC0 can occur in UTF-8. Each byte turns into one U+FFFD, the three bytes EF
  // BF BD, so the text read back differs from the one stored in bad.
  bad.packing_solver_error = "exit \xFF\xC0 status";
  auto r = parse_irregular_solve_job_result_json(write_irregular_solve_job_result_json(bad));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->packing_solver_error, "exit \xEF\xBF\xBD\xEF\xBF\xBD status");
}

TEST(IrregularJobResultTest, WrittenForm) {
  IrregularSolveJobResult j = job();
  j.packing_solver.reset();
  const std::string text = write_irregular_solve_job_result_json(j);
  EXPECT_TRUE(text.starts_with(R"({"project_id":"poly-1","profile":"strong","seed":18446744073709551615,)"
                               R"("baseline":{"schema_version":2,)"))
      << text;
  // This run of keys is matched in one piece, which fixes their order and shows that an absent run
  // and an absent error text are still written, as null.
  EXPECT_NE(text.find(R"(,"candidate_states":77,"local_search_evaluations":88,"refined_runtime_ms":1234,)"
                      R"("packing_solver":null,"packing_solver_error":null,)"
                      R"("search_status":"certified_primary_and_waste","search_diagnostics":{)"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("external_seed_used":false},"cancelled":true})"));
  // All 17 fields are present even when some are null; the array form depends on the same number.
  EXPECT_EQ(nlohmann::json::parse(text).size(), 17u);

  // Both serializers write a key together with its value, so they need an object that is already
  // open.
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  serialize_irregular_packing_solver_run(w, std::nullopt);
  serialize_search_status(w, SearchStatus::BestKnown);
  w.end_object();
  EXPECT_EQ(out, R"({"packing_solver":null,"search_status":"best_known"})");

  // A missing baseline keeps its key, written null.
  j.baseline.reset();
  const std::string missing = write_irregular_solve_job_result_json(j);
  EXPECT_TRUE(missing.starts_with(R"({"project_id":"poly-1","profile":"strong","seed":18446744073709551615,)"
                                  R"("baseline":null,"refined":{"schema_version":2,)"))
      << missing;
  EXPECT_EQ(nlohmann::json::parse(missing).size(), 17u);
}

// The five dropped fields have defaults: zero, no run, no error text, BestKnown and empty
// diagnostics. The remaining fields are required.
TEST(IrregularJobResultTest, OlderDocumentsTakeTheDefaults) {
  const std::string text = without_keys(
      job(), {"refined_runtime_ms", "packing_solver", "packing_solver_error", "search_status", "search_diagnostics"});
  auto r = parse_irregular_solve_job_result_json(text);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->refined_runtime_ms, 0u);
  EXPECT_FALSE(r->packing_solver.has_value());
  EXPECT_FALSE(r->packing_solver_error.has_value());
  EXPECT_EQ(r->search_status, SearchStatus::BestKnown);
  EXPECT_EQ(r->search_diagnostics, IrregularSearchDiagnostics{});
  // True comes from the document, which shows that the fields after the gap are still read.
  EXPECT_TRUE(r->cancelled);

  // The array form takes the fields in declared order.
  nlohmann::json tree = nlohmann::json::parse(write_irregular_solve_job_result_json(job()));
  nlohmann::json arr = nlohmann::json::array();
  // The parsed tree has lost the written order, so this list restores it. Its order must stay the
  // declared order of the fields, because array elements are matched by position; at() throws if a
  // name is not a key of the document.
  for (const char* k : {"project_id", "profile", "seed", "baseline", "refined", "baseline_analysis",
                        "refined_analysis", "baseline_diagnostics", "refined_diagnostics", "candidate_states",
                        "local_search_evaluations", "refined_runtime_ms", "packing_solver", "packing_solver_error",
                        "search_status", "search_diagnostics", "cancelled"})
    arr.push_back(tree.at(k));
  auto a = parse_irregular_solve_job_result_json(arr.dump());
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(*a, job());
  nlohmann::json no_baseline = arr;
  // Index 3 is the baseline, after project_id, profile and seed.
  no_baseline[3] = nullptr;
  auto n = parse_irregular_solve_job_result_json(no_baseline.dump());
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_FALSE(n->baseline.has_value());
  EXPECT_EQ(n->refined, job().refined);
  // Removes "cancelled", the last and required field, which leaves 16 elements. This changes arr
  // itself, so it comes after the other uses.
  arr.erase(arr.size() - 1);
  expect_error(arr.dump(), "invalid length 16, expected struct IrregularSolveJobResult with 17 elements");
}

TEST(IrregularJobResultTest, PackingSolverRun) {
  // Milliseconds are rounded up to whole seconds: 1500 gives 2, an exact 2000 stays 2, and 1 gives
  // 1 rather than 0. A limit of 0 stays 0.
  EXPECT_EQ(comparison_time_limit_seconds(1500), 2u);
  EXPECT_EQ(comparison_time_limit_seconds(2000), 2u);
  EXPECT_EQ(comparison_time_limit_seconds(0), 0u);
  EXPECT_EQ(comparison_time_limit_seconds(1), 1u);

  const std::string result = json::write_document<json::Record<IrregularSolveResult>>(layout("x"));
  const std::string an = json::write_document<json::Record<IrregularPackingAnalysis>>(analysis());
  // Contains just the six required fields. The four left out are the first four of a run, and they
  // take the defaults checked below.
  const std::string six = R"({"result":)" + result + R"(,"analysis":)" + an +
                          R"(,"runtime_ms":5,"time_limit_seconds":0,"snapped_coordinate_count":0,)"
                          R"("maximum_snap_delta_microunits":0})";
  auto r = read_whole(six, deserialize_irregular_packing_solver_run);
  ASSERT_TRUE(r) << r.error().message;
  // The first check is for a successful read, this one for a run being present; a null document
  // passes the first and has no run.
  ASSERT_TRUE(r->has_value());
  EXPECT_FALSE((*r)->time_limit_reached);
  EXPECT_EQ((*r)->objective, "");
  EXPECT_EQ((*r)->integer_grid_guard_units, 0u);
  EXPECT_EQ((*r)->requested_time_limit_ms, 0u);
  EXPECT_EQ((*r)->runtime_ms, 5u);

  auto none = read_whole(" null", deserialize_irregular_packing_solver_run);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  auto four = read_whole(R"([true,"o",1,2])", deserialize_irregular_packing_solver_run);
  ASSERT_FALSE(four);
  EXPECT_EQ(without_position(four.error().message),
            "invalid length 4, expected struct IrregularPackingSolverRun with 10 elements");
  // Three required fields are missing after "runtime_ms", and the first of them in declared order
  // is the one reported.
  auto missing = read_whole(R"({"result":)" + result + R"(,"analysis":)" + an + R"(,"runtime_ms":5})",
                            deserialize_irregular_packing_solver_run);
  ASSERT_FALSE(missing);
  EXPECT_EQ(without_position(missing.error().message), "missing field `time_limit_seconds`");

  // Value form: ten keys, sorted once printed; it reads back as text.
  const nlohmann::json value = irregular_packing_solver_run_to_value(run());
  EXPECT_EQ(value.size(), 10u);
  const std::string printed = json::write_json_tree(value);
  // Sorted output puts "analysis" first and "time_limit_seconds" last, unlike the declared order,
  // so reading it back below also proves that the key order does not matter.
  EXPECT_TRUE(printed.starts_with(R"({"analysis":{"contacts":[],)")) << printed.substr(0, 60);
  EXPECT_TRUE(printed.ends_with(R"(,"snapped_coordinate_count":4,"time_limit_reached":true,"time_limit_seconds":2})"))
      << printed;
  auto back = read_whole(printed, deserialize_irregular_packing_solver_run);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, run());
}

TEST(IrregularJobResultTest, ReaderMessages) {
  const IrregularSolveJobResult j = job();
  // The value is parsed as JSON, so a string has to bring its own quotes, as in R"("best")".
  auto replaced = [&](const std::string& key, const std::string& value) {
    nlohmann::json tree = nlohmann::json::parse(write_irregular_solve_job_result_json(j));
    tree[key] = nlohmann::json::parse(value);
    return tree.dump();
  };
  expect_error(without_keys(j, {"cancelled"}), "missing field `cancelled`");
  // With two required fields missing, the one declared earlier is named.
  expect_error(without_keys(j, {"seed", "cancelled"}), "missing field `seed`");
  expect_error(without_keys(j, {"refined_diagnostics"}), "missing field `refined_diagnostics`");
  // A baseline may be null but its key may not be left out: an absent key is an error, while null
  // reads as no baseline, as checked at the end of this test.
  expect_error(without_keys(j, {"baseline"}), "missing field `baseline`");
  expect_error(replaced("refined", "null"), "invalid type: unit value, expected struct IrregularSolveResult");
  expect_error(replaced("refined_analysis", "null"), "invalid type: unit value, expected struct IrregularPackingAnalysis");
  expect_error(replaced("baseline_diagnostics", "null"),
               "invalid type: unit value, expected struct IrregularDecodeDiagnostics");
  expect_error(replaced("search_diagnostics", "null"),
               "invalid type: unit value, expected struct IrregularSearchDiagnostics");
  expect_error(replaced("search_status", R"("best")"),
               "unknown variant `best`, expected `best_known` or `certified_primary_and_waste`");
  // Status names are matched with their case, so "Best_Known" is unknown.
  expect_error(replaced("search_status", R"("Best_Known")"),
               "unknown variant `Best_Known`, expected `best_known` or `certified_primary_and_waste`");
  expect_error(replaced("profile", R"("fast")"), "unknown variant `fast`, expected one of `quick`, `standard`, `strong`");
  expect_error(replaced("seed", "-1"), "invalid value: integer `-1`, expected u64");
  expect_error(replaced("candidate_states", "1.5"), "invalid type: floating point `1.5`, expected usize");
  expect_error(replaced("cancelled", "null"), "invalid type: unit value, expected a boolean");
  expect_error(replaced("packing_solver_error", "5"), "invalid type: integer `5`, expected a string");
  // An empty array reports length 4, not 0. The first four fields have defaults, so running out of
  // elements becomes an error at the fifth, the required result. That is why the four-element
  // array in PackingSolverRun gets the same message.
  expect_error(replaced("packing_solver", "[]"),
               "invalid length 4, expected struct IrregularPackingSolverRun with 10 elements");
  // Written by hand because a tree cannot hold the same key twice. The duplicate is reported ahead
  // of the many fields that are also missing.
  expect_error(R"({"project_id":"a","project_id":"a"})", "duplicate field `project_id`");
  expect_error(write_irregular_solve_job_result_json(j) + "x", "trailing characters");
  expect_error("null", "invalid type: unit value, expected struct IrregularSolveJobResult");

  // null is accepted for the run and its error text; object-form search status reads too.
  nlohmann::json tree = nlohmann::json::parse(replaced("search_status", R"({"best_known":null})"));
  tree["packing_solver"] = nullptr;
  tree["packing_solver_error"] = nullptr;
  // An unknown key with nested content is skipped and does not affect the fields checked below.
  tree["x"] = nlohmann::json::parse(R"([{"y":1}])");
  auto ok = parse_irregular_solve_job_result_json(tree.dump());
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->search_status, SearchStatus::BestKnown);
  EXPECT_FALSE(ok->packing_solver.has_value());
  EXPECT_FALSE(ok->packing_solver_error.has_value());
  EXPECT_EQ(ok->baseline, j.baseline);

  // null is a missing baseline (the array form's is in OlderDocumentsTakeTheDefaults).
  auto no_baseline = parse_irregular_solve_job_result_json(replaced("baseline", "null"));
  ASSERT_TRUE(no_baseline) << no_baseline.error().message;
  EXPECT_FALSE(no_baseline->baseline.has_value());
  EXPECT_EQ(no_baseline->refined, j.refined);
}

}  // namespace
}  // namespace nesting
