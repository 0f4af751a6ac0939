// The worker main loop and the run entry on the permutation test problem:
// round control, kicks and restarts, schedules, merging, determinism across
// thread counts, the evaluation-limit guard and failures of worker threads.
#include <gtest/gtest.h>

#include "refined_engine/run.hpp"
#include "refined_engine_test_support/permutation_problem.hpp"

namespace nesting::refined {
namespace {

using testing::PermutationProblem;
using State = PermutationProblem::State;

// Base settings which the tests copy and then change field by field. Several expected numbers rest
// on them, such as the last round 6 in the first test and the winning pool capacity 3 in
// ZeroWorkersRunAsOne, so a change here shifts those as well.
RunPlan small_plan() {
  RunPlan plan;
  plan.rounds = 6;
  plan.pool_capacity = 3;
  plan.neighbour_samples = 3;
  plan.first_batch_width = 2;
  plan.batch_width = 4;
  plan.stagnation_rounds = 2;
  plan.elite_capacity = 8;
  plan.learning = true;
  plan.run_mode = RunMode::Independent;
  return plan;
}

// Gives the start state and a copy with places 0 and 3 swapped. The swap needs at least four
// elements; the smallest problem in these tests has six.
std::vector<State> seeds_of(const PermutationProblem& p) {
  State other = p.start_state();
  std::swap(other[0], other[3]);
  return {p.start_state(), other};
}

// Builds a single worker state without the run entry, so that a test can call
// refined_worker_search in steps and read the counters in between. The run entry hands back only
// the finished outcome.
WorkerState<PermutationProblem> worker(const PermutationProblem& p, const RunPlan& settings) {
  return init_refined_worker(p, seeds_of(p), derive_run_plan(settings), 0, MonoClock::now(), 77, nullptr);
}

TEST(SearchLoop, RunsToTheSmallerOfTheTwoLimitsAndContinuesAcrossCalls) {
  PermutationProblem p(14);
  auto w = worker(p, small_plan());
  // The call limit 2 is below the plan's 6 rounds and therefore decides where the search stops.
  ASSERT_TRUE(refined_worker_search(w, p, 2));
  EXPECT_EQ(w.round, 2u);
  EXPECT_EQ(w.statistics.main_loop_rounds, 2u);
  // Copying the whole struct lets the comparison below catch a change in any counter, not just in
  // the round count.
  const WorkerStatistics before = w.statistics;
  ASSERT_TRUE(refined_worker_search(w, p, 2));  // nothing left below round 2
  EXPECT_EQ(w.statistics, before);
  // Now the plan's 6 is the smaller limit. The search goes on from round 2, so the counter reaches
  // 2 + 4 = 6 rather than starting again.
  ASSERT_TRUE(refined_worker_search(w, p, 100));
  EXPECT_EQ(w.round, 6u);
  EXPECT_EQ(w.statistics.main_loop_rounds, 6u);
}

TEST(SearchLoop, EveryReportedEvaluationIsCountedExactly) {
  PermutationProblem p(16);
  auto w = worker(p, small_plan());
  ASSERT_TRUE(refined_worker_search(w, p, 6));
  // The worker state is moved into the outcome, so from here on the counters must be read from o
  // and no longer from w.
  auto o = finish_refined_worker(std::move(w), p);
  // The problem keeps its own count, so the equality fails both for an evaluation that is missed
  // and for one that is booked twice.
  EXPECT_EQ(evaluation_total(o.statistics), p.local_evaluation_count());
  EXPECT_GT(o.statistics.second_evaluations, 0u);
}

TEST(SearchLoop, TargetAtTheRoundHeadEndsTheSearchBeforeAnyMemberStep) {
  PermutationProblem p(12);
  auto w = worker(p, small_plan());
  // Set only after the worker exists: its start is built without this target, and the stop has to
  // come from the head of the first round.
  p.set_target(1000000);
  ASSERT_TRUE(refined_worker_search(w, p, 6));
  // The round number jumps to the limit although no round was run, as the zero in main_loop_rounds
  // shows. A further call with the same limit would find nothing left to do.
  EXPECT_EQ(w.round, 6u);
  EXPECT_EQ(w.statistics.main_loop_rounds, 0u);
  EXPECT_EQ(w.statistics.target_stops, 1u);
  EXPECT_EQ(w.statistics.loop.member_time, 0u);
}

TEST(SearchLoop, StagnationLeadsToKickRoundsAndRestarts) {
  PermutationProblem p(6);  // small: the optimum is found at once, then the search stalls
  RunPlan plan = small_plan();
  plan.rounds = 12;
  plan.stagnation_rounds = 1;
  plan.kick_patience = 1;
  auto w = worker(p, plan);
  ASSERT_TRUE(refined_worker_search(w, p, 12));
  EXPECT_GT(w.statistics.loop.kick_rounds, 0u);
  EXPECT_GT(w.statistics.restarts, 0u);
  // The count may not run past stagnation_rounds, which is 1 here, even though the search stalls
  // for many of the twelve rounds.
  EXPECT_LE(w.stagnation_count, 1u);
  // A restart rebuilds the population, and it must not leave the worker without members.
  EXPECT_FALSE(w.population.empty());
}

TEST(SearchLoop, LearningOffLeavesTheModelUntouched) {
  PermutationProblem p(12);
  RunPlan plan = small_plan();
  plan.learning = false;
  auto w = worker(p, plan);
  ASSERT_TRUE(refined_worker_search(w, p, 6));
  // The worker keeps the baseline beside its model, so an update that reached just one of the two
  // would show here.
  EXPECT_EQ(w.learning, w.learning_baseline);
}

TEST(RunEntry, WorkerSeedsAndScheduleChoice) {
  // With run seed 0, worker i gets the multiple i + 1 of the constant, taken modulo 2^64. Worker 0
  // thus starts from the constant itself and worker 2 from three times it.
  EXPECT_EQ(worker_seed(0, 0), 0x9E3779B97F4A7C15ULL);
  EXPECT_EQ(worker_seed(0, 2), 3 * 0x9E3779B97F4A7C15ULL);
  EXPECT_EQ(worker_seed(0x9E3779B97F4A7C15ULL, 0), 0x9E3779B97F4A7C15ULL);  // 0 replaced
  struct Case {
    u8 mode;
    u64 workers;
    bool learning;
    bool vary;
    RunSchedule expected;
  };
  // Mode 1 needs more than one worker and either learning or varied plans to run in epochs. Mode 2
  // becomes a relay only with learning; varied plans alone leave it independent. The value 7 is
  // treated like 2, and 0 stays independent even with both switches on.
  for (const Case& c : std::vector<Case>{{1, 3, false, false, RunSchedule::Independent},
                                         {1, 1, true, true, RunSchedule::Independent},
                                         {1, 2, false, true, RunSchedule::Epochs},
                                         {1, 2, true, false, RunSchedule::Epochs},
                                         {2, 2, false, true, RunSchedule::Independent},
                                         {2, 2, true, false, RunSchedule::Relay},
                                         {7, 3, true, false, RunSchedule::Relay},
                                         {0, 4, true, true, RunSchedule::Independent}}) {
    RunPlan plan;
    plan.run_mode = RunMode{c.mode};
    plan.workers = c.workers;
    plan.learning = c.learning;
    plan.vary_workers = c.vary;
    // The mode is cast to int because a u8 would be printed as a character.
    EXPECT_EQ(choose_schedule(plan), c.expected) << int(c.mode) << " " << c.workers;
  }
}

TEST(RunEntry, EmptySeedsCallNothing) {
  PermutationProblem p(8);
  auto r = run_refined_workers(p, {}, small_plan());
  ASSERT_FALSE(r);
  // The error code is optional. Failures found by the engine carry one, while the thrown
  // exceptions in the last RunEntry test of this namespace block leave it empty.
  EXPECT_EQ(r.error().error, RefinedEngineError::EmptySeeds);
  EXPECT_EQ(r.error().message, "EmptySeeds");
  // A count of zero shows that the seeds are checked before the problem evaluates anything.
  EXPECT_EQ(p.evaluation_count(), 0u);
}

TEST(RunEntry, ZeroWorkersRunAsOne) {
  PermutationProblem p(8);
  RunPlan plan = small_plan();
  plan.workers = 0;
  auto r = run_refined_workers(p, seeds_of(p), plan);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statistics.worker_count, 1u);
  // The front member of the winner's population has to be the reported best.
  EXPECT_EQ(r->population.front().fingerprint, r->best.fingerprint);
  // The win_ fields describe the plan of the winning worker. The only worker here runs the base
  // plan unchanged, so the 3 from small_plan comes back.
  EXPECT_EQ(r->statistics.win_pool_capacity, 3u);
  EXPECT_TRUE(r->statistics.win_learning);
}

// What a run must reproduce: the best, the winner's population and the
// thread-independent counters.
struct RunDigest {
  u64 best = 0;
  std::vector<u64> population;
  u64 evaluations = 0;
  u64 rounds = 0;
  u64 restarts = 0;
  u64 kicks = 0;
  u64 syncs = 0;
  u64 refreshes = 0;
  u64 win_pool = 0;
  // The defaulted comparison covers each field, so a counter added to the struct joins the
  // determinism check without further code, provided digest fills it.
  friend bool operator==(const RunDigest&, const RunDigest&) = default;
};

// The braces fill the fields by position. Nearly all of them are u64, so two swapped values would
// still compile; the order must follow the struct. The empty braces hold the place of the
// population, which is filled below.
RunDigest digest(const RunOutcome<PermutationProblem>& o) {
  RunDigest d{o.best.fingerprint, {}, evaluation_total(o.statistics), o.statistics.main_loop_rounds,
              o.statistics.restarts, o.statistics.loop.kick_rounds, o.statistics.learning_syncs,
              o.statistics.learning_refreshes, o.statistics.win_pool_capacity};
  for (const auto& m : o.population) d.population.push_back(m.fingerprint);
  return d;
}

TEST(RunEntry, OutcomeDoesNotDependOnTheThreadCount) {
  struct Mode {
    u8 run_mode;
    bool vary;
    bool learning;
  };
  for (const Mode m : {Mode{0, false, true}, Mode{1, true, true}, Mode{1, false, true}, Mode{1, true, false},
                       Mode{2, false, true}}) {
    std::vector<RunDigest> digests;
    for (const Parallelism par : {Parallelism::sequential(), Parallelism::workers(2), Parallelism::workers(8),
                                  Parallelism::workers_and_candidates(3, 2)}) {
      // A new problem for each thread setting keeps the counts of one run out of the next.
      PermutationProblem p(18, 3);
      RunPlan plan = small_plan();
      plan.rounds = 10;
      // Ten rounds with a sync after every three leave a last epoch of a single round (3, 3, 3,
      // 1), and five workers do not divide evenly among two or three threads. Both uneven cases
      // have to give the same digest.
      plan.sync_rounds = 3;
      plan.workers = 5;
      plan.run_mode = RunMode{m.run_mode};
      plan.vary_workers = m.vary;
      plan.learning = m.learning;
      plan.parallelism = par;
      plan.seed = 42;
      auto r = run_refined_workers(p, seeds_of(p), plan);
      // The streamed message is evaluated only when the assertion fails, so r.error() is not
      // touched after a successful run.
      ASSERT_TRUE(r) << r.error().message;
      digests.push_back(digest(*r));
    }
    // The first digest comes from the sequential run, which serves as the reference for the
    // threaded ones.
    for (const RunDigest& d : digests) EXPECT_EQ(d, digests.front()) << int(m.run_mode) << m.vary << m.learning;
  }
}

TEST(RunEntry, EpochsPoolLearningAndReseedTheWeakestQuarter) {
  PermutationProblem p(14);
  RunPlan plan = small_plan();
  plan.run_mode = RunMode::Cooperative;
  plan.workers = 6;
  plan.rounds = 20;
  // Twenty rounds are cut into epochs of 8, 8 and 4 rounds, which gives the three epochs counted
  // below.
  plan.sync_rounds = 8;
  plan.vary_workers = true;
  plan.kick_patience = 0;  // no restarts of a worker's own
  auto r = run_refined_workers(p, seeds_of(p), plan);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statistics.learning_syncs, 6u * 3u);      // after each of three epochs
  EXPECT_EQ(r->statistics.learning_refreshes, 6u * 2u);  // after the first two only
  // A quarter of six workers is 1.5, and two are re-seeded. After two non-final epochs that makes
  // 4 restarts, and with kick_patience at 0 none of the workers' own are mixed in.
  EXPECT_EQ(r->statistics.restarts, 2u * 2u);            // two weakest after each non-final epoch
  EXPECT_EQ(r->statistics.worker_count, 6u);
}

