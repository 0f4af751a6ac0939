// The Refined box solve entry: input errors, the early exit, limits sized by
// the allowance, a full run's flags and result, stops, and a failing hook
// that fails the calculation with its message.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "nesting_common/solver_clock.hpp"
#include "packing_box/project_checks.hpp"
#include "packing_box_refined/objective.hpp"
#include "packing_box_refined/solve.hpp"
#include "problem.hpp"
#include "solve_limits.hpp"
#include "refined_fixture.hpp"

namespace nesting {
namespace {

using refined_fixture::container;
using refined_fixture::item;

BoxProject cubes(Dimensions box = {10, 10, 10}) {
  return refined_fixture::project({item("small", {5, 5, 5}, 8)}, {container("k", box, 3, 500), container("dear", {20, 20, 20}, 3, 900)});
}

RefinedBoxRequest parameters(BoxProject project, SolveProfile profile = SolveProfile::Quick) {
  RefinedBoxRequest p;
  p.project = std::move(project);
  p.profile = profile;
  p.seed = 5;
  p.stop.flag = std::make_shared<std::atomic<bool>>(false);
  return p;
}

TEST(SolveRefinedBox, InvalidOrderReturnsEveryMessageJoined) {
  BoxProject bad = cubes();
  bad.items[0].quantity = 0;
  bad.items.push_back(item("twice", {2, 2, 2}, 1, {BoxOrientation::Xyz, BoxOrientation::Xyz}));
  bad.containers[1].dimensions.z = 0;
  const ValidationReport report = validate_box_project(bad);
  ASSERT_GE(report.errors.size(), 3u);
  std::string joined = report.errors[0];
  for (std::size_t i = 1; i < report.errors.size(); ++i) joined += "; " + report.errors[i];
  const auto result = solve_refined_box(parameters(bad));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, joined);
  EXPECT_NE(result.error().message.find("; "), std::string::npos);
}

TEST(SolveRefinedBox, ExactFillOfOneCheapestContainerReturnsAtOnce) {
  const auto result = solve_refined_box(parameters(cubes(), SolveProfile::Strong));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(result->primary_objective_certified);
  EXPECT_EQ(result->refined.algorithm, "veltrix_refined_box");
  EXPECT_EQ(result->baseline.algorithm, "extreme_points");
  EXPECT_EQ(result->progress, (PackingProgress{1, 1, 0}));
  EXPECT_EQ(result->search.distinct_layouts, 1u);
  EXPECT_EQ(result->search.seed_decodes, 1u);
  EXPECT_TRUE(result->search.stage_metrics.empty());
  EXPECT_FALSE(result->budget_exhausted);
}

TEST(SolveRefinedBox, OneUnitOfUnusedVolumeRunsTheSearch) {
  for (SolveProfile profile : {SolveProfile::Quick, SolveProfile::Standard, SolveProfile::Strong}) {
    const auto result = solve_refined_box(parameters(cubes({10, 10, 11}), profile));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(result->refined.validation.valid);
    EXPECT_TRUE(result->refined.complete);
    EXPECT_TRUE(result->primary_objective_certified);
    EXPECT_GT(result->progress.decoder_evaluations, 1u);
    EXPECT_GE(result->search.distinct_layouts, 1u);
    EXPECT_LE(result->search.stage_metrics.size(), static_cast<std::size_t>(profile) + 1);
    EXPECT_EQ(result->search.completed_profile_stages, result->search.stage_metrics.size());
    EXPECT_FALSE(result->cancelled);
    EXPECT_FALSE(result->time_limit_reached);
  }
}

TEST(SolveRefinedBox, LimitsFollowTheAllowanceAndOrderSize) {
  const auto with_copies = [](std::uint64_t n) {
    return refined_fixture::project({item("a", {1, 1, 1}, n)}, {container("k", {100, 100, 100})});
  };
  const auto big = refined_box_limits(with_copies(20), kU64Max / 2, SolveProfile::Strong);
  EXPECT_EQ(big.profile_limits, (std::array<std::uint64_t, 3>{96, 160, 512}));
  EXPECT_EQ(big.state_cap, 512u);
  EXPECT_EQ(big.start_count, 32u);
  const auto larger = refined_box_limits(with_copies(21), kU64Max / 2, SolveProfile::Quick);
  EXPECT_EQ(larger.state_cap, 48u);
  EXPECT_EQ(larger.start_count, 16u);
  const BoxProject p = with_copies(20);
  const auto tight = refined_box_limits(p, estimate_packing_working_set(p) + 1, SolveProfile::Standard);
  EXPECT_EQ(tight.state_cap, 1u);
  EXPECT_EQ(tight.start_count, 1u);
  // Workers per profile, as many as the allowance holds at the state cap each.
  EXPECT_EQ(big.workers, 8u);
  EXPECT_EQ(larger.workers, 2u);
  EXPECT_EQ(tight.workers, 1u);
  const auto three = refined_box_limits(p, estimate_packing_working_set(p) + 3 * 512 * (512 * 20), SolveProfile::Strong);
  EXPECT_EQ(three.state_cap, 512u);
  EXPECT_EQ(three.workers, 3u);
  EXPECT_LE(three.threads, three.workers);
  EXPECT_GE(three.threads, 1u);
}

TEST(SolveRefinedBox, StopsAreNoErrorsButAStopBeforeTheBaselineIs) {
  RefinedBoxRequest p = parameters(cubes({10, 10, 11}));
  std::const_pointer_cast<std::atomic<bool>>(p.stop.flag)->store(true);
  const auto stopped = solve_refined_box(std::move(p));
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message, "Packing interrupted");
  EXPECT_EQ(stopped.error().kind, BoxPackingError::Kind::Interrupted);

