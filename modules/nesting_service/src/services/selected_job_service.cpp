// The selected-algorithm job service: submission, registry, reads, cancel
// and watch, and the worker that runs one chosen algorithm per job.
#include "nesting_service/services/selected_job_service.hpp"

#include <unistd.h>

#include <chrono>
#include <iterator>

#include "nesting_common/text.hpp"
#include "nesting_core/decoder.hpp"
#include "nesting_core/validation.hpp"
#include "nesting_irregular/contact_decoder.hpp"
#include "nesting_irregular/project_validation.hpp"
#include "nesting_service/json_tree.hpp"
#include "nesting_service/services/worker_threads.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_service/store/runs.hpp"
#include "nesting_types/boxes/box_project_json.hpp"
#include "nesting_types/boxes/box_result_json.hpp"
#include "nesting_types/polygons/irregular_packing_analysis_json.hpp"
#include "nesting_types/polygons/irregular_solve_result_json.hpp"
#include "nesting_types/jobs/job_enums_json.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"
#include "nesting_types/rectangles/solve_result_json.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box/geometry.hpp"
#include "packing_box/program.hpp"
#include "packing_box/project_checks.hpp"
#include "service_common.hpp"
#include "work_queue.hpp"

namespace nesting {

using store::ServiceError;
using store::ServiceResult;
using namespace service_detail;

namespace {

struct QueuedSelectedJob {
  SelectedSolveRequest request;
  std::unique_ptr<AdmissionPermit> permit;
  nlohmann::json project;
  std::shared_ptr<SelectedJobHandle> handle;
};

// One process-wide sequence for the selected job ids.
std::atomic<std::uint64_t> g_selected_sequence{1};

constexpr std::string_view kStartedMessage = "Running selected algorithm only";
constexpr std::string_view kFinishedMessage = "Selected algorithm finished";
constexpr std::string_view kCancelMessage = "Cancellation requested";

}  // namespace

struct SelectedQueue : WorkQueue<QueuedSelectedJob> {
  SelectedQueue() : WorkQueue<QueuedSelectedJob>(kSelectedQueueCapacity) {}
};

SelectedJobServiceShared::SelectedJobServiceShared(std::shared_ptr<store::Store> shared_store)
    : store(std::move(shared_store)), queue(std::make_shared<SelectedQueue>()) {}

namespace {

std::string_view algorithm_name(SolverAlgorithm algorithm) {
  return json::JsonEnum<SolverAlgorithm>::names[static_cast<std::size_t>(algorithm)];
}

bool algorithm_fits(ProjectFamily family, SolverAlgorithm algorithm) {
  if (family == ProjectFamily::Rectangles) return algorithm != SolverAlgorithm::Baseline;
  return algorithm == SolverAlgorithm::PackingSolver || algorithm == SolverAlgorithm::Baseline;
}

// The stored project of the family as its validated document value.
ServiceResult<nlohmann::json> load_validated_project(store::Store& store, const SelectedSolveRequest& request) {
  const auto not_found = [&] { return ServiceError::project_not_found(request.project_id); };
  const auto invalid = [](ValidationReport report) { return ServiceError::invalid_project(std::move(report.errors)); };
  switch (request.family) {
    case ProjectFamily::Rectangles: {
      auto loaded = store::db_get_project(store, request.project_id);
      if (!loaded) return std::unexpected(ServiceError(std::move(loaded.error())));
      if (!*loaded) return std::unexpected(not_found());
      if (ValidationReport r = validate_nesting_project(**loaded); !r.valid) return std::unexpected(invalid(std::move(r)));
      if (request.algorithm == SolverAlgorithm::PackingSolver)
        if (auto refusal = check_rectangle_runtime_support(**loaded))
          return std::unexpected(ServiceError::invalid_project(std::move(*refusal)));
      return nesting_project_to_value(**loaded);
    }
    case ProjectFamily::Polygons: {
      auto loaded = store::db_get_irregular_project(store, request.project_id);
      if (!loaded) return std::unexpected(ServiceError(std::move(loaded.error())));
      if (!*loaded) return std::unexpected(not_found());
      if (ValidationReport r = validate_irregular_project(**loaded); !r.valid)
        return std::unexpected(invalid(std::move(r)));
      return irregular_project_to_value(**loaded);
    }
    case ProjectFamily::Boxes: {
      auto loaded = store::db_get_box_project(store, request.project_id);
      if (!loaded) return std::unexpected(ServiceError(std::move(loaded.error())));
      if (!*loaded) return std::unexpected(not_found());
      if (ValidationReport r = validate_box_project(**loaded); !r.valid) return std::unexpected(invalid(std::move(r)));
      return box_project_to_value(**loaded);
    }
  }
  return std::unexpected(not_found());
}

bool runtime_available(const SelectedRuntimeConfig& runtime, ProjectFamily family) {
  std::error_code ec;
  switch (family) {
    case ProjectFamily::Rectangles:
      return runtime.rectangle_executable && std::filesystem::is_regular_file(*runtime.rectangle_executable, ec);
    case ProjectFamily::Polygons:
      return runtime.irregular_executable.has_value();
    case ProjectFamily::Boxes:
      return runtime.box_executable.has_value();
  }
  return false;
}

std::shared_ptr<SelectedJobHandle> find_selected(const SelectedJobServiceShared& shared, std::string_view id) {
  return shared.registry.find(id);
}

// ---- the worker ------------------------------------------------------------

std::expected<SelectedRunOutput, std::string> run_algorithm(const SelectedJobServiceShared& shared,
                                                            const SelectedRunInput& input, const StopFlag& cancel) {
  using Outcome = std::expected<SelectedRunOutput, std::string>;
  return guarded_call<Outcome>([&] { return shared.solver(input, cancel); },
                               [](std::string) { return Outcome(std::unexpect, "Selected solver panicked"); });
}

void execute_selected_run(SelectedJobServiceShared& shared, QueuedSelectedJob job) {
  SelectedJobHandle& handle = *job.handle;
  JobCore& core = handle.core;
  store::Store& store = *shared.store;
  if (job.permit) admission_wait_to_start(*job.permit, *core.cancel_flag);
  {
    std::lock_guard lock(core.snapshot_mutex);
    core.snapshot.status = JobStatus::Running;
    core.snapshot.started_at_ms = store::unix_now_ms();
    (void)store::db_upsert_selected_job(store, handle.family, core.snapshot, nullptr);
    publish_job_event_locked(core, JobEventKind::Started, kStartedMessage);
  }
  const auto started = std::chrono::steady_clock::now();

  std::expected<SelectedRunOutput, std::string> outcome = std::unexpected(std::string("Solver cancelled"));
  SelectedRunInput input{job.request.family, job.request.algorithm, job.request.profile, job.request.seed,
                         job.request.time_limit_seconds, std::move(job.project)};
  if (!core.cancel_flag->load()) outcome = run_algorithm(shared, input, core.cancel_flag);

  std::lock_guard lock(core.snapshot_mutex);
  JobSnapshot& s = core.snapshot;
  s.finished_at_ms = store::unix_now_ms();
  std::optional<SelectedRun> run;
  if (outcome) {
    run.emplace();
    run->family = job.request.family;
    run->profile = job.request.profile;
    run->seed = job.request.seed;
    run->algorithm = job.request.algorithm;
    run->project = std::move(input.project);
    run->solution = std::move(outcome->solution);
    run->analysis = std::move(outcome->analysis);
    run->runtime_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    run->decoder_evaluations = outcome->decoder_evaluations;
    run->external = std::move(outcome->external);
    const bool flag = core.cancel_flag->load();
    const ExternalRunLimits limits = read_external_run_limits(run->external);
    store::db_set_stop_reason(store, core.id,
                              flag                                            ? "user_stop"
                              : limits.time_limit_reached.value_or(false)     ? "time_limit"
                                                                              : "profile_finished");
    s.decoder_evaluations = run->decoder_evaluations;
    const nlohmann::json* validation =
        run->solution.is_object() && run->solution.contains("validation") ? &run->solution["validation"] : nullptr;
    s.feasible_evaluations = validation && validation->is_object() && validation->contains("valid") &&
                                     (*validation)["valid"] == true
                                 ? 1
                                 : 0;
    s.result_available = true;
    s.status = core.cancel_flag->load() ? JobStatus::Cancelled : JobStatus::Completed;
  } else {
    const bool flag = core.cancel_flag->load();
    s.status = flag ? JobStatus::Cancelled : JobStatus::Failed;
    s.error = outcome.error();
    store::db_set_stop_reason(store, core.id, flag ? "user_stop" : "failed");
  }
  {
    std::lock_guard result_lock(handle.result_mutex);
    if (run) handle.result = *run;
    if (auto saved = store::db_upsert_selected_job(store, handle.family, s, run ? &*run : nullptr); !saved) {
      s.status = JobStatus::Failed;
      s.error = "Result persistence failed: " + describe(saved.error());
    }
  }
  publish_job_event_locked(core, selected_final_event_kind(s.status), kFinishedMessage);
}

}  // namespace

std::expected<SelectedJobService, std::string> selected_job_service_start(std::shared_ptr<store::Store> store,
                                                                          std::uint64_t workers,
                                                                          SelectedRuntimeConfig runtime,
                                                                          SelectedSolver solver,
                                                                          std::optional<ServiceAdmission> admission) {
  auto shared = std::make_shared<SelectedJobServiceShared>(std::move(store));
  shared->runtime = std::move(runtime);
  shared->solver = std::move(solver);
  shared->worker_count = workers == 0 ? 1 : std::min<std::uint64_t>(workers, 4);
  SelectedJobService service{shared, std::make_shared<QueueCloser<SelectedQueue>>(shared->queue),
                             std::move(admission)};
  auto started =
      start_service_workers(shared->worker_count, "selected-solver-", shared->queue,
                            [shared](QueuedSelectedJob job) { execute_selected_run(*shared, std::move(job)); });
  if (!started) return std::unexpected("selected solver worker: " + started.error());
  return service;
}

void selected_job_service_register(const SelectedJobService& service, std::shared_ptr<SelectedJobHandle> handle) {
  service.shared->registry.insert(std::move(handle), kSelectedRegistryPruneAt);
}

ServiceResult<JobSnapshot> selected_job_service_submit(const SelectedJobService& service,
                                                       const SelectedSolveRequest& request) {
  SelectedJobServiceShared& shared = *service.shared;
  if (auto ok = check_time_limit(request.time_limit_seconds); !ok) return std::unexpected(std::move(ok.error()));
  if (!algorithm_fits(request.family, request.algorithm))
    return std::unexpected(ServiceError::invalid_project(std::string("Algorithm does not support this problem family")));
  auto project = load_validated_project(*shared.store, request);
  if (!project) return std::unexpected(std::move(project.error()));

  auto permit = admit_job(service.admission, request.time_limit_seconds);
  if (!permit) return std::unexpected(std::move(permit.error()));
  if (request.algorithm == SolverAlgorithm::PackingSolver && !runtime_available(shared.runtime, request.family))
    return std::unexpected(ServiceError::invalid_project(std::string("PackingSolver is unavailable for this family")));

  JobSnapshot snapshot;
  snapshot.id = message("selected-", static_cast<std::uint64_t>(::getpid()), "-", store::unix_now_ms(), "-",
                        g_selected_sequence.fetch_add(1));
  snapshot.project_id = request.project_id;
  snapshot.status = JobStatus::Queued;
  snapshot.profile = request.profile;
  snapshot.seed = request.seed;
  snapshot.waste_optimization = stored_default_waste_optimization();
  snapshot.submitted_at_ms = store::unix_now_ms();
  auto handle = std::make_shared<SelectedJobHandle>(snapshot, request.family);

  if (auto stored = store::db_insert_job_and_run_context(*shared.store, request.family, true, snapshot, *project,
                                                         algorithm_name(request.algorithm),
                                                         request.time_limit_seconds);
      !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  selected_job_service_register(service, handle);
  const OfferOutcome offered = shared.queue->offer(
      QueuedSelectedJob{request, std::move(*permit), std::move(*project), handle});
  if (offered == OfferOutcome::Accepted) return snapshot;

  std::lock_guard lock(handle->core.snapshot_mutex);
  JobSnapshot& s = handle->core.snapshot;
  s.status = JobStatus::Failed;
  s.finished_at_ms = store::unix_now_ms();
  s.error = "Solver queue unavailable";
  if (auto saved = store::db_upsert_selected_job(*shared.store, request.family, s, nullptr); !saved)
    return std::unexpected(ServiceError(std::move(saved.error())));
  return std::unexpected(offered == OfferOutcome::Full ? ServiceError::queue_full() : ServiceError::queue_closed());
}

ServiceResult<JobSnapshot> selected_job_service_get(const SelectedJobService& service, std::string_view job_id) {
  const SelectedJobServiceShared& shared = *service.shared;
  if (auto exists = store::db_job_row_exists(*shared.store, ProjectFamily::Rectangles, true, job_id); !exists)
    return std::unexpected(std::move(exists.error()));
  if (auto handle = find_selected(shared, job_id)) return job_snapshot(handle->core);
  auto stored = store::db_get_selected_job(*shared.store, job_id);
  if (!stored) return std::unexpected(ServiceError(std::move(stored.error())));
  if (!*stored) return std::unexpected(ServiceError::job_not_found(std::string(job_id)));
  store::StoredSelectedJob& row = **stored;
  if (!is_terminal(row.snapshot.status)) {
    row.snapshot.status = JobStatus::Failed;
    row.snapshot.finished_at_ms = store::unix_now_ms();
    row.snapshot.error = "Selected solver interrupted by service restart";
    if (auto saved = store::db_upsert_selected_job(*shared.store, row.family, row.snapshot,
                                                   row.result ? &*row.result : nullptr);
        !saved)
      return std::unexpected(ServiceError(std::move(saved.error())));
  }
  return std::move(row.snapshot);
}

ServiceResult<std::optional<SelectedRun>> selected_job_service_result(const SelectedJobService& service,
                                                                      std::string_view job_id) {
  auto& shared = *service.shared;
  if (auto exists = store::db_job_row_exists(*shared.store, ProjectFamily::Rectangles, true, job_id); !exists)
    return std::unexpected(std::move(exists.error()));
  if (auto handle = find_selected(shared, job_id)) {
    std::lock_guard result_lock(handle->result_mutex);
    return handle->result;
  }
  auto stored = store::db_get_selected_job(*shared.store, job_id);
  if (!stored) return std::unexpected(ServiceError(std::move(stored.error())));
  if (!*stored) return std::unexpected(ServiceError::job_not_found(std::string(job_id)));
  return std::move((*stored)->result);
}

ServiceResult<std::vector<JobSnapshot>> selected_job_service_list(const SelectedJobService& service,
                                                                  ProjectFamily family, std::string_view project_id) {
  auto listed = store::db_list_selected_jobs(*service.shared->store, family, project_id);
  if (!listed) return std::unexpected(ServiceError(std::move(listed.error())));
  std::vector<JobSnapshot> out;
  out.reserve(listed->size());
  for (const JobSnapshot& stored : *listed) {
    auto current = selected_job_service_get(service, stored.id);
    if (!current) return std::unexpected(std::move(current.error()));
    out.push_back(std::move(*current));
  }
  return out;
}

ServiceResult<JobSnapshot> selected_job_service_cancel(const SelectedJobService& service, std::string_view job_id) {
  const SelectedJobServiceShared& shared = *service.shared;
  if (auto exists = store::db_job_row_exists(*shared.store, ProjectFamily::Rectangles, true, job_id); !exists)
    return std::unexpected(std::move(exists.error()));
  auto handle = find_selected(shared, job_id);
  if (!handle) return std::unexpected(ServiceError::job_already_finished(std::string(job_id)));
  // The cancel has taken effect whether or not the write succeeds; the
  // worker's later writes bring the row up to date.
  auto requested = request_job_cancel(handle->core, kCancelMessage, [&](const JobSnapshot& s) {
    (void)store::db_upsert_selected_job(*shared.store, handle->family, s, nullptr);
  });
  if (!requested) return std::unexpected(ServiceError::job_already_finished(std::string(job_id)));
  return std::move(*requested);
}

ServiceResult<JobWatch> selected_job_service_watch(const SelectedJobService& service, std::string_view job_id) {
  const SelectedJobServiceShared& shared = *service.shared;
  return watch_registered_job(store::db_job_row_exists(*shared.store, ProjectFamily::Rectangles, true, job_id),
                              shared.registry, job_id);
}

// ---- the algorithms of this build --------------------------------------------

namespace {

// Polygons, "baseline": the contact decoder with its fixed candidate limits
// and the job's cancel flag, no deadline.
std::expected<SelectedRunOutput, std::string> run_polygon_baseline(const SelectedRunInput& input,
                                                                   const StopFlag& cancel) {
  auto project = json::from_tree<IrregularNestingProject>(input.project);
  if (!project) return std::unexpected(describe(project.error()));
  IrregularContactRunParameters parameters;
  parameters.project = std::move(*project);
  parameters.candidate_budget = 20000;
  parameters.intersection_budget = 4000;
  parameters.cancel = cancel.get();
  auto layout = decode_irregular_layout(parameters);
  if (!layout) return std::unexpected(describe(layout.error()));
  SelectedRunOutput out;
  out.solution = json::to_tree<IrregularSolveResult>(layout->result);
  out.analysis = json::to_tree<IrregularPackingAnalysis>(layout->analysis);
  out.decoder_evaluations = 1;
  return out;
}

// Boxes, "baseline": the identity program with placement rule 3, copies by
// box volume (largest first), container types by cost, then volume, then
// index; decoded under the cancel flag and the time limit.
std::expected<SelectedRunOutput, std::string> run_box_baseline(const SelectedRunInput& input, const StopFlag& cancel) {
  auto project = json::from_tree<BoxProject>(input.project);
  if (!project) return std::unexpected(describe(project.error()));
  BoxProgram program = identity_box_program(*project);
  program.placement_rule = 3;
  const std::vector<ItemRef> copies = expand_box_copies(*project);
  auto volume_of_copy = [&](std::uint64_t copy) {
    for (const BoxItem& item : project->items)
      if (item.id == copies[copy].item_id) return saturating_volume(item.dimensions);
    return std::uint64_t{0};
  };
  std::stable_sort(program.copy_order.begin(), program.copy_order.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return volume_of_copy(a) > volume_of_copy(b); });
  std::stable_sort(program.container_order.begin(), program.container_order.end(),
                   [&](std::uint64_t a, std::uint64_t b) {
                     const ContainerType& ca = project->containers[a];
                     const ContainerType& cb = project->containers[b];
                     if (ca.cost_micros != cb.cost_micros) return ca.cost_micros < cb.cost_micros;
                     const std::uint64_t va = saturating_volume(ca.dimensions), vb = saturating_volume(cb.dimensions);
                     if (va != vb) return va < vb;
                     return a < b;
                   });
  BoxStopContext stop;
  stop.stop_flag = cancel;
  if (input.time_limit_seconds > 0)
    stop.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::min<std::uint64_t>(input.time_limit_seconds, 86400));
  auto layout = decode_box_program(*project, BoxDecodeParameters{std::move(program), stop});
  if (!layout) return std::unexpected(layout.error());
  SelectedRunOutput out;
  out.solution = json::to_tree<BoxResult>(*layout);
  out.decoder_evaluations = 1;
  return out;
}

}  // namespace

