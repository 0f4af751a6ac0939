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
#include "nesting_service/services/rectangle_refined.hpp"
#include "nesting_service/services/worker_threads.hpp"
#include "nesting_service/store/catalogue.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_service/store/remnants.hpp"
#include "nesting_service/store/runs.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"
#include "job_lifecycle.hpp"
#include "service_common.hpp"

namespace nesting {

using store::ServiceError;
using store::ServiceResult;
using namespace service_detail;

namespace {

// Turns a remnant into a stock entry the solver can cut from: remnant r7 becomes stock remnant:r7.
// The quantity limits how many sheets of it are on offer, and the cost is zero. The untouched id
// is kept in source_remnant_id, the field by which build_solve_job_result counts use, so nothing
// has to parse the prefix.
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

// Derives the consumed remnants from the layouts themselves. Each sheet that came from a remnant
// adds one to that id, so sheets from b, a, project stock and b give a:1 and b:2. The map keeps
// the list in ascending id order whatever order the sheets have.
SolveJobResult build_solve_job_result(SolveJobResult output, SolveProfile profile, std::uint64_t seed) {
  std::map<std::string, std::uint32_t> used;
  for (const SheetLayout& sheet : output.refined.sheets)
    if (sheet.source_remnant_id) ++used[*sheet.source_remnant_id];
  // The list is rebuilt from the sheets alone, so entries already in the output must not be added
  // to.
  output.consumed_remnants.clear();
  for (auto& [id, count] : used) output.consumed_remnants.push_back(ConsumedRemnant{id, count});
  output.profile = profile;
  output.seed = seed;
  // A new result starts unreserved. check_inventory_transition depends on this to accept the first
  // reservation and to refuse a release before it.
  output.inventory_reserved = false;
  return output;
}

// Loads the saved project and appends one stock entry for each selected remnant. Only the
// selection is checked here; the combined project is validated later, in admitted. The additions
// go into the loaded copy, and this method does not save them.
ServiceResult<PreparedJob<NestingProjectWire>> RectangleJobs::prepare(JobServiceState<RectangleJobs>& state,
                                                                      const Request& request) {
  auto loaded = store::db_get_project(*state.store, request.project_id);
  if (!loaded) return std::unexpected(ServiceError(std::move(loaded.error())));
  // Two layers are tested: the outer one is a store failure, the inner one a project that is
  // absent.
  if (!*loaded) return std::unexpected(ServiceError::project_not_found(request.project_id));
  NestingProjectWire project = std::move(**loaded);

  auto remnants = store::db_list_available_remnants(*state.store);
  if (!remnants) return std::unexpected(ServiceError(std::move(remnants.error())));
  // The views point into request.remnant_ids, which outlives this set. A repeated id is refused
  // because each entry would offer the remnant's full quantity again.
  std::set<std::string_view> selected;
  for (const std::string& id : request.remnant_ids) {
    if (!selected.insert(id).second)
      return std::unexpected(ServiceError::invalid_project(message("remnant ", id, " was selected more than once")));
    // The pointer refers into the remnants list, which must stay unchanged while it is used. It
    // stays null both for an unknown id and for a remnant the store does not list as available, so
    // the two share one error.
    const Remnant* found = nullptr;
    for (const Remnant& r : *remnants)
      if (r.id == id) found = &r;
    if (!found) return std::unexpected(ServiceError::invalid_project(message("selected remnant does not exist: ", id)));
    StockSheetType stock = remnant_stock(*found);
    // Stock ids must stay distinct, so a project that already has its own stock called remnant:r7
    // cannot be combined with remnant r7.
    for (const StockSheetType& existing : project.stock)
      if (existing.id == stock.id)
        return std::unexpected(
            ServiceError::invalid_project(message("generated remnant stock id collides with project stock: ", stock.id)));
    project.stock.push_back(std::move(stock));
  }
  PreparedJob<NestingProjectWire> prepared;
  // The id has to be copied before the project is moved into work below.
  prepared.project_id = project.id;
  prepared.waste_optimization = request.waste_optimization;
  prepared.remnant_ids = request.remnant_ids;
  prepared.algorithm = kRefinedAlgorithm;
  prepared.family = kFamily;
  prepared.work = std::move(project);
  return prepared;
}

// The project is validated with its appended stock once admission let it in.
ServiceResult<void> RectangleJobs::admitted(JobServiceState<RectangleJobs>&, const Request&,
                                            PreparedJob<NestingProjectWire>& prepared) {
  // This covers the remnant stock as well as the saved project, so a remnant that does not fit the
  // project's rules is refused here.
  ValidationReport report = validate_nesting_project(prepared.work);
  if (!report.valid) return std::unexpected(ServiceError::invalid_project(std::move(report.errors)));
  // Taken after validation and with the remnants appended, so the value describes what the solver
  // receives, not the project as it was saved.
  prepared.project_value = nesting_project_to_value(prepared.work);
  return {};
}

// The sequence tells apart jobs made in the same millisecond: 1700 and 3 give job-1700-3.
std::string RectangleJobs::make_id(std::uint64_t ms, std::uint64_t sequence) { return message("job-", ms, "-", sequence); }

// The family argument is ignored, as these jobs have a single family. The write time is read anew
// on each call.
store::StoreStatus RectangleJobs::upsert(store::Store& store, ProjectFamily, const JobSnapshot& snapshot,
                                         const Result* result) {
  return store::db_upsert_job(store, snapshot, result, store::unix_now_ms());
}

auto RectangleJobs::load_row(store::Store& store, std::string_view id)
    -> store::StoreResult<std::optional<store::StoredJob<Result>>> {
  return store::db_get_job(store, id);
}

std::string RectangleJobs::started_message(SolveProfile profile) { return event_messages::solve_started(profile); }

std::string RectangleJobs::completed_message(const JobRunOf<RectangleJobs>&) {
  return std::string(event_messages::kSolveCompleted);
}

std::string RectangleJobs::panicked(std::string what) { return "solver failed: " + what; }

SolveCounters RectangleJobs::counters(const Result& result) {
  return {result.decoder_evaluations, result.feasible_evaluations};
}

// The job result keeps the solver's own cancelled mark.
void RectangleJobs::settle(Result&, bool) {}

// The callback owns shares of both the job and the store, so neither can be destroyed while a
// solver still holds it. Each call hands the counters to report_progress, and the message text is
// built from the snapshot passed back, not from the counters given.
NestingProgressCallback nesting_progress_callback(std::shared_ptr<JobHandle> job, std::shared_ptr<store::Store> store) {
  return NestingProgressCallback(
      JobProgressRefs<RectangleJobs>{std::move(job), std::move(store)},
      [](const JobProgressRefs<RectangleJobs>& refs, const SolveCounters& counters) {
        job_lifecycle::report_progress(*refs.job, *refs.store, counters.decoder_evaluations,
                                       counters.feasible_evaluations, [](const JobSnapshot& s) {
                                         return event_messages::decoder_evaluations(s.decoder_evaluations);
                                       });
      });
}

// Runs one job: builds the solver request, calls the configured solver and translates its outcome
// into a JobEnd. An error fills the stop flags and the text; a success fills the result and the
// cancelled mark.
JobEnd<SolveJobResult> RectangleJobs::solve(JobServiceState<RectangleJobs>& state, QueuedJob<RectangleJobs>& job,
                                           JobRunOf<RectangleJobs>& run) {
  rect_refined::RefinedRectangleRequest request;
  // The project is moved out, so job.work must not be read after this point.
  request.project = std::move(job.work);
  request.profile = run.profile;
  request.seed = run.seed;
  request.stop = run.stop;
  request.waste = run.waste_optimization;
  // The callback shares the job and the store: a solver may keep it longer
  // than the job runs, and a call after the end changes nothing.
  request.progress = std::make_shared<const rect_refined::ProgressSink>(
      [progress = nesting_progress_callback(job.handle, state.store)](
          std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t decoded, std::uint64_t feasible) {
        // Of the five numbers the sink receives, only the last two, decoded and feasible, are
        // passed on.
        progress(SolveCounters{decoded, feasible});
      });
  request.native_service = rectangle_run_repair_provider(state.config.runtime);
  // Both switches stay on and the sheet search over native fills stays attached.
  std::string project_id = request.project.id;
  auto outcome = state.config.solver(std::move(request));
  JobEnd<SolveJobResult> end;
  if (!outcome) {
    using Kind = rect_refined::RefinedSolveError::Kind;
    // At most one of the two flags is set. A cancelled solve gets the fixed cancel message; a time
    // limit or any other error keeps the solver's own description.
    end.stopped = outcome.error().kind == Kind::Cancelled;
    end.limit_stopped = outcome.error().kind == Kind::TimeLimit;
    end.error = end.stopped ? std::string(event_messages::kSolveCancelled) : describe(outcome.error());
    return end;
  }
  // Read before the outcome is moved from in the next statement.
  end.cancelled_mark = outcome->cancelled;
  end.result =
      build_solve_job_result(refined_job_result(std::move(*outcome), std::move(project_id)), run.profile, run.seed);
  return end;
}

NESTING_INSTANTIATE_JOB_SERVICE(RectangleJobs);

namespace {
// Reserving and releasing must alternate. A second reservation or a release with nothing reserved
// is refused before the store is called, so the same remnants are not taken or given back twice.
ServiceResult<void> check_inventory_transition(const SolveJobResult& result, bool reserve, std::string_view job_id) {
  if (reserve && result.inventory_reserved)
    return std::unexpected(ServiceError::inventory_already_reserved(std::string(job_id)));
  if (!reserve && !result.inventory_reserved)
    return std::unexpected(ServiceError::inventory_not_reserved(std::string(job_id)));
  return {};
}

// The result passed in is left as it was; the caller gets the store's updated one and has to keep
// it if it holds a copy in memory.
ServiceResult<SolveJobResult> apply_inventory(store::Store& store, std::string_view job_id,
                                              const SolveJobResult& result, bool reserve) {
  auto updated = reserve ? store::db_reserve_job_remnants(store, job_id, result, store::unix_now_ms())
                         : store::db_release_job_remnants(store, job_id, result, store::unix_now_ms());
  if (!updated) return std::unexpected(ServiceError(std::move(updated.error())));
  return std::move(*updated);
}
}  // namespace

// Works on the live handle when the registry has the job, and otherwise on the stored row. Both
// paths ask for a completed job with a result, then check the transition, then write.
ServiceResult<SolveJobResult> job_service_set_inventory_reserved(const JobService& service, std::string_view job_id,
                                                                 bool reserve) {
  const JobServiceState<RectangleJobs>& shared = *service.shared;
  if (auto exists = store::db_job_row_exists(*shared.store, ProjectFamily::Rectangles, false, job_id); !exists) return std::unexpected(std::move(exists.error()));
  if (auto handle = shared.registry.find(job_id)) {
    if (job_snapshot(handle->core).status != JobStatus::Completed)
      return std::unexpected(ServiceError::job_not_completed(std::string(job_id)));
    // The lock is held from the check through the store write to the update in memory. Otherwise
    // two simultaneous reservations could both see the flag unset and both go on to the store.
    std::lock_guard lock(handle->result_mutex);
    if (!handle->result) return std::unexpected(ServiceError::job_not_completed(std::string(job_id)));
    if (auto ok = check_inventory_transition(*handle->result, reserve, job_id); !ok)
      return std::unexpected(std::move(ok.error()));
    auto updated = apply_inventory(*shared.store, job_id, *handle->result, reserve);
    // Replaced only on success: after a failed write the result in memory keeps its old flag, and
    // the call can be tried again.
    if (updated) handle->result = *updated;
    return updated;
  }
  // The registry does not hold this job, so its state and result come from the store and there is
  // no copy in memory to update.
  auto stored = store::db_get_job(*shared.store, job_id);
  if (!stored) return std::unexpected(ServiceError(std::move(stored.error())));
  if (!*stored) return std::unexpected(ServiceError::job_not_found(std::string(job_id)));
  // A completed status alone is not enough: a row without a result has no consumed remnants to act
  // on.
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

// Gathers id problems first and validation errors after them, without stopping at the first, so a
// caller can show them all at once. An empty list means the project may be saved.
std::vector<std::string> rectangle_project_save_problems(const NestingProjectWire& project) {
  std::vector<std::string> errors;
  store::check_saved_project_id(project.id, errors);
  ValidationReport report = validate_nesting_project(project);
  errors.insert(errors.end(), std::make_move_iterator(report.errors.begin()),
                std::make_move_iterator(report.errors.end()));
  return errors;
}

// All problems go back in one error and nothing is written; the store is reached only with an
// empty list.
ServiceResult<void> job_service_save_project(const JobService& service, const NestingProjectWire& project) {
  if (auto problems = rectangle_project_save_problems(project); !problems.empty())
    return std::unexpected(ServiceError::invalid_project(std::move(problems)));
  if (auto saved = store::db_save_project(*service.shared->store, project, store::unix_now_ms()); !saved)
    return std::unexpected(ServiceError(std::move(saved.error())));
  return {};
}

}  // namespace nesting
