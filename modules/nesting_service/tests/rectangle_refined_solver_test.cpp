// The rectangle job service with the Refined solver attached: a job runs the
// real solve end to end (progress reaches the watcher, the stored result is
// a validated layout no worse than its baselines; a project with one stock
// type takes the sheet search, one with two stock types, guillotine cuts or
// a sheet too large for the native knapsack the engine), a stop request during the search ends the job "cancelled"
// with the best validated layout so far, and the solver's outcome and errors
// map onto the job result and failure text.
#include "nesting_service/services/rectangle_refined.hpp"

#include <gtest/gtest.h>

#include "nesting_service/services/rectangle_job_service.hpp"

#include "nesting_core/validation.hpp"
#include "nesting_refined/candidate_import.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "service_test_util.hpp"

namespace nesting {
namespace {

using namespace service_test;
using rect_refined::RefinedRectangleRequest;
using rect_refined::RefinedSolveError;
using Outcome = std::expected<rect_refined::RefinedRectangleOutcome, RefinedSolveError>;

// The Refined solve with `sheet_search` in place of the default runner
// (empty: every project takes the engine road).
RectangleSolver refined_with(rect_refined::SheetSearchRunner sheet_search) {
  // The captured runner is const inside the lambda, so each call copies it into the request and
  // the same solver can serve several jobs.
  return [sheet_search = std::move(sheet_search)](RefinedRectangleRequest request) {
    request.sheet_search = sheet_search;
    return rect_refined::solve_refined_rectangles(std::move(request));
  };
}

// Shares one stored project, "p", and one service among the helpers. Solvers run on the worker
// thread and may refer to locals of a test, so a test has to wait for its job's end before it
// returns.
class RefinedRectangleService : public SharedStoreFixture {
 protected:
  void SetUp() override {
    SharedStoreFixture::SetUp();
    // Mixed sizes: the decoders leave room for the search to improve.
    NestingProjectWire p = rect_project("p", {7, 5, 3});
    // The first part keeps the helper's size. The second and third get different shapes, and the
    // second may be rotated, so that the placements are not all alike.
    p.parts[1].width = 700;
    p.parts[1].height = 300;
    p.parts[1].rotation_allowed = true;
    p.parts[2].width = 900;
    p.parts[2].height = 450;
    ASSERT_TRUE(db_save_project(store(), p, 1));
  }

  // One worker, so jobs run one after another in these tests.
  void start(RectangleSolver solver) {
    auto started = job_service_start(store_, 1, std::move(solver));
    ASSERT_TRUE(started.has_value()) << started.error();
    service_ = std::move(*started);
  }

  // Quick keeps the real solves short; a test passes another profile where it needs a longer
  // search. The fixed seed of 5 is checked again in the job result. A refusal is recorded and
  // yields an empty snapshot.
  JobSnapshot submit(SolveProfile profile = SolveProfile::Quick, std::string project_id = "p") {
    RectangleJobRequest request;
    request.project_id = std::move(project_id);
    request.profile = profile;
    request.seed = 5;
    auto submitted = submit_job(service_, request);
    EXPECT_TRUE(submitted.has_value()) << (submitted ? "" : describe(submitted.error()));
    return submitted ? *submitted : JobSnapshot{};
  }

  std::string stop_reason(const std::string& id) {
    auto rows = query_column(store(), "SELECT stop_reason FROM run_contexts WHERE job_id=?1", {id});
    return rows.empty() ? "<no row>" : rows[0];
  }

  // Reads the project back from the store, so layouts are validated against the document the job
  // was given and not against a copy edited in the test. An empty project is returned after a
  // recorded failure, because ASSERT cannot be used in a function with a return value.
  NestingProjectWire stored_project(const std::string& id = "p") {
    auto project = db_get_project(store(), id);
    EXPECT_TRUE(project && *project);
    return project && *project ? **project : NestingProjectWire{};
  }

