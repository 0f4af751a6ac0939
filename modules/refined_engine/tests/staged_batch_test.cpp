// Staged candidate batches: the split of the step budget over the stages,
// the entry conditions, pruning with the copy of each stage's best, budget
// cuts and stops between stages, and results independent of the threads.
#include <gtest/gtest.h>

#include <numeric>

#include "refined_engine/batch.hpp"
#include "refined_engine_test_support/table_problem.hpp"

namespace nesting::refined {
namespace {

using testing::entry_of;
using testing::item;
using testing::Item;
using testing::TableProblem;
using Entries = std::vector<BatchCandidate<TableProblem>>;
using Results = std::vector<BatchResult<TableProblem>>;

TEST(StagePlan, SplitsByWeightsWithLargestRemainders) {
  struct Case {
    u64 total;
    u64 stages;
    std::vector<u64> steps;
  };
  const Case cases[] = {
      {6, 3, {2, 2, 2}},  {9, 3, {3, 2, 4}},       {10, 3, {3, 3, 4}}, {18, 3, {5, 5, 8}},
      {20, 4, {3, 3, 3, 11}}, {7, 2, {4, 3}},       {4, 4, {1, 1, 1, 1}}, {3, 4, {}},
      {5, 0, {}},         {2, 2, {1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_stage_steps(c.total, c.stages), c.steps) << c.total << "/" << c.stages;
  // Huge budgets and many stages: no overflow, no endless hand-out, the sum is kept.
  for (u64 stages : {3u, 64u, 70u}) {
    const std::vector<u64> steps = plan_stage_steps(kU64Max, stages);
    ASSERT_EQ(steps.size(), stages);
    u128 sum = 0;
    for (u64 s : steps) sum += s;
    EXPECT_EQ(sum, static_cast<u128>(kU64Max)) << stages;
  }
}

TEST(StagePlan, SurvivorsAndEntryConditions) {
  EXPECT_EQ(staged_survivors(0, 500000), 0u);
  EXPECT_EQ(staged_survivors(8, 500000), 4u);
  EXPECT_EQ(staged_survivors(5, 500000), 3u);
  EXPECT_EQ(staged_survivors(8, 1), 1u);
  EXPECT_EQ(staged_survivors(8, 1000000), 8u);
  EXPECT_EQ(staged_survivors(kU64Max, 4000000000u), kU64Max);

  RunPlan plan;
  plan.staged_batch = true;
  plan.stage_count = 3;
  EXPECT_TRUE(staged_mode_applies(plan, 1, 3, 6, 0));
  EXPECT_FALSE(staged_mode_applies(plan, 2, 3, 6, 0));  // phase 1 only
  EXPECT_FALSE(staged_mode_applies(plan, 1, 2, 6, 0));  // fewer steps than stages
  EXPECT_FALSE(staged_mode_applies(plan, 1, 3, 5, 0));  // fewer than two candidates per stage
  plan.stage_count = kU64Max;                           // 2 x L saturates
  EXPECT_FALSE(staged_mode_applies(plan, 1, kU64Max, 1000, 0));
  plan.stage_count = 3;
  plan.polish = true;
  plan.batch_polish = true;
  const std::pair<u8, u64> polish_cases[] = {{0, 0}, {3, 0}, {2, 1}};
  for (auto [mode, stagnation] : polish_cases) {
    plan.polish_mode = PolishMode{mode};
    EXPECT_FALSE(staged_mode_applies(plan, 1, 3, 6, stagnation)) << int(mode);
  }
  plan.polish_mode = PolishMode::PhaseThree;
  EXPECT_TRUE(staged_mode_applies(plan, 1, 3, 6, 5));
  plan.polish_mode = PolishMode::PhaseThreeOrStalledPhaseOne;
  EXPECT_TRUE(staged_mode_applies(plan, 1, 3, 6, 0));
}

RunPlan staged_plan(u32 share = 500000) {
  RunPlan plan;
  plan.staged_batch = true;
  plan.stage_count = 3;
  plan.batch_share_ppm = share;
  return plan;
}

BatchContext phase1(u64 steps) {
  BatchContext c;
  c.phase = 1;
  c.step_budget = steps;
  return c;
}

// Eight candidates whose local search gains differ: candidate i starts at
// cost 100 and loses (i % 4 + 1) per step.
Entries eight() {
  Entries out;
  for (u64 i = 0; i < 8; ++i) {
    Item it = item(i, 100);
    it.rate = static_cast<i64>(i % 4 + 1);
    out.push_back(entry_of(it));
  }
  return out;
}

struct Staged {
  Results out;
  WorkerStatistics stats;
  StopClock clock;
  u64 generator = 5;
};

Staged run(const TableProblem& p, Entries in, const RunPlan& plan, u64 steps, WorkerStatistics stats = {}) {
  Staged s;
  s.stats = std::move(stats);
  auto out = run_candidate_batch(p, std::move(in), plan, s.clock, phase1(steps), s.generator, nullptr, s.stats);
  EXPECT_TRUE(out.has_value());
  if (out) s.out = std::move(*out);
  return s;
}

std::vector<u8> statuses(const Results& r) {
  std::vector<u8> out;
  for (const auto& x : r) out.push_back(x.status);
  return out;
}

std::vector<u64> ids(const Results& r) {
  std::vector<u64> out;
  for (const auto& x : r) out.push_back(x.entry.candidate.state.fp - 1000);
  return out;
}

TEST(StagedBatch, HalvesTheCandidatesStageByStage) {
  TableProblem p;
  const Staged s = run(p, eight(), staged_plan(), 6);
  EXPECT_EQ(statuses(s.out), (std::vector<u8>{2, 1, 1, 1, 1, 2, 1, 1, 0, 0}));
  // Stage 1 (2 steps): best are the rate-4 candidates 3 and 7, then rate 3 (2, 6).
  EXPECT_EQ(ids(s.out), (std::vector<u64>{3, 1, 5, 0, 4, 3, 2, 6, 3, 7}));
  EXPECT_EQ(s.out[0].entry.candidate.state.cost, 92);
  EXPECT_TRUE(s.out[0].entry.candidate.observations.empty());  // the copy carries no observations
  EXPECT_FALSE(s.out[1].entry.candidate.observations.empty());
  EXPECT_EQ(s.out[8].entry.candidate.state.cost, 100 - 6 * 4);
  EXPECT_EQ(s.stats.staged_stages, 3u);
  EXPECT_EQ(s.stats.staged_pruned, 6u);
  EXPECT_EQ(s.stats.candidate_evaluations, 8u);  // each candidate counts once
  EXPECT_EQ(s.stats.first_evaluations, 8u * 2 + 4u * 2 + 2u * 2);
}

TEST(StagedBatch, ShareDecidesHowManyGoOn) {
  TableProblem p;
  const Staged all = run(p, eight(), staged_plan(1000000), 6);
  EXPECT_EQ(statuses(all.out), (std::vector<u8>{2, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(all.stats.staged_pruned, 0u);
  const Staged one = run(p, eight(), staged_plan(1), 6);
  EXPECT_EQ(statuses(one.out), (std::vector<u8>{2, 1, 1, 1, 1, 1, 1, 1, 2, 0}));
  EXPECT_EQ(ids(one.out).back(), 3u);  // the best; equal objectives keep the lower slot (3 before 7)
}

TEST(StagedBatch, TargetAfterTheFirstStageEndsTheMode) {
  TableProblem p;
  // Only the last candidate reaches the target, so every task of stage 1 runs.
  p.set_target(91);
  Entries in = eight();
  in[7].candidate.state.rate = 5;
  const Staged s = run(p, std::move(in), staged_plan(), 6);
  EXPECT_EQ(statuses(s.out), (std::vector<u8>(8, 0)));
  EXPECT_EQ(ids(s.out), (std::vector<u64>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(s.stats.staged_stages, 1u);
}

TEST(StagedBatch, EvaluationBudgetCutsAStage) {
  TableProblem p;
  RunPlan plan = staged_plan();
  plan.evaluation_budget = 19;  // stage 1: share 2, spends 16; stage 2: 3 left for 4 entries
  p.clear_calls();
  const Staged s = run(p, eight(), plan, 6);
  const auto calls = p.calls();
  ASSERT_EQ(calls.size(), 8u + 3u);
  for (std::size_t i = 8; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].limits.evaluation_share, std::optional<u64>(1));
    EXPECT_EQ(calls[i].limits.steps, 1u);
  }
  // Stage 1: copy + 4 pruned; stage 2: the highest slot passes unchanged,
  // then copy + 1 pruned of the 3 that ran; stage 3 stops on the budget.
  EXPECT_EQ(statuses(s.out), (std::vector<u8>{2, 1, 1, 1, 1, 0, 2, 1, 0, 0}));
  EXPECT_EQ(ids(s.out)[5], 7u);
  EXPECT_EQ(s.stats.evaluation_budget_stops, 1u);
}

TEST(StagedBatch, CancelBetweenStagesReturnsTheEntriesUnchanged) {
  TableProblem p;
  RunPlan plan = staged_plan();
  const auto flag = std::make_shared<std::atomic<bool>>(false);
  plan.cancel_flag = flag;
  p.cancel_after(8, flag);  // during the last task of stage 1
  const Staged s = run(p, eight(), plan, 6);
  EXPECT_EQ(statuses(s.out), (std::vector<u8>{2, 1, 1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(ids(s.out), (std::vector<u64>{3, 1, 5, 0, 4, 2, 3, 6, 7}));
  EXPECT_EQ(s.stats.cancel_stops, 1u);
}

TEST(StagedBatch, SameOutputOnAnyThreadCount) {
  TableProblem p;
  const Staged base = run(p, eight(), staged_plan(), 9);
  for (u64 t : {2u, 3u, 5u}) {
    RunPlan plan = staged_plan();
    plan.parallelism = Parallelism::candidates(t);
    const Staged other = run(p, eight(), plan, 9);
    EXPECT_EQ(ids(other.out), ids(base.out)) << t;
    EXPECT_EQ(statuses(other.out), statuses(base.out)) << t;
    EXPECT_EQ(other.generator, base.generator);
    EXPECT_EQ(other.stats.first_evaluations, base.stats.first_evaluations);
    EXPECT_GE(other.stats.parallel_batches, 1u);
  }
}

TEST(StagedBatch, FailingStageThreadFailsTheBatch) {
  TableProblem p;
  RunPlan plan = staged_plan();
  plan.parallelism = Parallelism::candidates(2);
  Entries in = eight();
  in[5].candidate.state.throws = true;
  StopClock clock;
  u64 generator = 5;
  WorkerStatistics stats;
  auto out = run_candidate_batch(p, std::move(in), plan, clock, phase1(6), generator, nullptr, stats);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "parallel candidate batch panicked");
  EXPECT_EQ(stats.staged_stages, 0u);
}

}  // namespace
}  // namespace nesting::refined
