// The rectangle job service with fake solvers: the order and numbering of a
// job's events, every way a job ends (completed, cancelled before and while
// running, solver error, thrown exception, deadline), submission refusals,
// cancel and watch rules, a cancel whose store write fails, the inventory
// operations, and the baseline portfolio as the real solver.
#include "nesting_service/services/rectangle_job_service.hpp"

#include <gtest/gtest.h>
#include <thread>
#include <chrono>

#include "nesting_core/metrics.hpp"
#include "nesting_core/validation.hpp"
#include "nesting_service/services/rectangle_portfolio.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_service/store/remnants.hpp"
#include "service_test_util.hpp"

namespace nesting {
namespace {

using namespace service_test;
using rect_refined::RefinedRectangleOutcome;
using rect_refined::RefinedRectangleRequest;
using rect_refined::RefinedSolveError;
using Outcome = std::expected<RefinedRectangleOutcome, RefinedSolveError>;

// Builds an outcome whose decoder and feasible totals are equal, with one empty sheet per entry of
// sheet_remnants, numbered by position. An entry of nullopt leaves the sheet without a source
// remnant, so {"r2", nullopt, "r1", "r2"} gives four sheets, three of them cut from remnants. With
// no entries the outcome has no sheets at all.
RefinedRectangleOutcome fake_output(std::uint64_t evaluations, std::vector<std::optional<std::string>> sheet_remnants = {}) {
  RefinedRectangleOutcome out;
  out.decoder_evaluation_total = evaluations;
  out.feasible_evaluation_total = evaluations;
  for (std::size_t i = 0; i < sheet_remnants.size(); ++i) {
    SheetLayout sheet;
    sheet.sheet_index = i;
    sheet.source_remnant_id = sheet_remnants[i];
    out.refined.sheets.push_back(sheet);
  }
  return out;
}

// A progress report as the solver makes it: its last two counters are the
// evaluations and feasible evaluations so far.
void report(const std::shared_ptr<const rect_refined::ProgressSink>& sink, SolveCounters counters) {
  (*sink)(0, 0, 0, counters.decoder_evaluations, counters.feasible_evaluations);
}
void report(const RefinedRectangleRequest& request, SolveCounters counters) { report(request.progress, counters); }

// Solvers given to start() run on the service's worker threads and often capture locals of the
// test body by reference, while the service lives in the fixture and outlasts that body. A test
// therefore has to see its jobs end before it returns, or a worker would use a destroyed gate or
// counter.
class RectangleService : public SharedStoreFixture {
 protected:
  void SetUp() override {
    SharedStoreFixture::SetUp();
    ASSERT_TRUE(db_save_project(store(), rect_project("p", {2}), 1));
  }

  // With the default single worker, a solver that blocks keeps later jobs queued, which several
  // tests rely on. A failed ASSERT here leaves this helper and not the calling test, because
  // gtest's fatal checks just return from the current function.
  void start(RectangleSolver solver, std::uint64_t workers = 1) {
    auto started = job_service_start(store_, workers, std::move(solver));
    ASSERT_TRUE(started.has_value()) << started.error();
    service_ = std::move(*started);
  }

  // Records a refusal as a test failure and returns an empty snapshot, since ASSERT cannot be used
  // in a function that returns a value. Tests that expect a refusal call submit_job themselves. A
  // time limit of 0 gives the solver no deadline.
  JobSnapshot submit(std::uint64_t time_limit = 0, std::vector<std::string> remnants = {}) {
    RectangleJobRequest request;
    request.project_id = "p";
    request.profile = SolveProfile::Standard;
    request.seed = 7;
    request.remnant_ids = std::move(remnants);
    request.time_limit_seconds = time_limit;
    auto submitted = submit_job(service_, request);
    EXPECT_TRUE(submitted.has_value()) << (submitted ? "" : describe(submitted.error()));
    return submitted ? *submitted : JobSnapshot{};
  }

  // Reads the job afresh through get_job until it reaches a terminal state, so it sees what a
  // client of the service would see.
  JobSnapshot finish(const std::string& id) {
    return wait_terminal([&] { return get_job(service_, id); });
  }