TEST(RunEntry, HugeSettingsSaturateInsteadOfWrapping) {
  PermutationProblem p(10);
  RunPlan plan = small_plan();
  plan.run_mode = RunMode::Cooperative;
  plan.workers = 2;
  plan.vary_workers = true;
  plan.sync_rounds = kU64Max;  // one epoch: folded once, never refreshed or re-seeded
  plan.pool_capacity = kU64Max;
  plan.neighbour_samples = 2;
  plan.plan_jitter = 0;
  plan.kick_width = kU64Max;
  plan.kick_repeats = kU64Max;
  plan.kick_limit = kU64Max;
  // Stagnation after one round makes sure that the huge kick values are really used; the checks
  // for kick rounds and restarts at the end confirm it.
  plan.stagnation_rounds = 1;
  plan.kick_patience = 1;  // kick rounds and restarts with the huge values
  auto w = init_refined_worker(p, seeds_of(p), derive_run_plan(plan), 0, MonoClock::now(), 3, nullptr);
  // The capacity is part of the worker state and not of the run outcome, hence the separate
  // worker. Under these settings it must end at this bound rather than at a wrapped product.
  EXPECT_EQ(w.recent_capacity, 131072u);
  auto r = run_refined_workers(p, seeds_of(p), plan);
  ASSERT_TRUE(r);
  // Two workers times one epoch gives 2. That epoch is also the last, so no refresh follows it.
  EXPECT_EQ(r->statistics.learning_syncs, 2u);
  EXPECT_EQ(r->statistics.learning_refreshes, 0u);
  EXPECT_GT(r->statistics.loop.kick_rounds, 0u);
  EXPECT_GT(r->statistics.restarts, 0u);
}

