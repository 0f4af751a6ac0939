// The polish step's decisions and bookkeeping: the mode gate, the allowance
// decision, the learning snapshot request, the booking of an outcome, and
// the process-wide exclusive section lock.
#include "refined_engine/polish.hpp"

#include <algorithm>

#include "refined_engine/operator_budget.hpp"

namespace nesting::refined {

namespace {

// Serialises the exclusive sections of all workers of all runs. It guards
// no data of its own; a holder that fails releases it while unwinding, so
// no later holder is ever blocked by a failure.
std::mutex& exclusive_section_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The search counters with the sampled ones scaled down by the size of the
// worker's history and the others added on top.
SearchCounters judged_counters(const SearchCounters& counters) {
  const u64 c = counters.counters[search_counter::kSnapshotScale];
  const u64 limit = u64{64} >> std::min<u64>(c / 256, 7);
  SearchCounters judged;
  judged.sampled = scale_operator_counters(counters, limit);
  add_search_counters(judged, counters);
  return judged;
}

u64 rate_ppm(u64 successes, u64 trials) {
  if (trials == 0) return 0;
  return clamp_u64(static_cast<u128>(successes) * 1000000u / trials);
}

}  // namespace

ExclusiveSection lock_exclusive_section() {
  const MonoClock::time_point t0 = MonoClock::now();
  std::unique_lock<std::mutex> guard(exclusive_section_mutex());
  return ExclusiveSection{std::move(guard), elapsed_ns(t0, MonoClock::now())};
}

bool polish_gate(const RunPlan& plan, u8 phase, bool stagnation) {
  if (!plan.polish) return false;
  switch (plan.polish_mode) {
    case PolishMode::PhaseOne: return phase == 1;
    case PolishMode::PhaseThree: return phase == 3;
    case PolishMode::PhaseThreeOrStalledPhaseOne: return phase == 3 || (phase == 1 && stagnation);
    case PolishMode::PhasesOneAndThree: return phase == 1 || phase == 3;
  }
  return false;
}

PolishAllowance decide_polish_allowance(const SearchCounters& counters, const RunPlan& plan, u8 phase, u64 requested) {
  if (requested == 0 || phase < 1 || phase > 3) return {};
  const u64 limit = plan.polish_limit.value_or(plan.polish_width);
  const u64 second = plan.polish_second_limit.value_or(plan.polish_width);
  const SearchCounters judged = judged_counters(counters);
  const u64 trials = judged.sampled[search_counter::kPolishTrials];
  const u64 successes = judged.sampled[search_counter::kPolishSuccesses];
  const u64 second_trials = judged.sampled[search_counter::kOrdinaryTrials];
  if (trials < 4 || second_trials < 16) return PolishAllowance{requested, second, limit};
  if (rate_ppm(successes, trials) > 499999) return PolishAllowance{0, second, limit};
  u64 allowance = requested;
  if (plan.scale_polish_allowance) {
    const u64 share = std::clamp<u64>(plan.intensify_share_ppm, 1, 1000000);
    allowance = std::max<u64>(1, clamp_u64((static_cast<u128>(requested) * share + 999999) / 1000000));
  }
  allowance = std::min(allowance, std::max<u64>(plan.polish_width, 1));
  return PolishAllowance{allowance, second, limit};
}

std::optional<LearningSnapshot> request_learning_snapshot(const RunPlan& plan, const LearningModel* model, u64 round,
                                                          SearchCounters& counters) {
  if (!plan.polish_flag) return std::nullopt;
  const u64 period = plan.polish_depth == 0 ? 1 : plan.polish_depth;
  if (round % period != 0) return std::nullopt;
  counters.counters[search_counter::kSnapshotRequests] += 1;
  const SearchCounters judged = judged_counters(counters);
  const u64 first_trials = judged.sampled[search_counter::kPolishTrials];
  const u64 second_trials = judged.sampled[search_counter::kOrdinaryTrials];
  const u64 first_rate = rate_ppm(judged.sampled[search_counter::kPolishSuccesses], first_trials);
  const u64 second_rate = rate_ppm(judged.sampled[search_counter::kOrdinarySuccesses], second_trials);
  if (first_trials < 32 || second_trials < 32 || second_rate < first_rate) {
    if (!model) return std::nullopt;
    return learning_snapshot(*model);
  }
  counters.counters[search_counter::kSnapshotDeclined] += 1;
  return std::nullopt;
}

void book_polish_outcome(SearchCounters& counters, PolishStatus status, u64 new_candidates, bool flagged,
                         u128 elapsed_ns) {
  counters.sums[search_counter::kPolishTimeNs] += elapsed_ns;
  if (flagged) counters.counters[search_counter::kPolishFlagged] += 1;
  if (status == PolishStatus::None) counters.counters[search_counter::kPolishEmpty] += 1;
  counters.counters[search_counter::kPolishNewCandidates] += new_candidates;
}

}  // namespace nesting::refined
