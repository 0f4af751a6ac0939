// The selected-algorithm job service: a rectangle decoder run end to end,
// a polygon baseline that runs out of sheets failing with the stock's
// message, the algorithms this build lacks failing with their message, PackingSolver
// refusals and re-verification, the bounded queue, cancel while queued, a
// thrown exception, a result that cannot be stored, and the repair of an
// orphaned stored job.
#include "nesting_service/services/selected_job_service.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "nesting_service/services/job_core.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "packingsolver_test_util.hpp"
#include "service_test_util.hpp"

namespace nesting {
namespace {

using namespace service_test;
using Outcome = std::expected<SelectedRunOutput, SelectedRunError>;

// The fixture saves one project of each family and leaves the service unstarted, so a test picks
// its own solver and runtime through start(). Solvers written as lambdas hold references to locals
// of the test body, which die before service_, so a test has to bring its jobs to an end before it
// returns.
class SelectedService : public SharedStoreFixture {
 protected:
  // The base SetUp runs first because the saves below go through store(). The ids "p", "poly" and
  // "box" are the ones the tests submit against.
  void SetUp() override {
    SharedStoreFixture::SetUp();
    ASSERT_TRUE(db_save_project(store(), rect_project("p", {3, 2}), 1));
    IrregularNestingProject polygons = polygon_project("poly");
    polygons.schema_version = 2;  // the validator's versions
    polygons.geometry_version = 1;
    ASSERT_TRUE(db_save_irregular_project(store(), polygons, 1));
    BoxProject boxes = box_project("box");
    boxes.containers[0].cost_micros = 1;  // the validator wants a positive cost
    ASSERT_TRUE(db_save_box_project(store(), boxes, 1));
  }

  // One worker is the default, and the gated tests depend on it: while one run is held, later jobs
  // stay in the queue. A failed ASSERT here returns from this helper alone, not from the calling
  // test.
  void start(SelectedSolver solver, SelectedRuntimeConfig runtime = {}, std::uint64_t workers = 1) {
    auto started = selected_job_service_start(store_, workers, runtime, std::move(solver));
    ASSERT_TRUE(started.has_value()) << started.error();
    service_ = std::move(*started);
  }

  // Builds a request with a fixed seed. The time limit keeps the default of the struct, so a test
  // that cares about it sets it on the returned copy.
  static SelectedSolveRequest request(ProjectFamily family, SolverAlgorithm algorithm, std::string project) {
    SelectedSolveRequest r;
    r.family = family;
    r.algorithm = algorithm;
    r.project_id = std::move(project);
    r.seed = 3;
    return r;
  }

  // Polls the service until the job has a terminal status and returns that snapshot. A job held by
  // a closed gate cannot get there, so open the gate before calling this.
  JobSnapshot finish(const std::string& id) {
    return wait_terminal([&] { return get_job(service_, id); });
  }

  // Reads the reason from the run_contexts table directly, past the service. The "<no row>" marker
  // makes a missing row show up in a failed comparison as something other than a stored reason.
  std::string stop_reason(const std::string& id) {
    auto rows = query_column(store(), "SELECT stop_reason FROM run_contexts WHERE job_id=?1", {id});
    return rows.empty() ? "<no row>" : rows[0];
  }

  // Compares the whole snapshot in the database with the one the service reports, so a field
  // changed on one side alone fails the test. Call it after finish(), when neither side is still
  // moving.
  void expect_stored_as_live(const std::string& id) {
    auto stored = db_get_selected_job(store(), id);
    ASSERT_TRUE(stored && *stored);
    auto live = get_job(service_, id);
    ASSERT_TRUE(live);
    EXPECT_EQ((*stored)->snapshot, *live);
  }

