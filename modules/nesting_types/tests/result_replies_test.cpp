// Result records in command replies: each reply is the stored document
// (read back by the stored document's reader into an equal record), the
// members the front end relies on (nulls kept, entrance-free volume left
// out, doubled areas as strings, trees with sorted keys), and the messages
// of jobs without a result.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/boxes/box_job_result_json.hpp"
#include "nesting_types/polygons/irregular_job_result_json.hpp"
#include "nesting_types/commands/result_replies_json.hpp"
#include "nesting_types/jobs/run_context_json.hpp"
#include "nesting_types/jobs/selected_run_json.hpp"
#include "nesting_types/rectangles/solve_job_result_json.hpp"
#include "nesting_types/rectangles/solve_result_json.hpp"

namespace nesting {
namespace {

// This is a plain substring search that matches anywhere in the reply. The patterns below
// therefore include neighbouring members or closing braces to tie a value to its place.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Builds a small result with one 100 by 50 sheet, one placed 10 by 10 part and one unplaced part.
// Only the project id varies, which is enough to tell baseline from refined. The final nullopt of
// the placement is its order_id, which the rectangle test expects to see written as null.
SolveResultWire rect_result(std::string project_id) {
  SolveResultWire r;
  r.project_id = std::move(project_id);
  r.decoder = "maxrects_bssf";
  SheetLayout sheet;
  sheet.stock_type_id = "s";
  sheet.width = 100;
  sheet.height = 50;
  sheet.placements = {Placement{"p#1", "p", "", 0, 0, 10, 10, false, std::nullopt}};
  r.sheets = {sheet};
  r.unplaced_part_ids = {"q#1"};
  return r;
}

TEST(ResultRepliesTest, RectangleReplyIsTheStoredDocument) {
  SolveJobResult result;
  result.project_id = "proj\xff";  // invalid UTF-8 is replaced and still reads back
  // 2^64-1 has no exact double, so the round trip fails if the seed is ever carried as floating
  // point.
  result.seed = 18446744073709551615u;
  result.baselines = {rect_result("a"), rect_result("b")};
  result.baseline = rect_result("a");
  result.refined = rect_result("b");
  // The two trailing nullopt values are what the check for proof and error as null looks for.
  result.external_oracle_evidence = {ExternalOracleEvidence{"packingsolver", OracleKind::PackingSolver, 1, 2,
                                                            std::nullopt, std::nullopt}};
  result.consumed_remnants = {ConsumedRemnant{"r1", 2}};
  auto reply = solve_job_result_reply("job-1-1", result);
  ASSERT_TRUE(reply) << reply.error();
  // Equality with the writer's output covers the whole text, and the fragments after it spell out
  // the members that must not vanish or change even if writer and reply change together.
  EXPECT_EQ(*reply, write_solve_job_result_json(result));
  EXPECT_TRUE(contains(*reply, R"("refined":{"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"rectangular")"));
  EXPECT_TRUE(contains(*reply, R"("material_id":null,"source_remnant_id":null)"));
  EXPECT_TRUE(contains(*reply, R"("rotated":false,"order_id":null})"));
  EXPECT_TRUE(contains(*reply, R"("proof":null,"error":null})"));
  EXPECT_TRUE(contains(*reply, R"("largest_reusable_rect_sheet_index":null)"));
  EXPECT_TRUE(contains(*reply, R"("first_certified_adapter_evaluation":null)"));
  auto back = doc_test::read_whole(*reply, deserialize_solve_job_result);
  ASSERT_TRUE(back) << back.error().message;
  // The copy differs from the input only in the project id. The single byte FF is not valid UTF-8
  // and turns into the three bytes EF BF BD, the encoding of the replacement character U+FFFD, so
  // comparing with the original record would fail.
  SolveJobResult expected = result;
  expected.project_id = "proj\xEF\xBF\xBD";
  EXPECT_EQ(*back, expected);
  // Writing the record that was read back gives the same bytes, because the replacement happens
  // once and its result is already valid UTF-8.
  EXPECT_EQ(write_solve_job_result_json(*back), *reply);
}

TEST(ResultRepliesTest, PolygonReplyKeepsNullComparisonAndWritesAreasAsStrings) {
  IrregularSolveJobResult result;
  result.project_id = "p";
  // 2^64 is one more than a 64-bit integer can hold, so it proves the full 128-bit path. The cast
  // has to come before the shift, since shifting a 64-bit value by 64 is undefined.
  result.refined.metrics.purchased_area_twice = static_cast<unsigned __int128>(1) << 64;
  result.refined.metrics.placed_part_area_twice = 0;
  auto reply = irregular_job_result_reply("job-2-1", result);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, write_irregular_solve_job_result_json(result));
  EXPECT_TRUE(contains(*reply, R"("packing_solver":null,"packing_solver_error":null)"));
  // Both areas are quoted, the zero as well, so the string form does not depend on the size of the
  // number.
  EXPECT_TRUE(contains(*reply, R"("purchased_area_twice":"18446744073709551616","placed_part_area_twice":"0")"));
  EXPECT_TRUE(contains(*reply, R"("search_status":"best_known")"));
  auto back = parse_irregular_solve_job_result_json(*reply);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, result);
}

TEST(ResultRepliesTest, BoxReplyLeavesOutAbsentEntranceFreeVolume) {
  BoxJobResult result;
  result.output.project.schema_version = 1;
  result.output.project.problem_family = "box_3d";
  // The reply gets three metrics records that can be told apart by their free volume: refined has
  // 7 with an entrance-free volume of 5, the search stage has 3 without one, and the untouched
  // baseline has 0 without one.
  result.output.refined.metrics.guaranteed_free_volume = 7;
  result.output.refined.metrics.entrance_free_volume = 5;
  PackingMetrics stage;
  stage.guaranteed_free_volume = 3;
  result.output.search.stage_metrics = {stage};
  // The families are inserted with swap first, but the reply is expected to list kick first, by
  // key.
  result.output.search.operator_family_evaluations = {{"swap", 2}, {"kick", 1}};
  auto reply = box_job_result_reply(result);
  ASSERT_TRUE(reply) << reply.error();
  std::string stored;
  // Unlike the rectangle and polygon writers, this one fills a string passed in by the caller.
  write_box_job_result_json(result, stored);
  EXPECT_EQ(*reply, stored);
  EXPECT_TRUE(contains(*reply, R"("packing_solver":null,"packing_solver_error":null})"));
  EXPECT_TRUE(contains(*reply,
                       R"("guaranteed_free_volume":7,"entrance_free_volume":5,"occupied_extent_volume":0)"));
  // Having occupied_extent_volume directly after guaranteed_free_volume shows that the absent
  // member is left out altogether and not written as null.
  EXPECT_TRUE(contains(*reply, R"("guaranteed_free_volume":3,"occupied_extent_volume":0)"));
  EXPECT_TRUE(contains(*reply, R"("guaranteed_free_volume":0,"occupied_extent_volume":0)"));  // baseline
  EXPECT_TRUE(contains(*reply, R"("operator_family_evaluations":{"kick":1,"swap":2})"));
  auto back = parse_box_job_result_json(*reply);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, result);
}

