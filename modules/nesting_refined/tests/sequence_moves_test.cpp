// The effect of sequence moves on layout states, and their work estimates.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "layout/sequence_moves.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;
using Order = std::vector<std::uint64_t>;

// Six parts: 0..2 rotatable (A), 3..5 fixed (B).
std::unique_ptr<LayoutProblem> six() {
  // The part numbers follow the project's listing order. Two stocks are needed so that a stock
  // swap has something to exchange, and the areas 100 x 50 and 300 x 20 feed the work estimates.
  return make_problem(project({stock("s", 1000, 1000), stock("t", 500, 500)},
                              {part("A", 100, 50, 3, true), part("B", 300, 20, 3)}));
}

// The layout is empty but its pointer is not null, which makes it a marker: a move that changes
// the state must drop the pointer, and a refused move must leave it.
LayoutState pinned_state(const LayoutProblem& problem) {
  LayoutState s = plain_state(problem);
  s.physical_layout = std::make_shared<const std::vector<SheetLayout>>();
  return s;
}

struct Case {
  const char* name;
  SequenceMove move;
  bool applies;
  Order order;  // expected order afterwards
};

// The order starts as the identity, so positions and part numbers coincide. Relocation targets
// count after removal: moving the block {0, 1} to 3 leaves 2, 3, 4, 5 and inserts before 5. A
// target of 9 is clamped to the end, while a block start near the integer limit must be refused,
// not wrapped. The last value of a contact block names a part to stand in front of: {1, 2, 3} is
// already in place, since 1 and 2 precede part 3.
TEST(SequenceMoves, OrderMovesTable) {
  auto problem = six();
  ASSERT_TRUE(problem);
  const Case cases[] = {
      {"swap", seq::Swap{1, 4}, true, {0, 4, 2, 3, 1, 5}},
      {"swap same", seq::Swap{2, 2}, false, {0, 1, 2, 3, 4, 5}},
      {"swap beyond", seq::Swap{1, 6}, false, {0, 1, 2, 3, 4, 5}},
      {"relocate", seq::Relocate{1, 4}, true, {0, 2, 3, 4, 1, 5}},
      {"relocate same", seq::Relocate{5, 5}, false, {0, 1, 2, 3, 4, 5}},
      {"block", seq::RelocateBlock{0, 2, 3}, true, {2, 3, 4, 0, 1, 5}},
      {"block already last", seq::RelocateBlock{4, 2, 9}, false, {0, 1, 2, 3, 4, 5}},
      {"block limited", seq::RelocateBlock{1, 2, 9}, true, {0, 3, 4, 5, 1, 2}},
      {"block empty", seq::RelocateBlock{1, 0, 3}, false, {0, 1, 2, 3, 4, 5}},
      {"block overflow", seq::RelocateBlock{~std::uint64_t{0}, 2, 0}, false, {0, 1, 2, 3, 4, 5}},
      {"reverse", seq::Reverse{1, 3}, true, {0, 3, 2, 1, 4, 5}},
      {"reverse empty", seq::Reverse{3, 3}, false, {0, 1, 2, 3, 4, 5}},
      {"reverse beyond", seq::Reverse{3, 6}, false, {0, 1, 2, 3, 4, 5}},
      {"contact block", seq::RelocateContactBlock{4, 1, 0}, true, {4, 1, 0, 2, 3, 5}},
      {"contact block in place", seq::RelocateContactBlock{1, 2, 3}, false, {0, 1, 2, 3, 4, 5}},
      {"contact block same", seq::RelocateContactBlock{1, 1, 3}, false, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    // A fresh state for each case, so an applied move cannot affect the next expectation.
    LayoutState s = pinned_state(*problem);
    EXPECT_EQ(apply_sequence_move(*problem, s, c.move), c.applies) << c.name;
    EXPECT_EQ(s.order, c.order) << c.name;
    EXPECT_EQ(static_cast<bool>(s.physical_layout), !c.applies) << c.name;
  }
}

TEST(SequenceMoves, RotationDecoderAndStock) {
  auto problem = six();
  ASSERT_TRUE(problem);
  LayoutState s = pinned_state(*problem);
  EXPECT_FALSE(apply_sequence_move(*problem, s, seq::ToggleRotation{4}));  // B may not rotate
  // Six parts are numbered 0 to 5, so 6 is the first number out of range.
  EXPECT_FALSE(apply_sequence_move(*problem, s, seq::ToggleRotation{6}));
  EXPECT_TRUE(s.physical_layout);
  EXPECT_TRUE(apply_sequence_move(*problem, s, seq::ToggleRotation{1}));
  EXPECT_EQ(s.rotations[1], 1);
  EXPECT_FALSE(apply_sequence_move(*problem, s, seq::ChangeDecoder{DecoderKind::MaxRectsBssf}));
  EXPECT_TRUE(apply_sequence_move(*problem, s, seq::ChangeDecoder{DecoderKind::GuillotineBssf}));
  EXPECT_TRUE(apply_sequence_move(*problem, s, seq::SwapStockPreference{0, 1}));
  EXPECT_EQ(s.stock_order, (Order{1, 0}));
  // With two stocks the valid indices are 0 and 1, so 2 is refused.
  EXPECT_FALSE(apply_sequence_move(*problem, s, seq::SwapStockPreference{0, 2}));
}

TEST(SequenceMoves, AdjacencyMoves) {
  auto problem = six();
  ASSERT_TRUE(problem);
  LayoutState s = plain_state(*problem);
  // Part 0 leaves the front and lands directly behind its partner 3, and the directive records the
  // partner and the side.
  EXPECT_TRUE(apply_sequence_move(*problem, s, seq::PlaceAdjacent{0, 3, false, Side::Left}));
  EXPECT_EQ(s.order, (Order{1, 2, 3, 0, 4, 5}));
  EXPECT_EQ(s.directives[0], PlacementDirective::adjacent(3, Side::Left));
  // Already behind its partner with the same directive: nothing to do.
  s.physical_layout = std::make_shared<const std::vector<SheetLayout>>();
  EXPECT_FALSE(apply_sequence_move(*problem, s, seq::PlaceAdjacent{0, 3, false, Side::Left}));
  EXPECT_TRUE(s.physical_layout);
  // Another side changes the directive only.
  EXPECT_TRUE(apply_sequence_move(*problem, s, seq::PlaceAdjacent{0, 3, false, Side::Top}));
  EXPECT_EQ(s.order, (Order{1, 2, 3, 0, 4, 5}));
  // Aligning 5 to 1 on a vertical cut is stored as an adjacency on the bottom side, and 5 moves
  // directly behind 1. A part cannot be aligned to itself, as the last check shows.
  EXPECT_TRUE(apply_sequence_move(*problem, s, seq::AlignCut{5, 1, Axis::Vertical}));
  EXPECT_EQ(s.order, (Order{1, 5, 2, 3, 0, 4}));
  EXPECT_EQ(s.directives[5], PlacementDirective::adjacent(1, Side::Bottom));
  EXPECT_FALSE(apply_sequence_move(*problem, s, seq::AlignCut{5, 5, Axis::Vertical}));
}

TEST(SequenceMoves, TargetGapAndEjection) {
  auto problem = six();
  ASSERT_TRUE(problem);
  LayoutState s = plain_state(*problem);
  // Part 3 is a B, which may not rotate, so a gap move asking for rotation is refused.
  EXPECT_FALSE(apply_sequence_move(*problem, s, seq::TargetGap{3, 0, 1, 2, 3, true, std::nullopt}));
  // With part 1 removed the order is 0, 2, 3, 4, 5; inserting at 4 puts it between 4 and 5.
  EXPECT_TRUE(apply_sequence_move(*problem, s, seq::TargetGap{1, 0, 7, 20, 30, true, 4}));
  EXPECT_EQ(s.order, (Order{0, 2, 3, 4, 1, 5}));
  EXPECT_EQ(s.rotations[1], 1);
  EXPECT_EQ(s.directives[1], PlacementDirective::in_gap(0, 7, 20, 30));
  // Repeating the move is refused because the rotation is set, not toggled: order, rotation and
  // directive already match.
  EXPECT_FALSE(apply_sequence_move(*problem, s, seq::TargetGap{1, 0, 7, 20, 30, true, 4}));

  // Without a position the ejected part goes to the end, and its directive names the target sheet
  // 1.
  EXPECT_TRUE(apply_sequence_move(*problem, s, seq::EjectFromSheet{2, 0, 1, std::nullopt}));
  EXPECT_EQ(s.order, (Order{0, 3, 4, 1, 5, 2}));
  EXPECT_EQ(s.directives[2], PlacementDirective::on_sheet(1));
  EXPECT_FALSE(apply_sequence_move(*problem, s, seq::EjectFromSheet{2, 0, 1, std::nullopt}));
}

TEST(SequenceMoves, EjectionChainIsAllOrNothing) {
  auto problem = six();
  ASSERT_TRUE(problem);
  LayoutState s = plain_state(*problem);
  // Second already behind first.
  EXPECT_FALSE(apply_sequence_move(*problem, s, seq::EjectionChain{1, 2, 1, std::nullopt}));
  EXPECT_FALSE(apply_sequence_move(*problem, s, seq::EjectionChain{5, 9, 1, 0}));  // second out of range
  // The first step moves part 1 behind 0, which puts 3 right behind 1, so the
  // second step changes nothing: the state stays exactly as it was.
  s.order = {0, 3, 1, 2, 4, 5};
  // The whole state is kept, not just the order, so a directive left behind by the undone first
  // step would also fail the comparison.
  const LayoutState before = s;
  EXPECT_FALSE(apply_sequence_move(*problem, s, seq::EjectionChain{1, 3, 1, 0}));
  EXPECT_EQ(s, before);
  s.order = {0, 1, 2, 3, 4, 5};
  // Removing 3 and inserting it at 5 gives 0, 1, 2, 4, 5, 3; then 1 moves directly behind 3,
  // giving 0, 2, 4, 5, 3, 1. Both parts receive the directive for sheet 1.
  EXPECT_TRUE(apply_sequence_move(*problem, s, seq::EjectionChain{3, 1, 1, 5}));
  EXPECT_EQ(s.order, (Order{0, 2, 4, 5, 3, 1}));
  EXPECT_EQ(s.directives[3], PlacementDirective::on_sheet(1));
  EXPECT_EQ(s.directives[1], PlacementDirective::on_sheet(1));
  // Clearing counts as a change only while a directive is set, so the second call reports false.
  EXPECT_TRUE(apply_sequence_move(*problem, s, seq::ClearDirective{3}));
  EXPECT_FALSE(apply_sequence_move(*problem, s, seq::ClearDirective{3}));
}

TEST(SequenceMoves, PlaceNextTo) {
  auto problem = six();
  ASSERT_TRUE(problem);
  LayoutState s = plain_state(*problem);
  // With true the part goes directly in front of its partner. A call that would leave the order as
  // it is returns false, as do a part paired with itself and a partner missing from the order.
  EXPECT_TRUE(place_next_to(s, 5, 0, true));
  EXPECT_EQ(s.order, (Order{5, 0, 1, 2, 3, 4}));
  EXPECT_FALSE(place_next_to(s, 5, 0, true));
  EXPECT_FALSE(place_next_to(s, 2, 2, false));
  EXPECT_FALSE(place_next_to(s, 2, 9, false));
  // A default state has no order entries, so the call must return false without indexing into it.
  LayoutState empty;
  EXPECT_FALSE(place_next_to(empty, 0, 1, false));
}

TEST(SequenceMoves, WorkEstimates) {
  auto problem = six();
  ASSERT_TRUE(problem);
  // Position 0 holds part 3 (a B) and position 1 holds part 0 (an A). The area terms are in
  // thousands: 6000 gives 6 and 5000 gives 5.
  const Order order{3, 0};
  // Area of A = 5000, of B = 6000.
  EXPECT_EQ(move_work_estimate(*problem, order, seq::Swap{0, 1}), 1000u + 6u);
  EXPECT_EQ(move_work_estimate(*problem, order, seq::Swap{7, 8}), 1000u + 5u);  // part 0 for both
  EXPECT_EQ(move_work_estimate(*problem, order, seq::Relocate{1, 0}), 1200u + 5u);
  // The second term is 64 times the block length of 3.
  EXPECT_EQ(move_work_estimate(*problem, order, seq::RelocateBlock{0, 3, 1}), 1600u + 192u);
  // The span from 1 to 4 adds 3 to a base of 800; no part area enters.
  EXPECT_EQ(move_work_estimate(*problem, order, seq::Reverse{1, 4}), 803u);
  // The 4 is a part number, not a position, as the order has only two entries: part 4 is a B,
  // hence the 6.
  EXPECT_EQ(move_work_estimate(*problem, order, seq::TargetGap{4, 0, 0, 0, 0, false, std::nullopt}), 12006u);
  EXPECT_EQ(move_work_estimate(*problem, order, seq::Geometry{plan::Compact{0, 0}}), 20000u);
}

}  // namespace
}  // namespace nesting::rect_refined
