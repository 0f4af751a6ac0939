// Placement candidates, compaction, repacking and the sheet edits of the
// geometry moves on small hand-made sheets.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.hpp"
#include "layout/geometry.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

Placement placed(std::string type, int n, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) {
  Placement p;
  p.part_instance_id = type + "#" + std::to_string(n);
  p.part_type_id = type;
  p.label = type;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  return p;
}

SheetLayout sheet_of(std::uint64_t index, std::vector<Placement> placements, std::uint64_t w = 100,
                     std::uint64_t h = 100) {
  SheetLayout s;
  s.sheet_index = index;
  s.stock_instance_index = static_cast<std::uint32_t>(index);
  s.stock_type_id = "s";
  s.width = w;
  s.height = h;
  s.placements = std::move(placements);
  return s;
}

TEST(FreeSpaceGeometry, EmptySheetOffersTheUsableCornerPerOrientation) {
  auto problem = make_problem(project({stock("s", 100, 100, 0, Margins{5, 0, 7, 0})},
                                      {part("A", 30, 20, 1, true), part("Q", 10, 10, 1, true)}));
  ASSERT_TRUE(problem);
  const SheetLayout empty = sheet_of(0, {});
  const auto a = find_placement_candidates(*problem, empty, placed("A", 1, 0, 0, 30, 20), 0, 10, std::nullopt);
  ASSERT_EQ(a.size(), 2u);
  for (const Placement& p : a) {
    EXPECT_EQ(p.x, 5u);
    EXPECT_EQ(p.y, 7u);
  }
  EXPECT_TRUE(a[0].rotated);  // 20 along x grows the used width least
  EXPECT_EQ(a[0].width, 20u);
  // A square part: both orientations give the same rectangle, kept once.
  EXPECT_EQ(find_placement_candidates(*problem, empty, placed("Q", 1, 0, 0, 10, 10), 0, 10, std::nullopt).size(), 1u);
}

TEST(FreeSpaceGeometry, MaterialMismatchGivesNoCandidateAndInsertChangesNothing) {
  NestingProjectWire p = project({stock("s", 100, 100), stock("t", 100, 100)}, {part("A", 30, 20), part("M", 10, 10)});
  p.parts[1].material_id = "steel";
  p.stock[0].material_id = "wood";
  p.stock[1].material_id = "steel";
  p.parts[0].material_id = "wood";
  auto problem = make_problem(p);
  ASSERT_TRUE(problem);
  SheetLayout steel = sheet_of(1, {placed("M", 1, 0, 0, 10, 10)});
  steel.stock_type_id = "t";
  std::vector<SheetLayout> sheets{sheet_of(0, {placed("A", 1, 0, 0, 30, 20)}), steel};
  EXPECT_TRUE(find_placement_candidates(*problem, sheets[0], placed("M", 1, 0, 0, 10, 10), 0, 5, std::nullopt).empty());
  EXPECT_FALSE(apply_sheet_edit(*problem, sheets, plan::Insert{1, 0, 0}, std::nullopt));
}

TEST(FreeSpaceGeometry, TiesGoToSmallerYThenXThenUnrotated) {
  // Axis 1 on an empty-but-one sheet: candidates right of and below the part.
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 50, 50), part("B", 10, 10, 1)}));
  ASSERT_TRUE(problem);
  const SheetLayout s = sheet_of(0, {placed("A", 1, 0, 0, 50, 50)});
  const auto c = find_placement_candidates(*problem, s, placed("B", 1, 0, 0, 10, 10), 1, 10, std::nullopt);
  ASSERT_GE(c.size(), 2u);
  // Both (50, 0) and (60, 0)... keep the primary extent 50 and area; the smaller x wins among equal y.
  EXPECT_EQ(c[0].x, 50u);
  EXPECT_EQ(c[0].y, 0u);
  for (std::size_t i = 1; i < c.size(); ++i)
    EXPECT_FALSE(c[i].x == c[0].x && c[i].y == c[0].y);
}

TEST(FreeSpaceGeometry, CompactSlidesAroundCorners) {
  // B can only slide left once A has slid up out of its way.
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 20, 20), part("B", 20, 20)}));
  ASSERT_TRUE(problem);
  SheetLayout s = sheet_of(0, {placed("A", 1, 0, 30, 20, 20), placed("B", 1, 40, 35, 20, 20)});
  compact_sheet(*problem, s, 0, std::nullopt);
  // Pass 1 along x: A stays at 0, B stops at 20 (blocked by A). Along y: both rise to 0.
  // Pass 2 along x: nothing blocks B but A, so it stays right of A.
  EXPECT_EQ(s.placements[0].x, 0u);
  EXPECT_EQ(s.placements[0].y, 0u);
  EXPECT_EQ(s.placements[1].x, 20u);
  EXPECT_EQ(s.placements[1].y, 0u);
}

