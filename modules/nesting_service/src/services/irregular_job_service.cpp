// The polygon job service and its workers.
#include "nesting_service/services/irregular_job_service.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "nesting_common/checked.hpp"
#include "nesting_common/text.hpp"
#include "nesting_irregular/instances.hpp"
#include "nesting_irregular/packing_analysis.hpp"
#include "nesting_irregular/project_validation.hpp"
#include "nesting_service/services/worker_threads.hpp"
#include "nesting_service/store/catalogue.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_service/store/runs.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"
#include "service_common.hpp"
#include "refined_engine/run.hpp"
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
  std::optional<IrregularRuntimeConfig> runtime;
  JobRegistry<IrregularJobHandle> registry;
  std::atomic<std::uint64_t> id_sequence{1};
  std::uint64_t worker_count = 1;
};

std::string describe(const IrregularSolveError& error) {
  switch (error.kind) {
    case IrregularSolveError::Kind::Baseline: return "irregular baseline failed: " + error.message;
    case IrregularSolveError::Kind::StateDecode: return "irregular state decode failed: " + error.message;
    case IrregularSolveError::Kind::NoValidatedLayout:
      return "irregular search found no validated layout: " + error.message;
    case IrregularSolveError::Kind::Cancelled: return std::string(event_messages::kIrregularSolveCancelled);
  }
  return {};
}

std::string describe(const RefinedIrregularError& error) {
  switch (error.kind) {
    case RefinedIrregularError::Kind::Solve:
    case RefinedIrregularError::Kind::Search: return describe(error.solve);
    case RefinedIrregularError::Kind::Engine:
      return "irregular Refined search failed: " + std::string(refined::engine_error_name(error.engine));
    case RefinedIrregularError::Kind::Other: return error.message;
  }
  return {};
}

IrregularSolver unavailable_irregular_solver() {
  return [](RefinedIrregularParameters) -> std::expected<RefinedIrregularOutput, RefinedIrregularError> {
    RefinedIrregularError error;
    error.kind = RefinedIrregularError::Kind::Other;
    error.message = "the Refined polygon solver is not available in this build";
    return std::unexpected(std::move(error));
  };
}

std::expected<IrregularSolveResult, std::string> run_packingsolver_seed(
    const IrregularRuntimeConfig& runtime, IrregularComparisonSlot& slot, SolveProfile profile, std::uint64_t seed,
    const IrregularNestingProject& project, std::uint64_t seconds, std::uint32_t nanoseconds, const StopFlag& stop) {
  // A budget beyond a century is no budget a run can reach; capping it keeps
  // the clock arithmetic from overflowing.
  constexpr std::uint64_t kLongestBudgetSeconds = 100ULL * 366 * 24 * 3600;
  const auto budget = std::chrono::seconds(std::min(seconds, kLongestBudgetSeconds)) +
                      std::chrono::nanoseconds(std::min<std::uint32_t>(nanoseconds, 999'999'999));
  const BudgetDeadline deadline = BudgetClock::now() + std::chrono::duration_cast<BudgetClock::duration>(budget);
  auto run = guarded_call<std::expected<IrregularPackingSolverRun, PackingSolverError>>(
      [&] { return runtime.run(runtime.executable, project, profile, seed, stop, deadline); },
      [](std::string what) {
        return std::unexpected(PackingSolverError{PackingSolverError::Kind::Stage, std::move(what), "run", 0});
      });
  std::lock_guard lock(slot.mutex);
  if (!run) {
    std::string text = describe(run.error());
    slot.packing_solver_error = text;
    return std::unexpected(std::move(text));
  }
  IrregularSolveResult layout = run->result;
  slot.packing_solver = std::move(*run);
  return layout;
}

IrregularSeedProvider packing_solver_seed_provider(IrregularRuntimeConfig runtime,
                                                   std::shared_ptr<IrregularComparisonSlot> slot, std::uint64_t seed,
                                                   SolveProfile profile) {
  return [runtime = std::move(runtime), slot = std::move(slot), seed, profile](
             const IrregularNestingProject& project, std::uint64_t seconds, std::uint32_t nanoseconds,
             const StopFlag& stop) {
    return run_packingsolver_seed(runtime, *slot, profile, seed, project, seconds, nanoseconds, stop);
  };
}

