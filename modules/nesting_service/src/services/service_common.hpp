// What the four job services share inside their sources: the registry of
// live jobs, the object that closes a service's queue when the last copy of
// the service goes away, the time-limit check of every submission, and the
// guard that keeps a solver's exception inside its worker.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "nesting_service/service_error.hpp"
#include "nesting_service/services/job_core.hpp"

namespace nesting::service_detail {

inline constexpr std::uint64_t kMaxTimeLimitSeconds = 86400;
inline constexpr std::string_view kTimeLimitMessage = "Time limit must be between 0 and 86400 seconds.";

inline store::ServiceResult<void> check_time_limit(std::uint64_t seconds) {
  if (seconds > kMaxTimeLimitSeconds) return std::unexpected(store::ServiceError::invalid_project(std::string(kTimeLimitMessage)));
  return {};
}

// The registry: job id to handle. `Handle` has a member `core` (JobCore).
template <class Handle>
class JobRegistry {
 public:
  std::shared_ptr<Handle> find(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    return it == jobs_.end() ? nullptr : it->second;
  }

  // Inserts the handle under its id. With prune_at > 0 and at least that
  // many entries, the finished jobs are removed first.
  void insert(std::shared_ptr<Handle> handle, std::size_t prune_at = 0) {
    std::lock_guard lock(mutex_);
    if (prune_at != 0 && jobs_.size() >= prune_at) {
      for (auto it = jobs_.begin(); it != jobs_.end();) {
        bool finished = false;
        {
          std::lock_guard snapshot_lock(it->second->core.snapshot_mutex);
          finished = is_terminal(it->second->core.snapshot.status);
        }
        it = finished ? jobs_.erase(it) : std::next(it);
      }
    }
    std::string id = handle->core.id;
    jobs_.insert_or_assign(std::move(id), std::move(handle));
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Handle>, std::less<>> jobs_;
};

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
