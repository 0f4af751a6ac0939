// The cooperative stop of box packing: an optional shared flag that another
// thread may set (a user's stop) and an optional deadline on the monotonic
// clock (the time limit). Read only by the packing code.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace nesting {

struct BoxStopContext {
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// True when the flag is present and set (checked first) or the deadline is
// present and reached.
inline bool stop_requested(const BoxStopContext& stop) {
  if (stop.stop_flag != nullptr && stop.stop_flag->load(std::memory_order_relaxed)) return true;
  return stop.deadline.has_value() && std::chrono::steady_clock::now() >= *stop.deadline;
}

}  // namespace nesting