TEST(FreeSpaceGeometry, CompactReachesAFixedPoint) {
  // Along x B slides to the margin (A is not in its rows) and C stops at B;
  // along y B stops under A and C rises to the top.
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 10, 10), part("B", 10, 40), part("C", 10, 10)}));
  ASSERT_TRUE(problem);
  SheetLayout s = sheet_of(0, {placed("A", 1, 0, 0, 10, 10), placed("B", 1, 30, 20, 10, 40),
                               placed("C", 1, 60, 50, 10, 10)});
  compact_sheet(*problem, s, 0, std::nullopt);
  EXPECT_EQ(s.placements[1].x, 0u);
  EXPECT_EQ(s.placements[1].y, 10u);
  EXPECT_EQ(s.placements[2].x, 10u);
  EXPECT_EQ(s.placements[2].y, 0u);
  const SheetLayout once = s;
  compact_sheet(*problem, s, 1, std::nullopt);
  EXPECT_EQ(s, once);
}

TEST(FreeSpaceGeometry, RepackKeepsTheSameParts) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 50, 30, 2), part("B", 20, 20, 2)}));
  ASSERT_TRUE(problem);
  const SheetLayout s = sheet_of(0, {placed("B", 1, 70, 70, 20, 20), placed("A", 1, 0, 50, 50, 30),
                                     placed("A", 2, 50, 0, 50, 30), placed("B", 2, 0, 0, 20, 20)});
  auto r = repack_sheet(*problem, s, 0, std::nullopt);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->placements.size(), 4u);
  std::vector<std::string> ids;
  for (const Placement& p : r->placements) {
    ids.push_back(p.part_instance_id);
    SheetLayout others = *r;
    std::erase(others.placements, p);
    EXPECT_TRUE(placement_fits_sheet(*problem, others, p));
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"A#1", "A#2", "B#1", "B#2"}));
}

TEST(FreeSpaceGeometry, SheetEditsRefuseOutOfRangeAndSmallLayouts) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 10, 10, 9)}));
  ASSERT_TRUE(problem);
  std::vector<SheetLayout> one{sheet_of(0, {placed("A", 1, 0, 0, 10, 10)})};
  EXPECT_FALSE(apply_sheet_edit(*problem, one, plan::Evacuate{0, 0}, std::nullopt));  // one sheet only
  EXPECT_FALSE(apply_sheet_edit(*problem, one, plan::Compact{1, 0}, std::nullopt));
  EXPECT_FALSE(apply_sheet_edit(*problem, one, plan::Compact{0, 2}, std::nullopt));
  EXPECT_FALSE(apply_sheet_edit(*problem, one, plan::Insert{9, 0, 0}, std::nullopt));
  // Nine parts in the last tenth: FreeStrip moves at most eight.
  std::vector<Placement> row;
  for (int i = 0; i < 9; ++i) row.push_back(placed("A", i + 1, 90, static_cast<std::uint64_t>(i) * 10, 10, 10));
  std::vector<SheetLayout> strip{sheet_of(0, row)};
  EXPECT_FALSE(apply_sheet_edit(*problem, strip, plan::FreeStrip{0, 0}, std::nullopt));
}

TEST(FreeSpaceGeometry, EvacuateEmptiesASheetAndFreeStripPullsPartsIn) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 10, 10, 3)}));
  ASSERT_TRUE(problem);
  std::vector<SheetLayout> sheets{sheet_of(0, {placed("A", 1, 0, 0, 10, 10)}),
                                  sheet_of(1, {placed("A", 2, 0, 0, 10, 10), placed("A", 3, 50, 50, 10, 10)})};
  EXPECT_TRUE(apply_sheet_edit(*problem, sheets, plan::Evacuate{1, 0}, std::nullopt));
  EXPECT_TRUE(sheets[1].placements.empty());
  EXPECT_EQ(sheets[0].placements.size(), 3u);
  drop_empty_sheets(sheets);
  EXPECT_EQ(sheets.size(), 1u);

  std::vector<SheetLayout> strip{sheet_of(0, {placed("A", 1, 0, 0, 10, 10), placed("A", 2, 80, 0, 10, 10)})};
  EXPECT_TRUE(apply_sheet_edit(*problem, strip, plan::FreeStrip{0, 0}, std::nullopt));
  for (const Placement& p : strip[0].placements) EXPECT_LE(p.x + p.width, 82u);  // threshold 90 - 8

  std::vector<SheetLayout> insert{sheet_of(0, {placed("A", 1, 0, 0, 10, 10)}), sheet_of(1, {placed("A", 2, 0, 0, 10, 10)})};
  EXPECT_TRUE(apply_sheet_edit(*problem, insert, plan::Insert{1, 0, 0}, std::nullopt));
  EXPECT_EQ(insert[0].placements.size(), 2u);
  EXPECT_TRUE(insert[1].placements.empty());
  EXPECT_EQ(locate_part_placement(insert, "A#2"), (std::pair<std::size_t, std::size_t>{0, 1}));
}

}  // namespace
}  // namespace nesting::rect_refined
