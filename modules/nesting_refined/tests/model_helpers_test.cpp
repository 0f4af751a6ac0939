// Model helpers of the construction: stock areas and regions, the check
// for missing placements, the skyline raise and the stop test, on the small cases where a slip shows.
#include <gtest/gtest.h>

#include <chrono>

#include "fixtures.hpp"
#include "layout/construction.hpp"
#include "layout/evaluation.hpp"
#include "layout/model_helpers.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

// Runs the model helpers on hand-made sheets, placements and skylines, so the expected values can
// be worked out on paper. Two small builders fill in the fields the checks need and leave the
// others at their defaults. The search for missing placements goes through a cursor that the
// caller owns: each call moves it on, so it must be set back to 0 before another list is scanned.
// Only the stop test builds a whole layout problem.
Placement at(std::string id, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) {
  Placement p;
  p.part_instance_id = std::move(id);
  p.part_type_id = "A";
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  return p;
}

SheetLayout sheet_of(std::string stock_id, std::vector<Placement> placements = {}) {
  SheetLayout s;
  s.stock_type_id = std::move(stock_id);
  s.placements = std::move(placements);
  return s;
}

TEST(ModelHelpers, UsableAreaAndRegionRespectMarginsAndUnknownIds) {
  const NestingProjectWire p =
      project({stock("m", 1000, 500, 0, Margins{10, 10, 10, 10}), stock("bad", 100, 100, 0, Margins{60, 50, 0, 0})},
              {part("A", 10, 10)});
  const std::vector<SheetLayout> sheets{sheet_of("m"), sheet_of("nope"), sheet_of("bad"), sheet_of("m")};
  // Each m sheet gives (1000 - 20) * (500 - 20) = 980 * 480 and appears twice. The unknown id and
  // the stock with too wide margins add nothing and raise no error.
  EXPECT_EQ(sum_usable_stock_area(sheets, p), static_cast<u128>(2 * 980 * 480));
  EXPECT_EQ(sum_usable_stock_area({}, p), 0u);
  EXPECT_EQ(usable_region_of_stock(p.stock, "m"), (UsableRegion{10, 10, 980, 480}));
  EXPECT_FALSE(usable_region_of_stock(p.stock, "bad"));  // left + right above the width
  EXPECT_FALSE(usable_region_of_stock(p.stock, "nope"));
  NestingProjectWire overflow = p;
  // In 64 bits this left margin plus the right margin of 10 would wrap round to 9 and seem to fit,
  // so the sum has to be checked for overflow.
  overflow.stock[0].margins.left = UINT64_MAX;
  EXPECT_FALSE(usable_region_of_stock(overflow.stock, "m"));
}

TEST(ModelHelpers, MissingPlacementIsFoundByFullEquality) {
  CandidateLayout layout;
  layout.sheets = {sheet_of("m", {at("a", 0, 0, 10, 10)}), sheet_of("m", {at("b", 20, 0, 10, 10)})};
  const std::vector<Placement> all_there{at("b", 20, 0, 10, 10), at("a", 0, 0, 10, 10)};
  std::size_t cursor = 0;
  // The list runs in another order than the sheets: each placement is looked for on all sheets,
  // not at its own position.
  EXPECT_FALSE(next_missing_placement(all_there, cursor, layout));
  EXPECT_EQ(cursor, 2u);
  // Here b keeps its id and size but stands at x 21 instead of 20, which is enough to count as
  // missing. The scan stops there, so c is left for a later call.
  std::vector<Placement> moved{at("a", 0, 0, 10, 10), at("b", 21, 0, 10, 10), at("c", 0, 0, 1, 1)};
  cursor = 0;
  EXPECT_TRUE(next_missing_placement(moved, cursor, layout));
  EXPECT_EQ(cursor, 2u);  // just after b
  const std::vector<std::vector<Placement>> lists{all_there};
  EXPECT_FALSE(any_placement_missing(lists, layout));
  const std::vector<std::vector<Placement>> with_moved{all_there, moved};
  EXPECT_TRUE(any_placement_missing(with_moved, layout));
  cursor = 0;
  // On a layout without sheets the very first placement is missing, so the cursor stops at 1.
  EXPECT_TRUE(next_missing_placement(all_there, cursor, CandidateLayout{}));
  EXPECT_EQ(cursor, 1u);
}

TEST(ModelHelpers, SkylineRaiseSplitsAndMerges) {
  const std::vector<SkylineSegment> flat{{0, 100, 0}};
  // Segments are start, end and height. Raising 30 units from 20 to height 30 covers 20 to 50 and
  // cuts the flat line into three.
  const auto raised = clip_free_rectangles_to_strip(flat, 20, 30, 30);
  const std::vector<SkylineSegment> expected{{0, 20, 0}, {20, 50, 30}, {50, 100, 0}};
  EXPECT_EQ(raised, expected);
  // Raising the same span to the height it already has must give the same three segments, with no
  // extra cuts and no empty pieces.
  EXPECT_EQ(clip_free_rectangles_to_strip(raised, 20, 30, 30), expected);
}

TEST(ModelHelpers, WeightsAndStopTest) {
  const std::vector<PartType> types{part("A", 1, 1), part("B", 1, 1), part("C", 1, 1)};
  const auto w = part_weights_by_id(types, {{"A", {30.0, 2}}, {"B", {0.5, 0}}});
  // Weights come in the order of the types, not of the map. C has no entry and gets the neutral
  // 1.0, the same as B.
  EXPECT_EQ(w, (std::vector<double>{8.0, 1.0, 1.0}));

  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 50, 50, 2)}));
  ASSERT_TRUE(problem);
  EXPECT_TRUE(layout_problem_should_stop(*problem, BudgetClock::now() - std::chrono::seconds(1)));
  EXPECT_FALSE(layout_problem_should_stop(*problem, std::nullopt));
}

}  // namespace
}  // namespace nesting::rect_refined