IrregularSolveJobResult reuse_validated_incumbent(const IrregularSolveJobResult& incumbent, SolveProfile profile,
                                                  std::uint64_t seed) {
  IrregularSolveJobResult out = incumbent;
  out.profile = profile;
  out.seed = seed;
  out.baseline = incumbent.refined;
  out.baseline_analysis = incumbent.refined_analysis;
  out.refined.decoder = "reused_validated_incumbent+" + incumbent.refined.decoder;
  out.baseline_diagnostics = IrregularDecodeDiagnostics{};
  out.refined_diagnostics = IrregularDecodeDiagnostics{};
  out.candidate_states = 0;
  out.local_search_evaluations = 0;
  out.refined_runtime_ms = 0;
  out.packing_solver.reset();
  out.packing_solver_error.reset();
  out.search_status = SearchStatus::BestKnown;
  out.search_diagnostics = IrregularSearchDiagnostics{};
  out.search_diagnostics.external_seed_used = true;
  out.cancelled = true;
  return out;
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

// The newest of the project's 16 latest stored results whose refined layout
// still validates for the project, with a fresh analysis of that layout. A
// failed read means no incumbent.
std::optional<IrregularSolveJobResult> find_validated_incumbent(store::Store& store,
                                                                const IrregularNestingProject& project) {
  constexpr std::int64_t kIncumbentCandidates = 16;
  auto recent = store::db_recent_irregular_results(store, project.id, kIncumbentCandidates);
  if (!recent) return std::nullopt;
  for (IrregularSolveJobResult& candidate : *recent) {
    auto analysis = analyze_validated_irregular_result(project, candidate.refined);
    if (!analysis) continue;
    candidate.refined_analysis = std::move(*analysis);
    return std::move(candidate);
  }
  return std::nullopt;
}

std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The job result of a solver output (the worker decides `cancelled`).
IrregularSolveJobResult job_result_of(RefinedIrregularOutput&& output, SolveProfile profile, std::uint64_t seed,
                                      std::uint64_t runtime_ms, IrregularComparisonSlot& comparison) {
  IrregularSolveJobResult r;
  r.project_id = output.refined.project_id;
  r.profile = profile;
  r.seed = seed;
  r.baseline = std::move(output.baseline);
  r.refined = std::move(output.refined);
  r.baseline_analysis = std::move(output.baseline_analysis);
  r.refined_analysis = std::move(output.refined_analysis);
  r.baseline_diagnostics = output.baseline_diagnostics;
  r.refined_diagnostics = output.refined_diagnostics;
  r.candidate_states = output.candidate_states;
  for (const auto& [name, count] : output.evaluations) r.local_search_evaluations = saturating_add(r.local_search_evaluations, count);
  r.refined_runtime_ms = runtime_ms;
  r.packing_solver = std::move(comparison.packing_solver);
  r.packing_solver_error = std::move(comparison.packing_solver_error);
  r.search_status = output.search_status;
  r.search_diagnostics = output.search;
  std::uint64_t budget_ms = 0;
  if (output.wall_time_budget && output.wall_time_budget->count() > 0)
    budget_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(*output.wall_time_budget).count());
  r.search_diagnostics.wall_time_budget_ms = budget_ms;
  return r;
}