  // As a member of the derived class it is destroyed before the members of the base fixture.
  SelectedJobService service_;
};

TEST_F(SelectedService, ARectangleDecoderRunCompletesWithItsAnalysis) {
  start(default_selected_solver({}));
  auto submitted = submit_job(service_, request(ProjectFamily::Rectangles,
                                                                 SolverAlgorithm::MaxrectsBssf, "p"));
  // The streamed text is evaluated only when the assertion fails, so error() is read only when
  // there is an error to read.
  ASSERT_TRUE(submitted) << describe(submitted.error());
  // Searching backwards from position 0 can match at position 0 alone, which makes this a prefix
  // test; the rest of the id is left open.
  EXPECT_EQ(submitted->id.rfind("selected-", 0), 0u);
  const JobSnapshot done = finish(submitted->id);
  EXPECT_EQ(done.status, JobStatus::Completed) << done.error.value_or("");
  EXPECT_EQ(done.decoder_evaluations, 1u);
  EXPECT_EQ(done.feasible_evaluations, 1u);
  EXPECT_EQ(stop_reason(submitted->id), "profile_finished");
  auto run = selected_job_service_result(service_, submitted->id);
  // The first test is for the call having succeeded, the second for a result being there; both are
  // needed before the double dereference below.
  ASSERT_TRUE(run && *run);
  EXPECT_EQ((*run)->algorithm, SolverAlgorithm::MaxrectsBssf);
  EXPECT_FALSE((*run)->external.has_value());
  ASSERT_TRUE((*run)->analysis && (*run)->analysis->is_object());
  // Together with the check for "waste" this pins the analysis to that single key, so a metric
  // added to it has to be added here too.
  EXPECT_EQ((*run)->analysis->size(), 1u);
  EXPECT_TRUE((*run)->analysis->contains("waste"));
  expect_stored_as_live(submitted->id);
  // The job list of a project must give the same snapshot as the lookup by id, not a shortened
  // form of it.
  auto listed = selected_job_service_list(service_, ProjectFamily::Rectangles, "p");
  ASSERT_TRUE(listed && listed->size() == 1);
  EXPECT_EQ((*listed)[0], done);
}

TEST_F(SelectedService, AnExecutableThatDoesNotVerifyNeverRuns) {
  // The file exists and can be read, so the runs get as far as comparing its content and fail
  // there. Both families point at this same file, and the error text tells which check refused it.
  const std::filesystem::path fake = dir_.path() / "packingsolver-box";
  std::ofstream(fake) << "not a verified executable";
  SelectedRuntimeConfig runtime;
  runtime.box_runtime = BoxRuntimeConfig{fake, dir_.path() / "box-comparisons", nullptr};
  runtime.rectangle_executable = fake;
  runtime.work_dir = dir_.path() / "selected-solvers";
  start(default_selected_solver(runtime), runtime);
  struct Case {
    SelectedSolveRequest request;
    std::string error;
  };
  const Case cases[] = {
      // The runs verify the executable themselves before anything runs.
      {request(ProjectFamily::Boxes, SolverAlgorithm::PackingSolver, "box"),
       "PackingSolver box executable does not match the trusted linux-x64 SHA-256."},
      {request(ProjectFamily::Rectangles, SolverAlgorithm::PackingSolver, "p"),
       "PackingSolver rectangle executable does not match the trusted linux-x64 SHA-256."},
  };
  // Both submissions are accepted and the refusal appears as a failed job: submitting does not
  // verify the content of the executable. The error is an optional, so a job without an error
  // would compare unequal as well.
  for (const Case& c : cases) {
    auto submitted = submit_job(service_, c.request);
    ASSERT_TRUE(submitted) << describe(submitted.error());
    const JobSnapshot done = finish(submitted->id);
    EXPECT_EQ(done.status, JobStatus::Failed);
    EXPECT_EQ(done.error, c.error);
    EXPECT_FALSE(done.result_available);
    EXPECT_EQ(stop_reason(submitted->id), "failed");
    expect_stored_as_live(submitted->id);
  }
  // The executable is checked again before the run: once it is gone the run
  // reports that, not a stale verification.
  std::filesystem::remove(fake);
  auto submitted = submit_job(service_, request(ProjectFamily::Boxes, SolverAlgorithm::PackingSolver, "box"));
  ASSERT_TRUE(submitted);
  // With the file gone the text comes from opening it, not from the hash comparison seen in the
  // loop above.
  EXPECT_EQ(finish(submitted->id).error,
            "Runtime " + fake.string() + " cannot be opened: No such file or directory");
}

TEST_F(SelectedService, ABoxRunUsesTheBoxRuntimeAndItsWorkDirectory) {
  // The box runtime trusts its stand-in through its own manifest (the
  // embedded one never would), and its runs are made in its work directory,
  // not in the selected service's.
  packingsolver_test::ExecDir exec;
  // The script writes to standard error and exits with 2. The job's error expected below carries
  // the exit code and not the word "broken". It must be on disk before the manifest that vouches
  // for it is made.
  const auto stand_in = exec.write_file("packingsolver_box", "#!/bin/sh\necho broken >&2\nexit 2\n");
  SelectedRuntimeConfig runtime;
  runtime.work_dir = exec.path() / "selected-solvers";
  runtime.box_runtime = BoxRuntimeConfig{
      stand_in, exec.path() / "box-comparisons",
      std::make_shared<const RuntimeManifest>(
          packingsolver_test::manifest_for(RuntimeKind::Box, stand_in, "packingsolver_box"))};
  start(default_selected_solver(runtime), runtime);
  auto submitted = submit_job(service_, request(ProjectFamily::Boxes, SolverAlgorithm::PackingSolver, "box"));
  ASSERT_TRUE(submitted) << describe(submitted.error());
  const JobSnapshot done = finish(submitted->id);
  EXPECT_EQ(done.status, JobStatus::Failed);
  EXPECT_EQ(done.error, "Native solver failed: exit code 2");
  std::vector<std::filesystem::path> runs;
  // The directory of a failed run is still there after the job has ended. That lets the test count
  // the runs made, expecting exactly one, and look at the input left in it.
  for (const auto& entry : std::filesystem::directory_iterator(exec.path() / "box-comparisons"))
    runs.push_back(entry.path());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].filename().string().rfind("box-", 0), 0u) << runs[0];
  // The input file was written for the run although the executable solved nothing, and the work
  // directory of the selected service was not even created.
  EXPECT_TRUE(std::filesystem::exists(runs[0] / "items.csv"));
  EXPECT_FALSE(std::filesystem::exists(runtime.work_dir));
}

