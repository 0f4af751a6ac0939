// The engine hooks of the layout problem: hints, move lists and plans,
// learning keys, local improvement, perturbation, repair, relinking and
// recombination.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "layout/search_hooks.hpp"

namespace nesting::poly_refined {
namespace {

using test::build;

// Works on a clone, so the state returned by initial_layout_state keeps its own order. The
// appended entry makes the order one longer than the instance count, and each call builds the same
// order again, which lets a test compare hints against a second call.
IrregularLayoutState unplaceable(const IrregularLayoutProblem& p) {
  IrregularLayoutState s = irregular_layout_clone_state(initial_layout_state(p));
  s.order.push_back(s.order.front());  // names an instance twice: no layout
  return s;
}

// Keeps the order of the hints, because the tests check positions as well as counts.
std::vector<HintKind> kinds(const std::vector<WeightedHint>& hints) {
  std::vector<HintKind> out;
  for (const WeightedHint& h : hints) out.push_back(h.hint.kind);
  return out;
}

TEST(Neighbourhood, AStateWithoutLayoutGetsOnlyOrientationStockAndHeadHints) {
  IrregularNestingProject two = test::mixed();
  // A second stock gives the stock order something to choose between, which is why exactly one
  // StockOrderChoice hint is expected below.
  two.stock.push_back(test::bare_stock("T", 400, 300, 6000));
  auto p = build(two);
  ASSERT_TRUE(p);
  std::vector<WeightedHint> hints;
  irregular_layout_neighbourhood(*p, unplaceable(*p), hints);
  ASSERT_FALSE(hints.empty());
  const std::vector<HintKind> listed = kinds(hints);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), HintKind::StockOrderChoice), 1);
  for (const WeightedHint& h : hints)
    EXPECT_TRUE(h.hint.kind == HintKind::MultiOrientationPart || h.hint.kind == HintKind::StockOrderChoice);

  // With one stock and plain squares, neither orientation nor stock hints are expected. What
  // remains is a single head hint that names the first entry of the order and carries the random
  // operator.
  auto single = build(test::squares(2, 40, 100));
  hints.clear();
  irregular_layout_neighbourhood(*single, unplaceable(*single), hints);
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].hint, (IrregularLayoutHint{HintKind::OrderHead, unplaceable(*single).order[0], 0}));
  EXPECT_EQ(hints[0].op, OperatorKind::random());
}

TEST(Neighbourhood, WeakSheetPartsComeBeforeOrientationHints) {
  auto p = build(test::mixed());
  ASSERT_TRUE(p);
  std::vector<WeightedHint> hints;
  irregular_layout_neighbourhood(*p, initial_layout_state(*p), hints);
  ASSERT_FALSE(hints.empty());
  EXPECT_EQ(hints.front().hint.kind, HintKind::WeakSheetPart);
  EXPECT_EQ(hints.front().weight, 1000);
  const std::vector<HintKind> listed = kinds(hints);
  // From the first orientation hint to the end of the list no other kind may appear. If there is
  // no such hint, find returns the end and the loop body does not run.
  const auto first_orientation = std::find(listed.begin(), listed.end(), HintKind::MultiOrientationPart);
  for (auto it = first_orientation; it != listed.end(); ++it) EXPECT_EQ(*it, HintKind::MultiOrientationPart);
}

TEST(MoveLists, AStateWithoutLayoutGetsOnlyOrientationAndSwapMoves) {
  auto p = build(test::squares(30, 20));
  ASSERT_TRUE(p);
  for (const IrregularLayoutMove& m : irregular_layout_candidate_moves(*p, unplaceable(*p)))
    EXPECT_TRUE(m.kind == MoveKind::SwapParts || m.kind == MoveKind::PreferChoice);
  // The same 30 squares with a valid layout: here the list holds re-placements only, where the
  // unplaceable state above may get only swaps and preferred choices.
  const auto large = irregular_layout_candidate_moves(*p, initial_layout_state(*p));
  ASSERT_FALSE(large.empty());
  for (const IrregularLayoutMove& m : large) EXPECT_EQ(m.kind, MoveKind::ReplaceInstance);
  // One sheet: two re-placements (modes 0 and 1) per chosen part, three parts.
  EXPECT_EQ(large.size(), 6u);
}

