// The move hook: sequence moves, geometry edits and rebuilds.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "layout/evaluation.hpp"
#include "layout/layout_moves.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

// Drives layout_problem_construct with geometry edits and sequence moves, then checks the returned
// flag, the state it leaves and the counters. A test builds a problem, takes its plain state and
// either passes that on or first gives it a hand-made physical_layout. Where a refusal is expected
// after a copy was taken, the state must still equal that copy. An accepted geometry edit leaves
// its sheets in physical_layout, while a sequence move changes the order directly and leaves the
// physical counters alone.
TEST(LayoutMoves, GeometryOnAnUndecodableStateCountsTheAttemptOnly) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 10, 10, 2)}));
  ASSERT_TRUE(problem);
  LayoutState s = plain_state(*problem);
  // Two copies of A are parts 0 and 1. This order names 0 twice and leaves 1 out, so it is no
  // permutation and there is no decoded layout to edit.
  s.order = {0, 0};
  const LayoutState before = s;
  EXPECT_FALSE(layout_problem_construct(*problem, s, seq::Geometry{plan::Compact{0, 0}}));
  EXPECT_EQ(s, before);
  EXPECT_EQ(layout_count(*problem, LayoutCounter::physical_moves_attempted), 1u);
  EXPECT_EQ(layout_count(*problem, LayoutCounter::physical_moves_validated), 0u);
}

TEST(LayoutMoves, CompactThatMovesNothingIsNoChange) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 10, 10, 3)}));
  ASSERT_TRUE(problem);
  LayoutState s = plain_state(*problem);
  const LayoutState before = s;
  // The three small squares already sit as far along as they can, so the compacted sheet equals
  // the old one. Such a result is reported as false, just like a refusal.
  EXPECT_FALSE(layout_problem_construct(*problem, s, seq::Geometry{plan::Compact{0, 0}}));
  EXPECT_EQ(s, before);
}

// Builds a placement by hand for a physical layout. The id must be the type, a # and a copy number
// counted from 1, the way the problem names its parts; type id and label both take the type.
Placement placed(std::string id, std::string type, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) {
  Placement p;
  p.part_instance_id = std::move(id);
  p.part_type_id = type;
  p.label = type;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  return p;
}

TEST(LayoutMoves, EvacuateRemovesASheetAndReplacesTheState) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 60, 60, 1), part("B", 20, 20, 2)}));
  ASSERT_TRUE(problem);
  SheetLayout first;
  first.stock_type_id = "s";
  first.width = first.height = 100;
  first.placements = {placed("A#1", "A", 0, 0, 60, 60)};
  SheetLayout second = first;
  // The second sheet starts as a copy of the first, so its sheet number and its stock copy number
  // both have to move on to 1.
  second.sheet_index = 1;
  second.stock_instance_index = 1;
  second.placements = {placed("B#1", "B", 0, 0, 20, 20), placed("B#2", "B", 30, 0, 20, 20)};
  LayoutState s = plain_state(*problem);
  // The state holds a shared pointer to a const vector, so the sheets cannot be changed through
  // it; a move has to install a new vector.
  s.physical_layout = std::make_shared<const std::vector<SheetLayout>>(std::vector<SheetLayout>{first, second});
  // Evaluates the hand-made sheets first, so a failure of the edit below cannot come from an
  // invalid start.
  ASSERT_TRUE(layout_problem_evaluate(*problem, s).layout);
  // Empties sheet 1. A leaves a strip 40 wide beside it (100 - 60), which has room for both 20x20
  // squares.
  ASSERT_TRUE(layout_problem_construct(*problem, s, seq::Geometry{plan::Evacuate{1, 0}}));
  ASSERT_TRUE(s.physical_layout);
  ASSERT_EQ(s.physical_layout->size(), 1u);
  EXPECT_EQ((*s.physical_layout)[0].sheet_index, 0u);
  EXPECT_EQ((*s.physical_layout)[0].placements.size(), 3u);
  EXPECT_EQ(layout_count(*problem, LayoutCounter::physical_moves_validated), 1u);
  EXPECT_EQ(layout_problem_evaluate(*problem, s).objective.used_sheet_count, 1u);
  // The one-sheet layout cannot be evacuated any further.
  const LayoutState after = s;
  EXPECT_FALSE(layout_problem_construct(*problem, s, seq::Geometry{plan::Evacuate{0, 0}}));
  EXPECT_EQ(s, after);
}

