// The part of a job that every job service shares: its id, cancel flag, event
// channel and numbered events, and its snapshot under one lock. Events are
// numbered and sent while the snapshot lock is held, in the same critical
// section as the change they announce, so a watcher sees them in sequence
// order and never sees a status older than the one an earlier event showed;
// after a job's terminal event nothing more is sent and the channel closes.
// A watch subscribes first and reads the snapshot second, so an event sent
// between the two is either received or already part of the snapshot.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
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
};

// A copy of the snapshot, taken under its lock.
JobSnapshot job_snapshot(const JobCore& job);

bool job_cancel_requested(const JobCore& job);

// Numbers and sends one event built from the snapshot as it is now. The
// caller holds snapshot_mutex. After the terminal event (completed,
// cancelled, failed) the job sends nothing more and its channel is closed.
void publish_job_event_locked(JobCore& job, JobEventKind kind, std::string_view message);

// Takes the snapshot lock and publishes.
void publish_job_event(JobCore& job, JobEventKind kind, std::string_view message);

// Changes the snapshot and announces the change in one critical section;
// returns the snapshot as changed.
template <class Change>
JobSnapshot update_and_publish(JobCore& job, Change&& change, JobEventKind kind, std::string_view message) {
  std::lock_guard lock(job.snapshot_mutex);
  change(job.snapshot);
  publish_job_event_locked(job, kind, message);
  return job.snapshot;
}

// What a watcher gets: its subscription (made first) and the snapshot read
// after it. When the snapshot is unfinished, every later change arrives as
// an event on the subscription.
struct JobWatch {
  EventSubscription events;
  JobSnapshot snapshot;
};
JobWatch watch_job(JobCore& job);

}  // namespace nesting
