// The box problem's engine hooks on the two kinds of state: the finish
// test, the operator kinds offered to a decoded and to a rebuilt state,
// construct with the native rebuild and with program moves, seed
// improvement that leaves a rebuilt state alone, repair, and the placement
// distance.
#include <gtest/gtest.h>

#include "packing_box/program.hpp"
#include "engine_problem.hpp"
#include "box_rig.hpp"
#include "refined_fixture.hpp"

namespace nesting {
namespace {

using refined_fixture::container;
using refined_fixture::item;
using refined_fixture::make_rig;
using refined_fixture::Rig;

// Cubes of 5 in 10-cubes; `types` container types of the same size.
Rig setup(std::uint64_t cubes, std::size_t types = 1, std::uint64_t node_limit = 10'000,
          std::shared_ptr<const std::atomic<bool>> cancel = nullptr) {
  BoxRefinedProblemParameters p;
  p.stop.flag = std::move(cancel);
  std::vector<ContainerType> containers;
  for (std::size_t t = 0; t < types; ++t) containers.push_back(container("k" + std::to_string(t), {10, 10, 10}, 6, 100));
  p.project = refined_fixture::project({item("c", {5, 5, 5}, cubes)}, containers);
  p.evaluation_limit = 100;
  return make_rig(std::move(p), node_limit);
}

using Kinds = std::vector<OperatorKind>;

TEST(BoxHooks, FinishTestMeetsTheTargetOrStopsWhenTheBudgetIsSpent) {
  Rig full = setup(8);  // eight cubes fill one container exactly
  EXPECT_TRUE(BoxEngineProblem(*full.context).target_reached(full.state));

  Rig s = setup(6);
  const BoxEngineProblem engine(*s.context);
  EXPECT_FALSE(engine.target_reached(s.state));
  // The stage's share spent: every layout ends the run.
  s.problem->stage_evaluation_limit.store(s.problem->decoder_evaluations.load());
  EXPECT_TRUE(engine.target_reached(s.state));
  s.problem->stage_evaluation_limit.store(100);
  EXPECT_FALSE(engine.target_reached(s.state));

  const auto flag = std::make_shared<std::atomic<bool>>(false);
  Rig cancelled = setup(6, 1, 10'000, flag);
  EXPECT_FALSE(BoxEngineProblem(*cancelled.context).target_reached(cancelled.state));
  flag->store(true);
  EXPECT_TRUE(BoxEngineProblem(*cancelled.context).target_reached(cancelled.state));

  // One container of a dearer type, however full, is no target.
  Rig dear;
  BoxRefinedProblemParameters p;
  p.project = refined_fixture::project({item("c", {5, 5, 5}, 8)},
                                       {container("big", {10, 10, 10}, 2, 200), container("small", {5, 5, 5}, 8, 100)});
  p.evaluation_limit = 100;
  dear.problem = std::move(*make_box_refined_problem(std::move(p)));
  const BoxProgram program = identity_box_program(dear.problem->project());
  dear.state = BoxState{program, decode_box_program_cached(*dear.problem, program)};
  dear.context = std::make_unique<PhysicalBoxContext>(*dear.problem, dear.state);
  ASSERT_TRUE(dear.state.layout);
  ASSERT_EQ(dear.state.layout->metrics.used_containers, 1u);
  EXPECT_FALSE(BoxEngineProblem(*dear.context).target_reached(dear.state));
}

TEST(BoxHooks, OperatorKindsFollowTheStateKindAndTheNativeBudget) {
  const OperatorKind guided = OperatorKind::guided();
  const OperatorKind random = OperatorKind::random();
  const auto adapter = [](std::uint16_t i) { return OperatorKind::adapter(i); };

  Rig one = setup(6);
  const BoxEngineProblem engine(*one.context);
  EXPECT_EQ(engine.operator_kinds(one.state, {}), (Kinds{guided, adapter(2), adapter(1), adapter(3), random, adapter(6)}));
  const auto rebuilt = rebuild_support_containers(*one.context, one.state);
  ASSERT_TRUE(rebuilt.has_value());
  ASSERT_FALSE(is_cached_decode(*one.context, *rebuilt));
  EXPECT_EQ(engine.operator_kinds(*rebuilt, {}), (Kinds{adapter(6), random}));

  // Once the native nodes are spent neither kind of state is offered the
  // rebuild.
  one.context->native_node_limit.store(one.context->native_nodes_used.load());
  EXPECT_EQ(engine.operator_kinds(one.state, {}), (Kinds{guided, adapter(2), adapter(1), adapter(3), random}));
  EXPECT_EQ(engine.operator_kinds(*rebuilt, {}), Kinds{random});

  Rig two = setup(6, 2);
  const BoxEngineProblem engine_two(*two.context);
  EXPECT_EQ(engine_two.operator_kinds(two.state, {}),
            (Kinds{guided, adapter(2), adapter(1), adapter(3), random, adapter(5), adapter(6)}));
}

TEST(BoxHooks, ConstructTakesTheRebuildOrAChangedProgramAndNothingElse) {
  Rig s = setup(6);
  const BoxEngineProblem engine(*s.context);
  const BoxPlanMove rebuild{BoxMove{BoxMoveTag::NativeRebuild, 0, 0, 0, 0}, OperatorKind::adapter(6), 100};

  BoxState state = s.state;
  ASSERT_TRUE(engine.construct(state, rebuild));
  EXPECT_EQ(state.program, s.state.program);
  EXPECT_NE(state.layout, s.state.layout);
  EXPECT_TRUE(state.layout->validation.valid);

  // With the native nodes spent the rebuild leaves the state as it was.
  s.context->native_node_limit.store(s.context->native_nodes_used.load());
  BoxState unchanged = s.state;
  EXPECT_FALSE(engine.construct(unchanged, rebuild));
  EXPECT_EQ(unchanged.layout, s.state.layout);

  // Swapping two interchangeable copies canonicalizes to the same program.
  BoxState same = s.state;
  const BoxPlanMove swap{BoxMove{BoxMoveTag::SwapCopies, 0, 0, 1, 0}, OperatorKind::adapter(1), 100};
  EXPECT_FALSE(engine.construct(same, swap));
  EXPECT_EQ(same.layout, s.state.layout);
}

TEST(BoxHooks, SeedImprovementLeavesARebuiltStateAlone) {
  Rig s = setup(6);
  const BoxEngineProblem engine(*s.context);
  const auto rebuilt = rebuild_support_containers(*s.context, s.state);
  ASSERT_TRUE(rebuilt.has_value());
  const std::uint64_t decodes = s.problem->decoder_evaluations.load();
  const auto outcome = engine.seed_states(*rebuilt, refined::SeedLimits{100, {}, {}, 10, 0, 0}, refined::SeedContext{});
  EXPECT_EQ(outcome.state.layout, rebuilt->layout);
  EXPECT_EQ(outcome.evaluations, 0u);
  EXPECT_EQ(s.problem->decoder_evaluations.load(), decodes);
}

TEST(BoxHooks, RepairRebuildsFirstAndAsksNothingForZeroCandidates) {
  Rig s = setup(12);
  const BoxEngineProblem engine(*s.context);
  std::vector<refined::BatchCandidate<BoxEngineProblem>> out;
  refined::KickRepairContext<BoxObjectiveKey> request;
  request.count = 0;
  EXPECT_FALSE(engine.repair(s.state, out, request));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(s.context->rebuild_counter.load(), 0u);

  // A rebuilt state gets the rebuild candidate alone, even when more are
  // wanted: its program does not describe its layout.
  const auto rebuilt = rebuild_support_containers(*s.context, s.state);
  ASSERT_TRUE(rebuilt.has_value());
  request.count = 4;
  request.strength = 2;
  engine.repair(*rebuilt, out, request);
  EXPECT_LE(out.size(), 1u);
  EXPECT_EQ(s.context->rebuild_counter.load(), 2u);

  // A decoded state gets the rebuild, then window programs up to the count.
  out.clear();
  EXPECT_TRUE(engine.repair(s.state, out, request));
  EXPECT_EQ(s.context->rebuild_counter.load(), 3u);
  EXPECT_LE(out.size(), 4u);
  EXPECT_GE(out.size(), 1u);
}

TEST(BoxHooks, DistanceCountsPlacementsThatMoved) {
  Rig s = setup(3);
  const BoxEngineProblem engine(*s.context);
  EXPECT_EQ(engine.distance(s.state, s.state), 0u);

  // Exchanging two copies of one type keeps every signature.
  BoxResult swapped = *s.state.layout;
  auto& placements = swapped.containers[0].placements;
  ASSERT_GE(placements.size(), 2u);
  std::swap(placements[0].item, placements[1].item);
  EXPECT_EQ(engine.distance(s.state, BoxState{s.state.program, std::make_shared<const BoxResult>(swapped)}), 0u);

  // One box to another origin: one signature lost, one gained.
  BoxResult moved = *s.state.layout;
  moved.containers[0].placements[0].origin.z += 5;
  EXPECT_EQ(engine.distance(s.state, BoxState{s.state.program, std::make_shared<const BoxResult>(moved)}), 2u);
}

}  // namespace
}  // namespace nesting
