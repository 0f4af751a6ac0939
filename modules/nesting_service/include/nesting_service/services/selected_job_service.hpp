// The job service of the selected single algorithms: one chosen heuristic,
// decoder or PackingSolver run on a saved project of any workspace, without
// the Refined search. Jobs wait in a bounded queue (32 places; a full queue
// refuses a submission at once) for its "selected-solver-{}" workers; the
// registry keeps the jobs of this process and drops finished ones once it
// holds 64. A job of this process is answered from its registry entry, any
// other job from its selected_jobs row.
//
// The algorithms attach through one callable (`SelectedSolver`);
// `default_selected_solver` runs the three rectangle decoders, the polygon
// contact decoder ("baseline" of a polygon project) and the box extreme-point
// decoder ("baseline" of a box project) and the three PackingSolver runs
// (the executable verified again, the run's record kept as "external").
//
// API for the shell: selected_job_service_start, selected_job_service_result,
// selected_job_service_list; submit, get, cancel and watch are the
// lifecycle's own (submit_job, get_job, cancel_job, watch_job_events).
//
// submit_job checks the request, stores the job and offers it to the queue;
// it returns the "queued" snapshot. Refusals: the time limit, "Algorithm does
// not support this problem family", "project not found: {}", the family's
// validation messages, the rectangle PackingSolver preconditions,
// "PackingSolver is unavailable for this family", "solver queue is full;
// retry after a job finishes" (the job then stays stored and registered as
// failed with "Solver queue unavailable"), "solver queue is closed".
// get_job answers the live snapshot, else the stored one; a stored unfinished
// job that no worker of this process owns is marked failed ("Selected solver
// interrupted by service restart") and stored so. cancel_job requests the
// stop of a registered unfinished job ("job is already finished: {}" for a
// finished or unregistered one); a failed write of the request does not hide
// the cancel that took effect.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_service/service_error.hpp"
#include "nesting_service/services/admission.hpp"
#include "nesting_service/services/job_core.hpp"
#include "nesting_service/services/job_service.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/services/packing_solver_runtime.hpp"
#include "nesting_service/store/store.hpp"
#include "nesting_types/commands/command_arguments.hpp"
#include "nesting_types/commands/command_replies.hpp"
#include "nesting_types/jobs/job_enums.hpp"
#include "nesting_types/jobs/job_snapshot.hpp"
#include "nesting_types/jobs/selected_run.hpp"

namespace nesting {

// What an algorithm run is given: the request and the validated project
// document of the job.
struct SelectedRunInput {
  ProjectFamily family = ProjectFamily::Rectangles;
  SolverAlgorithm algorithm = SolverAlgorithm::MaxrectsBssf;
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
  std::uint64_t time_limit_seconds = 0;  // as requested (0: none); the clock limit is the stop token's deadline
  nlohmann::json project;
  // Takes the run's counters while it goes (evaluations, feasible ones)
  // into the job's progress; set by the worker, may be empty.
  std::function<void(std::uint64_t evaluations, std::uint64_t feasible)> progress;
};

// What a finished run hands back; the worker makes the SelectedRun of it.
struct SelectedRunOutput {
  nlohmann::json solution;
  std::optional<nlohmann::json> analysis;
  std::uint64_t decoder_evaluations = 0;
  std::optional<nlohmann::json> external;
};

// Why a run gave no output: it stopped on the job's stop token (Stopped) or
// it failed. The message is what the job keeps either way.
struct SelectedRunError {
  enum class Kind : std::uint8_t { Failed, Stopped };
  Kind kind = Kind::Failed;
  std::string message;

  static SelectedRunError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  static SelectedRunError stopped(std::string message) { return {Kind::Stopped, std::move(message)}; }
  bool is_stop() const { return kind == Kind::Stopped; }
};

// The algorithm entry: the run's output or its typed error. `stop` is the
// job's stop token (its cancel flag and deadline).
using SelectedSolver =
    std::function<std::expected<SelectedRunOutput, SelectedRunError>(const SelectedRunInput&, const StopToken& stop)>;

// The algorithms of this build (see the file comment).
SelectedSolver default_selected_solver(SelectedRuntimeConfig runtime);

struct SelectedJobs;
// The registry entry of one selected job; its family is fixed at submission.
using SelectedJobHandle = JobHandleOf<SelectedJobs>;
using SelectedJobService = JobServiceOf<SelectedJobs>;
using SelectedJobServiceShared = JobServiceState<SelectedJobs>;

// The queue's places and the registry's size at which a new registration
// first removes the jobs that have finished (completed, cancelled, failed).
inline constexpr std::size_t kSelectedQueueCapacity = 32;
inline constexpr std::size_t kSelectedRegistryPruneAt = 64;

// What a selected worker runs: the request and the validated project document.
struct SelectedWork {
  SelectedSolveRequest request;
  nlohmann::json project;
};

// The selected-algorithm family of the job lifecycle (job_service.hpp).
struct SelectedJobs {
  using Request = SelectedSolveRequest;
  using Work = SelectedWork;
  using Result = SelectedRun;
  struct Config {
    SelectedRuntimeConfig runtime;
    SelectedSolver solver;
  };
  struct RunState {};

