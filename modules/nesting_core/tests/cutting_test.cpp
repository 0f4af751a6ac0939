// Guillotine cut plans and common lines: hand-worked plans, non-guillotine
// layouts (single and many repeated pinwheels), and a comparison with a
// plain, unremembering search on random layouts (valid and invalid ones).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "nesting_common/checked.hpp"
#include "nesting_core/cutting.hpp"

namespace nesting {
namespace {

// ---- A plain step-by-step planner: copies, no memory of earlier regions ----

struct RefRegion {
  // Corner and size, not two corners. A cut gives two regions that meet at the cut's centre, so
  // their extents along the axis add up to this one's.
  std::uint64_t x, y, w, h;
};
// One possible cut of a region, with the sub-regions and the parts of each side held as copies.
// Trying a candidate therefore changes nothing but the list of cuts.
struct RefCandidate {
  CutAxis axis;
  // pos is the centre of the cut, s0 and s1 are its ends across the region, and imbalance is the
  // difference between the part counts of the two sides.
  std::uint64_t pos, s0, s1, imbalance;
  RefRegion a, b;
  std::vector<Placement> left, right;
};

// Lists the possible cuts of a region along one axis. The parts are sorted by near edge and every
// split into the first j and the rest is tried; a cut exists where the gap between the two groups
// is at least one kerf and its centre lies inside the region. Edges are worked out afresh for each
// j, which is slow but leaves no running state to get wrong.
std::vector<RefCandidate> ref_candidates(const RefRegion& r, const std::vector<Placement>& ps, std::uint64_t kerf,
                                         CutAxis axis) {
  const bool v = axis == CutAxis::Vertical;
  // c is the near edge along the axis being divided, s the size along it and o the position across
  // it, so one piece of code finds the gaps for both axes.
  auto c = [&](const Placement& p) { return v ? p.x : p.y; };
  auto s = [&](const Placement& p) { return v ? p.width : p.height; };
  auto o = [&](const Placement& p) { return v ? p.y : p.x; };
  std::vector<Placement> sorted = ps;
  // With a kerf of 0, zero-width parts on one near edge can be split from each other, so the order
  // decides which side each falls on. Ties go to the other coordinate, then the id, and full ties
  // keep the input order.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const Placement& a, const Placement& b) {
    if (c(a) != c(b)) return c(a) < c(b);
    if (o(a) != o(b)) return o(a) < o(b);
    return a.part_instance_id < b.part_instance_id;
  });
  std::vector<RefCandidate> out;
  const std::size_t n = sorted.size();
  for (std::size_t j = 1; j < n; ++j) {
    bool have = false;
    std::uint64_t g = 0;
    // g is the farthest far edge among the first j parts. A part whose far edge overflows is left
    // out of the maximum, and when all of them overflow the split is skipped.
    for (std::size_t i = 0; i < j; ++i)
      if (auto e = checked_add(c(sorted[i]), s(sorted[i]))) g = have ? std::max(g, *e) : *e, have = true;
    if (!have) continue;
    // The smallest near edge of the remaining parts; after the sort it equals that of sorted[j].
    std::uint64_t in = kU64Max;
    for (std::size_t i = j; i < n; ++i) in = std::min(in, c(sorted[i]));
    // Saturating keeps a far edge near the top of the range from wrapping to a small sum that
    // would pass the test.
    if (in < saturating_add(g, kerf)) continue;
    // The middle of the gap, rounded down: a gap from 100 to 103 is cut at 101. Halving the
    // difference and not the sum avoids overflow.
    const std::uint64_t e = g + (in - g) / 2;
    // The imbalance is the distance between j and n - j, written as two branches because the
    // counts are unsigned: for n = 5, j = 2 gives 5 - 4 = 1 and j = 4 gives 8 - 5 = 3.
    RefCandidate cand{axis, e, 0, 0, j > n - j ? 2 * j - n : n - 2 * j, {}, {}, {}, {}};
    if (v) {
      // Strictly inside, so neither sub-region has zero width; a region of zero width has no cut
      // at all.
      if (!(r.x < e && e < r.x + r.w)) continue;
      cand.s0 = r.y, cand.s1 = r.y + r.h;
      cand.a = {r.x, r.y, e - r.x, r.h};
      cand.b = {e, r.y, r.x + r.w - e, r.h};
    } else {
      if (!(r.y < e && e < r.y + r.h)) continue;
      cand.s0 = r.x, cand.s1 = r.x + r.w;
      cand.a = {r.x, r.y, r.w, e - r.y};
      cand.b = {r.x, e, r.w, r.y + r.h - e};
    }
    // j runs from 1 to n - 1, so each side gets at least one part and fewer than the region had,
    // which is what ends the recursion.
    cand.left.assign(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(j));
    cand.right.assign(sorted.begin() + static_cast<std::ptrdiff_t>(j), sorted.end());
    out.push_back(std::move(cand));
  }
  return out;
}

