// The cut-plan search against its reference form (every region sorted afresh,
// every candidate ranked) on random layouts: guillotine layouts, layouts with
// a pinwheel, and flawed ones with overlapping, empty and outlying parts.
#include <gtest/gtest.h>

#include <random>

#include "cutting_internals.hpp"

namespace nesting {
namespace {

Placement placed(std::size_t n, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) {
  Placement p;
  p.part_instance_id = "p" + std::to_string(n % 7) + "#" + std::to_string(n);
  p.x = x, p.y = y, p.width = w, p.height = h;
  return p;
}

// Splits the box recursively by random cuts one kerf wide; leaves become parts
// (some smaller than their cell).
void guillotine_fill(std::mt19937_64& rng, std::vector<Placement>& out, std::uint64_t x, std::uint64_t y,
                     std::uint64_t w, std::uint64_t h, std::uint64_t kerf, int depth) {
  const bool vertical = rng() % 2 == 0;
  const std::uint64_t extent = vertical ? w : h;
  if (depth == 0 || extent < 2 * kerf + 4 || rng() % 6 == 0) {
    if (w == 0 || h == 0) return;
    out.push_back(placed(out.size(), x, y, w - rng() % (w / 2 + 1), h - rng() % (h / 2 + 1)));
    return;
  }
  const std::uint64_t a = 1 + rng() % (extent - kerf - 1);
  const std::uint64_t b = extent - a - kerf;
  if (vertical) {
    guillotine_fill(rng, out, x, y, a, h, kerf, depth - 1);
    if (b > 0) guillotine_fill(rng, out, x + a + kerf, y, b, h, kerf, depth - 1);
  } else {
    guillotine_fill(rng, out, x, y, w, a, kerf, depth - 1);
    if (b > 0) guillotine_fill(rng, out, x, y + a + kerf, w, b, kerf, depth - 1);
  }
}

TEST(CutPlanSearch, MatchesTheFullSearchOnRandomLayouts) {
  std::mt19937_64 rng(77);
  int feasible = 0;
  int infeasible = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const std::uint64_t kerf = rng() % 4;
    SheetLayout sheet;
    sheet.width = 300 + rng() % 300;
    sheet.height = 200 + rng() % 300;
    const Margins margins{rng() % 5, rng() % 5, rng() % 5, rng() % 5};
    guillotine_fill(rng, sheet.placements, margins.left, margins.top, sheet.width - margins.left - margins.right,
                    sheet.height - margins.top - margins.bottom, kerf, 2 + static_cast<int>(rng() % 7));
    switch (trial % 4) {
      case 1: {  // a pinwheel in a free corner makes the sheet not guillotine
        const std::uint64_t u = 3;
        const std::uint64_t ox = sheet.width + 1;
        sheet.width += 10 * u;
        sheet.placements.push_back(placed(900, ox, 0, 2 * u, u));
        sheet.placements.push_back(placed(901, ox + 2 * u, 0, u, 2 * u));
        sheet.placements.push_back(placed(902, ox + u, 2 * u, 2 * u, u));
        sheet.placements.push_back(placed(903, ox, u, u, 2 * u));
        break;
      }
      case 2:  // overlapping, empty or outlying parts: the remembering search
        for (int k = 0; k < 3; ++k) {
          sheet.placements.push_back(placed(950 + k, rng() % sheet.width, rng() % sheet.height, rng() % 40, rng() % 40));
        }
        break;
      case 3:  // duplicates of a part, same place and id
        if (!sheet.placements.empty()) sheet.placements.push_back(sheet.placements[rng() % sheet.placements.size()]);
        break;
      default: break;
    }
    std::shuffle(sheet.placements.begin(), sheet.placements.end(), rng);
    const SheetCutPlan derived = sheet_cut_plan(sheet, margins, kerf);
    ASSERT_EQ(derived, sheet_cut_plan_by_full_search(sheet, margins, kerf)) << "trial " << trial;
    (derived.guillotine_feasible ? feasible : infeasible) += 1;
  }
  // Both outcomes were compared many times.
  EXPECT_GT(feasible, 100);
  EXPECT_GT(infeasible, 50);
}

}  // namespace
}  // namespace nesting
