// How a running calculation learns that it must stop, and why a run ended.
//
// A stop token is the job's cancel flag (set by another thread, never
// cleared) and its deadline on the monotonic clock; every solver reads the
// same token, and any number of solver threads may share one. Deadlines are
// points of the solver clock (solver_clock.hpp). A stop reason
// is what the run context of a job records when its run ends; its texts are
// the stored and shown ones and live in the one table below.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "nesting_common/solver_clock.hpp"

namespace nesting {

struct StopToken {
  std::shared_ptr<const std::atomic<bool>> flag;                  // null: no flag
  std::optional<std::chrono::steady_clock::time_point> deadline;  // none: no clock limit

  bool cancel_requested() const { return flag && flag->load(std::memory_order_relaxed); }
  bool deadline_passed(std::chrono::steady_clock::time_point now = SolverClock::now()) const {
    return deadline && now >= *deadline;
  }
  // The flag is read first.
  bool stop_requested() const { return cancel_requested() || deadline_passed(); }
};

// The deadline `seconds` from now; none for 0 (no clock limit). Limits
// beyond a century are capped so that the clock arithmetic cannot overflow.
inline std::optional<std::chrono::steady_clock::time_point> deadline_after_seconds(std::uint64_t seconds) {
  constexpr std::uint64_t kLongest = 100ULL * 366 * 24 * 3600;
  if (seconds == 0) return std::nullopt;
  return SolverClock::now() + std::chrono::seconds(seconds < kLongest ? seconds : kLongest);
}

// The same flag with the earlier of the token's deadline and `local` (a
// per-stage or per-call deadline of one solver).
inline StopToken stop_narrowed(const StopToken& stop, std::optional<std::chrono::steady_clock::time_point> local) {
  StopToken out = stop;
  if (local && (!out.deadline || *local < *out.deadline)) out.deadline = local;
  return out;
}

enum class StopReason : std::uint8_t {
  UserStop,            // the job's cancel flag was set when its run ended
  Failed,              // the run ended with an error
  ProfileFinished,     // the run finished its profile (within any time limit)
  FinishedAfterLimit,  // rectangles, polygons: the run returned at or after its deadline
  TimeLimit,           // boxes, selected algorithms: the run stopped at its time limit
  ServiceRestart,      // an earlier process left the job unfinished
};

// The wire text of each reason, in the enumeration's order.
inline constexpr std::string_view kStopReasonTexts[] = {
    "user_stop", "failed", "profile_finished", "finished_after_limit", "time_limit", "service_restart",
};

constexpr std::string_view stop_reason_text(StopReason reason) {
  return kStopReasonTexts[static_cast<std::size_t>(reason)];
}

inline std::optional<StopReason> parse_stop_reason(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kStopReasonTexts); ++i)
    if (kStopReasonTexts[i] == text) return static_cast<StopReason>(i);
  return std::nullopt;
}

// The reason of a run that ended, in this order: the cancel flag, an error,
// the time limit having been reached (`limit_reason` tells which of the two
// limit reasons the family records), else the profile finished.
constexpr StopReason stop_reason_after(bool cancel_requested, bool failed, bool limit_reached,
                                       StopReason limit_reason) {
  if (cancel_requested) return StopReason::UserStop;
  if (failed) return StopReason::Failed;
  if (limit_reached) return limit_reason;
  return StopReason::ProfileFinished;
}

}  // namespace nesting
