// The bound of one local step of the layout search: a descent of the local
// search, a rebuild, or a sheet edit of a geometry move. One rule serves
// them all. Under a job deadline a step gets a wall-clock slice of its own,
// never past the deadline. A run without a deadline reads no clock for its
// steps: each is bounded instead by a count of work units of the same order
// as its slice (evaluations for a descent, the work of the geometry moves),
// so that such a run depends on its seed and budgets only and ends every
// step at the same point on any machine and under any load. A step stops at
// its first checkpoint once the count is spent.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "nesting_core/budget.hpp"
#include "layout/layout_problem.hpp"

namespace nesting::rect_refined {

class StepBound {
 public:
  StepBound() = default;
  // A wall-clock bound only; none for an empty deadline. Implicit, so that a
  // caller that has a plain deadline (or std::nullopt) can pass it.
  StepBound(BudgetDeadline deadline) : deadline_(deadline) {}
  StepBound(std::nullopt_t) {}
  // A count of work units only.
  static StepBound counted(std::uint64_t units) {
    StepBound b;
    b.limit_ = units;
    return b;
  }

  const BudgetDeadline& deadline() const { return deadline_; }
  const std::optional<std::uint64_t>& limit() const { return limit_; }
  std::uint64_t spent() const { return spent_; }
  bool used_up() const { return limit_ && spent_ >= *limit_; }
  // Records units of work done under this bound. The count is the bound's
  // own bookkeeping, so it changes through a const bound: every procedure of
  // one step shares the one bound its caller made.
  void spend(std::uint64_t units = 1) const { spent_ += units; }

 private:
  BudgetDeadline deadline_;
  std::optional<std::uint64_t> limit_;
  mutable std::uint64_t spent_ = 0;
};

// The rule: with a problem deadline, now + slice lowered to that deadline;
// without one, `units` units of work.
StepBound step_bound(const LayoutProblem& problem, std::chrono::milliseconds slice, std::uint64_t units);

// True when the problem's deadline has passed or its cancel flag is set, the
// bound's deadline has passed, or the bound's count is used up.
bool step_should_stop(const LayoutProblem& problem, const StepBound& bound);

// The time slices of the geometry moves, and the work a move may spend in
// their place when the run has no deadline: comparisons of positions with
// placements for a sheet edit, units of beam work for a rebuild.
inline constexpr std::chrono::milliseconds kSheetEditSlice{35};
inline constexpr std::chrono::milliseconds kRebuildSlice{50};
std::uint64_t sheet_edit_comparisons();
std::uint64_t rebuild_units();

// The clock the step bounds read; the steady clock unless a test puts a
// clock of its own in its place (null restores the steady clock). Set it
// only while no search runs.
using StepClock = BudgetClock::time_point (*)();
void set_step_clock(StepClock clock);
BudgetClock::time_point step_clock_now();

}  // namespace nesting::rect_refined
