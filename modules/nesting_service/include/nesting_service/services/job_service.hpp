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
//   RunState                           what its worker keeps during a run;
//   kFamily                            the job table of its rows;
//   kWorkerName, kStartError           its workers;
//   kCancelled...Message               the texts of its cancelled ends;
//   kOptions                           the settings and behaviour switches
//                                      where it differs from the workspace
//                                      families (JobFamilyOptions);
//   Hooks                              the optional hooks it offers (JobHooks);
//   and the steps the lifecycle always calls: prepare (load and check the
//   project), make_id, upsert and load_row (its store rows), the texts of its
//   events, solve, counters and settle (its job result).
// Nothing in a description is read by a name that could be misspelled and
// then silently skipped: the settings are named by designated initialisers of
// one record, the optional hooks are listed by an enumerator and checked for
// their exact signature, and the whole description is checked by the concept
// JobFamily where each family instantiates its service.
// The definitions are in src/services/job_lifecycle.hpp; each family's
// source instantiates them for its description.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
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

// The settings of a family that have a default (the workspace families'),
// and its behaviour switches. A family description sets the ones where it
// differs by name, in the order below:
//   static constexpr JobFamilyOptions kOptions{.queue_capacity = 64, .selected = true};
// so a misspelled or misplaced name does not compile.
struct JobFamilyOptions {
  std::size_t event_capacity = kWorkspaceEventCapacity;
  std::size_t queue_capacity = 0;  // unbounded
  std::size_t prune_at = 0;        // the registry keeps every job
  std::uint64_t max_workers = 0;   // no cap beyond the service's worker count
  std::string_view queued_message = event_messages::kSolveQueued;  // none: no "queued" event
  std::string_view cancel_message = event_messages::kCancellationRequested;
  std::string_view failed_message = "";       // the failure's own text
  std::string_view queue_refused_error = "";  // none: a refused job is not stored as failed
  std::string_view interrupted_message = "";  // none: stored jobs are read as stored
  std::string_view write_error_prefix = "";
  StopReason limit_reason = StopReason::FinishedAfterLimit;

  // The behaviour switches.
  bool selected = false;                         // its rows are in the selected-run table
  bool process_wide_sequence = false;            // job ids count across the process, not per service
  bool cancel_unregistered_is_finished = false;  // cancelling a job no worker owns: "already finished"
  bool starts_when_cancelled = false;            // a job cancelled while queued still starts, then ends
  bool stop_needs_flag = false;                  // the solver's stop counts only with the job's flag set
  bool stop_resets_counters = true;              // a job stopped without a result reports no counts
  bool cancel_keeps_error = false;               // a cancelled job keeps the solver's error text
  bool report_write_errors = false;              // failed row writes are written to stderr
};

// The optional hooks a family can offer. A family lists the ones it offers,
// and only those, in `using Hooks = JobHooks<JobHook::..., ...>;` (an empty
// list for none). The lifecycle calls a listed hook and refuses to compile
// when its signature is not the exact one in job_hook_signature below; a
// family that defines a function of a hook's name without listing it does
// not compile either (check_job_family).
enum class JobHook : std::uint8_t {
  admitted,             // checks after admission, before the job is stored
  before_start,         // the worker's step before the job starts
  limit_reached,        // the family's rule for "the time limit stopped it"
  after_solve,          // the worker's step after the solve, before the end
  result_when_stopped,  // the result of a job stopped without one
};

template <JobHook... Offered>
struct JobHooks {
  static constexpr bool offers(JobHook h) { return ((h == Offered) || ... || false); }
};

// True when family F lists hook H among the hooks it offers.
template <class F, JobHook H>
inline constexpr bool offers_job_hook = F::Hooks::offers(H);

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
      : family(job_family), core(std::move(initial), F::kOptions.event_capacity) {}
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
        queue(std::make_shared<WorkQueue<QueuedJob<F>>>(F::kOptions.queue_capacity)) {}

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