  // Reads the column directly with SQL, past the service. "<no row>" means that the job has no run
  // context, as opposed to "<null>", which is what a row without a stop reason yet gives.
  std::string stop_reason(const std::string& id) {
    auto rows = query_column(store(), "SELECT stop_reason FROM run_contexts WHERE job_id=?1", {id});
    return rows.empty() ? "<no row>" : rows[0];
  }

  // The stored row must show what the registry shows.
  void expect_stored_as_live(const std::string& id) {
    auto stored = db_get_job(store(), id);
    ASSERT_TRUE(stored && *stored);
    auto live = get_job(service_, id);
    ASSERT_TRUE(live);
    EXPECT_EQ((*stored)->snapshot, *live);
  }

  // Empty until start() moves a running service in. As a member of the derived class it is
  // destroyed before the members of the base fixture.
  JobService service_;
};

TEST_F(RectangleService, ACompletedJobPublishesNumberedEventsAndStoresItsResult) {
  // The first job holds the only worker while the second one is watched.
  Gate gate;
  // Atomic because the solver runs on a worker thread. The post-increment yields 0 for the first
  // job alone, so the blocker waits at the gate and the watched job takes the path below.
  std::atomic<int> calls{0};
  start([&](RefinedRectangleRequest request) -> Outcome {
    if (calls++ == 0) {
      gate.wait();
      return fake_output(0);
    }
    // These checks run on the worker thread: the profile and seed given to submit() must arrive
    // unchanged, and a time limit of 0 must not turn into a deadline.
    EXPECT_EQ(request.profile, SolveProfile::Standard);
    EXPECT_EQ(request.seed, 7u);
    EXPECT_FALSE(request.stop.deadline.has_value());
    report(request, SolveCounters{2, 1});
    // Within the publication interval: kept in the snapshot, not published.
    report(request, SolveCounters{3, 2});
    // The total of 3 matches the report that was held back, so the watcher sees 2 in the progress
    // event and 3 in the completed one.
    return fake_output(3, {"r2", std::nullopt, "r1", "r2"});
  });
  const JobSnapshot blocker = submit();
  // rfind with position 0 can match at the start alone, so it works as a prefix test. The id ends
  // in the submission's sequence number, which is checked by its last two characters.
  EXPECT_EQ(blocker.id.rfind("job-", 0), 0u);
  EXPECT_EQ(blocker.id.substr(blocker.id.size() - 2), "-1");
  // Once the gate has a waiter, the only worker is inside the blocker's solver. The next job must
  // then stay queued until the gate opens.
  gate.await_waiters(1);
  const JobSnapshot queued = submit();
  EXPECT_EQ(queued.id.substr(queued.id.size() - 2), "-2");
  EXPECT_EQ(queued.status, JobStatus::Queued);
  // Subscribing while the job is still queued means that the watch misses nothing from Started
  // onwards; the "queued" event came before it and is not delivered.
  auto watch = watch_job_events(service_, queued.id);
  ASSERT_TRUE(watch);
  gate.open();
  const std::vector<JobEvent> events = drain(watch->events);
  ASSERT_EQ(kinds(events), (std::vector<JobEventKind>{JobEventKind::Started, JobEventKind::Progress,
                                                      JobEventKind::Completed}));
  // The report that was not published takes no number, so the sequence has no gap: Started is 2,
  // Progress 3 and Completed 4.
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].sequence, i + 2);  // "queued" was 1
  EXPECT_EQ(events[0].message, "standard solve started");
  EXPECT_EQ(events[0].status, JobStatus::Running);
  EXPECT_EQ(events[1].message, "2 decoder evaluations");
  EXPECT_EQ(events[1].decoder_evaluations, 2u);
  EXPECT_EQ(events[1].feasible_evaluations, 1u);
  EXPECT_EQ(events[2].message, "solve completed");
  EXPECT_EQ(events[2].status, JobStatus::Completed);
  EXPECT_EQ(events[2].decoder_evaluations, 3u);

