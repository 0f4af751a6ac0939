// One job service, written once over a small description of a family
// (rectangles, polygons, boxes, selected algorithms): the lifecycle of a
// calculation from its submission (checks, admission, stored job row and
// run context, registry, queue) through its worker (start, solve, progress,
// stop reason, result, terminal event) to the reads of a live or stored job
// (snapshot, result, cancel, watch).
//
// A family description `F` names what differs between the families:
//   Request, Work, Result, Config      the submission, the queued work, the
//                                      job result, and what the service is
//                                      started with (solver, runtimes);
//   kFamily, kSelected                 the job table of its rows;
//   kEventCapacity, kQueueCapacity, kPruneAt, kProcessWideSequence;
//   kWorkerName, kStartError           its workers;
//   the texts of its events and the switches where the families differ
//   (see the family headers), and the hooks the lifecycle calls: prepare
//   (load and check the project), admitted (checks after admission), make_id,
//   upsert and load_row (its store rows), solve, counters and settle (its
//   job result), and the stop-reason rule.
// The definitions are in src/services/job_lifecycle.hpp; each family's
// source instantiates them for its description.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_common/stop.hpp"
#include "nesting_service/service_error.hpp"
#include "nesting_service/services/admission.hpp"
#include "nesting_service/services/job_core.hpp"
#include "nesting_service/services/work_queue.hpp"
#include "nesting_service/store/store.hpp"
#include "nesting_types/jobs/job_event.hpp"

namespace nesting {

// The switches of a workspace family (rectangles, polygons): a family
// description derives from this and names only where it differs.
struct JobFamilyDefaults {
  static constexpr bool kSelected = false;
  static constexpr std::size_t kEventCapacity = kWorkspaceEventCapacity;
  static constexpr std::size_t kQueueCapacity = 0;  // unbounded
  static constexpr std::size_t kPruneAt = 0;        // the registry keeps every job
  static constexpr bool kProcessWideSequence = false;
  static constexpr std::uint64_t kMaxWorkers = 0;   // no cap beyond the service's worker count
  static constexpr std::string_view kQueuedMessage = event_messages::kSolveQueued;
  static constexpr std::string_view kCancelMessage = event_messages::kCancellationRequested;
  static constexpr std::string_view kFailedMessage = "";  // the failure's own text
  static constexpr std::string_view kQueueRefusedError = "";
  static constexpr std::string_view kInterruptedMessage = "";  // stored jobs are read as stored
  static constexpr std::string_view kWriteErrorPrefix = "";
  static constexpr bool kCancelUnregisteredIsFinished = false;
  static constexpr bool kStartsWhenCancelled = false;
  static constexpr bool kStopNeedsFlag = false;
  static constexpr bool kStopResetsCounters = true;
  static constexpr bool kCancelKeepsError = false;
  static constexpr bool kReportWriteErrors = false;
  static constexpr StopReason kLimitReason = StopReason::FinishedAfterLimit;
};

// Counters a solver reports while it runs, and a job's final counts.
struct SolveCounters {
  std::uint64_t decoder_evaluations = 0;
  std::uint64_t feasible_evaluations = 0;
};

// What a family's submission checks produce before the job is stored.
template <class Work>
struct PreparedJob {
  Work work;                      // what the worker runs
  nlohmann::json project_value;   // the project as the run context stores it
  std::string project_id;
  WasteOptimization waste_optimization;
  std::vector<std::string> remnant_ids;
  std::string_view algorithm;     // the run context's algorithm text
  ProjectFamily family = ProjectFamily::Rectangles;
};

// How a solve ended, as the family's solve step reports it.
template <class Result>
struct JobEnd {
  std::optional<Result> result;  // the job result, also when the solver stopped early with one
  bool cancelled_mark = false;   // with a result: the solver says it stopped early
  std::string error;             // without a result: the failure's text
  bool stopped = false;          // without a result: the solver stopped on the cancel flag
  bool limit_stopped = false;    // without a result: the time limit ran out before a first result
};

template <class F>
struct JobHandleOf;

// What the worker knows of the job it runs.
template <class F>
struct JobRunOf {
  std::shared_ptr<JobHandleOf<F>> handle;
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
  WasteOptimization waste_optimization;
  StopToken stop;                                   // the cancel flag and the deadline
  std::chrono::steady_clock::time_point started{};  // when the job started running
  typename F::RunState state{};                     // the family's own
};

// One job: shared by the registry, the queued work, the worker and the
// progress callback. Lock order: the snapshot lock (core), then the result lock.
template <class F>
struct JobHandleOf {
  explicit JobHandleOf(JobSnapshot initial, ProjectFamily job_family = F::kFamily)
      : family(job_family), core(std::move(initial), F::kEventCapacity) {}
  const ProjectFamily family;  // the job's family (fixed; it varies only for selected jobs)
  JobCore core;
  std::mutex result_mutex;
  std::optional<typename F::Result> result;  // guarded by result_mutex
};

// What a job worker's progress callback holds: the job and the service's
// store (job_callable.hpp).
template <class F>
struct JobProgressRefs {
  std::shared_ptr<JobHandleOf<F>> job;
  std::shared_ptr<store::Store> store;
};

template <class F>
struct QueuedJob {
  typename F::Work work;
  std::unique_ptr<AdmissionPermit> permit;
  std::shared_ptr<JobHandleOf<F>> handle;
  std::uint64_t time_limit_seconds = 0;
};

// What the service and its workers share.
template <class F>
struct JobServiceState {
  // A service without workers: its registry and reads work on the store.
  explicit JobServiceState(std::shared_ptr<store::Store> shared_store, typename F::Config service_config = {})
      : store(std::move(shared_store)),
        config(std::move(service_config)),
        queue(std::make_shared<WorkQueue<QueuedJob<F>>>(F::kQueueCapacity)) {}

