// The rectangle job service: submission checks, the registry, cancel,
// watch, result and inventory operations, and the worker loop that carries
// each job through its solver to a terminal status.
#include "nesting_service/services/rectangle_job_service.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <set>

#include "nesting_common/text.hpp"
#include "nesting_core/validation.hpp"
#include "nesting_service/services/worker_threads.hpp"
#include "nesting_service/store/catalogue.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_service/store/remnants.hpp"
#include "nesting_service/store/runs.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"
#include "service_common.hpp"
#include "work_queue.hpp"

namespace nesting {

using store::ServiceError;
using store::ServiceResult;
using namespace service_detail;

namespace {

struct NestingJob {
  NestingProjectWire project;
  std::unique_ptr<AdmissionPermit> permit;
  std::shared_ptr<JobHandle> handle;
  std::uint64_t time_limit_seconds = 0;
};

using NestingQueue = WorkQueue<NestingJob>;

}  // namespace

struct JobServiceShared {
  std::shared_ptr<store::Store> store;
  std::shared_ptr<NestingQueue> queue;
  RectangleSolver solver;
  JobRegistry<JobHandle> registry;
  std::atomic<std::uint64_t> id_sequence{1};
  std::uint64_t worker_count = 1;
};

namespace {

// Writes the snapshot (and a result, when given) while the caller holds the
// snapshot lock, so rows are written in the order of the changes; store
// errors are dropped: the in-memory snapshot stays authoritative.
void write_row_locked(store::Store& store, const JobSnapshot& snapshot, const SolveJobResult* result) {
  (void)store::db_upsert_job(store, snapshot, result, store::unix_now_ms());
}

void finish_nesting_job_cancelled(JobHandle& handle, store::Store& store, std::optional<SolveJobResult> result,
                                  std::uint64_t decoder_evaluations, std::uint64_t feasible_evaluations) {
  {
    std::lock_guard lock(handle.result_mutex);
    handle.result = result;
  }
  std::lock_guard lock(handle.core.snapshot_mutex);
  JobSnapshot& s = handle.core.snapshot;
  s.status = JobStatus::Cancelled;
  s.finished_at_ms = store::unix_now_ms();
  s.decoder_evaluations = decoder_evaluations;
  s.feasible_evaluations = feasible_evaluations;
  s.result_available = result.has_value();
  publish_job_event_locked(handle.core, JobEventKind::Cancelled, event_messages::kSolveCancelled);
  write_row_locked(store, s, result ? &*result : nullptr);
}

std::string_view stop_reason_after(bool cancelled, bool failed, const BudgetDeadline& deadline) {
  if (cancelled) return "user_stop";
  if (failed) return "failed";
  if (deadline && BudgetClock::now() >= *deadline) return "finished_after_limit";
  return "profile_finished";
}

void run_nesting_job(JobServiceShared& shared, NestingJob job) {
  JobHandle& handle = *job.handle;
  store::Store& store = *shared.store;
  if (job.permit) admission_wait_to_start(*job.permit, *handle.core.cancel_flag);

  // The cancel check and the start are one step under the snapshot lock, so
  // a cancel either prevents the start or comes after it.
  SolveProfile profile{};
  std::uint64_t seed = 0;
  WasteOptimization waste;
  bool cancelled_before_start = false;
  {
    std::lock_guard lock(handle.core.snapshot_mutex);
    if (handle.core.cancel_flag->load()) {
      cancelled_before_start = true;
    } else {
      JobSnapshot& s = handle.core.snapshot;
      s.status = JobStatus::Running;
      s.started_at_ms = store::unix_now_ms();
      profile = s.profile;
      seed = s.seed;
      waste = s.waste_optimization;
      publish_job_event_locked(handle.core, JobEventKind::Started, event_messages::solve_started(profile));
      write_row_locked(store, s, nullptr);
    }
  }
  if (cancelled_before_start) {
    finish_nesting_job_cancelled(handle, store, std::nullopt, 0, 0);
    return;
  }

  RectangleSolveControl control;
  control.cancel = handle.core.cancel_flag;
  if (job.time_limit_seconds != 0) control.deadline = BudgetClock::now() + std::chrono::seconds(job.time_limit_seconds);
  // The callback shares the job and the store: a solver may keep it longer
  // than the job runs, and a call after the end changes nothing. Reports are
  // published at a bounded rate; each published one also rewrites the row,
  // whose time is then the job's last sign of life.
  control.progress = [job_handle = job.handle, shared_store = shared.store](const SolveCounters& counters) {
    JobCore& core = job_handle->core;
    std::lock_guard lock(core.snapshot_mutex);
    if (is_terminal(core.snapshot.status)) return;
    if (!take_progress_report_locked(core, counters.decoder_evaluations, counters.feasible_evaluations)) return;
    publish_job_event_locked(core, JobEventKind::Progress,
                             event_messages::decoder_evaluations(core.snapshot.decoder_evaluations));
    write_row_locked(*shared_store, core.snapshot, nullptr);
  };

  RectangleSolveInput input{std::move(job.project), profile, seed, waste};
  using Outcome = std::expected<SolveJobResult, RectangleSolveError>;
  Outcome outcome = guarded_call<Outcome>(
      [&] { return shared.solver(input, control); },
      [](std::string what) {
        return Outcome(std::unexpect, RectangleSolveError{RectangleSolveError::Kind::Failed, "solver failed: " + what});
      });

  const bool flag = handle.core.cancel_flag->load();
  {
    std::lock_guard lock(handle.core.snapshot_mutex);
    store::db_set_stop_reason(store, handle.core.id, stop_reason_after(flag, !outcome, control.deadline));
  }

  if (!outcome) {
    if (outcome.error().kind == RectangleSolveError::Kind::Cancelled) {
      finish_nesting_job_cancelled(handle, store, std::nullopt, 0, 0);
      return;
    }
    std::lock_guard lock(handle.core.snapshot_mutex);
    JobSnapshot& s = handle.core.snapshot;
    s.status = JobStatus::Failed;
    s.finished_at_ms = store::unix_now_ms();
    s.error = describe(outcome.error());
    publish_job_event_locked(handle.core, JobEventKind::Failed, *s.error);
    write_row_locked(store, s, nullptr);
    return;
  }

  // Completion and a late cancel are decided under the snapshot lock: a
  // cancel that was accepted always ends the job "cancelled".
  SolveJobResult result = build_solve_job_result(std::move(*outcome), profile, seed);
  std::lock_guard lock(handle.core.snapshot_mutex);
  const bool cancelled = result.cancelled || handle.core.cancel_flag->load();
  {
    std::lock_guard result_lock(handle.result_mutex);
    handle.result = result;
  }
  JobSnapshot& s = handle.core.snapshot;
  s.status = cancelled ? JobStatus::Cancelled : JobStatus::Completed;
  s.finished_at_ms = store::unix_now_ms();
  s.decoder_evaluations = result.decoder_evaluations;
  s.feasible_evaluations = result.feasible_evaluations;
  s.result_available = true;
  if (!cancelled) s.error.reset();
  publish_job_event_locked(handle.core, cancelled ? JobEventKind::Cancelled : JobEventKind::Completed,
                           cancelled ? event_messages::kSolveCancelled : event_messages::kSolveCompleted);
  write_row_locked(store, s, &result);
}

void worker_loop(std::shared_ptr<JobServiceShared> shared, std::shared_ptr<NestingQueue> queue) {
  while (auto job = queue->take()) {
    run_nesting_job(*shared, std::move(*job));
    // A large Refined solve frees gigabytes that the allocator would keep for
    // the process; hand them back to the system once the job has ended.
    release_free_memory();
  }
}

ServiceResult<void> job_exists(const JobServiceShared& shared, std::string_view job_id) {
  return store::db_job_row_exists(*shared.store, ProjectFamily::Rectangles, false, job_id);
}

StockSheetType remnant_stock(const Remnant& remnant) {
  StockSheetType stock;
  stock.id = "remnant:" + remnant.id;
  stock.material_id = remnant.material_id;
  stock.width = remnant.width;
  stock.height = remnant.height;
  stock.available_quantity = remnant.quantity;
  stock.cost_micros = 0;
  stock.margins = Margins{};
  stock.grain_direction = remnant.grain_direction;
  stock.source_remnant_id = remnant.id;
  return stock;
}

}  // namespace

std::string describe(const RectangleSolveError& error) {
  return error.kind == RectangleSolveError::Kind::Cancelled ? std::string(event_messages::kSolveCancelled)
                                                            : error.message;
}

SolveJobResult build_solve_job_result(SolveJobResult output, SolveProfile profile, std::uint64_t seed) {
  std::map<std::string, std::uint32_t> used;
  for (const SheetLayout& sheet : output.refined.sheets)
    if (sheet.source_remnant_id) ++used[*sheet.source_remnant_id];
  output.consumed_remnants.clear();
  for (auto& [id, count] : used) output.consumed_remnants.push_back(ConsumedRemnant{id, count});
  output.profile = profile;
  output.seed = seed;
  output.inventory_reserved = false;
  return output;
}

std::expected<JobService, std::string> job_service_start(std::shared_ptr<store::Store> store, std::uint64_t workers,
                                                         RectangleSolver solver,
                                                         std::optional<ServiceAdmission> admission) {
  auto shared = std::make_shared<JobServiceShared>();
  shared->store = std::move(store);
  shared->queue = std::make_shared<NestingQueue>();
  shared->solver = std::move(solver);
  shared->worker_count = workers == 0 ? 1 : workers;
  JobService service{shared, std::make_shared<QueueCloser<NestingQueue>>(shared->queue), std::move(admission)};
  for (std::uint64_t i = 0; i < shared->worker_count; ++i) {
    auto started = start_named_worker(message("nesting-solver-", i),
                                      [shared, queue = shared->queue] { worker_loop(shared, queue); });
    if (!started) return std::unexpected("dedicated nesting solver worker should start: " + started.error());
  }
  return service;
}

ServiceResult<JobSnapshot> job_service_submit(const JobService& service, const RectangleJobRequest& request) {
  JobServiceShared& shared = *service.shared;
  if (auto ok = check_time_limit(request.time_limit_seconds); !ok) return std::unexpected(std::move(ok.error()));

  auto loaded = store::db_get_project(*shared.store, request.project_id);
  if (!loaded) return std::unexpected(ServiceError(std::move(loaded.error())));
  if (!*loaded) return std::unexpected(ServiceError::project_not_found(request.project_id));
  NestingProjectWire project = std::move(**loaded);

  auto remnants = store::db_list_available_remnants(*shared.store);
  if (!remnants) return std::unexpected(ServiceError(std::move(remnants.error())));
  std::set<std::string_view> selected;
  for (const std::string& id : request.remnant_ids) {
    if (!selected.insert(id).second)
      return std::unexpected(ServiceError::invalid_project(message("remnant ", id, " was selected more than once")));
    const Remnant* found = nullptr;
    for (const Remnant& r : *remnants)
      if (r.id == id) found = &r;
    if (!found) return std::unexpected(ServiceError::invalid_project(message("selected remnant does not exist: ", id)));
    StockSheetType stock = remnant_stock(*found);
    for (const StockSheetType& existing : project.stock)
      if (existing.id == stock.id)
        return std::unexpected(
            ServiceError::invalid_project(message("generated remnant stock id collides with project stock: ", stock.id)));
    project.stock.push_back(std::move(stock));
  }

  std::unique_ptr<AdmissionPermit> permit;
  if (service.admission) {
    auto admitted = admission_check_runtime_and_acquire(*service.admission, request.time_limit_seconds);
    if (!admitted) return std::unexpected(std::move(admitted.error()));
    permit = std::move(*admitted);
  }

  ValidationReport report = validate_nesting_project(project);
  if (!report.valid) return std::unexpected(ServiceError::invalid_project(std::move(report.errors)));

  const std::uint64_t id_ms = store::unix_now_ms();
  JobSnapshot snapshot;
  snapshot.id = message("job-", id_ms, "-", shared.id_sequence.fetch_add(1));
  snapshot.project_id = project.id;
  snapshot.status = JobStatus::Queued;
  snapshot.profile = request.profile;
  snapshot.seed = request.seed;
  snapshot.waste_optimization = request.waste_optimization;
  snapshot.remnant_ids = request.remnant_ids;
  snapshot.submitted_at_ms = store::unix_now_ms();

  auto handle = std::make_shared<JobHandle>(snapshot);
  if (auto stored = store::db_insert_job_and_run_context(*shared.store, ProjectFamily::Rectangles, false, snapshot,
                                                         nesting_project_to_value(project), kRefinedAlgorithm,
                                                         request.time_limit_seconds);
      !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  shared.registry.insert(handle);
  publish_job_event(handle->core, JobEventKind::Queued, event_messages::kSolveQueued);
  if (shared.queue->offer(NestingJob{std::move(project), std::move(permit), handle, request.time_limit_seconds}) !=
      OfferOutcome::Accepted) {
    return std::unexpected(ServiceError::queue_closed());
  }
  return snapshot;
}

std::uint64_t job_service_worker_count(const JobService& service) { return service.shared->worker_count; }

std::shared_ptr<JobHandle> job_service_find_handle(const JobService& service, std::string_view job_id) {
  return service.shared->registry.find(job_id);
}

ServiceResult<JobSnapshot> job_service_get(const JobService& service, std::string_view job_id) {
  const auto& shared = *service.shared;
  if (auto exists = job_exists(shared, job_id); !exists) return std::unexpected(std::move(exists.error()));
  return service_detail::registered_or_stored_snapshot(shared.registry.find(job_id), job_id,
                                                       [&] { return store::db_get_job(*shared.store, job_id); });
}

ServiceResult<std::optional<SolveJobResult>> job_service_get_result(const JobService& service,
                                                                    std::string_view job_id) {
  const auto& shared = *service.shared;
  if (auto exists = job_exists(shared, job_id); !exists) return std::unexpected(std::move(exists.error()));
  return service_detail::registered_or_stored_result(shared.registry.find(job_id), job_id,
                                                     [&] { return store::db_get_job(*shared.store, job_id); });
}

ServiceResult<JobSnapshot> job_service_cancel(const JobService& service, std::string_view job_id) {
  const JobServiceShared& shared = *service.shared;
  if (auto exists = job_exists(shared, job_id); !exists) return std::unexpected(std::move(exists.error()));
  auto handle = shared.registry.find(job_id);
  if (!handle) return std::unexpected(ServiceError::job_not_found(std::string(job_id)));
  std::lock_guard lock(handle->core.snapshot_mutex);
  if (is_terminal(handle->core.snapshot.status))
    return std::unexpected(ServiceError::job_already_finished(std::string(job_id)));
  handle->core.cancel_flag->store(true);
  handle->core.snapshot.status = JobStatus::CancelRequested;
  publish_job_event_locked(handle->core, JobEventKind::CancelRequested, event_messages::kCancellationRequested);
  // The cancel has taken effect; a failed write of it is caught up by the
  // worker's next write and does not turn the answer into an error.
  write_row_locked(*shared.store, handle->core.snapshot, nullptr);
  return handle->core.snapshot;
}

ServiceResult<JobWatch> job_service_watch(const JobService& service, std::string_view job_id) {
  const JobServiceShared& shared = *service.shared;
  if (auto exists = job_exists(shared, job_id); !exists) return std::unexpected(std::move(exists.error()));
  auto handle = shared.registry.find(job_id);
  if (!handle) return std::unexpected(ServiceError::job_not_found(std::string(job_id)));
  return watch_job(handle->core);
}

namespace {
ServiceResult<void> check_inventory_transition(const SolveJobResult& result, bool reserve, std::string_view job_id) {
  if (reserve && result.inventory_reserved)
    return std::unexpected(ServiceError::inventory_already_reserved(std::string(job_id)));
  if (!reserve && !result.inventory_reserved)
    return std::unexpected(ServiceError::inventory_not_reserved(std::string(job_id)));
  return {};
}

ServiceResult<SolveJobResult> apply_inventory(store::Store& store, std::string_view job_id,
                                              const SolveJobResult& result, bool reserve) {
  auto updated = reserve ? store::db_reserve_job_remnants(store, job_id, result, store::unix_now_ms())
                         : store::db_release_job_remnants(store, job_id, result, store::unix_now_ms());
  if (!updated) return std::unexpected(ServiceError(std::move(updated.error())));
  return std::move(*updated);
}
}  // namespace

ServiceResult<SolveJobResult> job_service_set_inventory_reserved(const JobService& service, std::string_view job_id,
                                                                 bool reserve) {
  const JobServiceShared& shared = *service.shared;
  if (auto exists = job_exists(shared, job_id); !exists) return std::unexpected(std::move(exists.error()));
  if (auto handle = shared.registry.find(job_id)) {
    if (job_snapshot(handle->core).status != JobStatus::Completed)
      return std::unexpected(ServiceError::job_not_completed(std::string(job_id)));
    std::lock_guard lock(handle->result_mutex);
    if (!handle->result) return std::unexpected(ServiceError::job_not_completed(std::string(job_id)));
    if (auto ok = check_inventory_transition(*handle->result, reserve, job_id); !ok)
      return std::unexpected(std::move(ok.error()));
    auto updated = apply_inventory(*shared.store, job_id, *handle->result, reserve);
    if (updated) handle->result = *updated;
    return updated;
  }
  auto stored = store::db_get_job(*shared.store, job_id);
  if (!stored) return std::unexpected(ServiceError(std::move(stored.error())));
  if (!*stored) return std::unexpected(ServiceError::job_not_found(std::string(job_id)));
  if ((*stored)->snapshot.status != JobStatus::Completed || !(*stored)->result)
    return std::unexpected(ServiceError::job_not_completed(std::string(job_id)));
  if (auto ok = check_inventory_transition(*(*stored)->result, reserve, job_id); !ok)
    return std::unexpected(std::move(ok.error()));
  return apply_inventory(*shared.store, job_id, *(*stored)->result, reserve);
}

ServiceResult<std::vector<Remnant>> job_service_list_remnants(const JobService& service) {
  auto listed = store::db_list_available_remnants(*service.shared->store);
  if (!listed) return std::unexpected(ServiceError(std::move(listed.error())));
  return std::move(*listed);
}

ServiceResult<void> job_service_save_remnant(const JobService& service, const Remnant& remnant) {
  if (auto saved = store::db_upsert_remnant(*service.shared->store, remnant, store::unix_now_ms()); !saved)
    return std::unexpected(ServiceError(std::move(saved.error())));
  return {};
}

std::vector<std::string> rectangle_project_save_problems(const NestingProjectWire& project) {
  std::vector<std::string> errors;
  store::check_saved_project_id(project.id, errors);
  ValidationReport report = validate_nesting_project(project);
  errors.insert(errors.end(), std::make_move_iterator(report.errors.begin()),
                std::make_move_iterator(report.errors.end()));
  return errors;
}

ServiceResult<void> job_service_save_project(const JobService& service, const NestingProjectWire& project) {
  if (auto problems = rectangle_project_save_problems(project); !problems.empty())
    return std::unexpected(ServiceError::invalid_project(std::move(problems)));
  if (auto saved = store::db_save_project(*service.shared->store, project, store::unix_now_ms()); !saved)
    return std::unexpected(ServiceError(std::move(saved.error())));
  return {};
}

}  // namespace nesting
