// The job service of the selected single algorithms: its shared state (the
// store and the registry of the jobs this process knows), the registry entry
// of one job, and the operations that read a job's result. A job of this
// process is answered from its registry entry, any other job from its
// selected_jobs row.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "nesting_types/jobs/job_enums.hpp"
#include "nesting_types/jobs/job_snapshot.hpp"
#include "nesting_types/jobs/selected_run.hpp"
#include "nesting_service/service_error.hpp"
#include "nesting_service/store/store.hpp"

namespace nesting {

// The registry entry of one selected job, shared by the registry, the queued
// work item and the worker. The snapshot and the result slot each have their
// own lock and are never held together.
struct SelectedJobHandle {
  SelectedJobHandle(JobSnapshot initial, ProjectFamily job_family)
      : family(job_family), snapshot(std::move(initial)) {}

  const ProjectFamily family;  // fixed at submission
  std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
  std::atomic<std::uint64_t> event_sequence{1};

  std::mutex snapshot_mutex;
  JobSnapshot snapshot;  // guarded by snapshot_mutex

  std::mutex result_mutex;
  std::optional<SelectedRun> result;  // guarded by result_mutex; none until a run delivers one
};

// State shared by every copy of the service handle and by its workers.
struct SelectedJobServiceShared {
  explicit SelectedJobServiceShared(std::shared_ptr<store::Store> shared_store) : store(std::move(shared_store)) {}

  std::shared_ptr<store::Store> store;
  std::mutex registry_mutex;
  std::map<std::string, std::shared_ptr<SelectedJobHandle>, std::less<>> registry;  // guarded by registry_mutex
};

// The service handle; copies refer to the same state.
struct SelectedJobService {
  std::shared_ptr<SelectedJobServiceShared> shared;
};

// The registry's size at which a new registration first removes the jobs
// that have finished (completed, cancelled, failed).
inline constexpr std::size_t kSelectedRegistryPruneAt = 64;

// Adds a stored job to the registry under its snapshot's id. When the
// registry already holds 64 or more jobs, the finished ones are removed
// first; unfinished jobs are never removed.
void selected_job_service_register(const SelectedJobService& service, std::shared_ptr<SelectedJobHandle> handle);

// The result of a job: the registry entry's result slot for a job of this
// process (none while queued or running, or when it ended without one),
// otherwise the stored row's result. Fails with "job not found: {}" when no
// selected_jobs row has the id, and with the store's error when the store
// fails. Changes nothing.
store::ServiceResult<std::optional<SelectedRun>> selected_job_service_result(const SelectedJobService& service,
                                                                              std::string_view job_id);

}  // namespace nesting
