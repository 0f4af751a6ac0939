// The state keys the engine sees and the moves that change a state.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>

#include "fixtures.hpp"
#include "layout/moves.hpp"
#include "layout/state_keys.hpp"
#include "nesting_irregular/result_validation.hpp"

namespace nesting::poly_refined {
namespace {

using test::build;

// One instance of each type, numbered 0 to 2. With no copies to exchange, a changed position is a
// real change of the program.
IrregularNestingProject three_types() {
  IrregularNestingProject p = test::squares(1, 30, 200);
  p.parts.push_back(test::part("tri", test::triangle_ring(40, 40), 1));
  p.parts.push_back(test::part("bar", test::rectangle_ring(60, 20), 1));
  return p;
}

// Takes the initial state's orientation lists and replaces the order alone. The order isn't
// checked, so a test can name instances that do not exist.
IrregularLayoutState program(const IrregularLayoutProblem& p, std::vector<u64> order) {
  IrregularLayoutState s = irregular_layout_clone_state(initial_layout_state(p));
  s.order = std::move(order);
  return s;
}

TEST(StateKeys, DistanceCountsPositionShiftsAndOrientationChanges) {
  auto p = build(three_types());
  ASSERT_TRUE(p);
  const IrregularLayoutState a = program(*p, {0, 1, 2});
  const IrregularLayoutState b = program(*p, {2, 1, 0});
  EXPECT_EQ(irregular_layout_distance(*p, a, a), 0u);
  // Instance 0 goes from position 0 to 2 and instance 2 from 2 to 0, while 1 stays: 2 + 0 + 2 = 4.
  // The orientation lists are equal and add nothing.
  EXPECT_EQ(irregular_layout_distance(*p, a, b), 4u);
}

TEST(StateKeys, CopiesInOtherPositionsShareFingerprintAndLearningKeys) {
  auto p = build(test::mixed());
  ASSERT_TRUE(p);
  // Both orders hold "rect" copies at positions 0, 2 and 4, but `a` names them 0, 1, 2 and `b`
  // names them 2, 0, 1.
  IrregularLayoutState a = program(*p, {0, 3, 1, 4, 2, 5});
  IrregularLayoutState b = program(*p, {2, 3, 0, 4, 1, 5});
  // Each list follows its position: position 0 holds instance 0 in `a` and 2 in `b`, so `b`'s list
  // 2 is `a`'s list 0. Without this the two programs could differ in orientation, not just in the
  // copies' names.
  b.orientation_orders[2] = a.orientation_orders[0];
  b.orientation_orders[0] = a.orientation_orders[1];
  b.orientation_orders[1] = a.orientation_orders[2];
  EXPECT_EQ(irregular_layout_fingerprint(*p, a), irregular_layout_fingerprint(*p, b));
  std::vector<u64> ka, kb;
  irregular_layout_learning_context(*p, a, ka);
  irregular_layout_learning_context(*p, b, kb);
  EXPECT_EQ(ka, kb);
  EXPECT_EQ(irregular_layout_distance(*p, a, b), 0u);
}

TEST(StateKeys, LearningContextHoldsAtMostSixteenPairKeys) {
  auto p = build(test::squares(20, 20));
  ASSERT_TRUE(p);
  std::vector<u64> keys;
  irregular_layout_learning_context(*p, initial_layout_state(*p), keys);
  // The top four bits tell the kinds of key apart. Twenty instances have more than 16 pairs, so
  // the 0xa keys stop at the limit, while the 0xb keys still come one per instance.
  EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [](u64 k) { return (k >> 60) == 0xa; }), 16);
  EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [](u64 k) { return (k >> 60) == 0xb; }), 20);
  auto single = build(test::squares(1, 20));
  keys.clear();
  irregular_layout_learning_context(*single, initial_layout_state(*single), keys);
  // A lone instance forms no pair, so a single 0xb key remains, with the bits below its tag all
  // zero.
  EXPECT_EQ(keys, (std::vector<u64>{0xb000000000000000ULL}));
}

