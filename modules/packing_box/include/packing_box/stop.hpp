// The stop context of box decoding and compaction: an optional shared flag
// that another thread may set and an optional monotonic deadline. Readers
// only look at it; any number of decodes may share one.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace nesting {

struct BoxStopContext {
  std::shared_ptr<const std::atomic<bool>> stop_flag;  // null: no flag
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// True when the flag is present and set, or the deadline is present and
// reached. The flag is read first.
inline bool stop_requested(const BoxStopContext& stop) {
  if (stop.stop_flag && stop.stop_flag->load(std::memory_order_relaxed)) return true;
  return stop.deadline && std::chrono::steady_clock::now() >= *stop.deadline;
}

}  // namespace nesting