// The exact signature of each optional hook (a static member function),
// checked by taking its address as a function pointer of that type. A
// parameter or result of another type or an extra parameter makes the check
// false.
namespace job_hook_signature {

template <class F>
concept Admitted = requires {
  static_cast<store::ServiceResult<void> (*)(JobServiceState<F>&, const typename F::Request&,
                                             PreparedJob<typename F::Work>&)>(&F::admitted);
};
template <class F>
concept BeforeStart = requires {
  static_cast<void (*)(JobServiceState<F>&, QueuedJob<F>&, JobRunOf<F>&)>(&F::before_start);
};
template <class F>
concept LimitReached = requires {
  static_cast<bool (*)(const JobRunOf<F>&, const JobEnd<typename F::Result>&)>(&F::limit_reached);
};
template <class F>
concept AfterSolve = requires {
  static_cast<void (*)(JobServiceState<F>&, QueuedJob<F>&, JobRunOf<F>&, JobEnd<typename F::Result>&)>(
      &F::after_solve);
};
template <class F>
concept ResultWhenStopped = requires {
  static_cast<std::optional<typename F::Result> (*)(const JobRunOf<F>&)>(&F::result_when_stopped);
};

}  // namespace job_hook_signature

// True when F has a member of the hook's name, whatever its type.
namespace job_hook_named {
template <class F>
concept Admitted = requires { &F::admitted; };
template <class F>
concept BeforeStart = requires { &F::before_start; };
template <class F>
concept LimitReached = requires { &F::limit_reached; };
template <class F>
concept AfterSolve = requires { &F::after_solve; };
template <class F>
concept ResultWhenStopped = requires { &F::result_when_stopped; };
}  // namespace job_hook_named

// What every family description supplies (see the top of this file).
template <class F>
concept JobFamily = requires(JobServiceState<F>& state, const typename F::Request& request, QueuedJob<F>& job,
                             JobRunOf<F>& run, store::Store& store, const JobSnapshot& snapshot,
                             const typename F::Result& result, typename F::Result& settled) {
  typename F::Request;
  typename F::Work;
  typename F::Result;
  typename F::Config;
  typename F::RunState;
  { F::Hooks::offers(JobHook::admitted) } -> std::same_as<bool>;
  { F::kOptions } -> std::convertible_to<JobFamilyOptions>;
  { F::kFamily } -> std::convertible_to<ProjectFamily>;
  { F::kWorkerName } -> std::convertible_to<std::string_view>;
  { F::kStartError } -> std::convertible_to<std::string_view>;
  { F::kCancelledBeforeStartMessage } -> std::convertible_to<std::string_view>;
  { F::kCancelledWithResultMessage } -> std::convertible_to<std::string_view>;
  { F::kCancelledMessage } -> std::convertible_to<std::string_view>;
  { F::prepare(state, request) } -> std::same_as<store::ServiceResult<PreparedJob<typename F::Work>>>;
  { F::make_id(std::uint64_t{}, std::uint64_t{}) } -> std::same_as<std::string>;
  { F::upsert(store, ProjectFamily{}, snapshot, &result) } -> std::same_as<store::StoreStatus>;
  F::load_row(store, std::string_view{});
  { F::started_message(SolveProfile{}) } -> std::convertible_to<std::string>;
  { F::completed_message(run) } -> std::convertible_to<std::string>;
  { F::panicked(std::string{}) } -> std::convertible_to<std::string>;
  { F::solve(state, job, run) } -> std::same_as<JobEnd<typename F::Result>>;
  { F::counters(result) } -> std::same_as<SolveCounters>;
  F::settle(settled, bool{});
};

// The checks of a description where its service is instantiated: the
// concept, and for each optional hook that a listed hook has its exact
// signature and that a function of a hook's name is listed.
template <class F>
consteval bool check_job_family() {
  static_assert(JobFamily<F>, "a job family description lacks a member or has one of another type (job_service.hpp)");
  static_assert(offers_job_hook<F, JobHook::admitted> == job_hook_named::Admitted<F>,
                "admitted is defined and not listed in Hooks, or listed and not defined");
  static_assert(offers_job_hook<F, JobHook::before_start> == job_hook_named::BeforeStart<F>,
                "before_start is defined and not listed in Hooks, or listed and not defined");
  static_assert(offers_job_hook<F, JobHook::limit_reached> == job_hook_named::LimitReached<F>,
                "limit_reached is defined and not listed in Hooks, or listed and not defined");
  static_assert(offers_job_hook<F, JobHook::after_solve> == job_hook_named::AfterSolve<F>,
                "after_solve is defined and not listed in Hooks, or listed and not defined");
  static_assert(offers_job_hook<F, JobHook::result_when_stopped> == job_hook_named::ResultWhenStopped<F>,
                "result_when_stopped is defined and not listed in Hooks, or listed and not defined");
  return true;
}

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
