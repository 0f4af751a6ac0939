// The move adapter: guided relocations, context keys, learning keys,
// program distance, the kick, repair windows and crossover children.
#include <gtest/gtest.h>

#include "packing_box/program.hpp"
#include "adapter.hpp"
#include "canonical.hpp"
#include "refined_fixture.hpp"

namespace nesting {
namespace {

using refined_fixture::container;
using refined_fixture::item;
using O = BoxOrientation;

// Wraps the project in a problem that may evaluate at most limit programs. The default of 200
// leaves room for the tests' searches; the kick test passes 1 to see what happens when almost no
// evaluations are allowed.
std::unique_ptr<BoxRefinedProblem> make(BoxProject project, std::uint64_t limit = 200) {
  BoxRefinedProblemParameters p;
  p.project = std::move(project);
  p.evaluation_limit = limit;
  auto made = make_box_refined_problem(std::move(p));
  EXPECT_TRUE(made.has_value());
  return std::move(*made);
}

// Makes n box types of one copy each, so a copy's number is also its type's number and n is the
// copy count. The first side grows with i, so no two types are alike: n = 8 gives sides 2 to 9.
// Two orientations and two container types leave choices for the moves to change.
BoxProject distinct_boxes(std::uint64_t n) {
  std::vector<BoxItem> items;
  for (std::uint64_t i = 0; i < n; ++i) items.push_back(item("t" + std::to_string(i), {2 + i, 2, 2}, 1, {O::Xyz, O::Yxz}));
  return refined_fixture::project(std::move(items), {container("k", {50, 50, 50}, 3), container("m", {40, 40, 40}, 3)});
}

TEST(MoveAdapter, GuidedRelocationsVisitTheTargetTable) {
  auto problem = make(distinct_boxes(8));
  BoxProgram program = identity_box_program(problem->project());
  program.placement_rule = 4;
  std::vector<BoxMoveEntry> moves;
  // Copy 0 starts at position 0 of the identity order, and among 8 copies its targets are
  // positions 2, 4 and 6, the last number of each expected move. The first and third moves carry
  // rule 4, equal to the program's own, while the middle one carries 10.
  apply_box_move(*problem, program, OperatorKind::guided(), BoxGuide{0, 1, 0}, moves, BoxStepWords{0, 0});
  const std::vector<BoxMoveEntry> expected{
      {{BoxMoveTag::Relocate, 1, 4, 0, 2}, 100, OperatorKind::guided()},
      {{BoxMoveTag::Relocate, 1, 10, 0, 4}, 100, OperatorKind::guided()},
      {{BoxMoveTag::Relocate, 1, 4, 0, 6}, 100, OperatorKind::guided()},
  };
  EXPECT_EQ(moves, expected);

  // An adapter kind with a guide relocates without a rule, tagged by its index.
  moves.clear();
  apply_box_move(*problem, program, OperatorKind::adapter(1), BoxGuide{0, 1, 0}, moves, BoxStepWords{0, 0});
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves[0], (BoxMoveEntry{{BoxMoveTag::Relocate, 0, 0, 0, 2}, 100, OperatorKind::adapter(1)}));

  // The only copy of a one-copy order already sits at every target.
  auto single = make(distinct_boxes(1));
  moves.clear();
  apply_box_move(*single, identity_box_program(single->project()), OperatorKind::guided(), BoxGuide{0, 1, 0}, moves,
                 BoxStepWords{3, 0});
  EXPECT_TRUE(moves.empty());
  // A subject beyond the copies falls back to the generator of index 3.
  apply_box_move(*single, identity_box_program(single->project()), OperatorKind::adapter(3), BoxGuide{9, 1, 0}, moves,
                 BoxStepWords{});
  // The list needed no clearing before this call, because the one-copy case above left it empty.
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].move.tag, BoxMoveTag::SetRule);
}

TEST(MoveAdapter, ContextKeysSeparateVariants) {
  auto problem = make(distinct_boxes(4));
  const std::uint64_t relocate = box_move_context_key(*problem, {BoxMoveTag::Relocate, 0, 0, 1, 2});
  const std::uint64_t swap = box_move_context_key(*problem, {BoxMoveTag::SwapCopies, 0, 0, 1, 1});
  EXPECT_NE(relocate, swap);  // same seed and words, byte 6 against 0
  // Exchanging containers 1 and 0 is the same change as exchanging 0 and 1, so both spellings must
  // share one key; otherwise what is learned about the swap would be split in two.
  EXPECT_EQ(box_move_context_key(*problem, {BoxMoveTag::SwapContainers, 0, 0, 1, 0}),
            box_move_context_key(*problem, {BoxMoveTag::SwapContainers, 0, 0, 0, 1}));
  EXPECT_NE(box_move_context_key(*problem, {BoxMoveTag::SetRule, 1, 0, 0, 0}),
            box_move_context_key(*problem, {BoxMoveTag::SetRule, 2, 0, 0, 0}));
  std::vector<std::uint64_t> keys;
  box_learning_context(identity_box_program(problem->project()), keys);
  // Four copies give one key per orientation choice and one per pair of neighbours in the order,
  // hence 4 + 3.
  EXPECT_EQ(keys.size(), 4u + 3u);
}

