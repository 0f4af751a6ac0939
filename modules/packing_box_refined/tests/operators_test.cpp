// Box moves and their generators: cursors walk a neighbourhood, large orders
// take the arithmetic path, canonical no-ops report no change, and the rule
// change fixes decoded orientations only when it leaves an orientation-last
// rule.
#include <gtest/gtest.h>

#include "packing_box/program.hpp"
#include "canonical.hpp"
#include "operators.hpp"
#include "refined_fixture.hpp"

namespace nesting {
namespace {

using refined_fixture::container;
using refined_fixture::item;
using O = BoxOrientation;

// Building the problem already spends one decode of the limit, so a limit of 1 leaves none for the
// test.
std::unique_ptr<BoxRefinedProblem> make(BoxProject project, std::uint64_t limit = 100) {
  BoxRefinedProblemParameters p;
  p.project = std::move(project);
  p.evaluation_limit = limit;
  auto made = make_box_refined_problem(std::move(p));
  EXPECT_TRUE(made.has_value());
  return std::move(*made);
}

// Copies 0 and 1 are of type a and copy 2 is the b, which alone has several orientations. The
// tests below rely on this numbering.
BoxProject small_order(std::size_t container_types = 1) {
  std::vector<ContainerType> containers;
  for (std::size_t k = 0; k < container_types; ++k) containers.push_back(container("k" + std::to_string(k), {20, 20, 20}));
  return refined_fixture::project({item("a", {5, 5, 5}, 2), item("b", {10, 5, 5}, 1, {O::Xyz, O::Yxz, O::Zyx})},
                                  std::move(containers));
}

TEST(BoxOperators, RuleOperatorCyclesThroughTheOtherRules) {
  auto problem = make(small_order());
  BoxProgram program = identity_box_program(problem->project());
  program.placement_rule = 4;
  std::vector<std::uint8_t> seen;
  for (int i = 0; i < 12; ++i) {
    // The program stays the same between calls. What advances is a cursor kept in the problem for
    // each pair of program and operator, so every call continues where the last one stopped.
    const auto moves = apply_box_operator(*problem, program, 3);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].tag, BoxMoveTag::SetRule);
    seen.push_back(moves[0].first);
  }
  // Rule 4 is skipped because the program already has it. That leaves 11 of the 12 rules, so the
  // twelfth call wraps round to 0.
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 0}));
}

TEST(BoxOperators, ContainerSwapsNeedTwoTypes) {
  auto one = make(small_order(1));
  // With one type there is no pair to exchange, so the list is empty instead of holding a swap of
  // a type with itself.
  EXPECT_TRUE(apply_box_operator(*one, identity_box_program(one->project()), 5).empty());
  auto three = make(small_order(3));
  const BoxProgram program = identity_box_program(three->project());
  std::vector<BoxMove> got;
  for (int i = 0; i < 3; ++i) got.push_back(apply_box_operator(*three, program, 5).at(0));
  // The last two numbers are the container types, and the cursor walks the pairs with the smaller
  // index first: (0,1), (0,2), (1,2).
  EXPECT_EQ(got, (std::vector<BoxMove>{{BoxMoveTag::SwapContainers, 0, 0, 0, 1},
                                       {BoxMoveTag::SwapContainers, 0, 0, 0, 2},
                                       {BoxMoveTag::SwapContainers, 0, 0, 1, 2}}));
  EXPECT_TRUE(apply_box_operator(*three, program, 7).empty());
}

TEST(BoxOperators, OrientationMovesSkipRepeatedExtents) {
  // A cube: all three orientations give the same extents, one move only.
  auto problem = make(refined_fixture::project({item("cube", {5, 5, 5}, 1, {O::Xyz, O::Yxz, O::Zyx})},
                                               {container("k", {20, 20, 20})}));
  const BoxProgram program = identity_box_program(problem->project());
  for (int i = 0; i < 3; ++i) {
    // The one distinct choice comes back on each call as the cursor wraps. It is also the choice
    // the program already has: the generator may offer such a move, and applying it is what
    // reports no change.
    EXPECT_EQ(apply_box_operator(*problem, program, 2), (std::vector<BoxMove>{{BoxMoveTag::SetOrientation, 0, 0, 0, 0}}));
  }
}

TEST(BoxOperators, LargeOrdersTakeOneCheapMove) {
  auto problem = make(refined_fixture::project({item("a", {1, 1, 1}, 65, {O::Xyz})}, {container("k", {100, 100, 100})}));
  const BoxProgram program = identity_box_program(problem->project());
  // Cursors are stored under the canonical program, so the lookups below need this form even
  // though the operator is called with the identity program.
  const BoxProgram canonical = canonicalize_box_program(problem->project().items, program);
  for (int i = 0; i < 3; ++i) {
    const auto moves = apply_box_operator(*problem, program, 1);
    // The list may be empty: all 65 copies are interchangeable, so reordering them leads back to
    // the same canonical program.
    ASSERT_LE(moves.size(), 1u);
    const std::uint64_t cursor = problem->operator_cursors.at({canonical, 1});
    // One call makes at most 12 attempts, so the cursor stands at no more than 12, 24 and 36 after
    // the three calls.
    EXPECT_LE(cursor, 12u * (i + 1));
  }
  // One allowed orientation: operator 2 has nothing to offer, after 12 attempts.
  EXPECT_TRUE(apply_box_operator(*problem, program, 2).empty());
  EXPECT_EQ(problem->operator_cursors.at({canonical, 2}), 12u);
}

