// Run plan normalisation, worker plan variation and thread counts.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "refined_engine/run_plan.hpp"

namespace nesting::refined {
namespace {

// Writes 0 through a list of field addresses, so the result does not depend on the defaults of
// RunPlan. A count field added to the plan needs an entry here too, or it keeps its default and
// the zero tests pass it by.
RunPlan zero_counts() {
  RunPlan s;
  for (u64* f : {&s.workers, &s.rounds, &s.stagnation_rounds, &s.pool_capacity, &s.neighbour_samples,
                 &s.neighbour_moves, &s.signature_prefix_length, &s.reserve_a, &s.batch_width, &s.kick_width,
                 &s.sync_rounds, &s.polish_width, &s.polish_depth, &s.reserve_b, &s.reserve_c, &s.reserve_d,
                 &s.reserve_e, &s.signature_capacity, &s.learning_capacity, &s.pair_capacity, &s.kick_limit,
                 &s.pool_elite_slots, &s.stage_count, &s.first_batch_width, &s.kick_repeats, &s.kick_patience,
                 &s.kick_spread, &s.elite_capacity, &s.polish_rounds})
    *f = 0;
  s.batch_share_ppm = s.band_threshold_ppm = s.intensify_share_ppm = s.kick_share_ppm = 0;
  return s;
}

TEST(RunPlan, ZeroCountsNormaliseToOnesAndKeepZeroAllowedFields) {
  const RunPlan p = derive_run_plan(zero_counts());
  EXPECT_EQ(p.workers, 1u);
  EXPECT_EQ(p.rounds, 1u);
  EXPECT_EQ(p.kick_limit, 1u);
  EXPECT_EQ(p.reserve_e, 1u);
  // The slots are also kept below the pool capacity, which has just become 1, so 0 is the only
  // value left.
  EXPECT_EQ(p.pool_elite_slots, 0u);
  // The one count here whose lower bound is 2.
  EXPECT_EQ(p.stage_count, 2u);
  EXPECT_EQ(p.first_batch_width, 0u);
  EXPECT_EQ(p.kick_repeats, 0u);
  EXPECT_EQ(p.kick_patience, 0u);
  EXPECT_EQ(p.kick_spread, 0u);
  EXPECT_EQ(p.elite_capacity, 0u);
  EXPECT_EQ(p.polish_rounds, 0u);
  EXPECT_EQ(p.batch_share_ppm, 1u);
  EXPECT_EQ(p.kick_share_ppm, 1u);
}

TEST(RunPlan, EliteSlotsSharesFractionAndIdempotence) {
  struct Case {
    // The slots are cut to the pool capacity less one: 9 slots in a pool of 5 become 4, while 1
    // slot in a pool of 4 stays. A pool of 0 is raised to 1 first, so its 3 slots become 0.
    u64 pool, slots, expect;
  } cases[] = {{1, 5, 0}, {5, 9, 4}, {4, 1, 1}, {0, 3, 0}};
  for (const auto& c : cases) {
    RunPlan s;
    s.pool_capacity = c.pool;
    s.pool_elite_slots = c.slots;
    EXPECT_EQ(derive_run_plan(s).pool_elite_slots, c.expect) << c.pool << " " << c.slots;
  }
  RunPlan s;
  s.intensify_share_ppm = 1000001;
  s.local_search_fraction = -0.5;
  s.stage_count = 7;
  RunPlan p = derive_run_plan(s);
  EXPECT_EQ(p.intensify_share_ppm, 1000000u);
  EXPECT_EQ(p.local_search_fraction, 0.0);
  EXPECT_EQ(p.stage_count, 7u);
  // Every ordered comparison with NaN is false, so clamping by comparisons alone can let it
  // through; it has to end as 0.
  s.local_search_fraction = std::nan("");
  EXPECT_EQ(derive_run_plan(s).local_search_fraction, 0.0);
  const RunPlan once = derive_run_plan(zero_counts());
  // A plan may be normalised a second time without changing.
  EXPECT_EQ(derive_run_plan(once), once);
}

TEST(RunPlan, CopiesSharePriorIsDeep) {
  RunPlan s;
  s.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  s.operator_prior = OperatorPrior{};
  RunPlan p = derive_run_plan(s);
  // The pointer itself is compared: a copy of the plan sees a cancel request only if it holds the
  // same flag.
  EXPECT_EQ(p.cancel_flag.get(), s.cancel_flag.get());
  // Writing into the copy must not reach the source, so one plan cannot alter the prior of
  // another.
  p.operator_prior->sampled_counters[0] = 9;
  EXPECT_EQ(s.operator_prior->sampled_counters[0], 0u);
}

TEST(WorkerPlan, PureAndSeededPerWorker) {
  RunPlan base = derive_run_plan(RunPlan{});
  EXPECT_EQ(derive_worker_plan(base, 0, 1, true), derive_worker_plan(base, 0, 1, true));
  EXPECT_NE(worker_plan_seed(base.seed, 0, 0), worker_plan_seed(base.seed, 0, 1));
  // A seed that mixes to 0 takes the fixed replacement.
  const u64 zero_seed = (1 * 0xA0761D6478BD642FULL) ^ (1 * 0xE7037ED1A0B428DBULL);
  EXPECT_EQ(worker_plan_seed(zero_seed, 0, 0), 0x9E3779B97F4A7C15ULL);
}

TEST(WorkerPlan, JitterZeroChangesOnlyStagnationLearningAndBandFlag) {
  RunPlan base;
  base.plan_jitter = 0;
  base = derive_run_plan(base);
  for (u64 w = 0; w < 20; ++w) {
    RunPlan p = derive_worker_plan(base, 3, w, true);
    // The three fields that may differ are set back first. The comparison of whole plans then
    // catches a change in any other field.
    p.stagnation_rounds = base.stagnation_rounds;
    p.learning = base.learning;
    p.band_admission = base.band_admission;
    EXPECT_EQ(p, base);
  }
}

TEST(WorkerPlan, JitterKeepsValuesInRangeWithoutWrapping) {
  RunPlan base;
  base.pool_capacity = 1;
  base.neighbour_samples = kU64Max;
  base.stagnation_rounds = u64{1} << 63;
  base = derive_run_plan(base);
  std::set<u64> pools;
  std::set<u64> stag;
  int learning_on = 0;
  for (u64 w = 0; w < 400; ++w) {
    const RunPlan p = derive_worker_plan(base, 0, w, true);
    pools.insert(p.pool_capacity);
    stag.insert(p.stagnation_rounds);
    // One step up from the maximum has to saturate, and one step down gives the maximum less one.
    // A wrapped value would be near 0 and fail.
    EXPECT_GE(p.neighbour_samples, kU64Max - 1);
    EXPECT_GE(p.kick_width, 1u);
    learning_on += p.learning ? 1 : 0;
    EXPECT_FALSE(derive_worker_plan(base, 0, w, false).learning);
  }
  // The step down from 1 is lifted back to 1, so no worker gets an empty pool.
  EXPECT_EQ(pools, (std::set<u64>{1, 2}));
  // The value is halved, kept or doubled: 2^62, 2^63, or 2^64, which does not fit and becomes the
  // maximum.
  EXPECT_EQ(stag, (std::set<u64>{u64{1} << 62, u64{1} << 63, kU64Max}));
  // About half of the 400 workers learn. The plans depend only on their inputs, so the count is
  // the same on each run and these wide limits cannot fail at random.
  EXPECT_GT(learning_on, 150);
  EXPECT_LT(learning_on, 250);
  // Huge jitter: the modulus is 2^64 - 1 and nothing overflows.
  base.plan_jitter = kU64Max;
  const RunPlan p = derive_worker_plan(base, 0, 0, false);
  EXPECT_GE(p.pool_capacity, 1u);
  base.stagnation_rounds = 1;
  // The huge jitter does not reach the stagnation rounds; they are at most doubled, so 1 gives 2
  // at the highest.
  for (u64 w = 0; w < 30; ++w) EXPECT_LE(derive_worker_plan(base, 0, w, false).stagnation_rounds, 2u);
}

TEST(RunPlan, FractionAndThreadCounts) {
  EXPECT_EQ(fraction_ppm(0.25), 250000u);
  // 5000 would be 5000000000 ppm, more than 32 bits hold, so the result stops at 2^32 - 1.
  EXPECT_EQ(fraction_ppm(5000.0), 4294967295u);
  EXPECT_EQ(fraction_ppm(0.0), 0u);
  RunPlan p;
  p.workers = 3;
  p.parallelism = Parallelism::workers(8);
  // The smaller of 3 workers and 8 threads. Threads given to workers do not spill over to the
  // batch, which stays at 1.
  EXPECT_EQ(worker_thread_limit(p), 3u);
  EXPECT_EQ(batch_thread_count(p, 10), 1u);
  p.parallelism = Parallelism::candidates(4);
  EXPECT_EQ(worker_thread_limit(p), 1u);
  EXPECT_EQ(batch_thread_count(p, 10), 4u);
  // No more threads than candidates, so a batch of 3 uses 3 of the 4.
  EXPECT_EQ(batch_thread_count(p, 3), 3u);
  p.parallelism = Parallelism::candidates(0);
  // A thread count of 0 is raised to 1, so the batch is still worked on.
  EXPECT_EQ(batch_thread_count(p, 10), 1u);
  p.parallelism = Parallelism::workers_and_candidates(2, 5);
  EXPECT_EQ(worker_thread_limit(p), 2u);
  EXPECT_EQ(batch_thread_count(p, 10), 5u);
}

}  // namespace
}  // namespace nesting::refined