TEST(StateKeys, PinnedAndDecodedFormsOfOneLayoutShareTheirPlacementSignatureOnly) {
  auto p = build(test::mixed());
  ASSERT_TRUE(p);
  const IrregularLayoutState decoded = initial_layout_state(*p);
  const auto pinned = publish_irregular_candidate(*p, p->baseline->result);
  ASSERT_TRUE(pinned);
  // The two states describe the same baseline layout, one as an order to decode and one as fixed
  // sheets. The fingerprint keeps them apart; the placement signature sees just where the parts
  // lie.
  EXPECT_NE(irregular_layout_fingerprint(*p, decoded), irregular_layout_fingerprint(*p, *pinned));
  EXPECT_EQ(irregular_layout_placement_signature(*p, decoded, 4), irregular_layout_placement_signature(*p, *pinned, 4));

  IrregularSolveResult shuffled = p->baseline->result;
  // Reversing the list moves no part, so the signature must not depend on the order in which a
  // sheet lists its placements.
  std::reverse(shuffled.sheets[0].placements.begin(), shuffled.sheets[0].placements.end());
  const auto reordered = publish_irregular_candidate(*p, shuffled);
  ASSERT_TRUE(reordered);
  EXPECT_EQ(irregular_layout_placement_signature(*p, *reordered, 4),
            irregular_layout_placement_signature(*p, *pinned, 4));
}

TEST(StateKeys, AStateWithoutLayoutHasTheWorstEliteKey) {
  auto p = build(test::mixed());
  ASSERT_TRUE(p);
  std::vector<u64> key;
  // Instance 9 doesn't exist in this six-instance order, so the state has no layout to build a key
  // from.
  irregular_layout_elite_key(*p, program(*p, {9, 9}), key);
  EXPECT_EQ(key, (std::vector<u64>{std::numeric_limits<u64>::max(), 0, 0, 0}));
}