TEST_F(SelectedService, PolygonAndBoxBaselinesRunTheirDecoders) {
  SelectedRuntimeConfig runtime;
  start(default_selected_solver(runtime), runtime);
  for (const ProjectFamily family : {ProjectFamily::Polygons, ProjectFamily::Boxes}) {
    // Both families go through the same Baseline algorithm value; the family of the request
    // decides which decoder runs, as the two solution formats below show.
    auto submitted = submit_job(
        service_, request(family, SolverAlgorithm::Baseline, family == ProjectFamily::Polygons ? "poly" : "box"));
    ASSERT_TRUE(submitted) << describe(submitted.error());
    const JobSnapshot done = finish(submitted->id);
    ASSERT_EQ(done.status, JobStatus::Completed) << done.error.value_or("");
    auto run = selected_job_service_result(service_, submitted->id);
    ASSERT_TRUE(run && *run);
    const nlohmann::json& solution = (*run)->solution;
    // The two decoders name themselves under different keys, "decoder" and "algorithm". The
    // polygon run also brings an analysis, while the box run leaves it empty.
    if (family == ProjectFamily::Polygons) {
      EXPECT_EQ(solution["decoder"], "irregular_contact_v1");
      EXPECT_TRUE(solution["validation"]["valid"].get<bool>());
      EXPECT_TRUE((*run)->analysis.has_value());
    } else {
      EXPECT_EQ(solution["algorithm"], "extreme_points");
      EXPECT_FALSE((*run)->analysis.has_value());
    }
    EXPECT_EQ(stop_reason(submitted->id), "profile_finished");
    expect_stored_as_live(submitted->id);
  }
}

TEST_F(SelectedService, APolygonBaselineShortOfSheetsFailsNamingTheStockThatRanOut) {
  // Saved here and not in SetUp, since no other test needs a project whose stock is too small for
  // its parts.
  ASSERT_TRUE(db_save_irregular_project(store(), sheet_short_polygon_project("short"), 1));
  SelectedRuntimeConfig runtime;
  start(default_selected_solver(runtime), runtime);
  auto submitted = submit_job(service_, request(ProjectFamily::Polygons, SolverAlgorithm::Baseline, "short"));
  ASSERT_TRUE(submitted) << describe(submitted.error());
  const JobSnapshot done = finish(submitted->id);
  EXPECT_EQ(done.status, JobStatus::Failed);
  EXPECT_EQ(done.error, "the available sheets ran out before all parts were placed (sheet: 2)");
}