// Depth-first search with backtracking: the candidates of both axes are ranked, and the next one
// is tried whenever either side of the current one cannot be separated. On success the cuts stand
// in pre-order, a cut before those of its left side and these before those of its right side. On
// failure the list is as long as it was on entry. Failed regions are not remembered, so the time
// can explode on large layouts that cannot be cut.
bool ref_search(const RefRegion& r, const std::vector<Placement>& ps, std::uint64_t kerf, std::uint64_t depth,
                std::vector<GuillotineCut>& cuts) {
  // A region with one part or none is finished; no cut is made to trim the part from the waste
  // around it.
  if (ps.size() < 2) return true;
  auto cands = ref_candidates(r, ps, kerf, CutAxis::Vertical);
  auto hor = ref_candidates(r, ps, kerf, CutAxis::Horizontal);
  for (auto& h : hor) cands.push_back(std::move(h));
  // Preference goes to the even split, then the shorter cut, then vertical before horizontal, then
  // the smaller position. The stable sort leaves full ties in the order they were found.
  std::stable_sort(cands.begin(), cands.end(), [](const RefCandidate& a, const RefCandidate& b) {
    if (a.imbalance != b.imbalance) return a.imbalance < b.imbalance;
    if (a.s1 - a.s0 != b.s1 - b.s0) return a.s1 - a.s0 < b.s1 - b.s0;
    if (a.axis != b.axis) return a.axis == CutAxis::Vertical;
    return a.pos < b.pos;
  });
  for (const auto& c : cands) {
    const std::size_t mark = cuts.size();
    // The sequence stays 0 for now, since this cut may still be dropped; ref_plan numbers the cuts
    // that remain.
    cuts.push_back(GuillotineCut{0, depth, c.axis, c.pos, c.s0, c.s1});
    if (ref_search(c.a, c.left, kerf, depth + 1, cuts) && ref_search(c.b, c.right, kerf, depth + 1, cuts)) return true;
    // Drops this cut together with the cuts of a left side that succeeded before the right side
    // failed.
    cuts.resize(mark);
  }
  return false;
}

// Visits each pair of parts once and adds the length of edge they share: the overlap in y where
// they meet on a vertical line, the overlap in x where they meet on a horizontal one. Far edges
// and the total saturate instead of wrapping.
std::uint64_t ref_common_lines(const std::vector<Placement>& ps) {
  std::uint64_t total = 0;
  auto overlap = [](std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) {
    const std::uint64_t lo = std::max(a0, b0), hi = std::min(a1, b1);
    // Intervals that lie apart or only touch give 0, and the test keeps the unsigned subtraction
    // from wrapping.
    return hi > lo ? hi - lo : 0;
  };
  for (std::size_t i = 0; i < ps.size(); ++i)
    for (std::size_t j = i + 1; j < ps.size(); ++j) {
      const Placement& a = ps[i];
      const Placement& b = ps[j];
      const std::uint64_t ar = saturating_add(a.x, a.width), ab = saturating_add(a.y, a.height);
      const std::uint64_t br = saturating_add(b.x, b.width), bb = saturating_add(b.y, b.height);
      // Both halves of the condition hold for two zero-width parts on one line, and joining them
      // with || counts that overlap once. Parts that meet at a corner pass both ifs, but each
      // overlap is 0.
      if (ar == b.x || br == a.x) total = saturating_add(total, overlap(a.y, ab, b.y, bb));
      if (ab == b.y || bb == a.y) total = saturating_add(total, overlap(a.x, ar, b.x, br));
    }
  return total;
}

