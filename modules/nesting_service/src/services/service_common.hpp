// What the four job services share inside their sources: the object that
// closes a service's queue when the last copy of the service goes away, the
// start of a service's named workers, the time-limit check and the admission
// step of every submission, the watch of a registered job, and the guard
// that keeps a solver's exception inside its worker. (The registry of live
// jobs is in job_core.hpp.)
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "nesting_common/process_memory.hpp"
#include "nesting_common/text.hpp"
#include "nesting_service/service_error.hpp"
#include "nesting_service/services/admission.hpp"
#include "nesting_service/services/job_core.hpp"
#include "nesting_service/services/worker_threads.hpp"

namespace nesting::service_detail {

inline constexpr std::uint64_t kMaxTimeLimitSeconds = 86400;
inline constexpr std::string_view kTimeLimitMessage = "Time limit must be between 0 and 86400 seconds.";

[[nodiscard]] inline store::ServiceResult<void> check_time_limit(std::uint64_t seconds) {
  if (seconds > kMaxTimeLimitSeconds) return std::unexpected(store::ServiceError::invalid_project(std::string(kTimeLimitMessage)));
  return {};
}

// The admission step of a submission: no permit without a binding, else the
// binding's answer (a permit, or a refusal that the submission returns).
[[nodiscard]] inline store::ServiceResult<std::unique_ptr<AdmissionPermit>> admit_job(
    const std::optional<ServiceAdmission>& admission, std::uint64_t time_limit_seconds) {
  if (!admission) return std::unique_ptr<AdmissionPermit>();
  return admission_check_runtime_and_acquire(*admission, time_limit_seconds);
}

// A watch of a job that passed its existence check (`exists`): only a job
// of this process's registry can be watched ("job not found: {}" otherwise).
template <class Handle>
[[nodiscard]] store::ServiceResult<JobWatch> watch_registered_job(store::ServiceResult<void> exists,
                                                                  const JobRegistry<Handle>& registry,
                                                                  std::string_view job_id) {
  if (!exists) return std::unexpected(std::move(exists.error()));
  auto handle = registry.find(job_id);
  if (!handle) return std::unexpected(store::ServiceError::job_not_found(std::string(job_id)));
  return watch_job(handle->core);
}

// Starts `count` detached workers named `name_prefix` followed by their
// number from 0, each taking jobs from `queue` and handing them to `run`
// until the queue closes. Fails with the system's message when a thread
// cannot be created.
template <class Queue, class Run>
[[nodiscard]] std::expected<void, std::string> start_service_workers(std::uint64_t count, std::string_view name_prefix,
                                                                     const std::shared_ptr<Queue>& queue, Run run) {
  for (std::uint64_t i = 0; i < count; ++i) {
    auto started = start_named_worker(message(name_prefix, i), [queue, run] {
      while (auto job = queue->take()) {
        run(std::move(*job));
        // What the job's solve freed goes back to the system, not only to the allocator.
        release_free_memory();
      }
    });
    if (!started) return started;
  }
  return {};
}

// Held only by the copies of a service handle, never by its workers: when the
// last copy is gone the queue closes and the workers end after the jobs
// still queued.
template <class Queue>
struct QueueCloser {
  explicit QueueCloser(std::shared_ptr<Queue> q) : queue(std::move(q)) {}
  ~QueueCloser() { queue->close(); }
  QueueCloser(const QueueCloser&) = delete;
  QueueCloser& operator=(const QueueCloser&) = delete;
  std::shared_ptr<Queue> queue;
};

// Runs a solver call; an exception that escapes it becomes `on_exception`
// with its text, so nothing leaves the worker thread.
template <class Result, class Call, class OnException>
Result guarded_call(Call&& call, OnException&& on_exception) {
  try {
    return call();
  } catch (const std::exception& e) {
    return on_exception(std::string(e.what()));
  } catch (...) {
    return on_exception(std::string("unknown exception"));
  }
}

}  // namespace nesting::service_detail
