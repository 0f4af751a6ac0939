// The lifecycle of a job, written once for every family (see job_service.hpp
// for the family description). Each family's source includes this file and
// instantiates the operations for its description.
//
// Worker, per job: the admission wait; the start (or, for the families that
// do not start a cancelled job, the end as cancelled); the solve under a
// guard that keeps exceptions on the worker; the stop reason; the family's
// after-solve step; and the end, decided and announced in one critical
// section. A result that the store does not take ends the job "failed" with
// the store's error: a job is never reported completed with its result only
// in memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "nesting_common/stop.hpp"
#include "nesting_common/text.hpp"
#include "nesting_service/services/job_service.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/runs.hpp"
#include "service_common.hpp"

namespace nesting {

namespace job_lifecycle {

inline constexpr std::string_view kResultPersistenceFailed = "Result persistence failed: ";

// Writes the job's row from its snapshot and result while the caller holds
// the snapshot lock, so rows are written in the order of the changes.
template <class F>
[[nodiscard]] store::StoreStatus write_row_locked(store::Store& store, JobHandleOf<F>& handle) {
  std::lock_guard result_lock(handle.result_mutex);
  auto saved = F::upsert(store, handle.family, handle.core.snapshot, handle.result ? &*handle.result : nullptr);
  if (!saved && F::kOptions.report_write_errors)
    std::fprintf(stderr, "%s%s\n", F::kOptions.write_error_prefix.data(), store::describe(saved.error()).c_str());
  return saved;
}

template <class F>
std::uint64_t next_sequence(JobServiceState<F>& state) {
  if constexpr (F::kOptions.process_wide_sequence) {
    static std::atomic<std::uint64_t> sequence{1};
    return sequence.fetch_add(1);
  } else {
    return state.id_sequence.fetch_add(1);
  }
}

// A solver's progress report: taken into the snapshot, and published (an
// event and a write of the row, whose time is then the job's last sign of
// life) at a bounded rate. A report after the job's end changes nothing.
// `activity` is the work under way that the event shows beside its figures.
template <class F, class Message>
void report_progress(JobHandleOf<F>& handle, store::Store& store, std::uint64_t decoder_evaluations,
                     std::uint64_t feasible_evaluations, Message&& message_of,
                     std::optional<JobActivity> activity = std::nullopt) {
  JobCore& core = handle.core;
  std::lock_guard lock(core.snapshot_mutex);
  if (is_terminal(core.snapshot.status)) return;
  if (!take_progress_report_locked(core, decoder_evaluations, feasible_evaluations)) return;
  publish_job_event_locked(core, JobEventKind::Progress, message_of(core.snapshot), std::move(activity));
  (void)write_row_locked<F>(store, handle);
}

// How often a running job's row is written when nothing else writes it.
inline constexpr std::chrono::seconds kSignOfLifeInterval{1};

// While a solver runs, the job's row is written again every
// kSignOfLifeInterval, also through long stretches in which the solver
// reports no progress. The row's time is what the next start-up takes as
// the end of a job that this process never finished (killed, crashed), so
// the elapsed time shown for such a job is the time it really ran. Ends
// (and joins) when it goes out of scope; without a thread of its own the job
// runs all the same, only without these writes.
template <class F>
class SignOfLife {
 public:
  SignOfLife(store::Store& store, JobHandleOf<F>& handle) {
    try {
      thread_ = std::jthread([&store, &handle](std::stop_token stop) {
        try {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          for (;;) {
            (void)wake.wait_for(lock, stop, kSignOfLifeInterval, [] { return false; });
            if (stop.stop_requested()) return;
            std::lock_guard snapshot_lock(handle.core.snapshot_mutex);
            if (is_terminal(handle.core.snapshot.status)) return;
            (void)write_row_locked<F>(store, handle);
          }
        } catch (...) {
          // A failed write is no failure of the job: the next one may succeed.
        }
      });
    } catch (...) {
    }
  }

