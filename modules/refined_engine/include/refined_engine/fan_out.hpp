// Scoped-thread fan-out shared by the run schedules and the candidate
// batches: runs a number of bodies, one thread each, waits for every thread
// and reports which bodies failed and whether a thread could not be started.
// Nothing a body throws leaves its thread.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace nesting::refined {

struct FanOutResult {
  bool spawn_failed = false;  // a thread could not be started; the started ones were still waited for
  std::vector<bool> failed;   // per body: it returned false or threw
  bool any_failed() const;
};

// Runs body(0) .. body(count - 1), each on its own scoped thread, and joins
// them in index order. A body reports success by returning true.
FanOutResult fan_out(std::size_t count, const std::function<bool(std::size_t)>& body);

}  // namespace nesting::refined
