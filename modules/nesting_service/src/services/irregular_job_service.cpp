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
#include "job_lifecycle.hpp"
#include "service_common.hpp"

namespace nesting {

using store::ServiceError;
using store::ServiceResult;
using namespace service_detail;

// Runs polygon jobs and loads and saves their projects. prepare loads the project, before_start
// looks for an earlier layout that still validates, solve hands the solver a request and turns the
// outcome into a job result, and result_when_stopped falls back to the earlier layout. While the
// solver works, two callbacks share one IrregularLiveProgress, so counters and activity can go out
// in the same event. A seed provider leaves the PackingSolver run or its error in a comparison
// slot, which solve empties once the solver returns. Each shared object has its own mutex.
std::expected<IrregularSolveResult, std::string> run_packingsolver_seed(
    const IrregularRuntimeConfig& runtime, IrregularComparisonSlot& slot, SolveProfile profile, std::uint64_t seed,
    const IrregularNestingProject& project, std::uint64_t seconds, std::uint32_t nanoseconds, const StopFlag& stop) {
  // A budget beyond a century is no budget a run can reach; capping it keeps
  // the clock arithmetic from overflowing.
  constexpr std::uint64_t kLongestBudgetSeconds = 100ULL * 366 * 24 * 3600;
  // The nanoseconds are the part below one second, so larger values are cut to 999,999,999. For
  // example, 2 seconds and 500,000,000 nanoseconds make a budget of 2.5 s.
  const auto budget = std::chrono::seconds(std::min(seconds, kLongestBudgetSeconds)) +
                      std::chrono::nanoseconds(std::min<std::uint32_t>(nanoseconds, 999'999'999));
  const BudgetDeadline deadline = BudgetClock::now() + std::chrono::duration_cast<BudgetClock::duration>(budget);
  // The second lambda turns the text it is given into a "run" stage error, so such a failure takes
  // the same path below as one the runner returns itself.
  auto run = guarded_call<std::expected<IrregularPackingSolverRun, PackingSolverError>>(
      [&] { return runtime.run(runtime.executable, runtime.work_dir, project, profile, seed, stop, deadline); },
      [](std::string what) { return std::unexpected(PackingSolverError::stage("run", what)); });
  // Locked only after the run has ended. Holding the mutex through a run that may use its whole
  // budget would block solve, which locks it to empty the slot.
  std::lock_guard lock(slot.mutex);
  if (!run) {
    std::string text = describe(run.error());
    // The text goes two ways: the slot keeps a copy for the job result, and the caller gets its
    // own as the error.
    slot.packing_solver_error = text;
    return std::unexpected(std::move(text));
  }
  // The layout must be copied before the next line moves the whole run into the slot; afterwards
  // run->result would be moved-from.
  IrregularSolveResult layout = run->result;
  slot.packing_solver = std::move(*run);
  return layout;
}

// The lambda captures nothing and reads its inputs from the bundle passed along with it. The slot
// in that bundle is shared, so a late call still has a live slot to write to.
PackingSolverSeedProvider packing_solver_seed_provider(IrregularRuntimeConfig runtime,
                                                       std::shared_ptr<IrregularComparisonSlot> slot,
                                                       std::uint64_t seed, SolveProfile profile) {
  return PackingSolverSeedProvider(
      PackingSolverSeedInputs{std::move(runtime), std::move(slot), seed, profile},
      [](const PackingSolverSeedInputs& in, const IrregularNestingProject& project, std::uint64_t seconds,
         std::uint32_t nanoseconds, const StopFlag& stop) {
        return run_packingsolver_seed(in.runtime, *in.slot, in.profile, in.seed, project, seconds, nanoseconds, stop);
      });
}

namespace {

// A polygon job's figures: the native search's layouts count with the
// decoder's evaluations, each a complete layout it built and validated, so
// the figures move while the native search works and the decoder is idle,
// and the finished job keeps the figures its last progress showed.
SolveCounters polygon_counters(const IrregularSearchDiagnostics& counters) {
  const std::uint64_t native = counters.native_geometry_candidates;
  // The same native count is added to both figures: 40 evaluations, 10 of them feasible, and 5
  // native layouts are shown as 45 and 15.
  return {saturating_add(counters.decoder_evaluations, native), saturating_add(counters.feasible_evaluations, native)};
}

// Publishes the latest counters and work under way as one progress event.
void report_live_progress(const IrregularProgressRefs& refs, const IrregularSearchDiagnostics& counters,
                          std::optional<JobActivity> activity) {
  const SolveCounters figures = polygon_counters(counters);
  // The text lambda holds counters by reference, so it may be called only before this function
  // returns.
  job_lifecycle::report_progress(
      *refs.job.job, *refs.job.store, figures.decoder_evaluations, figures.feasible_evaluations,
      [&](const JobSnapshot&) { return event_messages::polygon_search_summary(counters); }, std::move(activity));
}

}  // namespace

// The values are matched by position, so their order here must follow the order JobActivity
// expects.
JobActivity job_activity_of(const IrregularSearchActivity& a) {
  return JobActivity{a.native_searches_done, a.native_searches_running, a.contact_decode, a.contact_parts_placed,
                     a.contact_parts};
}

// Makes the callback for new counters. It stores them for the activity callback and picks up the
// latest activity, so that its event shows both.
IrregularProgressCallback irregular_progress_callback(std::shared_ptr<IrregularJobHandle> job,
                                                      std::shared_ptr<store::Store> store,
                                                      std::shared_ptr<IrregularLiveProgress> live) {
  return IrregularProgressCallback(
      IrregularProgressRefs{{std::move(job), std::move(store)}, std::move(live)},
      [](const IrregularProgressRefs& refs, const IrregularSearchDiagnostics& counters) {
        std::optional<JobActivity> activity;
        {
          // The inner block releases the mutex before the event is reported. Otherwise the
          // activity callback would have to wait for the job and store work done there.
          const std::lock_guard lock(refs.live->mutex);
          refs.live->counters = counters;
          refs.live->counted = true;
          activity = refs.live->activity;
        }
        report_live_progress(refs, counters, std::move(activity));
      });
}

// The counterpart of irregular_progress_callback: it stores the activity and publishes it together
// with the last counters seen.
IrregularActivityCallback irregular_activity_callback(std::shared_ptr<IrregularJobHandle> job,
                                                      std::shared_ptr<store::Store> store,
                                                      std::shared_ptr<IrregularLiveProgress> live) {
  return IrregularActivityCallback(
      IrregularProgressRefs{{std::move(job), std::move(store)}, std::move(live)},
      [](const IrregularProgressRefs& refs, const IrregularSearchActivity& activity) {
        const JobActivity work = job_activity_of(activity);
        IrregularSearchDiagnostics counters;
        {
          const std::lock_guard lock(refs.live->mutex);
          refs.live->activity = work;
          // Until the first counters arrive there are no figures to publish. The activity is not
          // lost: it was stored just above, and the first counters event picks it up.
          if (!refs.live->counted) return;
          counters = refs.live->counters;
        }
        report_live_progress(refs, counters, work);
      });
}

// Makes a job result out of an earlier job's layout. The layout and its analysis are kept, while
// figures that describe the earlier job's work are cleared, because this job did none of it.
IrregularSolveJobResult reuse_validated_incumbent(const IrregularSolveJobResult& incumbent, SolveProfile profile,
                                                  std::uint64_t seed) {
  IrregularSolveJobResult out = incumbent;
  out.profile = profile;
  out.seed = seed;
  // The earlier refined layout serves as baseline and as refined result, so a comparison of the
  // two shows no gain. Its analysis has to be copied along with it.
  out.baseline = incumbent.refined;
  out.baseline_analysis = incumbent.refined_analysis;
  // The prefix marks the layout as reused, and the rest still names its decoder: "abc" becomes
  // "reused_validated_incumbent+abc".
  out.refined.decoder = "reused_validated_incumbent+" + incumbent.refined.decoder;
  out.baseline_diagnostics = IrregularDecodeDiagnostics{};
  out.refined_diagnostics = IrregularDecodeDiagnostics{};
  out.candidate_states = 0;
  out.local_search_evaluations = 0;
  out.refined_runtime_ms = 0;
  out.packing_solver.reset();
  out.packing_solver_error.reset();
  // Set even if the earlier result was certified, since this job reached no target of its own.
  out.search_status = SearchStatus::BestKnown;
  out.search_diagnostics = IrregularSearchDiagnostics{};
  out.search_diagnostics.external_seed_used = true;
  out.cancelled = true;
  return out;
}

namespace {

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
    // A stored layout that no longer fits the project fails here, and the loop goes on to the next
    // one.
    if (!analysis) continue;
    // Replaces the stored analysis, so that layout and analysis both match the project as it is
    // now.
    candidate.refined_analysis = std::move(*analysis);
    return std::move(candidate);
  }
  return std::nullopt;
}