TEST(Moves, SequenceMovesApplyOnlyWhenTheyChangeSomething) {
  auto p = build(test::mixed());
  ASSERT_TRUE(p);
  const IrregularLayoutState base = program(*p, {0, 1, 2, 3, 4, 5});
  struct Case {
    IrregularLayoutMove move;
    bool applied;
    std::vector<u64> order;
  };
  // The last two numbers of a move are positions. A relocation takes the part out first and
  // inserts it at the target index of what remains: 0 to 3 gives 1, 2, 3, 0. A segment is
  // half-open, so {1, 4} reverses positions 1 to 3; {3, 3} is empty and refused, whereas the
  // single-part {2, 3} counts as applied though the order stays the same. Position 6 is past the
  // end, and the one stock type leaves nothing to swap.
  const Case cases[] = {
      {{MoveKind::SwapParts, 0, 0, 1, 4}, true, {0, 4, 2, 3, 1, 5}},
      {{MoveKind::SwapParts, 0, 0, 2, 2}, false, {0, 1, 2, 3, 4, 5}},
      {{MoveKind::SwapParts, 0, 0, 2, 6}, false, {0, 1, 2, 3, 4, 5}},
      {{MoveKind::RelocatePart, 0, 0, 0, 3}, true, {1, 2, 3, 0, 4, 5}},
      {{MoveKind::ReverseSegment, 0, 0, 1, 4}, true, {0, 3, 2, 1, 4, 5}},
      {{MoveKind::ReverseSegment, 0, 0, 2, 3}, true, {0, 1, 2, 3, 4, 5}},
      {{MoveKind::ReverseSegment, 0, 0, 3, 3}, false, {0, 1, 2, 3, 4, 5}},
      {{MoveKind::MoveToFront, 0, 0, 4, 0}, true, {4, 0, 1, 2, 3, 5}},
      {{MoveKind::MoveToFront, 0, 0, 0, 0}, false, {0, 1, 2, 3, 4, 5}},
      {{MoveKind::SwapStockOrder, 0, 0, 0, 1}, false, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, and the order is compared for refused moves too: a
    // refusal must leave it as it was.
    IrregularLayoutState s = base;
    EXPECT_EQ(irregular_layout_construct(*p, s, c.move), c.applied) << static_cast<int>(c.move.kind);
    EXPECT_EQ(s.order, c.order) << static_cast<int>(c.move.kind);
  }
}

TEST(Moves, PreferChoiceRotatesTheOrientationList) {
  auto p = build(test::mixed());
  ASSERT_TRUE(p);
  IrregularLayoutState s = program(*p, {0, 1, 2, 3, 4, 5});
  // The list is set here so that the expected results don't depend on the initial state. Choice 0
  // is already in front and choice 7 is outside the list, so both are refused; choice 1 turns {0,
  // 1} into {1, 0}.
  s.orientation_orders[0] = {0, 1};
  EXPECT_FALSE(irregular_layout_construct(*p, s, {MoveKind::PreferChoice, 0, 0, 0, 0}));
  EXPECT_FALSE(irregular_layout_construct(*p, s, {MoveKind::PreferChoice, 0, 7, 0, 0}));
  EXPECT_TRUE(irregular_layout_construct(*p, s, {MoveKind::PreferChoice, 0, 1, 0, 0}));
  EXPECT_EQ(s.orientation_orders[0], (std::vector<std::uint16_t>{1, 0}));
}

TEST(Moves, ASequenceMoveUnpinsAPublishedState) {
  auto p = build(test::mixed());
  ASSERT_TRUE(p);
  auto pinned = publish_irregular_candidate(*p, p->baseline->result);
  ASSERT_TRUE(pinned);
  IrregularLayoutState s = *pinned;
  ASSERT_TRUE(irregular_layout_construct(*p, s, {MoveKind::SwapParts, 0, 0, 0, 1}));
  // Once the order changes, the fixed sheets no longer belong to it. If they or the tag stayed,
  // evaluation could answer with the old published layout instead of decoding the new order.
  EXPECT_FALSE(s.placed_sheets);
  EXPECT_FALSE(s.publication_tag);
}

// The contact search's candidate points against an ordered set filled the
// plain way: the same points in the same order, and the same sources left
// out once more than the limit are distinct, also when many points repeat.
TEST(DistinctPoints, HoldWhatAnOrderedSetWouldHold) {
  using P = std::pair<std::int64_t, std::int64_t>;
  // The fixed seed makes a failing round repeatable; the trace message below names it.
  std::mt19937_64 random(7);
  // The values cover both ends. Limit 0 is exceeded by the seed points alone, so no source is
  // added, and 4096 can't be reached by 30 sources of at most 12 points. Spread 2 allows just 5 x
  // 5 = 25 distinct points, so repeats are frequent; spread 1000 makes them rare.
  for (const std::size_t limit : {std::size_t{0}, std::size_t{3}, std::size_t{8}, std::size_t{40}, std::size_t{4096}}) {
    for (const std::int64_t spread : {std::int64_t{2}, std::int64_t{6}, std::int64_t{1000}}) {
      for (int round = 0; round < 20; ++round) {
        std::uniform_int_distribution<std::int64_t> coordinate(-spread, spread);
        std::uniform_int_distribution<int> length(0, 12);
        const std::vector<P> seed{{coordinate(random), coordinate(random)}, {coordinate(random), coordinate(random)}};
        std::vector<std::vector<P>> sources(30);
        for (auto& source : sources) {
          const int n = length(random);
          for (int k = 0; k < n; ++k) source.emplace_back(coordinate(random), coordinate(random));
        }
        std::set<P> plain(seed.begin(), seed.end());
        std::size_t plain_sources = 0;
        for (const auto& source : sources) {
          // The limit is tested between sources, so a source is added whole even when it crosses
          // the limit. With limit 3, three distinct points still admit another source and four do
          // not.
          if (plain.size() > limit) break;
          plain.insert(source.begin(), source.end());
          ++plain_sources;
        }
        DistinctPoints points(seed, limit);
        std::size_t sources_added = 0;
        for (const auto& source : sources) {
          // `full()` has to turn true at the same source as the set's size test. Counting repeated
          // points as new would stop too early and make the source counts differ.
          if (points.full()) break;
          for (const P& point : source) points.add(point);
          ++sources_added;
        }
        SCOPED_TRACE(testing::Message() << "limit " << limit << ", spread " << spread << ", round " << round);
        EXPECT_EQ(sources_added, plain_sources);
        EXPECT_EQ(points.take(), std::vector<P>(plain.begin(), plain.end()));
      }
    }
  }
}

TEST(BlockConstruction, BuildsAValidatedPairBlockLayout) {
  // The squares order supplies just the 300 x 300 sheet; its empty part list is replaced by four
  // triangles with two orientations each.
  IrregularNestingProject project = test::squares(0, 10, 300);
  project.parts = {test::part("tri", test::triangle_ring(100, 60), 4, {{0, 0}, {2, 180000}})};
  project.item_item_clearance = 1;
  auto p = build(project);
  ASSERT_TRUE(p);
  const auto layout = build_block_layout(*p, 0);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->decoder, "contact_pair_blocks");
  // Validated again here against the project, independently of the flag stored in the layout.
  EXPECT_TRUE(validate_irregular_result(project, *layout).valid);
  EXPECT_EQ(layout->metrics.placed_part_count, 4u);
}