  // Filled by start(). Being a member of the derived class, it is destroyed before the base
  // fixture's members.
  JobService service_;
};

TEST_F(RefinedRectangleService, ARefinedJobRunsEndToEndAndReportsItsProgress) {
  // The engine road, whose decoder evaluations the watcher sees grow.
  Gate gate;
  RectangleSolver refined = refined_with(rect_refined::SheetSearchRunner{});
  // The gate delays the real solve until the watch has been opened. A quick solve could otherwise
  // publish its first progress, or even end, before anyone listens.
  start([&](RefinedRectangleRequest request) -> Outcome {
    gate.wait();
    return refined(std::move(request));
  });
  const JobSnapshot queued = submit();
  auto watch = watch_job_events(service_, queued.id);
  ASSERT_TRUE(watch);
  gate.open();
  const std::vector<JobEvent> events = drain(watch->events);
  const JobSnapshot done = wait_terminal([&] { return get_job(service_, queued.id); });
  ASSERT_EQ(done.status, JobStatus::Completed) << done.error.value_or("");
  EXPECT_EQ(stop_reason(queued.id), "profile_finished");

  // At least one progress event and the terminal one must have arrived.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back().kind, JobEventKind::Completed);
  std::uint64_t progress_events = 0;
  for (const JobEvent& e : events) {
    if (e.kind != JobEventKind::Progress) continue;
    ++progress_events;
    EXPECT_EQ(e.message, std::to_string(e.decoder_evaluations) + " decoder evaluations");
    // A progress event is a view of a running count, so it may lag behind the final total but
    // never exceed it.
    EXPECT_LE(e.decoder_evaluations, done.decoder_evaluations);
  }
  // Published at a bounded rate: a run this short shows at least its first report.
  EXPECT_GE(progress_events, 1u);

  auto result = get_job_result(service_, queued.id);
  ASSERT_TRUE(result && *result);
  const SolveJobResult& r = **result;
  const NestingProjectWire project = stored_project();
  EXPECT_TRUE(validate_nesting_result(project, r.refined).valid);
  // The decoder name joins the profile to the origin of the layout. Which origin wins is left open
  // here; just the "refined_quick+" prefix is fixed.
  EXPECT_EQ(r.refined.decoder.rfind("refined_quick+", 0), 0u) << r.refined.decoder;
  ASSERT_EQ(r.baselines.size(), 1u);  // the native switch is on: the first decoder that succeeds
  // A result of zero or less means that the first layout is not worse than the second, so the
  // search may return a layout equal to its baseline but never a worse one.
  EXPECT_TRUE(rect_refined::compare_candidate_layouts(r.refined, r.baseline, project, 0, 0) <= 0);
  // The totals in the result and those in the snapshot reach the client by different calls and
  // must agree.
  EXPECT_EQ(r.decoder_evaluations, done.decoder_evaluations);
  EXPECT_EQ(r.feasible_evaluations, done.feasible_evaluations);
  EXPECT_GT(r.decoder_evaluations, 1u);
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(r.seed, 5u);
}

TEST_F(RefinedRectangleService, ProgressCountsTheSolversEvaluationsOnBothRoads) {
  struct Road {
    const char* name;
    rect_refined::SheetSearchRunner sheet_search;
  };
  // The two roads count their evaluations in different code, so the same rules are checked on
  // both. An empty runner selects the engine.
  const std::vector<Road> roads = {{"sheet search", rect_refined::run_native_sheet_search},
                                   {"engine", rect_refined::SheetSearchRunner{}}};
  for (const Road& road : roads) {
    // The solver's own reports, as they reach the service.
    std::mutex reports_mutex;
    // Collects the counters as the solver sends them, before the service drops or merges any.
    std::vector<SolveCounters> reports;
    Gate gate;
    RectangleSolver refined = refined_with(road.sheet_search);
    // Each road gets a service of its own instead of the fixture's. It is declared after the gate,
    // the solver and the report list it refers to, so it is destroyed before them at the end of
    // the iteration.
    auto started = job_service_start(store_, 1, [&](RefinedRectangleRequest request) -> Outcome {
      gate.wait();
      // Replaces the request's sink by one that records the counters and then passes the report
      // on. The original sink is copied into the capture before the assignment, so the call
      // forwards to the service and not to itself.
      request.progress = std::make_shared<const rect_refined::ProgressSink>(
          [&, forward = request.progress](std::uint64_t imported, std::uint64_t calls, std::uint64_t hits,
                                          std::uint64_t decoded, std::uint64_t feasible) {
            {
              // The lock guards the list alone. Its block ends before the report is forwarded, so
              // the service's callback does not run while the mutex is held.
              std::lock_guard lock(reports_mutex);
              reports.push_back(SolveCounters{decoded, feasible});
            }
            (*forward)(imported, calls, hits, decoded, feasible);
          });
      return refined(std::move(request));
    });
    ASSERT_TRUE(started) << started.error();
    JobService service = std::move(*started);
    RectangleJobRequest request;
    request.project_id = "p";
    request.profile = SolveProfile::Standard;
    request.seed = 11;
    auto queued = submit_job(service, request);
    ASSERT_TRUE(queued) << describe(queued.error());
    auto watch = watch_job_events(service, queued->id);
    ASSERT_TRUE(watch);
    gate.open();
    const std::vector<JobEvent> events = drain(watch->events);
    const JobSnapshot done = wait_terminal([&] { return get_job(service, queued->id); });
    ASSERT_EQ(done.status, JobStatus::Completed) << road.name << ": " << done.error.value_or("");
    auto result = get_job_result(service, queued->id);
    ASSERT_TRUE(result && *result) << road.name;
    const SolveJobResult& r = **result;

    // The solver fills the list from other threads, so it is read under the same mutex.
    std::lock_guard lock(reports_mutex);
    ASSERT_FALSE(reports.empty()) << road.name;
    // Raw reports are checked against upper bounds but not for order, because a report may be
    // overtaken by a newer one from another thread. Order is demanded further down, of the
    // published events.
    for (const SolveCounters& c : reports) {
      EXPECT_LE(c.feasible_evaluations, c.decoder_evaluations) << road.name;
      EXPECT_LE(c.decoder_evaluations, r.decoder_evaluations) << road.name;
      EXPECT_LE(c.feasible_evaluations, r.feasible_evaluations) << road.name;
    }
    std::uint64_t progress_events = 0;
    SolveCounters last;
    for (const JobEvent& e : events) {
      EXPECT_LE(e.feasible_evaluations, e.decoder_evaluations) << road.name << " event " << e.sequence;
      // The service keeps the largest value of each counter, so the published events must never go
      // backwards, even if the raw reports do.
      EXPECT_GE(e.decoder_evaluations, last.decoder_evaluations) << road.name << " event " << e.sequence;
      EXPECT_GE(e.feasible_evaluations, last.feasible_evaluations) << road.name << " event " << e.sequence;
      last = SolveCounters{e.decoder_evaluations, e.feasible_evaluations};
      if (e.kind == JobEventKind::Progress) ++progress_events;
    }
    EXPECT_GE(progress_events, 1u) << road.name;
    EXPECT_EQ(done.decoder_evaluations, r.decoder_evaluations) << road.name;
    EXPECT_EQ(done.feasible_evaluations, r.feasible_evaluations) << road.name;
    // The terminal event carries the final totals, so a watcher that saw just some of the progress
    // still ends with the right numbers.
    EXPECT_EQ(events.back().decoder_evaluations, r.decoder_evaluations) << road.name;
    EXPECT_GT(r.decoder_evaluations, 1u) << road.name;
    EXPECT_GT(r.feasible_evaluations, 1u) << road.name;
    EXPECT_LE(r.feasible_evaluations, r.decoder_evaluations) << road.name;
    // The row holds the final counts too.
    auto stored = db_get_job(store(), queued->id);
    ASSERT_TRUE(stored && *stored) << road.name;
    // Compares the whole snapshot, so the status, times and counters in the row must match the
    // live job.
    EXPECT_EQ((*stored)->snapshot, done) << road.name;
  }
}

TEST_F(RefinedRectangleService, AJobWithOneStockTypeTakesTheSheetSearch) {
  // The solver is passed as it is, without a replacement runner, so this test covers the default
  // choice of road.
  start(rect_refined::solve_refined_rectangles);
  const JobSnapshot queued = submit();
  const JobSnapshot done = wait_terminal([&] { return get_job(service_, queued.id); });
  ASSERT_EQ(done.status, JobStatus::Completed) << done.error.value_or("");
  EXPECT_EQ(stop_reason(queued.id), "profile_finished");
  auto result = get_job_result(service_, queued.id);
  ASSERT_TRUE(result && *result);
  const SolveJobResult& r = **result;
  const NestingProjectWire project = stored_project();
  EXPECT_TRUE(validate_nesting_result(project, r.refined).valid);
  ASSERT_EQ(r.baselines.size(), 1u);
  EXPECT_TRUE(rect_refined::compare_candidate_layouts(r.refined, r.baseline, project, 0, 0) <= 0);
  // The full name is checked here, not just its prefix: it shows that the final layout came from
  // the native sheet search.
  EXPECT_EQ(r.refined.decoder, "refined_quick+packingsolver_native_geometry");
  EXPECT_TRUE(r.adapter_diagnostics.native_geometry_enabled);
  // At least one knapsack call without a single subproblem error shows that the native code did
  // the work and did not merely have its switch on.
  EXPECT_GT(r.adapter_diagnostics.native_knapsack_calls, 0u);
  EXPECT_EQ(r.adapter_diagnostics.native_subproblem_errors, 0u);
  EXPECT_TRUE(r.external_oracle_evidence.empty());
  EXPECT_FALSE(r.cancelled);
}

TEST_F(RefinedRectangleService, ProjectsTheSheetSearchCannotTakeRunTheEngine) {
  // Each variant starts as a copy of "p" and differs in one respect, so the reason for leaving the
  // sheet search is known in each case. The new id keeps it from overwriting the original.
  NestingProjectWire two = stored_project();
  two.id = "two";
  StockSheetType small = two.stock.front();
  small.id = "small";
  // The second sheet type is a copy of the first with another id and width; having two types is
  // what matters.
  small.width = 1200;
  two.stock.push_back(small);
  NestingProjectWire guillotine = stored_project();
  guillotine.id = "guillotine";
  guillotine.machine.require_guillotine = true;
  // 4e9 x 4e9: an area beyond the signed 64 bits in which the native
  // knapsack measures a sheet.
  NestingProjectWire huge = stored_project();
  huge.id = "huge";
  // The area is 1.6e19. The largest signed 64-bit value is about 9.22e18, so the product does not
  // fit, although each side alone does.
  huge.stock.front().width = 4'000'000'000;
  huge.stock.front().height = 4'000'000'000;
  ASSERT_TRUE(db_save_project(store(), two, 1));
  ASSERT_TRUE(db_save_project(store(), guillotine, 1));
  ASSERT_TRUE(db_save_project(store(), huge, 1));
  start(rect_refined::solve_refined_rectangles);
  for (const std::string id : {"two", "guillotine", "huge"}) {
    const JobSnapshot queued = submit(SolveProfile::Quick, id);
    const JobSnapshot done = wait_terminal([&] { return get_job(service_, queued.id); });
    ASSERT_EQ(done.status, JobStatus::Completed) << id << ": " << done.error.value_or("");
    auto result = get_job_result(service_, queued.id);
    ASSERT_TRUE(result && *result) << id;
    const SolveJobResult& r = **result;
    // Each layout is validated against its own variant, so the guillotine rule and the second
    // stock type apply.
    const NestingProjectWire project = stored_project(id);
    EXPECT_TRUE(validate_nesting_result(project, r.refined).valid) << id;
    EXPECT_TRUE(rect_refined::compare_candidate_layouts(r.refined, r.baseline, project, 0, 0) <= 0) << id;
    EXPECT_EQ(r.refined.decoder.rfind("refined_quick+", 0), 0u) << r.refined.decoder;
    // The prefix is the same on both roads, so the test also excludes the exact name that the
    // sheet search gives. The switch being off and the zero call count below confirm that the
    // native search was not tried.
    EXPECT_NE(r.refined.decoder, "refined_quick+packingsolver_native_geometry") << id;
    EXPECT_FALSE(r.adapter_diagnostics.native_geometry_enabled) << id;
    EXPECT_EQ(r.adapter_diagnostics.native_knapsack_calls, 0u) << id;
  }
}

TEST_F(RefinedRectangleService, AStopDuringTheSearchEndsCancelledWithTheBestValidatedLayout) {
  RectangleSolver refined = refined_with(rect_refined::SheetSearchRunner{});
  // Written by the test thread once submit() returns and read by the progress callback on the
  // solver's side, with id_mutex between them.
  std::string job_id;
  std::mutex id_mutex;
  // Points at the fixture's member, into which start() moves the service before any job is
  // submitted.
  JobService* service = &service_;
  start([&](RefinedRectangleRequest request) -> Outcome {
    // The user presses stop once the search has reported its first evaluations.
    request.progress = std::make_shared<const rect_refined::ProgressSink>(
        [&, service, forward = request.progress](std::uint64_t imported, std::uint64_t calls, std::uint64_t hits,
                                                 std::uint64_t decoded, std::uint64_t feasible) {
          (*forward)(imported, calls, hits, decoded, feasible);
          // From the third evaluation on, each report asks for the cancel again. Repeats are
          // accepted while the job has not ended, and the answer is ignored, so the callback needs
          // no memory of the first request.
          if (decoded >= 3) {
            // A report can arrive before submit() has returned the id. The callback then waits
            // here until the id is stored, instead of cancelling an empty one.
            std::lock_guard lock(id_mutex);
            (void)cancel_job(*service, job_id);
          }
        });
    return refined(std::move(request));
  });
  {
    // Held across the whole submission, because the worker may start the job at once. The
    // assignment is finished before the callback can read the id.
    std::lock_guard lock(id_mutex);
    // Strong gives the search enough work that the cancel arrives while it is still running.
    job_id = submit(SolveProfile::Strong).id;
  }
  const JobSnapshot done = wait_terminal([&] { return get_job(service_, job_id); });
  ASSERT_EQ(done.status, JobStatus::Cancelled) << done.error.value_or("");
  // Unlike a job cancelled before its solver had a layout, this one keeps a result, marked as
  // cancelled and still valid for the project.
  EXPECT_TRUE(done.result_available);
  EXPECT_EQ(stop_reason(job_id), "user_stop");
  auto result = get_job_result(service_, job_id);
  ASSERT_TRUE(result && *result);
  EXPECT_TRUE((*result)->cancelled);
  EXPECT_TRUE(validate_nesting_result(stored_project(), (*result)->refined).valid);
}

TEST_F(RefinedRectangleService, ADeadlineBeforeTheFirstLayoutIsAStopByTheTimeLimit) {
  // The job's deadline has passed when the baseline decoders start: they stop
  // before a first layout, and the job says the limit ran out.
  RectangleSolver refined = refined_with(rect_refined::run_native_sheet_search);
  start([&](RefinedRectangleRequest request) -> Outcome {
    // Puts a deadline one second in the past into the request. The job itself is submitted without
    // a limit, so the outcome does not depend on how fast the machine is.
    request.stop.deadline = BudgetClock::now() - std::chrono::seconds(1);
    return refined(std::move(request));
  });
  const JobSnapshot queued = submit();
  const JobSnapshot done = wait_terminal([&] { return get_job(service_, queued.id); });
  // With no layout to return, the job is Failed and not Cancelled, since nobody asked for a stop.
  // The stop reason still names the time limit.
  EXPECT_EQ(done.status, JobStatus::Failed);
  EXPECT_FALSE(done.result_available);
  EXPECT_EQ(done.error, std::optional<std::string>("time limit reached before any decoder finished a layout"));
  EXPECT_EQ(stop_reason(queued.id), "finished_after_limit");
}

// Calls the solver directly, without a service, to see the error kinds before they are turned into
// job states.
TEST(RefinedRectangleSolver, SolverErrorsBecomeTheJobsFailureOrCancellation) {
  RectangleSolver refined = rect_refined::solve_refined_rectangles;
  NestingProjectWire p = rect_project("p", {2});
  RefinedRectangleRequest cancelled;
  cancelled.project = p;
  cancelled.seed = 1;
  // The flag is already set when the solve begins, so there is no layout to keep and the answer is
  // an error of kind Cancelled.
  cancelled.stop.flag = std::make_shared<std::atomic<bool>>(true);
  auto out = refined(std::move(cancelled));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, RefinedSolveError::Kind::Cancelled);

