// The part of a job that every job service shares: its id, cancel flag, event
// channel and numbered events, and its snapshot under one lock. Events are
// numbered and sent while the snapshot lock is held, in the same critical
// section as the change they announce, so a watcher sees them in sequence
// order and never sees a status older than the one an earlier event showed;
// after a job's terminal event nothing more is sent and the channel closes.
// A watch subscribes first and reads the snapshot second, so an event sent
// between the two is either received or already part of the snapshot.
// Also here: a service's registry of its jobs and the cancel request, which
// every job service makes the same way.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "nesting_core/budget.hpp"
#include "nesting_service/services/event_channel.hpp"
#include "nesting_types/jobs/job_event.hpp"
#include "nesting_types/jobs/job_snapshot.hpp"

namespace nesting {

// Event capacities of the services' channels.
inline constexpr std::size_t kWorkspaceEventCapacity = 256;  // rectangles, polygons
inline constexpr std::size_t kBoundedEventCapacity = 128;    // boxes, selected algorithms

// The least time between two published progress reports of one job: a
// solver may report thousands of times a second, and each publication is an
// event for every watcher and a write of the job's row.
inline constexpr std::chrono::milliseconds kProgressPublishInterval{250};

struct JobCore {
  JobCore(JobSnapshot initial, std::size_t event_capacity)
      : id(initial.id), events(event_capacity), snapshot(std::move(initial)) {}
  JobCore(const JobCore&) = delete;
  JobCore& operator=(const JobCore&) = delete;

  const std::string id;
  // Set by cancel, never cleared; the same flag is the solver's stop flag.
  const StopFlag cancel_flag = std::make_shared<std::atomic<bool>>(false);
  std::atomic<std::uint64_t> event_sequence{1};  // the next event's number
  EventChannel events;

  mutable std::mutex snapshot_mutex;
  JobSnapshot snapshot;             // guarded by snapshot_mutex
  bool terminal_event_sent = false; // guarded by snapshot_mutex
  // When the last progress report was published; none before the first.
  std::optional<std::chrono::steady_clock::time_point> last_progress_publish;  // guarded by snapshot_mutex
};

// A copy of the snapshot, taken under its lock.
JobSnapshot job_snapshot(const JobCore& job);

bool job_cancel_requested(const JobCore& job);

// Numbers and sends one event built from the snapshot as it is now. The
// caller holds snapshot_mutex. After the terminal event (completed,
// cancelled, failed) the job sends nothing more and its channel is closed.
void publish_job_event_locked(JobCore& job, JobEventKind kind, std::string_view message,
                              std::optional<JobActivity> activity = std::nullopt);

// Takes a solver's progress report into the snapshot; the caller holds
// snapshot_mutex. The counters only grow: a report that a solver thread made
// earlier but that arrives after a larger one moves neither of them back.
// Returns true when the report is due for publication (an event and a write
// of the row): the job's first report, or the first one once
// kProgressPublishInterval has passed since the last published one. A
// report that is not due still leaves its counts in the snapshot, where the
// next publication or the job's end carries them.
bool take_progress_report_locked(JobCore& job, std::uint64_t decoder_evaluations, std::uint64_t feasible_evaluations,
                                 std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Takes the snapshot lock and publishes.
void publish_job_event(JobCore& job, JobEventKind kind, std::string_view message);

// What a watcher gets: its subscription (made first) and the snapshot read
// after it. When the snapshot is unfinished, every later change arrives as
// an event on the subscription.
struct JobWatch {
  EventSubscription events;
  JobSnapshot snapshot;
};
JobWatch watch_job(JobCore& job);

// Requests the stop of an unfinished job in one critical section: sets its
// cancel flag and the status "cancel_requested", lets `persist` write the
// changed snapshot (its failure does not undo the request), then announces
// the change with `message`. Returns the snapshot as changed; none when the
// job has already finished (nothing changes then).
std::optional<JobSnapshot> request_job_cancel(JobCore& job, std::string_view message,
                                              const std::function<void(const JobSnapshot&)>& persist);

// A service's registry: job id to handle. `Handle` has a member `core`
// (JobCore).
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

  bool contains(std::string_view id) const { return find(id) != nullptr; }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Handle>, std::less<>> jobs_;
};

}  // namespace nesting
