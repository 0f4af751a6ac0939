// The run plan: every setting of one engine run (limits, shape of the run,
// worker tuning values), its normalisation and the derivation of varied
// worker plans. The same record serves as solver settings, normalised run
// plan and worker plan.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "refined_engine/operator_stats.hpp"
#include "refined_engine/types.hpp"

namespace nesting::refined {

struct OutcomeNotice;

// Receives one notice per settled candidate; shared by every worker of a
// run, so an implementation must accept concurrent calls.
class OutcomeObserver {
 public:
  virtual ~OutcomeObserver() = default;
  virtual void notify(const OutcomeNotice& notice) = 0;
};

// A duration as whole seconds and nanoseconds, compared in that order.
struct RunDuration {
  u64 seconds = 0;
  u32 nanos = 0;
  friend constexpr auto operator<=>(const RunDuration&, const RunDuration&) = default;
};

// `time` as a run duration; a negative time is none.
template <class Rep, class Period>
constexpr RunDuration run_duration(std::chrono::duration<Rep, Period> time) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time).count();
  const u64 total = ns < 0 ? 0 : static_cast<u64>(ns);
  return RunDuration{total / 1'000'000'000, static_cast<u32>(total % 1'000'000'000)};
}

// Thread policy of a run. Counts of 0 are taken as 1.
struct Parallelism {
  enum class Kind : u8 { Sequential, Workers, Candidates, WorkersAndCandidates };
  Kind kind = Kind::Sequential;
  u64 n = 1;
  u64 m = 1;

  static Parallelism sequential() { return {}; }
  static Parallelism workers(u64 n) { return {Kind::Workers, n, 1}; }
  static Parallelism candidates(u64 n) { return {Kind::Candidates, n, 1}; }
  static Parallelism workers_and_candidates(u64 n, u64 m) { return {Kind::WorkersAndCandidates, n, m}; }
  friend bool operator==(const Parallelism&, const Parallelism&) = default;
};

// When the polish step runs, by phase: phase 1 is the member step at the
// start of a round and the first candidate batches, phase 3 the kick round.
// Values above 3 never run it.
enum class PolishMode : u8 {
  PhaseOne = 0,                     // phase 1 only
  PhaseThree = 1,                   // phase 3 only
  PhaseThreeOrStalledPhaseOne = 2,  // phase 3, and phase 1 once the worker stagnates
  PhasesOneAndThree = 3,            // phases 1 and 3
};

// How the workers of a run relate: each on its own, cooperating in epochs,
// or handing the learning model on in a relay. Every value above Relay acts
// as Relay.
enum class RunMode : u8 { Independent = 0, Cooperative = 1, Relay = 2 };

inline constexpr bool is_relay(RunMode m) { return static_cast<u8>(m) >= static_cast<u8>(RunMode::Relay); }

struct RunPlan {
  // Limits and shared handles.
  std::optional<u64> candidate_budget;
  std::optional<u64> evaluation_budget;
  std::optional<RunDuration> time_limit;
  std::shared_ptr<const std::atomic<bool>> cancel_flag;  // read only
  std::shared_ptr<OutcomeObserver> observer;
  std::optional<OperatorPrior> operator_prior;

  // Shape of the run.
  u64 workers = 1;
  Parallelism parallelism;
  u64 rounds = 64;
  u64 sync_rounds = 8;
  RunMode run_mode = RunMode::Cooperative;
  bool learning = false;
  bool vary_workers = false;
  u64 plan_jitter = 1;
  u64 seed = 0xC0DE202655AA7711ULL;
  u64 learning_capacity = 65536;

  // Worker search values.
  u64 stagnation_rounds = 16;
  u64 pool_capacity = 4;
  u64 pool_elite_slots = 1;
  u64 neighbour_samples = 8;
  u64 neighbour_moves = 6;
  bool scale_polish_allowance = true;
  u64 signature_prefix_length = 16;
  u64 first_batch_width = 4;
  u64 batch_width = 16;
  u64 stage_count = 3;
  bool staged_batch = false;
  double local_search_fraction = 0.0;
  u32 batch_share_ppm = 500000;
  bool batch_polish = false;
  u32 intensify_share_ppm = 250000;
  u32 band_threshold_ppm = 200000;
  bool band_admission = true;
  u64 kick_width = 2;
  u64 kick_repeats = 4;
  u64 kick_patience = 3;
  u64 kick_spread = 2;
  u64 kick_limit = 16;
  u32 kick_share_ppm = 500000;
  bool kick_step_by_class_score = true;  // the kick planner sizes steps by the best-scoring step class
  bool escalated_repair = false;         // kick rounds also offer the escalated repair
  u64 signature_capacity = 4096;
  u64 pair_capacity = 4096;
  u64 elite_capacity = 64;
  bool polish = false;
  PolishMode polish_mode = PolishMode::PhaseThreeOrStalledPhaseOne;
  u64 polish_width = 8;
  u64 polish_depth = 8;
  std::optional<u64> polish_limit;
  std::optional<u64> polish_second_limit;
  u64 polish_rounds = 0;
  bool polish_flag = false;
  // Final exact pass of a problem that offers local_improve: candidates per
  // state (0 turns the pass off) and the factor of its effort.
  u64 final_exact_budget = 2;
  u64 exact_effort_factor = 16;
  // Final phase: after its last round a worker runs one more pass of the
  // kick round's operators over its population with these settings (step
  // base, most recombination children per member, whether the exact operator
  // of local_improve is listed, the operator plan's step sizing and share
  // cap, the depth limit on the kicks without gain), in place of the final
  // exact pass. Off by default.
  bool final_phase = false;
  u64 final_step_base = 2;
  u64 random_operator_cap = 2;
  bool exact_enabled = true;
  bool schedule_switch = true;
  u32 schedule_ppm = 500000;
  u64 depth_limit = 4;

  // Candidate credit: children of member steps and kick rounds carry their
  // member's reference objective, and candidate batches get band limits.
  // Read by the member step, the kick round and the batch band limit.
  bool credit_candidates = true;

  // Carried and normalised so that a solver's settings keep their full
  // shape; no engine operation reads these five.
  u64 reserve_a = 1;
  u64 reserve_b = 1;
  u64 reserve_c = 1;
  u64 reserve_d = 512;
  u64 reserve_e = 2048;

  // Values compare equal when every setting is equal and both plans share
  // the same handles.
  friend bool operator==(const RunPlan&, const RunPlan&) = default;
};

// The normalised copy of a solver's settings; normalising twice changes nothing.
RunPlan derive_run_plan(const RunPlan& settings);

// The plan of one worker, varied from `plan` by a generator seeded from the
// plan's seed, the epoch number and the worker index.
RunPlan derive_worker_plan(const RunPlan& plan, u64 epoch, u64 worker_index, bool learning_allowed);

// The seed of the variation generator of derive_worker_plan (never 0).
u64 worker_plan_seed(u64 seed, u64 epoch, u64 worker_index);

// local_search_fraction as parts per million for the problem's searches:
// value times 1e6, clamped to 0..2^32-1, truncated.
u32 fraction_ppm(double local_search_fraction);

// Worker threads of the run entry (workers(n) and workers_and_candidates(n, m)),
// and threads of one candidate batch for `tasks` tasks.
u64 worker_thread_limit(const RunPlan& plan);
u64 batch_thread_count(const RunPlan& plan, u64 tasks);

}  // namespace nesting::refined
