// The one bound rule of the layout search's local steps, and the counts the
// geometry moves spend without a deadline.
//
// A sheet edit counts the comparisons it makes: a position tried inside the
// usable rectangle costs one unit for itself and one per placement already
// on the sheet (what its fit test may compare it with), a placement slid by
// a compaction one per placement on its sheet. A rebuild counts its beam
// work: one unit per skyline segment for every position it scores (its
// support and envelope read them all), and for every child it builds one
// unit plus one per node kept before it (the duplicate test). The rates
// are what one core does per millisecond of its own time: about 250,000
// comparisons of a repack (210,000 on the sheets of a 150-part furniture
// order, 290,000 on a sheet of 60 small parts) and 25,000 units of a
// rebuild (20,000 to 37,000 over beam widths 2 to 32 on that order). So a
// move without a deadline does about what its slice holds on an idle
// core, and the moves that reach their count are those that ran past their
// slice. Most edits end far inside either bound.
#include "layout/step_bound.hpp"

#include <atomic>

namespace nesting::rect_refined {
namespace {

constexpr std::uint64_t kSheetEditComparisonsPerMs = 250'000;
constexpr std::uint64_t kRebuildUnitsPerMs = 25'000;

std::atomic<StepClock> step_clock{nullptr};

}  // namespace

void set_step_clock(StepClock clock) { step_clock.store(clock); }

BudgetClock::time_point step_clock_now() {
  const StepClock clock = step_clock.load(std::memory_order_relaxed);
  return clock == nullptr ? BudgetClock::now() : clock();
}

StepBound step_bound(const LayoutProblem& problem, std::chrono::milliseconds slice, std::uint64_t units) {
  if (!problem.deadline()) return StepBound::counted(units);
  BudgetDeadline end = step_clock_now() + slice;
  if (*problem.deadline() < *end) end = problem.deadline();
  return StepBound(end);
}

bool step_should_stop(const LayoutProblem& problem, const StepBound& bound) {
  // The job's deadline is read only when there is one: a run without a
  // deadline reads no clock here.
  const StopToken& stop = problem.stop();
  if (stop.cancel_requested() || (stop.deadline && stop.deadline_passed())) return true;
  if (bound.deadline() && step_clock_now() >= *bound.deadline()) return true;
  return bound.used_up();
}

std::uint64_t sheet_edit_comparisons() {
  return static_cast<std::uint64_t>(kSheetEditSlice.count()) * kSheetEditComparisonsPerMs;
}

std::uint64_t rebuild_units() { return static_cast<std::uint64_t>(kRebuildSlice.count()) * kRebuildUnitsPerMs; }

}  // namespace nesting::rect_refined
