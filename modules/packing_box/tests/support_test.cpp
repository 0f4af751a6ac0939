// Base support of candidate positions under the three rules, and the strict
// centre-inside-hull test with its half-unit centres.
#include <gtest/gtest.h>

#include <compare>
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

// Coordinates near the 64-bit limit: doubled corners reach 2^65 and cross
// products about 2^132, beyond any 128-bit product; area comparisons pass
// 2^128 too. The answers stay those of small coordinates.
TEST(SupportNearTheLimit, AnswersAreExact) {
  constexpr std::uint64_t M = ~std::uint64_t{0};
  constexpr std::uint64_t H = M / 2;  // 2^63 - 1; the centre of 0..M is H + 0.5
  EXPECT_TRUE(center_inside_support_hull(0, 0, M, M, std::vector<ContactRect>{{0, M, 0, M}}));
  EXPECT_FALSE(center_inside_support_hull(0, 0, M, M, std::vector<ContactRect>{{0, H, 0, M}}));
  EXPECT_TRUE(center_inside_support_hull(0, 0, M, M, std::vector<ContactRect>{{0, H + 1, 0, M}}));
  EXPECT_TRUE(center_inside_support_hull(0, 0, M, M, std::vector<ContactRect>{{0, 1, 0, M}, {M - 1, M, 0, M}}));
  EXPECT_FALSE(center_inside_support_hull(0, 0, M, M, std::vector<ContactRect>{{0, 1, 0, M}, {1, 2, 0, M}}));

  const std::vector<BoxBounds> under = {{0, 0, 0, M, M, 5}};
  EXPECT_TRUE(evaluate_base_support(SupportPartialBase{100}, {0, 0, 5}, {M, M, 0}, under));
  EXPECT_TRUE(evaluate_base_support(SupportFullBase{}, {0, 0, 5}, {M, M, 0}, under));
  const std::vector<BoxBounds> short_by_one = {{0, 0, 0, M - 1, M, 5}};
  EXPECT_FALSE(evaluate_base_support(SupportPartialBase{100}, {0, 0, 5}, {M, M, 0}, short_by_one));
  EXPECT_TRUE(evaluate_base_support(SupportPartialBase{99}, {0, 0, 5}, {M, M, 0}, short_by_one));
  EXPECT_FALSE(evaluate_base_support(SupportFullBase{}, {0, 0, 5}, {M, M, 0}, short_by_one));
  // Overlapping inputs whose summed area passes 2^128 saturate instead of
  // wrapping to a small value.
  const std::vector<BoxBounds> stacked_twice = {{0, 0, 0, M, M, 5}, {0, 0, 0, M, M, 5}};
  EXPECT_TRUE(evaluate_base_support(SupportPartialBase{100}, {0, 0, 5}, {M, M, 0}, stacked_twice));
}

TEST(CompareProducts, OrdersProductsBeyond128Bits) {
  const u128 big = ~u128{0};
  EXPECT_EQ(compare_products(big, big, big, big - 1), std::strong_ordering::greater);
  EXPECT_EQ(compare_products(big, u128{100}, big, u128{99}), std::strong_ordering::greater);
  EXPECT_EQ(compare_products(u128{6}, u128{4}, u128{3}, u128{8}), std::strong_ordering::equal);
  const i128 huge = static_cast<i128>(big >> 1);  // 2^127 - 1
  EXPECT_EQ(compare_products(huge, huge, -huge, huge), std::strong_ordering::greater);
  EXPECT_EQ(compare_products(-huge, -huge, huge, huge), std::strong_ordering::equal);
  EXPECT_EQ(compare_products(-huge, huge - 1, -huge, huge), std::strong_ordering::greater);
  EXPECT_EQ(compare_products(i128{0}, -huge, i128{-1}, i128{1}), std::strong_ordering::greater);
}

}  // namespace
}  // namespace nesting