// These refusals come back from submit_job itself, in contrast to the executable that fails
// verification, which is found out during the run.
TEST_F(SelectedService, SubmissionRefusals) {
  SelectedRuntimeConfig runtime;
  runtime.rectangle_executable = dir_.path() / "missing-packingsolver";
  start(default_selected_solver(runtime), runtime);
  struct Case {
    SelectedSolveRequest request;
    std::string text;
  };
  SelectedSolveRequest too_long = request(ProjectFamily::Rectangles, SolverAlgorithm::MaxrectsBssf, "p");
  // One second above the limit of 86400, which is 24 times 3600, so this is the smallest whole
  // number that must be refused.
  too_long.time_limit_seconds = 86401;
  // The order of the checks shows in the cases. An algorithm that does not fit the family is
  // reported even though the project "missing" does not exist, so that check comes before the
  // lookup. PackingSolver is refused for rectangles because the configured path has no file, and
  // for polygons with no executable configured.
  const Case cases[] = {
      {too_long, "invalid project: Time limit must be between 0 and 86400 seconds."},
      {request(ProjectFamily::Rectangles, SolverAlgorithm::Baseline, "missing"),
       "invalid project: Algorithm does not support this problem family"},
      {request(ProjectFamily::Boxes, SolverAlgorithm::GuillotineBssf, "missing"),
       "invalid project: Algorithm does not support this problem family"},
      {request(ProjectFamily::Rectangles, SolverAlgorithm::MaxrectsBssf, "missing"), "project not found: missing"},
      {request(ProjectFamily::Rectangles, SolverAlgorithm::PackingSolver, "p"),
       "invalid project: PackingSolver is unavailable for this family"},
      {request(ProjectFamily::Polygons, SolverAlgorithm::PackingSolver, "poly"),
       "invalid project: PackingSolver is unavailable for this family"},
  };
  for (const Case& c : cases) {
    auto refused = submit_job(service_, c.request);
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(describe(refused.error()), c.text);
  }
  // A refused request leaves no row behind. The full queue in the next test differs: there the job
  // is stored and kept as failed.
  EXPECT_EQ(query_int(store(), "SELECT COUNT(*) FROM selected_jobs"), 0);
}

TEST_F(SelectedService, AFullQueueRefusesAtOnceAndKeepsTheJobAsFailed) {
  Gate gate;
  // The solver blocks on the gate, so the single worker stays busy with the first job while the
  // test fills the queue.
  start([&](const SelectedRunInput&, const StopToken&) -> Outcome {
    gate.wait();
    return SelectedRunOutput{nlohmann::json::object(), std::nullopt, 1, std::nullopt};
  });
  const SelectedSolveRequest r = request(ProjectFamily::Rectangles, SolverAlgorithm::MaxrectsBssf, "p");
  std::vector<std::string> ids;
  ids.push_back(submit_job(service_, r)->id);
  // Waits until the worker has taken the first job out of the queue. Without this the job could
  // still hold a slot, and the last submission of the loop would be refused.
  gate.await_waiters(1);
  // With the first job running, the queue takes exactly kSelectedQueueCapacity more. In total that
  // makes capacity plus one accepted jobs, and the submission after the loop is the first one
  // over.
  for (std::size_t i = 0; i < kSelectedQueueCapacity; ++i) {
    auto submitted = submit_job(service_, r);
    ASSERT_TRUE(submitted) << i;
    ids.push_back(submitted->id);
  }
  auto refused = submit_job(service_, r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(describe(refused.error()), "solver queue is full; retry after a job finishes");
  auto stored = db_list_selected_jobs(store(), ProjectFamily::Rectangles, "p");
  ASSERT_TRUE(stored);
  // Counts by status and text, so exactly one row, that of the refused submission, may match; the
  // accepted jobs are still queued or running at this point.
  std::size_t failed = 0;
  for (const JobSnapshot& s : *stored)
    if (s.status == JobStatus::Failed && s.error == "Solver queue unavailable") ++failed;
  EXPECT_EQ(failed, 1u);
  // One opening is enough for the whole queue: the gate stays open, and the later runs pass
  // through their wait. Every accepted job is then waited for, as the solver uses the local gate.
  gate.open();
  for (const std::string& id : ids) EXPECT_EQ(finish(id).status, JobStatus::Completed);
}

TEST_F(SelectedService, AJobCancelledWhileQueuedStillStartsThenEndsCancelled) {
  Gate gate;
  std::atomic<int> runs{0};
  start([&](const SelectedRunInput&, const StopToken&) -> Outcome {
    // Counted before the wait, so the number tells how many jobs reached the solver at all.
    ++runs;
    gate.wait();
    return SelectedRunOutput{nlohmann::json::object(), std::nullopt, 1, std::nullopt};
  });
  const SelectedSolveRequest r = request(ProjectFamily::Rectangles, SolverAlgorithm::SkylineBottomLeft, "p");
  auto blocker = submit_job(service_, r);
  // Makes sure the blocker occupies the worker, so that the next job is certain to be queued when
  // it is cancelled.
  gate.await_waiters(1);
  auto queued = submit_job(service_, r);
  ASSERT_TRUE(blocker && queued);
  // The watch is taken before the cancel, so that the cancel request is the first event it sees.
  auto watch = watch_job_events(service_, queued->id);
  ASSERT_TRUE(watch);
  ASSERT_TRUE(cancel_job(service_, queued->id));
  gate.open();
  const JobSnapshot done = finish(queued->id);
  EXPECT_EQ(done.status, JobStatus::Cancelled);
  EXPECT_EQ(done.error, "Solver cancelled");
  EXPECT_EQ(stop_reason(queued->id), "user_stop");
  // The one call is the blocker's. The cancelled job is started and ended by the service without
  // its solver being called, which is why its events include Started although nothing ran.
  EXPECT_EQ(runs.load(), 1);
  const std::vector<JobEvent> events = drain(watch->events);
  EXPECT_EQ(kinds(events), (std::vector<JobEventKind>{JobEventKind::CancelRequested, JobEventKind::Started,
                                                      JobEventKind::Cancelled}));
  // The numbers run 1, 2, 3 for cancel requested, started and cancelled, without a gap. Numbering
  // starts with the cancel request, so the submission itself used up no number.
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].sequence, i + 1);
  EXPECT_EQ(events.back().message, "Selected algorithm finished");
  // The blocker has to end before the local gate and counter go away, since its solver refers to
  // both.
  finish(blocker->id);
  EXPECT_EQ(describe(cancel_job(service_, queued->id).error()),
            "job is already finished: " + queued->id);
}

