// The polygon job service and its workers.
#include "nesting_service/services/irregular_job_service.hpp"

#include <chrono>

#include "nesting_common/text.hpp"
#include "nesting_irregular/project_validation.hpp"
#include "nesting_service/services/worker_threads.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_service/store/runs.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"
#include "service_common.hpp"
#include "work_queue.hpp"

namespace nesting {

using store::ServiceError;
using store::ServiceResult;
using namespace service_detail;

namespace {

struct QueuedIrregularJob {
  IrregularNestingProject project;
  std::unique_ptr<AdmissionPermit> permit;
  std::shared_ptr<IrregularJobHandle> handle;
  std::uint64_t time_limit_seconds = 0;
};

using IrregularQueue = WorkQueue<QueuedIrregularJob>;

}  // namespace

struct IrregularJobServiceShared {
  std::shared_ptr<store::Store> store;
  std::shared_ptr<IrregularQueue> queue = std::make_shared<IrregularQueue>();
  IrregularSolver solver;
  JobRegistry<IrregularJobHandle> registry;
  std::atomic<std::uint64_t> id_sequence{1};
  std::uint64_t worker_count = 1;
};

std::string describe(const IrregularSolveFailure& failure) {
  return failure.kind == IrregularSolveFailure::Kind::Cancelled ? std::string(event_messages::kIrregularSolveCancelled)
                                                                : failure.message;
}

IrregularSolver unavailable_irregular_solver() {
  return [](const IrregularSolveInput&,
            const IrregularSolveControl&) -> std::expected<IrregularSolveJobResult, IrregularSolveFailure> {
    return std::unexpected(IrregularSolveFailure{IrregularSolveFailure::Kind::Failed,
                                                 "the Refined polygon solver is not available in this build"});
  };
}

namespace {

void write_row_locked(store::Store& store, const JobSnapshot& snapshot, const IrregularSolveJobResult* result) {
  (void)store::db_upsert_irregular_job(store, snapshot, result, store::unix_now_ms());
}

void finish_irregular_job_cancelled(IrregularJobHandle& handle, store::Store& store,
                                    std::optional<IrregularSolveJobResult> result, std::uint64_t fallback) {
  {
    std::lock_guard lock(handle.result_mutex);
    handle.result = result;
  }
  std::lock_guard lock(handle.core.snapshot_mutex);
  JobSnapshot& s = handle.core.snapshot;
  s.status = JobStatus::Cancelled;
  s.finished_at_ms = store::unix_now_ms();
  if (result) {
    s.decoder_evaluations = result->search_diagnostics.decoder_evaluations;
    s.feasible_evaluations = result->search_diagnostics.feasible_evaluations;
    s.result_available = true;
  } else {
    s.decoder_evaluations = fallback;
    s.feasible_evaluations = 0;
    s.result_available = false;
  }
  publish_job_event_locked(handle.core, JobEventKind::Cancelled, event_messages::kIrregularSolveCancelled);
  write_row_locked(store, s, result ? &*result : nullptr);
}

void run_irregular_job(IrregularJobServiceShared& shared, QueuedIrregularJob job) {
  IrregularJobHandle& handle = *job.handle;
  JobCore& core = handle.core;
  store::Store& store = *shared.store;
  if (job.permit) admission_wait_to_start(*job.permit, *core.cancel_flag);
  SolveProfile profile{};
  std::uint64_t seed = 0;
  bool cancelled_before_start = false;
  {
    std::lock_guard lock(core.snapshot_mutex);
    if (core.cancel_flag->load()) {
      cancelled_before_start = true;
    } else {
      core.snapshot.status = JobStatus::Running;
      core.snapshot.started_at_ms = store::unix_now_ms();
      profile = core.snapshot.profile;
      seed = core.snapshot.seed;
      publish_job_event_locked(core, JobEventKind::Started, event_messages::irregular_solve_started(profile));
      write_row_locked(store, core.snapshot, nullptr);
    }
  }
  if (cancelled_before_start) {
    finish_irregular_job_cancelled(handle, store, std::nullopt, 0);
    return;
  }
  const auto job_start = std::chrono::steady_clock::now();
  IrregularSolveControl control;
  control.cancel = core.cancel_flag;
  if (job.time_limit_seconds != 0) control.deadline = BudgetClock::now() + std::chrono::seconds(job.time_limit_seconds);
  publish_job_event(core, JobEventKind::Progress, event_messages::kPreparingBaseline);
  // Shares the job and the store: a solver may keep the callback longer
  // than the job runs, and a call after the end changes nothing.
  control.progress = [job_handle = job.handle, shared_store = shared.store](const IrregularSearchDiagnostics& counters) {
    JobCore& core = job_handle->core;
    store::Store& store = *shared_store;
    std::lock_guard lock(core.snapshot_mutex);
    if (is_terminal(core.snapshot.status)) return;
    core.snapshot.decoder_evaluations = counters.decoder_evaluations;
    core.snapshot.feasible_evaluations = counters.feasible_evaluations;
    publish_job_event_locked(core, JobEventKind::Progress, event_messages::polygon_search_summary(counters));
    write_row_locked(store, core.snapshot, nullptr);
  };

  using Outcome = std::expected<IrregularSolveJobResult, IrregularSolveFailure>;
  IrregularSolveInput input{std::move(job.project), profile, seed};
  const auto solve_start = std::chrono::steady_clock::now();
  Outcome outcome = guarded_call<Outcome>(
      [&] { return shared.solver(input, control); },
      [](std::string what) {
        return Outcome(std::unexpect,
                       IrregularSolveFailure{IrregularSolveFailure::Kind::Failed, "solver failed: " + what});
      });
  const auto elapsed_ms = [](std::chrono::steady_clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
  };

  const bool flag = core.cancel_flag->load();
  {
    std::lock_guard lock(core.snapshot_mutex);
    store::db_set_stop_reason(store, core.id,
                              flag                                                         ? "user_stop"
                              : !outcome                                                   ? "failed"
                              : control.deadline && BudgetClock::now() >= *control.deadline ? "finished_after_limit"
                                                                                           : "profile_finished");
  }
  if (!outcome) {
    if (outcome.error().kind == IrregularSolveFailure::Kind::Cancelled && flag) {
      finish_irregular_job_cancelled(handle, store, std::nullopt, 0);
      return;
    }
    const std::string text = describe(outcome.error());
    std::lock_guard lock(core.snapshot_mutex);
    core.snapshot.status = JobStatus::Failed;
    core.snapshot.finished_at_ms = store::unix_now_ms();
    core.snapshot.error = text;
    publish_job_event_locked(core, JobEventKind::Failed, text);
    write_row_locked(store, core.snapshot, nullptr);
    return;
  }
  IrregularSolveJobResult result = std::move(*outcome);
  result.profile = profile;
  result.seed = seed;
  result.refined_runtime_ms = elapsed_ms(solve_start);
  // Completion and a late cancel are decided under the snapshot lock: a
  // cancel that was accepted always ends the job "cancelled".
  std::unique_lock lock(core.snapshot_mutex);
  result.cancelled = result.cancelled || core.cancel_flag->load();
  if (result.cancelled) {
    lock.unlock();
    const std::uint64_t fallback = result.candidate_states;
    finish_irregular_job_cancelled(handle, store, std::move(result), fallback);
    return;
  }
  {
    std::lock_guard result_lock(handle.result_mutex);
    handle.result = result;
  }
  JobSnapshot& s = core.snapshot;
  s.status = JobStatus::Completed;
  s.finished_at_ms = store::unix_now_ms();
  s.decoder_evaluations = result.search_diagnostics.decoder_evaluations;
  s.feasible_evaluations = result.search_diagnostics.feasible_evaluations;
  s.result_available = true;
  s.error.reset();
  publish_job_event_locked(core, JobEventKind::Completed, event_messages::irregular_solve_completed(elapsed_ms(job_start)));
  write_row_locked(store, s, &result);
}

void irregular_worker_loop(std::shared_ptr<IrregularJobServiceShared> shared, std::shared_ptr<IrregularQueue> queue) {
  while (auto job = queue->take()) run_irregular_job(*shared, std::move(*job));
}

ServiceResult<void> irregular_job_exists(const IrregularJobServiceShared& shared, std::string_view job_id) {
  return store::db_job_row_exists(*shared.store, ProjectFamily::Polygons, false, job_id);
}

}  // namespace

std::expected<IrregularJobService, std::string> irregular_job_service_start(std::shared_ptr<store::Store> store,
                                                                            std::uint64_t workers,
                                                                            IrregularSolver solver,
                                                                            std::optional<ServiceAdmission> admission) {
  auto shared = std::make_shared<IrregularJobServiceShared>();
  shared->store = std::move(store);
  shared->solver = std::move(solver);
  shared->worker_count = workers == 0 ? 1 : workers;
  IrregularJobService service{shared, std::make_shared<QueueCloser<IrregularQueue>>(shared->queue),
                              std::move(admission)};
  for (std::uint64_t i = 0; i < shared->worker_count; ++i) {
    auto started = start_named_worker(message("irregular-nesting-solver-", i),
                                      [shared, queue = shared->queue] { irregular_worker_loop(shared, queue); });
    if (!started) return std::unexpected("dedicated irregular nesting worker should start: " + started.error());
  }
  return service;
}

std::uint64_t irregular_job_service_worker_count(const IrregularJobService& service) {
  return service.shared->worker_count;
}

ServiceResult<IrregularNestingProject> irregular_job_service_get_project(const IrregularJobService& service,
                                                                        std::string_view project_id) {
  auto loaded = store::db_get_irregular_project(*service.shared->store, project_id);
  if (!loaded) return std::unexpected(ServiceError(std::move(loaded.error())));
  if (!*loaded) return std::unexpected(ServiceError::project_not_found(std::string(project_id)));
  return std::move(**loaded);
}

ServiceResult<void> irregular_job_service_save_project(const IrregularJobService& service,
                                                      const IrregularNestingProject& project) {
  ValidationReport report = validate_irregular_project(project);
  if (!report.valid) return std::unexpected(ServiceError::invalid_project(std::move(report.errors)));
  if (auto saved = store::db_save_irregular_project(*service.shared->store, project, store::unix_now_ms()); !saved)
    return std::unexpected(ServiceError(std::move(saved.error())));
  return {};
}

ServiceResult<JobSnapshot> irregular_job_service_submit(const IrregularJobService& service,
                                                        std::string_view project_id, SolveProfile profile,
                                                        std::uint64_t seed, std::uint64_t time_limit_seconds) {
  IrregularJobServiceShared& shared = *service.shared;
  if (auto ok = check_time_limit(time_limit_seconds); !ok) return std::unexpected(std::move(ok.error()));
  auto loaded = irregular_job_service_get_project(service, project_id);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  std::unique_ptr<AdmissionPermit> permit;
  if (service.admission) {
    auto admitted = admission_check_runtime_and_acquire(*service.admission, time_limit_seconds);
    if (!admitted) return std::unexpected(std::move(admitted.error()));
    permit = std::move(*admitted);
  }
  JobSnapshot snapshot;
  snapshot.id = message("irregular-job-", store::unix_now_ms(), "-", shared.id_sequence.fetch_add(1));
  snapshot.project_id = loaded->id;
  snapshot.status = JobStatus::Queued;
  snapshot.profile = profile;
  snapshot.seed = seed;
  snapshot.waste_optimization = stored_default_waste_optimization();
  snapshot.submitted_at_ms = store::unix_now_ms();
  auto handle = std::make_shared<IrregularJobHandle>(snapshot);
  if (auto stored = store::db_insert_job_and_run_context(*shared.store, ProjectFamily::Polygons, false, snapshot,
                                                         irregular_project_to_value(*loaded), kRefinedAlgorithm,
                                                         time_limit_seconds);
      !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  shared.registry.insert(handle);
  publish_job_event(handle->core, JobEventKind::Queued, event_messages::kSolveQueued);
  if (shared.queue->offer(QueuedIrregularJob{std::move(*loaded), std::move(permit), handle, time_limit_seconds}) !=
      OfferOutcome::Accepted)
    return std::unexpected(ServiceError::queue_closed());
  return snapshot;
}

ServiceResult<JobSnapshot> irregular_job_service_get(const IrregularJobService& service, std::string_view job_id) {
  const IrregularJobServiceShared& shared = *service.shared;
  if (auto exists = irregular_job_exists(shared, job_id); !exists) return std::unexpected(std::move(exists.error()));
  if (auto handle = shared.registry.find(job_id)) return job_snapshot(handle->core);
  auto stored = store::db_get_irregular_job(*shared.store, job_id);
  if (!stored) return std::unexpected(ServiceError(std::move(stored.error())));
  if (!*stored) return std::unexpected(ServiceError::job_not_found(std::string(job_id)));
  return std::move((*stored)->snapshot);
}

ServiceResult<std::optional<IrregularSolveJobResult>> irregular_job_service_result(const IrregularJobService& service,
                                                                                  std::string_view job_id) {
  const IrregularJobServiceShared& shared = *service.shared;
  if (auto exists = irregular_job_exists(shared, job_id); !exists) return std::unexpected(std::move(exists.error()));
  if (auto handle = shared.registry.find(job_id)) {
    std::lock_guard lock(handle->result_mutex);
    return handle->result;
  }
  auto stored = store::db_get_irregular_job(*shared.store, job_id);
  if (!stored) return std::unexpected(ServiceError(std::move(stored.error())));
  if (!*stored) return std::unexpected(ServiceError::job_not_found(std::string(job_id)));
  return std::move((*stored)->result);
}

ServiceResult<JobSnapshot> irregular_job_service_cancel(const IrregularJobService& service,
                                                        std::string_view job_id) {
  const IrregularJobServiceShared& shared = *service.shared;
  if (auto exists = irregular_job_exists(shared, job_id); !exists) return std::unexpected(std::move(exists.error()));
  auto handle = shared.registry.find(job_id);
  if (!handle) return std::unexpected(ServiceError::job_not_found(std::string(job_id)));
  std::lock_guard lock(handle->core.snapshot_mutex);
  JobSnapshot& s = handle->core.snapshot;
  if (is_terminal(s.status)) return std::unexpected(ServiceError::job_already_finished(std::string(job_id)));
  handle->core.cancel_flag->store(true);
  s.status = JobStatus::CancelRequested;
  publish_job_event_locked(handle->core, JobEventKind::CancelRequested, event_messages::kCancellationRequested);
  write_row_locked(*shared.store, s, nullptr);  // a failure does not undo the cancel
  return s;
}

ServiceResult<JobWatch> irregular_job_service_watch(const IrregularJobService& service, std::string_view job_id) {
  const IrregularJobServiceShared& shared = *service.shared;
  if (auto exists = irregular_job_exists(shared, job_id); !exists) return std::unexpected(std::move(exists.error()));
  auto handle = shared.registry.find(job_id);
  if (!handle) return std::unexpected(ServiceError::job_not_found(std::string(job_id)));
  return watch_job(handle->core);
}

}  // namespace nesting
