// Progress events of a calculation (JobEvent): what the job services publish
// on a job's broadcast channel and the watches forward to the front end, with
// the event kinds and the message texts the services publish.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nesting_types/polygons/irregular_search_diagnostics.hpp"
#include "nesting_types/jobs/job_enums.hpp"

namespace nesting {

enum class JobEventKind : std::uint8_t {
  Queued = 0,
  Started = 1,
  Progress = 2,
  CancelRequested = 3,
  Completed = 4,
  Cancelled = 5,
  Failed = 6,
};

// The work a running calculation has under way besides its counted figures
// (a Refined polygon run's native searches and its contact decode), carried
// by its progress events so that a long search that counts nothing for a
// while is seen to work.
enum class ContactDecodeState : std::uint8_t { NotStarted = 0, Running = 1, Finished = 2, Stopped = 3 };
struct JobActivity {
  std::uint64_t native_searches_done = 0;
  std::uint64_t native_searches_running = 0;
  ContactDecodeState contact_decode = ContactDecodeState::NotStarted;
  std::uint64_t contact_parts_placed = 0;
  std::uint64_t contact_parts = 0;
  bool operator==(const JobActivity&) const = default;
};

struct JobEvent {
  std::string job_id;
  std::uint64_t sequence = 0;  // 1, 2, 3, ... per job in publishing order
  JobEventKind kind = JobEventKind::Queued;
  JobStatus status = JobStatus::Queued;  // the job's status when the event was built
  std::uint64_t timestamp_ms = 0;        // Unix milliseconds
  std::uint64_t decoder_evaluations = 0;
  std::uint64_t feasible_evaluations = 0;
  std::string message;  // never absent
  std::optional<JobActivity> activity;  // none: the run reports no work under way
  bool operator==(const JobEvent&) const = default;
};

// Unix milliseconds of a wall-clock time: seconds × 1000 + nanoseconds ÷
// 1000000; a time before 1970 gives 0.
std::uint64_t event_timestamp_ms(std::chrono::system_clock::time_point now);

// The kind of the final event of a selected-algorithm job: completed for
// status completed, cancelled for status cancelled, failed otherwise.
JobEventKind selected_final_event_kind(JobStatus status);

// Message texts of the job services.
namespace event_messages {
inline constexpr std::string_view kSolveQueued = "solve queued";
inline constexpr std::string_view kCancellationRequested = "cancellation requested";
inline constexpr std::string_view kSolveCompleted = "solve completed";
inline constexpr std::string_view kSolveCancelled = "solve cancelled";
inline constexpr std::string_view kIrregularSolveCancelled = "irregular solve cancelled";
inline constexpr std::string_view kPreparingBaseline = "preparing canonical orientations and deterministic baseline";
inline constexpr std::string_view kPackingQueued = "Packing queued";
inline constexpr std::string_view kPreparingPacking = "Preparing 3D packing";
inline constexpr std::string_view kComparingPackingSolver = "Comparing the optional PackingSolver box engine";
inline constexpr std::string_view kSearchingArrangements = "Searching valid supported arrangements";
inline constexpr std::string_view kBoxCancellationRequested = "Cancellation requested";
inline constexpr std::string_view kPackingComplete = "Packing complete";
inline constexpr std::string_view kCancelledBeforePacking = "Cancelled before packing";
inline constexpr std::string_view kStoppedWithPacking = "Stopped; best available packing retained";
inline constexpr std::string_view kPackingStopped = "Packing stopped";
inline constexpr std::string_view kRunningSelected = "Running selected algorithm only";
inline constexpr std::string_view kSelectedFinished = "Selected algorithm finished";

// "quick solve started"
std::string solve_started(SolveProfile profile);
// "quick irregular solve started"
std::string irregular_solve_started(SolveProfile profile);
// "{} decoder evaluations"
std::string decoder_evaluations(std::uint64_t count);
// "{} PackingSolver solutions counted": the evaluations of a PackingSolver
// run (the solutions its executable reported or the certificates read).
std::string packing_solver_solutions(std::uint64_t count);
// "irregular solve completed in {} ms"
std::string irregular_solve_completed(std::uint64_t runtime_ms);
// "Refined search failed: {}"
std::string refined_search_failed(std::string_view message);
// The polygon search summary: "{} decoded states, {} exact collision queries /
// {} pairs, geometry {:.1} ms, state cache {}/{}, {} equivalent states
// collapsed, NFP cache {}/{} entries, contact cache {}/{} entries", from the
// search's diagnostic counters; geometry time is the four geometry timers
// summed (saturating) in milliseconds with one decimal.
std::string polygon_search_summary(const IrregularSearchDiagnostics& diagnostics);
}  // namespace event_messages

}  // namespace nesting
