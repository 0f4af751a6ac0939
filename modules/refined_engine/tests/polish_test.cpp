// The polish step: its mode gate, the declined and the run outcomes with
// their counters, the snapshot period, the allowance decision and the
// process-wide exclusive section lock.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "refined_engine/polish.hpp"
#include "refined_engine_test_support/table_problem.hpp"

namespace nesting::refined {
namespace {

using testing::item;
using testing::TableProblem;

const TableProblem kP;

// Brace initialisation builds the mode from the raw number, so a test can also pass a value
// outside 0 to 3. The snapshot switch and its period are left at their defaults; tests that need
// them set them on the returned plan.
RunPlan polish_plan(u8 mode) {
  RunPlan plan;
  plan.polish = true;
  plan.polish_mode = PolishMode{mode};
  return plan;
}

// The default allowance is nonzero, so a test that does not name it gets past the allowance check.
// The declined cases pass 0 explicitly.
PolishRequest request(u8 phase, bool stagnation, u64 allowance = 4) {
  PolishRequest r;
  r.phase = phase;
  r.stagnation = stagnation;
  r.allowance = allowance;
  return r;
}

TEST(Polish, OffTouchesNothing) {
  const RunPlan plan;  // polish off, as every solver runs it
  SearchCounters counters;
  // The buffer starts with one entry, so both a cleared and an appended buffer would show in the
  // size check at the end.
  std::vector<BatchCandidate<TableProblem>> buffer(1);
  const auto rec = make_best_record(kP, item(1, 1), 16, 0);
  EXPECT_EQ(run_final_polish(kP, rec, plan, 0, buffer, counters, nullptr, request(1, true)), PolishOutcome{});
  EXPECT_EQ(counters, SearchCounters{});
  EXPECT_EQ(buffer.size(), 1u);
}

TEST(Polish, ModeGate) {
  // Rows: mode; columns: phase 1 without stagnation, phase 1 with, phase 2, phase 3.
  const std::array<std::array<bool, 4>, 4> table = {{
      {true, true, false, false},
      {false, false, false, true},
      {false, true, false, true},
      {true, true, false, true},
  }};
  for (u8 mode = 0; mode < 4; ++mode) {
    const RunPlan plan = polish_plan(mode);
    // The cast to int matters for the failure message: a u8 would be streamed as a character.
    EXPECT_EQ(polish_gate(plan, 1, false), table[mode][0]) << int(mode);
    EXPECT_EQ(polish_gate(plan, 1, true), table[mode][1]) << int(mode);
    // Phase 2 is asked with stagnation set and is still refused in all four modes. Phase 3 is
    // asked without stagnation and passes in modes 1 to 3, so it does not depend on that flag.
    EXPECT_EQ(polish_gate(plan, 2, true), table[mode][2]) << int(mode);
    EXPECT_EQ(polish_gate(plan, 3, false), table[mode][3]) << int(mode);
  }
  // Mode 7 has no row in the table. The request, phase 1 with stagnation, passes in modes 0, 2 and
  // 3, so the refusal comes from the unknown mode and not from the request.
  EXPECT_FALSE(polish_gate(polish_plan(7), 1, true));
}

TEST(Polish, ZeroAllowanceIsDeclinedWithoutTheLock) {
  SearchCounters counters;
  std::vector<BatchCandidate<TableProblem>> buffer;
  const auto rec = make_best_record(kP, item(1, 1), 16, 0);
  // Mode 1 admits phase 3, so the gate is open and only the allowance of 0 can decline the step.
  const PolishOutcome out = run_final_polish(kP, rec, polish_plan(1), 0, buffer, counters, nullptr, request(3, true, 0));
  EXPECT_EQ(out, (PolishOutcome{0, 0, false, true}));
  // The comparison covers all counters, the lock acquisitions included; that is how the test sees
  // that the lock was not taken.
  EXPECT_EQ(counters, SearchCounters{});
}

TEST(Polish, AdmittedStepBooksAnEmptyRun) {
  SearchCounters counters;
  std::vector<BatchCandidate<TableProblem>> buffer(2);
  const auto rec = make_best_record(kP, item(1, 1), 16, 0);
  // Same mode, phase and stagnation as in the declined test, with allowance 4 instead of 0. That
  // one difference leads to the lock and the run.
  const PolishOutcome out = run_final_polish(kP, rec, polish_plan(1), 0, buffer, counters, nullptr, request(3, true));
  EXPECT_TRUE(out.ran);
  EXPECT_TRUE(out.flagged);
  EXPECT_EQ(out.new_candidates, 0u);
  // The two entries already in the buffer stay. A run that adds nothing is booked as a run and as
  // an empty run, so both counters rise together.
  EXPECT_EQ(buffer.size(), 2u);
  EXPECT_EQ(counters.counters[search_counter::kPolishRuns], 1u);
  EXPECT_EQ(counters.counters[search_counter::kExclusiveLockAcquisitions], 1u);
  EXPECT_EQ(counters.counters[search_counter::kPolishFlagged], 1u);
  EXPECT_EQ(counters.counters[search_counter::kPolishEmpty], 1u);
  EXPECT_EQ(counters.counters[search_counter::kSnapshotRequests], 0u);  // snapshot switch off
}

TEST(Polish, SnapshotsAreRequestedOnThePeriodAndOnlyForAdmittedSteps) {
  RunPlan plan = polish_plan(3);
  plan.polish_flag = true;
  plan.polish_depth = 4;
  SearchCounters counters;
  std::vector<BatchCandidate<TableProblem>> buffer;
  const auto rec = make_best_record(kP, item(1, 1), 16, 0);
  // Mode 3 admits phase 1 without stagnation, so all nine steps are admitted and only the period
  // of 4 in polish_depth decides which of them ask for a snapshot.
  for (u64 round = 0; round < 9; ++round)
    run_final_polish(kP, rec, plan, round, buffer, counters, nullptr, request(1, false));
  EXPECT_EQ(counters.counters[search_counter::kSnapshotRequests], 3u);  // rounds 0, 4, 8
  // Round 12 lies on the period, but the allowance of 0 declines the step before a snapshot is
  // requested, so the count stays at 3.
  run_final_polish(kP, rec, plan, 12, buffer, counters, nullptr, request(1, false, 0));
  EXPECT_EQ(counters.counters[search_counter::kSnapshotRequests], 3u);
  // Period 0 counts as 1.
  plan.polish_depth = 0;
  SearchCounters c2;
  // Round 3 is no multiple of the earlier period 4, so the request counted below proves the period
  // of 1. The call yields nothing because there is no model, yet it still counts as a request.
  EXPECT_FALSE(request_learning_snapshot(plan, nullptr, 3, c2).has_value());
  EXPECT_EQ(c2.counters[search_counter::kSnapshotRequests], 1u);
}

TEST(Polish, SnapshotDeclinedWhenTheSecondRateHoldsUp) {
  RunPlan plan = polish_plan(3);
  plan.polish_flag = true;
  plan.polish_depth = 1;
  LearningModel model = new_learning_model(8);
  SearchCounters counters;
  counters.sampled[0] = 40;  // first: 40 trials, 10 successes
  counters.sampled[1] = 10;
  counters.sampled[5] = 40;  // second: 40 trials, 20 successes
  counters.sampled[6] = 20;
  // The second rate is 20 of 40, or 50 percent, against 10 of 40, or 25 percent, for the first. As
  // it is not below the first, the snapshot is declined although the model exists and the round is
  // on the period.
  EXPECT_FALSE(request_learning_snapshot(plan, &model, 0, counters).has_value());
  EXPECT_EQ(counters.counters[search_counter::kSnapshotDeclined], 1u);
  counters.sampled[6] = 5;  // second rate below the first
  // Now the second rate is 5 of 40, or 12.5 percent, which is under 25 percent, so the snapshot is
  // made. The request counter covers both calls, the declined counter only the first.
  EXPECT_TRUE(request_learning_snapshot(plan, &model, 0, counters).has_value());
  EXPECT_EQ(counters.counters[search_counter::kSnapshotDeclined], 1u);
  EXPECT_EQ(counters.counters[search_counter::kSnapshotRequests], 2u);
}

TEST(Polish, AllowanceDecision) {
  const RunPlan plan = polish_plan(3);
  SearchCounters few;
  EXPECT_EQ(decide_polish_allowance(few, plan, 1, 0), PolishAllowance{});
  EXPECT_EQ(decide_polish_allowance(few, plan, 4, 9), PolishAllowance{});
  EXPECT_EQ(decide_polish_allowance(few, plan, 1, 9).allowance, 9u);  // too few statistics to judge
  SearchCounters many;
  many.sampled[0] = 20;
  many.sampled[1] = 15;  // 750000 ppm success
  many.sampled[5] = 30;
  // 15 of 20 is a high success rate, so no polish is granted although 9 was offered.
  EXPECT_EQ(decide_polish_allowance(many, plan, 1, 9).allowance, 0u);
  many.sampled[1] = 2;
  // With 2 of 20, or 100000 ppm, polish is granted again. The huge offer shows the upper bound:
  // the result is capped by polish_width and is at least 1.
  const PolishAllowance a = decide_polish_allowance(many, plan, 1, kU64Max);
  EXPECT_GE(a.allowance, 1u);
  EXPECT_LE(a.allowance, plan.polish_width);
}

TEST(Polish, ExclusiveSectionSerialisesThreadsAndSurvivesAFailingHolder) {
  try {
    // Leaving the try block by the exception destroys the section object, which has to release the
    // lock. If it stayed held, the threads below would wait forever.
    ExclusiveSection s = lock_exclusive_section();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // A plain integer on purpose of the check: only the section orders the increments, so a lost
  // update would leave the sum below 40000.
  u64 shared = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      ExclusiveSection s = lock_exclusive_section();
      shared += 1;
    }
  };
  {
    // Both threads are joined when the inner block ends, so the sum is read only after all
    // increments are done.
    std::jthread a(work);
    std::jthread b(work);
  }
  EXPECT_EQ(shared, 40000u);
}

}  // namespace
}  // namespace nesting::refined