// Builds the plan that the function under test must reproduce in full. The usable area is the root
// region; the cuts, their numbers and their total length are filled in only when the search
// succeeds, while the common lines are measured either way.
SheetCutPlan ref_plan(const SheetLayout& sheet, const Margins& m, std::uint64_t kerf) {
  SheetCutPlan plan;
  plan.sheet_index = sheet.sheet_index;
  // Margins that add up to more than the sheet leave a size of 0 instead of a wrapped, huge one.
  RefRegion root{m.left, m.top, saturating_sub(sheet.width, m.left + m.right),
                 saturating_sub(sheet.height, m.top + m.bottom)};
  std::vector<GuillotineCut> cuts;
  plan.guillotine_feasible = ref_search(root, sheet.placements, kerf, 0, cuts);
  if (plan.guillotine_feasible) {
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      cuts[i].sequence = i + 1;
      plan.guillotine_cut_length += cuts[i].span_end - cuts[i].span_start;
    }
    plan.cuts = cuts;
  }
  plan.common_line_length = ref_common_lines(sheet.placements);
  return plan;
}

// ---- Layout builders ----

std::string id_of(const char* prefix, std::size_t n) {
  std::string s = prefix;
  s += std::to_string(n);
  return s;
}

Placement part(std::string id, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) {
  Placement p;
  p.part_instance_id = std::move(id);
  p.part_type_id = "t";
  p.x = x, p.y = y, p.width = w, p.height = h;
  return p;
}

SheetLayout sheet_of(std::uint64_t w, std::uint64_t h, std::vector<Placement> ps, std::uint64_t index = 0) {
  SheetLayout s;
  s.sheet_index = index;
  s.stock_type_id = "S";
  s.width = w;
  s.height = h;
  s.placements = std::move(ps);
  return s;
}

// Five parts in a 3u square, none of them spanning a full side: no edge-to-edge cut exists.
void add_pinwheel(std::vector<Placement>& ps, std::uint64_t ox, std::uint64_t oy, std::uint64_t u) {
  // Read before the first push, so the five ids share one number and differ by their letter, and a
  // later pinwheel in the same list gets another number.
  const std::size_t n = ps.size();
  // For u = 10 at the origin, a covers x 0..20 and y 0..10, b x 20..30 and y 0..20, c x 10..30 and
  // y 20..30, d x 0..10 and y 10..30. A vertical line at 10 runs through a and one at 20 through
  // c; a horizontal line at 10 runs through b and one at 20 through d.
  ps.push_back(part(id_of("a", n), ox, oy, 2 * u, u));
  ps.push_back(part(id_of("b", n), ox + 2 * u, oy, u, 2 * u));
  ps.push_back(part(id_of("c", n), ox + u, oy + 2 * u, 2 * u, u));
  ps.push_back(part(id_of("d", n), ox, oy + u, u, 2 * u));
  ps.push_back(part(id_of("e", n), ox + u, oy + u, u, u));
}

GuillotineCut cut(std::uint64_t seq, std::uint64_t depth, CutAxis axis, std::uint64_t pos, std::uint64_t s0,
                  std::uint64_t s1) {
  return GuillotineCut{seq, depth, axis, pos, s0, s1};
}

constexpr CutAxis V = CutAxis::Vertical;
constexpr CutAxis H = CutAxis::Horizontal;

// ---- Hand-worked plans ----

TEST(CutPlan, EmptyAndSinglePartSheetsNeedNoCut) {
  // The single part lies away from the edges of the sheet, so a plan that trimmed it would show
  // cuts here.
  for (std::size_t n : {0u, 1u}) {
    std::vector<Placement> ps;
    if (n == 1) ps.push_back(part("p#1", 10, 10, 50, 50));
    SheetCutPlan plan = sheet_cut_plan(sheet_of(100, 100, ps, 4), Margins{}, 3);
    EXPECT_EQ(plan.sheet_index, 4u);
    EXPECT_TRUE(plan.guillotine_feasible);
    EXPECT_TRUE(plan.cuts.empty());
    EXPECT_EQ(plan.guillotine_cut_length, 0u);
    EXPECT_EQ(plan.common_line_length, 0u);
  }
}