 private:
  std::jthread thread_;
};

// The end of a job under the snapshot lock (held by the caller): the final
// snapshot and result, the stored row, then the terminal event.
template <class F>
void finish_locked(store::Store& store, JobRunOf<F>& run, JobEnd<typename F::Result> end, bool before_start) {
  JobHandleOf<F>& handle = *run.handle;
  JobSnapshot& s = handle.core.snapshot;
  const bool flag = handle.core.cancel_flag->load();
  const bool stopped = before_start || (end.stopped && (flag || !F::kOptions.stop_needs_flag));
  std::optional<typename F::Result> result = std::move(end.result);
  bool cancelled = false;
  std::string_view message;
  if (result) {
    cancelled = end.cancelled_mark || flag;
    F::settle(*result, cancelled);
  } else if (stopped) {
    cancelled = true;
    if constexpr (offers_job_hook<F, JobHook::result_when_stopped>) {
      static_assert(job_hook_signature::ResultWhenStopped<F>,
                    "the family offers result_when_stopped, which must be "
                    "static std::optional<Result> result_when_stopped(const JobRunOf<F>&)");
      result = F::result_when_stopped(run);
    }
  }
  s.finished_at_ms = store::unix_now_ms();
  if (result) {
    const SolveCounters counters = F::counters(*result);
    s.decoder_evaluations = counters.decoder_evaluations;
    s.feasible_evaluations = counters.feasible_evaluations;
    s.result_available = true;
  } else if (stopped && F::kOptions.stop_resets_counters) {
    s.decoder_evaluations = 0;
    s.feasible_evaluations = 0;
    s.result_available = false;
  }
  {
    std::lock_guard result_lock(handle.result_mutex);
    if (result || stopped) handle.result = result;
  }
  std::string failure;
  if (result && !cancelled) {
    s.status = JobStatus::Completed;
    s.error.reset();
  } else if (cancelled) {
    s.status = JobStatus::Cancelled;
    if (F::kOptions.cancel_keeps_error && !end.error.empty()) s.error = end.error;
    message = before_start ? F::kCancelledBeforeStartMessage
              : result     ? F::kCancelledWithResultMessage
                           : F::kCancelledMessage;
  } else {
    s.status = JobStatus::Failed;
    s.error = end.error;
    failure = end.error;
  }
  if (auto saved = write_row_locked<F>(store, handle); !saved && result) {
    // The result is not stored: the job fails with the store's error (the
    // result stays readable in memory while the process lives). Nothing is
    // written again; the row keeps its earlier state until the next start
    // marks it failed.
    failure = std::string(kResultPersistenceFailed) + store::describe(saved.error());
    s.status = JobStatus::Failed;
    s.error = failure;
  }
  std::string completed;
  if (s.status == JobStatus::Completed) {
    completed = F::completed_message(run);
    message = completed;
  } else if (s.status == JobStatus::Failed) {
    message = F::kOptions.failed_message.empty() ? std::string_view(failure) : F::kOptions.failed_message;
  }
  publish_job_event_locked(handle.core, selected_final_event_kind(s.status), message);
}

template <class F>
void run_job(JobServiceState<F>& state, QueuedJob<F> job) {
  store::Store& store = *state.store;
  JobRunOf<F> run;
  run.handle = job.handle;
  JobCore& core = job.handle->core;
  if (job.permit) admission_wait_to_start(*job.permit, *core.cancel_flag);
  {
    std::lock_guard lock(core.snapshot_mutex);
    run.profile = core.snapshot.profile;
    run.seed = core.snapshot.seed;
    run.waste_optimization = core.snapshot.waste_optimization;
  }
  if constexpr (offers_job_hook<F, JobHook::before_start>) {
    static_assert(job_hook_signature::BeforeStart<F>,
                  "the family offers before_start, which must be "
                  "static void before_start(JobServiceState<F>&, QueuedJob<F>&, JobRunOf<F>&)");
    F::before_start(state, job, run);
  }

  // The cancel check and the start are one step under the snapshot lock, so
  // a cancel either prevents the start or comes after it.
  {
    std::lock_guard lock(core.snapshot_mutex);
    if (!F::kOptions.starts_when_cancelled && core.cancel_flag->load()) {
      finish_locked<F>(store, run, {}, true);
      return;
    }
    core.snapshot.status = JobStatus::Running;
    core.snapshot.started_at_ms = store::unix_now_ms();
    publish_job_event_locked(core, JobEventKind::Started, F::started_message(run.profile));
    (void)write_row_locked<F>(store, *job.handle);
  }
  run.started = std::chrono::steady_clock::now();
  run.stop = StopToken{core.cancel_flag, deadline_after_seconds(job.time_limit_seconds)};

  using End = JobEnd<typename F::Result>;
  std::optional<SignOfLife<F>> life;
  life.emplace(store, *job.handle);
  End end = service_detail::guarded_call<End>([&] { return F::solve(state, job, run); },
                                              [](std::string what) {
                                                End failed;
                                                failed.error = F::panicked(std::move(what));
                                                return failed;
                                              });
  life.reset();

  {
    bool limit_reached = false;
    if constexpr (offers_job_hook<F, JobHook::limit_reached>) {
      static_assert(job_hook_signature::LimitReached<F>,
                    "the family offers limit_reached, which must be "
                    "static bool limit_reached(const JobRunOf<F>&, const JobEnd<Result>&)");
      limit_reached = F::limit_reached(run, end);
    } else {
      limit_reached = run.stop.deadline_passed();
    }
    // A run that the time limit ended before a first result stopped by its
    // limit: that is its reason, not a failure.
    const bool failed = !end.result && !end.limit_stopped;
    limit_reached = limit_reached || end.limit_stopped;
    const StopReason reason =
        stop_reason_after(core.cancel_flag->load(), failed, limit_reached, F::kOptions.limit_reason);
    std::lock_guard lock(core.snapshot_mutex);
    store::db_set_stop_reason(store, core.id, stop_reason_text(reason));
  }
  if constexpr (offers_job_hook<F, JobHook::after_solve>) {
    static_assert(job_hook_signature::AfterSolve<F>,
                  "the family offers after_solve, which must be "
                  "static void after_solve(JobServiceState<F>&, QueuedJob<F>&, JobRunOf<F>&, JobEnd<Result>&)");
    F::after_solve(state, job, run, end);
  }

  std::lock_guard lock(core.snapshot_mutex);
  finish_locked<F>(store, run, std::move(end), false);
}

}  // namespace job_lifecycle

template <class F>
std::expected<JobServiceOf<F>, std::string> start_job_service(std::shared_ptr<store::Store> store,
                                                              std::uint64_t workers, typename F::Config config,
                                                              std::optional<ServiceAdmission> admission) {
  auto shared = std::make_shared<JobServiceState<F>>(std::move(store), std::move(config));
  std::uint64_t count = workers == 0 ? 1 : workers;
  if (F::kOptions.max_workers != 0 && count > F::kOptions.max_workers) count = F::kOptions.max_workers;
  shared->worker_count = count;
  using Queue = WorkQueue<QueuedJob<F>>;
  JobServiceOf<F> service{shared, std::make_shared<service_detail::QueueCloser<Queue>>(shared->queue),
                          std::move(admission)};
  auto started = service_detail::start_service_workers(
      count, F::kWorkerName, shared->queue,
      [shared](QueuedJob<F> job) { job_lifecycle::run_job<F>(*shared, std::move(job)); });
  if (!started) return std::unexpected(std::string(F::kStartError) + ": " + started.error());
  return service;
}

template <class F>
store::ServiceResult<JobSnapshot> submit_job(const JobServiceOf<F>& service, const typename F::Request& request) {
  using store::ServiceError;
  JobServiceState<F>& state = *service.shared;
  if (auto ok = service_detail::check_time_limit(request.time_limit_seconds); !ok)
    return std::unexpected(std::move(ok.error()));
  auto prepared = F::prepare(state, request);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto permit = service_detail::admit_job(service.admission, request.time_limit_seconds);
  if (!permit) return std::unexpected(std::move(permit.error()));
  if constexpr (offers_job_hook<F, JobHook::admitted>) {
    static_assert(job_hook_signature::Admitted<F>,
                  "the family offers admitted, which must be static store::ServiceResult<void> "
                  "admitted(JobServiceState<F>&, const Request&, PreparedJob<Work>&)");
    if (auto ok = F::admitted(state, request, *prepared); !ok) return std::unexpected(std::move(ok.error()));
  }

  JobSnapshot snapshot;
  const std::uint64_t id_ms = store::unix_now_ms();
  snapshot.id = F::make_id(id_ms, job_lifecycle::next_sequence(state));
  snapshot.project_id = prepared->project_id;
  snapshot.status = JobStatus::Queued;
  snapshot.profile = request.profile;
  snapshot.seed = request.seed;
  snapshot.waste_optimization = prepared->waste_optimization;
  snapshot.remnant_ids = prepared->remnant_ids;
  snapshot.submitted_at_ms = store::unix_now_ms();
  auto handle = std::make_shared<JobHandleOf<F>>(snapshot, prepared->family);

  if (auto stored = store::db_insert_job_and_run_context(*state.store, prepared->family, F::kOptions.selected, snapshot,
                                                         std::move(prepared->project_value), prepared->algorithm,
                                                         request.time_limit_seconds);
      !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  state.registry.insert(handle, F::kOptions.prune_at);
  if (!F::kOptions.queued_message.empty())
    publish_job_event(handle->core, JobEventKind::Queued, F::kOptions.queued_message);
  const OfferOutcome offered = state.queue->offer(
      QueuedJob<F>{std::move(prepared->work), std::move(*permit), handle, request.time_limit_seconds});
  if (offered == OfferOutcome::Accepted) return snapshot;

  if (!F::kOptions.queue_refused_error.empty()) {
    // The refused job stays registered and stored as failed; no event.
    std::lock_guard lock(handle->core.snapshot_mutex);
    JobSnapshot& s = handle->core.snapshot;
    s.status = JobStatus::Failed;
    s.finished_at_ms = store::unix_now_ms();
    s.error = std::string(F::kOptions.queue_refused_error);
    if (auto saved = F::upsert(*state.store, handle->family, s, nullptr); !saved)
      return std::unexpected(ServiceError(std::move(saved.error())));
  }
  return std::unexpected(offered == OfferOutcome::Full ? ServiceError::queue_full() : ServiceError::queue_closed());
}

template <class F>
store::ServiceResult<JobSnapshot> get_job(const JobServiceOf<F>& service, std::string_view job_id) {
  using store::ServiceError;
  const JobServiceState<F>& state = *service.shared;
  if (auto exists = store::db_job_row_exists(*state.store, F::kFamily, F::kOptions.selected, job_id); !exists)
    return std::unexpected(std::move(exists.error()));
  if (auto handle = state.registry.find(job_id)) return job_snapshot(handle->core);
  auto stored = F::load_row(*state.store, job_id);
  if (!stored) return std::unexpected(ServiceError(std::move(stored.error())));
  if (!*stored) return std::unexpected(ServiceError::job_not_found(std::string(job_id)));
  auto& row = **stored;
  if (!F::kOptions.interrupted_message.empty() && !is_terminal(row.snapshot.status)) {
    // No worker of this process owns it: it was left by an earlier one.
    row.snapshot.status = JobStatus::Failed;
    row.snapshot.finished_at_ms = store::unix_now_ms();
    row.snapshot.error = std::string(F::kOptions.interrupted_message);
    ProjectFamily family = F::kFamily;
    if constexpr (requires { row.family; }) family = row.family;
    if (auto saved = F::upsert(*state.store, family, row.snapshot, row.result ? &*row.result : nullptr); !saved)
      return std::unexpected(ServiceError(std::move(saved.error())));
  }
  return std::move(row.snapshot);
}

template <class F>
store::ServiceResult<std::optional<typename F::Result>> get_job_result(const JobServiceOf<F>& service,
                                                                       std::string_view job_id) {
  using store::ServiceError;
  const JobServiceState<F>& state = *service.shared;
  if (auto exists = store::db_job_row_exists(*state.store, F::kFamily, F::kOptions.selected, job_id); !exists)
    return std::unexpected(std::move(exists.error()));
  if (auto handle = state.registry.find(job_id)) {
    std::lock_guard lock(handle->result_mutex);
    return handle->result;
  }
  auto stored = F::load_row(*state.store, job_id);
  if (!stored) return std::unexpected(ServiceError(std::move(stored.error())));
  if (!*stored) return std::unexpected(ServiceError::job_not_found(std::string(job_id)));
  return std::move((*stored)->result);
}

template <class F>
store::ServiceResult<JobSnapshot> cancel_job(const JobServiceOf<F>& service, std::string_view job_id) {
  using store::ServiceError;
  const JobServiceState<F>& state = *service.shared;
  if (auto exists = store::db_job_row_exists(*state.store, F::kFamily, F::kOptions.selected, job_id); !exists)
    return std::unexpected(std::move(exists.error()));
  auto handle = state.registry.find(job_id);
  if (!handle) {
    if (!F::kOptions.interrupted_message.empty())
      if (auto got = get_job(service, job_id); !got) return std::unexpected(std::move(got.error()));
    if (F::kOptions.cancel_unregistered_is_finished)
      return std::unexpected(ServiceError::job_already_finished(std::string(job_id)));
    return std::unexpected(ServiceError::job_not_found(std::string(job_id)));
  }
  // The cancel takes effect whatever the write does; the worker's later
  // writes bring the row up to date.
  auto requested = request_job_cancel(handle->core, F::kOptions.cancel_message, [&](const JobSnapshot&) {
    (void)job_lifecycle::write_row_locked<F>(*state.store, *handle);
  });
  if (!requested) return std::unexpected(ServiceError::job_already_finished(std::string(job_id)));
  return std::move(*requested);
}

template <class F>
store::ServiceResult<JobWatch> watch_job_events(const JobServiceOf<F>& service, std::string_view job_id) {
  const JobServiceState<F>& state = *service.shared;
  return service_detail::watch_registered_job(
      store::db_job_row_exists(*state.store, F::kFamily, F::kOptions.selected, job_id), state.registry, job_id);
}

template <class F>
store::ServiceResult<std::vector<JobSnapshot>> current_jobs(const JobServiceOf<F>& service,
                                                            const std::vector<JobSnapshot>& stored) {
  std::vector<JobSnapshot> out;
  out.reserve(stored.size());
  for (const JobSnapshot& row : stored) {
    auto current = get_job(service, row.id);
    if (!current) return std::unexpected(std::move(current.error()));
    out.push_back(std::move(*current));
  }
  return out;
}

// Checks the family description F and instantiates the operations for it.
#define NESTING_INSTANTIATE_JOB_SERVICE(F)                                                                          \
  static_assert(check_job_family<F>());                                                                           \
  template std::expected<JobServiceOf<F>, std::string> start_job_service<F>(                                     \
      std::shared_ptr<store::Store>, std::uint64_t, F::Config, std::optional<ServiceAdmission>);                  \
  template store::ServiceResult<JobSnapshot> submit_job<F>(const JobServiceOf<F>&, const F::Request&);            \
  template store::ServiceResult<JobSnapshot> get_job<F>(const JobServiceOf<F>&, std::string_view);                \
  template store::ServiceResult<std::optional<F::Result>> get_job_result<F>(const JobServiceOf<F>&,               \
                                                                            std::string_view);                    \
  template store::ServiceResult<JobSnapshot> cancel_job<F>(const JobServiceOf<F>&, std::string_view);             \
  template store::ServiceResult<JobWatch> watch_job_events<F>(const JobServiceOf<F>&, std::string_view);          \
  template store::ServiceResult<std::vector<JobSnapshot>> current_jobs<F>(const JobServiceOf<F>&,                 \
                                                                          const std::vector<JobSnapshot>&)

}  // namespace nesting
