// The cooperative stop budget of decoding: a per-thread stack of shared stop
// flags and one optional deadline. Callers open a scope on their own thread
// around a decode; decoders call check_budget once before each part instance
// and abandon the decode when it reports a stop.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>

#include "nesting_common/stop.hpp"
#include "nesting_core/instances.hpp"

namespace nesting {

// A stop flag shared between its owner (who sets it) and the budgets that read it.
using StopFlag = std::shared_ptr<std::atomic<bool>>;
using BudgetClock = SolverClock;
using BudgetDeadline = std::optional<BudgetClock::time_point>;

// The guard of one push_stop_flag call; remembers whether it pushed anything.
struct BudgetScope {
  bool pushed = false;
};

// Continue, or the stop error (DecoderError::stop(), which is_stop tells from
// input errors) when any pushed flag is set or the deadline has been reached.
// Allocates nothing on the continue path.
[[nodiscard]] std::expected<void, DecoderError> check_budget();

// Pushes the flag (when not null) on this thread's flag stack.
BudgetScope push_stop_flag(std::shared_ptr<const std::atomic<bool>> flag);

// Ends a scope: removes the most recently pushed flag if the scope pushed one.
void pop_stop_flag(BudgetScope scope);

// The thread's deadline becomes the earlier of the current and the given one;
// returns the previous deadline for restore_deadline.
BudgetDeadline narrow_deadline(BudgetDeadline deadline);

// Puts back exactly the value narrow_deadline returned.
void restore_deadline(BudgetDeadline previous);

// Opens a budget scope (flag and deadline) for the lifetime of the object and
// ends it on destruction. Scopes must end in reverse order on the same thread,
// which block scoping gives naturally.
class StopBudgetScope {
 public:
  explicit StopBudgetScope(std::shared_ptr<const std::atomic<bool>> flag, BudgetDeadline deadline = std::nullopt)
      : scope_(push_stop_flag(std::move(flag))), previous_(narrow_deadline(deadline)) {}
  explicit StopBudgetScope(const StopToken& stop) : StopBudgetScope(stop.flag, stop.deadline) {}
  ~StopBudgetScope() {
    restore_deadline(previous_);
    pop_stop_flag(scope_);
  }
  StopBudgetScope(const StopBudgetScope&) = delete;
  StopBudgetScope& operator=(const StopBudgetScope&) = delete;

 private:
  BudgetScope scope_;
  BudgetDeadline previous_;
};

}  // namespace nesting
