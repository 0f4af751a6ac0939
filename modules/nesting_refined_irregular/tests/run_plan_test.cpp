// The engine plan of each profile and size class: the per-run values of
// the solver's settings table on both roads, the values shared by every
// profile, and the few evaluations of the waste polish with no seed-step
// allowance.
#include <gtest/gtest.h>

#include <cstdint>

#include "native/native_path.hpp"

namespace nesting::poly_refined {
namespace {

struct PlanRow {
  SolveProfile profile;
  std::uint64_t n;
  std::uint64_t candidates, evaluations, runs, rounds, stagnation, pool, elite, step, operator_parameter, prefix,
      reserved, allowance, second_allowance;
};

TEST(LayoutPlan, FollowsTheSettingsTableForEveryProfileAndSizeClass) {
  const PlanRow rows[] = {
      {SolveProfile::Quick, 4, 10, 40, 1, 3, 2, 2, 1, 2, 2, 6, 1, 1, 2},
      {SolveProfile::Quick, 5, 24, 48, 1, 5, 3, 2, 1, 3, 2, 8, 1, 1, 3},
      {SolveProfile::Quick, 8, 24, 48, 1, 5, 3, 2, 1, 3, 2, 8, 1, 1, 3},
      {SolveProfile::Quick, 9, 64, 256, 1, 8, 4, 3, 1, 4, 3, 10, 1, 2, 4},
      {SolveProfile::Quick, 12, 64, 256, 1, 8, 4, 3, 1, 4, 3, 10, 1, 2, 4},
      {SolveProfile::Quick, 13, 96, 192, 1, 8, 3, 3, 1, 4, 3, 8, 1, 2, 4},
      {SolveProfile::Standard, 4, 240, 960, 2, 20, 5, 3, 1, 4, 5, 16, 1, 4, 10},
      {SolveProfile::Strong, 400, 960, 3840, 4, 40, 8, 4, 2, 6, 8, 24, 1, 6, 20},
  };
  for (const PlanRow& r : rows) {
    for (const PlanRoad road : {PlanRoad::Native, PlanRoad::Layout}) {
      const refined::RunPlan plan = layout_plan(r.profile, r.n, road, std::nullopt, StopToken{}, 7);
      const std::string what = std::string(irregular_profile_text(r.profile)) + " n=" + std::to_string(r.n) +
                               (road == PlanRoad::Native ? " native" : " layout");
      EXPECT_EQ(plan.candidate_budget, r.candidates) << what;
      EXPECT_EQ(plan.evaluation_budget, r.evaluations) << what;
      EXPECT_EQ(plan.workers, r.runs) << what;
      EXPECT_EQ(plan.rounds, r.rounds) << what;
      EXPECT_EQ(plan.stagnation_rounds, r.stagnation) << what;
      EXPECT_EQ(plan.pool_capacity, r.pool) << what;
      EXPECT_EQ(plan.pool_elite_slots, r.elite) << what;
      EXPECT_EQ(plan.neighbour_samples, r.step) << what;
      // The operator parameter on the native road; the layout-only road's
      // planned moves per slot follow the step budget.
      EXPECT_EQ(plan.neighbour_moves, road == PlanRoad::Native ? r.operator_parameter : r.step) << what;
      EXPECT_EQ(plan.signature_prefix_length, r.prefix) << what;
      EXPECT_EQ(plan.reserve_a, r.reserved) << what;
      EXPECT_EQ(plan.first_batch_width, r.allowance) << what;
      EXPECT_EQ(plan.batch_width, r.second_allowance) << what;
      EXPECT_EQ(plan.seed, 7u) << what;
      EXPECT_FALSE(plan.time_limit.has_value()) << what;

      // The values after the per-run words, the same for every profile and road.
      EXPECT_EQ(plan.stage_count, 3u) << what;
      EXPECT_EQ(plan.kick_width, 2u) << what;     // step parameter
      EXPECT_EQ(plan.kick_repeats, 4u) << what;   // phase cap
      EXPECT_EQ(plan.kick_patience, 3u) << what;  // phase limit
      EXPECT_EQ(plan.local_search_fraction, 0.0) << what;
      EXPECT_EQ(plan.sync_rounds, 8u) << what;
      EXPECT_EQ(plan.plan_jitter, 1u) << what;
      EXPECT_EQ(plan.polish_width, 8u) << what;
      EXPECT_EQ(plan.polish_depth, 8u) << what;
      EXPECT_EQ(plan.polish_rounds, 0u) << what;
      EXPECT_EQ(plan.reserve_b, 1u) << what;
      EXPECT_EQ(plan.reserve_c, 1u) << what;
      EXPECT_EQ(plan.reserve_d, 512u) << what;
      EXPECT_EQ(plan.reserve_e, 2048u) << what;
      EXPECT_EQ(plan.signature_capacity, 4096u) << what;
      EXPECT_EQ(plan.learning_capacity, 65536u) << what;
      EXPECT_EQ(plan.pair_capacity, 4096u) << what;
      EXPECT_EQ(plan.elite_capacity, 64u) << what;
      EXPECT_EQ(plan.kick_spread, 2u) << what;
      EXPECT_EQ(plan.kick_limit, 16u) << what;
      EXPECT_EQ(plan.batch_share_ppm, 500000u) << what;
      EXPECT_EQ(plan.band_threshold_ppm, 200000u) << what;
      EXPECT_EQ(plan.intensify_share_ppm, 250000u) << what;
      EXPECT_EQ(plan.kick_share_ppm, 500000u) << what;
      EXPECT_FALSE(plan.polish) << what;
      EXPECT_EQ(plan.polish_mode, refined::PolishMode::PhaseThreeOrStalledPhaseOne) << what;

      // Normalising keeps the table: every word is already at least 1.
      const refined::RunPlan derived = refined::derive_run_plan(plan);
      EXPECT_EQ(derived.neighbour_moves, plan.neighbour_moves) << what;
      EXPECT_EQ(derived.batch_width, r.second_allowance) << what;
      EXPECT_EQ(derived.kick_width, 2u) << what;
      EXPECT_EQ(derived.kick_repeats, 4u) << what;
    }
  }
}

TEST(LayoutPlan, TheWastePolishSpendsItsFewEvaluationsWithoutSeedSteps) {
  const std::pair<std::uint64_t, std::uint64_t> quick[] = {{4, 12}, {8, 4}, {12, 6}, {40, 4}};
  for (const auto& [n, k] : quick) {
    const refined::RunPlan plan =
        layout_plan(SolveProfile::Quick, n, PlanRoad::LayoutWastePolish, std::nullopt, StopToken{}, 1);
    EXPECT_EQ(plan.candidate_budget, k) << n;
    EXPECT_EQ(plan.evaluation_budget, k) << n;
    EXPECT_EQ(plan.first_batch_width, 0u) << n;
    // Only the limits and the seed-step allowance differ from the plain layout-only plan.
    const refined::RunPlan plain = layout_plan(SolveProfile::Quick, n, PlanRoad::Layout, std::nullopt, StopToken{}, 1);
    EXPECT_EQ(plan.batch_width, plain.batch_width) << n;
    EXPECT_EQ(plan.neighbour_moves, plain.neighbour_moves) << n;
  }
  // The engine keeps the 0: no seed step runs.
  const refined::RunPlan derived = refined::derive_run_plan(
      layout_plan(SolveProfile::Quick, 4, PlanRoad::LayoutWastePolish, std::nullopt, {}, 1));
  EXPECT_EQ(derived.first_batch_width, 0u);
}

}  // namespace
}  // namespace nesting::poly_refined