SelectedSolver default_selected_solver(SelectedRuntimeConfig runtime) {
  return [runtime = std::move(runtime)](const SelectedRunInput& input,
                                        const StopFlag& cancel) -> std::expected<SelectedRunOutput, std::string> {
    if (input.algorithm == SolverAlgorithm::PackingSolver) {
      const RuntimeKind kind = input.family == ProjectFamily::Rectangles ? RuntimeKind::Rectangle
                               : input.family == ProjectFamily::Polygons ? RuntimeKind::Irregular
                                                                         : RuntimeKind::Box;
      const std::optional<std::filesystem::path>& path = kind == RuntimeKind::Rectangle ? runtime.rectangle_executable
                                                         : kind == RuntimeKind::Irregular
                                                             ? runtime.irregular_executable
                                                             : runtime.box_executable;
      if (!path) return std::unexpected(std::string("PackingSolver unavailable"));
      auto prepared = prepare_packing_solver_run(kind, path);
      if (!prepared) return std::unexpected(describe(prepared.error()));
      return std::unexpected(std::string("PackingSolver unavailable"));
    }
    if (input.family == ProjectFamily::Polygons) return run_polygon_baseline(input, cancel);
    if (input.family == ProjectFamily::Boxes) return run_box_baseline(input, cancel);

    auto project = deserialize_nesting_project_wire_from_value(input.project);
    if (!project) return std::unexpected(describe(project.error()));
    const DecoderKind kind = input.algorithm == SolverAlgorithm::MaxrectsBssf        ? DecoderKind::MaxRectsBssf
                             : input.algorithm == SolverAlgorithm::SkylineBottomLeft ? DecoderKind::SkylineBottomLeft
                                                                                     : DecoderKind::GuillotineBssf;
    auto layout = decode_rectangles(*project, kind);
    if (!layout) return std::unexpected(describe(layout.error()));
    SelectedRunOutput out;
    out.solution = solve_result_to_value(*layout);
    auto analysis = selected_rectangle_analysis_value(*project, out.solution);
    if (!analysis) return std::unexpected(describe(analysis.error()));
    out.analysis = std::move(*analysis);
    out.decoder_evaluations = 1;
    return out;
  };
}

}  // namespace nesting