TEST(BoxOperators, CanonicalNoOpsReportNoChange) {
  auto problem = make(small_order());
  // Starting from the canonical form matters: otherwise canonicalizing alone could change the
  // program and hide that the move did nothing.
  BoxProgram program = canonicalize_box_program(problem->project().items, identity_box_program(problem->project()));
  const BoxProgram before = program;
  const BoxMove no_ops[] = {
      {BoxMoveTag::Relocate, 0, 0, 1, 1},      // to its own position
      {BoxMoveTag::SwapCopies, 0, 0, 0, 1},    // two copies of one type
      {BoxMoveTag::SetRule, 12, 0, 0, 0},      // no such rule
      {BoxMoveTag::SetOrientation, 0, 0, 0, 0},  // a allows one orientation
      {BoxMoveTag::SwapContainers, 0, 0, 0, 0},
      {BoxMoveTag::Relocate, 0, 0, 9, 0},      // unknown copy
  };
  for (const BoxMove& move : no_ops) {
    EXPECT_FALSE(apply_move_to_program(*problem, program, move)) << static_cast<int>(move.tag);
    // A refused move must leave the program untouched. The next move in the list also starts from
    // this same object.
    EXPECT_EQ(program, before);
  }
  // This move carries placement rule 7 as well as the relocation, and both take effect: copy 2
  // goes from the end to the front, turning 0, 1, 2 into 2, 0, 1.
  EXPECT_TRUE(apply_move_to_program(*problem, program, {BoxMoveTag::Relocate, 1, 7, 2, 0}));
  EXPECT_EQ(program.copy_order, (std::vector<std::uint64_t>{2, 0, 1}));
  EXPECT_EQ(program.placement_rule, 7);
}

TEST(BoxOperators, LeavingAnOrientationLastRuleFixesDecodedOrientations) {
  // The bar fits the 5 x 10 container only turned (yxz, choice 1).
  auto problem = make(refined_fixture::project({item("bar", {10, 5, 5}, 1, {O::Xyz, O::Yxz})},
                                               {container("k", {5, 10, 5})}));
  BoxProgram program = identity_box_program(problem->project());
  // Under rule 4 the decoder picks the orientation itself, so the bar can be placed although the
  // stored choice is still 0, which does not fit.
  program.placement_rule = 4;
  BoxProgram to_five = program;
  ASSERT_TRUE(apply_move_to_program(*problem, to_five, {BoxMoveTag::SetRule, 5, 0, 0, 0}));
  // Rule 5 is orientation-last too, so the stored choice stays as it was.
  EXPECT_EQ(to_five.orientation_choices, std::vector<std::uint64_t>{0});
  BoxProgram to_one = program;
  ASSERT_TRUE(apply_move_to_program(*problem, to_one, {BoxMoveTag::SetRule, 1, 0, 0, 0}));
  // Rule 1 is not, so the orientation the decoder found, choice 1, is written into the program.
  // Otherwise the move would fall back on choice 0, 10 long in a container 5 wide.
  EXPECT_EQ(to_one.orientation_choices, std::vector<std::uint64_t>{1});
  EXPECT_EQ(to_one.placement_rule, 1);
}

TEST(BoxOperators, FocusListFallsBackToTheCopyOrder) {
  auto refused = make(small_order(), 1);  // budget spent by the baseline
  BoxProgram program = identity_box_program(refused->project());
  // An order other than the identity shows that the fallback returns the program's own order and
  // not simply 0, 1, 2.
  program.copy_order = {2, 0, 1};
  EXPECT_EQ(focus_copies(*refused, program), (std::vector<std::uint64_t>{2, 0, 1}));

  // Decoded: the last container first, boxes nearest the top first.
  auto problem = make(refined_fixture::project({item("a", {5, 5, 5}, 2)}, {container("k", {5, 5, 10}, 1)}));
  // The container is one cube wide and two high, so copy 0 lies on the floor and copy 1 on top of
  // it, and the upper one is listed first.
  EXPECT_EQ(focus_copies(*problem, identity_box_program(problem->project())), (std::vector<std::uint64_t>{1, 0}));
}

TEST(BoxOperators, PermutationsAndTargets) {
  std::vector<std::uint64_t> list{1, 2, 3};
  std::vector<std::vector<std::uint64_t>> out;
  enumerate_permutations(list, 3, 0, out);
  // The order is that of swapping in place, not a sorted one: exchanging first and last turns 1,
  // 2, 3 into 3, 2, 1, which therefore comes before 3, 1, 2.
  EXPECT_EQ(out, (std::vector<std::vector<std::uint64_t>>{{1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 2, 1}, {3, 1, 2}}));
  // Five targets are spread over the 8 positions (0, 2, 4, 6 and the last, 7), followed by the
  // neighbours before and after the current one. Neighbours are clamped to the ends, so position 0
  // gets 0 and 1, and position 7 gets 6 and 7. Duplicates and the current position itself stay in
  // the list.
  EXPECT_EQ(relocation_targets(0, 8), (std::array<std::uint64_t, 7>{0, 2, 4, 6, 7, 0, 1}));
  EXPECT_EQ(relocation_targets(7, 8), (std::array<std::uint64_t, 7>{0, 2, 4, 6, 7, 6, 7}));
}

}  // namespace
}  // namespace nesting