  const JobSnapshot done = finish(queued.id);
  EXPECT_EQ(done.status, JobStatus::Completed);
  EXPECT_TRUE(done.result_available);
  EXPECT_EQ(done.decoder_evaluations, 3u);
  // The reason for a solver that returned by itself, with neither a cancel nor a deadline
  // involved.
  EXPECT_EQ(stop_reason(queued.id), "profile_finished");
  expect_stored_as_live(queued.id);
  auto result = get_job_result(service_, queued.id);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->seed, 7u);
  EXPECT_FALSE((*result)->inventory_reserved);
  // Derived from the source remnants of the result's sheets and ordered by id. The sheet without a
  // remnant is left out, r1 was used once and r2 twice, although r2 came first in the layout.
  EXPECT_EQ((*result)->consumed_remnants,
            (std::vector<ConsumedRemnant>{ConsumedRemnant{"r1", 1}, ConsumedRemnant{"r2", 2}}));
  auto stored = db_get_job(store(), queued.id);
  ASSERT_TRUE(stored && *stored && (*stored)->result);
  // The result read back from the store must equal the live one as a whole, so a field lost on the
  // way to the database or back shows up here.
  EXPECT_EQ(*(*stored)->result, **result);
}

// A full disk at the end of a job: the result cannot be stored, so the job
// is never reported completed; it fails with the store's error.
TEST_F(RectangleService, AResultTheStoreRefusesFailsTheJobInsteadOfCompletingIt) {
  // Holds the solver until the watch is in place, so that the failure event cannot be published
  // before anyone listens.
  Gate gate;
  start([&](RefinedRectangleRequest) -> Outcome {
    gate.wait();
    return fake_output(2);
  });
  // The trigger aborts just those updates that carry a result. The insert of the job and updates
  // with a null result_json still pass, so the job is accepted and runs as usual until its result
  // is to be written.
  exec_sql(store(),
           "CREATE TRIGGER refuse_result BEFORE UPDATE ON jobs WHEN NEW.result_json IS NOT NULL "
           "BEGIN SELECT RAISE(ABORT,'disk full'); END");
  const JobSnapshot job = submit();
  auto watch = watch_job_events(service_, job.id);
  ASSERT_TRUE(watch);
  gate.open();
  const JobSnapshot done = finish(job.id);
  EXPECT_EQ(done.status, JobStatus::Failed);
  ASSERT_TRUE(done.error.has_value());
  // Only the start of the message is fixed here; what follows is the database's own text.
  EXPECT_EQ(done.error->rfind("Result persistence failed: database error: ", 0), 0u) << *done.error;
  const std::vector<JobEvent> events = drain(watch->events);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, JobEventKind::Failed);
  EXPECT_EQ(events.back().message, *done.error);
  auto stored = db_get_job(store(), job.id);
  ASSERT_TRUE(stored && *stored);
  // Weaker than expect_stored_as_live on purpose of the check: what matters is that the row
  // neither claims completion nor holds a result.
  EXPECT_NE((*stored)->snapshot.status, JobStatus::Completed);
  EXPECT_FALSE((*stored)->result.has_value());
}

