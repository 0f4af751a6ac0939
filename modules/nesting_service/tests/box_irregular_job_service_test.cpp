// The box and polygon job services with fake solvers: a box job's events and
// comparison note, cancel before packing, the bounded box queue, the repair
// of an orphaned stored box job, and polygon jobs failing with the Refined
// polygon solver's own message, completing with a fake one.
#include "nesting_service/services/box_job_service.hpp"
#include "nesting_service/services/irregular_job_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "packing_box/random_factory.hpp"

#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "service_test_util.hpp"

namespace nesting {
namespace {

using namespace service_test;
using BoxOutcome = std::expected<PackingOutput, BoxPackingError>;
using PolygonOutcome = std::expected<IrregularRefinedOutcome, IrregularRefinedError>;

// Runs the box and polygon job services against a real store, mostly with solvers written as
// lambdas. A test starts the service with its solver, submits jobs, often holds the worker at a
// Gate to fix the order of steps, and then compares snapshots, events, results and stored rows.
// Holding one job matters because a second one can then be watched, cancelled or queued before it
// begins. Stop reasons are read straight from run_contexts, where a missing row is told apart from
// a row without a reason.
std::string stop_reason(Store& store, const std::string& id) {
  auto rows = query_column(store, "SELECT stop_reason FROM run_contexts WHERE job_id=?1", {id});
  return rows.empty() ? "<no row>" : rows[0];
}

// Each test finds the project "box" stored and starts the service itself with the solver it needs.
// The service is a member and so outlives the test body: a solver that captures locals by
// reference must have finished its jobs before the body returns.
class BoxService : public SharedStoreFixture {
 protected:
  void SetUp() override {
    SharedStoreFixture::SetUp();
    ASSERT_TRUE(db_save_box_project(store(), box_project("box"), 1));
  }
  void start(BoxSolver solver) {
    auto started = box_job_service_start(store_, 1, std::move(solver));
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(started.has_value()) << started.error();
    service_ = std::move(*started);
  }
  JobSnapshot finish(const std::string& id) {
    return wait_terminal([&] { return get_job(service_, id); });
  }
  BoxJobService service_;
};

TEST_F(BoxService, ACompletedJobCarriesTheComparisonNoteWhenNoRuntimeExists) {
  Gate gate;
  std::atomic<int> calls{0};
  start([&](const RefinedBoxRequest& request) -> BoxOutcome {
    // The first call belongs to a job that merely occupies the worker. Its failure is of no
    // interest; it gives the test time to subscribe to the second job.
    if (calls++ == 0) {
      gate.wait();
      return std::unexpected(BoxPackingError::failed("held"));
    }
    // The job's 5 s limit, as the deadline of its stop token.
    EXPECT_TRUE(request.stop.deadline.has_value());
    if (request.stop.deadline) {
      const auto left = *request.stop.deadline - std::chrono::steady_clock::now();
      // At most five seconds can be left, and more than four must be, which tolerates up to a
      // second between setting the deadline and this check.
      EXPECT_LE(left, std::chrono::seconds(5));
      EXPECT_GT(left, std::chrono::seconds(4));
    }
    // Differs from the figures returned below, so the check for 6 evaluations shows that the final
    // output replaces the last report.
    request.progress(PackingProgress{4, 2, 0});
    PackingOutput out;
    out.progress = PackingProgress{6, 3, 0};
    out.time_limit_reached = true;
    return out;
  });
  ASSERT_TRUE(submit_job(service_, SubmitBoxJobArguments{"box", SolveProfile::Quick, 1, false, 0}));
  // Waits until the first job is inside the solver; only then is the next one sure to stay queued.
  gate.await_waiters(1);
  auto submitted = submit_job(service_, SubmitBoxJobArguments{"box", SolveProfile::Standard, 1, true, 5});
  ASSERT_TRUE(submitted) << describe(submitted.error());
  EXPECT_EQ(submitted->id.rfind("box-", 0), 0u);
  // Subscribed before the gate opens, so that the list of events is complete from the first
  // message on.
  auto watch = watch_job_events(service_, submitted->id);
  ASSERT_TRUE(watch);
  gate.open();
  const std::vector<JobEvent> events = drain(watch->events);
  std::vector<std::string> messages;
  for (const JobEvent& e : events) messages.push_back(e.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"Preparing 3D packing", "Searching valid supported arrangements",
                                                "Comparing the optional PackingSolver box engine",
                                                "Packing complete"}));
  const JobSnapshot done = finish(submitted->id);
  EXPECT_EQ(done.status, JobStatus::Completed);
  EXPECT_EQ(done.decoder_evaluations, 6u);
  // The solver reports that its time limit stopped it, though the job's own
  // clock is still well before the five seconds: the solver's flag decides.
  EXPECT_EQ(stop_reason(store(), submitted->id), "time_limit");
  auto result = get_job_result(service_, submitted->id);
  // Two levels: the request succeeded, and the job has a result.
  ASSERT_TRUE(result && *result);
  // A missing comparison engine does not fail the job; it only leaves this note beside the result.
  EXPECT_EQ((*result)->packing_solver_error, "PackingSolver box is not available on this installation");
  EXPECT_FALSE((*result)->packing_solver.has_value());
  auto stored = db_get_box_job(store(), submitted->id);
  ASSERT_TRUE(stored && *stored);
  // The stored row has to equal what the service reports, final counters and status included.
  EXPECT_EQ((*stored)->snapshot, done);
  EXPECT_EQ((*stored)->result, **result);
}