TEST(MoveLists, OperatorPlansFollowTheOrderSize) {
  // The two problems sit on either side of the size limit for random plans: an order of 24 still
  // gets a plan, an order of 25 gets none.
  auto small = build(test::squares(24, 20));
  auto large = build(test::squares(25, 20));
  ASSERT_TRUE(small && large);
  std::vector<PlannedMove> plan;
  irregular_layout_operator_moves(*small, initial_layout_state(*small), OperatorKind::random(), nullptr, plan);
  EXPECT_FALSE(plan.empty());
  plan.clear();
  irregular_layout_operator_moves(*large, initial_layout_state(*large), OperatorKind::random(), nullptr, plan);
  EXPECT_TRUE(plan.empty());
  // Adapters 4 and 5 write into the same vector, which is empty at this point, so one check after
  // both calls shows that neither added a move.
  irregular_layout_operator_moves(*small, initial_layout_state(*small), OperatorKind::adapter(4), nullptr, plan);
  irregular_layout_operator_moves(*small, initial_layout_state(*small), OperatorKind::adapter(5), nullptr, plan);
  EXPECT_TRUE(plan.empty());
  irregular_layout_operator_moves(*large, initial_layout_state(*large), OperatorKind::adapter(1), nullptr, plan);
  EXPECT_LE(plan.size(), 8u);
  for (const PlannedMove& m : plan) EXPECT_EQ(m.move.kind, MoveKind::ReplaceInstance);
  plan.clear();
  irregular_layout_operator_moves(*small, initial_layout_state(*small), OperatorKind::adapter(6), nullptr, plan);
  EXPECT_EQ(plan.size(), 9u);

  IrregularNestingProject two = test::squares(4, 20);
  // Adapter 6 plans nine moves for the single-stock problem above; with four squares and a second
  // stock it must plan none.
  two.stock.push_back(test::bare_stock("T", 500, 500, 1));
  auto p = build(two);
  plan.clear();
  irregular_layout_operator_moves(*p, initial_layout_state(*p), OperatorKind::adapter(6), nullptr, plan);
  EXPECT_TRUE(plan.empty());
}

TEST(LearningKeys, HintAndMoveKeysCarryTheirFamilyInTheTopBits) {
  // The top hex digit is the family, here 1. The first argument is shifted up by 24 bits and the
  // second fills the low bits, so (1, 2) gives 0x01000002 below the family.
  EXPECT_EQ(irregular_hint_learning_key({HintKind::WeakSheetPart, 1, 2}), 0x1000000001000002ULL);
  // The arguments 7 and 7 leave no trace in the key; only the family digit 4 remains.
  EXPECT_EQ(irregular_hint_learning_key({HintKind::StockOrderChoice, 7, 7}), 0x4000000000000000ULL);
  EXPECT_EQ(irregular_hint_learning_key({HintKind::OrderHead, 3, 0}), 0xF000000000000003ULL);
  auto p = build(test::mixed());
  ASSERT_TRUE(p);
  // An empty optional means the move has no learning key, as for this swap and the re-placement
  // after it.
  EXPECT_FALSE(irregular_move_learning_key(*p, {MoveKind::SwapParts, 0, 0, 1, 2}));
  EXPECT_FALSE(irregular_move_learning_key(*p, {MoveKind::ReplaceInstance, 0, 0, 6, 0}));
  EXPECT_EQ(irregular_move_learning_key(*p, {MoveKind::SwapStockOrder, 0, 0, 1, 2}), 0x6000000001000002ULL);
  // Instance 3 is of part type 1: its key mixes in rotl(1, 9).
  EXPECT_EQ(irregular_move_learning_key(*p, {MoveKind::PreferChoice, 0, 2, 3, 0}), (0x7200000000000002ULL ^ 512u));
  EXPECT_EQ(irregular_move_operator(MoveKind::RelocatePart), OperatorKind::guided());
  EXPECT_EQ(irregular_move_operator(MoveKind::BuildBlocks), OperatorKind::adapter(6));
}

