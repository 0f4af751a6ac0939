// Plain decisions of the candidate batches: how a step budget is split over
// the stages of a staged batch, how many candidates survive a stage, and
// when the staged mode and the batch polish step apply.
#include "refined_engine/batch.hpp"

#include <algorithm>
#include <numeric>

namespace nesting::refined {

std::vector<u64> plan_stage_steps(u64 total, u64 stage_count) {
  if (stage_count == 0 || stage_count > total) return {};
  const u64 n = std::max<u64>(stage_count, 2);
  std::vector<u64> weights(static_cast<std::size_t>(n), 1);
  {
    const u64 power = n - 1 >= 63 ? (u64{1} << 63) : (u64{1} << (n - 1));
    const u64 last = power > n - 1 ? power - (n - 1) : 0;
    weights.back() = std::max<u64>(last, 1);
  }
  std::vector<u64> steps(weights.size(), 1);
  if (total <= n) return steps;
  const u64 rest = total - n;
  u64 sum = 0;
  for (u64 w : weights) sum = saturating_add(sum, w);
  sum = std::max<u64>(sum, 1);
  std::vector<u64> remainders(weights.size());
  u64 handed = 0;
  for (std::size_t j = 0; j < weights.size(); ++j) {
    const u64 u = saturating_mul(rest, weights[j]);
    steps[j] += u / sum;
    remainders[j] = u % sum;
    handed = saturating_add(handed, u / sum);
  }
  if (handed < rest) {
    // The missing steps go one each to the stages by remainder, largest
    // first and ties by stage; any full rounds over all stages are handed
    // out at once.
    std::vector<std::size_t> order(weights.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return remainders[a] > remainders[b]; });
    const u64 missing = rest - handed;
    const u64 rounds = missing / n;
    const u64 extra = missing % n;
    for (std::size_t i = 0; i < order.size(); ++i)
      steps[order[i]] = saturating_add(steps[order[i]], rounds + (i < extra ? 1 : 0));
  }
  return steps;
}

namespace {

// Whether the batch polish step runs in phase 1 under the mode.
bool polish_runs_in_phase_one(PolishMode mode, bool stagnating) {
  return mode == PolishMode::PhaseOne || mode == PolishMode::PhasesOneAndThree ||
         (mode == PolishMode::PhaseThreeOrStalledPhaseOne && stagnating);
}

}  // namespace

u64 staged_survivors(u64 results, u32 share_ppm) {
  if (results == 0) return 0;
  const u128 wanted = (static_cast<u128>(results) * share_ppm + 999999) / 1000000;
  return std::min<u64>(results, std::max<u64>(1, clamp_u64(wanted)));
}

bool staged_mode_applies(const RunPlan& plan, u8 phase, u64 step_budget, u64 candidates, u64 stagnation) {
  if (phase != 1 || !plan.staged_batch) return false;
  const u64 stages = plan.stage_count;
  if (stages < 2 || step_budget < stages || candidates < saturating_mul(2, stages)) return false;
  if (plan.polish && plan.batch_polish) {
    // Exactly when the batch polish step would run in phase 1, the batch is
    // not staged: modes 0 and 3 always, mode 2 after a stall.
    if (polish_runs_in_phase_one(plan.polish_mode, stagnation != 0)) return false;
  }
  return true;
}

bool batch_polish_applies(const RunPlan& plan, u8 phase, u64 stagnation) {
  if (!plan.polish || !plan.batch_polish || plan.evaluation_budget) return false;
  if (phase == 3) return plan.polish_mode != PolishMode::PhaseOne;
  if (phase == 1 || phase == 2) return polish_runs_in_phase_one(plan.polish_mode, stagnation != 0);
  return false;
}

void notify_outcome_observer(OutcomeObserver* observer, const OutcomeNotice& notice) {
  if (observer) observer->notify(notice);
}

namespace detail {

void book_phase_time(WorkerStatistics& s, u8 phase, u128 d) {
  switch (phase) {
    case 0: s.phase0_time_ns += d; break;
    case 1: s.phase1_time_ns += d; break;
    case 2:
    case 3: s.phase23_time_ns += d; break;
    default: s.phase4_time_ns += d; break;
  }
}

void book_phase_evaluations(WorkerStatistics& s, u8 phase, u64 evaluations) {
  if (phase <= 1)
    s.first_evaluations += evaluations;
  else if (phase <= 3)
    s.second_evaluations += evaluations;
  else
    s.third_evaluations += evaluations;
}

}  // namespace detail

}  // namespace nesting::refined
