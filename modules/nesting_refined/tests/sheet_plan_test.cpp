// Sheet plans become states only as validated layouts that place every
// part; evaluations are cached per plan; one sheet can be rearranged. A
// native knapsack fill through the flat interface, turned into a plan, is
// accepted only as a layout the independent validator accepts.
#include "sheet_search/sheet_plan.hpp"

#include <gtest/gtest.h>

#include "nesting_core/validation.hpp"
#include "sheet_search/native.hpp"
#include "sheet_fixtures.hpp"
#include "sheet_problem_probe.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

SheetLayout sheet_of(std::vector<Placement> placements, std::uint64_t index = 7) {
  SheetLayout s;
  s.sheet_index = index;
  s.stock_instance_index = static_cast<std::uint32_t>(index);
  s.stock_type_id = "s";
  s.width = 100;
  s.height = 100;
  s.placements = std::move(placements);
  return s;
}

// All six parts of sheet_project on two sheets.
std::vector<SheetLayout> two_sheet_plan() {
  return {sheet_of({placed_part("A", "A#1", 0, 0, 50, 50), placed_part("A", "A#2", 50, 0, 50, 50),
                    placed_part("B", "B#1", 0, 50, 100, 50)}),
          sheet_of({placed_part("A", "A#3", 0, 0, 50, 50), placed_part("A", "A#4", 50, 0, 50, 50),
                    placed_part("B", "B#2", 0, 50, 100, 50)})};
}

TEST(EvaluateSheetPlan, RenumbersValidatesAndCaches) {
  SheetFixture f = sheet_fixture();
  ASSERT_TRUE(f.sheets);
  const std::vector<double> prices{1.0, 2.0};
  auto state = evaluate_sheet_plan(*f.sheets, two_sheet_plan(), prices);
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->layout);
  EXPECT_EQ(state->layout->sheets[1].sheet_index, 1u);
  EXPECT_EQ(state->layout->sheets[1].stock_instance_index, 1u);
  EXPECT_TRUE(validate_nesting_result(f.layout->project(), *state->layout).valid);
  EXPECT_TRUE(state->objective.valid);
  EXPECT_EQ(state->objective.used_sheet_count, 2u);
  EXPECT_FALSE(state->plan_key);
  EXPECT_EQ(*state->prices, prices);
  EXPECT_EQ(read_counters(*f.sheets).native_geometry_candidates, 1u);
  // The layout state reproduces the plan through the layout problem.
  const LayoutEvaluation e = layout_problem_evaluate(*f.layout, state->layout_state);
  ASSERT_TRUE(e.layout);
  EXPECT_EQ(e.layout->sheets, state->layout->sheets);

  // A hit: the prices of this call, no plan key, counted.
  const std::vector<double> other{3.0, 4.0};
  auto hit = evaluate_sheet_plan(*f.sheets, two_sheet_plan(), other);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit->prices, other);
  EXPECT_FALSE(hit->plan_key);
  EXPECT_EQ(hit->objective, state->objective);
  EXPECT_EQ(read_counters(*f.sheets).native_pattern_cache_hits, 1u);
  EXPECT_EQ(read_counters(*f.sheets).native_geometry_candidates, 1u);

  // Another placement order on one sheet is another key.
  auto reordered = two_sheet_plan();
  std::swap(reordered[0].placements[0], reordered[0].placements[1]);
  ASSERT_TRUE(evaluate_sheet_plan(*f.sheets, reordered, prices));
  EXPECT_EQ(Probe::evaluated_plans(*f.sheets).lock()->size(), 2u);
}

TEST(EvaluateSheetPlan, RefusesInvalidOrIncompletePlans) {
  SheetFixture f = sheet_fixture();
  ASSERT_TRUE(f.sheets);
  const std::vector<double> prices{1.0, 1.0};
  auto missing = two_sheet_plan();
  missing[1].placements.pop_back();  // a valid layout that leaves B#2 unplaced
  EXPECT_FALSE(evaluate_sheet_plan(*f.sheets, missing, prices));
  auto overlapping = two_sheet_plan();
  overlapping[0].placements[1].x = 10;
  EXPECT_FALSE(evaluate_sheet_plan(*f.sheets, overlapping, prices));
  auto unknown_stock = two_sheet_plan();
  unknown_stock[0].stock_type_id = "x";
  EXPECT_FALSE(evaluate_sheet_plan(*f.sheets, unknown_stock, prices));
  // Refusals are not cached.
  EXPECT_TRUE(Probe::evaluated_plans(*f.sheets).lock()->empty());
}

TEST(EvaluateSheetPlan, FullCacheIsClearedWhole) {
  // One 10x10 part on a 200x200 sheet: 129 distinct valid plans by position.
  SheetFixture f = sheet_fixture(project({stock("s", 200, 200)}, {part("A", 10, 10, 1)}));
  ASSERT_TRUE(f.sheets);
  for (std::uint64_t x = 0; x < 129; ++x) {
    SheetLayout s = sheet_of({placed_part("A", "A#1", x, 0, 10, 10)});
    s.width = 200;
    s.height = 200;
    ASSERT_TRUE(evaluate_sheet_plan(*f.sheets, {s}, {1.0})) << x;
  }
  EXPECT_EQ(Probe::evaluated_plans(*f.sheets).lock()->size(), 1u);
}