TEST_F(BoxService, TheTimeLimitStopReasonIsTheSolversFlagNotTheClock) {
  // The solver returns only once the job's one-second limit has passed; it
  // reports whether that limit stopped it. The reason is its flag either way.
  for (const bool reported : {false, true}) {
    SCOPED_TRACE(reported);
    // Starting again replaces the service of the previous round. The flag is captured by value, as
    // the solver lives on in the service after this round's variable is gone.
    start([reported](const RefinedBoxRequest& request) -> BoxOutcome {
      while (!request.stop.deadline_passed()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      PackingOutput out;
      out.time_limit_reached = reported;
      return out;
    });
    auto slow = submit_job(service_, SubmitBoxJobArguments{"box", SolveProfile::Quick, 1, false, 1});
    ASSERT_TRUE(slow) << describe(slow.error());
    EXPECT_EQ(finish(slow->id).status, JobStatus::Completed);
    // In the round with false the deadline has passed as well, yet the reason is
    // "profile_finished"; a reason derived from elapsed time would fail here.
    EXPECT_EQ(stop_reason(store(), slow->id), reported ? "time_limit" : "profile_finished");
  }
}

// Uses the actual Refined solver in place of a fake, on a generated order of 12 items. The fixed
// seeds, 3 for the project and 7 for the job, keep the input the same from run to run.
TEST_F(BoxService, TheRefinedSolverPacksAnOrder) {
  start(refined_box_solver());
  RandomOptions options;
  options.seed = 3;
  options.item_count = 12;
  options.container = Dimensions{1000, 800, 600};
  auto generated = generate_random_box_project(options);
  ASSERT_TRUE(generated) << generated.error();
  // Submitting names a project by its id only, so the generated one has to be saved first.
  ASSERT_TRUE(box_job_service_save_project(service_, *generated));
  auto submitted = submit_job(service_, SubmitBoxJobArguments{generated->id, SolveProfile::Quick, 7, false, 0});
  ASSERT_TRUE(submitted) << describe(submitted.error());
  const JobSnapshot done = finish(submitted->id);
  ASSERT_EQ(done.status, JobStatus::Completed) << done.error.value_or("");
  // The job was submitted with a limit of 0, so it ends because its profile is done and not
  // because of time.
  EXPECT_EQ(stop_reason(store(), submitted->id), "profile_finished");
  auto result = get_job_result(service_, submitted->id);
  ASSERT_TRUE(result && *result);
  EXPECT_TRUE((*result)->output.refined.validation.valid);
}

TEST_F(BoxService, CancelBeforePackingAndAFullQueue) {
  Gate gate;
  start([&](const RefinedBoxRequest&) -> BoxOutcome {
    gate.wait();
    return PackingOutput{};
  });
  auto first = submit_job(service_, SubmitBoxJobArguments{"box", SolveProfile::Quick, 1, false, 0});
  ASSERT_TRUE(first);
  // The first job must have left the queue for the worker; otherwise it would take one of the
  // places counted below.
  gate.await_waiters(1);
  std::vector<std::string> queued;
  for (std::size_t i = 0; i < kBoxQueueCapacity; ++i) {
    auto submitted = submit_job(service_, SubmitBoxJobArguments{"box", SolveProfile::Quick, 1, false, 0});
    ASSERT_TRUE(submitted) << i;
    queued.push_back(submitted->id);
  }
  // One more than fits: the worker is held and all kBoxQueueCapacity places are taken.
  auto refused = submit_job(service_, SubmitBoxJobArguments{"box", SolveProfile::Quick, 1, false, 0});
  ASSERT_FALSE(refused);
  EXPECT_EQ(describe(refused.error()), "solver queue is full; retry after a job finishes");
  auto cancelled = cancel_job(service_, queued[0]);
  ASSERT_TRUE(cancelled);
  // A queued job is only marked here. It becomes Cancelled when its turn comes, which cannot
  // happen until the gate opens.
  EXPECT_EQ(cancelled->status, JobStatus::CancelRequested);
  gate.open();
  const JobSnapshot done = finish(queued[0]);
  EXPECT_EQ(done.status, JobStatus::Cancelled);
  // No start time shows that the job was dropped before packing began.
  EXPECT_FALSE(done.started_at_ms.has_value());
  // The context row exists, or the helper would return "<no row>"; it just holds no stop reason.
  EXPECT_EQ(stop_reason(store(), queued[0]), "<null>");
  // Lets all queued jobs end before the test returns, because the solver refers to the local gate.
  for (const std::string& id : queued) finish(id);
  // The refused submission leaves a trace: it is stored as a failed job with this error, exactly
  // once.
  EXPECT_EQ(query_int(store(), "SELECT COUNT(*) FROM box_jobs WHERE json_extract(snapshot_json,'$.error')="
                               "'Packing queue unavailable' AND json_extract(snapshot_json,'$.status')='failed'"),
            1);
  auto listed = box_job_service_list_jobs(service_, "box");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 32u);
}