TEST(CutPlan, GapOfOneKerfIsCutInItsMiddleAcrossTheUsableHeight) {
  // Usable area x 5..195, y 10..190; first part ends at 100, second starts at 103.
  Margins m{5, 5, 10, 10};
  // The right-hand part is listed first, so the plan cannot lean on input order. The cut falls at
  // 100 + (103 - 100) / 2 = 101 and runs the usable height, 190 - 10 = 180.
  SheetCutPlan plan = sheet_cut_plan(
      sheet_of(200, 200, {part("b#1", 103, 10, 50, 180), part("a#1", 5, 10, 95, 180)}), m, 3);
  ASSERT_TRUE(plan.guillotine_feasible);
  EXPECT_EQ(plan.cuts, (std::vector<GuillotineCut>{cut(1, 0, V, 101, 10, 190)}));
  EXPECT_EQ(plan.guillotine_cut_length, 180u);
  EXPECT_EQ(plan.common_line_length, 0u);  // one kerf apart: no shared edge
}

TEST(CutPlan, GapNarrowerThanTheKerfCannotBeCut) {
  // The first part ends at 100 and the second starts at 102, one short of the 100 + 3 a cut needs.
  SheetCutPlan plan =
      sheet_cut_plan(sheet_of(200, 100, {part("a#1", 0, 0, 100, 100), part("b#1", 102, 0, 98, 100)}), Margins{}, 3);
  EXPECT_FALSE(plan.guillotine_feasible);
  EXPECT_TRUE(plan.cuts.empty());
  EXPECT_EQ(plan.guillotine_cut_length, 0u);
}

TEST(CutPlan, TwoByTwoGridCutsVerticallyFirstThenEachHalfInPreOrder) {
  // kerf 2: parts 48 wide/high, gaps of 2 between them, on a 100 x 100 sheet.
  std::vector<Placement> ps = {part("p#1", 0, 0, 48, 48), part("p#2", 50, 0, 48, 48), part("p#3", 0, 50, 48, 48),
                               part("p#4", 50, 50, 48, 48)};
  SheetCutPlan plan = sheet_cut_plan(sheet_of(100, 100, ps), Margins{}, 2);
  ASSERT_TRUE(plan.guillotine_feasible);
  // On a square sheet both first cuts tie in imbalance and length, so the vertical one wins, at 48
  // + (50 - 48) / 2 = 49. The halves are then 49 and 51 wide, which are the lengths of the two
  // horizontal cuts.
  EXPECT_EQ(plan.cuts, (std::vector<GuillotineCut>{cut(1, 0, V, 49, 0, 100), cut(2, 1, H, 49, 0, 49),
                                                    cut(3, 1, H, 49, 49, 100)}));
  EXPECT_EQ(plan.guillotine_cut_length, 100u + 49u + 51u);
}

TEST(CutPlan, EqualImbalanceTakesTheShorterCutThenTheSmallerPosition) {
  // Three parts in a row of a 30 x 60 sheet: vertical cuts are 60 long,
  // so a horizontal cut (30 long) would win, but none exists. The two
  // vertical cuts have equal imbalance and length: position 10 comes first.
  std::vector<Placement> ps = {part("c", 20, 0, 10, 60), part("a", 0, 0, 10, 60), part("b", 10, 0, 10, 60)};
  SheetCutPlan plan = sheet_cut_plan(sheet_of(30, 60, ps), Margins{}, 0);
  ASSERT_TRUE(plan.guillotine_feasible);
  // Splitting three parts after the first or after the second gives an imbalance of 1 either way.
  // The cut at 20 belongs to the remaining region x 10..30 and so has depth 1.
  EXPECT_EQ(plan.cuts, (std::vector<GuillotineCut>{cut(1, 0, V, 10, 0, 60), cut(2, 1, V, 20, 0, 60)}));
  // Two neighbouring pairs share 60 each; the outer two parts do not touch.
  EXPECT_EQ(plan.common_line_length, 120u);

  // A stack of two over one wide part: the horizontal cut (30 long, imbalance 1)
  // beats nothing else; then the top pair is cut vertically at depth 1.
  std::vector<Placement> qs = {part("w", 0, 40, 30, 20), part("l", 0, 0, 15, 40), part("r", 15, 0, 15, 40)};
  plan = sheet_cut_plan(sheet_of(30, 60, qs), Margins{}, 0);
  ASSERT_TRUE(plan.guillotine_feasible);
  // The wide part blocks any vertical cut of the whole sheet. Once it is cut off at 40, the pair's
  // region is y 0..40, so the second cut is 40 long and not 60.
  EXPECT_EQ(plan.cuts, (std::vector<GuillotineCut>{cut(1, 0, H, 40, 0, 30), cut(2, 1, V, 15, 0, 40)}));
  EXPECT_EQ(plan.guillotine_cut_length, 70u);
}