// What a run reports while it goes reaches the job's snapshot and its
// watchers as a progress event before the job ends.
TEST_F(SelectedService, ARunsProgressReachesTheJobWhileItRuns) {
  // The run reports only once the watch is subscribed, so the event cannot
  // pass before the watch exists.
  Gate watched;
  // The second gate holds the run after its report, so that the snapshot below can be read while
  // the job is still running.
  Gate gate;
  start([&](const SelectedRunInput& input, const StopToken&) -> Outcome {
    watched.wait();
    input.progress(3, 2);
    gate.wait();
    return SelectedRunOutput{nlohmann::json::object(), std::nullopt, 0, std::nullopt};
  });
  auto submitted = submit_job(service_, request(ProjectFamily::Boxes, SolverAlgorithm::Baseline, "box"));
  ASSERT_TRUE(submitted) << describe(submitted.error());
  auto watch = watch_job_events(service_, submitted->id);
  watched.open();
  ASSERT_TRUE(watch);
  // A waiter on this gate means that the progress call has already returned, so the counts 3 and 2
  // must be in the snapshot by now.
  gate.await_waiters(1);
  auto running = get_job(service_, submitted->id);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->status, JobStatus::Running);
  EXPECT_EQ(running->decoder_evaluations, 3u);
  EXPECT_EQ(running->feasible_evaluations, 2u);
  gate.open();
  finish(submitted->id);
  const std::vector<JobEvent> events = drain(watch->events);
  // The stream also carries other kinds of events, so the first progress event is searched for
  // instead of being expected at a fixed place.
  const auto progress = std::find_if(events.begin(), events.end(),
                                     [](const JobEvent& e) { return e.kind == JobEventKind::Progress; });
  ASSERT_NE(progress, events.end());
  EXPECT_EQ(progress->status, JobStatus::Running);
  EXPECT_EQ(progress->decoder_evaluations, 3u);
  EXPECT_EQ(progress->feasible_evaluations, 2u);
  EXPECT_EQ(progress->message, "3 PackingSolver solutions counted");
}