TEST(RunEntry, EqualBestsKeepTheFirstWorkersPlan) {
  PermutationProblem p(8);
  State optimum(8);
  for (u16 i = 0; i < 8; ++i) optimum[i] = i;  // cost 0: no worker can do better
  RunPlan plan = small_plan();
  plan.run_mode = RunMode::Cooperative;
  plan.workers = 4;
  plan.vary_workers = true;
  plan.plan_jitter = 3;
  // An interval above the plan's six rounds leaves a single epoch, so no re-seeding or refresh
  // takes place before the winner is chosen.
  plan.sync_rounds = 100;
  auto r = run_refined_workers(p, {optimum}, plan);
  ASSERT_TRUE(r);
  EXPECT_EQ(p.objective(r->best.evaluation).cost, 0);
  // The expected plan is computed with the engine's own functions instead of literals, so the test
  // does not depend on the particular jitter values.
  const RunPlan first = derive_worker_plan(derive_run_plan(plan), 0, 0, plan.learning);
  bool later_differs = false;  // otherwise the test could not tell the workers apart
  for (u64 i = 1; i < 4; ++i) {
    const RunPlan other = derive_worker_plan(derive_run_plan(plan), 0, i, plan.learning);
    later_differs = later_differs || other.pool_capacity != first.pool_capacity ||
                    other.neighbour_samples != first.neighbour_samples || other.kick_width != first.kick_width;
  }
  ASSERT_TRUE(later_differs);
  // All bests tie at cost 0. A merge that replaced the winner on equality would report a later
  // worker's plan, and these checks would fail.
  EXPECT_EQ(r->statistics.win_pool_capacity, first.pool_capacity);
  EXPECT_EQ(r->statistics.win_neighbour_samples, first.neighbour_samples);
  EXPECT_EQ(r->statistics.win_kick_width, first.kick_width);
  EXPECT_EQ(r->statistics.win_stagnation_rounds, first.stagnation_rounds);
}

