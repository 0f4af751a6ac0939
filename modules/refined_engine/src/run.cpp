// The run entry's non-template parts: error names and display, worker seeds
// and the choice of schedule.
#include "refined_engine/run.hpp"

namespace nesting::refined {

std::string_view engine_error_name(RefinedEngineError e) {
  switch (e) {
    case RefinedEngineError::EmptySeeds: return "EmptySeeds";
    case RefinedEngineError::UnsupportedLocalSearchEvaluationLimit: return "UnsupportedLocalSearchEvaluationLimit";
    case RefinedEngineError::LocalSearchEvaluationLimitExceeded: return "LocalSearchEvaluationLimitExceeded";
  }
  return "";
}

std::string describe(const RunError& e) { return e.message; }

// Adding 1 to the index keeps worker 0 from simply reusing the run's seed. A zero result is
// replaced, since an xorshift generator never leaves the zero state.
u64 worker_seed(u64 seed, u64 worker_index) {
  const u64 s = seed ^ ((worker_index + 1) * 0x9E3779B97F4A7C15ULL);
  return s == 0 ? 0x9E3779B97F4A7C15ULL : s;
}

// Cooperative and relay modes take effect only with at least two workers and their extra
// condition; everything else runs independently. Varying the workers suffices for epochs, whereas
// a relay needs learning.
RunSchedule choose_schedule(const RunPlan& plan) {
  if (plan.workers < 2) return RunSchedule::Independent;
  if (plan.run_mode == RunMode::Cooperative && (plan.learning || plan.vary_workers)) return RunSchedule::Epochs;
  if (is_relay(plan.run_mode) && plan.learning) return RunSchedule::Relay;
  return RunSchedule::Independent;
}

}  // namespace nesting::refined
