// Refills around kept placements through the flat native interface: victim
// choice near the offcut, attempt de-duplication, rebuilt plans that keep
// every kept placement and pass the independent validator, and the group
// form's plan order.
#include "sheet_search/sheet_refill.hpp"

#include <gtest/gtest.h>

#include "nesting_core/validation.hpp"
#include "sheet_fixtures.hpp"
#include "sheet_problem_probe.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

// Three 50x50 squares in an L: the free quarter (50,50)-(100,100) is the offcut.
SheetLayout l_sheet(int first) {
  auto id = [&](int k) { return "A#" + std::to_string(first + k); };
  return square_sheet({placed_part("A", id(0), 0, 0, 50, 50), placed_part("A", id(1), 50, 0, 50, 50), placed_part("A", id(2), 0, 50, 50, 50)});
}

NestingProjectWire squares_project(std::uint32_t count) { return project({stock("s", 100, 100)}, {part("A", 50, 50, count)}); }

TEST(SelectOffcutNeighbours, NearestWithContactFirst) {
  auto problem = make_problem(squares_project(3));
  ASSERT_TRUE(problem);
  const SheetLayout s = l_sheet(1);
  // Both neighbours touching the offcut along an edge rank before the corner square.
  EXPECT_EQ(select_offcut_neighbours(*problem, s, 1), (std::set<std::size_t>{1}));
  EXPECT_EQ(select_offcut_neighbours(*problem, s, 0), (std::set<std::size_t>{1}));
  EXPECT_EQ(select_offcut_neighbours(*problem, s, 5), (std::set<std::size_t>{1, 2}));  // at most n - 1
  EXPECT_EQ(select_offcut_neighbours(*problem, square_sheet({placed_part("A", "A#1", 0, 0, 50, 50)}), 3),
            std::set<std::size_t>{});
  // A full sheet has no reusable offcut.
  SheetLayout full = l_sheet(1);
  full.placements.push_back(placed_part("A", "A#4", 50, 50, 50, 50));
  EXPECT_FALSE(select_offcut_neighbours(*problem, full, 2));
}

struct RefillFixture {
  SheetFixture f;
  SheetSearchState state;
};

RefillFixture refill_fixture(std::vector<SheetLayout> plan, std::uint32_t parts) {
  RefillFixture r{sheet_fixture(squares_project(parts)), {}};
  if (!r.f.sheets) return r;
  auto s = evaluate_sheet_plan(*r.f.sheets, std::move(plan), r.f.sheets->base_prices());
  if (s) r.state = std::move(*s);
  return r;
}

TEST(RefillSheet, RebuildsAValidatedPlanKeepingTheKeptPlacements) {
  RefillFixture r = refill_fixture({l_sheet(1)}, 3);
  ASSERT_TRUE(r.f.sheets);
  ASSERT_TRUE(r.state.layout);
  r.state.plan_key = SheetPlanKey{{3}, {0}, {}, 1};
  auto refilled = refill_sheet(*r.f.sheets, r.state, 0, 2, std::nullopt, BudgetKind::SingleSheet);
  ASSERT_TRUE(refilled);
  EXPECT_TRUE(validate_nesting_result(r.f.layout->project(), *refilled->layout).valid);
  EXPECT_EQ(refilled->plan_key, r.state.plan_key);
  // The corner square was kept where it was.
  EXPECT_TRUE(kept_placements_intact({r.state.layout->sheets[0].placements[0]}, refilled->layout->sheets, 0));
  const auto c = [&] { return read_counters(*r.f.sheets); };
  EXPECT_EQ(c().native_obstacle_calls, 1u);
  EXPECT_EQ(c().native_obstacle_complete, 1u);
  EXPECT_EQ(c().native_knapsack_calls, 1u);
  EXPECT_EQ(c().native_repair_attempts, 0u);
  EXPECT_EQ(Probe::native_budget(*r.f.sheets).lock()->remaining[2], 3u);  // one unit of kind 2 (r = 4)
  // The same sheet contents with the same number of victims: refused as a duplicate.
  EXPECT_FALSE(refill_sheet(*r.f.sheets, r.state, 0, 2, std::nullopt, BudgetKind::SingleSheet));
  EXPECT_EQ(c().native_duplicate_subproblems_skipped, 1u);
  EXPECT_EQ(c().native_obstacle_calls, 1u);
}