// Covers two failures: a solver that is absent, and a stored job that no worker owns.
TEST_F(BoxService, TheAbsentSolverFailsTheJobAndAnOrphanIsRepairedOnRead) {
  start(unavailable_box_solver());
  auto submitted = submit_job(service_, SubmitBoxJobArguments{"box", SolveProfile::Quick, 1, true, 0});
  ASSERT_TRUE(submitted);
  const JobSnapshot done = finish(submitted->id);
  EXPECT_EQ(done.status, JobStatus::Failed);
  EXPECT_EQ(done.error, "the Refined box solver is not available in this build");
  EXPECT_EQ(stop_reason(store(), submitted->id), "failed");

  // Written past the service to imitate a job that was running when an earlier process ended.
  exec_sql(store(),
           "INSERT INTO box_jobs(id, project_id, snapshot_json, result_json, updated_at_ms) VALUES(?1,'box',?2,NULL,1)",
           {"box-1-1-1", snapshot_json("box-1-1-1", "box", "running")});
  // Reading is enough for the repair: the stored "running" comes back as Failed, with the
  // interruption as its error.
  auto repaired = get_job(service_, "box-1-1-1");
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->status, JobStatus::Failed);
  EXPECT_EQ(repaired->error, "Packing interrupted by service restart");
  // The cancel call sees the repaired state and refuses because the job is finished, whereas
  // watching finds no such job, as this service never ran it and has no events for it.
  EXPECT_EQ(describe(cancel_job(service_, "box-1-1-1").error()), "job is already finished: box-1-1-1");
  EXPECT_EQ(describe(watch_job_events(service_, "box-1-1-1").error()), "job not found: box-1-1-1");
}

// The polygon counterpart of the box fixture, with the project "poly" stored in advance. The same
// rule on lifetime holds: jobs whose solver uses locals of a test must end within that test.
class PolygonService : public SharedStoreFixture {
 protected:
  void SetUp() override {
    SharedStoreFixture::SetUp();
    ASSERT_TRUE(db_save_irregular_project(store(), polygon_project("poly"), 1));
  }
  void start(IrregularSolver solver) {
    auto started = irregular_job_service_start(store_, 0, std::move(solver));
    ASSERT_TRUE(started.has_value()) << started.error();
    service_ = std::move(*started);
  }
  JobSnapshot finish(const std::string& id) {
    return wait_terminal([&] { return get_job(service_, id); });
  }
  IrregularJobService service_;
};

TEST_F(PolygonService, AProjectTheSolverCannotPrepareFailsTheJobWithTheBaselineMessage) {
  start(solve_refined_irregular);
  // The fixture passes 0 when starting the service, and one worker is still reported.
  EXPECT_EQ(job_service_workers(service_), 1u);
  auto submitted = submit_job(service_, SubmitIrregularJobArguments{"poly", SolveProfile::Quick, 1, 0});
  ASSERT_TRUE(submitted) << describe(submitted.error());
  EXPECT_EQ(submitted->id.rfind("irregular-job-", 0), 0u);
  EXPECT_EQ(submitted->waste_optimization.minimum_reusable_width, 200u);
  const JobSnapshot done = finish(submitted->id);
  EXPECT_EQ(done.status, JobStatus::Failed);
  // The stored project carries versions the solver does not prepare.
  EXPECT_EQ(done.error.value_or("").rfind("irregular baseline failed: invalid irregular project", 0), 0u)
      << done.error.value_or("");
  EXPECT_EQ(stop_reason(store(), submitted->id), "failed");
  EXPECT_FALSE(done.result_available);
  auto result = get_job_result(service_, submitted->id);
  ASSERT_TRUE(result);
  // The request itself succeeds, but the optional inside is empty because a failed job has no
  // result.
  EXPECT_FALSE(result->has_value());
  // An unknown project is refused at submission, so no job has to run to find out.
  EXPECT_EQ(describe(submit_job(service_, SubmitIrregularJobArguments{"none", SolveProfile::Quick, 1, 0}).error()),
            "project not found: none");
}

