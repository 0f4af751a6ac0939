// The job service of the box-packing workspace: it stores a box calculation
// as queued, hands it to its "box-packing-{}" workers through a bounded queue
// (32 places; a full queue refuses at once), and answers snapshot, result,
// cancel, watch and list requests; it also lists, validates and saves box
// projects. The registry drops finished jobs once it holds 64; such jobs and
// those of earlier processes are answered from the store.
//
// The solver attaches through one callable (`BoxSolver`): the application
// gives the service the Refined box solver (`refined_box_solver`); a build
// without it would give `unavailable_box_solver`, which fails each job with a
// clear message. The lifecycle is the one of every job service
// (job_service.hpp); this header holds the box family's description.
//
// API for the shell: box_job_service_start, box_job_service_list_jobs,
// box_job_service_list_projects, box_job_service_save_project; submit, get,
// cancel, watch and result are the lifecycle's own (submit_job with
// SubmitBoxJobArguments, get_job, cancel_job, watch_job_events,
// get_job_result).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_service/service_error.hpp"
#include "nesting_service/services/admission.hpp"
#include "nesting_service/services/job_callable.hpp"
#include "nesting_service/services/job_core.hpp"
#include "nesting_service/services/job_service.hpp"
#include "nesting_service/services/packingsolver_box.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_types/commands/command_arguments.hpp"
#include "nesting_service/store/store.hpp"
#include "nesting_types/boxes/box_job_result.hpp"
#include "nesting_types/boxes/box_project.hpp"
#include "packing_box/error.hpp"
#include "packing_box_refined/solve.hpp"

namespace nesting {

// The solver entry, with the solver's own request: the output (its best
// layout so far when stopped) or a typed error: a stop without a layout
// (Interrupted) or a failure.
using BoxSolver = std::function<std::expected<PackingOutput, BoxPackingError>(RefinedBoxRequest)>;

// The Refined box solver over the generic engine (solve_refined_box).
BoxSolver refined_box_solver();

// Fails every job with "the Refined box solver is not available in this build".
BoxSolver unavailable_box_solver();

struct BoxJobs;
using BoxJobHandle = JobHandleOf<BoxJobs>;
using BoxJobService = JobServiceOf<BoxJobs>;

inline constexpr std::size_t kBoxQueueCapacity = 32;
inline constexpr std::size_t kBoxRegistryPruneAt = 64;

// What a box worker runs.
struct BoxWork {
  BoxProject project;  // as loaded at submission
  bool compare_packing_solver = false;
};

// The box family of the job lifecycle (job_service.hpp).
struct BoxJobs {
  using Request = SubmitBoxJobArguments;
  using Work = BoxWork;
  using Result = BoxJobResult;
  struct Config {
    BoxSolver solver;
    std::optional<BoxRuntimeConfig> box_runtime;  // the PackingSolver box comparison, when located
  };
  struct RunState {};

  static constexpr ProjectFamily kFamily = ProjectFamily::Boxes;
  static constexpr std::string_view kWorkerName = "box-packing-";
  static constexpr std::string_view kStartError = "packing worker should start";
  static constexpr std::string_view kCancelledBeforeStartMessage = event_messages::kCancelledBeforePacking;
  static constexpr std::string_view kCancelledWithResultMessage = event_messages::kStoppedWithPacking;
  static constexpr std::string_view kCancelledMessage = event_messages::kPackingStopped;
  static constexpr JobFamilyOptions kOptions{
      .event_capacity = kBoundedEventCapacity,
      .queue_capacity = kBoxQueueCapacity,
      .prune_at = kBoxRegistryPruneAt,
      .max_workers = 4,
      .queued_message = event_messages::kPackingQueued,
      .cancel_message = event_messages::kBoxCancellationRequested,
      .failed_message = event_messages::kPackingStopped,
      .queue_refused_error = "Packing queue unavailable",
      .interrupted_message = "Packing interrupted by service restart",
      .write_error_prefix = "packing persistence error: ",
      .limit_reason = StopReason::TimeLimit,
      .process_wide_sequence = true,
      .cancel_unregistered_is_finished = true,
      // The solver's Interrupted error is a stop when the job's flag is set;
      // one at the deadline (during the baseline decode) fails the job.
      .stop_needs_flag = true,
      .stop_resets_counters = false,
      .report_write_errors = true,
  };
  using Hooks = JobHooks<JobHook::after_solve, JobHook::limit_reached>;

  [[nodiscard]] static store::ServiceResult<PreparedJob<Work>> prepare(JobServiceState<BoxJobs>& state,
                                                                       const Request& request);
  static std::string make_id(std::uint64_t ms, std::uint64_t sequence);
  [[nodiscard]] static store::StoreStatus upsert(store::Store& store, ProjectFamily family, const JobSnapshot& snapshot,
                                                 const Result* result);
  static auto load_row(store::Store& store, std::string_view id)
      -> store::StoreResult<std::optional<store::StoredJob<Result>>>;
  static std::string started_message(SolveProfile profile);
  static std::string completed_message(const JobRunOf<BoxJobs>& run);
  static std::string panicked(std::string what);
  static JobEnd<Result> solve(JobServiceState<BoxJobs>& state, QueuedJob<BoxJobs>& job, JobRunOf<BoxJobs>& run);
  // The optional PackingSolver comparison of a job that packed and was not cancelled.
  static void after_solve(JobServiceState<BoxJobs>& state, QueuedJob<BoxJobs>& job, JobRunOf<BoxJobs>& run,
                          JobEnd<Result>& end);
  static SolveCounters counters(const Result& result);
  static void settle(Result& result, bool cancelled);
  // The solver's output reports that its time limit stopped it.
  static bool limit_reached(const JobRunOf<BoxJobs>& run, const JobEnd<Result>& end);
};

// The box job worker's progress callback: copies the decoder and feasible
// evaluation counts into the job's snapshot and publishes a "progress" event
// "Searching valid supported arrangements" (at most once per publish
// interval; a call after the job's end changes nothing).
using BoxJobProgressCallback = JobCallable<void(const PackingProgress&), JobProgressRefs<BoxJobs>>;
BoxJobProgressCallback box_search_progress_callback(std::shared_ptr<BoxJobHandle> job,
                                                 std::shared_ptr<store::Store> store);

// Starts min(max(workers, 1), 4) workers. `box_runtime` is the box runtime
// start-up verified, for the optional comparison, if any. Fails
// with "packing worker should start: {}".
[[nodiscard]] inline std::expected<BoxJobService, std::string> box_job_service_start(
    std::shared_ptr<store::Store> store, std::uint64_t workers, BoxSolver solver,
    std::optional<BoxRuntimeConfig> box_runtime = std::nullopt,
    std::optional<ServiceAdmission> admission = std::nullopt) {
  return start_job_service<BoxJobs>(std::move(store), workers, {std::move(solver), std::move(box_runtime)},
                                    std::move(admission));
}

// Whether start-up gave the service a PackingSolver box executable, and its
// worker count (both for the health report).
inline bool box_job_service_packing_solver_available(const BoxJobService& service) {
  return service.shared->config.box_runtime.has_value();
}

[[nodiscard]] store::ServiceResult<std::vector<JobSnapshot>> box_job_service_list_jobs(const BoxJobService& service,
                                                                                       std::string_view project_id);
[[nodiscard]] store::ServiceResult<std::vector<BoxProject>> box_job_service_list_projects(const BoxJobService& service);
[[nodiscard]] store::ServiceResult<void> box_job_service_save_project(const BoxJobService& service,
                                                                      const BoxProject& project);

}  // namespace nesting
