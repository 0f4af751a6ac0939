// Guillotine BSSF: the split of the used free rectangle and whole decodes.
#include <gtest/gtest.h>

#include "decoder_test_support.hpp"

namespace nesting {
namespace {

using namespace testing_support;

// Tests guillotine_split on short free lists, then decodes that place parts through it. The helper
// fills in only a list index and a padded size, because the split takes the corner from the
// indexed rectangle. The decode tests check that the plans are guillotine cuttable and that the
// next part lands in a piece the split produced.
MaxRectsCandidate at(std::size_t index, std::uint64_t pw, std::uint64_t ph) {
  MaxRectsCandidate c;
  c.free_index = index;
  c.padded_width = pw;
  c.padded_height = ph;
  return c;
}

TEST(Guillotine, SplitPieces) {
  struct Case {
    const char* name;
    FreeRect rect;
    std::uint64_t pw, ph;
    std::vector<FreeRect> pieces;
  };
  // Lw and Lh are the leftover width and height. For 600 x 300 in 1000 x 1000 they are 400 and
  // 700, so the side piece keeps the full height and the lower piece is only as wide as the part.
  const std::vector<Case> cases = {
      {"vertical cut when Lh >= Lw", {0, 0, 1000, 1000}, 600, 300, {{600, 0, 400, 1000}, {0, 300, 600, 700}}},
      {"horizontal cut when Lh < Lw", {0, 0, 1000, 1000}, 300, 600, {{300, 0, 700, 600}, {0, 600, 1000, 400}}},
      {"tie gives the full-height cut", {10, 20, 1000, 1000}, 500, 500, {{510, 20, 500, 1000}, {10, 520, 500, 500}}},
      {"zero leftover height: side piece only", {0, 0, 100, 50}, 40, 50, {{40, 0, 60, 50}}},
      {"zero leftover width: lower piece only", {0, 0, 100, 50}, 100, 20, {{0, 20, 100, 30}}},
      {"exact fit leaves nothing", {5, 5, 100, 50}, 100, 50, {}},
  };
  for (const Case& c : cases) {
    std::vector<FreeRect> rects = {c.rect};
    guillotine_split(rects, at(0, c.pw, c.ph));
    EXPECT_EQ(rects, c.pieces) << c.name;
  }
}

TEST(Guillotine, SplitRemovesInPlaceAndAppends) {
  // The middle rectangle is used: 20 x 10 in 50 x 50 leaves 30 and 40. The other two keep their
  // order, and the new pieces go to the end, side piece first.
  std::vector<FreeRect> rects = {{0, 0, 10, 10}, {100, 0, 50, 50}, {0, 100, 20, 20}};
  guillotine_split(rects, at(1, 20, 10));
  EXPECT_EQ(rects, (std::vector<FreeRect>{{0, 0, 10, 10}, {0, 100, 20, 20}, {120, 0, 30, 50}, {100, 10, 20, 40}}));
}

TEST(Guillotine, DecodeIsGuillotineCuttable) {
  NestingProjectWire proj = project({stock("s", 1000, 600)},
                                    {part("a", 300, 200, 5, true), part("b", 170, 90, 9), part("c", 410, 130, 3, true)},
                                    4);
  proj.machine.require_guillotine = true;
  auto r = decode_rectangles(proj, DecoderKind::GuillotineBssf);
  ASSERT_TRUE(r.has_value()) << describe(r.error());
  EXPECT_EQ(r->decoder, "guillotine_bssf");
  for (const SheetCutPlan& plan : r->cut_plans) EXPECT_TRUE(plan.guillotine_feasible);
}

TEST(Guillotine, FirstPlacementsFollowTheSplit) {
  // 1000 x 1000 usable, a 600 x 300 part then a 400 x 1000 part: the second
  // goes into the side piece of the vertical cut.
  NestingProjectWire proj = project({stock("s", 1000, 1000)}, {part("a", 600, 300), part("b", 400, 1000)});
  std::vector<DecodeItem> items = ordered_part_instances(proj);
  // The default order starts with the larger b. With a placed first, the lower piece is 600 x 700
  // and too short for b, while the side piece of 400 x 1000 fits it exactly.
  std::swap(items[0], items[1]);  // a first
  auto r = decode_guillotine_bssf(proj, items, std::nullopt);
  ASSERT_TRUE(r.has_value()) << describe(r.error());
  ASSERT_EQ(r->sheets.size(), 1u);
  const auto& pl = r->sheets[0].placements;
  EXPECT_EQ(pl[0].part_instance_id, "a#1");
  EXPECT_EQ(std::make_pair(pl[1].x, pl[1].y), std::make_pair(std::uint64_t{600}, std::uint64_t{0}));
}

}  // namespace
}  // namespace nesting