void run_irregular_job(IrregularJobServiceShared& shared, QueuedIrregularJob job) {
  IrregularJobHandle& handle = *job.handle;
  JobCore& core = handle.core;
  store::Store& store = *shared.store;
  if (job.permit) admission_wait_to_start(*job.permit, *core.cancel_flag);
  SolveProfile profile{};
  std::uint64_t seed = 0;
  {
    std::lock_guard lock(core.snapshot_mutex);
    profile = core.snapshot.profile;
    seed = core.snapshot.seed;
  }
  std::optional<IrregularSolveJobResult> incumbent = find_validated_incumbent(store, job.project);
  const auto reused = [&]() -> std::optional<IrregularSolveJobResult> {
    if (!incumbent) return std::nullopt;
    return reuse_validated_incumbent(*incumbent, profile, seed);
  };
  // The cancel check and the change to "running" share one critical section,
  // so a cancel accepted before the start is never overwritten by it.
  bool cancelled_before_start = false;
  {
    std::lock_guard lock(core.snapshot_mutex);
    if (core.cancel_flag->load()) {
      cancelled_before_start = true;
    } else {
      core.snapshot.status = JobStatus::Running;
      core.snapshot.started_at_ms = store::unix_now_ms();
      publish_job_event_locked(core, JobEventKind::Started, event_messages::irregular_solve_started(profile));
      write_row_locked(store, core.snapshot, nullptr);
    }
  }
  if (cancelled_before_start) {
    finish_irregular_job_cancelled(handle, store, reused(), 0);
    return;
  }
  const auto job_start = std::chrono::steady_clock::now();
  RefinedIrregularParameters parameters;
  parameters.profile = profile;
  parameters.seed = seed;
  parameters.cancel = core.cancel_flag;
  if (job.time_limit_seconds != 0)
    parameters.deadline = BudgetClock::now() + std::chrono::seconds(job.time_limit_seconds);
  const BudgetDeadline deadline = parameters.deadline;
  auto comparison = std::make_shared<IrregularComparisonSlot>();
  constexpr std::size_t kSeedProviderMinimumCopies = 25;
  if (shared.runtime && expand_irregular_part_instances(job.project).size() >= kSeedProviderMinimumCopies)
    parameters.seed_provider = packing_solver_seed_provider(*shared.runtime, comparison, seed, profile);
  publish_job_event(core, JobEventKind::Progress, event_messages::kPreparingBaseline);
  // Shares the job and the store: a solver may keep the callback longer
  // than the job runs, and a call after the end changes nothing.
  parameters.progress = [job_handle = job.handle, shared_store = shared.store](const IrregularSearchDiagnostics& counters) {
    JobCore& core = job_handle->core;
    store::Store& store = *shared_store;
    std::lock_guard lock(core.snapshot_mutex);
    if (is_terminal(core.snapshot.status)) return;
    if (!take_progress_report_locked(core, counters.decoder_evaluations, counters.feasible_evaluations)) return;
    publish_job_event_locked(core, JobEventKind::Progress, event_messages::polygon_search_summary(counters));
    write_row_locked(store, core.snapshot, nullptr);
  };
  if (incumbent) parameters.incumbent = IrregularIncumbent{incumbent->refined, incumbent->refined_analysis};
  parameters.project = std::move(job.project);

  using Outcome = std::expected<RefinedIrregularOutput, RefinedIrregularError>;
  const auto solve_start = std::chrono::steady_clock::now();
  Outcome outcome = guarded_call<Outcome>(
      [&] { return shared.solver(std::move(parameters)); },
      [](std::string what) {
        RefinedIrregularError error;
        error.kind = RefinedIrregularError::Kind::Other;
        error.message = "solver failed: " + what;
        return Outcome(std::unexpect, std::move(error));
      });
  const std::uint64_t solve_ms = whole_ms_since(solve_start);
  IrregularComparisonSlot taken;
  {
    std::lock_guard lock(comparison->mutex);
    taken.packing_solver = std::exchange(comparison->packing_solver, std::nullopt);
    taken.packing_solver_error = std::exchange(comparison->packing_solver_error, std::nullopt);
  }

  const bool flag = core.cancel_flag->load();
  {
    std::lock_guard lock(core.snapshot_mutex);
    store::db_set_stop_reason(store, core.id,
                              flag                                         ? "user_stop"
                              : !outcome                                   ? "failed"
                              : deadline && BudgetClock::now() >= *deadline ? "finished_after_limit"
                                                                           : "profile_finished");
  }
  if (!outcome) {
    const RefinedIrregularError& error = outcome.error();
    if (error.kind == RefinedIrregularError::Kind::Solve && error.solve.kind == IrregularSolveError::Kind::Cancelled &&
        flag) {
      finish_irregular_job_cancelled(handle, store, reused(), 0);
      return;
    }
    const std::string text = describe(error);
    std::lock_guard lock(core.snapshot_mutex);
    core.snapshot.status = JobStatus::Failed;
    core.snapshot.finished_at_ms = store::unix_now_ms();
    core.snapshot.error = text;
    publish_job_event_locked(core, JobEventKind::Failed, text);
    write_row_locked(store, core.snapshot, nullptr);
    return;
  }
  const bool output_cancelled = outcome->cancelled != 0;
  IrregularSolveJobResult result = job_result_of(std::move(*outcome), profile, seed, solve_ms, taken);
  // Completion and a late cancel are decided under the snapshot lock: a
  // cancel that was accepted always ends the job "cancelled".
  std::unique_lock lock(core.snapshot_mutex);
  result.cancelled = output_cancelled || core.cancel_flag->load();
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
  publish_job_event_locked(core, JobEventKind::Completed, event_messages::irregular_solve_completed(whole_ms_since(job_start)));
  write_row_locked(store, s, &result);
}

ServiceResult<void> irregular_job_exists(const IrregularJobServiceShared& shared, std::string_view job_id) {
  return store::db_job_row_exists(*shared.store, ProjectFamily::Polygons, false, job_id);
}

}  // namespace