// Parts of a millisecond are dropped, so 1,999 microseconds give 1. The sign is tested before the
// cast, which would turn a negative value into a huge one.
std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The job result of a solve's outcome (the worker decides `cancelled`).
IrregularSolveJobResult job_result_of(IrregularRefinedOutcome&& outcome, SolveProfile profile, std::uint64_t seed,
                                      std::uint64_t runtime_ms, IrregularComparisonSlot& comparison) {
  IrregularSolveJobResult r;
  // Copied here because the refined result that holds the id is moved away further down.
  r.project_id = outcome.refined.result.project_id;
  r.profile = profile;
  r.seed = seed;
  // A baseline the contact decoder did not finish stays missing, its
  // analysis and counters empty.
  if (outcome.baseline) {
    r.baseline = std::move(outcome.baseline->result);
    r.baseline_analysis = std::move(outcome.baseline->analysis);
    r.baseline_diagnostics = outcome.baseline->diagnostics;
  } else {
    r.baseline.reset();
  }
  r.refined = std::move(outcome.refined.result);
  r.refined_analysis = std::move(outcome.refined.analysis);
  r.refined_diagnostics = outcome.refined.diagnostics;
  r.candidate_states = outcome.candidate_states;
  r.local_search_evaluations = outcome.local_search_evaluations;
  r.refined_runtime_ms = runtime_ms;
  r.packing_solver = std::move(comparison.packing_solver);
  r.packing_solver_error = std::move(comparison.packing_solver_error);
  // Only a solve that reached its target counts as certified; any other finished outcome is just
  // the best layout found.
  r.search_status = outcome.target_reached ? SearchStatus::CertifiedPrimaryAndWaste : SearchStatus::BestKnown;
  r.search_diagnostics = outcome.diagnostics;
  std::uint64_t budget_ms = 0;
  // A missing, zero or negative remaining budget is recorded as 0, and 2.5 s as 2500. The test has
  // to come before the unsigned cast.
  if (outcome.remaining_budget && outcome.remaining_budget->count() > 0)
    budget_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(*outcome.remaining_budget).count());
  r.search_diagnostics.wall_time_budget_ms = budget_ms;
  return r;
}

}  // namespace

