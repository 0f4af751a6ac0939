// The job service of the box-packing workspace: it stores a box calculation
// as queued, hands it to its "box-packing-{}" workers through a bounded queue
// (32 places; a full queue refuses at once), and answers snapshot, result,
// cancel, watch and list requests; it also lists, validates and saves box
// projects. The registry drops finished jobs once it holds 64; such jobs and
// those of earlier processes are answered from the store.
//
// The Refined box solver attaches through one callable (`BoxSolver`); until
// it exists, `unavailable_box_solver` fails each job with a clear message.
//
// API for the shell: box_job_service_start, box_job_service_submit,
// box_job_service_get, box_job_service_cancel, box_job_service_watch,
// box_job_service_result, box_job_service_list_jobs,
// box_job_service_list_projects, box_job_service_save_project.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_service/service_error.hpp"
#include "nesting_service/services/admission.hpp"
#include "nesting_service/services/job_core.hpp"
#include "nesting_service/store/store.hpp"
#include "nesting_types/boxes/box_job_result.hpp"
#include "nesting_types/boxes/box_project.hpp"

namespace nesting {

struct BoxSolveInput {
  BoxProject project;
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
};

struct BoxSolveControl {
  StopFlag cancel;
  std::optional<std::chrono::seconds> time_limit;  // none: no clock limit
  std::function<void(const PackingProgress&)> progress;
};

// The solver entry: the output (its best layout so far when stopped) or an
// error text.
using BoxSolver = std::function<std::expected<PackingOutput, std::string>(const BoxSolveInput&, const BoxSolveControl&)>;

// The Refined box solver over the generic engine, with the job's cancel flag,
// time limit and progress callback.
BoxSolver refined_box_solver();

// Fails every job with "the Refined box solver is not available in this build".
BoxSolver unavailable_box_solver();

// One box job; one lock (core.snapshot_mutex) guards snapshot and result.
struct BoxJobHandle {
  explicit BoxJobHandle(JobSnapshot initial) : core(std::move(initial), kBoundedEventCapacity) {}
  JobCore core;
  std::optional<BoxJobResult> result;  // guarded by core.snapshot_mutex
};

struct BoxJobServiceShared;

struct BoxJobService {
  std::shared_ptr<BoxJobServiceShared> shared;
  std::shared_ptr<void> lifetime;
  std::optional<ServiceAdmission> admission;  // none in the application
};

inline constexpr std::size_t kBoxQueueCapacity = 32;
inline constexpr std::size_t kBoxRegistryPruneAt = 64;

// Starts min(max(workers, 1), 4) workers. `box_executable` is the located
// PackingSolver box executable for the optional comparison, if any. Fails
// with "packing worker should start: {}".
std::expected<BoxJobService, std::string> box_job_service_start(
    std::shared_ptr<store::Store> store, std::uint64_t workers, BoxSolver solver,
    std::optional<std::filesystem::path> box_executable = std::nullopt,
    std::optional<ServiceAdmission> admission = std::nullopt);

// Whether start-up gave the service a PackingSolver box executable, and its
// worker count (both for the health report).
bool box_job_service_packing_solver_available(const BoxJobService& service);
std::uint64_t box_job_service_worker_count(const BoxJobService& service);

store::ServiceResult<JobSnapshot> box_job_service_submit(const BoxJobService& service, std::string_view project_id,
                                                         SolveProfile profile, std::uint64_t seed,
                                                         bool compare_packing_solver, std::uint64_t time_limit_seconds);
store::ServiceResult<JobSnapshot> box_job_service_get(const BoxJobService& service, std::string_view job_id);
store::ServiceResult<JobSnapshot> box_job_service_cancel(const BoxJobService& service, std::string_view job_id);
store::ServiceResult<JobWatch> box_job_service_watch(const BoxJobService& service, std::string_view job_id);
store::ServiceResult<std::optional<BoxJobResult>> box_job_service_result(const BoxJobService& service,
                                                                         std::string_view job_id);
store::ServiceResult<std::vector<JobSnapshot>> box_job_service_list_jobs(const BoxJobService& service,
                                                                         std::string_view project_id);
store::ServiceResult<std::vector<BoxProject>> box_job_service_list_projects(const BoxJobService& service);
store::ServiceResult<void> box_job_service_save_project(const BoxJobService& service, const BoxProject& project);

}  // namespace nesting