TEST(BlockConstruction, RefusesWhatItCannotBuild) {
  IrregularNestingProject two_stocks = test::squares(4, 30, 200);
  two_stocks.stock.push_back(test::bare_stock("T", 200, 200, 1000));
  auto p = build(two_stocks);
  ASSERT_TRUE(p);
  IrregularLayoutState s = initial_layout_state(*p);
  // Two stock types are enough for the move to be refused, even though both sheets have the same
  // size.
  EXPECT_FALSE(irregular_layout_construct(*p, s, {MoveKind::BuildBlocks, 0, 0, 0, 0}));

  // One instance can't form a pair, so there is no block to build.
  auto singles_only = build(test::squares(1, 30, 200));
  EXPECT_FALSE(build_block_layout(*singles_only, 0));
  auto q = build(test::squares(4, 30, 200));
  EXPECT_FALSE(build_block_layout(*q, 9));

  // A part with a material builds blocks only on a stock of that material.
  IrregularNestingProject matching = test::squares(4, 30, 200);
  matching.parts[0].material_id = "steel";
  matching.stock[0].material_id = "steel";
  auto fine = build(matching);
  ASSERT_TRUE(fine);
  EXPECT_TRUE(build_block_layout(*fine, 0));
}

TEST(ReplaceInstance, MovingTheOnlyPartOfASheetRemovesThatSheet) {
  IrregularNestingProject project = test::squares(2, 40, 100);
  auto p = build(project);
  ASSERT_TRUE(p);
  // Both squares would fit on one sheet, since 40 + 40 = 80 is within 100, but they are published
  // on two. Moving one across therefore leaves its sheet empty.
  const auto spread = publish_irregular_candidate(
      *p, test::layout_of(project, {test::sheet_of(project.stock[0], 0, 0, {test::placed("sq#1", "sq", 0, {0, 0})}),
                                    test::sheet_of(project.stock[0], 1, 1, {test::placed("sq#2", "sq", 1, {0, 0})})}));
  ASSERT_TRUE(spread);
  IrregularLayoutState s = *spread;
  // Each refused move differs from the accepted {0, 0, 1, 0} in one number. They run on the same
  // state, so a refusal that altered it would show in the checks after the accepted move.
  EXPECT_FALSE(irregular_layout_construct(*p, s, {MoveKind::ReplaceInstance, 2, 0, 1, 0}));
  EXPECT_FALSE(irregular_layout_construct(*p, s, {MoveKind::ReplaceInstance, 0, 0, 1, 2}));
  EXPECT_FALSE(irregular_layout_construct(*p, s, {MoveKind::ReplaceInstance, 0, 0, 5, 0}));
  ASSERT_TRUE(irregular_layout_construct(*p, s, {MoveKind::ReplaceInstance, 0, 0, 1, 0}));
  const EvaluationPtr e = irregular_layout_evaluate(*p, s);
  ASSERT_TRUE(e->layout);
  ASSERT_EQ(e->layout->result.sheets.size(), 1u);
  EXPECT_EQ(e->layout->result.sheets[0].placements.size(), 2u);
  // The surviving placements must name sheet 0; a placement still carrying index 1 would point at
  // the sheet that was removed.
  for (const PolygonPlacement& pl : e->layout->result.sheets[0].placements) EXPECT_EQ(pl.sheet_index, 0u);
}

TEST(ReplaceInstance, ThePartAlreadyAtItsBestPositionIsNotMoved) {
  IrregularNestingProject project = test::squares(1, 40, 100);
  auto p = build(project);
  ASSERT_TRUE(p);
  IrregularLayoutState s = initial_layout_state(*p);
  // With a single square already placed by the baseline, placing it again finds the same position,
  // and a move that changes nothing reports false.
  EXPECT_FALSE(irregular_layout_construct(*p, s, {MoveKind::ReplaceInstance, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace nesting::poly_refined