  // Cancelled after the baseline (from the progress report of the first fresh decode).
  RefinedBoxRequest q = parameters(cubes({10, 10, 11}), SolveProfile::Strong);
  auto flag = std::const_pointer_cast<std::atomic<bool>>(q.stop.flag);
  q.progress = [flag](const PackingProgress&) { flag->store(true); };
  const auto result = solve_refined_box(std::move(q));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(result->cancelled);
  EXPECT_TRUE(result->budget_exhausted);
  EXPECT_EQ(result->progress.decoder_evaluations, 2u);
  EXPECT_TRUE(result->search.stage_metrics.empty());
  EXPECT_TRUE(result->refined.validation.valid);
}

TEST(SolveRefinedBox, AFailingHookFailsTheCalculationWithItsMessage) {
  RefinedBoxRequest p = parameters(cubes({10, 10, 11}));
  p.progress = [](const PackingProgress&) { throw std::runtime_error("progress channel closed"); };
  const auto result = solve_refined_box(std::move(p));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "progress channel closed");
}

}  // namespace
}  // namespace nesting

namespace nesting {
namespace {

// Mixed boxes in two container types: the stages run engine rounds and the
// result is never worse than the baseline decode.
TEST(SolveRefinedBox, StagesRunTheEngineAndNeverEndWorseThanTheBaseline) {
  using O = BoxOrientation;
  const BoxProject mixed = refined_fixture::project(
      {item("slab", {30, 20, 5}, 4, {O::Xyz, O::Zyx, O::Xzy}), item("cube", {10, 10, 10}, 6),
       item("bar", {25, 5, 5}, 5, {O::Xyz, O::Yxz, O::Zxy})},
      {container("van", {40, 30, 20}, 4, 700), container("box", {30, 30, 30}, 4, 800)});
  for (SolveProfile profile : {SolveProfile::Quick, SolveProfile::Standard}) {
    RefinedBoxRequest p = parameters(mixed, profile);
    const auto result = solve_refined_box(std::move(p));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(result->refined.validation.valid);
    EXPECT_FALSE(box_layout_better(result->refined, result->baseline));
    if (profile == SolveProfile::Quick) {
      // The seed states' local search spends the quick stage's whole share
      // while the run is set up, so the run ends before its first round
      // instead of idling on cache hits.
      EXPECT_EQ(result->search.iterations, 0u);
      EXPECT_TRUE(result->budget_exhausted);
    } else {
      EXPECT_GT(result->search.iterations, 0u);
      EXPECT_FALSE(result->search.operator_family_evaluations.empty());
      // The engine learns from the moves it tries and the diagnostics say so.
      EXPECT_GT(result->search.learning_key_entries, 0u);
    }
    EXPECT_EQ(result->search.stage_metrics.size(), static_cast<std::size_t>(profile) + 1);
    EXPECT_EQ(result->search.stage_metrics.back(), result->refined.metrics);
    EXPECT_GT(result->search.seed_decodes, 1u);
    // Each worker decodes at most the state cap.
    const RefinedBoxLimits limits = refined_box_limits(mixed, kU64Max / 2, profile);
    EXPECT_LE(result->progress.decoder_evaluations, limits.workers * limits.state_cap);
  }
}

}  // namespace
}  // namespace nesting