TEST_F(RectangleService, AFinishedJobKeepsOnlyItsRegistryEntryWithSnapshotAndResult) {
  start([](RefinedRectangleRequest request) -> Outcome {
    report(request, SolveCounters{1, 1});
    return fake_output(1);
  });
  const JobSnapshot job = submit();
  {
    // The inner scope destroys the watch before the counts below are read, so its subscription
    // cannot be mistaken for one that the job kept.
    auto watch = watch_job_events(service_, job.id);
    ASSERT_TRUE(watch);
    (void)drain(watch->events);
  }
  EXPECT_EQ(finish(job.id).status, JobStatus::Completed);
  // This shared_ptr adds one owner to the registry's own, which is why the expected use count is 2
  // and not 1.
  std::shared_ptr<JobHandle> handle = find_job(service_, job.id);
  ASSERT_TRUE(handle);
  // The worker, its queued item and the solve's progress callback let go of
  // the handle once the job has ended: the registry's entry and this copy remain.
  for (int i = 0; i < 2000 && handle.use_count() > 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above gives up after 2000 pauses of 5 ms, at least ten seconds in all. A handle that
  // is still held elsewhere then fails this check with its count instead of hanging the test.
  EXPECT_EQ(handle.use_count(), 2);
  EXPECT_EQ(handle->core.events.subscriber_count(), 0u);
  EXPECT_EQ(handle->core.events.kept_event_count(), 0u);
  // Declared after handle, so the mutex is unlocked before this copy of the handle is released.
  std::lock_guard lock(handle->result_mutex);
  EXPECT_TRUE(handle->result.has_value());
}

TEST_F(RectangleService, AJobCancelledWhileQueuedNeverStartsItsSolver) {
  Gate gate;
  // Counts the solver calls over both jobs. The blocker accounts for one, so a final value of 1
  // proves that the cancelled job never reached its solver.
  std::atomic<int> calls{0};
  start([&](RefinedRectangleRequest) -> Outcome {
    ++calls;
    gate.wait();
    return fake_output(1);
  });
  const JobSnapshot blocker = submit();
  gate.await_waiters(1);
  const JobSnapshot queued = submit();
  auto watch = watch_job_events(service_, queued.id);
  ASSERT_TRUE(watch);
  // The cancel of a queued job is at first just a request: the only worker is still held by the
  // blocker, and the job becomes Cancelled after the gate opens.
  auto cancelled = cancel_job(service_, queued.id);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, JobStatus::CancelRequested);
  ASSERT_TRUE(cancel_job(service_, queued.id));  // a repeated cancel is accepted again
  gate.open();
  const JobSnapshot done = finish(queued.id);
  // The blocker must end too before the test returns, because its solver still uses the gate and
  // the counter.
  finish(blocker.id);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(done.status, JobStatus::Cancelled);
  EXPECT_FALSE(done.started_at_ms.has_value());
  EXPECT_FALSE(done.result_available);
  EXPECT_EQ(done.decoder_evaluations, 0u);
  // Both accepted cancels publish an event of their own, and there is no Started event between
  // them and the end.
  EXPECT_EQ(kinds(drain(watch->events)),
            (std::vector<JobEventKind>{JobEventKind::CancelRequested, JobEventKind::CancelRequested,
                                       JobEventKind::Cancelled}));
  // The run context row exists from the submission, but no solve ran that could have given it a
  // stop reason.
  EXPECT_EQ(stop_reason(queued.id), "<null>");
  expect_stored_as_live(queued.id);
  // A repeat is accepted while the cancel is pending, as above, but refused once the job is
  // terminal.
  auto again = cancel_job(service_, queued.id);
  ASSERT_FALSE(again);
  EXPECT_EQ(describe(again.error()), "job is already finished: " + queued.id);
}

