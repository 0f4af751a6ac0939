// Canonical text forms of sequence and sheet-plan moves.
#include <gtest/gtest.h>

#include "layout/moves.hpp"

namespace nesting::rect_refined {
namespace {

// Compares the text of moves with fixed strings and pins the position of some kinds in their
// variants. A sheet-plan move is written inside its Geometry wrapper, and a nested choice is
// spelled out in full with its own field names. An optional anchor reads Some(9) or None, and enum
// values appear by name.
TEST(SequenceMoveText, CanonicalForms) {
  const std::pair<SequenceMove, std::string> cases[] = {
      {seq::Swap{3, 7}, "Swap { left: 3, right: 7 }"},
      {seq::Geometry{plan::Compact{0, 1}}, "Geometry(Compact { sheet: 0, axis: 1 })"},
      {seq::TargetGap{4, 1, 2, 0, 350, false, 9},
       "TargetGap { part: 4, target_sheet: 1, gap_id: 2, x: 0, y: 350, rotated: false, anchor: Some(9) }"},
      {seq::EjectFromSheet{1, 2, 3, std::nullopt},
       "EjectFromSheet { part: 1, weak_sheet: 2, target_sheet: 3, anchor: None }"},
      {seq::ChangeDecoder{DecoderKind::SkylineBottomLeft}, "ChangeDecoder { decoder: SkylineBottomLeft }"},
      {seq::PlaceAdjacent{1, 2, true, Side::Bottom}, "PlaceAdjacent { part: 1, partner: 2, before: true, side: Bottom }"},
      {seq::AlignCut{1, 2, Axis::Vertical}, "AlignCut { part: 1, partner: 2, axis: Vertical }"},
      {seq::Geometry{plan::Rebuild{3, ConstructionChoice{1, true, 8, false}}},
       "Geometry(Rebuild { suffix: 3, choice: ConstructionChoice { axis: 1, patterns: true, beam_width: 8, "
       "reduce_sheets: false } })"},
      {seq::Geometry{plan::Insert{5, 2, 0}}, "Geometry(Insert { part: 5, sheet: 2, axis: 0 })"},
      {seq::ClearDirective{6}, "ClearDirective { part: 6 }"},
  };
  for (const auto& [move, text] : cases) EXPECT_EQ(format_sequence_move(move), text);
}

TEST(SequenceMoveText, VariantIndexIsTheKindNumber) {
  // The kind number is the position in the variant, so putting a new kind before an old one would
  // renumber all that follow.
  EXPECT_EQ(SequenceMove(seq::Geometry{}).index(), 0u);
  EXPECT_EQ(SequenceMove(seq::ToggleRotation{}).index(), 4u);
  EXPECT_EQ(SequenceMove(seq::ClearDirective{}).index(), 14u);
  // Sheet-plan moves are numbered on their own, apart from the sequence move that wraps them.
  EXPECT_EQ(SheetPlanMove(plan::Insert{}).index(), 5u);
}

}  // namespace
}  // namespace nesting::rect_refined