TEST(ResultRepliesTest, SelectedRunAndRunContextTreesAreSorted) {
  SelectedRun run;
  run.family = ProjectFamily::Rectangles;
  run.algorithm = SolverAlgorithm::MaxrectsBssf;
  // The keys are given as id then a, so the sorted order checked below cannot come from insertion
  // order.
  run.project = nlohmann::json::object({{"id", "r"}, {"a", 1}});
  // The solution is stored as a tree, not as a typed record, which is why its first key in the
  // reply is cut_plans.
  run.solution = solve_result_to_value(rect_result("r"));
  auto reply = selected_run_reply(run);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(contains(*reply, R"("solution":{"cut_plans":)"));
  // Validation is the last key of the sorted solution tree, and analysis follows once that tree is
  // closed. The outer record keeps its own order, with solution before analysis; only the trees
  // inside it are sorted.
  EXPECT_TRUE(contains(*reply, R"("validation":{"errors":[],"valid":true}},"analysis":null)"));
  EXPECT_TRUE(contains(*reply, R"("external":null})"));
  EXPECT_TRUE(contains(*reply, R"("project":{"a":1,"id":"r"})"));
  auto back = parse_selected_run_json(*reply);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, run);

  // A missing run context is a normal answer, the text null, whereas the other replies in this
  // document turn a missing result into an error.
  EXPECT_EQ(run_context_reply(std::nullopt), "null");
  // The project's null member b must survive, and the empty time limit must appear as null. The
  // project keys are sorted, while family, project, algorithm and time limit keep the order of the
  // record.
  RunContext ctx{ProjectFamily::Boxes, nlohmann::json::object({{"z", 0}, {"b", nullptr}}), "refined", std::nullopt};
  EXPECT_EQ(run_context_reply(ctx), R"({"family":"boxes","project":{"b":null,"z":0},"algorithm":"refined",)"
                                    R"("time_limit_seconds":null})");
}

// The rectangle and polygon messages include the job id passed in. The box and selected-run
// replies take no id, so their text is fixed.
TEST(ResultRepliesTest, JobsWithoutAResult) {
  EXPECT_EQ(solve_job_result_reply("job-1-2", std::nullopt).error(), "result is not available for job job-1-2");
  EXPECT_EQ(irregular_job_result_reply("job-3-4", std::nullopt).error(),
            "result is not available for irregular job job-3-4");
  EXPECT_EQ(box_job_result_reply(std::nullopt).error(), "Packing result is not ready");
  EXPECT_EQ(selected_run_reply(std::nullopt).error(), "Result is not ready");
}

}  // namespace
}  // namespace nesting
