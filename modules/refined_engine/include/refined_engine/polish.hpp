// The polish step of a worker round: where a problem may run a sub-search
// of its own around one pool record, under the process-wide exclusive
// section lock, and hand its candidates to the worker's candidate buffer.
// No problem offers such a sub-search, so when the plan switches the step
// on it only books its counters and time. Also the exclusive section lock
// that the candidate batches share, and the learning snapshot request.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "refined_engine/batch_candidate.hpp"
#include "refined_engine/learning.hpp"
#include "refined_engine/stop.hpp"

namespace nesting::refined {

struct PolishOutcome {
  u128 elapsed_ns = 0;
  u64 new_candidates = 0;
  bool ran = false;
  bool flagged = false;
  friend bool operator==(const PolishOutcome&, const PolishOutcome&) = default;
};

// How a polish sub-search ended: none when there was nothing to run.
enum class PolishStatus : u8 { None, Finished, Interrupted };

// What the caller passes for one polish step besides the record and buffer.
struct PolishRequest {
  u8 phase = 1;             // 1 at the start of a round, 3 for a scheduled Seed operator
  bool stagnation = false;  // rounds without improvement reached the threshold
  u16 phase_key = kNoPhaseTag;
  u64 allowance = 0;
  u64 depth = 0;
};

struct PolishAllowance {
  u64 allowance = 0;
  u64 second = 0;
  u64 limit = 0;
  friend bool operator==(const PolishAllowance&, const PolishAllowance&) = default;
};

// The process-wide lock that serialises the exclusive sections of every
// worker of every run, with the time spent waiting for it.
struct ExclusiveSection {
  std::unique_lock<std::mutex> guard;
  u128 waited_ns = 0;
};
ExclusiveSection lock_exclusive_section();

// Whether the plan's polish mode lets the step run in this phase.
bool polish_gate(const RunPlan& plan, u8 phase, bool stagnation);

// (allowance, second budget, limit); the step is declined when the
// allowance or the limit is 0.
PolishAllowance decide_polish_allowance(const SearchCounters& counters, const RunPlan& plan, u8 phase, u64 requested);

// A snapshot of the learning model for the polish search, when the plan's
// snapshot switch is on, the round falls on the snapshot period and the
// worker's success rates ask for one. Counts requests and declines.
std::optional<LearningSnapshot> request_learning_snapshot(const RunPlan& plan, const LearningModel* model, u64 round,
                                                          SearchCounters& counters);

void book_polish_outcome(SearchCounters& counters, PolishStatus status, u64 new_candidates, bool flagged,
                         u128 elapsed_ns);

// One polish step around `record`. Returns at once with the not-run
// outcome when the plan's polish is off or its mode excludes the phase.
template <RefinedProblem P>
PolishOutcome run_final_polish(const P& p, const CandidateRecord<P>& record, const RunPlan& plan, u64 round,
                               std::vector<BatchCandidate<P>>& buffer, SearchCounters& counters,
                               const LearningModel* model, const PolishRequest& request) {
  (void)p;
  (void)record;
  if (!polish_gate(plan, request.phase, request.stagnation)) return {};
  const PolishAllowance allowance = decide_polish_allowance(counters, plan, request.phase, request.allowance);
  if (allowance.allowance == 0 || allowance.limit == 0) return PolishOutcome{0, 0, false, true};
  // The snapshot would be handed to the problem's sub-search; it ends with the step.
  const std::optional<LearningSnapshot> snapshot = request_learning_snapshot(plan, model, round, counters);
  (void)snapshot;
  counters.counters[search_counter::kPolishRuns] += 1;
  const std::size_t length = buffer.size();
  PolishStatus status = PolishStatus::None;
  u128 elapsed = 0;
  {
    ExclusiveSection section = lock_exclusive_section();
    counters.counters[search_counter::kExclusiveLockAcquisitions] += 1;
    counters.sums[search_counter::kExclusiveLockWaitNs] += section.waited_ns;
    const MonoClock::time_point t0 = MonoClock::now();
    // No problem supplies a polish sub-search: it ends with status none and
    // appends nothing.
    status = PolishStatus::None;
    elapsed = elapsed_ns(t0, MonoClock::now());
  }
  u64 new_candidates = buffer.size() > length ? buffer.size() - length : 0;
  bool flagged = false;
  if (status == PolishStatus::None) {
    buffer.erase(buffer.begin() + static_cast<std::ptrdiff_t>(length), buffer.end());
    new_candidates = 0;
    flagged = true;
  } else if (status != PolishStatus::Finished || new_candidates == 0) {
    flagged = true;
  }
  book_polish_outcome(counters, status, new_candidates, flagged, elapsed);
  return PolishOutcome{elapsed, new_candidates, true, flagged};
}

}  // namespace nesting::refined