TEST(CutPlan, PinwheelIsNotGuillotineButItsCommonLinesAreMeasured) {
  std::vector<Placement> ps;
  add_pinwheel(ps, 0, 0, 10);
  SheetCutPlan plan = sheet_cut_plan(sheet_of(30, 30, ps), Margins{}, 0);
  EXPECT_FALSE(plan.guillotine_feasible);
  EXPECT_TRUE(plan.cuts.empty());
  EXPECT_EQ(plan.guillotine_cut_length, 0u);
  EXPECT_EQ(plan.common_line_length, 80u);  // the centre's 40 plus 10 between each pair of arms
}

TEST(CutPlan, ManyRepeatedPinwheelsAreRejectedWithoutExhaustiveSearch) {
  // 12 x 12 pinwheels (720 parts), touching; a search that forgets failed
  // regions would not finish on this.
  std::vector<Placement> ps;
  for (std::uint64_t r = 0; r < 12; ++r)
    for (std::uint64_t c = 0; c < 12; ++c) add_pinwheel(ps, c * 30, r * 30, 10);
  SheetCutPlan plan = sheet_cut_plan(sheet_of(360, 360, ps), Margins{}, 0);
  EXPECT_FALSE(plan.guillotine_feasible);
  EXPECT_TRUE(plan.cuts.empty());
  // Comparing 720 * 719 / 2 = 258,840 pairs is cheap, so the common lines can be checked against
  // the plain measure even though the plain search is out of reach here.
  EXPECT_EQ(plan.common_line_length, ref_common_lines(ps));
}

TEST(CutPlan, GuillotineStripsWithOnePinwheelInTheLastCornerAreRejected) {
  std::vector<Placement> ps;
  for (std::uint64_t r = 0; r < 14; ++r)
    for (std::uint64_t c = 0; c < 14; ++c)
      if (r < 13 || c < 13) ps.push_back(part(id_of("g#", ps.size()), c * 31, r * 31, 30, 30));
  // The grid parts are 30 wide and 31 apart, so each gap is exactly the kerf of 1. The pinwheel's
  // parts touch, which leaves no gap to cut, and however the grid is taken apart this cell
  // remains.
  add_pinwheel(ps, 13 * 31, 13 * 31, 10);
  SheetCutPlan plan = sheet_cut_plan(sheet_of(14 * 31, 14 * 31, ps), Margins{}, 1);
  EXPECT_FALSE(plan.guillotine_feasible);
}

// ---- Comparison with the plain search ----

