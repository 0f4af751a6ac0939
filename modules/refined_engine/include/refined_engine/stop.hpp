// Stop tests of a worker (cancel flag, time limit, evaluation budgets) with
// the booking of the first stop, and the bounded first-in-first-out sets in
// which a worker remembers the states it has seen.
#pragma once

#include <chrono>
#include <deque>
#include <unordered_set>

#include "nesting_common/solver_clock.hpp"
#include "refined_engine/run_plan.hpp"
#include "refined_engine/statistics.hpp"

namespace nesting::refined {

using MonoClock = SolverClock;

struct StopClock {
  MonoClock::time_point start{};
  bool stopped = false;
};

// Nanoseconds from `from` to `to`, 0 when `to` is earlier.
u128 elapsed_ns(MonoClock::time_point from, MonoClock::time_point to);

// True when the worker must stop; books the first stop with its reason.
bool search_should_stop(StopClock& clock, const RunPlan& plan, WorkerStatistics& stats);
// The same test without the candidate budget.
bool worker_should_stop(StopClock& clock, const RunPlan& plan, WorkerStatistics& stats);

// Books a stop of the given reason counter once per clock.
void book_stop(StopClock& clock, WorkerStatistics& stats, u64 WorkerStatistics::*reason);

// Queue of keys in order of first insertion together with their set.
struct FifoKeys {
  std::deque<u64> queue;
  std::unordered_set<u64, KeyHash> keys;
  bool contains(u64 k) const { return keys.count(k) != 0; }
  std::size_t size() const { return keys.size(); }
  bool empty() const { return keys.empty(); }
  void clear() {
    queue.clear();
    keys.clear();
  }
};

// A set of keys that forgets its oldest keys beyond its capacity.
struct BoundedFifoSet {
  FifoKeys set;
  u64 capacity = 1;
  explicit BoundedFifoSet(u64 cap = 1) : capacity(cap == 0 ? 1 : cap) {}
  bool contains(u64 k) const { return set.contains(k); }
  std::size_t size() const { return set.size(); }
  bool empty() const { return set.empty(); }
};

// Inserts a key; true when it was new. A present key keeps its age.
bool bounded_seen_set_insert(BoundedFifoSet& set, u64 key);

// Inserts the key and each fingerprint, then trims to the capacity.
template <class Records>
void remember_fingerprints(FifoKeys& recent, u64 capacity, u64 key, const Records& records) {
  auto insert = [&](u64 k) {
    if (recent.keys.insert(k).second) recent.queue.push_back(k);
  };
  insert(key);
  for (const auto& r : records) insert(r.fingerprint);
  while (recent.keys.size() > capacity) {
    if (recent.queue.empty()) break;
    recent.keys.erase(recent.queue.front());
    recent.queue.pop_front();
  }
}

// Number of different signatures among the records.
template <class Records>
u64 distinct_signature_count(const Records& records) {
  std::unordered_set<u64, KeyHash> sigs;
  for (const auto& r : records) sigs.insert(r.signature);
  return sigs.size();
}

// Capacity of a worker's recent fingerprints:
// clamp(4 * clamp(rounds, 8, 2000) * pool_capacity * neighbour_samples, 64, 131072),
// the product saturating.
u64 recent_fingerprint_capacity(const RunPlan& plan);

}  // namespace nesting::refined