// A box PackingSolver run tells its job of what it counts while the
// executable runs: each solution the stand-in reports is a progress event
// with more evaluations, and its one certificate that passes is feasible.
// The stand-in starts once the watch exists and reports its next solution
// only after the test has seen the event of the last one and waited past the
// publishing interval, so that no report falls under the rate limit.
TEST_F(SelectedService, APackingSolverRunsProgressEventsCarryRisingCounts) {
  const packingsolver_test::ExecDir exec;
  // Common prefix of the signal files go-0 to go-3, through which the test steps the script
  // forward.
  const std::string go = (exec.path() / "go-").string();
  // The script finds the path after --certificate, then steps through the signals. Each wait polls
  // 400 times at 0.05 seconds, about 20 seconds, then goes on, so it cannot hang for good. The
  // certificate is written under a temporary name and moved into place, so a reader does not meet
  // it half written. It appears before "solution 1" and is not replaced, so solutions 2 and 3
  // raise the evaluation count alone. The last wait keeps the process alive until the third event
  // was seen.
  const std::filesystem::path exe = exec.write_file(
      "packingsolver_box",
      "#!/bin/sh\n"
      "while [ $# -gt 0 ]; do [ \"$1\" = --certificate ] && cert=\"$2\"; shift; done\n"
      "wait_for() { i=0; while [ ! -e '" + go + "'\"$1\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; }\n"
      "wait_for 0\n"
      "printf 'TYPE,ID,COPIES,BIN,X,Y,Z,LX,LY,LZ,ROTATION\\nBIN,0,1,0,0,0,0,100,100,100,\\n"
      "ITEM,0,1,0,0,0,0,10,20,30,XYZ\\n' > \"$cert.tmp\" && mv \"$cert.tmp\" \"$cert\"\n"
      "echo 'solution 1'\nwait_for 1\necho 'solution 2'\nwait_for 2\necho 'solution 3'\nwait_for 3\n");
  SelectedRuntimeConfig runtime;
  runtime.box_runtime = BoxRuntimeConfig{
      exe, exec.path() / "work",
      std::make_shared<const RuntimeManifest>(packingsolver_test::manifest_for(RuntimeKind::Box, exe, "box")), {}};
  start(default_selected_solver(runtime), runtime);
  auto submitted = submit_job(service_, request(ProjectFamily::Boxes, SolverAlgorithm::PackingSolver, "box"));
  ASSERT_TRUE(submitted) << describe(submitted.error());
  auto watch = watch_job_events(service_, submitted->id);
  ASSERT_TRUE(watch);
  // The script tests only that the file exists; the content does not matter.
  const auto touch = [&](int n) { std::ofstream(go + std::to_string(n)) << "go"; };
  touch(0);
  std::vector<JobEvent> progress;
  // Round n waits for the event of solution n and then creates go-n, which releases solution n +
  // 1. In the third round go-3 releases no further solution but lets the script exit.
  for (int n = 1; n <= 3; ++n) {
    for (;;) {
      EventReceive got = watch->events.receive(std::chrono::seconds(20));
      ASSERT_EQ(got.kind, EventReceive::Kind::Event) << "no progress event " << n;
      // A run that ended early is reported here at once with its message, instead of the loop
      // waiting for a progress event that cannot come.
      ASSERT_FALSE(is_terminal(got.event.status)) << got.event.message;
      // Events of other kinds, such as the start of the job, are passed over without counting as a
      // round.
      if (got.event.kind != JobEventKind::Progress) continue;
      progress.push_back(std::move(got.event));
      break;
    }
    // The 50 milliseconds are a margin on top of the interval, so that the next report does not
    // land right on its edge.
    std::this_thread::sleep_for(kProgressPublishInterval + std::chrono::milliseconds(50));
    touch(n);
  }
  const JobSnapshot done = finish(submitted->id);
  EXPECT_EQ(done.status, JobStatus::Completed) << done.error.value_or("");
  ASSERT_EQ(progress.size(), 3u);
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].status, JobStatus::Running);
    // The evaluations go 1, 2, 3 while the feasible count stays at 1 throughout, because the
    // script delivers a single certificate.
    EXPECT_EQ(progress[i].decoder_evaluations, i + 1);
    EXPECT_EQ(progress[i].feasible_evaluations, 1u);
    EXPECT_EQ(progress[i].message, std::to_string(i + 1) + " PackingSolver solutions counted");
  }
}