TEST_F(RectangleService, EveryWayASolverEndsGivesItsTerminalStateAndStopReason) {
  // The ways a solver can end. The two Cancel outcomes and CancelThenFailure first wait for the
  // cancel flag; Failure and Throw end at once.
  enum class End { OutputAfterCancel, CancelledError, Failure, Throw, CancelThenFailure };
  // One expected ending: result tells whether a result is kept, error is the job's error text or
  // null when it must have none, and stop is the stored stop reason.
  struct Case {
    End end;
    JobStatus status;
    bool result;
    const char* error;
    const char* stop;
  };
  // Status and stop reason are decided separately. An outcome delivered after a cancel keeps its
  // result, while a cancelled error leaves none. In the last row the solver's error makes the job
  // Failed, yet the stop reason stays "user_stop" because the user had asked for the stop first.
  const Case cases[] = {
      {End::OutputAfterCancel, JobStatus::Cancelled, true, nullptr, "user_stop"},
      {End::CancelledError, JobStatus::Cancelled, false, nullptr, "user_stop"},
      {End::Failure, JobStatus::Failed, false, "part a#1 cannot be placed", "failed"},
      {End::Throw, JobStatus::Failed, false, "solver failed: boom", "failed"},
      {End::CancelThenFailure, JobStatus::Failed, false, "part a#1 cannot be placed", "user_stop"},
  };
  // Set by the test thread before each submission and read by the worker, hence atomic. Each job
  // ends before the index moves on.
  std::atomic<int> which{0};
  start([&](RefinedRectangleRequest request) -> Outcome {
    const Case& c = cases[which.load()];
    // A solver in a cancel case must not return before the cancel has arrived, so it polls the
    // flag. The test thread does its half below by waiting until the job runs.
    const bool wants_cancel = c.end != End::Failure && c.end != End::Throw;
    if (wants_cancel)
      while (!request.stop.cancel_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    switch (c.end) {
      case End::OutputAfterCancel: {
        RefinedRectangleOutcome out = fake_output(5);
        out.cancelled = true;
        return out;
      }
      case End::CancelledError:
        return std::unexpected(RefinedSolveError::cancelled());
      case End::Failure:
      case End::CancelThenFailure:
        return std::unexpected(RefinedSolveError{RefinedSolveError::Kind::Decoder, "part a#1 cannot be placed", {}});
      case End::Throw:
        // The exception must be caught on the worker's side and become the job's error, with
        // "solver failed: " put before its text.
        throw std::runtime_error("boom");
    }
    return fake_output(0);
  });
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    which = i;
    const Case& c = cases[i];
    const JobSnapshot queued = submit();
    auto watch = watch_job_events(service_, queued.id);
    ASSERT_TRUE(watch);
    // Cancelling before the job is Running could end it in the queue: its solver would not be
    // called and the stop reason would be "<null>" instead of "user_stop".
    if (c.end != End::Failure && c.end != End::Throw) {
      // Cancel once the job runs.
      while (get_job(service_, queued.id)->status != JobStatus::Running)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(cancel_job(service_, queued.id));
    }
    const JobSnapshot done = finish(queued.id);
    SCOPED_TRACE(i);
    EXPECT_EQ(done.status, c.status);
    EXPECT_EQ(done.result_available, c.result);
    EXPECT_EQ(done.error, c.error ? std::optional<std::string>(c.error) : std::nullopt);
    EXPECT_EQ(stop_reason(queued.id), c.stop);
    auto result = get_job_result(service_, queued.id);
    ASSERT_TRUE(result);
    // For a job without a result the read still succeeds and holds an empty optional; it is not an
    // error.
    EXPECT_EQ(result->has_value(), c.result);
    // Subscribed before the snapshot was read: the end is either in the
    // snapshot or among the events.
    const std::vector<JobEvent> events = drain(watch->events);
    if (events.empty()) {
      EXPECT_EQ(watch->snapshot, done);
    } else {
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().status, c.status);
      if (c.error) {
        EXPECT_EQ(events.back().message, c.error);
      }
    }
    expect_stored_as_live(queued.id);
  }
}

TEST_F(RectangleService, ASolverReturningAfterItsDeadlineFinishesAfterTheLimit) {
  start([](RefinedRectangleRequest request) -> Outcome {
    EXPECT_TRUE(request.stop.deadline.has_value());
    // Ignores the limit on purpose by sleeping until the deadline has passed, and then still
    // returns a layout.
    while (request.stop.deadline && BudgetClock::now() < *request.stop.deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return fake_output(1);
  });
  const JobSnapshot queued = submit(1);
  const JobSnapshot done = finish(queued.id);
  // Running over the limit does not fail a job that delivers an outcome. The overrun is visible in
  // the stop reason alone, and the limit itself is kept in the run context.
  EXPECT_EQ(done.status, JobStatus::Completed);
  EXPECT_EQ(stop_reason(queued.id), "finished_after_limit");
  auto context = query_column(store(), "SELECT json_extract(context_json,'$.time_limit_seconds') FROM run_contexts "
                                       "WHERE job_id=?1", {queued.id});
  EXPECT_EQ(context, std::vector<std::string>{"1"});
}

TEST_F(RectangleService, ProgressAfterTheEndChangesNothing) {
  // Keeps the progress sink alive after the solver has returned. The worker writes it, and the
  // test reads it after the job has been seen to end.
  std::shared_ptr<const rect_refined::ProgressSink> late;
  start([&](RefinedRectangleRequest request) -> Outcome {
    late = request.progress;
    return fake_output(4);
  });
  const JobSnapshot queued = submit();
  auto watch = watch_job_events(service_, queued.id);
  ASSERT_TRUE(watch);
  const JobSnapshot done = finish(queued.id);
  drain(watch->events);
  // The counters of 99 are far above the final 4, so they would show if a late report were still
  // taken; a smaller number would be ignored anyway, because counters only grow.
  report(late, SolveCounters{99, 99});
  auto after = get_job(service_, queued.id);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, done);
  EXPECT_EQ(after->decoder_evaluations, 4u);
}

