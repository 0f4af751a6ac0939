// Layout metrics, maximal free rectangles and the largest reusable offcut:
// hand-worked layouts, saturation, and a comparison of the free rectangles
// with a plain split-and-prune over the whole list on random layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "nesting_common/checked.hpp"
#include "nesting_core/cutting.hpp"
#include "nesting_core/metrics.hpp"

namespace nesting {
namespace {

// Tests the figures worked out from finished layouts: solve metrics, maximal free rectangles and
// the largest reusable offcut. Small builders make the placements, sheets and types, and most
// results are compared with numbers worked out by hand. compute_solve_metrics takes the cut plans
// as an argument, paired with the sheets by position, while layout_metrics is called with the
// sheets alone. Free rectangles are also compared with plain_free_rectangles, a simple split and
// prune that is run on random layouts.
Placement part(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) {
  Placement p;
  // The id is built from the corner, as in p#10_30, so parts on one sheet differ as long as their
  // corners do.
  p.part_instance_id = "p#";
  p.part_instance_id += std::to_string(x);
  p.part_instance_id += '_';
  p.part_instance_id += std::to_string(y);
  p.part_type_id = "p";
  p.x = x, p.y = y, p.width = w, p.height = h;
  return p;
}

SheetLayout sheet_of(std::string stock, std::uint64_t w, std::uint64_t h, std::vector<Placement> ps,
                     std::uint64_t index = 0) {
  SheetLayout s;
  s.sheet_index = index;
  s.stock_type_id = std::move(stock);
  s.width = w;
  s.height = h;
  s.placements = std::move(ps);
  return s;
}

StockSheetType stock_of(std::string id, std::uint64_t w, std::uint64_t h, std::uint64_t cost = 0, Margins m = {}) {
  StockSheetType s;
  s.id = std::move(id);
  s.width = w;
  s.height = h;
  s.cost_micros = cost;
  s.margins = m;
  return s;
}

PartType part_type(std::string id, std::uint32_t quantity) {
  PartType p;
  p.id = std::move(id);
  p.width = 1;
  p.height = 1;
  p.quantity = quantity;
  return p;
}

// ---- Solve metrics ----

TEST(SolveMetrics, HandWorkedTwoSheetLayout) {
  NestingProjectWire project;
  project.machine.allow_common_line = true;
  project.machine.cut_speed_units_per_minute = 3000;
  project.machine.pierce_time_ms = 250;
  project.stock = {stock_of("A", 100, 100, 5'000'000)};
  project.parts = {part_type("p", 3), part_type("q", 2)};
  // The first sheet is filled by two 50 x 100 parts that share an edge of length 100; the second
  // holds one of 30 x 40. Placed area is 10 000 + 1 200 = 11 200, or 56 percent of 20 000. The
  // perimeters are 300 + 300 + 140 = 740, and cutting the shared edge once leaves 640.
  SheetLayout s0 = sheet_of("A", 100, 100, {part(0, 0, 50, 100), part(50, 0, 50, 100)}, 0);
  SheetLayout s1 = sheet_of("A", 100, 100, {part(0, 0, 30, 40)}, 1);
  // A sheet cut from a remnant is left out of purchased_sheet_count, while the expected area and
  // cost take in both sheets.
  s1.source_remnant_id = "r1";

  SolveMetrics expected;
  expected.requested_part_count = 5;
  expected.placed_part_count = 3;
  expected.used_sheet_count = 2;
  expected.purchased_area = 20'000;
  expected.placed_part_area = 11'200;
  expected.waste_area = 8'800;
  expected.material_cost_micros = 10'000'000;
  expected.utilization_ppm = 560'000;
  expected.estimated_part_perimeter = 740;
  expected.common_line_length = 100;
  expected.estimated_cut_length = 640;
  expected.pierce_count = 2;  // one cut on the first sheet, a lone part on the second
  expected.guillotine_sheet_count = 2;
  expected.used_remnant_count = 1;
  expected.purchased_sheet_count = 1;
  expected.estimated_cut_time_ms = 640 * 60'000 / 3000 + 2 * 250;
  EXPECT_EQ(layout_metrics(project, {s0, s1}), expected);
  // Both entry points must agree when the plans come from layout_cut_plans for the same sheets.
  EXPECT_EQ(compute_solve_metrics(project, {s0, s1}, layout_cut_plans(project, {s0, s1})), expected);

  project.machine.allow_common_line = false;
  SolveMetrics m = layout_metrics(project, {s0, s1});
  EXPECT_EQ(m.common_line_length, 0u);
  EXPECT_EQ(m.estimated_cut_length, m.estimated_part_perimeter);
}

TEST(SolveMetrics, NoSheetsStillCountsTheRequestedParts) {
  NestingProjectWire project;
  project.machine.cut_speed_units_per_minute = 100;
  project.machine.pierce_time_ms = 7;
  project.parts = {part_type("a", 4), part_type("b", 0), part_type("c", 3)};
  // Without sheets the other measures stay at their defaults: the speed and pierce time add no cut
  // time, and utilisation must cope with a purchased area of zero.
  SolveMetrics expected;
  expected.requested_part_count = 7;
  EXPECT_EQ(layout_metrics(project, {}), expected);
}

TEST(SolveMetrics, UtilisationIsRoundedDown) {
  NestingProjectWire project;
  project.stock = {stock_of("A", 7, 1)};
  // 3 / 7 is 428 571.4 parts per million, and the fraction is cut off.
  EXPECT_EQ(layout_metrics(project, {sheet_of("A", 7, 1, {part(0, 0, 3, 1)})}).utilization_ppm, 428'571u);
}

TEST(SolveMetrics, CutTimeFromCutLengthSpeedAndPierces) {
  // One 250 x 250 part: perimeter (and cut length) 1000. The given plan has 4 cuts.
  SheetLayout s = sheet_of("A", 1000, 1000, {part(0, 0, 250, 250)});
  // The plan is made by hand with default cuts, as only their number matters for piercing. It does
  // not describe the single part on the sheet.
  SheetCutPlan plan;
  plan.guillotine_feasible = true;
  plan.cuts.resize(4);
  SheetCutPlan ten_cuts = plan;
  ten_cuts.cuts.resize(10);
  struct Case {
    std::optional<std::uint64_t> speed;
    std::uint64_t pierce_ms;
    SheetCutPlan plan;
    std::uint64_t expected;
  };
  // 1000 units at 3000 per minute take 1000 * 60 000 / 3000 = 20 000 ms, and four pierces of 250
  // ms add 1 000. Without a speed even the ten pierces of 500 ms are left out. In the last case
  // four times kU64Max overflows, so the result stays at the maximum.
  const std::vector<Case> cases = {
      {3000, 250, plan, 21'000},   // 20 000 cutting + 1 000 piercing
      {0, 500, ten_cuts, 0},       // no speed: no estimate at all
      {std::nullopt, 500, ten_cuts, 0},
      {7, 0, plan, 1000 * 60'000 / 7},
      {1, kU64Max, plan, kU64Max},  // saturates
  };
  for (const Case& c : cases) {
    NestingProjectWire project;
    project.machine.cut_speed_units_per_minute = c.speed;
    project.machine.pierce_time_ms = c.pierce_ms;
    SolveMetrics m = compute_solve_metrics(project, {s}, {c.plan});
    EXPECT_EQ(m.estimated_cut_time_ms, c.expected);
    EXPECT_EQ(m.pierce_count, c.plan.cuts.size());
  }
}

TEST(SolveMetrics, PiercesPerSheetFollowThePairedPlan) {
  NestingProjectWire project;
  project.stock = {stock_of("A", 30, 30)};
  // Four parts turn around a 10 x 10 middle one, so no straight cut crosses the whole sheet
  // without going through a part. Such a sheet counts one pierce for each of its five parts.
  std::vector<Placement> pinwheel = {part(0, 0, 20, 10), part(20, 0, 10, 20), part(10, 20, 20, 10),
                                     part(0, 10, 10, 20), part(10, 10, 10, 10)};
  SheetLayout not_guillotine = sheet_of("A", 30, 30, pinwheel, 0);
  SheetLayout single = sheet_of("A", 30, 30, {part(0, 0, 5, 5)}, 1);
  SheetLayout empty = sheet_of("A", 30, 30, {}, 2);
  SheetLayout unknown = sheet_of("X", 30, 30, {part(0, 0, 5, 5), part(10, 0, 5, 5)}, 3);
  SolveMetrics m = layout_metrics(project, {not_guillotine, single, empty, unknown});
  EXPECT_EQ(m.pierce_count, 5u + 1u + 0u);  // the unknown sheet has no plan and no pierces
  // The lone part and the empty sheet count as guillotine; the pinwheel and the sheet without a
  // plan do not.
  EXPECT_EQ(m.guillotine_sheet_count, 2u);
  EXPECT_EQ(m.used_sheet_count, 4u);

  // Plans pair with sheets by position only; sheets beyond the plans add nothing.
  SheetCutPlan feasible_two_cuts;
  feasible_two_cuts.guillotine_feasible = true;
  feasible_two_cuts.cuts.resize(2);
  EXPECT_EQ(compute_solve_metrics(project, {not_guillotine, single}, {feasible_two_cuts}).pierce_count, 2u);
}

TEST(SolveMetrics, MeasuresSaturate) {
  NestingProjectWire project;
  project.stock = {stock_of("A", kU64Max, 2, kU64Max)};
  SheetLayout s = sheet_of("A", kU64Max, 2, {part(0, 0, kU64Max, 1)});
  // Each sheet's areas already reach the limit, so the sums over two stay at kU64Max, and the
  // waste is the difference of two capped numbers, 0.
  SolveMetrics m = layout_metrics(project, {s, s});
  EXPECT_EQ(m.purchased_area, kU64Max);
  EXPECT_EQ(m.placed_part_area, kU64Max);
  EXPECT_EQ(m.waste_area, 0u);
  EXPECT_EQ(m.material_cost_micros, kU64Max);
  // Exact arithmetic would give 500 000. Capping the placed area times a million at kU64Max and
  // dividing by the capped purchased area gives 1.
  EXPECT_EQ(m.utilization_ppm, 1u);
  EXPECT_EQ(m.estimated_part_perimeter, kU64Max);
}

// ---- Maximal free rectangles ----

// The free rectangles by the plain method: split every rectangle, then drop
// every rectangle inside another one of the whole list.
std::vector<FreeRect> plain_free_rectangles(const SheetLayout& sheet, const Margins& m, std::uint64_t kerf) {
  // This comes before the subtractions below, which would wrap around in unsigned arithmetic.
  // Margins that add up to exactly the sheet pass here and give a rectangle with a zero side,
  // removed at the end.
  if (m.left + m.right > sheet.width || m.top + m.bottom > sheet.height) return {};
  const std::uint64_t re = sheet.width - m.right, be = sheet.height - m.bottom;
  std::vector<FreeRect> list{{m.left, m.top, sheet.width - m.left - m.right, sheet.height - m.top - m.bottom}};
  for (const Placement& p : sheet.placements) {
    // The kerf is added to the right and below, then clipped at the usable end: a 40 wide part at
    // x = 60 with kerf 5 on a 100 wide sheet blocks 40, not 45. A part that starts past the end
    // gets size 0 instead of a wrapped difference.
    const FreeRect o{p.x, p.y, std::min(p.width + kerf, re > p.x ? re - p.x : 0),
                     std::min(p.height + kerf, be > p.y ? be - p.y : 0)};
    std::vector<FreeRect> next;
    for (const FreeRect& f : list) {
      // Touching edges are no hit. A part of zero width is one when it lies strictly inside: at x
      // = 5 in a rectangle from 0 to 10, both 5 < 10 and 0 < 5 hold.
      const bool hit = o.x < f.x + f.width && f.x < o.x + o.width && o.y < f.y + f.height && f.y < o.y + o.height;
      if (!hit) {
        next.push_back(f);
        continue;
      }
      if (f.y < o.y) next.push_back({f.x, f.y, f.width, o.y - f.y});
      if (o.y + o.height < f.y + f.height) next.push_back({f.x, o.y + o.height, f.width, f.y + f.height - o.y - o.height});
      if (f.x < o.x) next.push_back({f.x, f.y, o.x - f.x, f.height});
      if (o.x + o.width < f.x + f.width) next.push_back({o.x + o.width, f.y, f.x + f.width - o.x - o.width, f.height});
    }
    std::vector<FreeRect> pruned;
    for (std::size_t i = 0; i < next.size(); ++i) {
      bool drop = false;
      for (std::size_t j = 0; j < next.size() && !drop; ++j) {
        if (i == j) continue;
        const FreeRect &a = next[i], &b = next[j];
        const bool in = a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;
        // Of two equal rectangles the earlier stays; without the index test each would drop the
        // other and the area would be lost.
        drop = in && (!(a == b) || j < i);
      }
      if (!drop) pruned.push_back(next[i]);
    }
    list = pruned;
  }
  std::erase_if(list, [](const FreeRect& r) { return r.width == 0 || r.height == 0; });
  // The result is compared as a vector, so both methods have to list the rectangles in this same
  // order.
  std::sort(list.begin(), list.end(), [](const FreeRect& a, const FreeRect& b) {
    return std::tie(a.y, a.x, a.width, a.height) < std::tie(b.y, b.x, b.width, b.height);
  });
  return list;
}

TEST(FreeRectangles, HandWorkedCases) {
  struct Case {
    const char* name;
    SheetLayout sheet;
    Margins margins;
    std::uint64_t kerf;
    std::vector<FreeRect> expected;
  };
  // In the kerf case the 30 x 20 part at (10, 5) blocks 32 x 22, up to x = 42 and y = 27. The
  // usable area ends at x = 90 and y = 45, which leaves 48 to the right and 18 below.
  const std::vector<Case> cases = {
      {"empty sheet: its usable area", sheet_of("A", 100, 50, {}), {10, 10, 5, 5}, 2, {{10, 5, 80, 40}}},
      {"margins wider than the sheet", sheet_of("A", 100, 50, {}), {60, 41, 0, 0}, 0, {}},
      {"margins exactly the sheet", sheet_of("A", 100, 50, {}), {60, 40, 0, 0}, 0, {}},
      {"part in the corner grows by the kerf",
       sheet_of("A", 100, 50, {part(10, 5, 30, 20)}),
       {10, 10, 5, 5},
       2,
       {{42, 5, 48, 40}, {10, 27, 80, 18}}},
      {"obstacle clipped at the usable end",
       sheet_of("A", 100, 50, {part(60, 0, 40, 50)}),
       {},
       5,
       {{0, 0, 60, 50}}},
      {"full sheet part leaves nothing", sheet_of("A", 100, 50, {part(0, 0, 100, 50)}), {}, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(maximal_free_rectangles(c.sheet, c.margins, c.kerf), c.expected) << c.name;
}

TEST(FreeRectangles, MatchThePlainMethodOnRandomLayouts) {
  std::mt19937_64 rng(17);
  for (int round = 0; round < 1500; ++round) {
    std::vector<Placement> ps;
    const std::size_t n = rng() % 14;
    // These parts may overlap, cross the margins or the sheet edge, or have no width or height,
    // and both methods must still agree.
    for (std::size_t i = 0; i < n; ++i) ps.push_back(part(rng() % 40, rng() % 30, rng() % 15, rng() % 15));
    SheetLayout s = sheet_of("A", 40, 30, ps);
    const Margins m{rng() % 3, rng() % 3, rng() % 3, rng() % 3};
    const std::uint64_t kerf = rng() % 3;
    ASSERT_EQ(maximal_free_rectangles(s, m, kerf), plain_free_rectangles(s, m, kerf)) << "round " << round;
  }
}

// ---- Reusable offcut ----

NestingProjectWire offcut_project() {
  NestingProjectWire project;
  project.stock = {stock_of("A", 60, 60), stock_of("B", 200, 100)};
  return project;
}

// Free: a 10 x 60 strip on the left and a 20 x 30 block bottom right (area 600 each).
SheetLayout equal_area_sheet(std::uint64_t index) {
  return sheet_of("A", 60, 60, {part(10, 0, 50, 30), part(10, 30, 30, 30)}, index);
}

TEST(ReusableOffcut, EqualAreasGoToTheLargerShorterSide) {
  // Both free areas are 600, but the shorter side of the block is 20 against 10 for the strip, so
  // the block wins. The sheet is alone in the vector; the 3 reported is its sheet_index.
  ReusableWasteMetrics r = compute_reusable_waste_metrics(offcut_project(), {equal_area_sheet(3)}, 0, 0);
  EXPECT_EQ(r.largest_reusable_rect_area, 600u);
  EXPECT_EQ(r.largest_reusable_rect_width, 20u);
  EXPECT_EQ(r.largest_reusable_rect_height, 30u);
  EXPECT_EQ(r.largest_reusable_rect_x, 40u);
  EXPECT_EQ(r.largest_reusable_rect_y, 30u);
  EXPECT_EQ(r.largest_reusable_rect_sheet_index, 3u);
  EXPECT_EQ(r.reusable_area_score, 600u);
  EXPECT_EQ(r.sheets_with_reusable_area, 1u);
  EXPECT_EQ(r.fragmented_waste_area, 1200u - 600u);
}

TEST(ReusableOffcut, MinimumsAcceptEitherOrientationAndReportTheRectangleAsItLies) {
  SheetLayout s = sheet_of("B", 200, 100, {part(50, 0, 150, 100)}, 0);
  // The free area is 50 x 100 and meets a minimum of 100 x 50 only when turned. With 101 as the
  // minimum width it fails both ways, and all 5000 of waste counts as fragmented.
  ReusableWasteMetrics r = compute_reusable_waste_metrics(offcut_project(), {s}, 100, 50);
  EXPECT_EQ(r.largest_reusable_rect_width, 50u);
  EXPECT_EQ(r.largest_reusable_rect_height, 100u);
  EXPECT_EQ(r.minimum_reusable_width, 100u);
  EXPECT_EQ(r.minimum_reusable_height, 50u);

  r = compute_reusable_waste_metrics(offcut_project(), {s}, 101, 50);
  EXPECT_FALSE(r.largest_reusable_rect_sheet_index.has_value());
  EXPECT_EQ(r.sheets_with_reusable_area, 0u);
  EXPECT_EQ(r.fragmented_waste_area, 5000u);
}

TEST(ReusableOffcut, AnEarlierSheetKeepsTheTitleOnAFullTie) {
  SheetLayout later_wider = sheet_of("A", 60, 60, {part(0, 0, 60, 30), part(0, 30, 30, 30)}, 9);  // free 30 x 30 -> 900
  SheetLayout tall = sheet_of("A", 60, 60, {part(0, 0, 30, 60), part(30, 30, 30, 30)}, 5);         // free 30 x 30 -> 900
  ReusableWasteMetrics r =
      compute_reusable_waste_metrics(offcut_project(), {equal_area_sheet(1), tall, later_wider}, 0, 0);
  EXPECT_EQ(r.largest_reusable_rect_sheet_index, 5u);
  EXPECT_EQ(r.largest_reusable_rect_x, 30u);
  EXPECT_EQ(r.largest_reusable_rect_y, 0u);
  // Each sheet adds only its largest offcut, so the first gives 600 although it has two areas of
  // that size.
  EXPECT_EQ(r.reusable_area_score, 600u + 900u + 900u);
  EXPECT_EQ(r.sheets_with_reusable_area, 3u);
}

TEST(ReusableOffcut, UnknownStockAndEmptyLayouts) {
  ReusableWasteMetrics none = compute_reusable_waste_metrics(offcut_project(), {}, 7, 8);
  ReusableWasteMetrics expected;
  expected.minimum_reusable_width = 7;
  expected.minimum_reusable_height = 8;
  EXPECT_EQ(none, expected);

  // A sheet of an unknown stock type is passed over, but its waste still counts.
  SheetLayout unknown = sheet_of("X", 10, 10, {part(0, 0, 5, 5)}, 0);
  ReusableWasteMetrics r = compute_reusable_waste_metrics(offcut_project(), {unknown}, 0, 0);
  EXPECT_EQ(r.sheets_with_reusable_area, 0u);
  EXPECT_EQ(r.fragmented_waste_area, 75u);
  EXPECT_FALSE(r.largest_reusable_rect_sheet_index.has_value());
}

}  // namespace
}  // namespace nesting