// A random guillotine layout: split the region recursively, leave some pieces empty.
void random_guillotine(std::mt19937_64& rng, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                       std::uint64_t kerf, int budget, std::vector<Placement>& ps) {
  // budget caps the number of parts: a split shares it between the two sides, and a region with a
  // budget of 1 yields one part at most.
  std::uniform_int_distribution<int> coin(0, 9);
  // More than 2 * kerf + 4 also means more than 4, so the range 2..len - 2 used for the split
  // below is never empty.
  const bool can_v = w > 2 * kerf + 4, can_h = h > 2 * kerf + 4;
  if (budget <= 1 || (!can_v && !can_h) || coin(rng) == 0) {
    if (coin(rng) < 8 && w > kerf && h > kerf) {
      std::uniform_int_distribution<std::uint64_t> shrink(0, 2);
      // One kerf stays free at the far side of the cell, which keeps parts of neighbouring cells
      // at least a kerf apart. The shrink is capped so the size never falls below 1: with w = 4
      // and kerf = 2 at most 1 is taken off, leaving 1.
      const std::uint64_t pw = w - kerf - std::min(shrink(rng), w - kerf - 1);
      const std::uint64_t ph = h - kerf - std::min(shrink(rng), h - kerf - 1);
      ps.push_back(part(id_of("r#", ps.size()), x, y, pw, ph));
    }
    return;
  }
  const bool vertical = can_v && (!can_h || coin(rng) < 5);
  const std::uint64_t len = vertical ? w : h;
  std::uniform_int_distribution<std::uint64_t> at(2, len - 2);
  const std::uint64_t a = at(rng);
  const int left_budget = budget / 2;
  if (vertical) {
    random_guillotine(rng, x, y, a, h, kerf, left_budget, ps);
    random_guillotine(rng, x + a, y, w - a, h, kerf, budget - left_budget, ps);
  } else {
    random_guillotine(rng, x, y, w, a, kerf, left_budget, ps);
    random_guillotine(rng, x, y + a, w, h - a, kerf, budget - left_budget, ps);
  }
}

TEST(CutPlan, MatchesThePlainSearchOnRandomGuillotineLayouts) {
  std::mt19937_64 rng(7);
  int feasible = 0;
  for (int round = 0; round < 300; ++round) {
    const std::uint64_t kerf = rng() % 3;
    std::vector<Placement> ps;
    random_guillotine(rng, 3, 2, 200, 150, kerf, 2 + static_cast<int>(rng() % 60), ps);
    std::shuffle(ps.begin(), ps.end(), rng);
    // Ids break ties in the sort, so a repeated one checks that the plan does not depend on ids
    // being unique.
    if (round % 4 == 0 && !ps.empty()) ps.back().part_instance_id = ps.front().part_instance_id;  // repeated ids
    SheetLayout s = sheet_of(206, 155, ps, static_cast<std::uint64_t>(round));
    // 206 - 3 - 3 = 200 and 155 - 2 - 3 = 150, so the usable area is exactly the region filled
    // from (3, 2) above.
    const Margins m{3, 3, 2, 3};
    SheetCutPlan expected = ref_plan(s, m, kerf);
    ASSERT_EQ(sheet_cut_plan(s, m, kerf), expected) << "round " << round;
    feasible += expected.guillotine_feasible;
  }
  // Without this bound, a generator that had stopped making cuttable layouts would still pass by
  // comparing rejections.
  EXPECT_GT(feasible, 250);
}

TEST(CutPlan, MatchesThePlainSearchOnRandomSmallLayoutsIncludingInvalidOnes) {
  // Overlaps, parts outside the usable area, zero sizes, equal positions and
  // repeated ids: the search must backtrack exactly as the plain one does.
  std::mt19937_64 rng(11);
  int infeasible = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::uint64_t kerf = rng() % 3;
    const std::size_t n = 2 + rng() % 8;
    std::vector<Placement> ps;
    // Places go up to 23 and sizes from 0 to 8, so far edges reach 31 on a 26 x 25 sheet; with
    // only four ids, repeats are common.
    for (std::size_t i = 0; i < n; ++i)
      ps.push_back(part(id_of("q#", rng() % 4), rng() % 24, rng() % 24, rng() % 9, rng() % 9));
    if (round % 50 == 0) ps[0].x = kU64Max - 2, ps[0].width = 5;  // far edge overflows
    SheetLayout s = sheet_of(26, 25, ps);
    const Margins m{rng() % 2, rng() % 2, rng() % 2, rng() % 2};
    SheetCutPlan expected = ref_plan(s, m, kerf);
    ASSERT_EQ(sheet_cut_plan(s, m, kerf), expected) << "round " << round;
    infeasible += !expected.guillotine_feasible;
  }
  EXPECT_GT(infeasible, 300);
}

