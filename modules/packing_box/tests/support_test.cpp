// Base support of candidate positions under the three rules, and the strict
// centre-inside-hull test with its half-unit centres.
#include <gtest/gtest.h>

#include <vector>

#include "packing_box/support.hpp"

namespace nesting {
namespace {

struct SupportCase {
  const char* name;
  SupportPolicy policy;
  Dimensions low;
  Dimensions high;  // z unused
  std::vector<BoxBounds> placed;
  bool supported;
};

// Two boxes 0..10 x 0..5 and 0..10 x 5..10 with tops at 10.
const std::vector<BoxBounds> kTwoHalves = {{0, 0, 0, 10, 5, 10}, {0, 5, 0, 10, 10, 10}};

TEST(EvaluateBaseSupport, Table) {
  const SupportCase cases[] = {
      {"floor_full", SupportFullBase{}, {0, 0, 0}, {10, 10, 0}, {}, true},
      {"floor_partial", SupportPartialBase{100}, {3, 3, 0}, {5, 5, 0}, {}, true},
      {"none_floating", SupportNone{}, {0, 0, 99}, {10, 10, 0}, kTwoHalves, true},
      {"full_exact_cover", SupportFullBase{}, {0, 0, 10}, {10, 10, 0}, kTwoHalves, true},
      {"full_strip_uncovered", SupportFullBase{}, {0, 0, 10}, {10, 11, 0}, kTwoHalves, false},
      {"full_one_top_lower", SupportFullBase{}, {0, 0, 10}, {10, 10, 0},
       {{0, 0, 0, 10, 5, 10}, {0, 5, 0, 10, 10, 9}}, false},
      {"full_edge_touch_is_no_contact", SupportFullBase{}, {10, 0, 10}, {20, 10, 0}, kTwoHalves, false},
      // Exactly half the base, on one side of the centre line: centre on the
      // hull edge.
      {"partial_half_on_edge", SupportPartialBase{50}, {0, 0, 10}, {10, 10, 0}, {{0, 0, 0, 10, 5, 10}}, false},
      {"partial_one_unit_wider", SupportPartialBase{50}, {0, 0, 10}, {10, 10, 0}, {{0, 0, 0, 10, 6, 10}}, true},
      {"partial_below_percentage", SupportPartialBase{75}, {0, 0, 10}, {10, 10, 0}, {{0, 0, 0, 10, 7, 10}}, false},
      {"partial_no_contact", SupportPartialBase{50}, {0, 0, 10}, {10, 10, 0}, {}, false},
      // Two 7x4 strips under opposite corners (56%): neither holds the
      // centre, their hull does.
      {"partial_opposite_corners", SupportPartialBase{50}, {0, 0, 10}, {10, 10, 0},
       {{0, 0, 0, 7, 4, 10}, {3, 6, 0, 10, 10, 10}}, true},
      // Odd base 0..9: centre 4.5; contact 0..5 covers past it.
      {"partial_odd_centre_inside", SupportPartialBase{50}, {0, 0, 10}, {9, 9, 0}, {{0, 0, 0, 5, 9, 10}}, true},
      {"partial_odd_centre_outside", SupportPartialBase{50}, {0, 0, 10}, {9, 9, 0}, {{0, 0, 0, 4, 9, 10}}, false},
  };
  for (const SupportCase& c : cases) {
    EXPECT_EQ(evaluate_base_support(c.policy, c.low, c.high, c.placed), c.supported) << c.name;
  }
}

TEST(CenterInsideSupportHull, StrictInteriorOnly) {
  // Centre of 0..10 x 0..10 is (5, 5).
  EXPECT_FALSE(center_inside_support_hull(0, 0, 10, 10, std::vector<ContactRect>{}));
  EXPECT_TRUE(center_inside_support_hull(0, 0, 10, 10, std::vector<ContactRect>{{0, 10, 0, 10}}));
  EXPECT_FALSE(center_inside_support_hull(0, 0, 10, 10, std::vector<ContactRect>{{0, 5, 0, 10}}));
  // Two thin strips whose hull contains the centre though neither does.
  EXPECT_TRUE(center_inside_support_hull(0, 0, 10, 10, std::vector<ContactRect>{{0, 1, 0, 10}, {9, 10, 0, 10}}));
  // Two rectangles along the lower half: the centre lies on the hull's top edge.
  EXPECT_FALSE(center_inside_support_hull(0, 0, 10, 10, std::vector<ContactRect>{{0, 4, 0, 5}, {6, 10, 0, 5}}));
  // Centre (0.5, 0.5) of a 1 x 1 base is inside a rectangle 0..1.
  EXPECT_TRUE(center_inside_support_hull(0, 0, 1, 1, std::vector<ContactRect>{{0, 1, 0, 1}}));
}

}  // namespace
}  // namespace nesting