ServiceResult<PreparedJob<IrregularNestingProject>> IrregularJobs::prepare(JobServiceState<IrregularJobs>& state,
                                                                         const Request& request) {
  // The loaded project is not validated again: it was when it was saved.
  auto loaded = store::db_get_irregular_project(*state.store, request.project_id);
  if (!loaded) return std::unexpected(ServiceError(std::move(loaded.error())));
  // A failed read was handled above as a store error; an empty value here means the read worked
  // but no project has this id.
  if (!*loaded) return std::unexpected(ServiceError::project_not_found(request.project_id));
  PreparedJob<IrregularNestingProject> prepared;
  prepared.project_id = (*loaded)->id;
  // The value tree must be made while the project is still whole, because it is moved into work
  // below.
  prepared.project_value = irregular_project_to_value(**loaded);
  prepared.waste_optimization = stored_default_waste_optimization();
  prepared.algorithm = kRefinedAlgorithm;
  prepared.family = kFamily;
  prepared.work = std::move(**loaded);
  return prepared;
}

// The sequence number tells apart jobs made in the same millisecond: 1000 and 3 give
// "irregular-job-1000-3".
std::string IrregularJobs::make_id(std::uint64_t ms, std::uint64_t sequence) {
  return message("irregular-job-", ms, "-", sequence);
}

store::StoreStatus IrregularJobs::upsert(store::Store& store, ProjectFamily, const JobSnapshot& snapshot,
                                         const Result* result) {
  return store::db_upsert_irregular_job(store, snapshot, result, store::unix_now_ms());
}

auto IrregularJobs::load_row(store::Store& store, std::string_view id)
    -> store::StoreResult<std::optional<store::StoredJob<Result>>> {
  return store::db_get_irregular_job(store, id);
}

void IrregularJobs::before_start(JobServiceState<IrregularJobs>& state, QueuedJob<IrregularJobs>& job,
                                 JobRunOf<IrregularJobs>& run) {
  // Has to run before solve, which moves the project out of job.work. The find is kept in the
  // run's state because both solve and result_when_stopped use it.
  run.state.incumbent = find_validated_incumbent(*state.store, job.work);
}

// A job stopped without a result of its own reuses the validated incumbent.
std::optional<IrregularSolveJobResult> IrregularJobs::result_when_stopped(const JobRunOf<IrregularJobs>& run) {
  if (!run.state.incumbent) return std::nullopt;
  return reuse_validated_incumbent(*run.state.incumbent, run.profile, run.seed);
}

std::string IrregularJobs::started_message(SolveProfile profile) {
  return event_messages::irregular_solve_started(profile);
}

std::string IrregularJobs::completed_message(const JobRunOf<IrregularJobs>& run) {
  // Counts from the start of the run, whereas the result's refined_runtime_ms covers only the
  // solver call.
  return event_messages::irregular_solve_completed(whole_ms_since(run.started));
}

std::string IrregularJobs::panicked(std::string what) { return "solver failed: " + what; }

SolveCounters IrregularJobs::counters(const Result& result) { return polygon_counters(result.search_diagnostics); }

// Overwrites whatever the flag held, including the true set by reuse_validated_incumbent.
void IrregularJobs::settle(Result& result, bool cancelled) { result.cancelled = cancelled; }

