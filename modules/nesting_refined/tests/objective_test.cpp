// The layout objective's total order and delta.
#include <gtest/gtest.h>

#include <limits>

#include "nesting_refined/objective.hpp"

namespace nesting::rect_refined {
namespace {

// Only the sheet count, the largest reusable rectangle and the waste vary between calls. The
// remaining fields are equal, so a comparison of two results is decided by these three in their
// order of priority.
LayoutObjective valid_layout(std::uint64_t sheets, std::uint64_t largest, std::uint64_t waste = 100) {
  LayoutObjective o;
  o.valid = true;
  o.placed_part_count = 5;
  o.material_cost_micros = 10;
  o.used_sheet_count = sheets;
  o.largest_reusable_rect_area = largest;
  o.waste_area = waste;
  return o;
}

TEST(LayoutObjective, ValidFirstThenComponentsInTheirDirections) {
  const LayoutObjective worst = worst_layout_objective();
  EXPECT_TRUE(layout_objective_better(valid_layout(9, 0), worst));
  EXPECT_EQ(compare_layout_objectives(worst, worst_layout_objective()), std::strong_ordering::equal);
  // Invalid with more parts placed still loses to valid.
  LayoutObjective invalid = valid_layout(1, 1000);
  // Once the flag is cleared, 99 placed parts against 5 and one sheet against three must not help,
  // because validity is compared first.
  invalid.valid = false;
  invalid.placed_part_count = 99;
  EXPECT_TRUE(layout_objective_better(valid_layout(3, 0), invalid));
  // Fewer sheets beats a larger offcut; a larger offcut beats less waste.
  EXPECT_TRUE(layout_objective_better(valid_layout(1, 0), valid_layout(2, 1000)));
  // The offcut of 10 beats 9 even though waste is 900 against 0, so waste matters only when the
  // offcuts tie.
  EXPECT_TRUE(layout_objective_better(valid_layout(1, 10, 900), valid_layout(1, 9, 0)));
  LayoutObjective more_common = valid_layout(1, 10);
  more_common.common_line_length = 5;
  EXPECT_TRUE(layout_objective_better(more_common, valid_layout(1, 10)));
  // The comparison is strict: equal objectives are not better than one another.
  EXPECT_FALSE(layout_objective_better(valid_layout(1, 10), valid_layout(1, 10)));
}

// The fields are unsigned, so the worst value is 0 where more is better and the maximum where less
// is better.
TEST(LayoutObjective, WorstHasZeroForHigherIsBetterAndMaxElsewhere) {
  const LayoutObjective w = worst_layout_objective();
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(w.valid);
  EXPECT_EQ(w.placed_part_count, 0u);
  EXPECT_EQ(w.largest_reusable_rect_area, 0u);
  EXPECT_EQ(w.reusable_area_score, 0u);
  EXPECT_EQ(w.common_line_length, 0u);
  EXPECT_EQ(w.material_cost_micros, kMax);
  EXPECT_EQ(w.estimated_part_perimeter, kMax);
}

// A positive delta means the first objective is better. It is the difference of the largest
// rectangles, such as 900 - 1000 = -100. If those tie, a later difference shrinks to 1 or -1. A
// different sheet count or validity gives no delta, and differences too large for a signed 64-bit
// value saturate at its limits.
TEST(LayoutObjective, DeltaTable) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    LayoutObjective a, b;
    std::optional<std::int64_t> delta;
  };
  const Case cases[] = {
      {valid_layout(1, 0), valid_layout(2, 5000), std::nullopt},  // other sheet count
      {valid_layout(1, 900), valid_layout(1, 1000), -100},
      {valid_layout(1, 1000), valid_layout(1, 900), 100},
      {valid_layout(1, 10, 50), valid_layout(1, 10, 60), 1},  // only waste differs
      {valid_layout(1, 10, 60), valid_layout(1, 10, 50), -1},
      {valid_layout(1, 10), valid_layout(1, 10), 0},
      {worst_layout_objective(), worst_layout_objective(), 0},
      {valid_layout(1, kMax), valid_layout(1, 0), std::numeric_limits<std::int64_t>::max()},
      {valid_layout(1, 0), valid_layout(1, kMax), std::numeric_limits<std::int64_t>::min()},
      {valid_layout(1, 0), worst_layout_objective(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(refined_objective_delta(c.a, c.b), c.delta);
}

}  // namespace
}  // namespace nesting::rect_refined
