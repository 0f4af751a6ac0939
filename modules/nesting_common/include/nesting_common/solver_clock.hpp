// The monotonic clock that the solvers read for their deadlines and time
// budgets, and the hold a test takes on it.
//
// In a running program it is the steady clock. A test that needs a deadline
// holds the clock instead: the clock then stands still at the moment of the
// hold and moves only when the test moves it (forward only), so "the
// deadline came before this step ended" and "after it" are cases the test
// chooses, whatever the machine's speed or load. When the hold ends the
// clock is the steady clock again; a hold is taken only around solves that
// end inside it.
//
// Every solver thread reads the same clock, so deadlines computed from it,
// and the time left before them, mean the same on each thread. Waits on
// condition variables take the time left (a duration) rather than a point of
// this clock, so that a held clock does not stretch them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace nesting {

class SolverClockHold;

struct SolverClock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr bool is_steady = true;

  static time_point now() noexcept {
    const rep held = held_at().load(std::memory_order_acquire);
    if (held != kNotHeld) return time_point(duration(held));
    return std::chrono::steady_clock::now();
  }

 private:
  friend class SolverClockHold;
  static constexpr rep kNotHeld = INT64_MIN;
  static std::atomic<rep>& held_at() noexcept {
    static std::atomic<rep> value{kNotHeld};
    return value;
  }
};

// Holds the solver clock for a test, from construction to destruction. One
// hold at a time; the holder may move the clock from any thread (a solver's
// progress callback, say).
class SolverClockHold {
 public:
  SolverClockHold() noexcept {
    SolverClock::held_at().store(std::chrono::steady_clock::now().time_since_epoch().count(),
                                 std::memory_order_release);
  }
  ~SolverClockHold() { SolverClock::held_at().store(SolverClock::kNotHeld, std::memory_order_release); }
  SolverClockHold(const SolverClockHold&) = delete;
  SolverClockHold& operator=(const SolverClockHold&) = delete;

  SolverClock::time_point now() const noexcept { return SolverClock::now(); }
  // Moves the clock forward by `by`.
  void advance(SolverClock::duration by) noexcept {
    if (by.count() > 0) SolverClock::held_at().fetch_add(by.count(), std::memory_order_acq_rel);
  }
  // Moves the clock to `at` when that is later than where it stands.
  void advance_to(SolverClock::time_point at) noexcept {
    auto& held = SolverClock::held_at();
    SolverClock::rep current = held.load(std::memory_order_acquire);
    while (at.time_since_epoch().count() > current &&
           !held.compare_exchange_weak(current, at.time_since_epoch().count(), std::memory_order_acq_rel)) {
    }
  }
};

}  // namespace nesting