JobEnd<IrregularSolveJobResult> IrregularJobs::solve(JobServiceState<IrregularJobs>& state,
                                                    QueuedJob<IrregularJobs>& job, JobRunOf<IrregularJobs>& run) {
  JobCore& core = job.handle->core;
  IrregularRefinedRequest request;
  request.profile = run.profile;
  request.seed = run.seed;
  request.stop = run.stop;
  // Shared between this function and the seed provider, so it can still be read after the request
  // has been moved into the solver.
  auto comparison = std::make_shared<IrregularComparisonSlot>();
  // The limit applies to expanded instances, not to entries in the project: 25 copies of a single
  // part reach it, 24 do not. Below it, or without a runtime, the request gets no seed provider.
  constexpr std::size_t kSeedProviderMinimumCopies = 25;
  if (state.config.runtime && expand_irregular_part_instances(job.work).size() >= kSeedProviderMinimumCopies)
    request.seed_provider = packing_solver_seed_provider(*state.config.runtime, comparison, run.seed, run.profile);
  publish_job_event(core, JobEventKind::Progress, event_messages::kPreparingBaseline);
  // Shares the job and the store: a solver may keep the callback longer
  // than the job runs, and a call after the end changes nothing.
  auto live = std::make_shared<IrregularLiveProgress>();
  request.progress = irregular_progress_callback(job.handle, state.store, live);
  request.activity = irregular_activity_callback(job.handle, state.store, live);
  // Gives the solver the earlier layout to start from. It is copied, not moved, because
  // result_when_stopped needs the incumbent if the solve ends without a result.
  if (run.state.incumbent) {
    request.warm_result = run.state.incumbent->refined;
    request.warm_analysis = run.state.incumbent->refined_analysis;
  }
  // The last use of job.work here; the instance count above needs the project and must stay ahead
  // of this move.
  request.project = std::move(job.work);

  // An exception that leaves the solver fails the job through the
  // lifecycle's guard ("solver failed: {}").
  const auto solve_start = std::chrono::steady_clock::now();
  auto outcome = state.config.solver(std::move(request));
  const std::uint64_t solve_ms = whole_ms_since(solve_start);
  IrregularComparisonSlot taken;
  {
    std::lock_guard lock(comparison->mutex);
    // A moved-from optional still counts as filled, so exchange is used to leave the slot really
    // empty. From here on the result is built from the local copy, which needs no lock.
    taken.packing_solver = std::exchange(comparison->packing_solver, std::nullopt);
    taken.packing_solver_error = std::exchange(comparison->packing_solver_error, std::nullopt);
  }
  JobEnd<IrregularSolveJobResult> end;
  if (!outcome) {
    // Separates a cancelled solve from a failed one; the error text is kept in both cases.
    end.stopped = outcome.error().kind == IrregularRefinedError::Kind::Cancelled;
    end.error = std::move(outcome.error().message);
    return end;
  }
  // Read before the outcome is moved into job_result_of. A cancelled solve may still bring a
  // layout, so this mark and a result can be set together.
  end.cancelled_mark = outcome->cancelled;
  end.result = job_result_of(std::move(*outcome), run.profile, run.seed, solve_ms, taken);
  return end;
}

NESTING_INSTANTIATE_JOB_SERVICE(IrregularJobs);

ServiceResult<IrregularNestingProject> irregular_job_service_get_project(const IrregularJobService& service,
                                                                        std::string_view project_id) {
  auto loaded = store::db_get_irregular_project(*service.shared->store, project_id);
  if (!loaded) return std::unexpected(ServiceError(std::move(loaded.error())));
  if (!*loaded) return std::unexpected(ServiceError::project_not_found(std::string(project_id)));
  return std::move(**loaded);
}

// Gathers the id problems and the validation errors into one list, so the caller sees them
// together. An empty list means the project may be saved.
std::vector<std::string> irregular_project_save_problems(const IrregularNestingProject& project) {
  std::vector<std::string> errors;
  store::check_saved_project_id(project.id, errors);
  ValidationReport report = validate_irregular_project(project);
  errors.insert(errors.end(), std::make_move_iterator(report.errors.begin()),
                std::make_move_iterator(report.errors.end()));
  return errors;
}

// Nothing is written unless the problem list is empty. prepare depends on this check, since it
// does not validate a loaded project again.
ServiceResult<void> irregular_job_service_save_project(const IrregularJobService& service,
                                                      const IrregularNestingProject& project) {
  if (auto problems = irregular_project_save_problems(project); !problems.empty())
    return std::unexpected(ServiceError::invalid_project(std::move(problems)));
  if (auto saved = store::db_save_irregular_project(*service.shared->store, project, store::unix_now_ms()); !saved)
    return std::unexpected(ServiceError(std::move(saved.error())));
  return {};
}

}  // namespace nesting