TEST(LocalImprovement, LevelZeroOrNoPassesReturnTheInputUntouched) {
  auto p = build(test::mixed());
  ASSERT_TRUE(p);
  // Reversing the order gives an input that differs from the initial state, so returning the
  // initial state instead of the input would show.
  IrregularLayoutState s = irregular_layout_clone_state(initial_layout_state(*p));
  std::reverse(s.order.begin(), s.order.end());
  // Compared again after the three calls, so they must not only return the input but also make no
  // decode request on the way.
  const u64 requests = decode_request_count(*p);
  // Each of the three calls sets a different argument to zero: the last one, the fourth one, and
  // the evaluation cap. Each zero alone must be enough to end the improvement before it starts.
  EXPECT_EQ(irregular_layout_seed_states(*p, s, std::nullopt, 3, 0).state, s);
  EXPECT_EQ(irregular_layout_seed_states(*p, s, std::nullopt, 0, 1).state, s);
  EXPECT_EQ(irregular_layout_seed_states(*p, s, u64{0}, 3, 1).state, s);
  EXPECT_EQ(decode_request_count(*p), requests);
}

TEST(LocalImprovement, NeverReturnsAWorseState) {
  auto p = build(test::mixed());
  ASSERT_TRUE(p);
  IrregularLayoutState s = irregular_layout_clone_state(initial_layout_state(*p));
  std::reverse(s.order.begin(), s.order.end());
  const IrregularObjectiveSummary before = irregular_layout_evaluate(*p, s)->summary;
  const LocalImprovement r = irregular_layout_seed_states(*p, s, u64{40}, 2, 4);
  EXPECT_LE(r.evaluations, 40u);
  // Asks whether the input beats the result, so an equal objective passes and only a worse result
  // fails.
  EXPECT_FALSE(objective_better(before, irregular_layout_evaluate(*p, r.state)->summary));
}

TEST(Perturbation, StepsDrawFromTheWorkerGenerator) {
  u64 x = 1;
  const u64 first = draw(x);
  EXPECT_NE(x, 1u);
  // The generator advances x first and derives its output from the new value, so the product uses
  // x as it stands after the call. The multiplication wraps modulo 2^64.
  EXPECT_EQ(first, x * 0x2545F4914F6CDD1DULL);
  auto p = build(test::mixed());
  ASSERT_TRUE(p);
  // Two generators with equal starting values must lead to equal states, so the perturbation may
  // draw randomness from nowhere else.
  u64 a = 42, b = 42;
  const Perturbation one = irregular_layout_perturb(*p, initial_layout_state(*p), 0, a);
  // A strength of 0 still makes one step, counted as either applied or failed.
  EXPECT_EQ(one.applied + one.failed, 1u);
  const Perturbation again = irregular_layout_perturb(*p, initial_layout_state(*p), 0, b);
  EXPECT_EQ(one.state, again.state);
}

