// Event numbering and publication, cancel requests and watches of a job.
#include "nesting_service/services/job_core.hpp"

#include <algorithm>
#include <chrono>

namespace nesting {

// Keeps a job's snapshot and its event stream in step. Events copy status and counters from the
// snapshot, so a caller changes the snapshot first and then publishes, both under snapshot_mutex;
// the functions ending in _locked expect that lock to be held already. The first event sent with a
// terminal status closes the stream, and later publications are dropped.
JobSnapshot job_snapshot(const JobCore& job) {
  std::lock_guard lock(job.snapshot_mutex);
  return job.snapshot;
}

bool job_cancel_requested(const JobCore& job) { return job.cancel_flag->load(); }

void publish_job_event_locked(JobCore& job, JobEventKind kind, std::string_view message,
                              std::optional<JobActivity> activity) {
  if (job.terminal_event_sent) return;
  JobEvent event;
  event.job_id = job.snapshot.id;
  // Taken under the caller's lock, so numbers rise in the order events are sent.
  event.sequence = job.event_sequence.fetch_add(1);
  event.kind = kind;
  const JobStatus event_status = job.snapshot.status;
  event.status = event_status;
  event.timestamp_ms = event_timestamp_ms(std::chrono::system_clock::now());
  event.decoder_evaluations = job.snapshot.decoder_evaluations;
  event.feasible_evaluations = job.snapshot.feasible_evaluations;
  event.message = std::string(message);
  event.activity = std::move(activity);
  job.events.send(std::move(event));
  // Every terminal event announces the terminal status it follows.
  if (is_terminal(event_status)) {
    // The snapshot's status decides this, not the event kind.
    job.terminal_event_sent = true;
    job.events.close();
  }
}

bool take_progress_report_locked(JobCore& job, std::uint64_t decoder_evaluations, std::uint64_t feasible_evaluations,
                                 std::chrono::steady_clock::time_point now) {
  JobSnapshot& s = job.snapshot;
  // Counters never go down here: after 500, a late report of 450 leaves 500.
  s.decoder_evaluations = std::max(s.decoder_evaluations, decoder_evaluations);
  s.feasible_evaluations = std::max(s.feasible_evaluations, feasible_evaluations);
  // A report held back here has still updated the counters, so the next event carries them.
  if (job.last_progress_publish && now - *job.last_progress_publish < kProgressPublishInterval) return false;
  job.last_progress_publish = now;
  return true;
}

void publish_job_event(JobCore& job, JobEventKind kind, std::string_view message) {
  std::lock_guard lock(job.snapshot_mutex);
  publish_job_event_locked(job, kind, message);
}

std::optional<JobSnapshot> request_job_cancel(JobCore& job, std::string_view message,
                                              const std::function<void(const JobSnapshot&)>& persist) {
  std::lock_guard lock(job.snapshot_mutex);
  if (is_terminal(job.snapshot.status)) return std::nullopt;
  job.cancel_flag->store(true);
  job.snapshot.status = JobStatus::CancelRequested;
  // Runs with snapshot_mutex held, so the callback must not call job_snapshot or
  // publish_job_event, which lock it again.
  persist(job.snapshot);
  publish_job_event_locked(job, JobEventKind::CancelRequested, message);
  return job.snapshot;
}

JobWatch watch_job(JobCore& job) {
  JobWatch watch;
  // Subscribing comes first so that a change made in between reaches the watcher; in the reverse
  // order its event could be missed.
  watch.events = job.events.subscribe();
  watch.snapshot = job_snapshot(job);
  return watch;
}

}  // namespace nesting