TEST(LayoutMoves, WholeRebuildCanSaveASheet) {
  // Decoded in this order MaxRects uses two sheets; a rebuild on one fewer sheet fits all four.
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 50, 100, 1), part("B", 50, 50, 2)}));
  ASSERT_TRUE(problem);
  SheetLayout first;
  first.stock_type_id = "s";
  first.width = first.height = 100;
  // A fills the left half and B#1 a quarter, so a 50x50 corner stays free while B#2 sits alone on
  // the second sheet. The areas add up to 5000 + 2 * 2500 = 10000, exactly one sheet, so a rebuild
  // can leave no waste.
  first.placements = {placed("A#1", "A", 0, 0, 50, 100), placed("B#1", "B", 50, 0, 50, 50)};
  SheetLayout second = first;
  second.sheet_index = 1;
  second.stock_instance_index = 1;
  second.placements = {placed("B#2", "B", 0, 0, 50, 50)};
  LayoutState s = plain_state(*problem);
  s.physical_layout = std::make_shared<const std::vector<SheetLayout>>(std::vector<SheetLayout>{first, second});
  // The fields are suffix 0, then axis 0, no patterns, beam width 8 and reduce_sheets set.
  ASSERT_TRUE(layout_problem_construct(*problem, s, seq::Geometry{plan::Rebuild{0, {0, false, 8, true}}}));
  EXPECT_EQ(s.physical_layout->size(), 1u);
  EXPECT_EQ(layout_count(*problem, LayoutCounter::construction_candidates), 1u);
}

TEST(LayoutMoves, InsertMovesAPartToAnotherSheet) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 60, 60, 2), part("B", 20, 20, 1)}));
  ASSERT_TRUE(problem);
  LayoutState s = plain_state(*problem);
  const auto layout = layout_problem_evaluate(*problem, s).layout;
  ASSERT_TRUE(layout);
  // Two 60x60 parts need 120 in either direction, so they cannot share a 100x100 sheet.
  ASSERT_EQ(layout->sheets.size(), 2u);
  // Move B (part 2) to whichever sheet it is not on.
  std::size_t target = 0;
  for (std::size_t i = 0; i < 2; ++i)
    for (const Placement& p : layout->sheets[i].placements)
      if (p.part_instance_id == "B#1") target = 1 - i;
  ASSERT_TRUE(layout_problem_construct(*problem, s, seq::Geometry{plan::Insert{2, target, 0}}));
  ASSERT_TRUE(s.physical_layout);
  bool found = false;
  for (const Placement& p : (*s.physical_layout)[target].placements) found = found || p.part_instance_id == "B#1";
  EXPECT_TRUE(found);
  // The state is the imported one: its order follows the new sheets.
  EXPECT_EQ(s.directives[2].kind, DirectiveKind::Gap);
}

TEST(LayoutMoves, GuillotineMachineAndCancelRefuseSheetEdits) {
  NestingProjectWire p = project({stock("s", 100, 100)}, {part("A", 10, 10, 3)});
  p.machine.require_guillotine = true;
  auto problem = make_problem(p);
  ASSERT_TRUE(problem);
  LayoutState s = plain_state(*problem);
  EXPECT_FALSE(layout_problem_construct(*problem, s, seq::Geometry{plan::Repack{0, 0}}));
  EXPECT_FALSE(layout_problem_construct(*problem, s, seq::Geometry{plan::Rebuild{0, {0, false, 8, false}}}));

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto open = make_problem(project({stock("s", 100, 100)}, {part("A", 30, 30, 3)}), true, nullptr, cancel);
  ASSERT_TRUE(open);
  LayoutState t = plain_state(*open);
  // Evaluates while the flag is still down, so the cancel meets the edit and not the first decode.
  layout_problem_evaluate(*open, t);
  cancel->store(true);
  const LayoutState before = t;
  EXPECT_FALSE(layout_problem_construct(*open, t, seq::Geometry{plan::FreeStrip{0, 0}}));
  EXPECT_EQ(t, before);
}

TEST(LayoutMoves, SequenceMovesGoStraightToTheState) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 10, 10, 2), part("B", 20, 10, 1)}));
  ASSERT_TRUE(problem);
  LayoutState s = plain_state(*problem);
  // Swapping positions 0 and 2 of the plain order [0, 1, 2] gives [2, 1, 0].
  EXPECT_TRUE(layout_problem_construct(*problem, s, seq::Swap{0, 2}));
  EXPECT_EQ(s.order, (std::vector<std::uint64_t>{2, 1, 0}));
  EXPECT_EQ(layout_count(*problem, LayoutCounter::physical_moves_attempted), 0u);
}

}  // namespace
}  // namespace nesting::rect_refined