// Drives the report logic without a service or a worker. The time of each report is passed in, so
// the spacing is tested without sleeping.
TEST(JobProgressReports, CountersOnlyGrowAndPublicationsAreSpacedOut) {
  JobSnapshot initial;
  initial.id = "j";
  JobCore core(initial, kWorkspaceEventCapacity);
  const auto t0 = std::chrono::steady_clock::now();
  const auto at = [t0](std::chrono::milliseconds d) { return t0 + d; };
  struct Step {
    std::uint64_t decoded, feasible;
    std::chrono::milliseconds at;
    bool published;
    std::uint64_t snapshot_decoded, snapshot_feasible;
  };
  // The steps share one core, so each builds on the last. The table needs a publish interval
  // longer than 20 ms. The fourth report is published although its decoder count did not grow,
  // because time alone decides. In the last step the maxima are taken separately: 9 against 8
  // keeps 9, and 5 against 8 gives 8.
  const std::vector<Step> steps = {
      {5, 2, std::chrono::milliseconds(0), true, 5, 2},      // the first report
      {9, 4, std::chrono::milliseconds(10), false, 9, 4},    // too soon: kept, not published
      {7, 3, std::chrono::milliseconds(20), false, 9, 4},    // an older report from another thread
      {9, 5, kProgressPublishInterval, true, 9, 5},          // the interval has passed
      {8, 8, kProgressPublishInterval * 3, true, 9, 8},      // each counter keeps its largest value
  };
  // The caller must hold the snapshot mutex during take_progress_report_locked, and the snapshot
  // reads below need it as well.
  std::lock_guard lock(core.snapshot_mutex);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    EXPECT_EQ(take_progress_report_locked(core, s.decoded, s.feasible, at(s.at)), s.published) << "step " << i;
    EXPECT_EQ(core.snapshot.decoder_evaluations, s.snapshot_decoded) << "step " << i;
    EXPECT_EQ(core.snapshot.feasible_evaluations, s.snapshot_feasible) << "step " << i;
  }
}

