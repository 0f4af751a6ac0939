// Stop tests, their one-time booking, and the bounded seen sets.
#include <gtest/gtest.h>

#include <vector>

#include "refined_engine/stop.hpp"
#include "stop_at.hpp"

namespace nesting::refined {
namespace {

// Carries only the two fields that the set helpers read, which lets them run here without a
// problem type or full candidate records.
struct Rec {
  u64 fingerprint;
  u64 signature;
};

TEST(StopTests, NoLimitsNeverStop) {
  RunPlan plan;
  StopClock clock{MonoClock::now(), false};
  WorkerStatistics s;
  // With the counters at their maximum, a missing budget that was treated as a very large number
  // would stop the search here.
  s.candidate_evaluations = kU64Max;
  s.first_evaluations = kU64Max;
  EXPECT_FALSE(search_should_stop(clock, plan, s));
  EXPECT_FALSE(worker_should_stop(clock, plan, s));
  EXPECT_EQ(s.stop_count, 0u);
}

TEST(StopTests, CancelWinsAndIsBookedOnce) {
  RunPlan plan;
  plan.cancel_flag = std::make_shared<std::atomic<bool>>(true);
  // A budget of 0 is used up before the first candidate, so two stop reasons hold at once. The
  // cancel flag must be the one booked.
  plan.candidate_budget = 0;
  StopClock clock{MonoClock::now(), false};
  WorkerStatistics s;
  EXPECT_TRUE(search_should_stop(clock, plan, s));
  // The repeated call still reports the stop but must not book it a second time.
  EXPECT_TRUE(search_should_stop(clock, plan, s));
  EXPECT_EQ(s.stop_count, 1u);
  EXPECT_EQ(s.cancel_stops, 1u);
  EXPECT_EQ(s.candidate_budget_stops, 0u);
}

TEST(StopTests, TimeLimitMeasuredFromStart) {
  RunPlan plan;
  plan.time_limit = RunDuration{0, 0};
  const auto start = MonoClock::now();
  StopClock clock{start, false};
  WorkerStatistics s;
  EXPECT_TRUE(search_should_stop(clock, plan, s));
  // The search test above has already booked this stop, so the worker test on the same clock
  // returns true without adding to the counts.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(worker_should_stop(clock, plan, s));
  EXPECT_EQ(s.time_stops, 1u);
  EXPECT_EQ(s.stop_count, 1u);

  plan.time_limit = RunDuration{2, 500};
  StopClock c2{start, false};
  // The limit is 2 * 1000000000 + 500 ns. One nanosecond less goes on and exactly the limit stops,
  // so the comparison is inclusive. A fresh clock is used because the first one has already
  // stopped.
  EXPECT_FALSE(search_should_stop_at(c2, plan, s, start + std::chrono::nanoseconds(2'000'000'499)));
  EXPECT_TRUE(search_should_stop_at(c2, plan, s, start + std::chrono::nanoseconds(2'000'000'500)));
  // A clock reading before the start counts as no time elapsed.
  StopClock c3{start, false};
  EXPECT_FALSE(search_should_stop_at(c3, plan, s, start - std::chrono::seconds(5)));
}

TEST(StopTests, EvaluationBudgetSaturatingSum) {
  RunPlan plan;
  plan.evaluation_budget = 10;
  StopClock clock{MonoClock::now(), false};
  WorkerStatistics s;
  s.first_evaluations = 4;
  s.second_evaluations = 3;
  s.third_evaluations = 2;
  // 4 + 3 + 2 = 9 stays under the budget of 10. Raising the third counter to 3 reaches it exactly,
  // which is enough to stop.
  EXPECT_FALSE(search_should_stop(clock, plan, s));
  s.third_evaluations = 3;
  EXPECT_TRUE(search_should_stop(clock, plan, s));
  EXPECT_EQ(s.evaluation_budget_stops, 1u);

  StopClock c2{MonoClock::now(), false};
  WorkerStatistics w;
  // A wrapping sum would come to 0 and miss the budget. The saturated sum stays at the maximum and
  // meets it.
  w.first_evaluations = kU64Max;
  w.second_evaluations = 1;
  plan.evaluation_budget = kU64Max;
  EXPECT_TRUE(worker_should_stop(c2, plan, w));
}

TEST(StopTests, WorkerTestIgnoresCandidateBudgetAndLaterCancelBooksNothing) {
  RunPlan plan;
  plan.candidate_budget = 5;
  StopClock clock{MonoClock::now(), false};
  WorkerStatistics s;
  s.candidate_evaluations = 5;
  // All 5 candidates are spent, yet only the search test looks at that budget, so the worker test
  // lets the worker go on.
  EXPECT_FALSE(worker_should_stop(clock, plan, s));
  EXPECT_TRUE(search_should_stop(clock, plan, s));
  EXPECT_EQ(s.candidate_budget_stops, 1u);
  // A cancel raised after the budget stop was booked keeps the answer true, but the first reason
  // remains the only one counted.
  plan.cancel_flag = std::make_shared<std::atomic<bool>>(true);
  EXPECT_TRUE(search_should_stop(clock, plan, s));
  EXPECT_EQ(s.cancel_stops, 0u);
  EXPECT_EQ(s.stop_count, 1u);
}

TEST(BoundedSets, FifoByFirstInsertion) {
  BoundedFifoSet set(2);
  EXPECT_TRUE(bounded_seen_set_insert(set, 1));
  EXPECT_TRUE(bounded_seen_set_insert(set, 2));
  EXPECT_TRUE(bounded_seen_set_insert(set, 3));
  EXPECT_FALSE(set.contains(1));
  // Inserting a present key returns false and does not renew its age. Key 2 is still the oldest,
  // so inserting 4 evicts 2 and keeps 3, unlike a least-recently-used set.
  EXPECT_FALSE(bounded_seen_set_insert(set, 2));
  EXPECT_TRUE(bounded_seen_set_insert(set, 4));
  EXPECT_TRUE(set.contains(3));
  EXPECT_TRUE(set.contains(4));
  EXPECT_FALSE(set.contains(2));
  EXPECT_EQ(set.size(), 2u);
}

TEST(BoundedSets, RememberFingerprintsAndDistinctSignatures) {
  FifoKeys recent;
  std::vector<Rec> recs{{11, 7}, {12, 7}, {13, 9}, {14, 1}, {15, 1}};
  // With room for 3 keys, the five fingerprints go in by record order and the first two, 11 and
  // 12, are pushed out.
  remember_fingerprints(recent, 3, 10, recs);
  EXPECT_EQ(recent.size(), 3u);
  for (u64 k : {13u, 14u, 15u}) EXPECT_TRUE(recent.contains(k));
  EXPECT_EQ(distinct_signature_count(std::vector<Rec>{{1, 7}, {2, 7}, {3, 9}}), 2u);
  EXPECT_EQ(distinct_signature_count(std::vector<Rec>{}), 0u);
}

TEST(BoundedSets, RecentCapacitySaturatesAndClamps) {
  RunPlan p;
  p.rounds = 1;
  p.pool_capacity = 1;
  p.neighbour_samples = 1;
  EXPECT_EQ(recent_fingerprint_capacity(p), 64u);  // 4 * 8 clamps up to 64
  p.rounds = 64;
  p.pool_capacity = 4;
  p.neighbour_samples = 8;
  EXPECT_EQ(recent_fingerprint_capacity(p), 8192u);
  // Factors this large must saturate. A wrapped product could turn out small and miss the upper
  // clamp of 131072.
  p.pool_capacity = kU64Max;
  p.neighbour_samples = kU64Max;
  EXPECT_EQ(recent_fingerprint_capacity(p), 131072u);
}

}  // namespace
}  // namespace nesting::refined
