// Skyline Bottom Left: the per-sheet choice and the skyline update.
#include <gtest/gtest.h>

#include "decoder_test_support.hpp"

namespace nesting {
namespace {

using namespace testing_support;

// Builds a sheet state by hand. A segment is {x, depth, width}, counted from the usable corner,
// and the segments should run left to right across the whole width, kerf included. The corner's
// own offset sits in x0 and y0.
SkylineSheet skyline_sheet(std::uint64_t wk, std::uint64_t hk, std::vector<SkylineSegment> segs,
                           std::uint64_t x0 = 0, std::uint64_t y0 = 0) {
  SkylineSheet s;
  s.sheet.stock_type_id.push_back('s');
  s.x0 = x0;
  s.y0 = y0;
  s.width_with_kerf = wk;
  s.height_with_kerf = hk;
  s.skyline = std::move(segs);
  return s;
}

// Separates two outcomes: an error from the placement call fails the test here, while an empty
// result means that the part fits nowhere on this sheet, which callers may expect.
std::optional<SkylineCandidate> choose(const NestingProjectWire& proj, const SkylineSheet& sheet, const PartType& t,
                                       PlacementDirective directive = NoDirective{}) {
  auto r = place_skyline_on_sheet(proj, 0, sheet, instance_of(t), RotationChoice::Free, directive);
  EXPECT_TRUE(r.has_value());
  return r.value_or(std::nullopt);
}

TEST(Skyline, FreshSheetGoesToTheUsableCorner) {
  NestingProjectWire proj = project({stock("s", 1000, 1000)}, {}, 2);
  const PartType p = part("a", 100, 50);
  // With a kerf of 2 the 100 x 50 part takes up 102 x 52. The chosen position stays (0, 0)
  // although the corner lies at (30, 40), because candidates are relative to the usable area. The
  // update then leaves 962 - 102 = 860 units at depth 0.
  SkylineSheet sheet = skyline_sheet(962, 952, {{0, 0, 962}}, 30, 40);  // margins 30 left, 40 top
  auto c = choose(proj, sheet, p);
  ASSERT_TRUE(c);
  EXPECT_EQ(std::make_pair(c->x, c->y), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
  EXPECT_EQ(c->far_edge, 52u);
  update_skyline(sheet.skyline, *c);
  EXPECT_EQ(sheet.skyline, (std::vector<SkylineSegment>{{0, 52, 102}, {102, 0, 860}}));

  std::vector<SkylineSegment> full = {{0, 0, 102}};
  update_skyline(full, *c);
  EXPECT_EQ(full, (std::vector<SkylineSegment>{{0, 52, 102}}));  // exactly as wide: one segment
}

TEST(Skyline, ChoiceCases) {
  NestingProjectWire proj = project({stock("s", 100, 100)}, {});
  struct Case {
    const char* name;
    std::vector<SkylineSegment> segs;
    PartType type;
    std::uint64_t x, y;
    bool rotated;
  };
  // The far edge is the rest depth plus the part height, and the smallest wins. In the second case
  // x 0 gives 50 + 20 = 70 and x 30 gives 10 + 20 = 30. In the third, x 0 and x 60 both give 50,
  // but the first leaves 60 units to the right edge and the second none. For the 20 x 60 part,
  // turning lowers the far edge from 60 to 20.
  const std::vector<Case> cases = {
      {"spanning part rests on the deeper segment", {{0, 50, 30}, {30, 10, 70}}, part("a", 90, 20), 0, 50, false},
      {"shallower far edge wins", {{0, 50, 30}, {30, 10, 70}}, part("a", 60, 20), 30, 10, false},
      {"same far edge: smaller leftover wins further right",
       {{0, 0, 40}, {40, 10, 20}, {60, 0, 40}},
       part("a", 40, 50),
       60,
       0,
       false},
      {"rotation with the nearer far edge wins", {{0, 0, 100}}, part("r", 20, 60, 1, true), 0, 0, true},
      {"unrotated kept on a nearer far edge", {{0, 0, 100}}, part("r", 60, 20, 1, true), 0, 0, false},
      {"exactly the usable width fits", {{0, 0, 100}}, part("w", 100, 10), 0, 0, false},
  };
  for (const Case& c : cases) {
    auto cand = choose(proj, skyline_sheet(100, 100, c.segs), c.type);
    ASSERT_TRUE(cand) << c.name;
    EXPECT_EQ(cand->x, c.x) << c.name;
    EXPECT_EQ(cand->y, c.y) << c.name;
    EXPECT_EQ(cand->rotated, c.rotated) << c.name;
  }
  // Both miss by one unit: 101 against a width of 100, then 95 + 6 = 101 against a height of 100.
  EXPECT_FALSE(choose(proj, skyline_sheet(100, 100, {{0, 0, 100}}), part("w", 101, 10)));
  EXPECT_FALSE(choose(proj, skyline_sheet(100, 100, {{0, 95, 100}}), part("t", 10, 6)));
}

TEST(Skyline, UpdateTrimsRemovesAndMerges) {
  struct Case {
    const char* name;
    std::vector<SkylineSegment> before;
    std::size_t segment;
    std::uint64_t x, y, pw, ph;
    std::vector<SkylineSegment> after;
  };
  // The widths must still add up to 100 after each update. In the first case the part covers x 0
  // to 90 and ends at 50 + 20 = 70, so the segment from 30 to 100 shrinks to its last 10 units. In
  // the last, the depth 0 pocket from 20 to 40 is buried under a part resting at 40 and cannot be
  // used again.
  const std::vector<Case> cases = {
      {"covered segment removed, next trimmed",
       {{0, 50, 30}, {30, 10, 70}},
       0, 0, 50, 90, 20,
       {{0, 70, 90}, {90, 10, 10}}},
      {"equal depth merges with the left neighbour",
       {{0, 20, 40}, {40, 0, 60}},
       1, 40, 0, 60, 20,
       {{0, 20, 100}}},
      {"equal depth merges on both sides",
       {{0, 20, 40}, {40, 0, 20}, {60, 20, 40}},
       1, 40, 0, 20, 20,
       {{0, 20, 100}}},
      {"gap under the part is given up",
       {{0, 40, 20}, {20, 0, 20}, {40, 30, 60}},
       0, 0, 40, 50, 10,
       {{0, 50, 50}, {50, 30, 50}}},
  };
  for (const Case& c : cases) {
    // Only the index, position and padded size are filled in, so the new depth has to follow from
    // y plus padded_height.
    SkylineCandidate cand;
    cand.segment_index = c.segment;
    cand.x = c.x;
    cand.y = c.y;
    cand.padded_width = c.pw;
    cand.padded_height = c.ph;
    std::vector<SkylineSegment> segs = c.before;
    update_skyline(segs, cand);
    EXPECT_EQ(segs, c.after) << c.name;
  }
}

TEST(Skyline, DecodePlacesInSheetCoordinates) {
  StockSheetType s = stock("s", 300, 200);
  s.margins = Margins{10, 20, 5, 15};  // usable 270 x 180 at (10, 5)
  // In usable coordinates a fills x 0 to 200 down to 100. To its right only 70 units remain, so c,
  // 200 wide, goes below a and ends exactly at 180. Then b, 70 x 180, fits the strip at x 200.
  // Adding the corner (10, 5) gives the positions checked below.
  NestingProjectWire proj = project({s}, {part("a", 200, 100), part("b", 70, 180), part("c", 200, 80)}, 0);
  auto r = decode_rectangles(proj, DecoderKind::SkylineBottomLeft);
  ASSERT_TRUE(r.has_value()) << describe(r.error());
  ASSERT_EQ(r->sheets.size(), 1u);
  // Default order: a (20000), c (16000), b (12600).
  const auto& pl = r->sheets[0].placements;
  ASSERT_EQ(pl.size(), 3u);
  EXPECT_EQ(pl[0].part_instance_id, "a#1");
  EXPECT_EQ(std::make_tuple(pl[0].x, pl[0].y), std::make_tuple(10u, 5u));
  EXPECT_EQ(pl[1].part_instance_id, "c#1");
  EXPECT_EQ(std::make_tuple(pl[1].x, pl[1].y), std::make_tuple(10u, 105u));
  EXPECT_EQ(pl[2].part_instance_id, "b#1");
  EXPECT_EQ(std::make_tuple(pl[2].x, pl[2].y), std::make_tuple(210u, 5u));
  EXPECT_EQ(r->decoder, "skyline_bottom_left");
}

}  // namespace
}  // namespace nesting
