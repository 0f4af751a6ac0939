// Skyline raise, skyline beam and pattern construction, whole and suffix
// rebuilds, and the fill request fingerprint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fixtures.hpp"
#include "layout/construction.hpp"
#include "layout/evaluation.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;
using Sky = std::vector<SkylineSegment>;

TEST(Construction, SkylineRaiseSplitsAndMerges) {
  // A segment is start, end and height, while the call takes start, width and new height: start 20
  // with width 30 raises 20 to 50 and leaves both sides at 0.
  EXPECT_EQ(clip_free_rectangles_to_strip({{0, 100, 0}}, 20, 30, 30), (Sky{{0, 20, 0}, {20, 50, 30}, {50, 100, 0}}));
  // A raise over the full width must leave no zero-width segments at the ends.
  EXPECT_EQ(clip_free_rectangles_to_strip({{0, 100, 0}}, 0, 100, 5), (Sky{{0, 100, 5}}));
  // Raising the gap between two equal neighbours merges all three.
  EXPECT_EQ(clip_free_rectangles_to_strip({{0, 10, 7}, {10, 20, 0}, {20, 30, 7}}, 10, 10, 7), (Sky{{0, 30, 7}}));
}

TEST(Construction, WeightsAreClampedMeans) {
  const std::vector<PartType> types{part("A", 1, 1), part("B", 1, 1), part("C", 1, 1)};
  // Each entry is a sum and a count. A's mean 20 / 2 = 10 is cut to 8, B's 0.5 is lifted to 1, and
  // C, which has no entry, gets 1.
  const auto w = part_weights_by_id(types, {{"A", {20.0, 2}}, {"B", {0.5, 1}}});
  EXPECT_EQ(w, (std::vector<double>{8.0, 1.0, 1.0}));
  EXPECT_EQ(part_weights_by_id(types, {{"A", {5.0, 2}}}), (std::vector<double>{2.5, 1.0, 1.0}));
}

TEST(Construction, SkylineBeamFillsOneSheetExactly) {
  const NestingProjectWire p = project({stock("s", 100, 100)}, {part("A", 50, 50, 4)});
  auto problem = make_problem(p);
  ASSERT_TRUE(problem);
  // One sheet is the target and 8 the beam width. Four parts of area 2500 cover the 10000 exactly,
  // so a single part off the grid would make a complete fill impossible.
  auto r = construct_skyline_beam(p, 1, 8, 0, 0, {1.0}, std::nullopt, *problem, true);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->sheets.size(), 1u);
  EXPECT_EQ(r->sheets[0].placements.size(), 4u);
  EXPECT_EQ(r->counts, std::vector<std::uint32_t>{4});
  EXPECT_TRUE(build_physical_geometry(p, r->sheets));
  // Too much area for the target fails before any search.
  const NestingProjectWire five = project({stock("s", 100, 100)}, {part("A", 50, 50, 5)});
  // Five parts need 12500 against 10000. The counts are read from the project argument, as the
  // problem passed along was built with four parts.
  EXPECT_FALSE(construct_skyline_beam(five, 1, 8, 0, 0, {1.0}, std::nullopt, *problem, true));
  // Without completeness the best partial fill comes back.
  auto partial = construct_skyline_beam(five, 1, 8, 0, 1, {1.0}, std::nullopt, *problem, false);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->counts, std::vector<std::uint32_t>{4});
}

TEST(Construction, WholeRebuildPreconditionsAndDeterminism) {
  const NestingProjectWire p = project({stock("s", 100, 100)}, {part("A", 50, 50, 3), part("B", 30, 60, 2, true)});
  auto problem = make_problem(p);
  ASSERT_TRUE(problem);
  const auto layout = layout_problem_evaluate(*problem, plain_state(*problem)).layout;
  ASSERT_TRUE(layout);
  const ConstructionChoice choice{0, false, 8, false};
  // Both calls get the same input, so any dependence on hidden state or on unordered iteration
  // would show up as differing sheets.
  auto a = rebuild_layout(*problem, p, layout->sheets, choice, std::nullopt);
  auto b = rebuild_layout(*problem, p, layout->sheets, choice, std::nullopt);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->sheets, b->sheets);
  EXPECT_TRUE(a->validation.valid);
  EXPECT_FALSE(rebuild_layout(*problem, p, layout->sheets, {2, false, 8, false}, std::nullopt));  // axis
  EXPECT_FALSE(rebuild_layout(*problem, p, layout->sheets, {0, false, 0, false}, std::nullopt));  // width 0
  EXPECT_FALSE(rebuild_layout(*problem, p, {}, choice, std::nullopt));
  std::vector<SheetLayout> one(layout->sheets.begin(), layout->sheets.begin() + 1);
  EXPECT_FALSE(rebuild_layout(*problem, p, one, {0, false, 8, true}, std::nullopt));  // one sheet fewer than one
}

TEST(Construction, PatternsRepeatWithinTheTarget) {
  const NestingProjectWire p = project({stock("s", 100, 100)}, {part("A", 50, 50, 8)});
  auto problem = make_problem(p);
  ASSERT_TRUE(problem);
  // Eight parts of 2500 need 20000, exactly two sheets, so only a full sheet of four used twice
  // meets the target.
  auto two = construct_by_patterns(p, 2, 8, 0, {1.0}, std::nullopt, *problem);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->sheets.size(), 2u);
  // Instance numbers run on from sheet to sheet; restarting them per pattern would repeat A#1 to
  // A#4 on the second sheet.
  EXPECT_EQ(two->sheets[1].placements.back().part_instance_id, "A#8");
  EXPECT_FALSE(construct_by_patterns(p, 1, 8, 0, {1.0}, std::nullopt, *problem));
}