TEST_F(RectangleService, SubmissionRefusalsLeaveNoJobBehind) {
  start([](RefinedRectangleRequest) -> Outcome { return fake_output(1); });
  // r1 has two pieces. The row "gone" does exist but has a quantity of 0, and a submission must
  // treat it like a remnant that is not there.
  Remnant r1{"r1", "m1", 500, 500, 2, GrainDirection::None, nullptr};
  Remnant empty{"gone", "m1", 500, 500, 0, GrainDirection::None, nullptr};
  ASSERT_TRUE(db_upsert_remnant(store(), r1, 1));
  ASSERT_TRUE(db_upsert_remnant(store(), empty, 1));
  NestingProjectWire clash = rect_project("clash", {1});
  // The id that a submission generates for remnant r1 is "remnant:r1". The project is valid by
  // itself and collides only when r1 is selected.
  clash.stock[0].id = "remnant:r1";
  ASSERT_TRUE(db_save_project(store(), clash, 1));
  NestingProjectWire invalid = rect_project("bad", {1});
  // Two errors in one part, so that the refusal must list both. Saving does not validate, which is
  // why the project can be stored in this state.
  invalid.parts[0].width = 0;
  invalid.parts[0].quantity = 0;
  ASSERT_TRUE(db_save_project(store(), invalid, 1));
  // Taken from the validator, so this test does not fix its wording, just that all its errors
  // reach the caller.
  const std::string invalid_text = "invalid project: " + join_messages(validate_nesting_project(invalid).errors);
  // A row holding the document of project "p": a job must not be filed under "p" through it.
  exec_sql(store(), "INSERT INTO projects SELECT 'other', project_json, 1 FROM projects WHERE id='p'");

  struct Case {
    std::string project;
    std::vector<std::string> remnants;
    std::uint64_t time_limit;
    std::string text;
  };
  // 86401 is one second above the largest accepted limit. r1 is refused when listed twice even
  // though two pieces are in stock: an id may be selected once, whatever its quantity.
  const Case cases[] = {
      {"p", {}, 86401, "invalid project: Time limit must be between 0 and 86400 seconds."},
      {"nope", {}, 0, "project not found: nope"},
      {"p", {"r1", "r1"}, 0, "invalid project: remnant r1 was selected more than once"},
      {"p", {"gone"}, 0, "invalid project: selected remnant does not exist: gone"},
      {"clash", {"r1"}, 0, "invalid project: generated remnant stock id collides with project stock: remnant:r1"},
      {"bad", {}, 0, invalid_text},
      {"other", {}, 0, "invalid stored data: stored project other holds the document of project p"},
  };
  for (const Case& c : cases) {
    RectangleJobRequest request;
    request.project_id = c.project;
    request.remnant_ids = c.remnants;
    request.time_limit_seconds = c.time_limit;
    auto refused = submit_job(service_, request);
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(describe(refused.error()), c.text);
  }
  // Refused submissions must leave neither a job row nor a run context.
  EXPECT_EQ(query_int(store(), "SELECT COUNT(*) FROM jobs"), 0);
  EXPECT_EQ(query_int(store(), "SELECT COUNT(*) FROM run_contexts"), 0);
  // The first accepted job still gets sequence 1; 86400 is accepted.
  const JobSnapshot accepted = submit(86400, {"r1"});
  // The seven refusals above have used up no sequence number.
  EXPECT_EQ(accepted.id.substr(accepted.id.size() - 2), "-1");
  EXPECT_EQ(accepted.remnant_ids, std::vector<std::string>{"r1"});
  finish(accepted.id);
}

