// The job service of the rectangle workspace (`JobService`): it turns a
// stored rectangle project into a queued calculation, runs it on its
// "nesting-solver-{}" workers through its solver, and answers snapshot,
// result, watch and cancel requests; it also saves rectangle projects and
// remnants and reserves or releases the remnants a completed job used. The
// lifecycle is the one of every job service (job_service.hpp); this header
// holds the rectangle family's description and its own operations.
//
// The solver is the Refined rectangle solve entry (solve_refined_rectangles)
// with its own request, outcome and error; the service attaches it through
// one callable of the entry's signature (`RectangleSolver`), so that tests
// can give it fakes. Every operation returns its value or a ServiceError
// whose text the front end shows.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_core/budget.hpp"
#include "nesting_refined/solver.hpp"
#include "nesting_service/service_error.hpp"
#include "nesting_service/services/admission.hpp"
#include "nesting_common/stop.hpp"
#include "nesting_service/services/job_callable.hpp"
#include "nesting_service/services/job_core.hpp"
#include "nesting_service/services/job_service.hpp"
#include "nesting_service/services/packingsolver_rectangle.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_types/commands/command_arguments.hpp"
#include "nesting_service/store/store.hpp"
#include "nesting_types/jobs/job_snapshot.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_types/rectangles/remnant.hpp"
#include "nesting_types/rectangles/solve_job_result.hpp"

namespace nesting {

// The solver entry: solve_refined_rectangles, or a stand-in of the same
// signature. The job worker hands it the request of one job (the stored
// project with the selected remnants' stock appended, the job's profile,
// seed, stop token, waste settings and progress, and the native repair
// service over the service's rectangle run handle) and turns its outcome
// into the job result.
using RectangleSolver = std::function<std::expected<rect_refined::RefinedRectangleOutcome, rect_refined::RefinedSolveError>(
    rect_refined::RefinedRectangleRequest)>;

struct RectangleJobs;
using JobHandle = JobHandleOf<RectangleJobs>;
using JobService = JobServiceOf<RectangleJobs>;
// The submission of "submit_job".
using RectangleJobRequest = SubmitJobArguments;

// The rectangle family of the job lifecycle (job_service.hpp).
struct RectangleJobs {
  using Request = SubmitJobArguments;
  using Work = NestingProjectWire;  // the stored project with the selected remnants' stock appended
  using Result = SolveJobResult;
  struct Config {
    RectangleSolver solver;
    RectangleRuntimeHandle runtime;  // the native repair service's executable, when verified
  };
  struct RunState {};

  static constexpr ProjectFamily kFamily = ProjectFamily::Rectangles;
  static constexpr std::string_view kWorkerName = "nesting-solver-";
  static constexpr std::string_view kStartError = "dedicated nesting solver worker should start";
  static constexpr std::string_view kCancelledBeforeStartMessage = event_messages::kSolveCancelled;
  static constexpr std::string_view kCancelledWithResultMessage = event_messages::kSolveCancelled;
  static constexpr std::string_view kCancelledMessage = event_messages::kSolveCancelled;
  static constexpr JobFamilyOptions kOptions{};
  using Hooks = JobHooks<JobHook::admitted>;

  [[nodiscard]] static store::ServiceResult<PreparedJob<Work>> prepare(JobServiceState<RectangleJobs>& state,
                                                                       const Request& request);
  [[nodiscard]] static store::ServiceResult<void> admitted(JobServiceState<RectangleJobs>& state,
                                                           const Request& request, PreparedJob<Work>& prepared);
  static std::string make_id(std::uint64_t ms, std::uint64_t sequence);
  [[nodiscard]] static store::StoreStatus upsert(store::Store& store, ProjectFamily family, const JobSnapshot& snapshot,
                                                 const Result* result);
  static auto load_row(store::Store& store, std::string_view id)
      -> store::StoreResult<std::optional<store::StoredJob<Result>>>;
  static std::string started_message(SolveProfile profile);
  static std::string completed_message(const JobRunOf<RectangleJobs>& run);
  static std::string panicked(std::string what);
  static JobEnd<Result> solve(JobServiceState<RectangleJobs>& state, QueuedJob<RectangleJobs>& job,
                              JobRunOf<RectangleJobs>& run);
  static SolveCounters counters(const Result& result);
  static void settle(Result& result, bool cancelled);
};

// The rectangle job worker's progress callback: copies the solver's decoder
// and feasible evaluation counts into the job's snapshot, publishes a
// "progress" event "{} decoder evaluations" and stores the snapshot (at most
// once per publish interval; a call after the job's end changes nothing).
using NestingProgressCallback = JobCallable<void(const SolveCounters&), JobProgressRefs<RectangleJobs>>;
NestingProgressCallback nesting_progress_callback(std::shared_ptr<JobHandle> job, std::shared_ptr<store::Store> store);

// Starts max(workers, 1) detached workers. Fails with "dedicated nesting
// solver worker should start: {}" when a thread cannot be created.
// Its jobs' ids are "job-{ms}-{n}", n counted from 1. `runtime` is
// start-up's rectangle run handle, shared by every job (none: no native
// repair service).
[[nodiscard]] inline std::expected<JobService, std::string> job_service_start(
    std::shared_ptr<store::Store> store, std::uint64_t workers, RectangleSolver solver,
    RectangleRuntimeHandle runtime = nullptr, std::optional<ServiceAdmission> admission = std::nullopt) {
  return start_job_service<RectangleJobs>(std::move(store), workers, {std::move(solver), std::move(runtime)},
                                          std::move(admission));
}

// Reserves (true) or releases (false) the remnants a completed job used.
[[nodiscard]] store::ServiceResult<SolveJobResult> job_service_set_inventory_reserved(const JobService& service,
                                                                                      std::string_view job_id,
                                                                                      bool reserve);

[[nodiscard]] store::ServiceResult<std::vector<Remnant>> job_service_list_remnants(const JobService& service);
[[nodiscard]] store::ServiceResult<void> job_service_save_remnant(const JobService& service, const Remnant& remnant);
[[nodiscard]] store::ServiceResult<void> job_service_save_project(const JobService& service,
                                                                  const NestingProjectWire& project);

// The messages that refuse a rectangle project at saving, in order: the id
// rule of the store (store::check_saved_project_id), then every message of
// validate_nesting_project. Empty when the project may be saved; every save
// path runs it before anything is written.
std::vector<std::string> rectangle_project_save_problems(const NestingProjectWire& project);

// The job result of a solver output: consumed_remnants from the refined
// layout's sheets (one entry per source remnant, by id), profile and seed
// from the job, inventory_reserved false.
SolveJobResult build_solve_job_result(SolveJobResult output, SolveProfile profile, std::uint64_t seed);

}  // namespace nesting