  std::shared_ptr<store::Store> store;
  const typename F::Config config;
  std::shared_ptr<WorkQueue<QueuedJob<F>>> queue;
  JobRegistry<JobHandleOf<F>> registry;
  std::atomic<std::uint64_t> id_sequence{1};  // unless the family counts process-wide
  std::uint64_t worker_count = 0;
};

// The service handle; copies share one service. When the last copy is gone
// the queue closes and the workers end after the jobs still queued.
template <class F>
struct JobServiceOf {
  std::shared_ptr<JobServiceState<F>> shared;
  std::shared_ptr<void> lifetime;
  std::optional<ServiceAdmission> admission;  // none in the application
};

// Starts the family's workers (F::worker_threads(workers) of them).
template <class F>
[[nodiscard]] std::expected<JobServiceOf<F>, std::string> start_job_service(std::shared_ptr<store::Store> store,
                                                                            std::uint64_t workers,
                                                                            typename F::Config config,
                                                                            std::optional<ServiceAdmission> admission);

// Checks, stores (job row and run context), registers and queues a job;
// returns its "queued" snapshot.
template <class F>
[[nodiscard]] store::ServiceResult<JobSnapshot> submit_job(const JobServiceOf<F>& service,
                                                           const typename F::Request& request);

// The live snapshot of a job of this process, else the stored one (which
// the families that say so repair when no worker owns it any more).
template <class F>
[[nodiscard]] store::ServiceResult<JobSnapshot> get_job(const JobServiceOf<F>& service, std::string_view job_id);

// The job's result: none while it has none.
template <class F>
[[nodiscard]] store::ServiceResult<std::optional<typename F::Result>> get_job_result(const JobServiceOf<F>& service,
                                                                                     std::string_view job_id);

// Requests the stop of an unfinished job of this process; a failed write of
// the request does not undo or hide it.
template <class F>
[[nodiscard]] store::ServiceResult<JobSnapshot> cancel_job(const JobServiceOf<F>& service, std::string_view job_id);

// Subscribes to a job of this process and then reads its snapshot.
template <class F>
[[nodiscard]] store::ServiceResult<JobWatch> watch_job_events(const JobServiceOf<F>& service, std::string_view job_id);

// Stored snapshots replaced, in order, by what get_job answers for them.
template <class F>
[[nodiscard]] store::ServiceResult<std::vector<JobSnapshot>> current_jobs(const JobServiceOf<F>& service,
                                                                          const std::vector<JobSnapshot>& stored);

template <class F>
std::uint64_t job_service_workers(const JobServiceOf<F>& service) {
  return service.shared->worker_count;
}

// The registry entry of a job of this process, or null.
template <class F>
std::shared_ptr<JobHandleOf<F>> find_job(const JobServiceOf<F>& service, std::string_view job_id) {
  return service.shared->registry.find(job_id);
}

}  // namespace nesting