TEST(RunEntry, RelayHandsTheModelOn) {
  PermutationProblem p(14);
  RunPlan plan = small_plan();
  plan.run_mode = RunMode::Relay;
  plan.workers = 3;
  auto r = run_refined_workers(p, seeds_of(p), plan);
  ASSERT_TRUE(r);
  // In the chain of three, each worker but the last hands its model on and each but the first
  // takes one over, hence two of both.
  EXPECT_EQ(r->statistics.learning_syncs, 2u);      // 1, 1, 0
  EXPECT_EQ(r->statistics.learning_refreshes, 2u);  // 0, 1, 1
}

TEST(RunEntry, EvaluationLimitGuardFiresOnlyOnAnOverrun) {
  for (const bool overrun : {false, true}) {
    for (const Parallelism par : {Parallelism::sequential(), Parallelism::workers(4)}) {
      PermutationProblem p(14);
      p.set_overrun(overrun);
      RunPlan plan = small_plan();
      plan.workers = 3;
      // The budget holds for each worker and not for the run, so three workers may use up to 600
      // evaluations together.
      plan.evaluation_budget = 200;
      plan.parallelism = par;
      auto r = run_refined_workers(p, seeds_of(p), plan);
      if (overrun) {
        ASSERT_FALSE(r);
        // The code and the message are the same for sequential and threaded runs, unlike the
        // messages for thrown exceptions, which depend on the schedule.
        EXPECT_EQ(r.error().error, RefinedEngineError::LocalSearchEvaluationLimitExceeded);
        EXPECT_EQ(r.error().message, "LocalSearchEvaluationLimitExceeded");
      } else {
        ASSERT_TRUE(r) << r.error().message;
        // Each worker keeps to its budget.
        EXPECT_LE(evaluation_total(r->statistics), 3u * 200u);
      }
    }
  }
}