std::expected<IrregularJobService, std::string> irregular_job_service_start(std::shared_ptr<store::Store> store,
                                                                            std::uint64_t workers,
                                                                            IrregularSolver solver,
                                                                            std::optional<IrregularRuntimeConfig> runtime,
                                                                            std::optional<ServiceAdmission> admission) {
  auto shared = std::make_shared<IrregularJobServiceShared>();
  shared->store = std::move(store);
  shared->solver = std::move(solver);
  shared->runtime = std::move(runtime);
  shared->worker_count = workers == 0 ? 1 : workers;
  IrregularJobService service{shared, std::make_shared<QueueCloser<IrregularQueue>>(shared->queue),
                              std::move(admission)};
  auto started = start_service_workers(shared->worker_count, "irregular-nesting-solver-", shared->queue,
                                       [shared](QueuedIrregularJob job) { run_irregular_job(*shared, std::move(job)); });
  if (!started) return std::unexpected("dedicated irregular nesting worker should start: " + started.error());
  return service;
}

std::uint64_t irregular_job_service_worker_count(const IrregularJobService& service) {
  return service.shared->worker_count;
}

bool irregular_job_service_packing_solver_available(const IrregularJobService& service) {
  return service.shared->runtime.has_value();
}

ServiceResult<IrregularNestingProject> irregular_job_service_get_project(const IrregularJobService& service,
                                                                        std::string_view project_id) {
  auto loaded = store::db_get_irregular_project(*service.shared->store, project_id);
  if (!loaded) return std::unexpected(ServiceError(std::move(loaded.error())));
  if (!*loaded) return std::unexpected(ServiceError::project_not_found(std::string(project_id)));
  return std::move(**loaded);
}

std::vector<std::string> irregular_project_save_problems(const IrregularNestingProject& project) {
  std::vector<std::string> errors;
  store::check_saved_project_id(project.id, errors);
  ValidationReport report = validate_irregular_project(project);
  errors.insert(errors.end(), std::make_move_iterator(report.errors.begin()),
                std::make_move_iterator(report.errors.end()));
  return errors;
}

ServiceResult<void> irregular_job_service_save_project(const IrregularJobService& service,
                                                      const IrregularNestingProject& project) {
  if (auto problems = irregular_project_save_problems(project); !problems.empty())
    return std::unexpected(ServiceError::invalid_project(std::move(problems)));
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
  auto permit = admit_job(service.admission, time_limit_seconds);
  if (!permit) return std::unexpected(std::move(permit.error()));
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
  if (shared.queue->offer(QueuedIrregularJob{std::move(*loaded), std::move(*permit), handle, time_limit_seconds}) !=
      OfferOutcome::Accepted)
    return std::unexpected(ServiceError::queue_closed());
  return snapshot;
}

ServiceResult<JobSnapshot> irregular_job_service_get(const IrregularJobService& service, std::string_view job_id) {
  const auto& shared = *service.shared;
  if (auto exists = irregular_job_exists(shared, job_id); !exists) return std::unexpected(std::move(exists.error()));
  return service_detail::registered_or_stored_snapshot(shared.registry.find(job_id), job_id,
                                                       [&] { return store::db_get_irregular_job(*shared.store, job_id); });
}

ServiceResult<std::optional<IrregularSolveJobResult>> irregular_job_service_result(const IrregularJobService& service,
                                                                                  std::string_view job_id) {
  const auto& shared = *service.shared;
  if (auto exists = irregular_job_exists(shared, job_id); !exists) return std::unexpected(std::move(exists.error()));
  return service_detail::registered_or_stored_result(shared.registry.find(job_id), job_id,
                                                     [&] { return store::db_get_irregular_job(*shared.store, job_id); });
}

ServiceResult<JobSnapshot> irregular_job_service_cancel(const IrregularJobService& service,
                                                        std::string_view job_id) {
  const IrregularJobServiceShared& shared = *service.shared;
  if (auto exists = irregular_job_exists(shared, job_id); !exists) return std::unexpected(std::move(exists.error()));
  auto handle = shared.registry.find(job_id);
  if (!handle) return std::unexpected(ServiceError::job_not_found(std::string(job_id)));
  auto requested = request_job_cancel(handle->core, event_messages::kCancellationRequested,
                                      [&](const JobSnapshot& s) { write_row_locked(*shared.store, s, nullptr); });
  if (!requested) return std::unexpected(ServiceError::job_already_finished(std::string(job_id)));
  return std::move(*requested);
}

ServiceResult<JobWatch> irregular_job_service_watch(const IrregularJobService& service, std::string_view job_id) {
  const IrregularJobServiceShared& shared = *service.shared;
  return watch_registered_job(irregular_job_exists(shared, job_id), shared.registry, job_id);
}

}  // namespace nesting