TEST(Construction, TwoStockTypesRebuildOnlyTheTrailingRun) {
  const NestingProjectWire p =
      project({stock("s", 100, 100), stock("t", 60, 60)}, {part("A", 50, 50, 3), part("B", 40, 40, 2)});
  auto problem = make_problem(p);
  ASSERT_TRUE(problem);
  const auto layout = layout_problem_evaluate(*problem, plain_state(*problem)).layout;
  ASSERT_TRUE(layout);
  // The whole rebuild refuses this project with its two stock types, which leaves the suffix
  // rebuild as the way in.
  EXPECT_FALSE(rebuild_layout(*problem, p, layout->sheets, {0, false, 8, false}, std::nullopt));
  // The third argument is how many trailing sheets to rebuild. Five parts cannot fill 99 sheets,
  // so a count beyond the layout must be accepted and cut down.
  auto rebuilt = rebuild_suffix(*problem, *layout, 99, {1, false, 8, false}, std::nullopt);
  ASSERT_TRUE(rebuilt);
  EXPECT_TRUE(rebuilt->validation.valid);
  EXPECT_EQ(rebuilt->metrics.placed_part_count, 5u);
  // Kept and rebuilt sheets together must be numbered from 0 without holes.
  for (std::size_t i = 0; i < rebuilt->sheets.size(); ++i) EXPECT_EQ(rebuilt->sheets[i].sheet_index, i);
}

TEST(Construction, GrainDecidesTheOrientations) {
  // A part with grain along the width on a sheet with grain along the height
  // may only go turned; without rotation it cannot go at all.
  NestingProjectWire p = project({stock("s", 100, 100)}, {part("A", 80, 20, 2, true)});
  p.stock[0].grain_direction = GrainDirection::AlongHeight;
  p.parts[0].grain_direction = GrainDirection::AlongWidth;
  auto problem = make_problem(p);
  ASSERT_TRUE(problem);
  auto turned = construct_skyline_beam(p, 1, 4, 0, 0, {1.0}, std::nullopt, *problem, true);
  ASSERT_TRUE(turned);
  for (const Placement& placement : turned->sheets[0].placements) {
    EXPECT_TRUE(placement.rotated);
    // Turning the 80 by 20 part makes it 20 wide, which brings its grain along the height like the
    // sheet's.
    EXPECT_EQ(placement.width, 20u);
  }
  // The problem was built before this change, so the refusal rests on the flag in the project
  // argument.
  p.parts[0].rotation_allowed = false;
  EXPECT_FALSE(construct_skyline_beam(p, 1, 4, 0, 0, {1.0}, std::nullopt, *problem, true));
  // A square part is never tried turned.
  const NestingProjectWire square = project({stock("s", 100, 100)}, {part("Q", 30, 30, 3, true)});
  auto q = construct_skyline_beam(square, 1, 4, 1, 0, {1.0}, std::nullopt, *problem, true);
  ASSERT_TRUE(q);
  for (const Placement& placement : q->sheets[0].placements) EXPECT_FALSE(placement.rotated);
}

TEST(Construction, SuffixRebuildKeepsThePrefixSheets) {
  // Two parts 60 wide need 120 across, so no sheet holds two of A and three sheets are needed. The
  // small parts fit into the 40 wide strips beside them.
  const NestingProjectWire p = project({stock("s", 100, 100)}, {part("A", 60, 60, 3), part("B", 30, 30, 2)});
  auto problem = make_problem(p);
  ASSERT_TRUE(problem);
  const auto layout = layout_problem_evaluate(*problem, plain_state(*problem)).layout;
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->sheets.size(), 3u);
  // With a count of 1 only the last of the three sheets is open to change.
  auto rebuilt = rebuild_suffix(*problem, *layout, 1, {1, false, 4, false}, std::nullopt);
  ASSERT_TRUE(rebuilt);
  ASSERT_EQ(rebuilt->sheets.size(), 3u);
  EXPECT_EQ(rebuilt->sheets[0], layout->sheets[0]);
  EXPECT_EQ(rebuilt->sheets[1], layout->sheets[1]);
  // The rebuilt sheet holds the same instances as before.
  auto ids = [](const SheetLayout& s) {
    std::vector<std::string> out;
    for (const Placement& placement : s.placements) out.push_back(placement.part_instance_id);
    // The rebuild may list the same parts in another sequence, so the ids are sorted before they
    // are compared.
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(ids(rebuilt->sheets[2]), ids(layout->sheets[2]));
}

TEST(Construction, FingerprintComparesPricesByBits) {
  FillRequestFingerprint a;
  a.part_counts = {1, 2};
  a.prices = {0.0, 1.5};
  a.fill_mode = 3;
  FillRequestFingerprint b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(construction_fingerprint(a), construction_fingerprint(b));
  // As doubles 0.0 and -0.0 compare equal and differ only in the sign bit. Equality and hash must
  // both look at the bits, or equal requests could hash differently.
  b.prices[0] = -0.0;
  EXPECT_FALSE(a == b);
  EXPECT_NE(construction_fingerprint(a), construction_fingerprint(b));
  // Starting again from a copy makes the width schedule the only field that differs.
  b = a;
  b.width_schedule = 1;
  EXPECT_NE(construction_fingerprint(a), construction_fingerprint(b));
}

}  // namespace
}  // namespace nesting::rect_refined