TEST(RunEntry, ACancelledRunStillReturnsItsBest) {
  PermutationProblem p(10);
  RunPlan plan = small_plan();
  plan.workers = 2;
  // The flag is already set when the run starts, so no round is begun. Each of the two workers
  // books one cancel stop, and the best then comes from the seeds.
  plan.cancel_flag = std::make_shared<std::atomic<bool>>(true);
  auto r = run_refined_workers(p, seeds_of(p), plan);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statistics.cancel_stops, 2u);
  EXPECT_EQ(r->statistics.main_loop_rounds, 0u);
}

TEST(RunEntry, AThrowingProblemFailsTheRunWithoutLeavingIt) {
  struct Case {
    u8 run_mode;
    bool vary;
    Parallelism par;
    std::string_view message;
  };
  // The message tells where the exception was caught. Threaded runs have one text for independent
  // workers and another for epochs, while sequential runs give the same text in all three modes.
  for (const Case& c : std::vector<Case>{{0, false, Parallelism::workers(3), kParallelRunPanicked},
                                         {0, false, Parallelism::sequential(), kWorkerPanicked},
                                         {1, true, Parallelism::workers(3), kScopedThreadPanicked},
                                         {1, true, Parallelism::sequential(), kWorkerPanicked},
                                         {2, false, Parallelism::sequential(), kWorkerPanicked}}) {
    PermutationProblem p(10);
    RunPlan plan = small_plan();
    plan.workers = 3;
    plan.run_mode = RunMode{c.run_mode};
    plan.vary_workers = c.vary;
    plan.parallelism = c.par;
    p.set_throw_in_worker(1, 1);  // worker 1 fails in its first candidate batch
    auto r = run_refined_workers(p, seeds_of(p), plan);
    ASSERT_FALSE(r);
    // An exception has no engine error code; callers can tell it from an engine error by the empty
    // optional and have just the message to go by.
    EXPECT_FALSE(r.error().error.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
}

}  // namespace
}  // namespace nesting::refined

