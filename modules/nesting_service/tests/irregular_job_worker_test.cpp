// The polygon job worker with fake solvers: the validated incumbent handed to
// the solver and reused by a job cancelled before its search, the seed
// provider and its comparison slot (over a fake PackingSolver run), the
// failure texts, the stop reasons and the result record built from the
// solver's output.
#include "nesting_service/services/irregular_job_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "nesting_common/solver_clock.hpp"
#include "nesting_irregular/contact_decoder.hpp"
#include "nesting_irregular/packing_analysis.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "refined_engine/run.hpp"
#include "service_test_util.hpp"

namespace nesting {
namespace {

using namespace service_test;
using Outcome = std::expected<IrregularRefinedOutcome, IrregularRefinedError>;

// Reads the stop reason stored for a job. A missing row gives "<no row>", which stays distinct
// from the "<null>" seen for a row whose reason was never set.
std::string stop_reason(Store& store, const std::string& id) {
  auto rows = query_column(store, "SELECT stop_reason FROM run_contexts WHERE job_id=?1", {id});
  return rows.empty() ? "<no row>" : rows[0];
}

// The shared polygon fixture with the current document versions, so the
// decoder and the result validator take it.
IrregularNestingProject project_with_copies(std::uint64_t copies) {
  IrregularNestingProject p = polygon_project("poly");
  p.schema_version = 2;
  p.geometry_version = 1;
  // The copies go to the first part, the same field the fake PackingSolver run records. Tests of
  // the seed provider choose 24 or 25 here to stand on either side of its threshold.
  p.parts[0].quantity = copies;
  return p;
}

// A layout of the stored project made by the contact decoder, so it passes
// the result validator.
IrregularSolveResult valid_layout(const IrregularNestingProject& project) {
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
  // decode the caller gets an empty result and goes on, with the failure already recorded.
  IrregularContactRunParameters parameters;
  parameters.project = project;
  auto decoded = decode_irregular_layout(parameters);
  EXPECT_TRUE(decoded.has_value()) << describe(decoded.error());
  return decoded ? decoded->result : IrregularSolveResult{};
}

// Runs the real job service and store around a solver supplied by the test. A test may store
// earlier results, then starts the service, submits and waits for the end. Solvers often capture
// locals of the test body by reference, so the jobs must have ended before the test returns.
class PolygonWorker : public SharedStoreFixture {
 protected:
  void SetUp() override {
    // The base sets up the store that the save below writes to, so it has to run first.
    SharedStoreFixture::SetUp();
    project_ = project_with_copies(4);
    ASSERT_TRUE(db_save_irregular_project(store(), project_, 1));
  }
  // The tests rely on jobs running one at a time: a second submission stays queued while the
  // solver holds the first. Without a runtime the solver gets no seed provider.
  void start(IrregularSolver solver, std::optional<IrregularRuntimeConfig> runtime = std::nullopt) {
    auto started = irregular_job_service_start(store_, 1, std::move(solver), std::move(runtime));
    ASSERT_TRUE(started.has_value()) << started.error();
    service_ = std::move(*started);
  }
  // Submits with the Standard profile and waits for the end. A refused submission is recorded as a
  // failure and gives an empty snapshot, so there is no id to wait for.
  JobSnapshot submit_and_finish(std::uint64_t time_limit = 0, std::uint64_t seed = 3) {
    auto submitted =
        submit_job(service_, SubmitIrregularJobArguments{"poly", SolveProfile::Standard, seed, time_limit});
    EXPECT_TRUE(submitted) << describe(submitted.error());
    if (!submitted) return {};
    return finish(submitted->id);
  }
  // Polls the service until the job has reached a terminal status, and returns that last snapshot.
  JobSnapshot finish(const std::string& id) {
    return wait_terminal([&] { return get_job(service_, id); });
  }
  // Waits until the worker has marked the job running (10 s at most).
  void wait_running(const std::string& id) {
    // Uses the steady clock, so neither a change of system time nor a held solver clock affects
    // the ten seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto s = get_job(service_, id);
      if (s && s->status == JobStatus::Running) return;
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "job did not start";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Separates a failed lookup from a job without a result: the first is recorded as a test
  // failure, the second is a plain nullopt that callers may expect.
  std::optional<IrregularSolveJobResult> result_of(const std::string& id) {
    auto r = get_job_result(service_, id);
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }
  // Stores an earlier finished job of the project with `result`.
  void store_earlier_result(const std::string& id, const IrregularSolveJobResult& result, std::uint64_t updated_at) {
    // Writes the record straight to the store, as if an earlier service had finished the job. The
    // time passed as updated_at decides which of several results counts as the newest.
    JobSnapshot s;
    s.id = id;
    s.project_id = "poly";
    s.status = JobStatus::Completed;
    s.result_available = true;
    ASSERT_TRUE(db_upsert_irregular_job(store(), s, &result, updated_at));
  }
  // An earlier result whose refined layout validates, with an analysis that
  // is not the fresh one and counters that reuse must clear.
  IrregularSolveJobResult earlier_valid_result() {
    // Decodes the layout anew on each call. Tests compare a result stored from one call with one
    // built by another, so they depend on the decoder giving the same layout for the same project.
    IrregularSolveJobResult r;
    r.project_id = "poly";
    r.profile = SolveProfile::Quick;
    r.seed = 77;
    r.refined = valid_layout(project_);
    // A fixed decoder name, because reuse puts its own prefix in front of it and the tests compare
    // the whole string.
    r.refined.decoder = "contact";
    r.candidate_states = 12;
    r.local_search_evaluations = 40;
    r.refined_runtime_ms = 900;
    r.packing_solver_error = "earlier comparison";
    r.search_diagnostics.decoder_evaluations = 30;
    r.search_diagnostics.native_geometry_enabled = true;
    r.search_status = SearchStatus::CertifiedPrimaryAndWaste;
    return r;
  }

  // Must equal the project in the store, since layouts and expected analyses are made from this
  // copy while the worker loads the stored one.
  IrregularNestingProject project_;
  IrregularJobService service_;
};

TEST_F(PolygonWorker, TheNewestStoredResultThatStillValidatesIsHandedToTheSolver) {
  const IrregularSolveJobResult valid = earlier_valid_result();
  IrregularSolveJobResult broken = valid;
  broken.refined.sheets.clear();  // the parts are neither placed nor listed unplaced
  // Secures the premise: if the broken layout still validated, handing over the older one would be
  // wrong and the test would prove nothing.
  ASSERT_FALSE(analyze_validated_irregular_result(project_, broken.refined));
  store_earlier_result("irregular-job-1-1", valid, 10);
  store_earlier_result("irregular-job-1-2", broken, 20);  // newer, but no longer valid

  // Both are written on the worker's thread and read after submit_and_finish has seen the job end.
  std::optional<IrregularSolveResult> seen;
  IrregularPackingAnalysis seen_analysis;
  start([&](IrregularRefinedRequest p) -> Outcome {
    seen = p.warm_result;
    seen_analysis = p.warm_analysis;
    IrregularRefinedOutcome out;
    // Returns the incumbent as the answer, or an empty layout if none came, so that the job
    // completes either way and the checks below decide.
    out.refined.result = p.warm_result.value_or(IrregularSolveResult{});
    return out;
  });
  EXPECT_EQ(submit_and_finish().status, JobStatus::Completed);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, valid.refined);
  // The stored record left its analysis at the default, so a match with this one shows that the
  // worker analysed the layout again instead of passing on what was stored.
  auto fresh = analyze_validated_irregular_result(project_, valid.refined);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(seen_analysis, *fresh);
}

TEST_F(PolygonWorker, WithoutAStoredResultTheSolverGetsNoIncumbent) {
  // Starts at -1 so that a solver that never ran is not mistaken for one that ran without an
  // incumbent, which gives 0.
  std::atomic<int> with_incumbent{-1};
  start([&](IrregularRefinedRequest p) -> Outcome {
    with_incumbent = p.warm_result.has_value() ? 1 : 0;
    return IrregularRefinedOutcome{};
  });
  EXPECT_EQ(submit_and_finish().status, JobStatus::Completed);
  EXPECT_EQ(with_incumbent.load(), 0);
}

// A job cancelled while queued (behind a held one) ends "cancelled" without
// a start or a stop reason; with a validated incumbent it keeps the reused
// record as its result.
class PolygonWorkerCancelledWhileQueued : public PolygonWorker {
 protected:
  // Holds a first job inside the solver, queues a second behind it, cancels the second and then
  // opens the gate. The two jobs differ in profile and seed, so the result shows whose settings it
  // carries.
  void run(bool with_incumbent) {
    if (with_incumbent) store_earlier_result("irregular-job-1-1", earlier_valid_result(), 10);
    Gate gate;
    start([&](IrregularRefinedRequest p) -> Outcome {
      gate.wait(p.stop.flag);
      return IrregularRefinedOutcome{};
    });
    auto first = submit_job(service_, SubmitIrregularJobArguments{"poly", SolveProfile::Quick, 1, 0});
    ASSERT_TRUE(first);
    // Waits until the first job is inside the solver. From then on the worker is occupied and the
    // next submission has to stay queued.
    gate.await_waiters(1);
    auto queued = submit_job(service_, SubmitIrregularJobArguments{"poly", SolveProfile::Strong, 9, 0});
    ASSERT_TRUE(queued);
    // Subscribed before the submission's "queued" event could be missed: the
    // subscription sees cancel_requested (2) and cancelled (3).
    auto watch = watch_job_events(service_, queued->id);
    ASSERT_TRUE(watch);
    // The cancel must come before the gate opens; otherwise the worker could take the second job
    // and start it, and the test would follow the path of a running job.
    ASSERT_TRUE(cancel_job(service_, queued->id));
    gate.open();
    const std::vector<JobEvent> events = drain(watch->events);
    ASSERT_EQ(kinds(events), (std::vector<JobEventKind>{JobEventKind::CancelRequested, JobEventKind::Cancelled}));
    // The "queued" event took number 1 before the subscription, so the first event seen here has
    // number 2.
    EXPECT_EQ(events[0].sequence, 2u);
    EXPECT_EQ(events[1].sequence, 3u);
    EXPECT_EQ(events[1].message, "irregular solve cancelled");
    const JobSnapshot done = finish(queued->id);
    EXPECT_EQ(done.status, JobStatus::Cancelled);
    EXPECT_FALSE(done.started_at_ms.has_value());
    EXPECT_EQ(done.result_available, with_incumbent);
    // The stored incumbent recorded 30 decoder evaluations. Zero shows that a reused record does
    // not bring the old search's counts into the new job.
    EXPECT_EQ(done.decoder_evaluations, 0u);
    EXPECT_EQ(stop_reason(store(), queued->id), "<null>");
    const auto result = result_of(queued->id);
    if (!with_incumbent) {
      EXPECT_FALSE(result.has_value());
    } else {
      ASSERT_TRUE(result.has_value());
      IrregularSolveJobResult incumbent = earlier_valid_result();
      // The worker passes on a fresh analysis with the incumbent, so the expected record needs one
      // as well; the stored one was left empty.
      incumbent.refined_analysis = *analyze_validated_irregular_result(project_, incumbent.refined);
      // Strong and 9 belong to the queued job. The stored result had Quick and 77, which must not
      // show through.
      EXPECT_EQ(*result, reuse_validated_incumbent(incumbent, SolveProfile::Strong, 9));
      auto stored = db_get_irregular_job(store(), queued->id);
      // The first test is for a query that worked, the second for a record that was found.
      ASSERT_TRUE(stored && *stored);
      EXPECT_EQ((*stored)->result, result);
    }
    // The solver of the first job still refers to the local gate, so this job has to end before
    // the function returns.
    finish(first->id);
  }
};

TEST_F(PolygonWorkerCancelledWhileQueued, WithoutAnIncumbentItEndsWithoutResult) { run(false); }
TEST_F(PolygonWorkerCancelledWhileQueued, WithAnIncumbentItReusesIt) { run(true); }

TEST_F(PolygonWorker, ReusingAnIncumbentKeepsItsLayoutAndClearsTheSearchRecord) {
  IrregularSolveJobResult incumbent = earlier_valid_result();
  // Marks the old baseline, to show that it is dropped: the incumbent's refined layout becomes
  // both the baseline and the refined layout of the reused record.
  incumbent.baseline->decoder = "old baseline";
  incumbent.refined_analysis.sheets.emplace_back();  // stands for the fresh analysis
  const IrregularSolveJobResult reused = reuse_validated_incumbent(incumbent, SolveProfile::Strong, 5);

  // Starts from a default record and sets just what reuse should carry. The 12 candidate states,
  // 40 local search evaluations, 900 ms and the earlier comparison error must therefore be gone.
  IrregularSolveJobResult expected;
  expected.project_id = "poly";
  expected.profile = SolveProfile::Strong;
  expected.seed = 5;
  expected.baseline = incumbent.refined;
  expected.baseline_analysis = incumbent.refined_analysis;
  expected.refined = incumbent.refined;
  expected.refined.decoder = "reused_validated_incumbent+contact";
  expected.refined_analysis = incumbent.refined_analysis;
  // The incumbent was certified, but the new job did no search of its own, so the status falls
  // back to BestKnown.
  expected.search_status = SearchStatus::BestKnown;
  expected.search_diagnostics.external_seed_used = true;
  expected.cancelled = true;
  EXPECT_EQ(reused, expected);
}

TEST_F(PolygonWorker, ASolverCancelledWithTheFlagSetEndsCancelledWithTheReusedIncumbent) {
  store_earlier_result("irregular-job-1-1", earlier_valid_result(), 10);
  start([&](IrregularRefinedRequest p) -> Outcome {
    while (!p.stop.cancel_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Ends the job cancelled because the stop was requested. The same error without a request ends
    // a job as failed, which the test of the failure texts covers.
    return std::unexpected(IrregularRefinedError::cancelled());
  });
  auto submitted = submit_job(service_, SubmitIrregularJobArguments{"poly", SolveProfile::Quick, 4, 0});
  ASSERT_TRUE(submitted);
  // A cancel sent before the start would take the queued path, which stores no stop reason, and
  // "user_stop" below would not appear.
  wait_running(submitted->id);
  ASSERT_TRUE(cancel_job(service_, submitted->id));
  const JobSnapshot done = finish(submitted->id);
  EXPECT_EQ(done.status, JobStatus::Cancelled);
  EXPECT_TRUE(done.result_available);
  EXPECT_EQ(stop_reason(store(), submitted->id), "user_stop");
  const auto result = result_of(submitted->id);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->refined.decoder, "reused_validated_incumbent+contact");
  // The seed is that of the cancelled job, not the 77 of the incumbent.
  EXPECT_EQ(result->seed, 4u);
}

TEST_F(PolygonWorker, SolverFailuresEndTheJobFailedWithTheirText) {
  struct Case {
    // A function rather than a ready Outcome, because the last case throws and the exception has
    // to arise inside the solver call.
    std::function<Outcome()> fail;
    std::string text;
  };
  // The text is built from the engine's own name for the error, so the expected string also pins
  // that name.
  const IrregularRefinedError engine = IrregularRefinedError::engine(
      refined::engine_error_name(refined::RefinedEngineError::LocalSearchEvaluationLimitExceeded));
  const std::vector<Case> cases = {
      {[] { return Outcome(std::unexpect, IrregularRefinedError::baseline("no stock")); },
       "irregular baseline failed: no stock"},
      {[] { return Outcome(std::unexpect, IrregularRefinedError::state_decode("bad order")); },
       "irregular state decode failed: bad order"},
      {[] { return Outcome(std::unexpect, IrregularRefinedError::no_validated_layout("3 rejected")); },
       "irregular search found no validated layout: 3 rejected"},
      {[engine] { return Outcome(std::unexpect, engine); },
       "irregular Refined search failed: LocalSearchEvaluationLimitExceeded"},
      // A cancelled error without a cancel request is a failure like any other.
      {[] { return Outcome(std::unexpect, IrregularRefinedError::cancelled()); }, "irregular solve cancelled"},
      {[]() -> Outcome { throw std::runtime_error("boom"); }, "solver failed: boom"},
  };
  // The solver answers case i once the test has subscribed to job i.
  std::atomic<std::size_t> released{0};
  // Counts the solver calls. Jobs are submitted one after another and awaited, so call i belongs
  // to case i.
  std::atomic<std::size_t> index{0};
  start([&](IrregularRefinedRequest) -> Outcome {
    // Call i waits until released exceeds i: job 0 goes on once released is 1, job 1 once it is 2.
    const std::size_t i = index++;
    while (released.load() <= i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return cases[i].fail();
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    auto submitted = submit_job(service_, SubmitIrregularJobArguments{"poly", SolveProfile::Quick, 1, 0});
    ASSERT_TRUE(submitted);
    auto watch = watch_job_events(service_, submitted->id);
    ASSERT_TRUE(watch);
    // Comes after the subscription, so the Failed event cannot go out before anyone listens for
    // it.
    released = i + 1;
    const JobSnapshot done = finish(submitted->id);
    EXPECT_EQ(done.status, JobStatus::Failed);
    EXPECT_EQ(done.error, cases[i].text);
    EXPECT_FALSE(done.result_available);
    const std::vector<JobEvent> events = drain(watch->events);
    ASSERT_FALSE(events.empty());
    // The text has to arrive in three places: the last event, the job's snapshot and the stored
    // record.
    EXPECT_EQ(events.back().kind, JobEventKind::Failed);
    EXPECT_EQ(events.back().message, cases[i].text);
    // A failure in the solver takes its own stop reason, even for the cancelled error, since no
    // stop was requested.
    EXPECT_EQ(stop_reason(store(), submitted->id), "failed");
    EXPECT_FALSE(result_of(submitted->id).has_value());
    auto stored = db_get_irregular_job(store(), submitted->id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->snapshot.error, cases[i].text);
  }
}

TEST_F(PolygonWorker, StopReasonsFollowTheFlagTheDeadlineAndTheOutcome) {
  // Time limit 0 finishes the profile even after a long search; a search
  // that overruns its one-second limit finished after it; an output marked
  // cancelled without a request still ends the job cancelled. The searches
  // take their time on the held solver clock, which moves only then.
  SolverClockHold clock;
  // One row describes a whole job: the limit it is submitted with, the time its search takes, what
  // the solver reports, and the status and reason that must follow.
  struct Case {
    std::uint64_t time_limit;
    std::chrono::milliseconds search;
    std::uint64_t output_cancelled;
    JobStatus status;
    std::string reason;
  };
  // The same 1100 ms gives two reasons. With limit 0 there is no deadline to miss; with a limit of
  // one second the search ends 100 ms late. In the last row the outcome sets the status, while the
  // reason stays "profile_finished" because nobody asked for a stop.
  const std::vector<Case> cases = {
      {0, std::chrono::milliseconds(0), 0, JobStatus::Completed, "profile_finished"},
      {0, std::chrono::milliseconds(1100), 0, JobStatus::Completed, "profile_finished"},
      {1, std::chrono::milliseconds(0), 0, JobStatus::Completed, "profile_finished"},
      {1, std::chrono::milliseconds(1100), 0, JobStatus::Completed, "finished_after_limit"},
      {0, std::chrono::milliseconds(0), 1, JobStatus::Cancelled, "profile_finished"},
  };
  std::atomic<std::size_t> index{0};
  std::atomic<bool> saw_deadline{false};
  start([&](IrregularRefinedRequest p) -> Outcome {
    const Case& c = cases[index.load()];
    saw_deadline = p.stop.deadline.has_value();
    // Lets the search appear to take its time by moving the held clock, without a real wait.
    clock.advance(c.search);
    IrregularRefinedOutcome out;
    out.cancelled = c.output_cancelled != 0;
    out.candidate_states = 6;
    return out;
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Set before the submission, because the solver may read it as soon as the job exists.
    index = i;
    auto submitted =
        submit_job(service_, SubmitIrregularJobArguments{"poly", SolveProfile::Quick, 1, cases[i].time_limit});
    ASSERT_TRUE(submitted);
    const JobSnapshot done = finish(submitted->id);
    EXPECT_EQ(done.status, cases[i].status);
    // A deadline is handed over exactly when the limit is not zero, so zero means no limit and not
    // one that has already passed.
    EXPECT_EQ(saw_deadline.load(), cases[i].time_limit != 0);
    EXPECT_EQ(stop_reason(store(), submitted->id), cases[i].reason);
    if (cases[i].status == JobStatus::Cancelled) {
      // The solver's own result is kept; its search diagnostics give the counts.
      const auto result = result_of(submitted->id);
      ASSERT_TRUE(result.has_value());
      EXPECT_TRUE(result->cancelled);
      EXPECT_TRUE(done.result_available);
    }
  }
}

TEST_F(PolygonWorker, ACancelDuringTheSearchKeepsTheSolversResult) {
  start([&](IrregularRefinedRequest p) -> Outcome {
    while (!p.stop.cancel_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    IrregularRefinedOutcome out;
    // A name to recognise this layout by, so that the stored result can be told from a reused
    // incumbent.
    out.refined.result.decoder = "best so far";
    out.diagnostics.decoder_evaluations = 8;
    return out;
  });
  auto submitted = submit_job(service_, SubmitIrregularJobArguments{"poly", SolveProfile::Quick, 1, 0});
  ASSERT_TRUE(submitted);
  wait_running(submitted->id);
  ASSERT_TRUE(cancel_job(service_, submitted->id));
  const JobSnapshot done = finish(submitted->id);
  EXPECT_EQ(done.status, JobStatus::Cancelled);
  EXPECT_EQ(done.decoder_evaluations, 8u);
  EXPECT_TRUE(done.result_available);
  EXPECT_EQ(stop_reason(store(), submitted->id), "user_stop");
  const auto result = result_of(submitted->id);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->refined.decoder, "best so far");
  // The solver left its own cancelled member untouched. The mark comes from the cancel request, so
  // a partial result is never stored as a finished one.
  EXPECT_TRUE(result->cancelled);
}

TEST_F(PolygonWorker, TheResultRecordIsBuiltFromTheSolversOutput) {
  start([&](IrregularRefinedRequest p) -> Outcome {
    IrregularRefinedOutcome out;
    // The baseline is optional and has to exist before its members are filled; a solver that
    // leaves it out is covered by the next test.
    out.baseline.emplace();
    out.baseline->result.decoder = "baseline";
    out.refined.result.project_id = p.project.id;
    out.refined.result.decoder = "refined";
    out.baseline->diagnostics.parts_placed = 4;
    out.refined.diagnostics.sheets_opened = 1;
    out.candidate_states = 21;
    out.local_search_evaluations = 12;
    out.diagnostics.decoder_evaluations = 33;
    out.diagnostics.feasible_evaluations = 31;
    out.diagnostics.wall_time_budget_ms = 123;  // not read: the budget below is
    out.diagnostics.primary_objective_certified = true;
    // The 900 microseconds test the rounding: 2500.9 ms must be stored as 2500.
    out.remaining_budget = std::chrono::milliseconds(2500) + std::chrono::microseconds(900);
    out.target_reached = true;
    // A real pause, so that the measured runtime has a known lower bound. The check has no upper
    // bound, because a busy machine may take longer.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return out;
  });
  auto submitted = submit_job(service_, SubmitIrregularJobArguments{"poly", SolveProfile::Strong, 11, 0});
  ASSERT_TRUE(submitted);
  const JobSnapshot done = finish(submitted->id);
  ASSERT_EQ(done.status, JobStatus::Completed);
  EXPECT_EQ(done.decoder_evaluations, 33u);
  EXPECT_EQ(done.feasible_evaluations, 31u);
  const auto r = result_of(submitted->id);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->project_id, "poly");
  EXPECT_EQ(r->profile, SolveProfile::Strong);
  EXPECT_EQ(r->seed, 11u);
  ASSERT_TRUE(r->baseline.has_value());
  EXPECT_EQ(r->baseline->decoder, "baseline");
  EXPECT_EQ(r->refined.decoder, "refined");
  EXPECT_EQ(r->baseline_diagnostics.parts_placed, 4u);
  EXPECT_EQ(r->refined_diagnostics.sheets_opened, 1u);
  EXPECT_EQ(r->candidate_states, 21u);
  EXPECT_EQ(r->local_search_evaluations, 12u);
  EXPECT_GE(r->refined_runtime_ms, 20u);
  // Comes from the remaining budget, cut down to whole milliseconds, and not from the 123 in the
  // solver's diagnostics.
  EXPECT_EQ(r->search_diagnostics.wall_time_budget_ms, 2500u);
  EXPECT_TRUE(r->search_diagnostics.primary_objective_certified);
  EXPECT_EQ(r->search_status, SearchStatus::CertifiedPrimaryAndWaste);
  EXPECT_FALSE(r->cancelled);
  // The service was started without a runtime, so there was no comparison run and neither its
  // result nor its error may be set.
  EXPECT_FALSE(r->packing_solver.has_value());
  EXPECT_FALSE(r->packing_solver_error.has_value());
  auto stored = db_get_irregular_job(store(), submitted->id);
  ASSERT_TRUE(stored && *stored);
  // What the service returns and what the store reads back must be equal, so a field lost in
  // writing or reading shows up here.
  EXPECT_EQ((*stored)->result, r);
  EXPECT_EQ((*stored)->snapshot, done);
}

// A solve whose contact decode did not finish has no baseline: the stored
// result says so (null), with an empty baseline analysis and counters, and
// reads back so.
TEST_F(PolygonWorker, AMissingBaselineIsStoredMissing) {
  start([&](IrregularRefinedRequest p) -> Outcome {
    IrregularRefinedOutcome out;
    out.refined.result.project_id = p.project.id;
    out.refined.result.decoder = "refined";
    // Gives the refined side values that differ from the defaults, so that the empty baseline
    // fields below cannot pass merely because the whole record is empty.
    out.refined.analysis.weak_sheet_indices = {0};
    out.refined.diagnostics.sheets_opened = 1;
    return out;
  });
  auto submitted = submit_job(service_, SubmitIrregularJobArguments{"poly", SolveProfile::Quick, 3, 2});
  ASSERT_TRUE(submitted);
  const JobSnapshot done = finish(submitted->id);
  ASSERT_EQ(done.status, JobStatus::Completed);
  auto stored = db_get_irregular_job(store(), submitted->id);
  // Checks three layers before the dereference: the query worked, the record exists and it holds a
  // result.
  ASSERT_TRUE(stored && *stored && (*stored)->result);
  const IrregularSolveJobResult& r = *(*stored)->result;
  EXPECT_FALSE(r.baseline.has_value());
  EXPECT_EQ(r.baseline_analysis, IrregularPackingAnalysis{});
  EXPECT_EQ(r.baseline_diagnostics, IrregularDecodeDiagnostics{});
  EXPECT_EQ(r.refined.decoder, "refined");
  EXPECT_EQ(r.refined_analysis.weak_sheet_indices, std::vector<std::uint64_t>{0});
  EXPECT_EQ(r.refined_diagnostics.sheets_opened, 1u);
}

// The seed provider with a fake PackingSolver run in place of the executable.
class PolygonSeedProvider : public PolygonWorker {
 protected:
  // What one call of the fake run received. The calls are recorded on the worker's thread and
  // checked by the test after the job has ended.
  struct RunCall {
    std::filesystem::path executable;
    SolveProfile profile{};
    std::uint64_t seed = 0;
    std::uint64_t copies = 0;
    BudgetDeadline deadline;
    // True when the run got the very flag the solver passed to its provider: the shared pointers
    // are compared, not the values they point to.
    bool stop_is_callers = false;
  };

  // Builds a runtime whose run starts no process and gives the same answer at every call, either a
  // run or an error. The function refers to the fixture, so jobs must have ended before the test
  // does.
  IrregularRuntimeConfig fake_runtime(std::expected<IrregularPackingSolverRun, PackingSolverError> answer) {
    IrregularRuntimeConfig runtime;
    runtime.executable = "/opt/packingsolver/irregular";
    runtime.work_dir = dir_.path() / "packingsolver-jobs";
    runtime.run = [this, answer](const std::filesystem::path& executable, const std::filesystem::path&,
                                 const IrregularNestingProject& project,
                                 SolveProfile profile, std::uint64_t seed, const StopFlag& stop,
                                 BudgetDeadline deadline) {
      // The call arrives on the worker's thread, so the list is extended under the lock.
      std::lock_guard lock(mutex_);
      calls_.push_back(RunCall{executable, profile, seed, project.parts[0].quantity, deadline,
                               stop == caller_stop_});
      return answer;
    };
    return runtime;
  }

  // A solver that calls its seed provider (when it has one) with a two-second
  // budget and keeps what it got.
  IrregularSolver seeding_solver() {
    return [this](IrregularRefinedRequest p) -> Outcome {
      // Recorded before anything else, so a test can tell a missing provider from one that failed.
      provided_ = static_cast<bool>(p.seed_provider);
      IrregularRefinedOutcome out;
      if (p.seed_provider) {
        // Taken just before the call, so the deadline minus this time cannot be less than the
        // budget that was asked for.
        before_call_ = BudgetClock::now();
        // The budget comes as seconds and nanoseconds, here 2 s and 500,000,000 ns, together 2.5
        // s. The flag is the fixture's own, not the job's, so a run can show that it was passed
        // through.
        auto seeded = p.seed_provider(p.project, 2, 500'000'000, caller_stop_);
        out.diagnostics.external_seed_used = seeded.has_value();
        if (seeded) out.refined.result = *seeded;
        // Keeps the text the solver itself was given, to be compared with the one in the job's
        // result.
        seed_error_ = seeded ? std::string() : seeded.error();
      }
      return out;
    };
  }

  // Decodes a layout for the current project_, so it has to be called after save_copies; otherwise
  // the layout would have the old number of copies.
  IrregularPackingSolverRun fake_run() {
    IrregularPackingSolverRun run;
    run.objective = "bin-packing";
    run.result = valid_layout(project_);
    run.result.decoder = "packingsolver";
    run.runtime_ms = 40;
    return run;
  }

  // Changes the fixture's copy and the stored project together, so that the layouts made here
  // still fit what the worker loads.
  void save_copies(std::uint64_t copies) {
    project_ = project_with_copies(copies);
    ASSERT_TRUE(db_save_irregular_project(store(), project_, 2));
  }

  std::mutex mutex_;
  std::vector<RunCall> calls_;
  // A separate flag that stays false. It serves to prove identity, not to stop anything.
  StopFlag caller_stop_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> provided_{false};
  BudgetClock::time_point before_call_;
  std::string seed_error_;
};

TEST_F(PolygonSeedProvider, TwentyFiveCopiesAndARuntimeGiveTheSolverAProviderWhoseRunTheResultKeeps) {
  save_copies(25);
  const IrregularPackingSolverRun run = fake_run();
  start(seeding_solver(), fake_runtime(run));
  EXPECT_TRUE(irregular_job_service_packing_solver_available(service_));
  const JobSnapshot done = submit_and_finish(0, 13);
  ASSERT_EQ(done.status, JobStatus::Completed);
  EXPECT_TRUE(provided_.load());
  // An ASSERT, because the checks below index the first call. It also shows that one provider call
  // leads to one run.
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].executable, "/opt/packingsolver/irregular");
  EXPECT_EQ(calls_[0].profile, SolveProfile::Standard);
  EXPECT_EQ(calls_[0].seed, 13u);
  EXPECT_EQ(calls_[0].copies, 25u);
  EXPECT_TRUE(calls_[0].stop_is_callers);
  ASSERT_TRUE(calls_[0].deadline.has_value());
  // The requested 2.5 s are the lower bound. The extra second allows for the time between the two
  // clock readings on a slow machine.
  const auto budget = *calls_[0].deadline - before_call_;
  EXPECT_GE(budget, std::chrono::milliseconds(2500));
  EXPECT_LT(budget, std::chrono::milliseconds(3500));
  const auto result = result_of(done.id);
  ASSERT_TRUE(result.has_value());
  // The run is kept whole in the result as the comparison, apart from the layout that the solver
  // used as its seed.
  EXPECT_EQ(result->packing_solver, run);
  EXPECT_FALSE(result->packing_solver_error.has_value());
  EXPECT_EQ(result->refined, run.result);  // the solver was given the run's layout
  EXPECT_TRUE(result->search_diagnostics.external_seed_used);
}

TEST_F(PolygonSeedProvider, AFailedRunLeavesItsTextInTheCompletedResult) {
  save_copies(30);
  start(seeding_solver(), fake_runtime(std::unexpected(PackingSolverError::exited(3, "bad instance"))));
  // A failed seed does not fail the job: the solver goes on without it and the job completes.
  const JobSnapshot done = submit_and_finish();
  ASSERT_EQ(done.status, JobStatus::Completed);
  EXPECT_EQ(seed_error_, "PackingSolver exited with 3: bad instance");
  const auto result = result_of(done.id);
  ASSERT_TRUE(result.has_value());
  // The same text reaches the solver through the provider's error and the reader through the
  // stored result.
  EXPECT_EQ(result->packing_solver_error, "PackingSolver exited with 3: bad instance");
  EXPECT_FALSE(result->packing_solver.has_value());
}

class PolygonWithoutSeedProvider : public PolygonSeedProvider {
 protected:
  void run(std::uint64_t copies, bool runtime) {
    save_copies(copies);
    // Starts as true so that false afterwards proves that the solver ran and found no provider;
    // the default false would prove nothing.
    provided_ = true;
    if (runtime) {
      start(seeding_solver(), fake_runtime(fake_run()));
    } else {
      start(seeding_solver());
    }
    const JobSnapshot done = submit_and_finish();
    ASSERT_EQ(done.status, JobStatus::Completed);
    EXPECT_FALSE(provided_.load());
    // With no provider there is nothing to trigger a run, so the fake must not have been called,
    // even where a runtime was given.
    EXPECT_TRUE(calls_.empty());
    const auto result = result_of(done.id);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->packing_solver.has_value());
    EXPECT_FALSE(result->packing_solver_error.has_value());
  }
};

// One copy below the 25 that give the solver a provider, with everything else in place.
TEST_F(PolygonWithoutSeedProvider, TwentyFourCopiesWithARuntime) { run(24, true); }
// Enough copies but no runtime: both conditions are needed.
TEST_F(PolygonWithoutSeedProvider, TwentyFiveCopiesWithoutARuntime) { run(25, false); }

TEST_F(PolygonSeedProvider, TheRunOfThisBuildVerifiesTheExecutableAndNeverClaimsALayout) {
  // The default run: the executable is checked right before the run, and no
  // PackingSolver run is part of this build.
  save_copies(25);
  // The run member keeps its default, so this test goes through the build's own run and not
  // through the fake.
  IrregularRuntimeConfig runtime;
  // A path that does not exist, so the check of the executable fails when it tries to open the
  // file.
  runtime.executable = dir_.path() / "missing-irregular";
  start(seeding_solver(), runtime);
  const JobSnapshot done = submit_and_finish();
  ASSERT_EQ(done.status, JobStatus::Completed);
  const auto result = result_of(done.id);
  ASSERT_TRUE(result.has_value());
  // The text is made of the general prefix, the full path and the system's message for a missing
  // file, so the reader learns which file was wanted.
  EXPECT_EQ(result->packing_solver_error,
            "PackingSolver is unavailable: Runtime " + (dir_.path() / "missing-irregular").string() +
                " cannot be opened: No such file or directory");
  EXPECT_FALSE(result->packing_solver.has_value());
  EXPECT_FALSE(result->search_diagnostics.external_seed_used);
}

TEST_F(PolygonSeedProvider, ALaterRunReplacesTheEarlierOneInTheSlot) {
  // Shared by the three runs below, as one job's slot would be if its solver asked for a seed more
  // than once.
  IrregularComparisonSlot slot;
  IrregularRuntimeConfig runtime = fake_runtime(std::unexpected(PackingSolverError::unavailable("first")));
  // Calls the run directly, without a service. The project has four copies here, so the threshold
  // of 25 is not applied at this level but where the provider is handed out.
  auto failed = run_packingsolver_seed(runtime, slot, SolveProfile::Quick, 1, project_, 1, 0, caller_stop_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "PackingSolver is unavailable: first");
  EXPECT_EQ(slot.packing_solver_error, "PackingSolver is unavailable: first");
  runtime = fake_runtime(fake_run());
  auto first = run_packingsolver_seed(runtime, slot, SolveProfile::Quick, 1, project_, 1, 0, caller_stop_);
  ASSERT_TRUE(first);
  IrregularPackingSolverRun second_run = fake_run();
  // The fake run normally reports 40 ms. With 99 the two runs differ, so the comparison shows that
  // the slot holds the later one.
  second_run.runtime_ms = 99;
  runtime = fake_runtime(second_run);
  ASSERT_TRUE(run_packingsolver_seed(runtime, slot, SolveProfile::Quick, 1, project_, 1, 0, caller_stop_));
  EXPECT_EQ(slot.packing_solver, second_run);
  // A success leaves an earlier error in place; the job takes both members.
  EXPECT_EQ(slot.packing_solver_error, "PackingSolver is unavailable: first");
}

}  // namespace
}  // namespace nesting
