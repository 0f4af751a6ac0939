// MaxRects BSSF: the free-rectangle choice and the cut-back-and-prune update
// of the free list, checked by hand and against a direct reading of the rule.
#include <gtest/gtest.h>

#include <random>

#include "decoder_test_support.hpp"

namespace nesting {
namespace {

using namespace testing_support;

// Tests MaxRects placement in two halves: choosing a free rectangle and orientation for a part,
// and updating the free list once the part lies there. choose() runs the selection on a hand-made
// list and unwraps the candidate, whose corner and padded size then go into
// update_maxrects_free_list. The update is checked on small cases and on sheets that fill up step
// by step, where reference_update must give the same rectangles in the same order.
MaxRectsCandidate choose(const NestingProjectWire& proj, const FreeListSheet& sheet, const PartType& type,
                         RotationChoice rotation = RotationChoice::Free, PlacementDirective directive = NoDirective{}) {
  auto r = place_maxrects_on_sheet(proj, 0, sheet, instance_of(type), rotation, directive);
  // EXPECT records a failure but lets the function go on, so a missing candidate is reported here
  // before the value() calls below are reached.
  EXPECT_TRUE(r.has_value());
  EXPECT_TRUE(r.has_value() && r->has_value());
  return r.value().value();
}

TEST(MaxRects, ChoiceTieBreaks) {
  const PartType p = part("a", 40, 40);
  const NestingProjectWire proj = project({stock("s", 1000, 1000)}, {p});
  struct Case {
    const char* name;
    std::vector<FreeRect> rects;
    std::size_t expected_index;
  };
  // Ties are settled by short leftover, long leftover, y, x and then list position. A 40 x 40 part
  // leaves 20 and 20 in 60 x 60 but 5 and 50 in 45 x 90, so the second wins on the 5 although its
  // long leftover is larger.
  const std::vector<Case> cases = {
      {"smaller short leftover", {{0, 0, 60, 60}, {100, 100, 45, 90}}, 1},
      {"equal short, smaller long", {{0, 0, 50, 90}, {100, 100, 50, 60}}, 1},
      {"equal leftovers, smaller y", {{0, 10, 50, 50}, {10, 0, 50, 50}}, 1},
      {"equal leftovers and y, smaller x", {{20, 0, 50, 50}, {10, 0, 50, 50}}, 1},
      {"identical keys keep the earlier", {{5, 5, 50, 50}, {5, 5, 50, 50}}, 0},
      {"too small rectangles skipped", {{0, 0, 39, 100}, {0, 0, 100, 39}, {7, 7, 40, 40}}, 2},
  };
  for (const Case& c : cases) {
    const MaxRectsCandidate cand = choose(proj, free_list_sheet("s", c.rects), p);
    EXPECT_EQ(cand.free_index, c.expected_index) << c.name;
    EXPECT_EQ(cand.x, c.rects[c.expected_index].x) << c.name;
    EXPECT_EQ(cand.y, c.rects[c.expected_index].y) << c.name;
  }
}

TEST(MaxRects, LeftoversAndRotation) {
  const PartType p = part("a", 40, 20, 1, true);
  const NestingProjectWire proj = project({stock("s", 1000, 1000)}, {p});
  // Both orientations give equal keys in a square rectangle: the unrotated one stays.
  MaxRectsCandidate c = choose(proj, free_list_sheet("s", {{0, 0, 60, 60}}), p);
  EXPECT_FALSE(c.rotated);
  // Upright leaves 60 - 40 = 20 across and 60 - 20 = 40 down. Turning the part only swaps the two,
  // which gives the same short and long leftover.
  EXPECT_EQ(c.short_leftover, 20u);
  EXPECT_EQ(c.long_leftover, 40u);
  EXPECT_EQ(c.area_leftover, 3600u - 800u);
  // Only the rotated one fits.
  c = choose(proj, free_list_sheet("s", {{0, 0, 20, 45}}), p);
  EXPECT_TRUE(c.rotated);
  EXPECT_EQ(c.width, 20u);
  EXPECT_EQ(c.height, 40u);
  // The rotated one fits tighter.
  c = choose(proj, free_list_sheet("s", {{0, 0, 25, 100}, {50, 0, 100, 100}}), p);
  // Turned to 20 x 40, the part leaves 5 and 60 in the first rectangle, while the second offers a
  // short leftover of 60 at best. Upright it is 40 wide and cannot enter the first at all.
  EXPECT_TRUE(c.rotated);
  EXPECT_EQ(c.free_index, 0u);
  // Upright only.
  c = choose(proj, free_list_sheet("s", {{0, 0, 25, 100}, {50, 0, 100, 100}}), p, RotationChoice::Upright);
  EXPECT_FALSE(c.rotated);
  EXPECT_EQ(c.free_index, 1u);
  // Nothing fits.
  auto none = place_maxrects_on_sheet(proj, 0, free_list_sheet("s", {{0, 0, 19, 19}}), instance_of(p),
                                      RotationChoice::Free, NoDirective{});
  // No room is a normal answer, a result that holds an empty optional, and not an error as an
  // overflow in the padding is.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

TEST(MaxRects, KerfPadsThePart) {
  const PartType p = part("a", 50, 50);
  const NestingProjectWire proj = project({stock("s", 105, 50)}, {p}, 5);
  // The free area is the sheet plus one kerf each way, so a part at the far edge needs no kerf
  // inside the sheet. Two padded parts use 55 + 55 = 110, which on the sheet is 50 + 5 + 50 = 105.
  std::vector<FreeRect> rects = {{0, 0, 110, 55}};
  MaxRectsCandidate c = choose(proj, free_list_sheet("s", rects), p);
  EXPECT_EQ(c.padded_width, 55u);
  EXPECT_EQ(c.padded_height, 55u);
  update_maxrects_free_list(rects, c.x, c.y, c.padded_width, c.padded_height);
  EXPECT_EQ(rects, (std::vector<FreeRect>{{55, 0, 55, 55}}));
  c = choose(proj, free_list_sheet("s", rects), p);
  EXPECT_EQ(c.x, 55u);  // exactly one kerf after the first part's right edge
  update_maxrects_free_list(rects, c.x, c.y, c.padded_width, c.padded_height);
  EXPECT_TRUE(rects.empty());
}

TEST(MaxRects, PaddingOverflowContexts) {
  const NestingProjectWire proj = project({stock("s", 1000, 1000)}, {}, 10);
  struct Case {
    PartType type;
    RotationChoice rotation;
    const char* context;
  };
  // Padding adds 10 to kU64Max - 5 and overflows, which must come back as an error and not as a
  // part that merely does not fit. The third part is turned, so its huge height is reported as the
  // width.
  const std::vector<Case> cases = {
      {part("w", kU64Max - 5, 1), RotationChoice::Free, "padding part w#1 width"},
      {part("h", 1, kU64Max - 5), RotationChoice::Free, "padding part h#1 height"},
      {part("r", 1, kU64Max - 5, 1, true), RotationChoice::Rotated, "padding part r#1 width"},
  };
  for (const Case& c : cases) {
    auto r = place_maxrects_on_sheet(proj, 0, free_list_sheet("s", {{0, 0, 1010, 1010}}), instance_of(c.type),
                                     c.rotation, NoDirective{});
    ASSERT_FALSE(r.has_value()) << c.context;
    EXPECT_EQ(describe(r.error()), std::string("integer overflow while ") + c.context);
  }
}

TEST(MaxRects, UpdateCutsOverlappingRectangles) {
  struct Case {
    const char* name;
    std::vector<FreeRect> before;
    FreeRect placed;  // with kerf
    std::vector<FreeRect> after;
  };
  // Pieces are listed above, below, left, right, and may overlap each other. In the last case both
  // rectangles yield {0, 0, 100, 20}, of which one stays, and {0, 30, 100, 20} from the first lies
  // inside {0, 30, 100, 50} from the second and goes.
  const std::vector<Case> cases = {
      {"fresh sheet", {{0, 0, 1000, 1000}}, {0, 0, 600, 300}, {{0, 300, 1000, 700}, {600, 0, 400, 1000}}},
      {"exact fill", {{10, 20, 100, 50}}, {10, 20, 100, 50}, {}},
      {"part in the middle",
       {{0, 0, 100, 100}},
       {40, 30, 20, 10},
       {{0, 0, 100, 30}, {0, 40, 100, 60}, {0, 0, 40, 100}, {60, 0, 40, 100}}},
      {"touching along an edge stays",
       {{0, 0, 100, 100}, {100, 0, 50, 100}},
       {0, 0, 100, 40},
       {{0, 40, 100, 60}, {100, 0, 50, 100}}},
      {"contained pieces are pruned",
       {{0, 0, 100, 50}, {0, 0, 50, 100}},
       {0, 0, 50, 50},
       {{50, 0, 50, 50}, {0, 50, 50, 50}}},
      {"identical pieces keep the earlier",
       {{0, 0, 100, 50}, {0, 0, 100, 80}},
       {0, 20, 100, 10},
       {{0, 0, 100, 20}, {0, 30, 100, 50}}},
  };
  for (const Case& c : cases) {
    std::vector<FreeRect> rects = c.before;
    update_maxrects_free_list(rects, c.placed.x, c.placed.y, c.placed.width, c.placed.height);
    EXPECT_EQ(rects, c.after) << c.name;
  }
  std::vector<FreeRect> rects = {{0, 0, 10, 10}};
  update_maxrects_free_list(rects, kU64Max - 1, 0, 5, 5);
  EXPECT_TRUE(rects.empty());  // an overflowing placed edge empties the list
}

// The update rule read literally: split every overlapping rectangle, drop
// empty ones, then drop each rectangle that a not yet dropped other one
// contains, the later of two identical ones only.
std::vector<FreeRect> reference_update(const std::vector<FreeRect>& rects, FreeRect p) {
  std::vector<FreeRect> out;
  const std::uint64_t pr = p.x + p.width, pb = p.y + p.height;
  for (const FreeRect& f : rects) {
    const std::uint64_t fr = f.x + f.width, fb = f.y + f.height;
    // The comparisons are strict, so a rectangle that only shares an edge with the placed part is
    // kept whole.
    if (!(fb > p.y && f.y < pb && f.x < pr && fr > p.x)) {
      out.push_back(f);
      continue;
    }
    if (p.y > f.y) out.push_back({f.x, f.y, f.width, p.y - f.y});
    if (fb > pb) out.push_back({f.x, pb, f.width, fb - pb});
    if (p.x > f.x) out.push_back({f.x, f.y, p.x - f.x, f.height});
    if (fr > pr) out.push_back({pr, f.y, fr - pr, f.height});
  }
  std::erase_if(out, [](const FreeRect& r) { return r.width == 0 || r.height == 0; });
  std::vector<bool> dropped(out.size(), false);
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (std::size_t j = 0; j < out.size(); ++j) {
      // A dropped rectangle no longer drops others. Nothing is lost by that, since whatever
      // contained it also contains all that lies inside it.
      if (i == j || dropped[j]) continue;
      const FreeRect& a = out[i];
      const FreeRect& b = out[j];
      const bool contains =
          b.x <= a.x && b.y <= a.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;
      if (!contains) continue;
      // Equal rectangles contain each other. Without this line the earlier one would be dropped
      // first and the later one would survive, at another place in the list.
      if (a == b && j > i) continue;
      dropped[i] = true;
      break;
    }
  }
  std::vector<FreeRect> kept;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!dropped[i]) kept.push_back(out[i]);
  }
  return kept;
}