namespace nesting::refined {
namespace {

// The test problem with a per-thread worker scope: every local search checks
// that its thread serves the worker that asked for it.
thread_local std::optional<u64> scoped_worker;

class ScopedProblem : public testing::PermutationProblem {
 public:
  using PermutationProblem::PermutationProblem;
  using Hooks = testing::PermutationHooksWith<Hook::worker_scope>;

  // The value is stored per thread, so it tells only about the thread that makes the call. An
  // empty optional means that the thread serves no worker.
  void worker_scope(std::optional<u64> worker) const { scoped_worker = worker; }
  SeedOutcome<State> seed_states(State state, const SeedLimits& limits, const SeedContext& ctx) const {
    calls_->fetch_add(1);
    // An empty optional differs from any worker number, so a search on a thread that never entered
    // a scope counts as a stray, just like one in the scope of a wrong worker.
    if (scoped_worker != ctx.worker) strays_->fetch_add(1);
    return PermutationProblem::seed_states(std::move(state), limits, ctx);
  }
  u64 calls() const { return calls_->load(); }
  u64 strays() const { return strays_->load(); }

 private:
  // The counters are shared by all copies of the problem and can be raised from const methods.
  // They are atomic because several threads count at once.
  std::shared_ptr<std::atomic<u64>> calls_ = std::make_shared<std::atomic<u64>>(0);
  std::shared_ptr<std::atomic<u64>> strays_ = std::make_shared<std::atomic<u64>>(0);
};
static_assert(OfferedHooksMatch<ScopedProblem>);

TEST(RunEntry, EveryHookCallRunsInTheScopeOfItsWorker) {
  for (const RunMode mode : {RunMode::Independent, RunMode::Cooperative, RunMode::Relay}) {
    // The candidate settings matter most here: a helper thread that takes over part of a worker's
    // batch must enter that worker's scope too.
    for (const Parallelism par : {Parallelism::sequential(), Parallelism::workers(3),
                                  Parallelism::candidates(3), Parallelism::workers_and_candidates(2, 3)}) {
      ScopedProblem p(16);
      RunPlan plan = small_plan();
      plan.workers = 4;
      plan.rounds = 6;
      // Six rounds with a sync after every two give three epochs in the cooperative mode, so
      // scopes are also checked after a thread has passed through a sync.
      plan.sync_rounds = 2;
      plan.run_mode = mode;
      plan.vary_workers = true;
      plan.parallelism = par;
      auto r = run_refined_workers(p, seeds_of(p), plan);
      ASSERT_TRUE(r) << r.error().message;
      // Without this check a run that made no local search at all would pass with zero strays.
      EXPECT_GT(p.calls(), 0u);
      EXPECT_EQ(p.strays(), 0u) << int(mode);
      // The calling thread serves no worker once the run is over.
      EXPECT_FALSE(scoped_worker.has_value());
    }
  }
}

}  // namespace
}  // namespace nesting::refined