TEST_F(RectangleService, JobsOfAnEarlierProcessAreReadFromTheStoreButNotCancelledOrWatched) {
  start([](RefinedRectangleRequest) -> Outcome { return fake_output(1); });
  exec_sql(store(),
           "INSERT INTO jobs(id, project_id, snapshot_json, result_json, updated_at_ms) VALUES(?1, 'p', ?2, NULL, 1)",
           {"job-old-1", snapshot_json("job-old-1", "p", "completed")});
  // The row was inserted behind the service's back, so the registry has no entry for it and
  // get_job has to take it from the store.
  auto got = get_job(service_, "job-old-1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, JobStatus::Completed);
  // Cancelling and watching need a live job, so both answer "not found" for the stored one, just
  // as reading does for an id that exists nowhere.
  for (auto text : {describe(cancel_job(service_, "job-old-1").error()),
                    describe(watch_job_events(service_, "job-old-1").error()),
                    describe(get_job(service_, "job-missing").error())}) {
    EXPECT_EQ(text.rfind("job not found: job-", 0), 0u) << text;
  }
}

TEST_F(RectangleService, ACancelWhoseStoreWriteFailsStillReportsTheCancel) {
  Gate gate;
  start([&](RefinedRectangleRequest request) -> Outcome {
    // This gate is never opened: the wait ends through the stop flag, so the solver can return
    // only if the cancel reached it despite the failed write.
    gate.wait(request.stop.flag);
    return std::unexpected(RefinedSolveError::cancelled());
  });
  const JobSnapshot queued = submit();
  gate.await_waiters(1);
  // Refuses just the write of the "cancel_requested" status. The later write of "cancelled"
  // passes, which lets the row catch up.
  exec_sql(store(),
           "CREATE TRIGGER refuse_cancel BEFORE UPDATE ON jobs WHEN json_extract(NEW.snapshot_json,'$.status')="
           "'cancel_requested' BEGIN SELECT RAISE(ABORT,'disk full'); END");
  auto cancelled = cancel_job(service_, queued.id);
  ASSERT_TRUE(cancelled) << describe(cancelled.error());
  EXPECT_EQ(cancelled->status, JobStatus::CancelRequested);
  const JobSnapshot done = finish(queued.id);
  EXPECT_EQ(done.status, JobStatus::Cancelled);
  expect_stored_as_live(queued.id);  // the worker's final write caught up
}

TEST_F(RectangleService, InventoryOfACompletedJobIsReservedAndReleasedOnce) {
  start([](RefinedRectangleRequest) -> Outcome {
    return fake_output(1, {"r1"});
  });
  // Must be stored before the submission, which refuses an unknown remnant. The fake layout uses
  // one sheet of it.
  ASSERT_TRUE(db_upsert_remnant(store(), Remnant{"r1", "m1", 500, 500, 2, GrainDirection::None, nullptr}, 1));
  const JobSnapshot queued = submit(0, {"r1"});
  finish(queued.id);
  auto reserved = job_service_set_inventory_reserved(service_, queued.id, true);
  ASSERT_TRUE(reserved) << describe(reserved.error());
  EXPECT_TRUE(reserved->inventory_reserved);
  auto listed = job_service_list_remnants(service_);
  ASSERT_TRUE(listed && listed->size() == 1);
  // Two pieces less the one sheet used leave 1. Submitting and finishing the job took nothing; the
  // reservation did.
  EXPECT_EQ((*listed)[0].quantity, 1u);
  EXPECT_EQ(describe(job_service_set_inventory_reserved(service_, queued.id, true).error()),
            "job inventory is already reserved: " + queued.id);
  // Releasing works once. A second release is refused, so the same pieces cannot be returned to
  // the stock twice.
  ASSERT_TRUE(job_service_set_inventory_reserved(service_, queued.id, false));
  EXPECT_EQ(describe(job_service_set_inventory_reserved(service_, queued.id, false).error()),
            "job inventory is not reserved: " + queued.id);
}

TEST_F(RectangleService, TheBaselinePortfolioReturnsTheBestValidatedLayout) {
  start(baseline_portfolio_solver());
  // Replaces the project that SetUp stored under the same id with one of two part types.
  ASSERT_TRUE(db_save_project(store(), rect_project("p", {3, 2}), 2));
  const JobSnapshot queued = submit();
  const JobSnapshot done = finish(queued.id);
  ASSERT_EQ(done.status, JobStatus::Completed) << done.error.value_or("");
  // One evaluation for each of the three baseline decoders.
  EXPECT_EQ(done.decoder_evaluations, 3u);
  auto result = get_job_result(service_, queued.id);
  ASSERT_TRUE(result && *result);
  const SolveJobResult& r = **result;
  EXPECT_EQ(r.baselines.size(), 3u);
  // This solver does no search of its own, so the refined layout is simply the chosen baseline.
  EXPECT_EQ(r.refined, r.baseline);
  EXPECT_FALSE(r.cancelled);
  auto project = db_get_project(store(), "p");
  ASSERT_TRUE(project && *project);
  EXPECT_TRUE(validate_nesting_result(**project, r.refined).valid);
  const auto waste = [&](const SolveResultWire& layout) {
    return compute_reusable_waste_metrics(**project, layout.sheets, 0, 0);
  };
  // The chosen layout is itself among the baselines, so the comparison has to be strict: a layout
  // must not count as better than its equal.
  for (const SolveResultWire& other : r.baselines)
    EXPECT_FALSE(rectangle_layout_better(other, waste(other), r.refined, waste(r.refined)));
}

TEST_F(RectangleService, TheBaselinePortfolioStopsOnTheCancelFlag) {
  RectangleSolver portfolio = baseline_portfolio_solver();
  auto project = db_get_project(store(), "p");
  ASSERT_TRUE(project && *project);
  RefinedRectangleRequest request;
  request.project = **project;
  request.profile = SolveProfile::Quick;
  request.seed = 1;
  // Set before the call, so the solver has no layout yet and must answer with a Cancelled error
  // instead of an outcome marked cancelled.
  request.stop.flag = std::make_shared<std::atomic<bool>>(true);
  auto out = portfolio(std::move(request));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, RefinedSolveError::Kind::Cancelled);
}

}  // namespace
}  // namespace nesting