TEST(CutPlan, MatchesThePlainSearchOnRandomWellFormedLayouts) {
  // Parts of positive size inside the usable area (overlaps allowed), often
  // not guillotine-separable; once a single part strays into the margin.
  std::mt19937_64 rng(23);
  int infeasible = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::uint64_t kerf = rng() % 3;
    const Margins m{2, 1, 3, 1};
    const std::size_t n = 2 + rng() % 9;
    std::vector<Placement> ps;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t w = 1 + rng() % 8, h = 1 + rng() % 8;
      // x is at most 22 - w, so the far edge stays within 22, where the usable width 2..22 ends.
      // In y the far edge is at most 23, inside the usable 3..24.
      ps.push_back(part(id_of("w#", rng() % 6), 2 + rng() % (21 - w), 3 + rng() % (21 - h), w, h));
    }
    if (round % 3 == 0) ps[rng() % n].x = 1;  // sticks into the left margin
    SheetLayout s = sheet_of(23, 25, ps);
    SheetCutPlan expected = ref_plan(s, m, kerf);
    ASSERT_EQ(sheet_cut_plan(s, m, kerf), expected) << "round " << round;
    infeasible += !expected.guillotine_feasible;
  }
  EXPECT_GT(infeasible, 300);
  // With the bound above, this ensures that more than 300 layouts of each outcome were compared.
  EXPECT_LT(infeasible, 2700);
}

TEST(CutPlan, FlawedLayoutWithManyPinwheelsIsStillPlannedInReasonableTime) {
  // A zero-width part makes the sheet ill-formed, so every region is searched
  // in full; remembered regions keep that finite.
  std::vector<Placement> ps;
  for (std::uint64_t r = 0; r < 8; ++r)
    for (std::uint64_t c = 0; c < 8; ++c) add_pinwheel(ps, c * 31, r * 31, 10);
  // The last row of pinwheels ends at 7 * 31 + 30 = 247, so this part at y 250..254 overlaps none
  // of them and its zero width is its only flaw.
  ps.push_back(part("flat", 5, 250, 0, 4));
  SheetCutPlan plan = sheet_cut_plan(sheet_of(260, 260, ps), Margins{}, 1);
  EXPECT_FALSE(plan.guillotine_feasible);
}

TEST(CutPlan, MatchesThePlainSearchWhenAPinwheelSitsAmongGuillotineParts) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 40; ++round) {
    std::vector<Placement> ps;
    // The small budget of 8 keeps the part count low, since the pinwheel can drive the plain
    // search through every candidate.
    random_guillotine(rng, 0, 0, 120, 120, 0, 8, ps);
    // Clears the corner for the pinwheel, which ends at 31 at most with its offset of 0 or 1. A
    // part that stays starts at 32 or beyond in x or y and so cannot overlap it.
    std::erase_if(ps, [](const Placement& p) { return p.x < 32 && p.y < 32; });
    add_pinwheel(ps, rng() % 2, rng() % 2, 10);
    SheetLayout s = sheet_of(120, 120, ps);
    ASSERT_EQ(sheet_cut_plan(s, Margins{}, 0), ref_plan(s, Margins{}, 0)) << "round " << round;
  }
}

// ---- Common lines ----

TEST(CommonLines, SharedEdgesCountOnceAndCornersNotAtAll) {
  struct Case {
    const char* name;
    std::vector<Placement> parts;
    std::uint64_t expected;
  };
  // In the first case y 0..10 and 4..14 share 4..10, which is 6. In the last one each part's far
  // edge is the other's near edge, yet the shared 3..10 counts once, as 7.
  const std::vector<Case> cases = {
      {"side by side, partial overlap", {part("a", 0, 0, 10, 10), part("b", 10, 4, 10, 10)}, 6},
      {"stacked, full edge", {part("a", 0, 0, 10, 10), part("b", 0, 10, 10, 5)}, 10},
      {"corner only", {part("a", 0, 0, 10, 10), part("b", 10, 10, 10, 10)}, 0},
      {"one kerf apart", {part("a", 0, 0, 10, 10), part("b", 11, 0, 10, 10)}, 0},
      {"three in a row", {part("a", 0, 0, 10, 10), part("b", 10, 0, 10, 10), part("c", 20, 0, 10, 10)}, 20},
      {"zero-width twins on one line", {part("a", 5, 0, 0, 10), part("b", 5, 3, 0, 10)}, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common_line_length(c.parts), c.expected) << c.name;
    EXPECT_EQ(common_line_length(c.parts), ref_common_lines(c.parts)) << c.name;
  }
}