namespace nesting {
namespace {

// The deadline passes during the seed phase (a progress sink that takes
// 40 ms of the held solver clock): the result is still returned, the flag
// says why, and the job's stop reason is the time limit even though the
// budget flag is set too.
TEST(SolveRefinedBox, ADeadlinePassedDuringTheSeedPhaseStillReturnsTheBest) {
  SolverClockHold clock;
  RefinedBoxRequest p = parameters(cubes({10, 10, 11}), SolveProfile::Strong);
  p.stop.deadline = BoxClock::now() + std::chrono::milliseconds(30);
  p.progress = [&clock](const PackingProgress&) { clock.advance(std::chrono::milliseconds(40)); };
  const auto started = BoxClock::now();
  const auto result = solve_refined_box(std::move(p));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(result->time_limit_reached);
  EXPECT_TRUE(result->budget_exhausted);
  EXPECT_FALSE(result->cancelled);
  EXPECT_TRUE(result->refined.validation.valid);
  EXPECT_EQ(result->search.completed_profile_stages, 0u);
  EXPECT_EQ(box_stop_reason(BoxRunEnd{false, false, started + std::chrono::milliseconds(30), BoxClock::now()}),
            StopReason::TimeLimit);
}

}  // namespace
}  // namespace nesting

namespace nesting {
namespace {

// Workers on threads of their own share the decode cache and the shared
// best, yet with no time limit the same seed gives the same layout on every
// run.
TEST(SolveRefinedBox, ParallelWorkersGiveTheSameLayoutForTheSameSeed) {
  using O = BoxOrientation;
  const BoxProject mixed = refined_fixture::project(
      {item("slab", {30, 20, 5}, 6, {O::Xyz, O::Zyx, O::Xzy}), item("cube", {10, 10, 10}, 9),
       item("bar", {25, 5, 5}, 8, {O::Xyz, O::Yxz, O::Zxy}), item("brick", {15, 10, 6}, 7, {O::Xyz, O::Yxz})},
      {container("van", {40, 30, 20}, 6, 700), container("box", {30, 30, 30}, 6, 800)});
  const RefinedBoxLimits limits = refined_box_limits(mixed, kU64Max / 2, SolveProfile::Standard);
  ASSERT_EQ(limits.workers, 4u);
  std::optional<std::uint64_t> first;
  for (int run = 0; run < 6; ++run) {
    const auto result = solve_refined_box(parameters(mixed, SolveProfile::Standard));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(result->refined.validation.valid);
    EXPECT_FALSE(box_layout_better(result->refined, result->baseline));
    const std::uint64_t layout = hash_box_layout(result->refined);
    if (!first) first = layout;
    EXPECT_EQ(layout, *first) << "run " << run;
  }
}

}  // namespace
}  // namespace nesting