// While the native search works the decoder may stay idle: the native
// layouts it built and validated count with the decoder's figures, during
// the run and in the finished job.
TEST_F(PolygonService, NativeLayoutsCountInTheProgressFigures) {
  Gate gate;
  start([&](IrregularRefinedRequest input) -> PolygonOutcome {
    // Holds the solver until the test has subscribed and seen it start.
    gate.wait();
    IrregularSearchDiagnostics counters;
    counters.decoder_evaluations = 1;
    counters.feasible_evaluations = 0;
    counters.native_geometry_candidates = 7;
    input.progress(counters);
    IrregularRefinedOutcome out;
    out.refined.result.project_id = input.project.id;
    out.diagnostics = counters;
    return out;
  });
  auto submitted = submit_job(service_, SubmitIrregularJobArguments{"poly", SolveProfile::Quick, 1, 0});
  ASSERT_TRUE(submitted);
  auto watch = watch_job_events(service_, submitted->id);
  ASSERT_TRUE(watch);
  gate.await_waiters(1);
  gate.open();
  const JobSnapshot done = finish(submitted->id);
  // The native layouts are added to both counters: 1 + 7 = 8 decoder evaluations and 0 + 7 = 7
  // feasible ones.
  EXPECT_EQ(done.decoder_evaluations, 8u);
  EXPECT_EQ(done.feasible_evaluations, 7u);
  // The solver's report is the last progress event (the worker's own
  // preparation notice comes first).
  const std::vector<JobEvent> events = drain(watch->events);
  // Searches from the end, since the last progress event is the wanted one.
  const auto progress = std::find_if(events.rbegin(), events.rend(),
                                     [](const JobEvent& e) { return e.kind == JobEventKind::Progress; });
  // Stops the test before the iterator is dereferenced when no progress event was found.
  ASSERT_NE(progress, events.rend());
  EXPECT_EQ(progress->decoder_evaluations, 8u);
  EXPECT_EQ(progress->feasible_evaluations, 7u);
}

TEST_F(PolygonService, AFakeSolverRunsToCompletionWithItsEvents) {
  Gate gate;
  std::atomic<int> calls{0};
  start([&](IrregularRefinedRequest input) -> PolygonOutcome {
    // The first job only blocks the worker until the second has a watcher; its error does not
    // matter. From the second call on, the solver reports progress and succeeds.
    if (calls++ == 0) {
      gate.wait();
      return std::unexpected(IrregularRefinedError{});
    }
    IrregularSearchDiagnostics counters;
    counters.decoder_evaluations = 5;
    counters.feasible_evaluations = 4;
    input.progress(counters);
    IrregularRefinedOutcome out;
    out.refined.result.project_id = input.project.id;
    out.diagnostics = counters;
    return out;
  });
  ASSERT_TRUE(submit_job(service_, SubmitIrregularJobArguments{"poly", SolveProfile::Quick, 1, 0}));
  gate.await_waiters(1);
  auto submitted = submit_job(service_, SubmitIrregularJobArguments{"poly", SolveProfile::Strong, 9, 0});
  ASSERT_TRUE(submitted);
  // The second job is still queued here, so the watcher also receives its start event.
  auto watch = watch_job_events(service_, submitted->id);
  ASSERT_TRUE(watch);
  gate.open();
  const std::vector<JobEvent> events = drain(watch->events);
  // Four events are expected: start, preparation, the solver's one report, and completion. The
  // check is fatal because the lines below index into the list.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].message, "strong irregular solve started");
  EXPECT_EQ(events[1].message, "preparing canonical orientations and deterministic baseline");
  EXPECT_EQ(events[2].decoder_evaluations, 5u);
  EXPECT_EQ(events[3].kind, JobEventKind::Completed);
  // Only the beginning is compared, because the text ends with the measured runtime.
  EXPECT_EQ(events[3].message.rfind("irregular solve completed in ", 0), 0u);
  const JobSnapshot done = finish(submitted->id);
  EXPECT_EQ(done.status, JobStatus::Completed);
  // With no native candidates reported, the decoder's figure of 4 is carried over unchanged.
  EXPECT_EQ(done.feasible_evaluations, 4u);
  auto result = get_job_result(service_, submitted->id);
  ASSERT_TRUE(result && *result);
  // The fake solver sets neither seed nor profile, so both values must come from the submitted
  // arguments.
  EXPECT_EQ((*result)->seed, 9u);
  EXPECT_EQ((*result)->profile, SolveProfile::Strong);
  auto stored = db_get_irregular_job(store(), submitted->id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->snapshot, done);
}

}  // namespace
}  // namespace nesting
