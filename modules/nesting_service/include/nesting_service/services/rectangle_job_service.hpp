// The job service of the rectangle workspace (`JobService`): it turns a
// stored rectangle project into a queued calculation, runs it on its
// "nesting-solver-{}" workers through its solver, and answers snapshot,
// result, watch and cancel requests; it also saves rectangle projects and
// remnants and reserves or releases the remnants a completed job used.
//
// The solver is attached through one callable (`RectangleSolver`), so the
// service runs with any solver: the baseline portfolio of the three
// rectangle decoders (rectangle_portfolio.hpp) in the application, fakes in
// the tests. Every operation returns its value or a ServiceError whose text
// the front end shows.
//
// API for the shell: job_service_start, job_service_submit, job_service_get,
// job_service_get_result, job_service_cancel, job_service_watch,
// job_service_set_inventory_reserved, job_service_list_remnants,
// job_service_save_remnant, job_service_save_project.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_core/budget.hpp"
#include "nesting_service/service_error.hpp"
#include "nesting_service/services/admission.hpp"
#include "nesting_service/services/job_core.hpp"
#include "nesting_service/store/store.hpp"
#include "nesting_types/jobs/job_snapshot.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_types/rectangles/remnant.hpp"
#include "nesting_types/rectangles/solve_job_result.hpp"

namespace nesting {

// Counters a solver reports while it runs.
struct SolveCounters {
  std::uint64_t decoder_evaluations = 0;
  std::uint64_t feasible_evaluations = 0;
};

// What a rectangle solver is given.
struct RectangleSolveInput {
  NestingProjectWire project;  // the stored project with the selected remnants' stock appended
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
  WasteOptimization waste_optimization;
};

// How a running solver learns that it must stop, and where it reports.
// `progress` may be called from any of the solver's threads.
struct RectangleSolveControl {
  StopFlag cancel;          // the job's cancel flag
  BudgetDeadline deadline;  // none without a time limit
  std::function<void(const SolveCounters&)> progress;
};

// A solver's failure: a message for the job's snapshot, or the note that it
// stopped on its cancel flag without a layout.
struct RectangleSolveError {
  enum class Kind : std::uint8_t { Failed, Cancelled };
  Kind kind = Kind::Failed;
  std::string message;
};

// The message a failed job keeps, or "solve cancelled".
std::string describe(const RectangleSolveError& error);

// The solver entry. It returns the job result (its own fields; the worker
// sets profile, seed, consumed_remnants and inventory_reserved) with
// `cancelled` set when it stopped early with its best layout so far.
using RectangleSolver =
    std::function<std::expected<SolveJobResult, RectangleSolveError>(const RectangleSolveInput&, const RectangleSolveControl&)>;

// One rectangle job: shared by the registry, the queue and the worker.
struct JobHandle {
  explicit JobHandle(JobSnapshot initial) : core(std::move(initial), kWorkspaceEventCapacity) {}
  JobCore core;
  std::mutex result_mutex;
  std::optional<SolveJobResult> result;  // guarded by result_mutex
};

struct JobServiceShared;

// The service handle; copies share one service. When the last copy is
// gone the queue closes and the workers end after the queued jobs.
struct JobService {
  std::shared_ptr<JobServiceShared> shared;
  std::shared_ptr<void> lifetime;
  std::optional<ServiceAdmission> admission;  // none in the application
};

// The submission of "submit_job".
struct RectangleJobRequest {
  std::string project_id;
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
  std::vector<std::string> remnant_ids;
  WasteOptimization waste_optimization;
  std::uint64_t time_limit_seconds = 0;  // 0: no clock limit; at most 86400
};

// Starts max(workers, 1) detached workers. Fails with "dedicated nesting
// solver worker should start: {}" when a thread cannot be created.
std::expected<JobService, std::string> job_service_start(std::shared_ptr<store::Store> store, std::uint64_t workers,
                                                         RectangleSolver solver,
                                                         std::optional<ServiceAdmission> admission = std::nullopt);

// Checks, stores (job row and run context) and queues a job; returns its
// "queued" snapshot. The job's id is "job-{ms}-{n}", n counted from 1.
store::ServiceResult<JobSnapshot> job_service_submit(const JobService& service, const RectangleJobRequest& request);

// The live snapshot of a job of this process, else the stored one.
store::ServiceResult<JobSnapshot> job_service_get(const JobService& service, std::string_view job_id);

// The job's result: none while there is none yet.
store::ServiceResult<std::optional<SolveJobResult>> job_service_get_result(const JobService& service,
                                                                           std::string_view job_id);

// Requests the stop of an unfinished job of this process and returns its
// snapshot ("cancel_requested"). A failed write of the request to the store
// does not undo or hide the cancel: the snapshot is still returned.
store::ServiceResult<JobSnapshot> job_service_cancel(const JobService& service, std::string_view job_id);

// Subscribes to a job of this process and then reads its snapshot.
store::ServiceResult<JobWatch> job_service_watch(const JobService& service, std::string_view job_id);

// Reserves (true) or releases (false) the remnants a completed job used.
store::ServiceResult<SolveJobResult> job_service_set_inventory_reserved(const JobService& service,
                                                                       std::string_view job_id, bool reserve);

store::ServiceResult<std::vector<Remnant>> job_service_list_remnants(const JobService& service);
store::ServiceResult<void> job_service_save_remnant(const JobService& service, const Remnant& remnant);
store::ServiceResult<void> job_service_save_project(const JobService& service, const NestingProjectWire& project);

// The messages that refuse a rectangle project at saving, in order: the id
// rule of the store (store::check_saved_project_id), then every message of
// validate_nesting_project. Empty when the project may be saved; every save
// path runs it before anything is written.
std::vector<std::string> rectangle_project_save_problems(const NestingProjectWire& project);

// The number of workers started (for the health report).
std::uint64_t job_service_worker_count(const JobService& service);

// The registry entry of a job of this process, or null.
std::shared_ptr<JobHandle> job_service_find_handle(const JobService& service, std::string_view job_id);

// The job result of a solver output: consumed_remnants from the refined
// layout's sheets (one entry per source remnant, by id), profile and seed
// from the job, inventory_reserved false.
SolveJobResult build_solve_job_result(SolveJobResult output, SolveProfile profile, std::uint64_t seed);

}  // namespace nesting
