// The box problem's candidate ordering as the engine sees it: neighbourhood
// moves scored by placement recency and keyed by copy, construction steps
// that earn the best-context bonus when they set an orientation that every
// recent best shared, and learning context keys only from states whose
// layout is still the cached decode of their program; the elite archive's
// key of a layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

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

// Five flat boxes with two orientations each, in cubes of 10.
Rig setup() {
  BoxRefinedProblemParameters p;
  p.project = refined_fixture::project({item("f", {10, 5, 2}, 5, {BoxOrientation::Xyz, BoxOrientation::Zyx})},
                                       {container("k", {10, 10, 10}, 4, 100)});
  p.evaluation_limit = 100;
  return make_rig(std::move(p));
}

TEST(BoxEngineOrdering, NeighbourhoodScoresLaterPlacementsHigherAndKeysEachCopy) {
  Rig s = setup();
  const BoxEngineProblem engine(*s.context);
  ASSERT_TRUE(s.state.layout);
  std::vector<BoxEngineMove> moves;
  engine.neighbourhood(s.state, moves);
  ASSERT_EQ(moves.size(), 5u);
  std::set<std::uint64_t> keys;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    EXPECT_EQ(moves[i].score, static_cast<std::int64_t>(100 - i));
    EXPECT_EQ(refined::move_score(moves[i]), static_cast<std::int64_t>(100 - i));
    const auto key = refined::problem_move_key(engine, moves[i]);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, box_guide_move_key(moves[i].guide.subject));
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), moves.size());
}

TEST(BoxEngineOrdering, OnlyOrientationStepsEarnTheBestContextBonus) {
  Rig s = setup();
  const BoxEngineProblem engine(*s.context);
  // A program that holds choice 1 for copy 3 has the bonus key of the step
  // that sets it among its context keys.
  BoxProgram turned = s.state.program;
  turned.orientation_choices[3] = 1;
  const auto turned_state = evaluate_box_program(*s.context, turned);
  ASSERT_TRUE(turned_state.has_value());
  const std::vector<std::uint64_t> context = refined::problem_learning_context(engine, *turned_state);
  const BoxPlanMove step{BoxMove{BoxMoveTag::SetOrientation, 0, 0, 3, 1}, OperatorKind::adapter(2), 100};
  const auto bonus = refined::problem_plan_move_bonus_key(engine, step);
  ASSERT_TRUE(bonus.has_value());
  EXPECT_TRUE(std::binary_search(context.begin(), context.end(), *bonus));
  // The learning key of the step stays its context key.
  EXPECT_EQ(refined::problem_plan_move_key(engine, step), box_move_context_key(*s.problem, step.move));
  for (const BoxMove& other : {BoxMove{BoxMoveTag::SwapCopies, 0, 0, 1, 2}, BoxMove{BoxMoveTag::SetRule, 4, 0, 0, 0},
                               BoxMove{BoxMoveTag::Relocate, 1, 2, 3, 0}, BoxMove{BoxMoveTag::NativeRebuild, 0, 0, 0, 0}}) {
    EXPECT_FALSE(refined::problem_plan_move_bonus_key(engine, BoxPlanMove{other, OperatorKind::guided(), 100}))
        << static_cast<int>(other.tag);
  }
}

TEST(BoxEngineOrdering, ContextKeysOnlyFromTheCachedDecodeOfTheProgram) {
  Rig s = setup();
  const BoxEngineProblem engine(*s.context);
  // One key per orientation choice and one per pair of consecutive copies.
  EXPECT_EQ(refined::problem_learning_context(engine, s.state).size(), 5u + 4u);
  // The same program with a layout that is not its cached decode (a layout
  // the physical layer built) adds no keys, so it cannot change the set of
  // keys the best states share.
  BoxProgram other = s.state.program;
  std::swap(other.copy_order[0], other.copy_order[4]);
  other.placement_rule = 1;
  const auto other_state = evaluate_box_program(*s.context, other);
  ASSERT_TRUE(other_state.has_value());
  const BoxState physical{s.state.program, other_state->layout};
  ASSERT_NE(physical.layout, s.state.layout);
  EXPECT_TRUE(refined::problem_learning_context(engine, physical).empty());
  EXPECT_TRUE(refined::problem_learning_context(engine, BoxState{s.state.program, nullptr}).empty());
}

TEST(BoxEngineOrdering, EliteKeyReadsFourMetricsWhetherOrNotTheLayoutIsValid) {
  BoxResult layout;
  layout.metrics.packed_items = 7;
  layout.metrics.used_containers = 2;
  layout.metrics.guaranteed_free_volume = 300;
  layout.metrics.occupied_extent_volume = 900;
  layout.validation.valid = false;
  EXPECT_EQ(box_elite_key(layout), (std::vector<std::int64_t>{7, 2, 300, 900}));
  // An entrance value replaces the guaranteed free volume, even when it is 0.
  layout.metrics.entrance_free_volume = 0;
  EXPECT_EQ(box_elite_key(layout), (std::vector<std::int64_t>{7, 2, 0, 900}));
  Rig s = setup();
  const BoxEngineProblem engine(*s.context);
  EXPECT_EQ(engine.elite_key(s.state), box_elite_key(*s.state.layout));
  EXPECT_TRUE(engine.elite_key(BoxState{s.state.program, nullptr}).empty());
}

}  // namespace
}  // namespace nesting