  // No decoder can place this part, so the failure comes from the baselines, before any search.
  // The exact message is left open, but it must not be empty.
  p.parts[0].width = 5000;  // larger than the sheet
  RefinedRectangleRequest too_large;
  too_large.project = p;
  too_large.seed = 1;
  out = refined(std::move(too_large));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, RefinedSolveError::Kind::Decoder);
  EXPECT_FALSE(out.error().message.empty());

  // The sheet search's error passes through as the job's failure text.
  RectangleSolver with_sheet_search =
      refined_with([](const rect_refined::SheetSearchCall&)
                       -> std::expected<rect_refined::SheetSearchResult, rect_refined::RefinedSolveError> {
        // Stands in for a failing search. The baselines succeed first, and then the engine's error
        // name gets the prefix "Refined search failed: " checked below.
        return std::unexpected(rect_refined::RefinedSolveError::from_engine("EmptySeeds"));
      });
  RefinedRectangleRequest plain;
  plain.project = rect_project("p", {2});
  plain.seed = 1;
  out = with_sheet_search(std::move(plain));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "Refined search failed: EmptySeeds");
}

TEST(RefinedRectangleSolver, TheOutcomeFillsTheJobResult) {
  // The numbers differ from one another, such as 40 and 30 for the evaluations or 5 and 6 for the
  // waste scores, so a conversion that swaps two fields is caught.
  rect_refined::RefinedRectangleOutcome o;
  o.profile = SolveProfile::Strong;
  o.seed = 9;
  o.baselines.resize(2);
  o.baseline.decoder = "maxrects_bssf";
  o.refined.decoder = "refined_strong+maxrects_bssf";
  o.decoder_evaluation_total = 40;
  o.feasible_evaluation_total = 30;
  o.diagnostics.construction_candidates = 4;
  o.oracle_evidence.resize(1);
  o.optimality.search_terminated_early = true;
  o.waste.minimum_reusable_width = 11;
  o.baseline_waste.reusable_area_score = 5;
  o.refined_waste.reusable_area_score = 6;
  o.cancelled = true;
  const SolveJobResult r = refined_job_result(o, "p");
  EXPECT_EQ(r.project_id, "p");
  EXPECT_EQ(r.profile, SolveProfile::Strong);
  EXPECT_EQ(r.seed, 9u);
  EXPECT_EQ(r.baselines.size(), 2u);
  EXPECT_EQ(r.baseline.decoder, "maxrects_bssf");
  EXPECT_EQ(r.refined.decoder, "refined_strong+maxrects_bssf");
  EXPECT_EQ(r.decoder_evaluations, 40u);
  EXPECT_EQ(r.feasible_evaluations, 30u);
  EXPECT_EQ(r.adapter_diagnostics.construction_candidates, 4u);
  EXPECT_EQ(r.external_oracle_evidence.size(), 1u);
  EXPECT_TRUE(r.optimality.search_terminated_early);
  EXPECT_EQ(r.waste_optimization.minimum_reusable_width, 11u);
  EXPECT_EQ(r.baseline_reusable_waste.reusable_area_score, 5u);
  EXPECT_EQ(r.refined_reusable_waste.reusable_area_score, 6u);
  EXPECT_TRUE(r.cancelled);
  // The refined layout has no sheets, so no remnant was consumed. A new result also starts
  // unreserved, since reserving the inventory is a separate step after the job.
  EXPECT_TRUE(r.consumed_remnants.empty());
  EXPECT_FALSE(r.inventory_reserved);
}

}  // namespace
}  // namespace nesting
