// Tests of the exact collision and clearance tests: touching versus
// overlapping on the convex and the triangle path, clearances exactly at the
// limit distance, coordinate and clearance limits, agreement of the placed
// and in-place forms, and a sampling check that no overlapping pair is ever
// reported clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "nesting_geometry/collision.hpp"

namespace nesting {
namespace {

using Pts = std::vector<Point>;

// The lower-left corner sits at the origin, so an offset passed to `poly` or to a placed call is
// also the minimum corner of the moved square: {15, 0} puts it at x 15..25.
const Pts kSquare{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
// L: 20 x 20 with the upper-right 10 x 10 quarter cut away.
const Pts kL{{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}};
// The slanted edge lies on the line x + y = 12. Cases that push another shape against it depend on
// that sum.
const Pts kTriangle{{0, 0}, {12, 0}, {0, 12}};
// A base 5 high carries three teeth at x 0..5, 10..20 and 25..30, with slots 5 wide between them.
// The 4 x 14 bar at (4, 6) covers x 4..8, so it enters the first tooth by one unit.
const Pts kComb{{0, 0}, {30, 0}, {30, 20}, {25, 20}, {25, 5}, {20, 5}, {20, 20}, {10, 20}, {10, 5}, {5, 5}, {5, 20}, {0, 20}};

// Builds the ring as given, without validating it, so tests can also create self-crossing or
// out-of-range input. The offset is added with plain 64-bit arithmetic; extreme offsets belong in
// the placed calls instead.
IntegerPolygon poly(const std::string& id, const Pts& points, Point offset = {}) {
  IntegerPolygon p{id, {}};
  for (Point q : points) p.points.push_back({q.x + offset.x, q.y + offset.y});
  return p;
}

// Pass only rings that `prepare_polygon` accepts. GoogleTest's ASSERT macros need a function
// returning void, so EXPECT_TRUE records the id of a refused ring but does not leave the helper
// before `*p` is read.
PreparedPolygon prepared(const std::string& id, const Pts& points) {
  auto p = prepare_polygon(poly(id, points));
  EXPECT_TRUE(p) << id;
  return *p;
}

// `a` and `b` are stored unmoved and the offsets apart from them, so one row can feed both forms.
// `overlap` has to hold with the arguments in either order.
struct PairCase {
  const char* name;
  Pts a;
  Point a_at;
  Pts b;
  Point b_at;
  bool overlap;
};

// Each case is checked in place (polygons moved beforehand) and placed
// (prepared polygons with offsets); both forms must agree.
const std::vector<PairCase> kPairs{
    {"squares sharing an edge", kSquare, {0, 0}, kSquare, {10, 0}, false},
    {"squares touching at a corner", kSquare, {0, 0}, kSquare, {10, 10}, false},
    {"squares apart", kSquare, {0, 0}, kSquare, {30, 0}, false},
    {"squares overlapping by one", kSquare, {0, 0}, kSquare, {9, 9}, true},
    {"squares on each other", kSquare, {0, 0}, kSquare, {0, 0}, true},
    {"small square inside a larger one", {{0, 0}, {2, 0}, {2, 2}, {0, 2}}, {4, 4}, kSquare, {0, 0}, true},
    {"triangle against its hypotenuse", kTriangle, {0, 0}, {{12, 0}, {12, 12}, {0, 12}}, {0, 0}, false},
    {"triangle across the hypotenuse", kTriangle, {0, 0}, {{12, 0}, {12, 12}, {0, 12}}, {-1, 0}, true},
    {"thin bars in a cross", {{0, 4}, {10, 4}, {10, 6}, {0, 6}}, {0, 0}, {{4, 0}, {6, 0}, {6, 10}, {4, 10}}, {0, 0}, true},
    {"L shapes sharing an edge", kL, {0, 0}, kL, {20, 0}, false},
    {"L shapes sharing a part of an edge", kL, {0, 0}, kL, {10, 10}, false},
    {"L shapes overlapping", kL, {0, 0}, kL, {5, 5}, true},
    {"square filling the notch of an L", kL, {0, 0}, kSquare, {10, 10}, false},
    {"square tucked into the notch without touching", kL, {0, 0}, {{0, 0}, {8, 0}, {8, 8}, {0, 8}}, {11, 11}, false},
    {"square pushed one into the notch wall", kL, {0, 0}, kSquare, {9, 10}, true},
    {"square inside the solid part of an L", kL, {0, 0}, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {2, 2}, true},
    {"combs interlocked without touching", kComb, {0, 0}, {{0, 0}, {4, 0}, {4, 14}, {0, 14}}, {5, 6}, false},
    {"comb tooth overlapped", kComb, {0, 0}, {{0, 0}, {4, 0}, {4, 14}, {0, 14}}, {4, 6}, true},
    {"identical combs", kComb, {0, 0}, kComb, {0, 0}, true},
};

// The offset {-1, 0} in the hypotenuse case moves the second slanted edge from x + y = 12 to x + y
// = 11, leaving a strip shared by both triangles. In the cross of bars no vertex lies inside the
// other bar, so a test of vertices alone would miss it.
TEST(Overlap, TouchingIsNeverACollision) {
  for (const auto& c : kPairs) {
    const IntegerPolygon a = poly("a", c.a, c.a_at);
    const IntegerPolygon b = poly("b", c.b, c.b_at);
    const auto in_place = polygons_overlap(a, b);
    ASSERT_TRUE(in_place) << c.name;
    EXPECT_EQ(*in_place, c.overlap) << c.name;
    const auto swapped = polygons_overlap(b, a);
    ASSERT_TRUE(swapped) << c.name;
    EXPECT_EQ(*swapped, c.overlap) << c.name << " (swapped)";
    // The shapes are prepared at their original position and the offsets travel separately,
    // whereas `a` and `b` above already contain them.
    const auto placed = placed_polygons_overlap(prepared("a", c.a), c.a_at, prepared("b", c.b), c.b_at);
    ASSERT_TRUE(placed) << c.name;
    EXPECT_EQ(*placed, c.overlap) << c.name << " (placed)";
    // Clearance 0 is the negation of overlap.
    const auto clear = placed_polygons_keep_clearance(prepared("a", c.a), c.a_at, prepared("b", c.b), c.b_at, 0);
    ASSERT_TRUE(clear) << c.name;
    EXPECT_EQ(*clear, !c.overlap) << c.name << " (clearance 0)";
  }
}

TEST(ConvexPolygonsSeparated, EqualExtremesSeparate) {
  // The x ranges 0..10 and 10..20 meet in one value and count as separated; with offset 9 the
  // ranges 0..10 and 9..19 share a whole unit.
  EXPECT_TRUE(convex_polygons_separated(kSquare, poly("b", kSquare, {10, 0}).points));
  EXPECT_FALSE(convex_polygons_separated(kSquare, poly("b", kSquare, {9, 0}).points));
  // Far beyond the coordinate limit the projections stay exact.
  constexpr std::int64_t big = std::int64_t{1} << 61;
  // With big = 2^61 the largest coordinate used, 3 * big, still fits in a signed 64-bit integer,
  // while 4 * big would be 2^63 and would not.
  const Pts huge{{-big, -big}, {big, -big}, {big, big}, {-big, big}};
  const Pts right{{big, -big}, {3 * big, -big}, {3 * big, big}, {big, big}};
  EXPECT_TRUE(convex_polygons_separated(huge, right));
  // The tip at big - 1 reaches a single unit into the large square. A double cannot tell big - 1
  // from big at this size, so rounded projections would wrongly report a separation.
  EXPECT_FALSE(convex_polygons_separated(huge, Pts{{big - 1, 0}, {3 * big, 0}, {3 * big, 1}}));
}

struct ClearanceCase {
  const char* name;
  Pts a;
  Pts b;
  Point b_at;
  std::uint64_t clearance;
  bool clear;
};

// The limit is inclusive: in the 3 by 4 corner case the squared distance is 9 + 16 = 25, which
// meets clearance 5 (25) but not 6 (36). Touching shapes have distance 0 and therefore fail from
// clearance 1 on, although they pass at 0.
TEST(Clearance, DistanceEqualToTheClearancePasses) {
  // In the far pair the second square starts at the limit minus 10 and the first ends at 10, so
  // the gap is 20 short of the requested clearance. In the last row the gap runs from -limit + 1
  // to 0 and equals the clearance exactly.
  const std::vector<ClearanceCase> cases{
      {"gap 5, clearance 5", kSquare, kSquare, {15, 0}, 5, true},
      {"gap 5, clearance 6", kSquare, kSquare, {15, 0}, 6, false},
      {"corner gap 3 by 4, clearance 5", kSquare, kSquare, {13, 14}, 5, true},
      {"corner gap 3 by 4, clearance 6", kSquare, kSquare, {13, 14}, 6, false},
      {"touching corners, clearance 1", kSquare, kSquare, {10, 10}, 1, false},
      {"shared edge, clearance 1", kSquare, kSquare, {10, 0}, 1, false},
      // Vertex of the triangle facing the middle of a slanted edge: the
      // distance from (12,12) to the hypotenuse x + y = 12 is 12/sqrt(2) = 8.48.
      {"point to slanted edge, 8 passes", kTriangle, {{0, 0}, {5, 0}, {5, 5}, {0, 5}}, {12, 12}, 8, true},
      {"point to slanted edge, 9 fails", kTriangle, {{0, 0}, {5, 0}, {5, 5}, {0, 5}}, {12, 12}, 9, false},
      {"square in the notch, gap 1 each side", kL, {{0, 0}, {8, 0}, {8, 8}, {0, 8}}, {11, 11}, 1, true},
      {"square in the notch, clearance 2", kL, {{0, 0}, {8, 0}, {8, 8}, {0, 8}}, {11, 11}, 2, false},
      {"largest clearance on a far pair", kSquare, kSquare, {SAFE_COORDINATE_LIMIT - 10, 0},
       static_cast<std::uint64_t>(SAFE_COORDINATE_LIMIT), false},
      {"largest clearance met", {{-SAFE_COORDINATE_LIMIT, 0}, {-SAFE_COORDINATE_LIMIT + 1, 0}, {-SAFE_COORDINATE_LIMIT, 1}},
       {{0, 0}, {1, 0}, {0, 1}}, {0, 0}, static_cast<std::uint64_t>(SAFE_COORDINATE_LIMIT) - 1, true},
  };
  for (const auto& c : cases) {
    const auto in_place = polygons_keep_clearance(poly("a", c.a), poly("b", c.b, c.b_at), c.clearance);
    ASSERT_TRUE(in_place) << c.name;
    EXPECT_EQ(*in_place, c.clear) << c.name;
    const auto placed =
        placed_polygons_keep_clearance(prepared("a", c.a), {0, 0}, prepared("b", c.b), c.b_at, c.clearance);
    ASSERT_TRUE(placed) << c.name;
    EXPECT_EQ(*placed, c.clear) << c.name << " (placed)";
  }
}

// An overlap settles the answer without measuring a distance, so the oversized clearance must not
// turn it into an error. Squares that lie apart do need the distance and get the error.
TEST(Clearance, OversizedClearanceIsRefusedOnlyWhenItMatters) {
  const std::uint64_t too_big = static_cast<std::uint64_t>(SAFE_COORDINATE_LIMIT) + 1;
  const auto far = polygons_keep_clearance(poly("a", kSquare), poly("b", kSquare, {100, 0}), too_big);
  ASSERT_FALSE(far);
  EXPECT_EQ(describe(far.error()), "integer polygon arithmetic overflow");
  // This tests the result object, so it expects an error. Further down,
  // `EXPECT_FALSE(*overlapping)` reads the value and expects a successful answer of "not clear";
  // the two must not be swapped.
  EXPECT_FALSE(placed_polygons_keep_clearance(prepared("a", kSquare), {0, 0}, prepared("b", kSquare), {100, 0}, too_big));
  const auto overlapping = polygons_keep_clearance(poly("a", kSquare), poly("b", kSquare, {5, 5}), too_big);
  ASSERT_TRUE(overlapping);
  EXPECT_FALSE(*overlapping);
  const auto placed_overlapping =
      placed_polygons_keep_clearance(prepared("a", kSquare), {0, 0}, prepared("b", kSquare), {5, 5}, too_big);
  ASSERT_TRUE(placed_overlapping);
  EXPECT_FALSE(*placed_overlapping);
}

TEST(Clearance, InvalidPolygonsAreReportedFirst) {
  // The edges (0,0)-(2,2) and (2,0)-(0,2) cross at (1,1), which makes the ring invalid even though
  // its four points are distinct and in range.
  const IntegerPolygon bow{"bow", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}};
  const auto r = polygons_keep_clearance(poly("a", kSquare), bow, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PolygonError::Kind::InvalidPolygon);
  EXPECT_FALSE(polygons_overlap(bow, poly("a", kSquare)));
  // The moved square spans x from the limit to the limit plus 10. Its shape is fine, so the
  // expected kind is the overflow and not the invalid polygon.
  const auto out = polygons_overlap(poly("a", kSquare, {SAFE_COORDINATE_LIMIT, 0}), poly("b", kSquare));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, PolygonError::Kind::ArithmeticOverflow);
}

TEST(PlacedTests, OffsetBeyondTheLimitFailsBeforeAnyGeometry) {
  const PreparedPolygon a = prepared("a", kSquare);
  // The box would reach x = 1,000,000,001; the other part is far away.
  const Point beyond{SAFE_COORDINATE_LIMIT - 9, 0};
  // The offending offset is tried on either side of the overlap test and once in the clearance
  // test, since each must refuse it even when the parts are obviously apart.
  for (const auto& r : {placed_polygons_overlap(a, beyond, a, {0, 0}), placed_polygons_overlap(a, {0, 0}, a, beyond),
                        placed_polygons_keep_clearance(a, beyond, a, {0, 0}, 0)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(describe(r.error()), "integer polygon arithmetic overflow");
  }
  // The box now ends exactly on the limit, which is still accepted; one unit more is the failing
  // offset above.
  const Point at_limit{SAFE_COORDINATE_LIMIT - 10, 0};
  const auto ok = placed_polygons_keep_clearance(a, at_limit, a, {-SAFE_COORDINATE_LIMIT, 0}, 5);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(*ok);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Adding 10 to this offset would exceed 64 bits, so the range check itself must not wrap around
  // into a small, acceptable coordinate.
  EXPECT_FALSE(placed_polygons_overlap(a, {kMax, kMax}, a, {0, 0}));
}

TEST(SegmentsKeepClearance, EndpointAndInteriorDistances) {
  struct Case {
    Point p1, p2, p3, p4;
    std::uint64_t clearance;
    bool clear;
  };
  // Unlike the polygon form, where clearance 0 accepts contact, two segments that touch fail even
  // at clearance 0. The last row collapses the first segment to the point (2,2), which lies 2
  // above the other segment.
  const std::vector<Case> cases{
      {{0, 0}, {10, 0}, {0, 5}, {10, 5}, 5, true},
      {{0, 0}, {10, 0}, {0, 5}, {10, 5}, 6, false},
      {{0, 0}, {10, 0}, {13, 4}, {20, 4}, 5, true},   // end to end, 3-4-5
      {{0, 0}, {10, 0}, {13, 4}, {20, 4}, 6, false},
      {{0, 0}, {10, 0}, {5, 3}, {5, 9}, 3, true},     // end point above the interior
      {{0, 0}, {10, 0}, {5, 3}, {5, 9}, 4, false},
      {{0, 0}, {10, 0}, {10, 0}, {20, 0}, 0, false},  // touching always fails
      {{2, 2}, {2, 2}, {0, 0}, {4, 0}, 2, true},      // degenerate segment
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto r = segments_keep_clearance(c.p1, c.p2, c.p3, c.p4, c.clearance);
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(*r, c.clear) << i;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Products beyond 128 bits are reported, never wrapped.
  const auto huge = segments_keep_clearance({kMin, kMin}, {kMax, kMin}, {kMin, kMax}, {kMax, kMax}, 1);
  // Each segment is 2^64 - 1 wide, so the square of that length is just under 2^128 and exceeds a
  // signed 128-bit integer.
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, PolygonError::Kind::ArithmeticOverflow);
  // The coordinates are small here; the square of the clearance alone is too large. The call must
  // report an error instead of answering "not clear".
  EXPECT_FALSE(segments_keep_clearance({0, 0}, {1, 0}, {0, 5}, {1, 5}, std::numeric_limits<std::uint64_t>::max()));
}

// Strictly inside by the crossing rule, on a grid scaled by 4 so that
// sample points fall between the integer vertices.
bool strictly_inside(const Pts& polygon, Point p) {
  bool inside = false;
  const std::size_t n = polygon.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point a = polygon[i];
    const Point b = polygon[(i + 1) % n];
    // Positive when p lies left of the direction a to b, zero when it is on the line. The cast
    // comes before the multiplication so that the product is formed in 128 bits.
    const __int128 cross = static_cast<__int128>(b.x - a.x) * (p.y - a.y) - static_cast<__int128>(b.y - a.y) * (p.x - a.x);
    const bool on_segment = cross == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
                            std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
    // Boundary points count as outside; otherwise shapes that merely touch would look like an
    // overlap to the sampling test.
    if (on_segment) return false;
    // Counting an edge only when exactly one end is above p.y makes a vertex level with p count
    // once for a boundary passing through it, and skips horizontal edges.
    if ((a.y > p.y) != (b.y > p.y)) {
      // Tells whether the edge lies to the right of p, without dividing. For p = (5,5) in the 10 x
      // 10 square, the upward edge at x = 10 gives 50 and toggles; the downward edge at x = 0 also
      // gives 50 and does not, so p ends up inside.
      const bool left = (b.y > a.y) ? cross > 0 : cross < 0;
      if (left) inside = !inside;
    }
  }
  return inside;
}

Pts scaled(const Pts& pts, std::int64_t f) {
  Pts out;
  for (Point p : pts) out.push_back({p.x * f, p.y * f});
  return out;
}

TEST(Overlap, RandomPlacementsAgreeAndNeverMissAnOverlap) {
  const std::vector<Pts> shapes{kSquare, kL, kTriangle, kComb, {{0, 0}, {7, 0}, {7, 3}, {0, 3}}};
  // The fixed seed lets a failing round number be reproduced by running the same build again.
  std::mt19937_64 rng(12345);
  const auto draw = [&](std::uint64_t n) { return static_cast<std::int64_t>(rng() % n); };
  std::size_t overlaps = 0;
  for (int round = 0; round < 400; ++round) {
    const auto a0 = orient_and_translate_polygon(poly("a", shapes[draw(shapes.size())]), draw(4), 0, 0);
    const auto b0 = orient_and_translate_polygon(poly("b", shapes[draw(shapes.size())]), draw(4), 0, 0);
    ASSERT_TRUE(a0 && b0);
    // Each component falls in -30..30, a range that gives both overlapping and separate pairs for
    // shapes up to 30 units long.
    const Point offset{draw(61) - 30, draw(61) - 30};
    const IntegerPolygon b_moved = poly("b", b0->points, offset);
    const auto in_place = polygons_overlap(*a0, b_moved);
    const auto placed = placed_polygons_overlap(*prepare_polygon(*a0), {0, 0}, *prepare_polygon(*b0), offset);
    ASSERT_TRUE(in_place && placed);
    ASSERT_EQ(*in_place, *placed) << "round " << round;
    const auto ab = polygons_keep_clearance(*a0, b_moved, 2);
    const auto ba = polygons_keep_clearance(b_moved, *a0, 2);
    ASSERT_TRUE(ab && ba);
    ASSERT_EQ(*ab, *ba) << "round " << round;
    // Overlapping parts cannot keep a clearance of 2 either. The sampling below looks for missed
    // overlaps only, so these rounds skip it.
    if (*in_place) {
      ++overlaps;
      ASSERT_FALSE(*ab);
      continue;
    }
    // No sample point of the common box may lie strictly inside both.
    const Pts a4 = scaled(a0->points, 4);
    const Pts b4 = scaled(b_moved.points, 4);
    // `auto` stores a copy of the bounds, which is needed because the prepared polygon is a
    // temporary that ends with this statement.
    const auto box_a = prepare_polygon(poly("a", a4))->bounds();
    const auto box_b = prepare_polygon(poly("b", b4))->bounds();
    // When the boxes are apart, the larger minimum exceeds the smaller maximum and the loop body
    // never runs.
    for (std::int64_t x = std::max(box_a.min_x, box_b.min_x); x <= std::min(box_a.max_x, box_b.max_x); ++x) {
      for (std::int64_t y = std::max(box_a.min_y, box_b.min_y); y <= std::min(box_a.max_y, box_b.max_y); ++y) {
        if (strictly_inside(a4, {x, y})) {
          ASSERT_FALSE(strictly_inside(b4, {x, y})) << "round " << round << " misses an overlap at " << x << "," << y;
        }
      }
    }
  }
  // Guards the test itself: of 400 rounds, at least 41 must overlap and at least 41 must not, so
  // neither branch goes nearly unused after a change to the shapes, offsets or seed.
  EXPECT_GT(overlaps, 40u);
  EXPECT_LT(overlaps, 360u);
}

}  // namespace
}  // namespace nesting