TEST(MaxRects, UpdateMatchesTheLiteralRuleOverWholeSheets) {
  std::mt19937_64 rng(12345);
  for (int trial = 0; trial < 40; ++trial) {
    const std::uint64_t kerf = trial % 3;
    NestingProjectWire proj = project({stock("s", 1000, 700)}, {}, kerf);
    FreeListSheet sheet = free_list_sheet("s", {{0, 0, 1000 + kerf, 700 + kerf}});
    for (int step = 0; step < 200; ++step) {
      PartType type = part("q", 10 + rng() % 150, 10 + rng() % 150, 1, rng() % 2 == 0);
      auto r = place_maxrects_on_sheet(proj, 0, sheet, instance_of(type), RotationChoice::Free, NoDirective{});
      ASSERT_TRUE(r.has_value());
      // A part that finds no room is skipped, since a smaller one drawn later may still fit.
      if (!r->has_value()) continue;
      const MaxRectsCandidate& c = **r;
      // This has to be worked out before the update, which changes the sheet's list in place and
      // so sets up the next step.
      const auto expected =
          reference_update(sheet.free_rects, {c.x, c.y, c.padded_width, c.padded_height});
      update_maxrects_free_list(sheet.free_rects, c.x, c.y, c.padded_width, c.padded_height);
      ASSERT_EQ(sheet.free_rects, expected) << "trial " << trial << " step " << step;
    }
  }
}

}  // namespace
}  // namespace nesting