TEST(CommonLines, MatchesThePairwiseMeasureOnRandomLayouts) {
  std::mt19937_64 rng(3);
  for (int round = 0; round < 2000; ++round) {
    std::vector<Placement> ps;
    const std::size_t n = rng() % 12;
    for (std::size_t i = 0; i < n; ++i) ps.push_back(part("p", rng() % 8, rng() % 8, rng() % 5, rng() % 5));
    // The far edge of s saturates to kU64Max, which is where t begins, so the two count as
    // touching in x; their y ranges lie apart and add 0.
    if (round % 7 == 0 && n > 1) ps[0] = part("s", kU64Max - 1, kU64Max - 3, 9, 9), ps[1] = part("t", kU64Max, 0, 3, 4);
    ASSERT_EQ(common_line_length(ps), ref_common_lines(ps)) << "round " << round;
  }
  // Many huge parts sharing edges: the sum saturates.
  std::vector<Placement> big;
  for (int i = 0; i < 3; ++i) big.push_back(part("h", 0, 0, 5, kU64Max / 2));
  for (int i = 0; i < 3; ++i) big.push_back(part("k", 5, 0, 5, kU64Max / 2));
  // Each of the 3 * 3 = 9 pairs of an h and a k shares kU64Max / 2, so the third pair already
  // takes the sum past the range.
  EXPECT_EQ(common_line_length(big), kU64Max);
  EXPECT_EQ(ref_common_lines(big), kU64Max);
}

// ---- Plans of a layout ----

TEST(LayoutCutPlans, UseTheFirstMatchingStockTypeAndSkipUnknownOnes) {
  NestingProjectWire project;
  project.kerf = 2;
  StockSheetType a;
  a.id = "A";
  a.margins = Margins{10, 0, 5, 0};
  // The same id with other margins, so the plan reveals which of the two entries was used.
  StockSheetType a2 = a;
  a2.margins = Margins{};
  project.stock = {a, a2};

  std::vector<Placement> ps = {part("p#1", 10, 5, 40, 95), part("p#2", 52, 5, 40, 95)};
  SheetLayout s0 = sheet_of(100, 100, ps, 0);
  s0.stock_type_id = "A";
  SheetLayout s1 = s0;
  s1.sheet_index = 1;
  s1.stock_type_id = "missing";
  SheetLayout s2 = s0;
  s2.sheet_index = 2;

  auto plans = layout_cut_plans(project, {s0, s1, s2});
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].sheet_index, 0u);
  // A skipped sheet leaves no placeholder behind, so plans are matched to sheets by sheet_index
  // and not by their place in the list.
  EXPECT_EQ(plans[1].sheet_index, 2u);
  EXPECT_EQ(plans[0], sheet_cut_plan(s0, a.margins, 2));
  // The gap 50..52 is cut at 51. The span starts at 5, the top margin of the first entry.
  EXPECT_EQ(plans[0].cuts, (std::vector<GuillotineCut>{cut(1, 0, V, 51, 5, 100)}));
}

TEST(LayoutCutPlans, MarginsWiderThanTheSheetLeaveNoRoomToCut) {
  SheetLayout s = sheet_of(100, 100, {part("a", 0, 0, 10, 10), part("b", 20, 0, 10, 10)});
  // The parts have a clear gap from 10 to 20, so only the region can rule out a cut. The side
  // margins, kU64Max and 5, even add up past the range of the type.
  SheetCutPlan plan = sheet_cut_plan(s, Margins{kU64Max, 5, 0, 0}, 0);
  EXPECT_FALSE(plan.guillotine_feasible);  // zero-width region: no cut position lies inside
}

}  // namespace
}  // namespace nesting