TEST(RefillSheet, Refusals) {
  RefillFixture r = refill_fixture({l_sheet(1), square_sheet({placed_part("A", "A#4", 0, 0, 50, 50)})}, 4);
  ASSERT_TRUE(r.state.layout);
  EXPECT_FALSE(refill_sheet(*r.f.sheets, r.state, 1, 2, std::nullopt, BudgetKind::SingleSheet));  // one placement
  EXPECT_FALSE(refill_sheet(*r.f.sheets, r.state, 2, 2, std::nullopt, BudgetKind::SingleSheet));  // no such sheet
  // The limit of single-sheet refills is used up.
  Probe::allowance(*r.f.sheets, AllowanceKind::ObstacleRefill).used = Probe::allowance(*r.f.sheets, AllowanceKind::ObstacleRefill).limit;
  EXPECT_FALSE(refill_sheet(*r.f.sheets, r.state, 0, 2, std::nullopt, BudgetKind::SingleSheet));
  EXPECT_EQ(read_counters(*r.f.sheets).native_obstacle_calls, 0u);
}

TEST(RefillSheetGroup, RebuiltSheetsFollowTheOthersInSelectionOrder) {
  // Four sheets; sheets 2 and 0 are refilled together.
  std::vector<SheetLayout> plan = {l_sheet(1), square_sheet({placed_part("A", "A#4", 0, 0, 50, 50)}), l_sheet(5),
                                   square_sheet({placed_part("A", "A#8", 0, 0, 50, 50)})};
  RefillFixture r = refill_fixture(plan, 8);
  ASSERT_TRUE(r.state.layout);
  auto refilled = refill_sheet_group(*r.f.sheets, r.state, {2, 0}, 4, std::nullopt, BudgetKind::Repair);
  ASSERT_TRUE(refilled);
  const auto& sheets = refilled->layout->sheets;
  ASSERT_EQ(sheets.size(), 4u);
  EXPECT_TRUE(validate_nesting_result(r.f.layout->project(), *refilled->layout).valid);
  // Sheets 1 and 3 come first, unchanged; then the rebuilt sheets 2 and 0.
  EXPECT_EQ(sheets[0].placements, plan[1].placements);
  EXPECT_EQ(sheets[1].placements, plan[3].placements);
  EXPECT_EQ(sheets[2].placements.size() + sheets[3].placements.size(), 6u);
  for (std::size_t i = 0; i < sheets.size(); ++i) EXPECT_EQ(sheets[i].sheet_index, i);
  const auto c = [&] { return read_counters(*r.f.sheets); };
  EXPECT_EQ(c().native_obstacle_multi_calls, 1u);
  EXPECT_EQ(c().native_repair_attempts, 1u);
  EXPECT_EQ(c().native_obstacle_multi_complete, 1u);
  // A selection of one sheet is not a group.
  EXPECT_FALSE(refill_sheet_group(*r.f.sheets, r.state, {0}, 4, std::nullopt, BudgetKind::Repair));
}

TEST(RefillSheetGroup, ASheetWithOnePlacementKeepsIt) {
  const SheetLayout single = square_sheet({placed_part("A", "A#4", 0, 0, 50, 50)});
  RefillFixture r = refill_fixture({l_sheet(1), single}, 4);
  ASSERT_TRUE(r.state.layout);
  auto refilled = refill_sheet_group(*r.f.sheets, r.state, {0, 1}, 2, std::nullopt, BudgetKind::Repair);
  ASSERT_TRUE(refilled);
  EXPECT_TRUE(validate_nesting_result(r.f.layout->project(), *refilled->layout).valid);
  EXPECT_FALSE(any_placement_missing({single.placements}, *refilled->layout));
}

TEST(NativeRecords, BecomePlacementsOrNothing) {
  SheetFixture f = sheet_fixture();  // types A (50x50) and B (100x50, may turn)
  ASSERT_TRUE(f.sheets);
  PlacementPools pools(2);
  pools[1].push_back(placed_part("B", "B#2", 0, 0, 100, 50));
  const std::vector<std::size_t> active = {1};
  NativeRectPlacement r{0, 0, 0, 50, 1, 0};
  auto p = placement_from_native_record(*f.sheets, r, active, pools);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->part_instance_id, "B#2");
  EXPECT_TRUE(p->rotated);
  EXPECT_EQ(p->width, 50u);
  EXPECT_EQ(p->height, 100u);
  EXPECT_EQ(p->y, 50u);
  EXPECT_TRUE(pools[1].empty());
  EXPECT_FALSE(placement_from_native_record(*f.sheets, r, active, pools));  // the pool is empty
  pools[1].push_back(placed_part("B", "B#1", 0, 0, 100, 50));
  NativeRectPlacement other_item{0, 1, 0, 0, 0, 0};
  EXPECT_FALSE(placement_from_native_record(*f.sheets, other_item, active, pools));
  NativeRectPlacement negative{0, 0, -1, 0, 0, 0};
  EXPECT_FALSE(placement_from_native_record(*f.sheets, negative, active, pools));
}

}  // namespace
}  // namespace nesting::rect_refined
