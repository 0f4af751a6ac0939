// The box job service and its workers.
#include "nesting_service/services/box_job_service.hpp"

#include "packing_box_refined/solve.hpp"

#include <unistd.h>

#include <cstdio>

#include "nesting_common/text.hpp"
#include "nesting_service/services/packing_solver_runtime.hpp"
#include "nesting_service/services/worker_threads.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_service/store/runs.hpp"
#include "nesting_types/boxes/box_project_json.hpp"
#include "packing_box/project_checks.hpp"
#include "service_common.hpp"
#include "work_queue.hpp"

namespace nesting {

using store::ServiceError;
using store::ServiceResult;
using namespace service_detail;

namespace {

struct QueuedBoxJob {
  BoxProject project;
  std::shared_ptr<BoxJobHandle> handle;
  std::uint64_t time_limit_seconds = 0;
  bool compare_packing_solver = false;
  std::unique_ptr<AdmissionPermit> permit;
};

std::atomic<std::uint64_t> g_box_sequence{1};

}  // namespace

struct BoxQueue : WorkQueue<QueuedBoxJob> {
  BoxQueue() : WorkQueue<QueuedBoxJob>(kBoxQueueCapacity) {}
};

struct BoxJobServiceShared {
  std::shared_ptr<store::Store> store;
  std::shared_ptr<BoxQueue> queue = std::make_shared<BoxQueue>();
  BoxSolver solver;
  std::optional<std::filesystem::path> box_executable;
  JobRegistry<BoxJobHandle> registry;
  std::uint64_t worker_count = 1;
};

BoxSolver refined_box_solver() {
  return [](const BoxSolveInput& input, const BoxSolveControl& control) -> std::expected<PackingOutput, std::string> {
    RefinedBoxParameters parameters;
    parameters.project = input.project;
    parameters.profile = input.profile;
    parameters.seed = input.seed;
    parameters.cancel_flag = control.cancel;
    parameters.progress_callback = control.progress;
    if (control.time_limit) parameters.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(*control.time_limit);
    return solve_refined_box(std::move(parameters));
  };
}

BoxSolver unavailable_box_solver() {
  return [](const BoxSolveInput&, const BoxSolveControl&) -> std::expected<PackingOutput, std::string> {
    return std::unexpected(std::string("the Refined box solver is not available in this build"));
  };
}

namespace {

// With the job's lock held: writes the row; a failure goes to standard error.
void persist_box_job_locked(store::Store& store, const BoxJobHandle& handle) {
  auto saved = store::db_upsert_box_job(store, handle.core.snapshot, handle.result ? &*handle.result : nullptr);
  if (!saved) std::fprintf(stderr, "packing persistence error: %s\n", describe(saved.error()).c_str());
}

void run_box_job(BoxJobServiceShared& shared, QueuedBoxJob job) {
  BoxJobHandle& handle = *job.handle;
  JobCore& core = handle.core;
  store::Store& store = *shared.store;
  if (job.permit) admission_wait_to_start(*job.permit, *core.cancel_flag);
  SolveProfile profile{};
  std::uint64_t seed = 0;
  {
    std::lock_guard lock(core.snapshot_mutex);
    if (core.cancel_flag->load()) {
      core.snapshot.status = JobStatus::Cancelled;
      core.snapshot.finished_at_ms = store::unix_now_ms();
      persist_box_job_locked(store, handle);
      publish_job_event_locked(core, JobEventKind::Cancelled, event_messages::kCancelledBeforePacking);
      return;
    }
    core.snapshot.status = JobStatus::Running;
    core.snapshot.started_at_ms = store::unix_now_ms();
    profile = core.snapshot.profile;
    seed = core.snapshot.seed;
    persist_box_job_locked(store, handle);
    publish_job_event_locked(core, JobEventKind::Started, event_messages::kPreparingPacking);
  }

  BoxSolveControl control;
  control.cancel = core.cancel_flag;
  if (job.time_limit_seconds != 0) control.time_limit = std::chrono::seconds(job.time_limit_seconds);
  // Shares the job and the store: a solver may keep the callback longer than
  // the job runs (the registry may have dropped it by then); a late call
  // changes nothing. Reports are published at a bounded rate, and each
  // published one rewrites the row, so that its time is the job's last sign
  // of life should the process end before the job does.
  control.progress = [job_handle = job.handle, shared_store = shared.store](const PackingProgress& progress) {
    JobCore& core = job_handle->core;
    std::lock_guard lock(core.snapshot_mutex);
    if (is_terminal(core.snapshot.status)) return;
    if (!take_progress_report_locked(core, progress.decoder_evaluations, progress.feasible_evaluations)) return;
    publish_job_event_locked(core, JobEventKind::Progress, event_messages::kSearchingArrangements);
    persist_box_job_locked(*shared_store, *job_handle);
  };
  using Outcome = std::expected<PackingOutput, std::string>;
  BoxSolveInput input{job.project, profile, seed};
  // The time limit counts as reached from what happened, not from the
  // solver's flags: the run returned at or after its deadline.
  const auto started = std::chrono::steady_clock::now();
  Outcome outcome = guarded_call<Outcome>([&] { return shared.solver(input, control); },
                                          [](std::string) { return Outcome(std::unexpect, "Packing worker panicked"); });

  {
    const bool flag = core.cancel_flag->load();
    const bool deadline_passed =
        control.time_limit && std::chrono::steady_clock::now() >= started + *control.time_limit;
    std::lock_guard lock(core.snapshot_mutex);
    store::db_set_stop_reason(store, core.id,
                              flag              ? "user_stop"
                              : !outcome        ? "failed"
                              : deadline_passed ? "time_limit"
                                                : "profile_finished");
  }

  std::optional<BoxExternalRun> comparison;
  std::optional<std::string> comparison_error;
  if (job.compare_packing_solver && outcome && !core.cancel_flag->load()) {
    publish_job_event(core, JobEventKind::Progress, event_messages::kComparingPackingSolver);
    if (!shared.box_executable) {
      comparison_error = "PackingSolver box is not available on this installation";
    } else {
      // The executable is verified again right before the run.
      auto prepared = prepare_packing_solver_run(RuntimeKind::Box, shared.box_executable);
      comparison_error = prepared ? std::string("PackingSolver box run is not part of this build")
                                  : describe(prepared.error());
    }
  }

  std::lock_guard lock(core.snapshot_mutex);
  JobSnapshot& s = core.snapshot;
  s.finished_at_ms = store::unix_now_ms();
  const bool flag = core.cancel_flag->load();
  JobEventKind kind = JobEventKind::Failed;
  std::string_view text = event_messages::kPackingStopped;
  if (outcome) {
    s.decoder_evaluations = outcome->progress.decoder_evaluations;
    s.feasible_evaluations = outcome->progress.feasible_evaluations;
    s.result_available = true;
    outcome->cancelled = flag;
    handle.result = BoxJobResult{std::move(*outcome), std::move(comparison), std::move(comparison_error)};
    s.status = flag ? JobStatus::Cancelled : JobStatus::Completed;
    kind = flag ? JobEventKind::Cancelled : JobEventKind::Completed;
    text = flag ? event_messages::kStoppedWithPacking : event_messages::kPackingComplete;
  } else if (flag) {
    s.status = JobStatus::Cancelled;
    kind = JobEventKind::Cancelled;
  } else {
    s.status = JobStatus::Failed;
    s.error = outcome.error();
  }
  persist_box_job_locked(store, handle);
  publish_job_event_locked(core, kind, text);
}

ServiceResult<void> box_job_exists(const BoxJobServiceShared& shared, std::string_view job_id) {
  return store::db_job_row_exists(*shared.store, ProjectFamily::Boxes, false, job_id);
}

}  // namespace

std::expected<BoxJobService, std::string> box_job_service_start(std::shared_ptr<store::Store> store,
                                                                std::uint64_t workers, BoxSolver solver,
                                                                std::optional<std::filesystem::path> box_executable,
                                                                std::optional<ServiceAdmission> admission) {
  auto shared = std::make_shared<BoxJobServiceShared>();
  shared->store = std::move(store);
  shared->solver = std::move(solver);
  shared->box_executable = std::move(box_executable);
  shared->worker_count = workers == 0 ? 1 : std::min<std::uint64_t>(workers, 4);
  BoxJobService service{shared, std::make_shared<QueueCloser<BoxQueue>>(shared->queue), std::move(admission)};
  auto started = start_service_workers(shared->worker_count, "box-packing-", shared->queue,
                                       [shared](QueuedBoxJob job) { run_box_job(*shared, std::move(job)); });
  if (!started) return std::unexpected("packing worker should start: " + started.error());
  return service;
}

bool box_job_service_packing_solver_available(const BoxJobService& service) {
  return service.shared->box_executable.has_value();
}

std::uint64_t box_job_service_worker_count(const BoxJobService& service) { return service.shared->worker_count; }

ServiceResult<JobSnapshot> box_job_service_submit(const BoxJobService& service, std::string_view project_id,
                                                  SolveProfile profile, std::uint64_t seed,
                                                  bool compare_packing_solver, std::uint64_t time_limit_seconds) {
  BoxJobServiceShared& shared = *service.shared;
  if (auto ok = check_time_limit(time_limit_seconds); !ok) return std::unexpected(std::move(ok.error()));
  auto loaded = store::db_get_box_project(*shared.store, project_id);
  if (!loaded) return std::unexpected(ServiceError(std::move(loaded.error())));
  if (!*loaded) return std::unexpected(ServiceError::project_not_found(std::string(project_id)));
  BoxProject project = std::move(**loaded);

  auto permit = admit_job(service.admission, time_limit_seconds);
  if (!permit) return std::unexpected(std::move(permit.error()));

  JobSnapshot snapshot;
  snapshot.id = message("box-", static_cast<std::uint64_t>(::getpid()), "-", store::unix_now_ms(), "-",
                        g_box_sequence.fetch_add(1));
  snapshot.project_id = project.id;
  snapshot.status = JobStatus::Queued;
  snapshot.profile = profile;
  snapshot.seed = seed;
  snapshot.waste_optimization = stored_default_waste_optimization();
  snapshot.submitted_at_ms = store::unix_now_ms();
  auto handle = std::make_shared<BoxJobHandle>(snapshot);

  if (auto stored = store::db_insert_job_and_run_context(*shared.store, ProjectFamily::Boxes, false, snapshot,
                                                         box_project_to_value(project), kRefinedAlgorithm,
                                                         time_limit_seconds);
      !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  shared.registry.insert(handle, kBoxRegistryPruneAt);
  publish_job_event(handle->core, JobEventKind::Queued, event_messages::kPackingQueued);
  const OfferOutcome offered = shared.queue->offer(
      QueuedBoxJob{std::move(project), handle, time_limit_seconds, compare_packing_solver, std::move(*permit)});
  if (offered == OfferOutcome::Accepted) return snapshot;

  std::lock_guard lock(handle->core.snapshot_mutex);
  JobSnapshot& s = handle->core.snapshot;
  s.status = JobStatus::Failed;
  s.finished_at_ms = store::unix_now_ms();
  s.error = "Packing queue unavailable";
  if (auto saved = store::db_upsert_box_job(*shared.store, s, nullptr); !saved)
    return std::unexpected(ServiceError(std::move(saved.error())));
  return std::unexpected(offered == OfferOutcome::Full ? ServiceError::queue_full() : ServiceError::queue_closed());
}

ServiceResult<JobSnapshot> box_job_service_get(const BoxJobService& service, std::string_view job_id) {
  const BoxJobServiceShared& shared = *service.shared;
  if (auto exists = box_job_exists(shared, job_id); !exists) return std::unexpected(std::move(exists.error()));
  if (auto handle = shared.registry.find(job_id)) return job_snapshot(handle->core);
  auto stored = store::db_get_box_job(*shared.store, job_id);
  if (!stored) return std::unexpected(ServiceError(std::move(stored.error())));
  if (!*stored) return std::unexpected(ServiceError::job_not_found(std::string(job_id)));
  auto& row = **stored;
  if (!is_terminal(row.snapshot.status)) {
    row.snapshot.status = JobStatus::Failed;
    row.snapshot.finished_at_ms = store::unix_now_ms();
    row.snapshot.error = "Packing interrupted by service restart";
    if (auto saved = store::db_upsert_box_job(*shared.store, row.snapshot, row.result ? &*row.result : nullptr); !saved)
      return std::unexpected(ServiceError(std::move(saved.error())));
  }
  return std::move(row.snapshot);
}

ServiceResult<JobSnapshot> box_job_service_cancel(const BoxJobService& service, std::string_view job_id) {
  const BoxJobServiceShared& shared = *service.shared;
  if (auto exists = box_job_exists(shared, job_id); !exists) return std::unexpected(std::move(exists.error()));
  auto handle = shared.registry.find(job_id);
  if (!handle) {
    if (auto got = box_job_service_get(service, job_id); !got) return std::unexpected(std::move(got.error()));
    return std::unexpected(ServiceError::job_already_finished(std::string(job_id)));
  }
  // The cancel has taken effect whatever the write does: a failure is
  // reported on standard error and the worker's later writes catch up.
  auto requested = request_job_cancel(handle->core, event_messages::kBoxCancellationRequested,
                                      [&](const JobSnapshot&) { persist_box_job_locked(*shared.store, *handle); });
  if (!requested) return std::unexpected(ServiceError::job_already_finished(std::string(job_id)));
  return std::move(*requested);
}

ServiceResult<JobWatch> box_job_service_watch(const BoxJobService& service, std::string_view job_id) {
  const BoxJobServiceShared& shared = *service.shared;
  return watch_registered_job(box_job_exists(shared, job_id), shared.registry, job_id);
}

ServiceResult<std::optional<BoxJobResult>> box_job_service_result(const BoxJobService& service,
                                                                  std::string_view job_id) {
  const BoxJobServiceShared& shared = *service.shared;
  if (auto exists = box_job_exists(shared, job_id); !exists) return std::unexpected(std::move(exists.error()));
  if (auto handle = shared.registry.find(job_id)) {
    std::lock_guard lock(handle->core.snapshot_mutex);
    return handle->result;
  }
  auto stored = store::db_get_box_job(*shared.store, job_id);
  if (!stored) return std::unexpected(ServiceError(std::move(stored.error())));
  if (!*stored) return std::unexpected(ServiceError::job_not_found(std::string(job_id)));
  return std::move((*stored)->result);
}

ServiceResult<std::vector<JobSnapshot>> box_job_service_list_jobs(const BoxJobService& service,
                                                                  std::string_view project_id) {
  const BoxJobServiceShared& shared = *service.shared;
  auto loaded = store::db_get_box_project(*shared.store, project_id);
  if (!loaded) return std::unexpected(ServiceError(std::move(loaded.error())));
  if (!*loaded) return std::unexpected(ServiceError::project_not_found(std::string(project_id)));
  auto listed = store::db_list_box_jobs(*shared.store, project_id);
  if (!listed) return std::unexpected(ServiceError(std::move(listed.error())));
  std::vector<JobSnapshot> out;
  out.reserve(listed->size());
  for (const JobSnapshot& stored : *listed) {
    auto current = box_job_service_get(service, stored.id);
    if (!current) return std::unexpected(std::move(current.error()));
    out.push_back(std::move(*current));
  }
  return out;
}

ServiceResult<std::vector<BoxProject>> box_job_service_list_projects(const BoxJobService& service) {
  auto listed = store::db_list_box_projects(*service.shared->store);
  if (!listed) return std::unexpected(ServiceError(std::move(listed.error())));
  return std::move(*listed);
}

ServiceResult<void> box_job_service_save_project(const BoxJobService& service, const BoxProject& project) {
  ValidationReport report = validate_box_project(project);
  if (!report.valid) return std::unexpected(ServiceError::invalid_project(std::move(report.errors)));
  if (auto saved = store::db_save_box_project(*service.shared->store, project, store::unix_now_ms()); !saved)
    return std::unexpected(ServiceError(std::move(saved.error())));
  return {};
}

}  // namespace nesting
