// The engine plan of each profile and size class: the per-run values of
// the solver's settings table, and the few evaluations of the waste polish
// with no seed-step allowance.
#include <gtest/gtest.h>

#include <cstdint>

#include "native/native_path.hpp"

namespace nesting::poly_refined {
namespace {

struct PlanRow {
  SolveProfile profile;
  std::uint64_t n;
  std::uint64_t candidates, evaluations, runs, rounds, stagnation, pool, elite, step, batch, allowance;
};

TEST(LayoutPlan, FollowsTheSettingsTableForEveryProfileAndSizeClass) {
  const PlanRow rows[] = {
      {SolveProfile::Quick, 4, 10, 40, 1, 3, 2, 2, 1, 2, 6, 1},
      {SolveProfile::Quick, 8, 24, 48, 1, 5, 3, 2, 1, 3, 8, 1},
      {SolveProfile::Quick, 12, 64, 256, 1, 8, 4, 3, 1, 4, 10, 2},
      {SolveProfile::Quick, 13, 96, 192, 1, 8, 3, 3, 1, 4, 8, 2},
      {SolveProfile::Standard, 4, 240, 960, 2, 20, 5, 3, 1, 4, 16, 4},
      {SolveProfile::Strong, 400, 960, 3840, 4, 40, 8, 4, 2, 6, 24, 6},
  };
  for (const PlanRow& r : rows) {
    const refined::RunPlan plan = layout_plan(r.profile, r.n, false, std::nullopt, StopToken{}, 7);
    const std::string what = std::string(irregular_profile_text(r.profile)) + " n=" + std::to_string(r.n);
    EXPECT_EQ(plan.candidate_budget, r.candidates) << what;
    EXPECT_EQ(plan.evaluation_budget, r.evaluations) << what;
    EXPECT_EQ(plan.workers, r.runs) << what;
    EXPECT_EQ(plan.rounds, r.rounds) << what;
    EXPECT_EQ(plan.stagnation_rounds, r.stagnation) << what;
    EXPECT_EQ(plan.pool_capacity, r.pool) << what;
    EXPECT_EQ(plan.pool_elite_slots, r.elite) << what;
    EXPECT_EQ(plan.neighbour_samples, r.step) << what;
    EXPECT_EQ(plan.batch_width, r.batch) << what;
    EXPECT_EQ(plan.first_batch_width, r.allowance) << what;
    EXPECT_EQ(plan.seed, 7u) << what;
    EXPECT_FALSE(plan.time_limit.has_value()) << what;
  }
}

TEST(LayoutPlan, TheWastePolishSpendsItsFewEvaluationsWithoutSeedSteps) {
  const std::pair<std::uint64_t, std::uint64_t> quick[] = {{4, 12}, {8, 4}, {12, 6}, {40, 4}};
  for (const auto& [n, k] : quick) {
    const refined::RunPlan plan = layout_plan(SolveProfile::Quick, n, true, std::nullopt, StopToken{}, 1);
    EXPECT_EQ(plan.candidate_budget, k) << n;
    EXPECT_EQ(plan.evaluation_budget, k) << n;
    EXPECT_EQ(plan.first_batch_width, 0u) << n;
  }
  // The engine keeps the 0: no seed step runs.
  const refined::RunPlan derived = refined::derive_run_plan(layout_plan(SolveProfile::Quick, 4, true, std::nullopt, {}, 1));
  EXPECT_EQ(derived.first_batch_width, 0u);
}

}  // namespace
}  // namespace nesting::poly_refined
