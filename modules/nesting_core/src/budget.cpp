// The per-thread stop budget: flag stack and deadline, touched only by the
// owning thread; the flags themselves are set by other threads.
#include "nesting_core/budget.hpp"

#include <vector>

namespace nesting {

namespace {

struct StopBudget {
  std::vector<std::shared_ptr<const std::atomic<bool>>> flags;
  BudgetDeadline deadline;
};

// Built on a thread's first use, so a flag or deadline set on one thread is not seen by checks on
// another.
StopBudget& thread_budget() {
  thread_local StopBudget budget;
  return budget;
}

}  // namespace

std::expected<void, DecoderError> check_budget() {
  const StopBudget& budget = thread_budget();
  for (const auto& flag : budget.flags) {
    if (flag->load(std::memory_order_relaxed)) {
      return std::unexpected(DecoderError::stop());
    }
  }
  // The clock is read only when no flag is raised and a deadline exists; reaching the deadline
  // exactly already stops.
  if (budget.deadline && BudgetClock::now() >= *budget.deadline) {
    return std::unexpected(DecoderError::stop());
  }
  return {};
}

BudgetScope push_stop_flag(std::shared_ptr<const std::atomic<bool>> flag) {
  // The false scope makes the matching pop a no-op, keeping the stack balanced.
  if (!flag) return BudgetScope{false};
  thread_budget().flags.push_back(std::move(flag));
  return BudgetScope{true};
}

// Removes whichever flag is on top, so scopes must be closed in reverse order of pushing.
void pop_stop_flag(BudgetScope scope) {
  if (!scope.pushed) return;
  StopBudget& budget = thread_budget();
  if (!budget.flags.empty()) budget.flags.pop_back();
}

BudgetDeadline narrow_deadline(BudgetDeadline deadline) {
  StopBudget& budget = thread_budget();
  BudgetDeadline previous = budget.deadline;
  // With 50 in force, 80 changes nothing and 30 takes over.
  if (deadline && (!budget.deadline || *deadline < *budget.deadline)) budget.deadline = deadline;
  return previous;
}

// Overwrites unconditionally, so nested narrowings must be undone innermost first.
void restore_deadline(BudgetDeadline previous) { thread_budget().deadline = previous; }

}  // namespace nesting
