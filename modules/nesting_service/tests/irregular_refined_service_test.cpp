// A "refined" polygon job through the polygon job service with the real
// Refined polygon solver, which searches this order through the native
// polygon searches: a validated layout with progress events, the native
// counters and the stop reason of a finished profile, and a stop during
// the native search that keeps the best layout found so far, and an order
// that needs more sheets than the stock has failing with a message that
// names the stock.
#include "nesting_service/services/irregular_job_service.hpp"

#include <future>

#include <gtest/gtest.h>

#include "nesting_irregular/result_validation.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "service_test_util.hpp"

namespace nesting {
namespace {

using namespace service_test;

std::string stop_reason(Store& store, const std::string& id) {
  auto rows = query_column(store, "SELECT stop_reason FROM run_contexts WHERE job_id=?1", {id});
  return rows.empty() ? "<no row>" : rows[0];
}

class RefinedPolygonJobs : public SharedStoreFixture {
 protected:
  void SetUp() override {
    SharedStoreFixture::SetUp();
    project_ = solvable_polygon_project("poly");
    project_.parts.push_back(project_.parts.front());
    project_.parts.back().id = "bar";
    project_.parts.back().geometry = PolygonGeometry{{{0, 0}, {120, 0}, {120, 30}, {0, 30}}, {}};
    project_.parts.back().quantity = 5;
    ASSERT_TRUE(db_save_irregular_project(store(), project_, 1));
  }
  void start(IrregularSolver solver) {
    auto started = irregular_job_service_start(store_, 1, std::move(solver));
    ASSERT_TRUE(started.has_value()) << started.error();
    service_ = std::move(*started);
  }
  IrregularSolveJobResult result_of(const std::string& id) {
    auto result = get_job_result(service_, id);
    EXPECT_TRUE(result && *result);
    return result && *result ? **result : IrregularSolveJobResult{};
  }
  IrregularNestingProject project_;
  IrregularJobService service_;
};

TEST_F(RefinedPolygonJobs, AJobCompletesWithAValidatedLayoutAndItsProgress) {
  start(solve_refined_irregular);
  auto submitted = submit_job(service_, SubmitIrregularJobArguments{"poly", SolveProfile::Standard, 3, 0});
  ASSERT_TRUE(submitted) << describe(submitted.error());
  auto watch = watch_job_events(service_, submitted->id);
  ASSERT_TRUE(watch);
  const std::vector<JobEvent> events = drain(watch->events);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, JobEventKind::Completed);
  // The job may have made its first (immediately published) progress report
  // before the watch subscribed; the watch's snapshot then carries it, and
  // the next report is only published after the publication interval.
  EXPECT_TRUE(watch->snapshot.decoder_evaluations > 0 ||
              std::any_of(events.begin(), events.end(), [](const JobEvent& e) {
                return e.kind == JobEventKind::Progress && e.decoder_evaluations > 0;
              }));
  const JobSnapshot done = wait_terminal([&] { return get_job(service_, submitted->id); });
  EXPECT_EQ(done.status, JobStatus::Completed) << done.error.value_or("");
  EXPECT_GE(done.decoder_evaluations, 1u);
  EXPECT_EQ(stop_reason(store(), submitted->id), "profile_finished");
  const IrregularSolveJobResult r = result_of(submitted->id);
  EXPECT_TRUE(validate_irregular_result(project_, r.refined).valid);
  EXPECT_EQ(r.refined.decoder, "refined_irregular_standard+packingsolver_native_geometry");
  EXPECT_EQ(r.refined.metrics.placed_part_count, 9u);
  // Without a limit the contact decoder's layout is the baseline.
  ASSERT_TRUE(r.baseline.has_value());
  EXPECT_EQ(r.baseline->metrics.placed_part_count, 9u);
  EXPECT_LE(r.refined.metrics.used_sheet_count, r.baseline->metrics.used_sheet_count);
  EXPECT_TRUE(r.search_diagnostics.native_geometry_enabled);
  EXPECT_GE(r.search_diagnostics.native_geometry_candidates, 1u);
  EXPECT_GT(r.search_diagnostics.native_work_limit, 0u);
}

TEST_F(RefinedPolygonJobs, AStopDuringTheSearchKeepsTheBestLayout) {
  // The user's stop arrives once the native search has built a few states.
  std::promise<std::string> job_id;
  std::shared_future<std::string> known_id = job_id.get_future().share();
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  start([this, real = solve_refined_irregular, known_id, stopped](IrregularRefinedRequest p) {
    auto report = p.progress;
    p.progress = [this, report, known_id, stopped](const IrregularSearchDiagnostics& d) {
      report(d);
      if (d.native_geometry_candidates >= 2 && !stopped->exchange(true)) (void)cancel_job(service_, known_id.get());
    };
    return real(std::move(p));
  });
  auto submitted = submit_job(service_, SubmitIrregularJobArguments{"poly", SolveProfile::Strong, 5, 0});
  ASSERT_TRUE(submitted) << describe(submitted.error());
  job_id.set_value(submitted->id);
  const JobSnapshot done = wait_terminal([&] { return get_job(service_, submitted->id); });
  EXPECT_EQ(done.status, JobStatus::Cancelled) << done.error.value_or("");
  EXPECT_TRUE(done.result_available);
  EXPECT_EQ(stop_reason(store(), submitted->id), "user_stop");
  const IrregularSolveJobResult r = result_of(submitted->id);
  EXPECT_TRUE(r.cancelled);
  EXPECT_TRUE(validate_irregular_result(project_, r.refined).valid);
  EXPECT_EQ(r.refined.metrics.placed_part_count, 9u);
  EXPECT_TRUE(stopped->load());
  EXPECT_TRUE(r.search_diagnostics.native_geometry_enabled);
}

TEST_F(RefinedPolygonJobs, AnOrderShortOfSheetsFailsNamingTheStockThatRanOut) {
  ASSERT_TRUE(db_save_irregular_project(store(), sheet_short_polygon_project("short"), 1));
  start(solve_refined_irregular);
  auto submitted = submit_job(service_, SubmitIrregularJobArguments{"short", SolveProfile::Strong, 3, 1});
  ASSERT_TRUE(submitted) << describe(submitted.error());
  const JobSnapshot done = wait_terminal([&] { return get_job(service_, submitted->id); });
  EXPECT_EQ(done.status, JobStatus::Failed);
  EXPECT_EQ(done.error, "irregular search found no validated layout: the available sheets ran out before all parts "
                        "were placed (sheet: 2)");
}

}  // namespace
}  // namespace nesting