TEST(MoveAdapter, DistanceIgnoresCopyNumbering) {
  auto problem = make(refined_fixture::project({item("a", {2, 2, 2}, 2), item("b", {3, 3, 3}, 1)}, {container("k", {9, 9, 9})}));
  // Copies 0 and 1 are both of type a and copy 2 is of type b. By type, x and y both read a, b, a,
  // so their distance is 0 although their copy numbers differ.
  const BoxProgram x{{1, 2, 0}, {0, 0, 0}, {0}, 3};
  const BoxProgram y{{0, 2, 1}, {0, 0, 0}, {0}, 3};
  EXPECT_EQ(program_distance(*problem, x, y), 0u);
  // By type z reads b, a, a against a, b, a for x, and its rule is 4 against 3. Orientations and
  // containers agree and add nothing, so the total is 3.
  const BoxProgram z{{2, 0, 1}, {0, 0, 0}, {0}, 4};
  EXPECT_EQ(program_distance(*problem, x, z), 1u + 1u + 0u + 1u);
}

TEST(MoveAdapter, KickOfStrengthZeroDrawsNothing) {
  auto problem = make(distinct_boxes(5));
  BoxGenerator generator = BoxGenerator::seeded(7);
  const BoxProgram program = identity_box_program(problem->project());
  const KickedProgram same = kick_box_program(*problem, program, 0, generator, {});
  EXPECT_FALSE(same.changed);
  EXPECT_EQ(same.program, program);
  // A seeded generator starts with the seed as its state, so a state still equal to 7 proves that
  // no number was drawn.
  EXPECT_EQ(generator.state, 7u);

  const KickedProgram kicked = kick_box_program(*problem, program, 3, generator, {1, 2});  // mode 0: shuffle
  EXPECT_NE(generator.state, 7u);
  // The changed flag follows the distance, not the fact that a shuffle ran: a shuffle that lands
  // on an equivalent program must report no change.
  EXPECT_EQ(kicked.changed, program_distance(*problem, program, kicked.program) != 0);
  EXPECT_TRUE(box_program_fits(kicked.program, 5, 2));

  // With a limit of one evaluation even a kick of strength 3 gives up before its first draw,
  // leaving the generator's sequence intact for the caller.
  auto stopped = make(distinct_boxes(5), 1);
  BoxGenerator untouched = BoxGenerator::seeded(7);
  EXPECT_FALSE(kick_box_program(*stopped, program, 3, untouched, {}).changed);
  EXPECT_EQ(untouched.state, 7u);
}

TEST(MoveAdapter, RepairWindowsAndCrossoverChildren) {
  auto problem = make(distinct_boxes(6));
  const BoxProgram program = canonicalize_box_program(problem->project().items, identity_box_program(problem->project()));
  std::vector<BoxCandidate> repaired;
  window_repair_programs(*problem, program, 4, 2, {11, 12}, repaired);
  // Stops here on an empty list, since the loop below would then pass without checking anything.
  ASSERT_FALSE(repaired.empty());
  for (const BoxCandidate& c : repaired) {
    EXPECT_EQ(c.origin, kRepairOrigin);
    EXPECT_EQ(c.kind, OperatorKind::adapter(4));
    EXPECT_EQ(c.context, (std::vector<std::uint64_t>{11, 12}));
    EXPECT_NE(c.program, program);
    ASSERT_NE(c.layout, nullptr);
    // The key must describe the very layout the candidate carries, so it is recomputed from that
    // layout and compared.
    EXPECT_EQ(c.key, box_objective_key(*c.layout));
  }

  // Parents that differ only in the rule: every child equals a parent.
  BoxProgram other = program;
  other.placement_rule = 5;
  std::vector<BoxCandidate> children;
  BoxGenerator generator = BoxGenerator::seeded(3);
  crossover_box_programs(*problem, program, other, 4, {}, children, generator);
  EXPECT_TRUE(children.empty());

  // Reversing the order sets the parents far apart, which leaves room for mixtures that equal
  // neither of them.
  BoxProgram reversed = program;
  std::reverse(reversed.copy_order.begin(), reversed.copy_order.end());
  crossover_box_programs(*problem, program, reversed, 6, {5}, children, generator);
  EXPECT_FALSE(children.empty());
  // The 6 passed in is an upper bound, not a promised count.
  EXPECT_LE(children.size(), 6u);
  for (const BoxCandidate& c : children) {
    EXPECT_EQ(c.origin, kRecombinationOrigin);
    EXPECT_NE(c.program, program);
    EXPECT_NE(c.program, reversed);
    EXPECT_TRUE(box_program_fits(c.program, 6, 2));
  }
}

}  // namespace
}  // namespace nesting
