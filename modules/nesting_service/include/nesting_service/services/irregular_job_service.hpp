// The job service of the polygon workspace (`IrregularJobService`): it
// stores a polygon calculation as queued, runs it on its
// "irregular-nesting-solver-{}" workers through its solver, and answers
// snapshot, result, cancel and watch requests; it also reads and saves
// polygon projects. Its registry keeps every job of the process.
//
// A worker first looks for the newest stored result of the same project
// that still validates (the incumbent): the solver may start from it, and a
// job cancelled before its search reuses it as its result. With a
// PackingSolver runtime and an order of at least 25 part copies, the solver
// is also given a seed provider whose run (or error) the job's result keeps
// as its comparison.
//
// The Refined polygon solver attaches through one callable
// (`IrregularSolver`) of the solve entry's own type; the application gives
// the service `solve_refined_irregular` itself.
//
// API for the shell: irregular_job_service_start,
// irregular_job_service_get_project, irregular_job_service_save_project;
// submit, get, result, cancel and watch are the lifecycle's own (submit_job
// with SubmitIrregularJobArguments, get_job, get_job_result, cancel_job,
// watch_job_events).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "nesting_core/budget.hpp"
#include "nesting_service/service_error.hpp"
#include "nesting_service/services/admission.hpp"
#include "nesting_service/services/job_callable.hpp"
#include "nesting_service/services/job_core.hpp"
#include "nesting_service/services/job_service.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_types/commands/command_arguments.hpp"
#include "nesting_service/services/packing_solver_runtime.hpp"
#include "nesting_service/store/store.hpp"
#include "nesting_types/polygons/irregular_job_result.hpp"
#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_refined_irregular/solve.hpp"

namespace nesting {

// The Refined polygon solver, as the service calls it: the solve entry's own
// request, outcome and error. `solve_refined_irregular` is the real one.
using IrregularSolver =
    std::function<std::expected<IrregularRefinedOutcome, IrregularRefinedError>(IrregularRefinedRequest)>;

// The job's PackingSolver comparison, filled by its seed provider.
struct IrregularComparisonSlot {
  std::mutex mutex;
  std::optional<IrregularPackingSolverRun> packing_solver;  // guarded by mutex
  std::optional<std::string> packing_solver_error;          // guarded by mutex
};

// One seed run: the PackingSolver polygon run of `runtime` with the job's
// profile and seed, the stop flag and a deadline of the budget from now. A
// run replaces the slot's packing_solver and gives back its layout; a
// failure replaces packing_solver_error and gives back its text.
[[nodiscard]] std::expected<IrregularSolveResult, std::string> run_packingsolver_seed(
    const IrregularRuntimeConfig& runtime, IrregularComparisonSlot& slot, SolveProfile profile, std::uint64_t seed,
    const IrregularNestingProject& project, std::uint64_t seconds, std::uint32_t nanoseconds, const StopFlag& stop);

// What the polygon comparison callable holds: a copy of the runtime, the
// job's slot, seed and profile.
struct PackingSolverSeedInputs {
  IrregularRuntimeConfig runtime;
  std::shared_ptr<IrregularComparisonSlot> slot;
  std::uint64_t seed = 0;
  SolveProfile profile = SolveProfile::Quick;
};
using PackingSolverSeedProvider =
    JobCallable<std::expected<IrregularSolveResult, std::string>(const IrregularNestingProject&, std::uint64_t,
                                                                 std::uint32_t, const StopFlag&),
                PackingSolverSeedInputs>;

// The polygon comparison callable (the solver's seed provider): each call
// is run_packingsolver_seed with what it holds.
PackingSolverSeedProvider packing_solver_seed_provider(IrregularRuntimeConfig runtime,
                                                       std::shared_ptr<IrregularComparisonSlot> slot,
                                                       std::uint64_t seed, SolveProfile profile);

// The result of a job cancelled before its search that reuses a validated
// incumbent: the incumbent's refined layout as both baseline and refined
// (the refined decoder prefixed "reused_validated_incumbent+"), the current
// job's profile and seed, every counter 0, no comparison, status
// "best_known", external_seed_used and cancelled true.
IrregularSolveJobResult reuse_validated_incumbent(const IrregularSolveJobResult& incumbent, SolveProfile profile,
                                                  std::uint64_t seed);

struct IrregularJobs;
using IrregularJobHandle = JobHandleOf<IrregularJobs>;
using IrregularJobService = JobServiceOf<IrregularJobs>;

// The polygon family of the job lifecycle (job_service.hpp).
struct IrregularJobs {
  using Request = SubmitIrregularJobArguments;
  using Work = IrregularNestingProject;  // as loaded at submission
  using Result = IrregularSolveJobResult;
  struct Config {
    IrregularSolver solver;
    std::optional<IrregularRuntimeConfig> runtime;  // the PackingSolver seed runs, when verified
  };
  struct RunState {
    std::optional<IrregularSolveJobResult> incumbent;  // the newest stored result that still validates
  };

