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
#include "nesting_service/services/packingsolver_box.hpp"
#include "nesting_service/services/packingsolver_rectangle.hpp"
#include "nesting_service/services/worker_threads.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_service/store/runs.hpp"
#include "nesting_types/boxes/box_external_run_json.hpp"
#include "nesting_types/boxes/box_project_json.hpp"
#include "nesting_types/boxes/box_result_json.hpp"
#include "nesting_types/polygons/irregular_job_result_json.hpp"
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
#include "job_lifecycle.hpp"
#include "service_common.hpp"

namespace nesting {

using store::ServiceError;
using store::ServiceResult;
using namespace service_detail;

namespace {

// Supplies the hooks of a job service that runs one chosen algorithm per job, together with the
// solver behind it. A submission is checked and its project loaded as a JSON value in prepare(),
// while admitted() refuses a runtime that is not configured. On a worker, solve() moves that value
// into the solver input, calls the configured solver and packs its output or error into the job's
// end. The default solver picks a function by algorithm and family, and each of these parses the
// project value again before it decodes or calls a runtime.
std::string_view algorithm_name(SolverAlgorithm algorithm) {
  // The enum value is the index into the name table, so the two must keep the same order.
  return json::JsonEnum<SolverAlgorithm>::names[static_cast<std::size_t>(algorithm)];
}

// Rectangles take every algorithm but Baseline, and the other two families take only PackingSolver
// or Baseline. The default solver relies on this when it treats what is left after its tests as a
// rectangle decoder.
bool algorithm_fits(ProjectFamily family, SolverAlgorithm algorithm) {
  if (family == ProjectFamily::Rectangles) return algorithm != SolverAlgorithm::Baseline;
  return algorithm == SolverAlgorithm::PackingSolver || algorithm == SolverAlgorithm::Baseline;
}

// The stored project of the family as its validated document value.
ServiceResult<nlohmann::json> load_validated_project(store::Store& store, const SelectedSolveRequest& request) {
  // Both helpers build the error only when called. The same "not found" error serves all three
  // families and the end of the function.
  const auto not_found = [&] { return ServiceError::project_not_found(request.project_id); };
  const auto invalid = [](ValidationReport report) { return ServiceError::invalid_project(std::move(report.errors)); };
  switch (request.family) {
    case ProjectFamily::Rectangles: {
      // The load result has two levels: the outer one fails when the store cannot read, the inner
      // one is empty when no such project exists. They become different errors, so a store failure
      // is not reported as a missing project.
      auto loaded = store::db_get_project(store, request.project_id);
      if (!loaded) return std::unexpected(ServiceError(std::move(loaded.error())));
      if (!*loaded) return std::unexpected(not_found());
      if (ValidationReport r = validate_nesting_project(**loaded); !r.valid) return std::unexpected(invalid(std::move(r)));
      // Only the PackingSolver path has this further check. A valid project that the runtime does
      // not support is refused at submission and not later inside a worker.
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
  // Reached only with a family value outside the three cases.
  return std::unexpected(not_found());
}

// Tells whether a family's PackingSolver runtime can be used. Rectangles need a configured path
// that is a regular file at this moment, whereas polygons and boxes need only a configured entry.
bool runtime_available(const SelectedRuntimeConfig& runtime, ProjectFamily family) {
  std::error_code ec;
  switch (family) {
    case ProjectFamily::Rectangles:
      // The error code overload makes a path that cannot be examined count as unavailable instead
      // of throwing.
      return runtime.rectangle_executable && std::filesystem::is_regular_file(*runtime.rectangle_executable, ec);
    case ProjectFamily::Polygons:
      return runtime.irregular_executable.has_value();
    case ProjectFamily::Boxes:
      return runtime.box_runtime.has_value();
  }
  return false;
}

}  // namespace

// Turns a request into a job ready for the queue. The pairing of family and algorithm is tested
// first, so an unsuitable request is refused without reading the store.
ServiceResult<PreparedJob<SelectedWork>> SelectedJobs::prepare(JobServiceState<SelectedJobs>& state,
                                                               const Request& request) {
  if (!algorithm_fits(request.family, request.algorithm))
    return std::unexpected(ServiceError::invalid_project(std::string("Algorithm does not support this problem family")));
  auto project = load_validated_project(*state.store, request);
  if (!project) return std::unexpected(std::move(project.error()));
  PreparedJob<SelectedWork> prepared;
  prepared.project_id = request.project_id;
  // This is a copy on purpose: the value is needed twice, and the move into the work below empties
  // the local one. Swapping the two steps would leave project_value without the document.
  prepared.project_value = *project;
  prepared.waste_optimization = stored_default_waste_optimization();
  prepared.algorithm = algorithm_name(request.algorithm);
  prepared.family = request.family;
  prepared.work = SelectedWork{request, std::move(*project)};
  return prepared;
}

// Only PackingSolver depends on an external runtime, so the decoders built into the service pass
// whatever the configuration holds.
ServiceResult<void> SelectedJobs::admitted(JobServiceState<SelectedJobs>& state, const Request& request,
                                           PreparedJob<SelectedWork>&) {
  if (request.algorithm == SolverAlgorithm::PackingSolver && !runtime_available(state.config.runtime, request.family))
    return std::unexpected(ServiceError::invalid_project(std::string("PackingSolver is unavailable for this family")));
  return {};
}

// Joins process id, time and sequence number, for example "selected-4242-1700000000000-7". The
// process id keeps apart the ids of two running processes that reach the same time and sequence.
std::string SelectedJobs::make_id(std::uint64_t ms, std::uint64_t sequence) {
  return message("selected-", static_cast<std::uint64_t>(::getpid()), "-", ms, "-", sequence);
}

store::StoreStatus SelectedJobs::upsert(store::Store& store, ProjectFamily family, const JobSnapshot& snapshot,
                                        const Result* result) {
  return store::db_upsert_selected_job(store, family, snapshot, result);
}

auto SelectedJobs::load_row(store::Store& store, std::string_view id)
    -> store::StoreResult<std::optional<store::StoredSelectedJob>> {
  return store::db_get_selected_job(store, id);
}

std::string SelectedJobs::started_message(SolveProfile) { return std::string(event_messages::kRunningSelected); }

std::string SelectedJobs::completed_message(const JobRunOf<SelectedJobs>&) {
  return std::string(event_messages::kSelectedFinished);
}

std::string SelectedJobs::panicked(std::string) { return "Selected solver panicked"; }

// A decoder run counts 1; a layout that its own validation marks valid is
// one feasible evaluation.
SolveCounters SelectedJobs::counters(const Result& run) {
  // The member is looked up with contains() first, because operator[] on a constant JSON object
  // must not be used with a missing key. A solution without a validation object leaves the pointer
  // null or fails the next test, and counts as not feasible.
  const nlohmann::json* validation =
      run.solution.is_object() && run.solution.contains("validation") ? &run.solution["validation"] : nullptr;
  // Only the JSON boolean true counts; a text "true" or the number 1 does not. A decoder run with
  // a valid layout gives {1, 1}, one with an invalid layout {1, 0}.
  const bool valid = validation && validation->is_object() && validation->contains("valid") &&
                     (*validation)["valid"] == true;
  return {run.decoder_evaluations, valid ? 1u : 0u};
}

void SelectedJobs::settle(Result&, bool) {}

// The answer comes from the external run's own record, not from the clock. A job that ended
// without a result, or whose record does not carry the flag, counts as not limited.
bool SelectedJobs::limit_reached(const JobRunOf<SelectedJobs>&, const JobEnd<Result>& end) {
  return end.result && read_external_run_limits(end.result->external).time_limit_reached.value_or(false);
}

// Runs one job on a worker. The end it returns carries either a result, or an error text with a
// flag that tells a stop from a failure.
JobEnd<SelectedRun> SelectedJobs::solve(JobServiceState<SelectedJobs>& state, QueuedJob<SelectedJobs>& job,
                                        JobRunOf<SelectedJobs>& run) {
  JobEnd<SelectedRun> end;
  // A job cancelled before its turn ends here, so the solver is not started for it.
  if (run.stop.cancel_requested()) {
    end.error = "Solver cancelled";
    end.stopped = true;
    return end;
  }
  const SelectedSolveRequest& request = job.work.request;
  // The project moves from the job into the input and later into the result, so a large document
  // is not copied on the way. After this line the job's own project value must not be used.
  SelectedRunInput input{request.family, request.algorithm, request.profile, request.seed,
                         request.time_limit_seconds, std::move(job.work.project), {}};
  // The callback refers to the service state and the job handle instead of owning them, so it is
  // meant for use during the solver call below. It hands the counts to report_progress, and its
  // message is built from the evaluation count alone.
  input.progress = [&state, &handle = *job.handle](std::uint64_t evaluations, std::uint64_t feasible) {
    job_lifecycle::report_progress<SelectedJobs>(handle, *state.store, evaluations, feasible, [&](const JobSnapshot&) {
      return event_messages::packing_solver_solutions(evaluations);
    });
  };
  auto outcome = state.config.solver(input, run.stop);
  if (!outcome) {
    // The kind of error is read before its message is moved out.
    end.stopped = outcome.error().is_stop();
    end.error = std::move(outcome.error().message);
    return end;
  }
  SelectedRun result;
  result.family = request.family;
  result.profile = request.profile;
  result.seed = request.seed;
  result.algorithm = request.algorithm;
  // The input gives up its project only now, because the solver reads it during the call.
  result.project = std::move(input.project);
  result.solution = std::move(outcome->solution);
  result.analysis = std::move(outcome->analysis);
  // Measured on the steady clock, so a change of the system time does not distort it. The cast
  // drops fractions: 1999.9 ms is stored as 1999.
  result.runtime_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - run.started).count());
  result.decoder_evaluations = outcome->decoder_evaluations;
  result.external = std::move(outcome->external);
  end.result = std::move(result);
  return end;
}

NESTING_INSTANTIATE_JOB_SERVICE(SelectedJobs);

// Reads the family's stored rows for the project and passes them through current_jobs together
// with the service, so the answer does not rest on the stored rows alone.
ServiceResult<std::vector<JobSnapshot>> selected_job_service_list(const SelectedJobService& service,
                                                                  ProjectFamily family, std::string_view project_id) {
  auto listed = store::db_list_selected_jobs(*service.shared->store, family, project_id);
  if (!listed) return std::unexpected(ServiceError(std::move(listed.error())));
  return current_jobs(service, *listed);
}


// ---- the algorithms of this build --------------------------------------------

namespace {

// Polygons, "baseline": the contact decoder with its fixed candidate limits
// and the job's cancel flag, no deadline.
std::expected<SelectedRunOutput, SelectedRunError> run_polygon_baseline(const SelectedRunInput& input,
                                                                   const StopToken& stop) {
  // The project travels as a JSON value, so it is parsed again here even though it was validated
  // at submission. A failure to parse becomes a failed run.
  auto project = json::from_tree<IrregularNestingProject>(input.project);
  if (!project) return std::unexpected(SelectedRunError::failed(describe(project.error())));
  IrregularContactRunParameters parameters;
  parameters.project = std::move(*project);
  // These two budgets are fixed and do not depend on the job's profile, seed or time limit.
  parameters.candidate_budget = 20000;
  parameters.intersection_budget = 4000;
  // The flag is shared with the job, so a cancel still reaches the decoder, while the empty
  // deadline keeps the job's time limit from cutting the decode short.
  parameters.stop = StopToken{stop.flag, std::nullopt};
  auto layout = decode_irregular_layout(parameters);
  if (!layout) {
    std::string message = describe(layout.error());
    // Only the Cancelled kind is reported as a stop; each other decode error is a failure of the
    // job.
    return std::unexpected(layout.error().kind == IrregularDecodeError::Kind::Cancelled
                               ? SelectedRunError::stopped(std::move(message))
                               : SelectedRunError::failed(std::move(message)));
  }
  SelectedRunOutput out;
  out.solution = json::to_tree<IrregularSolveResult>(layout->result);
  out.analysis = json::to_tree<IrregularPackingAnalysis>(layout->analysis);
  out.decoder_evaluations = 1;
  return out;
}

// Boxes, "baseline": the identity program with placement rule 3, copies by
// box volume (largest first), container types by cost, then volume, then
// index; decoded under the job's stop token (its flag and time limit).
std::expected<SelectedRunOutput, SelectedRunError> run_box_baseline(const SelectedRunInput& input, const StopToken& stop) {
  auto project = json::from_tree<BoxProject>(input.project);
  if (!project) return std::unexpected(SelectedRunError::failed(describe(project.error())));
  BoxProgram program = identity_box_program(*project);
  program.placement_rule = 3;
  // The program's copy order holds indexes into this list, so both must come from the same
  // project.
  const std::vector<ItemRef> copies = expand_box_copies(*project);
  // Finds the volume of one copy by looking up its item id. The search is linear and runs twice
  // per comparison, so the sort's cost grows with the number of items as well as copies. An id
  // without an item gives 0, which sorts the copy last.
  auto volume_of_copy = [&](std::uint64_t copy) {
    for (const BoxItem& item : project->items)
      if (item.id == copies[copy].item_id) return saturating_volume(item.dimensions);
    return std::uint64_t{0};
  };
  // The sort is stable, so copies of equal volume keep their order from the identity program. With
  // volumes 8, 27 and 8, the order 0, 1, 2 becomes 1, 0, 2. Volumes that saturate compare as equal
  // and also keep their order.
  std::stable_sort(program.copy_order.begin(), program.copy_order.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return volume_of_copy(a) > volume_of_copy(b); });
  std::stable_sort(program.container_order.begin(), program.container_order.end(),
                   [&](std::uint64_t a, std::uint64_t b) {
                     // For example, three containers with cost 5 and volume 100, cost 3 and volume
                     // 200, cost 3 and volume 50 are tried in the order 2, 1, 0. The final
                     // comparison by index leaves no two different containers tied.
                     const ContainerType& ca = project->containers[a];
                     const ContainerType& cb = project->containers[b];
                     if (ca.cost_micros != cb.cost_micros) return ca.cost_micros < cb.cost_micros;
                     const std::uint64_t va = saturating_volume(ca.dimensions), vb = saturating_volume(cb.dimensions);
                     if (va != vb) return va < vb;
                     return a < b;
                   });
  // The program is moved into the parameters, so both orders must be complete before this call.
  auto layout = decode_box_program(*project, BoxDecodeParameters{std::move(program), stop});
  if (!layout) {
    std::string message = describe(layout.error());
    // An interrupted decode ends the job as stopped, and any other error ends it as failed. The
    // text is taken first, so both branches can move it.
    return std::unexpected(layout.error().is_interrupted() ? SelectedRunError::stopped(std::move(message))
                                                           : SelectedRunError::failed(std::move(message)));
  }
  SelectedRunOutput out;
  out.solution = json::to_tree<BoxResult>(*layout);
  out.decoder_evaluations = 1;
  return out;
}

// A PackingSolver run's error with its message: a stop when the job's
// cancel flag is set once the run is over, a failure otherwise.
SelectedRunError packing_solver_error(const StopToken& stop, PackingSolverError error) {
  // The flag decides and not the error itself, so even an unrelated runtime error counts as a stop
  // if a cancel has arrived by then.
  return stop.cancel_requested() ? SelectedRunError::stopped(std::move(error.message))
                                 : SelectedRunError::failed(std::move(error.message));
}

// The rectangle order through the PackingSolver executable: the layout, its
// analysis and the run's own record as the "external" member.
std::expected<SelectedRunOutput, SelectedRunError> run_rectangle_packing_solver(const SelectedRuntimeConfig& runtime,
                                                                                const SelectedRunInput& input,
                                                                                const StopToken& stop) {
  // The path is an optional that is dereferenced below. The test at admission covers submitted
  // jobs, and this one covers every call of the solver itself.
  if (!runtime.rectangle_executable) return std::unexpected(SelectedRunError::failed("PackingSolver unavailable"));
  auto project = deserialize_nesting_project_wire_from_value(input.project);
  if (!project) return std::unexpected(SelectedRunError::failed(describe(project.error())));
  // The runner gets the whole stop token, flag and deadline together. The seed is not passed on,
  // so it has no influence on this run.
  auto run = run_packingsolver_rectangle(*project, *runtime.rectangle_executable, runtime.work_dir, input.profile, stop,
                                         input.progress);
  if (!run) return std::unexpected(packing_solver_error(stop, std::move(run.error())));
  SelectedRunOutput out;
  out.solution = solve_result_to_value(run->layout);
  // The analysis is computed from the serialized layout, so the solution must be filled in before
  // this line. If the analysis fails, the whole run fails and its layout is dropped.
  auto analysis = selected_rectangle_analysis_value(*project, out.solution);
  if (!analysis) return std::unexpected(SelectedRunError::failed(describe(analysis.error())));
  out.analysis = std::move(*analysis);
  out.external = rectangle_external_run_to_value(run->native);
  return out;
}

// The box order through the box runtime (its executable, in its work
// directory) with the job's profile as its work budget: the layout, and the
// whole run record as "external".
std::expected<SelectedRunOutput, SelectedRunError> run_box_packing_solver(const SelectedRuntimeConfig& runtime,
                                                                          const SelectedRunInput& input,
                                                                          const StopToken& stop) {
  if (!runtime.box_runtime) return std::unexpected(SelectedRunError::failed("PackingSolver unavailable"));
  auto project = json::from_tree<BoxProject>(input.project);
  if (!project) return std::unexpected(SelectedRunError::failed(describe(project.error())));
  // Here the time limit goes in as seconds next to the bare cancel flag, unlike in the polygon
  // run, which gets the token's deadline. The seed is not part of the call.
  auto run = run_packingsolver_box(*runtime.box_runtime, *project, input.profile, input.time_limit_seconds,
                                   stop.flag, input.progress);
  if (!run) return std::unexpected(packing_solver_error(stop, std::move(run.error())));
  SelectedRunOutput out;
  out.solution = json::to_tree<BoxResult>(run->result);
  // The whole run is serialized, so the record holds the result as well as what the runtime
  // reported around it.
  out.external = json::to_tree<BoxExternalRun>(*run);
  return out;
}

// The polygon order through the PackingSolver executable: the layout, its
// analysis, and the whole run record as "external".
std::expected<SelectedRunOutput, SelectedRunError> run_polygon_packing_solver(const SelectedRuntimeConfig& runtime,
                                                                              const SelectedRunInput& input,
                                                                              const StopToken& stop) {
  if (!runtime.irregular_executable) return std::unexpected(SelectedRunError::failed("PackingSolver unavailable"));
  auto project = json::from_tree<IrregularNestingProject>(input.project);
  if (!project) return std::unexpected(SelectedRunError::failed(describe(project.error())));
  // Of the three PackingSolver calls this is the one that receives the job's seed. Flag and
  // deadline are passed separately from the same stop token.
  auto run = run_packingsolver_irregular(*runtime.irregular_executable, runtime.work_dir, *project, input.profile,
                                         input.seed, stop.flag, stop.deadline, input.progress);
  if (!run) return std::unexpected(packing_solver_error(stop, std::move(run.error())));
  SelectedRunOutput out;
  out.solution = json::to_tree<IrregularSolveResult>(run->result);
  out.analysis = json::to_tree<IrregularPackingAnalysis>(run->analysis);
  out.external = json::to_tree<IrregularPackingSolverRun>(*run);
  return out;
}

}  // namespace

