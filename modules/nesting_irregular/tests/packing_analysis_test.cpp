// Tests of the packing analysis: the reusable strip choice, the usable
// region's overflow contexts, contacts at exactly the part spacing, weak
// sheets, the one-sheet upper bound, and refusal of invalid layouts.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "nesting_common/checked.hpp"
#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/packing_analysis.hpp"

namespace nesting {
namespace {

using namespace irregular_fixture;

TEST(LargestReusableStrip, ChoosesTheBestQualifyingStrip) {
  struct Case {
    StockBoundaries region;
    std::optional<BoundingBox> occupied;
    std::uint64_t spacing, min_w, min_h;
    ReusableStrip expected;
  };
  // The expected area is plain width times height, not doubled. In the first case the strip past y
  // = 100 has 1000 x 400 = 400,000 and beats the one past x = 300 with 700 x 500 = 350,000. A
  // spacing of 10 moves the strip to y = 110 and takes 10 off its height. In the third case all
  // four sides offer 4,000, and the full-width strip at the origin wins the tie. A region that is
  // fully occupied gives an empty strip.
  const std::vector<Case> cases{
      {{0, 0, 1000, 500}, BoundingBox{0, 0, 300, 100}, 0, 100, 100, {400'000, 1000, 400, 0, 100}},
      {{0, 0, 1000, 500}, BoundingBox{0, 0, 300, 100}, 10, 100, 100, {390'000, 1000, 390, 0, 110}},
      {{0, 0, 100, 100}, BoundingBox{40, 40, 60, 60}, 0, 1, 1, {4000, 100, 40, 0, 0}},
      // The minimum may be turned: 500 x 100 is met by a strip 100 wide and 600 high.
      {{0, 0, 100, 600}, std::nullopt, 0, 500, 100, {60'000, 100, 600, 0, 0}},
      {{0, 0, 100, 100}, BoundingBox{0, 0, 100, 100}, 0, 1, 1, {}},
  };
  for (const Case& c : cases) {
    const ReusableStrip strip = largest_reusable_strip(c.region, c.occupied, c.spacing, c.min_w, c.min_h);
    EXPECT_EQ(strip, c.expected) << strip.width << "x" << strip.height << " at " << strip.x << "," << strip.y;
  }
}

TEST(IrregularStockBoundaries, ReportsEachSide) {
  StockSheetType s = stock("S", 100, 50, 1);
  // Margin 10 plus clearance 5 is taken off each side: 100 - 15 = 85 on the right and 50 - 15 = 35
  // at the bottom.
  EXPECT_EQ(irregular_stock_boundaries(5, s), (StockBoundaries{15, 15, 85, 35}));
  // Here 10 + 41 = 51 is more than the height of 50 but less than the width of 100, so the bottom
  // is the side that falls below zero.
  EXPECT_EQ(describe(irregular_stock_boundaries(41, s).error()),
            "convex decoder overflow while calculating stock bottom boundary");
  // The largest 64-bit value overflows as soon as the margin is added to it, which happens on the
  // left side first.
  EXPECT_EQ(describe(irregular_stock_boundaries(kU64Max, s).error()),
            "convex decoder overflow while calculating stock left boundary");
  // Without margins nothing overflows in the subtraction, but a width this large does not fit a
  // signed coordinate. Width and height are both too large, and the right side is reported.
  s.width = kU64Max;
  s.height = kU64Max;
  s.margins = Margins{0, 0, 0, 0};
  EXPECT_EQ(describe(irregular_stock_boundaries(0, s).error()), "convex decoder overflow while converting stock right");
}

// Sheet 1000 x 1000 without margins; a 100 x 100 square at the origin and a
// 100 x 60 bar 5 to its right, shifted down by 20.
IrregularNestingProject contact_project(std::uint64_t kerf) {
  IrregularNestingProject p;
  p.id = "contacts";
  p.kerf = kerf;
  StockSheetType s = stock("S", 1000, 1000, 1);
  s.margins = Margins{};
  p.stock = {s};
  p.parts = {part("sq", rectangle_ring(100, 100), 1, {{0, 0}}), part("bar", rectangle_ring(100, 60), 1, {{0, 0}})};
  // A leftover strip has to be at least 100 x 100 to count as reusable, which the large free area
  // of this sheet easily meets.
  p.minimum_reusable_width = 100;
  p.minimum_reusable_height = 100;
  return p;
}

IrregularSolveResult contact_layout(const IrregularNestingProject& p) {
  IrregularSolveResult r;
  r.project_id = p.id;
  r.decoder = "hand";
  IrregularSheetLayout sheet;
  sheet.stock_type_id = "S";
  sheet.width = 1000;
  sheet.height = 1000;
  // The bar covers x 105..205 and y 20..80, so the gap to the square is 105 - 100 = 5. The contact
  // test below depends on exactly this gap.
  sheet.placements = {placement("sq#1", "sq", 0, 0, {0, 0}), placement("bar#1", "bar", 0, 0, {105, 20})};
  r.sheets = {sheet};
  // The metrics are computed from the sheets, so a change to the placements needs no figures
  // worked out again. The result is dereferenced at once, so the project passed in must be valid
  // and must have a stock type "S".
  r.metrics = *compute_irregular_metrics(p, r.sheets);
  return r;
}

TEST(PackingAnalysis, ContactsOnlyAtExactlyTheSpacing) {
  // The layout stays the same and the kerf sets the required spacing. At 5 the gap of 5 is exactly
  // the spacing and counts as a contact; at 4 the layout is still valid, but the parts are one
  // unit too far apart to count.
  for (std::uint64_t kerf : {5u, 4u}) {
    const IrregularNestingProject p = contact_project(kerf);
    const auto analysis = analyze_validated_irregular_result(p, contact_layout(p));
    ASSERT_TRUE(analysis) << describe(analysis.error());
    if (kerf == 5) {
      ASSERT_EQ(analysis->contacts.size(), 1u);
      // The 5 is the gap and the 60 is the length over which the two sides face each other: the
      // bar's y 20..80 lies wholly within the square's 0..100.
      EXPECT_EQ(analysis->contacts[0], (PolygonContact{"sq#1", "bar#1", 0, 5, 60}));
    } else {
      EXPECT_TRUE(analysis->contacts.empty());
    }
    ASSERT_EQ(analysis->sheets.size(), 1u);
    EXPECT_EQ(analysis->sheets[0].occupied_bounds, (BoundingBox{0, 0, 205, 100}));
    EXPECT_EQ(analysis->sheets[0].opener_part_instance_id, "sq#1");
    // The parts cover 10,000 + 6,000 = 16,000 of 1,000,000, which is 16,000 ppm.
    EXPECT_EQ(analysis->sheets[0].utilization_ppm, 16'000u);
    EXPECT_EQ(analysis->parts[1].bounds, (BoundingBox{105, 20, 205, 80}));
    EXPECT_EQ(analysis->weak_sheet_indices, std::vector<std::uint64_t>{0});
    // Bottom strip below the extent: 1000 x (1000 - 100 - kerf).
    const IrregularWasteMetrics& w = analysis->waste;
    // For a kerf of 5 this strip has 1000 x 895 = 895,000, more than the 790 x 1000 = 790,000 to
    // the right of the extent, so it is the one chosen.
    EXPECT_TRUE(w.largest_reusable_rect_area_twice == 2 * 1000 * (900 - kerf));
    EXPECT_EQ(w.largest_reusable_rect_y, static_cast<std::int64_t>(100 + kerf));
    EXPECT_EQ(w.largest_reusable_rect_sheet_index, 0u);
    EXPECT_EQ(w.sheets_with_reusable_area, 1u);
    EXPECT_TRUE(w.occupied_extent_area_twice == 2 * 205 * 100);
    // The bound puts the largest single footprint (100 x 100) in the corner.
    EXPECT_TRUE(w.largest_reusable_rect_area_upper_bound_twice == 2 * 1000 * (900 - kerf));
    // The strip found reaches the upper bound, so no other layout can leave a larger one, and the
    // result counts as certified.
    EXPECT_TRUE(w.largest_reusable_rect_certified);
  }
}

// The half part fills 5,000 of 10,000 on its sheet and each bar 3,000. Sheet 0 at 500,000 ppm is
// not weak, while the two at 300,000 ppm are.
TEST(PackingAnalysis, WeakSheetsAndNoBoundOnSeveralSheets) {
  IrregularNestingProject p;
  p.id = "weak";
  StockSheetType s = stock("S", 100, 100, 1);
  s.margins = Margins{};
  p.stock = {s};
  p.parts = {part("half", rectangle_ring(100, 50), 1, {{0, 0}}), part("bar", rectangle_ring(60, 50), 2, {{0, 0}})};
  IrregularSolveResult r;
  r.project_id = "weak";
  r.decoder = "hand";
  const std::pair<const char*, const char*> placed[] = {{"half#1", "half"}, {"bar#1", "bar"}, {"bar#2", "bar"}};
  for (std::uint64_t i = 0; i < 3; ++i) {
    IrregularSheetLayout sheet;
    sheet.sheet_index = i;
    // Each sheet takes its own copy of the same stock type, so the instance index goes up together
    // with the sheet index.
    sheet.stock_instance_index = static_cast<std::uint32_t>(i);
    sheet.stock_type_id = "S";
    sheet.width = 100;
    sheet.height = 100;
    sheet.placements = {placement(placed[i].first, placed[i].second, i, 0, {0, 0})};
    r.sheets.push_back(sheet);
  }
  r.metrics = *compute_irregular_metrics(p, r.sheets);
  const auto analysis = analyze_validated_irregular_result(p, r);
  ASSERT_TRUE(analysis) << describe(analysis.error());
  EXPECT_EQ(analysis->sheets[0].utilization_ppm, 500'000u);
  EXPECT_EQ(analysis->sheets[1].utilization_ppm, 300'000u);
  EXPECT_EQ(analysis->weak_sheet_indices, (std::vector<std::uint64_t>{1, 2}));
  // The parts are spread over three sheets, and the upper bound stays at 0 to say that there is
  // none. A strip cannot be certified without a bound.
  EXPECT_TRUE(analysis->waste.largest_reusable_rect_area_upper_bound_twice == 0);
  EXPECT_FALSE(analysis->waste.largest_reusable_rect_certified);
}

TEST(PackingAnalysis, RefusesAnInvalidLayout) {
  const IrregularNestingProject p = contact_project(5);
  IrregularSolveResult r = contact_layout(p);
  // Removing the last placement leaves the bar the project asks for missing, and the metrics still
  // describe two parts.
  r.sheets[0].placements.pop_back();
  const auto analysis = analyze_validated_irregular_result(p, r);
  ASSERT_FALSE(analysis);
  EXPECT_EQ(analysis.error().kind, IrregularDecodeError::Kind::InvalidLayout);
  // The prefix alone is compared, so the validator's own wording can change without breaking this
  // test.
  EXPECT_TRUE(describe(analysis.error()).starts_with("convex decoder generated an invalid layout: ")) << describe(analysis.error());
}

}  // namespace
}  // namespace nesting
