// Progress event writer, timestamps and the message texts of the job services.
#include "nesting_service/types/job_event.hpp"


namespace nesting {

// Supplies what the job services need to report progress: event names, the event's JSON,
// millisecond timestamps, the closing event for a final status, and message texts.
std::string_view job_event_kind_name(JobEventKind kind) { return json::enum_name(kind); }

std::string write_job_event_json(const JobEvent& e) { return json::write_document<json::Record<JobEvent>>(e); }

std::uint64_t event_timestamp_ms(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  // A clock before 1970 gives 0, as a negative count would become a huge unsigned number.
  if (since.count() < 0) return 0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  // Whole seconds and the rest are scaled apart and truncated: 1.2349 s gives 1 * 1000 + 234900000
  // / 1000000 = 1234.
  return static_cast<std::uint64_t>(secs.count()) * 1000u + static_cast<std::uint64_t>(nanos.count()) / 1000000u;
}

JobEventKind selected_final_event_kind(JobStatus status) {
  if (status == JobStatus::Completed) return JobEventKind::Completed;
  if (status == JobStatus::Cancelled) return JobEventKind::Cancelled;
  // Every other status ends up here, unfinished ones included, so call this only once the job has
  // ended.
  return JobEventKind::Failed;
}

namespace event_messages {

std::string solve_started(SolveProfile profile) { return std::string(solve_profile_name(profile)) + " solve started"; }

std::string irregular_solve_started(SolveProfile profile) {
  return std::string(solve_profile_name(profile)) + " irregular solve started";
}

std::string decoder_evaluations(std::uint64_t count) { return std::to_string(count) + " decoder evaluations"; }

std::string irregular_solve_completed(std::uint64_t runtime_ms) {
  return "irregular solve completed in " + std::to_string(runtime_ms) + " ms";
}

std::string refined_search_failed(std::string_view message) {
  return "Refined search failed: " + std::string(message);
}

}  // namespace event_messages

}  // namespace nesting
