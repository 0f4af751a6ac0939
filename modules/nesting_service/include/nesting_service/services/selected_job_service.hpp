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
// decoder ("baseline" of a box project); PackingSolver runs, whose
// executables this build cannot verify, fail with a clear message.
//
// API for the shell: selected_job_service_start, selected_job_service_submit,
// selected_job_service_get, selected_job_service_result,
// selected_job_service_list, selected_job_service_cancel,
// selected_job_service_watch.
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
  std::uint64_t time_limit_seconds = 0;  // 0: no clock limit
  nlohmann::json project;
};

// What a finished run hands back; the worker makes the SelectedRun of it.
struct SelectedRunOutput {
  nlohmann::json solution;
  std::optional<nlohmann::json> analysis;
  std::uint64_t decoder_evaluations = 0;
  std::optional<nlohmann::json> external;
};

// The algorithm entry: the run's output or its failure message. `cancel` is
// the job's cancel flag.
using SelectedSolver =
    std::function<std::expected<SelectedRunOutput, std::string>(const SelectedRunInput&, const StopFlag& cancel)>;

// The algorithms of this build (see the file comment).
SelectedSolver default_selected_solver(SelectedRuntimeConfig runtime);

// The registry entry of one selected job, shared by the registry, the queued
// work item and the worker. Snapshot lock before result lock.
struct SelectedJobHandle {
  SelectedJobHandle(JobSnapshot initial, ProjectFamily job_family)
      : family(job_family), core(std::move(initial), kBoundedEventCapacity) {}

  const ProjectFamily family;  // fixed at submission
  JobCore core;

  std::mutex result_mutex;
  std::optional<SelectedRun> result;  // guarded by result_mutex; none until a run delivers one
};

struct SelectedQueue;

// State shared by every copy of the service handle and by its workers.
struct SelectedJobServiceShared {
  // A service without workers (its queue refuses nothing until it is full):
  // the registry and the reads work on the given store.
  explicit SelectedJobServiceShared(std::shared_ptr<store::Store> shared_store);

  std::shared_ptr<store::Store> store;
  std::shared_ptr<SelectedQueue> queue;
  SelectedRuntimeConfig runtime;
  SelectedSolver solver;
  std::uint64_t worker_count = 0;
  JobRegistry<SelectedJobHandle> registry;
};

// The service handle; copies refer to the same state. When the last copy
// that holds `lifetime` is gone the queue closes.
struct SelectedJobService {
  std::shared_ptr<SelectedJobServiceShared> shared;
  std::shared_ptr<void> lifetime;
  std::optional<ServiceAdmission> admission;  // none in the application
};

// The queue's places and the registry's size at which a new registration
// first removes the jobs that have finished (completed, cancelled, failed).
inline constexpr std::size_t kSelectedQueueCapacity = 32;
inline constexpr std::size_t kSelectedRegistryPruneAt = 64;

// Starts min(max(workers, 1), 4) workers running `solver`. Fails with
// "selected solver worker: {}" when a thread cannot be created.
std::expected<SelectedJobService, std::string> selected_job_service_start(
    std::shared_ptr<store::Store> store, std::uint64_t workers, SelectedRuntimeConfig runtime, SelectedSolver solver,
    std::optional<ServiceAdmission> admission = std::nullopt);

// The number of workers started (for the health report).
inline std::uint64_t selected_job_service_worker_count(const SelectedJobService& service) {
  return service.shared->worker_count;
}

// Adds a stored job to the registry under its snapshot's id. When the
// registry already holds 64 or more jobs, the finished ones are removed
// first; unfinished jobs are never removed.
void selected_job_service_register(const SelectedJobService& service, std::shared_ptr<SelectedJobHandle> handle);

// Checks the request, stores the job and offers it to the queue; returns
// its "queued" snapshot. Refusals: the time limit, "Algorithm does not
// support this problem family", "project not found: {}", the family's
// validation messages, the rectangle PackingSolver preconditions,
// "PackingSolver is unavailable for this family", "solver queue is full;
// retry after a job finishes" (the job then stays stored and registered as
// failed with "Solver queue unavailable"), "solver queue is closed".
store::ServiceResult<JobSnapshot> selected_job_service_submit(const SelectedJobService& service,
                                                              const SelectedSolveRequest& request);

// The live snapshot, else the stored one; a stored unfinished job that no
// worker of this process owns is marked failed ("Selected solver
// interrupted by service restart") and stored so.
store::ServiceResult<JobSnapshot> selected_job_service_get(const SelectedJobService& service, std::string_view job_id);

// The result of a job: the registry entry's result slot for a job of this
// process (none while queued or running, or when it ended without one),
// otherwise the stored row's result. Fails with "job not found: {}" when no
// selected_jobs row has the id, and with the store's error when the store
// fails. Changes nothing.
store::ServiceResult<std::optional<SelectedRun>> selected_job_service_result(const SelectedJobService& service,
                                                                              std::string_view job_id);

// The 32 latest jobs of the family and project, each as get answers it.
store::ServiceResult<std::vector<JobSnapshot>> selected_job_service_list(const SelectedJobService& service,
                                                                         ProjectFamily family,
                                                                         std::string_view project_id);

// Requests the stop of a registered unfinished job; "job is already
// finished: {}" for a finished or unregistered one. A failed write of the
// request does not hide the cancel that took effect.
store::ServiceResult<JobSnapshot> selected_job_service_cancel(const SelectedJobService& service,
                                                              std::string_view job_id);

// Subscribes to a registered job, then reads its snapshot.
store::ServiceResult<JobWatch> selected_job_service_watch(const SelectedJobService& service, std::string_view job_id);

}  // namespace nesting
