// Progress event timestamps and the message texts of the job services (the
// event itself is written through the generic writer over its field table).
#include "nesting_types/jobs/job_event_json.hpp"

#include <cstdio>

#include "nesting_common/checked.hpp"

namespace nesting {

// Milliseconds since the clock's epoch, rounded down. A time before the epoch gives 0, because
// casting a negative count to unsigned would wrap to a huge value.
std::uint64_t event_timestamp_ms(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return 0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  // Only the part below one second is left here, so it adds at most 999. For 1.2345678 s the sum
  // is 1 * 1000 + 234567800 / 1000000 = 1234.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return static_cast<std::uint64_t>(secs.count()) * 1000u + static_cast<std::uint64_t>(nanos.count()) / 1000000u;
}

// Every status other than Completed and Cancelled maps to Failed, including one that is not final,
// so call this only once the job has ended.
JobEventKind selected_final_event_kind(JobStatus status) {
  if (status == JobStatus::Completed) return JobEventKind::Completed;
  if (status == JobStatus::Cancelled) return JobEventKind::Cancelled;
  return JobEventKind::Failed;
}

namespace event_messages {

std::string solve_started(SolveProfile profile) { return std::string(json::enum_name(profile)) + " solve started"; }

std::string irregular_solve_started(SolveProfile profile) {
  return std::string(json::enum_name(profile)) + " irregular solve started";
}

std::string decoder_evaluations(std::uint64_t count) { return std::to_string(count) + " decoder evaluations"; }
std::string packing_solver_solutions(std::uint64_t count) {
  return std::to_string(count) + " PackingSolver solutions counted";
}

std::string irregular_solve_completed(std::uint64_t runtime_ms) {
  return "irregular solve completed in " + std::to_string(runtime_ms) + " ms";
}

std::string polygon_search_summary(const IrregularSearchDiagnostics& d) {
  // The four timings are added with saturation, so an overflowing total stays at the maximum and
  // does not wrap to a small number. A total of 2340000 ns prints as "2.3".
  std::uint64_t geometry_ns = saturating_add(d.candidate_generation_ns, d.containment_ns);
  geometry_ns = saturating_add(geometry_ns, d.collision_ns);
  geometry_ns = saturating_add(geometry_ns, d.scoring_ns);
  // The largest 64-bit total prints as 14 digits, a point and one decimal, which fits this buffer
  // with ample room.
  char geometry_ms[64];
  std::snprintf(geometry_ms, sizeof geometry_ms, "%.1f", static_cast<double>(geometry_ns) / 1000000.0);
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  // The slash pairs differ in meaning. For the state cache the second number is the decode
  // requests, so the pair reads as a share; for the NFP and contact caches it is the number of
  // entries, so 900/30 means 900 hits on a cache of 30 entries.
  return n(d.decoder_evaluations) + " decoded states, " + n(d.exact_collision_queries) + " exact collision queries / " +
         n(d.exact_collision_pairs) + " pairs, geometry " + geometry_ms + " ms, state cache " + n(d.state_cache_hits) +
         "/" + n(d.decode_requests) + ", " + n(d.equivalent_state_collapses) + " equivalent states collapsed, NFP cache " +
         n(d.nfp_cache_hits) + "/" + n(d.nfp_cache_entries) + " entries, contact cache " + n(d.contact_cache_hits) + "/" +
         n(d.contact_cache_entries) + " entries";
}

std::string refined_search_failed(std::string_view message) {
  return "Refined search failed: " + std::string(message);
}

}  // namespace event_messages

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<JobActivity>;
template struct Record<JobEvent>;
}  // namespace nesting::json