// Returns the solver that a service uses by default. The configuration is moved into the closure,
// so the solver owns it and does not depend on the caller's object.
SelectedSolver default_selected_solver(SelectedRuntimeConfig runtime) {
  return [runtime = std::move(runtime)](const SelectedRunInput& input,
                                        const StopToken& stop) -> std::expected<SelectedRunOutput, SelectedRunError> {
    // The order of these tests matters: each later line relies on what the earlier ones have ruled
    // out.
    if (input.algorithm == SolverAlgorithm::PackingSolver && input.family == ProjectFamily::Rectangles)
      return run_rectangle_packing_solver(runtime, input, stop);
    if (input.algorithm == SolverAlgorithm::PackingSolver && input.family == ProjectFamily::Boxes)
      return run_box_packing_solver(runtime, input, stop);
    // Rectangles and boxes have returned already, so what remains for PackingSolver is the polygon
    // family.
    if (input.algorithm == SolverAlgorithm::PackingSolver) return run_polygon_packing_solver(runtime, input, stop);
    if (input.family == ProjectFamily::Polygons) return run_polygon_baseline(input, stop);
    if (input.family == ProjectFamily::Boxes) return run_box_baseline(input, stop);

    // What gets this far is a rectangle project with one of the built-in decoders.
    auto project = deserialize_nesting_project_wire_from_value(input.project);
    if (!project) return std::unexpected(SelectedRunError::failed(describe(project.error())));
    // The last branch takes each algorithm not named before it. A new rectangle algorithm must
    // therefore get its own test here, or it would silently run as GuillotineBssf.
    const DecoderKind kind = input.algorithm == SolverAlgorithm::MaxrectsBssf        ? DecoderKind::MaxRectsBssf
                             : input.algorithm == SolverAlgorithm::SkylineBottomLeft ? DecoderKind::SkylineBottomLeft
                                                                                     : DecoderKind::GuillotineBssf;
    // The decoder is given no stop token, so a cancel that arrives during the decode does not
    // interrupt it.
    auto layout = decode_rectangles(*project, kind);
    if (!layout) return std::unexpected(SelectedRunError::failed(describe(layout.error())));
    SelectedRunOutput out;
    out.solution = solve_result_to_value(*layout);
    auto analysis = selected_rectangle_analysis_value(*project, out.solution);
    if (!analysis) return std::unexpected(SelectedRunError::failed(describe(analysis.error())));
    out.analysis = std::move(*analysis);
    out.decoder_evaluations = 1;
    return out;
  };
}

}  // namespace nesting