TEST(Repair, NeverEmptiesTheOnlySheet) {
  auto p = build(test::squares(30, 20));
  ASSERT_TRUE(p);
  std::vector<LayoutCandidate> out;
  EXPECT_FALSE(irregular_layout_repair(*p, initial_layout_state(*p), {4, 1}, out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(irregular_layout_repair(*p, initial_layout_state(*p), {0, 1}, out));
}

TEST(Repair, EmptiesAWeakSecondSheet) {
  IrregularNestingProject project = test::squares(3, 40, 100);
  auto p = build(project);
  ASSERT_TRUE(p);
  // The layout is built by hand and published to get a state with two sheets. The squares have
  // side 40 and the sheets side 100, so sq#3 also fits on the first sheet and the second can be
  // emptied.
  const auto spread = publish_irregular_candidate(
      *p, test::layout_of(project, {test::sheet_of(project.stock[0], 0, 0,
                                                   {test::placed("sq#1", "sq", 0, {0, 0}), test::placed("sq#2", "sq", 0, {50, 0})}),
                                    test::sheet_of(project.stock[0], 1, 1, {test::placed("sq#3", "sq", 1, {0, 0})})}));
  ASSERT_TRUE(spread);
  std::vector<LayoutCandidate> out;
  ASSERT_TRUE(irregular_layout_repair(*p, *spread, {4, 1}, out));
  // The origin tells which hook made a candidate: 2 for repair, 3 for recombination and 4 for path
  // relinking in these tests.
  EXPECT_EQ(out.front().origin, 2u);
  EXPECT_EQ(irregular_layout_evaluate(*p, out.front().state)->summary.used_sheet_count, 1u);
}

TEST(Recombination, CrossoverKeepsTheHeadOfAAndTheRestInTheOrderOfB) {
  // The empty squares project supplies the stock; its parts are replaced by five different types
  // of one instance each. Only the last, index 4, has two orientations, so only its orientation
  // order can be swapped.
  IrregularNestingProject project = test::squares(0, 10);
  project.parts = {test::part("a", test::rectangle_ring(30, 30), 1), test::part("b", test::rectangle_ring(20, 30), 1),
                   test::part("c", test::rectangle_ring(30, 20), 1), test::part("d", test::triangle_ring(30, 30), 1),
                   test::part("e", test::triangle_ring(20, 20), 1, {{0, 0}, {1, 90000}})};
  auto p = build(project);
  ASSERT_TRUE(p);
  IrregularLayoutState a = irregular_layout_clone_state(initial_layout_state(*p));
  a.order = {0, 1, 2, 3, 4};
  IrregularLayoutState b = a;
  b.order = {4, 3, 2, 1, 0};
  b.orientation_orders[4] = {1, 0};
  p->stop.deadline = Clock::now();  // phase 1 ends at once
  std::vector<LayoutCandidate> out;
  ASSERT_TRUE(irregular_layout_recombine(*p, a, b, {3, 0}, out));
  ASSERT_EQ(out.size(), 1u);
  // The head 0, 1 comes from a. The remaining 2, 3 and 4 follow in the order b lists them, which
  // is 4, 3, 2. Every instance still appears exactly once.
  EXPECT_EQ(out[0].state.order, (std::vector<u64>{0, 1, 4, 3, 2}));
  EXPECT_EQ(out[0].state.orientation_orders[4], (std::vector<std::uint16_t>{1, 0}));
  EXPECT_EQ(out[0].origin, 3u);
  out.clear();
  EXPECT_FALSE(irregular_layout_recombine(*p, a, b, {0, 0}, out));
  EXPECT_TRUE(out.empty());
}

TEST(PathRelinking, WalksTowardTheGuideOneSheetAtATime) {
  IrregularNestingProject project = test::squares(3, 40, 100);
  auto p = build(project);
  ASSERT_TRUE(p);
  // Setting the sheet index on the second list keeps its placements in agreement with the sheet
  // they are put on, whatever index the caller gave.
  const auto two_sheets = [&](std::vector<PolygonPlacement> first, std::vector<PolygonPlacement> second) {
    for (PolygonPlacement& pl : second) pl.sheet_index = 1;
    return publish_irregular_candidate(
        *p, test::layout_of(project, {test::sheet_of(project.stock[0], 0, 0, std::move(first)),
                                      test::sheet_of(project.stock[0], 1, 1, std::move(second))}));
  };
  // Base and guide differ only in which of sq#2 and sq#3 shares the first sheet with sq#1.
  const auto base = two_sheets({test::placed("sq#1", "sq", 0, {0, 0}), test::placed("sq#3", "sq", 0, {50, 0})},
                               {test::placed("sq#2", "sq", 1, {0, 0})});
  const auto guide = two_sheets({test::placed("sq#1", "sq", 0, {0, 0}), test::placed("sq#2", "sq", 0, {50, 0})},
                                {test::placed("sq#3", "sq", 1, {0, 0})});
  ASSERT_TRUE(base && guide);
  std::vector<LayoutCandidate> out;
  // The return value is true although no candidate is added, so a caller has to look at the output
  // vector to know whether there is one.
  EXPECT_TRUE(irregular_layout_path_relink(*p, *base, *guide, {0, 5}, out));
  EXPECT_TRUE(out.empty());
  // A step bound of 0 allows one step: the guide's first sheet goes in
  // front, the base's sheets that shared its parts dissolve, and sq#3
  // joins the transplanted sheet.
  EXPECT_TRUE(irregular_layout_path_relink(*p, *base, *guide, {10, 0}, out));
  // Traced through: the guide's first sheet holds sq#1 and sq#2. Base sheet one shares sq#1 and
  // base sheet two shares sq#2, so both dissolve. Only sq#3 is left over, and one sheet remains.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].origin, 4u);
  const EvaluationPtr e = irregular_layout_evaluate(*p, out[0].state);
  ASSERT_TRUE(e->layout);
  ASSERT_EQ(e->layout->result.sheets.size(), 1u);
  // The transplanted parts keep the guide's order at the front of the sheet; sq#3 comes after
  // them.
  EXPECT_EQ(e->layout->result.sheets[0].placements[0].part_instance_id, "sq#1");
  EXPECT_EQ(e->layout->result.sheets[0].placements[1].part_instance_id, "sq#2");
}

}  // namespace
}  // namespace nesting::poly_refined
