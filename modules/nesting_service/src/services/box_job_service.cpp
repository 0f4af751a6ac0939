// The box job service and its workers.
#include "nesting_service/services/box_job_service.hpp"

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
#include "job_lifecycle.hpp"
#include "service_common.hpp"

namespace nesting {

using store::ServiceError;
using store::ServiceResult;
using namespace service_detail;

BoxSolver refined_box_solver() { return solve_refined_box; }

BoxSolver unavailable_box_solver() {
  return [](const RefinedBoxRequest&) -> std::expected<PackingOutput, BoxPackingError> {
    return std::unexpected(BoxPackingError::failed("the Refined box solver is not available in this build"));
  };
}

ServiceResult<PreparedJob<BoxWork>> BoxJobs::prepare(JobServiceState<BoxJobs>& state, const Request& request) {
  // Not validated here: it was when it was saved, and the solver checks it again.
  auto loaded = store::db_get_box_project(*state.store, request.project_id);
  if (!loaded) return std::unexpected(ServiceError(std::move(loaded.error())));
  if (!*loaded) return std::unexpected(ServiceError::project_not_found(request.project_id));
  PreparedJob<BoxWork> prepared;
  prepared.project_id = (*loaded)->id;
  prepared.project_value = box_project_to_value(**loaded);
  prepared.waste_optimization = stored_default_waste_optimization();
  prepared.algorithm = kRefinedAlgorithm;
  prepared.family = kFamily;
  prepared.work = BoxWork{std::move(**loaded), request.compare_packing_solver};
  return prepared;
}

std::string BoxJobs::make_id(std::uint64_t ms, std::uint64_t sequence) {
  return message("box-", static_cast<std::uint64_t>(::getpid()), "-", ms, "-", sequence);
}

store::StoreStatus BoxJobs::upsert(store::Store& store, ProjectFamily, const JobSnapshot& snapshot,
                                   const Result* result) {
  return store::db_upsert_box_job(store, snapshot, result);
}

auto BoxJobs::load_row(store::Store& store, std::string_view id)
    -> store::StoreResult<std::optional<store::StoredJob<Result>>> {
  return store::db_get_box_job(store, id);
}

std::string BoxJobs::started_message(SolveProfile) { return std::string(event_messages::kPreparingPacking); }

std::string BoxJobs::completed_message(const JobRunOf<BoxJobs>&) { return std::string(event_messages::kPackingComplete); }

std::string BoxJobs::panicked(std::string) { return "Packing worker panicked"; }

SolveCounters BoxJobs::counters(const Result& result) {
  return {result.output.progress.decoder_evaluations, result.output.progress.feasible_evaluations};
}

// The stored output's cancelled flag is the job's, read when it finishes.
void BoxJobs::settle(Result& result, bool cancelled) { result.output.cancelled = cancelled; }

// The solver says itself whether its time limit ended the search: a search
// that finished its profile just as the clock passed the limit did not stop
// on it, and one that stopped on its deadline did even when it returned
// before the job's own clock reads past it.
bool BoxJobs::limit_reached(const JobRunOf<BoxJobs>&, const JobEnd<Result>& end) {
  return end.result && end.result->output.time_limit_reached;
}

BoxJobProgressCallback box_search_progress_callback(std::shared_ptr<BoxJobHandle> job,
                                                 std::shared_ptr<store::Store> store) {
  return BoxJobProgressCallback(JobProgressRefs<BoxJobs>{std::move(job), std::move(store)},
                             [](const JobProgressRefs<BoxJobs>& refs, const PackingProgress& progress) {
                               job_lifecycle::report_progress(
                                   *refs.job, *refs.store, progress.decoder_evaluations,
                                   progress.feasible_evaluations,
                                   [](const JobSnapshot&) { return event_messages::kSearchingArrangements; });
                             });
}

JobEnd<BoxJobResult> BoxJobs::solve(JobServiceState<BoxJobs>& state, QueuedJob<BoxJobs>& job, JobRunOf<BoxJobs>& run) {
  RefinedBoxRequest request{job.work.project, run.profile, run.seed, run.stop, {}};
  // Shares the job and the store: a solver may keep the callback longer than
  // the job runs (the registry may have dropped it by then).
  request.progress = box_search_progress_callback(job.handle, state.store);
  auto outcome = state.config.solver(std::move(request));
  JobEnd<BoxJobResult> end;
  if (!outcome) {
    end.stopped = outcome.error().is_interrupted();
    end.error = std::move(outcome.error().message);
    return end;
  }
  end.result = BoxJobResult{std::move(*outcome), std::nullopt, std::nullopt};
  return end;
}

void BoxJobs::after_solve(JobServiceState<BoxJobs>& state, QueuedJob<BoxJobs>& job, JobRunOf<BoxJobs>& run,
                          JobEnd<BoxJobResult>& end) {
  if (!job.work.compare_packing_solver || !end.result || job.handle->core.cancel_flag->load()) return;
  publish_job_event(job.handle->core, JobEventKind::Progress, event_messages::kComparingPackingSolver);
  if (!state.config.box_runtime) {
    end.result->packing_solver_error = "PackingSolver box is not available on this installation";
    return;
  }
  // Anytime mode for 1, 3 or 5 seconds by profile; the job's own limit plays
  // no part. The executable is verified again right before the run.
  const std::uint64_t limit = 2 * static_cast<std::uint64_t>(run.profile) + 1;
  auto compared = run_packingsolver_box(*state.config.box_runtime, job.work.project, std::nullopt, limit,
                                        job.handle->core.cancel_flag);
  if (compared) end.result->packing_solver = std::move(*compared);
  else end.result->packing_solver_error = std::move(compared.error().message);
}

NESTING_INSTANTIATE_JOB_SERVICE(BoxJobs);

ServiceResult<std::vector<JobSnapshot>> box_job_service_list_jobs(const BoxJobService& service,
                                                                  std::string_view project_id) {
  auto loaded = store::db_get_box_project(*service.shared->store, project_id);
  if (!loaded) return std::unexpected(ServiceError(std::move(loaded.error())));
  if (!*loaded) return std::unexpected(ServiceError::project_not_found(std::string(project_id)));
  auto listed = store::db_list_box_jobs(*service.shared->store, project_id);
  if (!listed) return std::unexpected(ServiceError(std::move(listed.error())));
  return current_jobs(service, *listed);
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