  static constexpr ProjectFamily kFamily = ProjectFamily::Rectangles;  // one table for every family
  static constexpr std::string_view kWorkerName = "selected-solver-";
  static constexpr std::string_view kStartError = "selected solver worker";
  static constexpr std::string_view kCancelledBeforeStartMessage = event_messages::kSelectedFinished;
  static constexpr std::string_view kCancelledWithResultMessage = event_messages::kSelectedFinished;
  static constexpr std::string_view kCancelledMessage = event_messages::kSelectedFinished;
  static constexpr JobFamilyOptions kOptions{
      .event_capacity = kBoundedEventCapacity,
      .queue_capacity = kSelectedQueueCapacity,
      .prune_at = kSelectedRegistryPruneAt,
      .max_workers = 4,
      .queued_message = "",  // a selected job's first event is "started"
      .cancel_message = "Cancellation requested",
      .failed_message = event_messages::kSelectedFinished,
      .queue_refused_error = "Solver queue unavailable",
      .interrupted_message = "Selected solver interrupted by service restart",
      .limit_reason = StopReason::TimeLimit,
      .selected = true,
      .process_wide_sequence = true,
      .cancel_unregistered_is_finished = true,
      .starts_when_cancelled = true,  // a job cancelled while queued still starts, then ends
      // The algorithm's Stopped error is a stop when the job's flag is set;
      // one at the deadline alone fails the job.
      .stop_needs_flag = true,
      .stop_resets_counters = false,
      .cancel_keeps_error = true,
  };
  using Hooks = JobHooks<JobHook::admitted, JobHook::limit_reached>;

  [[nodiscard]] static store::ServiceResult<PreparedJob<Work>> prepare(JobServiceState<SelectedJobs>& state,
                                                                       const Request& request);
  // The family's PackingSolver runtime must be there for "packing_solver".
  [[nodiscard]] static store::ServiceResult<void> admitted(JobServiceState<SelectedJobs>& state, const Request& request,
                                                           PreparedJob<Work>& prepared);
  static std::string make_id(std::uint64_t ms, std::uint64_t sequence);
  [[nodiscard]] static store::StoreStatus upsert(store::Store& store, ProjectFamily family, const JobSnapshot& snapshot,
                                                 const Result* result);
  static auto load_row(store::Store& store, std::string_view id)
      -> store::StoreResult<std::optional<store::StoredSelectedJob>>;
  static std::string started_message(SolveProfile profile);
  static std::string completed_message(const JobRunOf<SelectedJobs>& run);
  static std::string panicked(std::string what);
  static JobEnd<Result> solve(JobServiceState<SelectedJobs>& state, QueuedJob<SelectedJobs>& job,
                              JobRunOf<SelectedJobs>& run);
  // The run record says it stopped at its time limit.
  static bool limit_reached(const JobRunOf<SelectedJobs>& run, const JobEnd<Result>& end);
  static SolveCounters counters(const Result& result);
  static void settle(Result& result, bool cancelled);
};

// Starts min(max(workers, 1), 4) workers running `solver`. Fails with
// "selected solver worker: {}" when a thread cannot be created.
[[nodiscard]] inline std::expected<SelectedJobService, std::string> selected_job_service_start(
    std::shared_ptr<store::Store> store, std::uint64_t workers, SelectedRuntimeConfig runtime, SelectedSolver solver,
    std::optional<ServiceAdmission> admission = std::nullopt) {
  return start_job_service<SelectedJobs>(std::move(store), workers, {std::move(runtime), std::move(solver)},
                                         std::move(admission));
}

// The result of a job: the registry entry's result slot for a job of this
// process (none while queued or running, or when it ended without one),
// otherwise the stored row's result. Fails with "job not found: {}" when no
// selected_jobs row has the id, and with the store's error when the store
// fails. Changes nothing.
[[nodiscard]] inline store::ServiceResult<std::optional<SelectedRun>> selected_job_service_result(
    const SelectedJobService& service, std::string_view job_id) {
  return get_job_result(service, job_id);
}

// The 32 latest jobs of the family and project, each as get answers it.
[[nodiscard]] store::ServiceResult<std::vector<JobSnapshot>> selected_job_service_list(
    const SelectedJobService& service, ProjectFamily family, std::string_view project_id);

}  // namespace nesting
