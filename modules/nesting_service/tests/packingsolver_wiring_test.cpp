// The PackingSolver executables as the job services reach them: the box
// job's comparison run through the box job service (the build's executable,
// a failing stand-in and an untrusted file), the rectangle run handle that
// start-up builds and the Refined rectangle solver receives as its native
// repair service, and the call-once forms of the job workers' callables.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "nesting_core/validation.hpp"
#include "nesting_service/services/box_job_service.hpp"
#include "nesting_service/services/irregular_job_service.hpp"
#include "nesting_service/services/rectangle_job_service.hpp"
#include "nesting_service/services/rectangle_refined.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "packingsolver_test_util.hpp"
#include "service_test_util.hpp"

namespace nesting {
namespace {

using namespace service_test;
using packingsolver_test::ExecDir;

// ---- The box job's comparison run through the service ----

class BoxComparison : public SharedStoreFixture {
 protected:
  void SetUp() override {
    SharedStoreFixture::SetUp();
    // Three boxes that one container holds.
    BoxProject order = box_project("box");
    order.containers[0].cost_micros = 1000;
    ASSERT_TRUE(db_save_box_project(store(), order, 1));
  }

  // A box job with the comparison requested, over a solver that returns an
  // empty packing at once; the job's stored result.
  BoxJobResult compare(BoxRuntimeConfig runtime) {
    auto started = box_job_service_start(
        store_, 1, [](const RefinedBoxRequest&) { return std::expected<PackingOutput, BoxPackingError>(PackingOutput{}); },
        std::move(runtime));
    EXPECT_TRUE(started.has_value());
    if (!started) return {};
    BoxJobService service = std::move(*started);
    auto submitted = submit_job(service, SubmitBoxJobArguments{"box", SolveProfile::Quick, 1, true, 0});
    EXPECT_TRUE(submitted) << describe(submitted.error());
    if (!submitted) return {};
    const JobSnapshot done = wait_terminal([&] { return get_job(service, submitted->id); });
    // The comparison never decides the job's status.
    EXPECT_EQ(done.status, JobStatus::Completed) << done.error.value_or("");
    auto stored = db_get_box_job(store(), submitted->id);
    EXPECT_TRUE(stored && *stored && (*stored)->result);
    if (!stored || !*stored || !(*stored)->result) return {};
    return *(*stored)->result;
  }