// A run that ends in an error after its job was cancelled ends as its
// algorithm says: a stop leaves the job cancelled with the algorithm's text,
// a failure fails it although the flag is set.
TEST_F(SelectedService, ACancelledRunEndsAsItsAlgorithmSays) {
  struct Case {
    SelectedRunError error;
    JobStatus status;
  };
  const std::vector<Case> cases = {
      {SelectedRunError::stopped("Packing interrupted"), JobStatus::Cancelled},
      {SelectedRunError::failed("PackingSolver unavailable"), JobStatus::Failed},
  };
  // Serves two purposes: it picks the case for a run, and it tells the test that the run has
  // begun.
  std::atomic<std::size_t> calls{0};
  // The return type is spelled out so that the unexpected value converts to Outcome; the lambda
  // refers to the local cases, which outlive its runs.
  start([&](const SelectedRunInput&, const StopToken& stop) -> Outcome {
    // The old value is the index, so the first run takes case 0. This matches the loop below
    // because a job is submitted only after the one before it has finished.
    const std::size_t i = calls++;
    while (!stop.cancel_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unexpected(cases[i].error);
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto submitted = submit_job(service_, request(ProjectFamily::Rectangles, SolverAlgorithm::MaxrectsBssf, "p"));
    ASSERT_TRUE(submitted);
    while (calls.load() <= i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait above ends once the counter has passed i, so the cancel meets a run already inside
    // the solver. Cancelled while still queued, the job would end without the solver being called,
    // and its error would go untested.
    ASSERT_TRUE(cancel_job(service_, submitted->id));
    const JobSnapshot done = finish(submitted->id);
    EXPECT_EQ(done.status, cases[i].status) << cases[i].error.message;
    EXPECT_EQ(done.error, cases[i].error.message);
    // The stop reason records the user's request in both cases, even where the job's status is
    // Failed.
    EXPECT_EQ(stop_reason(submitted->id), "user_stop");
  }
}

TEST_F(SelectedService, AThrowingAlgorithmFailsItsJobAndTheWorkerGoesOn) {
  std::atomic<int> calls{0};
  start([&](const SelectedRunInput&, const StopToken&) -> Outcome {
    // Only the first call throws. Its text does not reach the job, which gets the fixed message
    // checked below.
    if (calls++ == 0) throw std::logic_error("index out of range");
    return SelectedRunOutput{nlohmann::json::object(), std::nullopt, 1, std::nullopt};
  });
  const SelectedSolveRequest r = request(ProjectFamily::Rectangles, SolverAlgorithm::GuillotineBssf, "p");
  auto first = submit_job(service_, r);
  auto second = submit_job(service_, r);
  ASSERT_TRUE(first && second);
  const JobSnapshot failed = finish(first->id);
  EXPECT_EQ(failed.status, JobStatus::Failed);
  EXPECT_EQ(failed.error, "Selected solver panicked");
  // There is a single worker, so the second job can complete only if that worker outlived the
  // exception of the first.
  EXPECT_EQ(finish(second->id).status, JobStatus::Completed);
}

TEST_F(SelectedService, AResultThatCannotBeStoredFailsTheJob) {
  // Holds the run back until the watch is taken, so that the watch is there before the final
  // event.
  Gate gate;
  start([&](const SelectedRunInput&, const StopToken&) -> Outcome {
    gate.wait();
    return SelectedRunOutput{nlohmann::json::object(), std::nullopt, 1, std::nullopt};
  });
  // The trigger aborts just those updates that set a result. The update that marks the job as
  // running has none and goes through, so the failure hits the moment the finished run is stored.
  exec_sql(store(),
           "CREATE TRIGGER refuse_result BEFORE UPDATE ON selected_jobs WHEN NEW.result_json IS NOT NULL "
           "BEGIN SELECT RAISE(ABORT,'disk full'); END");
  auto submitted = submit_job(service_, request(ProjectFamily::Rectangles,
                                                                 SolverAlgorithm::MaxrectsBssf, "p"));
  ASSERT_TRUE(submitted);
  auto watch = watch_job_events(service_, submitted->id);
  gate.open();
  const JobSnapshot done = finish(submitted->id);
  EXPECT_EQ(done.status, JobStatus::Failed);
  // Only the beginning is compared; what follows is the database's own text.
  EXPECT_EQ(done.error->rfind("Result persistence failed: database error: ", 0), 0u) << *done.error;
  ASSERT_TRUE(watch);
  const std::vector<JobEvent> events = drain(watch->events);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, JobEventKind::Failed);
  auto stored = db_get_selected_job(store(), submitted->id);
  ASSERT_TRUE(stored && *stored);
  // Here the live job and its row differ on purpose, so expect_stored_as_live would not hold.
  EXPECT_EQ((*stored)->snapshot.status, JobStatus::Running);  // the row keeps its earlier state
}

TEST_F(SelectedService, AStoredUnfinishedJobOfAnEarlierProcessIsRepairedOnRead) {
  start(default_selected_solver({}));
  // The row goes in after the service has started, so the repair must come from the read below and
  // not from a pass over the table at startup.
  insert_selected_job(store(), "rectangles", "selected-1-1-1", "p", "running");
  auto got = get_job(service_, "selected-1-1-1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, JobStatus::Failed);
  EXPECT_EQ(got->error, "Selected solver interrupted by service restart");
  auto stored = db_get_selected_job(store(), "selected-1-1-1");
  ASSERT_TRUE(stored && *stored);
  // The repair is written back to the row, not merely shown in the answer.
  EXPECT_EQ((*stored)->snapshot, *got);
  // The repaired job can be read but not watched. Cancelling it is answered from its finished
  // state, so the two calls give different errors for the same id.
  EXPECT_EQ(describe(watch_job_events(service_, "selected-1-1-1").error()),
            "job not found: selected-1-1-1");
  EXPECT_EQ(describe(cancel_job(service_, "selected-1-1-1").error()),
            "job is already finished: selected-1-1-1");
}

}  // namespace
}  // namespace nesting

#ifdef BUILT_PACKINGSOLVER_DIR
namespace nesting {
namespace {

// The build's own executables, trusted by the manifest the build embedded:
// an order with two board sizes, a box order and a polygon order solved end
// to end, each certificate validated again by the run.
TEST_F(SelectedService, TheBuiltExecutablesSolveThroughTheService) {
  // The path comes from the build through the macro that also switches this test on; without it
  // the test is not compiled.
  const std::filesystem::path dir = BUILT_PACKINGSOLVER_DIR;
  ASSERT_TRUE(db_save_project(store(), two_board_rect_project("two-sizes"), 1));
  SelectedRuntimeConfig runtime;
  runtime.work_dir = dir_.path() / "selected-solvers";
  runtime.rectangle_executable = dir / "packingsolver_rectangle";
  runtime.box_runtime = BoxRuntimeConfig{dir / "packingsolver_box", dir_.path() / "box-comparisons", nullptr};
  runtime.irregular_executable = dir / "packingsolver_irregular";
  start(default_selected_solver(runtime), runtime);
  for (auto [family, project] : {std::pair{ProjectFamily::Rectangles, "two-sizes"}, std::pair{ProjectFamily::Boxes, "box"},
                                 std::pair{ProjectFamily::Polygons, "poly"}}) {
    SCOPED_TRACE(project);
    SelectedSolveRequest r = request(family, SolverAlgorithm::PackingSolver, project);
    // Bounds each solver run to 20 seconds, so the three orders together stay within a predictable
    // time.
    r.time_limit_seconds = 20;
    auto submitted = submit_job(service_, r);
    ASSERT_TRUE(submitted) << describe(submitted.error());
    auto watch = watch_job_events(service_, submitted->id);
    ASSERT_TRUE(watch);
    const JobSnapshot done = finish(submitted->id);
    ASSERT_EQ(done.status, JobStatus::Completed) << done.error.value_or("");
    if (family == ProjectFamily::Boxes) {
      // The certificates the box run read showed as progress while it ran.
      const std::vector<JobEvent> events = drain(watch->events);
      // One event must have both counts above zero, which proves that a certificate was read and
      // accepted before the run ended. The check is made for boxes alone.
      EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const JobEvent& e) {
        return e.kind == JobEventKind::Progress && e.decoder_evaluations > 0 && e.feasible_evaluations > 0;
      }));
    }
    auto run = selected_job_service_result(service_, submitted->id);
    ASSERT_TRUE(run && *run);
    // A PackingSolver run fills in the external part of the result, which the rectangle decoder
    // run in the first test leaves empty.
    ASSERT_TRUE((*run)->external.has_value());
    EXPECT_EQ((*run)->solution["validation"]["valid"], true) << (*run)->solution.dump();
  }
}

}  // namespace
}  // namespace nesting
#endif