TEST(ComparePlanObjectives, ValidThenComponentsInTheirDirections) {
  LayoutObjective a;
  a.valid = true;
  a.used_sheet_count = 2;
  a.common_line_length = 10;
  LayoutObjective b = a;
  EXPECT_EQ(compare_plan_objectives(a, b), std::strong_ordering::equal);
  LayoutObjective invalid = a;
  invalid.valid = false;
  invalid.used_sheet_count = 0;
  EXPECT_EQ(compare_plan_objectives(a, invalid), std::strong_ordering::greater);
  b.common_line_length = 11;  // higher is better
  EXPECT_EQ(compare_plan_objectives(a, b), std::strong_ordering::less);
  b = a;
  b.used_sheet_count = 1;  // lower is better
  EXPECT_EQ(compare_plan_objectives(b, a), std::strong_ordering::greater);
}

TEST(RearrangeSheet, NeedsExactlyThePoolsParts) {
  SheetFixture f = sheet_fixture();
  ASSERT_TRUE(f.sheets);
  auto state = evaluate_sheet_plan(*f.sheets, two_sheet_plan(), {1.0, 1.0});
  ASSERT_TRUE(state);
  state->plan_key = SheetPlanKey{{2, 1}, {0}, {}, 1};
  const SheetLayout& first = state->layout->sheets[0];
  const RearrangeContext context{0, first, placement_pools_of(*f.sheets, first), f.sheets.get()};

  // The same parts at the same positions: the given state is kept.
  auto same = rearrange_sheet(context, sheet_search_clone_state(*state), first.placements);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->layout.get(), state->layout.get());

  // One part more or one part fewer than the pools hold: none.
  auto more = first.placements;
  more.push_back(placed_part("A", "", 0, 0, 1, 1));
  EXPECT_FALSE(rearrange_sheet(context, sheet_search_clone_state(*state), more));
  auto fewer = first.placements;
  fewer.pop_back();
  EXPECT_FALSE(rearrange_sheet(context, sheet_search_clone_state(*state), fewer));

  // Strip on top instead of below: a valid rearrangement; the plan key is carried over when it wins.
  std::vector<Placement> flipped = {placed_part("B", "", 0, 0, 100, 50), placed_part("A", "", 0, 50, 50, 50),
                                    placed_part("A", "", 50, 50, 50, 50)};
  auto moved = rearrange_sheet(context, sheet_search_clone_state(*state), flipped);
  ASSERT_TRUE(moved);
  if (moved->layout.get() != state->layout.get()) {
    EXPECT_EQ(moved->plan_key, state->plan_key);
    EXPECT_EQ(moved->layout->sheets[0].placements[0].part_type_id, "B");
    EXPECT_EQ(compare_plan_objectives(moved->objective, state->objective), std::strong_ordering::greater);
  }
}

// A knapsack fill of the whole instance through the flat native interface,
// rebuilt into sheets from the placement pools, is accepted as a state only
// as a layout that the independent validator accepts.
TEST(EvaluateSheetPlan, NativeFillBecomesAValidatedPlan) {
  SheetFixture f = sheet_fixture();
  ASSERT_TRUE(f.sheets);
  std::vector<NativeRectItem> items;
  for (std::size_t i = 0; i < f.sheets->items().size(); ++i) {
    const SheetSearchItem& t = f.sheets->items()[i];
    items.push_back(NativeRectItem{t.width, t.height, t.copies, t.fixed_orientation, f.sheets->base_prices()[i]});
  }
  auto instance = create_native_sheet_instance(100, 100, 2, items, kKnapsackObjective);
  ASSERT_TRUE(instance) << instance.error();
  KpSearchRequest request{};
  request.strategy = 2;
  request.guide = 2;
  request.queue_size = 64;
  request.maximal_spaces_queue_size = 8;
  request.block_limit = 1024;
  auto result = run_native_search_owned(std::move(*instance), request, std::nullopt, f.sheets->stop());
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->patterns.size(), 6u);

  // Pools from the baseline's placements, one per part type.
  PlacementPools pools(2);
  for (const SheetLayout& s : f.baseline.sheets)
    for (const Placement& p : s.placements) pools[*f.sheets->part_type_index(p.part_type_id)].push_back(p);
  std::vector<SheetLayout> plan;
  for (const NativeRectPlacement& r : result->patterns) {
    while (plan.size() <= r.bin) plan.push_back(sheet_of({}, 0));
    const PartType& type = f.layout->project().parts[static_cast<std::size_t>(r.item_type)];
    Placement p = pools[static_cast<std::size_t>(r.item_type)].back();
    pools[static_cast<std::size_t>(r.item_type)].pop_back();
    p.rotated = r.rotated != 0;
    p.width = p.rotated ? type.height : type.width;
    p.height = p.rotated ? type.width : type.height;
    p.x = static_cast<std::uint64_t>(r.x);
    p.y = static_cast<std::uint64_t>(r.y);
    plan[r.bin].placements.push_back(p);
  }
  auto state = evaluate_sheet_plan(*f.sheets, plan, f.sheets->base_prices());
  ASSERT_TRUE(state);
  EXPECT_TRUE(validate_nesting_result(f.layout->project(), *state->layout).valid);
  EXPECT_EQ(state->objective.used_sheet_count, 2u);
  // The plan reached the layout problem's best slot, which holds a validated layout no worse than it.
  auto best = snapshot_best_candidate(*f.layout);
  ASSERT_TRUE(best);
  EXPECT_TRUE(validate_nesting_result(f.layout->project(), *best).valid);
  EXPECT_LE(best->metrics.used_sheet_count, 2u);
}

}  // namespace
}  // namespace nesting::rect_refined