  ExecDir exec_;
};

TEST_F(BoxComparison, AFailingOrUntrustedExecutableGivesItsMessageAndNoRun) {
  const auto failing = exec_.write_file("fails", "#!/bin/sh\necho broken >&2\nexit 2\n");
  const auto other = exec_.write_file("other", "#!/bin/sh\nexit 0\n");
  struct Case {
    const char* what;
    std::filesystem::path executable;
    std::string expected;
  } cases[] = {
      {"non-zero exit", failing, "Native solver failed: exit code 2"},
      {"bytes the manifest does not trust", other,
       "PackingSolver box executable does not match the trusted linux-x64 SHA-256."},
  };
  // The manifest trusts the failing stand-in only.
  const auto manifest = std::make_shared<const RuntimeManifest>(
      packingsolver_test::manifest_for(RuntimeKind::Box, failing, "packingsolver_box"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BoxJobResult result = compare(BoxRuntimeConfig{c.executable, exec_.path() / "box-comparisons", manifest});
    EXPECT_FALSE(result.packing_solver.has_value());
    EXPECT_EQ(result.packing_solver_error, c.expected);
  }
}

#ifdef BUILT_PACKINGSOLVER_DIR
TEST_F(BoxComparison, TheBuiltExecutableComparesInAnytimeModeForTheProfilesSeconds) {
  const std::filesystem::path exe = std::filesystem::path(BUILT_PACKINGSOLVER_DIR) / "packingsolver_box";
  // No manifest given: the one the build embedded.
  const BoxJobResult result = compare(BoxRuntimeConfig{exe, exec_.path() / "box-comparisons", nullptr});
  ASSERT_TRUE(result.packing_solver.has_value()) << result.packing_solver_error.value_or("");
  EXPECT_FALSE(result.packing_solver_error.has_value());
  const BoxExternalRun& run = *result.packing_solver;
  EXPECT_EQ(run.time_limit_seconds, 1u);  // quick: 1 second
  EXPECT_EQ(run.optimization_mode, "anytime / tree search");
  EXPECT_TRUE(run.result.validation.valid);
  EXPECT_TRUE(run.result.unplaced.empty());
  EXPECT_EQ(run.result.metrics.packed_items, 3u);
}
#endif

// ---- The rectangle run handle ----

TEST(RectangleRunHandle, AFileTheManifestDoesNotTrustGivesNoHandleAndNoRepairService) {
  ExecDir dir;
  const auto other = dir.write_file("packingsolver_rectangle", "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(make_rectangle_runtime_handle(dir.path() / "data", other), nullptr);
  EXPECT_EQ(make_rectangle_runtime_handle(dir.path() / "data", dir.path() / "missing"), nullptr);
  EXPECT_EQ(rectangle_run_repair_provider(nullptr), nullptr);
}

#ifdef BUILT_PACKINGSOLVER_DIR
const std::filesystem::path kBuiltRectangle = std::filesystem::path(BUILT_PACKINGSOLVER_DIR) / "packingsolver_rectangle";

// Every part placed and the layout accepted by the independent validator.
void expect_complete(const NestingProjectWire& project, const SolveResultWire& layout) {
  EXPECT_TRUE(layout.unplaced_part_ids.empty());
  const ValidationReport report = validate_nesting_result(project, layout);
  EXPECT_TRUE(report.valid) << (report.errors.empty() ? "" : report.errors.front());
  EXPECT_EQ(layout.decoder, "packingsolver_rectangle");
}

TEST(RectangleRunHandle, TheRefinedSolverReceivesTheHandleAsItsNativeRepairService) {
  ExecDir dir;
  RectangleRuntimeHandle handle = make_rectangle_runtime_handle(dir.path() / "data", kBuiltRectangle);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->work_dir, dir.path() / "data" / "refined-native");

  // One stock type: the solve takes the sheet-search road, whose stand-in
  // calls the repair service with the solve's own layout problem.
  const NestingProjectWire project = store_test::rect_project("p", {5, 3});
  rect_refined::RefinedRectangleRequest request;
  request.project = project;
  request.seed = 1;
  request.native_service = rectangle_run_repair_provider(handle);
  ASSERT_NE(request.native_service, nullptr);
  std::optional<std::expected<SolveResultWire, std::string>> repaired;
  request.sheet_search = [service = request.native_service, &repaired](const rect_refined::SheetSearchCall& call) {
    repaired = service->run_native_repair(*call.problem, std::chrono::seconds(20),
                                          std::make_shared<const std::atomic<bool>>(false),
                                          "core_scheduled_native_repair");
    return std::expected<rect_refined::SheetSearchResult, rect_refined::RefinedSolveError>(
        rect_refined::SheetSearchResult{});
  };
  ASSERT_TRUE(rect_refined::solve_refined_rectangles(std::move(request)));
  ASSERT_TRUE(repaired.has_value());
  ASSERT_TRUE(repaired->has_value()) << repaired->error();
  expect_complete(project, **repaired);
  // The run removed its run directory; the work directory stays.
  EXPECT_TRUE(std::filesystem::is_empty(handle->work_dir));
}

TEST(RectangleRunHandle, TheCallOnceFormRunsAndReleasesTheHandle) {
  ExecDir dir;
  const NestingProjectWire project = store_test::two_board_rect_project("two-sizes");
  RectangleRuntimeHandle handle = make_rectangle_runtime_handle(dir.path(), kBuiltRectangle);
  ASSERT_NE(handle, nullptr);
  const std::weak_ptr<const RectangleRunHandle> watch = handle;
  auto layout = call_rectangle_run_handle(std::move(handle), project, std::chrono::seconds(20),
                                          std::make_shared<const std::atomic<bool>>(false));
  ASSERT_TRUE(layout) << layout.error().message;
  expect_complete(project, *layout);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(watch.expired());

  // A set cancel flag: nothing runs.
  auto again = make_rectangle_runtime_handle(dir.path(), kBuiltRectangle);
  auto cancelled = call_rectangle_run_handle(*again, project, std::chrono::seconds(20),
                                             std::make_shared<const std::atomic<bool>>(true));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "Stopped before a valid native result was available.");
  EXPECT_EQ(cancelled.error().kind, PackingSolverError::Kind::Cancelled);
}
#endif

// ---- The job workers' progress callbacks ----

class JobCallables : public SharedStoreFixture {};

JobSnapshot running(std::string id, std::string project_id) {
  JobSnapshot s;
  s.id = std::move(id);
  s.project_id = std::move(project_id);
  s.status = JobStatus::Running;
  return s;
}

TEST_F(JobCallables, TheRectangleProgressCallbackCalledOnceByValueReportsThenReleasesTheJob) {
  ASSERT_TRUE(db_save_project(store(), store_test::rect_project("p"), 1));
  auto job = std::make_shared<JobHandle>(running("job-1-1", "p"));
  EventSubscription events = job->core.events.subscribe();
  NestingProgressCallback callback = nesting_progress_callback(job, store_);
  EXPECT_EQ(job.use_count(), 2);
  std::move(callback)(SolveCounters{150, 70});
  EXPECT_FALSE(callback.holds());
  EXPECT_EQ(job.use_count(), 1);

  const JobSnapshot now = job_snapshot(job->core);
  EXPECT_EQ(now.decoder_evaluations, 150u);
  EXPECT_EQ(now.feasible_evaluations, 70u);
  EventReceive got = events.try_receive();
  ASSERT_EQ(got.kind, EventReceive::Kind::Event);
  EXPECT_EQ(got.event.kind, JobEventKind::Progress);
  EXPECT_EQ(got.event.message, "150 decoder evaluations");
  EXPECT_EQ(events.try_receive().kind, EventReceive::Kind::Timeout);
  auto stored = db_get_job(store(), "job-1-1");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->snapshot, now);
}

TEST_F(JobCallables, TheBoxAndPolygonCallablesCalledOnceByValueReleaseWhatTheyHold) {
  ASSERT_TRUE(db_save_box_project(store(), box_project("box"), 1));
  ASSERT_TRUE(db_save_irregular_project(store(), store_test::polygon_project("poly"), 1));
  auto box = std::make_shared<BoxJobHandle>(running("box-1-1", "box"));
  BoxJobProgressCallback box_callback = box_search_progress_callback(box, store_);
  box_callback(PackingProgress{4, 2, 0});  // by reference: keeps holding
  EXPECT_TRUE(box_callback.holds());
  std::move(box_callback)(PackingProgress{9, 5, 0});
  EXPECT_EQ(box.use_count(), 1);
  // Taken into the snapshot, though published only once inside the interval.
  EXPECT_EQ(job_snapshot(box->core).decoder_evaluations, 9u);

  auto polygon = std::make_shared<IrregularJobHandle>(running("irregular-job-1-1", "poly"));
  IrregularProgressCallback polygon_callback = irregular_progress_callback(polygon, store_);
  IrregularSearchDiagnostics counters;
  counters.decoder_evaluations = 12;
  counters.feasible_evaluations = 8;
  std::move(polygon_callback)(counters);
  EXPECT_EQ(polygon.use_count(), 1);
  EXPECT_EQ(job_snapshot(polygon->core).feasible_evaluations, 8u);

  // The activity callable: the work under way rides with the last counters.
  auto followed = std::make_shared<IrregularJobHandle>(running("irregular-job-1-2", "poly"));
  EventSubscription events = followed->core.events.subscribe();
  auto live = std::make_shared<IrregularLiveProgress>();
  IrregularProgressCallback figures = irregular_progress_callback(followed, store_, live);
  IrregularActivityCallback activity = irregular_activity_callback(followed, store_, live);
  IrregularSearchActivity under_way;
  under_way.native_searches_running = 2;
  under_way.contact_decode = ContactDecodeState::Running;
  under_way.contact_parts_placed = 1;
  under_way.contact_parts = 2;
  // Work under way before the first counters waits for them: the job's
  // first event, published at once, carries both.
  activity(under_way);
  EXPECT_EQ(events.try_receive().kind, EventReceive::Kind::Timeout);
  figures(counters);
  EventReceive first = events.try_receive();
  ASSERT_EQ(first.kind, EventReceive::Kind::Event);
  EXPECT_EQ(first.event.decoder_evaluations, 12u);
  EXPECT_EQ(first.event.activity, (JobActivity{0, 2, ContactDecodeState::Running, 1, 2}));
  under_way.contact_parts_placed = 2;
  activity(under_way);  // inside the interval: kept for the next event only
  EXPECT_EQ(events.try_receive().kind, EventReceive::Kind::Timeout);
  {
    const std::lock_guard lock(live->mutex);
    EXPECT_EQ(live->counters, counters);
    EXPECT_EQ(live->activity, (JobActivity{0, 2, ContactDecodeState::Running, 2, 2}));
  }

  // The comparison callable: the call goes to the run, the slot records it,
  // and the callable lets go of the slot.
  auto slot = std::make_shared<IrregularComparisonSlot>();
  IrregularRuntimeConfig runtime;
  runtime.run = [](const std::filesystem::path&, const std::filesystem::path&, const IrregularNestingProject&,
                   SolveProfile, std::uint64_t, const StopFlag&, BudgetDeadline)
      -> std::expected<IrregularPackingSolverRun, PackingSolverError> {
    return std::unexpected(PackingSolverError::unavailable("no executable here"));
  };
  PackingSolverSeedProvider provider = packing_solver_seed_provider(runtime, slot, 3, SolveProfile::Quick);
  EXPECT_EQ(slot.use_count(), 2);
  auto seeded = std::move(provider)(store_test::solvable_polygon_project("poly"), 1, 0,
                                    std::make_shared<std::atomic<bool>>(false));
  ASSERT_FALSE(seeded);
  EXPECT_EQ(seeded.error(), "PackingSolver is unavailable: no executable here");
  EXPECT_EQ(slot.use_count(), 1);
  EXPECT_EQ(slot->packing_solver_error, "PackingSolver is unavailable: no executable here");
}

}  // namespace
}  // namespace nesting
