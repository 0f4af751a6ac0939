// The job service of the polygon workspace (`IrregularJobService`): it
// stores a polygon calculation as queued, runs it on its
// "irregular-nesting-solver-{}" workers through its solver, and answers
// snapshot, result, cancel and watch requests; it also reads and saves
// polygon projects. Its registry keeps every job of the process.
//
// The Refined polygon solver attaches through one callable
// (`IrregularSolver`); until it exists, `unavailable_irregular_solver`
// fails each job with a clear message.
//
// API for the shell: irregular_job_service_start,
// irregular_job_service_get_project, irregular_job_service_save_project,
// irregular_job_service_submit, irregular_job_service_get,
// irregular_job_service_result, irregular_job_service_cancel,
// irregular_job_service_watch.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "nesting_core/budget.hpp"
#include "nesting_service/service_error.hpp"
#include "nesting_service/services/admission.hpp"
#include "nesting_service/services/job_core.hpp"
#include "nesting_service/store/store.hpp"
#include "nesting_types/polygons/irregular_job_result.hpp"
#include "nesting_types/polygons/irregular_project.hpp"

namespace nesting {

struct IrregularSolveInput {
  IrregularNestingProject project;
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
};

struct IrregularSolveControl {
  StopFlag cancel;
  BudgetDeadline deadline;
  // Called with the search counters so far, from any of the solver's threads.
  std::function<void(const IrregularSearchDiagnostics&)> progress;
};

struct IrregularSolveFailure {
  enum class Kind : std::uint8_t { Failed, Cancelled };
  Kind kind = Kind::Failed;
  std::string message;
};

// The message a failed job keeps, or "irregular solve cancelled".
std::string describe(const IrregularSolveFailure& failure);

// The solver entry: the job result (the worker sets profile, seed,
// refined_runtime_ms and cancelled) or a failure.
using IrregularSolver = std::function<std::expected<IrregularSolveJobResult, IrregularSolveFailure>(
    const IrregularSolveInput&, const IrregularSolveControl&)>;

// Fails every job with "the Refined polygon solver is not available in this build".
IrregularSolver unavailable_irregular_solver();

struct IrregularJobHandle {
  explicit IrregularJobHandle(JobSnapshot initial) : core(std::move(initial), kWorkspaceEventCapacity) {}
  JobCore core;
  std::mutex result_mutex;
  std::optional<IrregularSolveJobResult> result;  // guarded by result_mutex
};

struct IrregularJobServiceShared;

struct IrregularJobService {
  std::shared_ptr<IrregularJobServiceShared> shared;
  std::shared_ptr<void> lifetime;
  std::optional<ServiceAdmission> admission;  // none in the application
};

// Starts max(workers, 1) workers. Fails with "dedicated irregular nesting
// worker should start: {}".
std::expected<IrregularJobService, std::string> irregular_job_service_start(
    std::shared_ptr<store::Store> store, std::uint64_t workers, IrregularSolver solver,
    std::optional<ServiceAdmission> admission = std::nullopt);

std::uint64_t irregular_job_service_worker_count(const IrregularJobService& service);

store::ServiceResult<IrregularNestingProject> irregular_job_service_get_project(const IrregularJobService& service,
                                                                               std::string_view project_id);
store::ServiceResult<void> irregular_job_service_save_project(const IrregularJobService& service,
                                                             const IrregularNestingProject& project);
store::ServiceResult<JobSnapshot> irregular_job_service_submit(const IrregularJobService& service,
                                                               std::string_view project_id, SolveProfile profile,
                                                               std::uint64_t seed, std::uint64_t time_limit_seconds);
store::ServiceResult<JobSnapshot> irregular_job_service_get(const IrregularJobService& service,
                                                            std::string_view job_id);
store::ServiceResult<std::optional<IrregularSolveJobResult>> irregular_job_service_result(
    const IrregularJobService& service, std::string_view job_id);
store::ServiceResult<JobSnapshot> irregular_job_service_cancel(const IrregularJobService& service,
                                                               std::string_view job_id);
store::ServiceResult<JobWatch> irregular_job_service_watch(const IrregularJobService& service,
                                                           std::string_view job_id);

}  // namespace nesting