  static constexpr ProjectFamily kFamily = ProjectFamily::Polygons;
  static constexpr std::string_view kWorkerName = "irregular-nesting-solver-";
  static constexpr std::string_view kStartError = "dedicated irregular nesting worker should start";
  static constexpr std::string_view kCancelledBeforeStartMessage = event_messages::kIrregularSolveCancelled;
  static constexpr std::string_view kCancelledWithResultMessage = event_messages::kIrregularSolveCancelled;
  static constexpr std::string_view kCancelledMessage = event_messages::kIrregularSolveCancelled;
  static constexpr JobFamilyOptions kOptions{
      .stop_needs_flag = true,  // the solver's cancelled error counts only with the flag set
  };
  using Hooks = JobHooks<JobHook::before_start, JobHook::result_when_stopped>;

  [[nodiscard]] static store::ServiceResult<PreparedJob<Work>> prepare(JobServiceState<IrregularJobs>& state,
                                                                       const Request& request);
  static std::string make_id(std::uint64_t ms, std::uint64_t sequence);
  [[nodiscard]] static store::StoreStatus upsert(store::Store& store, ProjectFamily family, const JobSnapshot& snapshot,
                                                 const Result* result);
  static auto load_row(store::Store& store, std::string_view id)
      -> store::StoreResult<std::optional<store::StoredJob<Result>>>;
  static void before_start(JobServiceState<IrregularJobs>& state, QueuedJob<IrregularJobs>& job,
                           JobRunOf<IrregularJobs>& run);
  static std::optional<Result> result_when_stopped(const JobRunOf<IrregularJobs>& run);
  static std::string started_message(SolveProfile profile);
  static std::string completed_message(const JobRunOf<IrregularJobs>& run);
  static std::string panicked(std::string what);
  static JobEnd<Result> solve(JobServiceState<IrregularJobs>& state, QueuedJob<IrregularJobs>& job,
                              JobRunOf<IrregularJobs>& run);
  static SolveCounters counters(const Result& result);
  static void settle(Result& result, bool cancelled);
};

// What the polygon job worker's progress and activity callbacks share: the
// search counters and the work under way that the solver last reported, so
// that an event of either kind carries both.
struct IrregularLiveProgress {
  std::mutex mutex;
  IrregularSearchDiagnostics counters;
  bool counted = false;  // the solver has reported its counters once
  std::optional<JobActivity> activity;
};
struct IrregularProgressRefs {
  JobProgressRefs<IrregularJobs> job;
  std::shared_ptr<IrregularLiveProgress> live;
};

// The polygon job worker's progress callback: copies the decoder and
// feasible evaluation counts into the job's snapshot and publishes a
// "progress" event with the search summary and the work under way (at most
// once per publish interval; a call after the job's end changes nothing).
using IrregularProgressCallback = JobCallable<void(const IrregularSearchDiagnostics&), IrregularProgressRefs>;
IrregularProgressCallback irregular_progress_callback(
    std::shared_ptr<IrregularJobHandle> job, std::shared_ptr<store::Store> store,
    std::shared_ptr<IrregularLiveProgress> live = std::make_shared<IrregularLiveProgress>());
// Its activity callback: the same event when the solver's work under way
// changes (a native search starts or ends, the contact decode moves on),
// under the same publish interval. Work reported before the solver's first
// counters waits for them, so that the job's first event, published at
// once, carries its first figures.
using IrregularActivityCallback = JobCallable<void(const IrregularSearchActivity&), IrregularProgressRefs>;
IrregularActivityCallback irregular_activity_callback(std::shared_ptr<IrregularJobHandle> job,
                                                      std::shared_ptr<store::Store> store,
                                                      std::shared_ptr<IrregularLiveProgress> live);
// The work under way as the progress events carry it.
JobActivity job_activity_of(const IrregularSearchActivity& activity);

// Starts max(workers, 1) workers, each with its own copy of the optional
// PackingSolver runtime. Fails with "dedicated irregular nesting worker
// should start: {}".
[[nodiscard]] inline std::expected<IrregularJobService, std::string> irregular_job_service_start(
    std::shared_ptr<store::Store> store, std::uint64_t workers, IrregularSolver solver,
    std::optional<IrregularRuntimeConfig> runtime = std::nullopt,
    std::optional<ServiceAdmission> admission = std::nullopt) {
  return start_job_service<IrregularJobs>(std::move(store), workers, {std::move(solver), std::move(runtime)},
                                          std::move(admission));
}

// Whether start-up gave the service a PackingSolver runtime (health report).
inline bool irregular_job_service_packing_solver_available(const IrregularJobService& service) {
  return service.shared->config.runtime.has_value();
}

[[nodiscard]] store::ServiceResult<IrregularNestingProject> irregular_job_service_get_project(
    const IrregularJobService& service, std::string_view project_id);
[[nodiscard]] store::ServiceResult<void> irregular_job_service_save_project(const IrregularJobService& service,
                                                                            const IrregularNestingProject& project);
// The messages that refuse a polygon project at saving, in order: the id rule
// of the store (store::check_saved_project_id), then every message of
// validate_irregular_project. Empty when the project may be saved.
std::vector<std::string> irregular_project_save_problems(const IrregularNestingProject& project);

}  // namespace nesting
