// Stop tests and bounded seen sets of a worker.
#include "refined_engine/stop.hpp"

#include "stop_at.hpp"

#include <algorithm>

namespace nesting::refined {

u128 elapsed_ns(MonoClock::time_point from, MonoClock::time_point to) {
  // Without this test a reading before the start would give a negative count, which turns into a
  // huge u128 and would trip the time limit.
  if (to <= from) return 0;
  return static_cast<u128>(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}

void book_stop(StopClock& clock, WorkerStatistics& stats, u64 WorkerStatistics::*reason) {
  // Only the first stop is booked, so asking again after a stop does not raise the counts or add a
  // second reason.
  if (clock.stopped) return;
  clock.stopped = true;
  stats.stop_count += 1;
  stats.*reason += 1;
}

namespace {

// The tests run in a fixed order: cancel, time, evaluations, candidates. If several hold at once,
// the first one is booked as the reason. The result is worked out anew on each call and does not
// depend on clock.stopped.
bool stop_test(StopClock& clock, const RunPlan& plan, WorkerStatistics& stats, bool with_candidates,
               MonoClock::time_point now) {
  u64 WorkerStatistics::*reason = nullptr;
  if (plan.cancel_flag && plan.cancel_flag->load(std::memory_order_acquire)) {
    reason = &WorkerStatistics::cancel_stops;
  } else if (plan.time_limit && [&] {
               // The nanoseconds are split to match RunDuration: 1500000000 ns becomes 1 s and
               // 500000000 ns. Reaching the limit exactly already counts as a stop.
               const u128 ns = elapsed_ns(clock.start, now);
               const RunDuration elapsed{clamp_u64(ns / 1000000000u), static_cast<u32>(ns % 1000000000u)};
               return elapsed >= *plan.time_limit;
             }()) {
    reason = &WorkerStatistics::time_stops;
  } else if (plan.evaluation_budget && evaluation_total(stats) >= *plan.evaluation_budget) {
    reason = &WorkerStatistics::evaluation_budget_stops;
  } else if (with_candidates && plan.candidate_budget && stats.candidate_evaluations >= *plan.candidate_budget) {
    reason = &WorkerStatistics::candidate_budget_stops;
  }
  if (reason == nullptr) return false;
  book_stop(clock, stats, reason);
  return true;
}

}  // namespace

bool search_should_stop_at(StopClock& c, const RunPlan& p, WorkerStatistics& s, MonoClock::time_point now) {
  return stop_test(c, p, s, true, now);
}
// Differs from the search test in one point: a spent candidate budget does not stop the worker
// here.
bool worker_should_stop_at(StopClock& c, const RunPlan& p, WorkerStatistics& s, MonoClock::time_point now) {
  return stop_test(c, p, s, false, now);
}
bool search_should_stop(StopClock& c, const RunPlan& p, WorkerStatistics& s) {
  // The clock is read only when a time limit is present.
  return stop_test(c, p, s, true, p.time_limit ? MonoClock::now() : c.start);
}
bool worker_should_stop(StopClock& c, const RunPlan& p, WorkerStatistics& s) {
  return stop_test(c, p, s, false, p.time_limit ? MonoClock::now() : c.start);
}

// Keys leave in the order they were first inserted; a repeated key returns false and does not move
// to the back. The key set and the queue must hold the same keys, or eviction would drop the wrong
// ones. With capacity 0 a new key is evicted at once, yet the call still returns true.
bool bounded_seen_set_insert(BoundedFifoSet& s, u64 key) {
  if (!s.set.keys.insert(key).second) return false;
  s.set.queue.push_back(key);
  while (s.set.queue.size() > s.capacity) {
    s.set.keys.erase(s.set.queue.front());
    s.set.queue.pop_front();
  }
  return true;
}

u64 recent_fingerprint_capacity(const RunPlan& plan) {
  const u64 r = std::clamp<u64>(plan.rounds, 8, 2000);
  // With 100 rounds, a pool of 4 and 8 samples this gives 4 * 100 * 4 * 8 = 12800. A pool of 0
  // gives 0, which the clamp below lifts to 64.
  const u64 product = saturating_mul(saturating_mul(saturating_mul(4, r), plan.pool_capacity), plan.neighbour_samples);
  return std::clamp<u64>(product, 64, 131072);
}

}  // namespace nesting::refined
