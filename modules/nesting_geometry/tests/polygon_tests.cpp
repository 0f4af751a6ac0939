// Tests of the integer polygon primitives: validation messages and their
// order, segment intersection, area, convexity, triangulation, preparation,
// quarter-turn placement, moved bounds and contour length, including
// coordinates at and beyond the limit and extreme 64-bit values.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "nesting_geometry/polygon.hpp"
#include "orientation.hpp"

namespace nesting {
namespace {

using Pts = std::vector<Point>;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Takes the id as an argument because several error messages checked below contain it.
IntegerPolygon poly(std::string id, Pts points) { return IntegerPolygon{std::move(id), std::move(points)}; }

// Counter-clockwise, area 100, so its doubled area is 200.
const Pts kSquare{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
// An L with one reflex corner at (10, 10) and area 300; it is the standard non-convex shape in
// these tests.
const Pts kL{{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}};

// These five texts are declared in the order in which validation has to report them.
const std::string kIdEmpty = "polygon id must not be empty";
const std::string kFew = "polygon must contain at least three vertices";
const std::string kDup = "polygon contains duplicate adjacent vertices";
const std::string kArea = "polygon area must be non-zero";
const std::string kSelf = "polygon edges self-intersect";

struct ValidationCase {
  const char* name;
  IntegerPolygon polygon;
  // Empty for a polygon that must pass.
  std::vector<std::string> messages;
};

TEST(ValidatePolygon, ReportsEveryMessageInFixedOrder) {
  // A repeated vertex also brings the self-intersection message: the zero-length edge at (10, 0)
  // separates its two neighbours, which are then non-adjacent edges that touch. The symmetric
  // bow-tie has two lobes of opposite winding whose shoelace terms, -4 and 4, cancel, so it
  // reports zero area too; the crossed quadrilateral sums to -16 + 8 = -8 and reports only the
  // crossing. With fewer than three vertices no self-intersection is reported.
  const std::vector<ValidationCase> cases{
      {"valid square", poly("a", kSquare), {}},
      {"valid L", poly("a", kL), {}},
      {"blank id", poly("   ", kSquare), {kIdEmpty}},
      {"unicode blank id", poly("\u00a0\u2003\t", kSquare), {kIdEmpty}},
      // An overlong encoding of a space is ill-formed, not white space: the
      // same answer as the project validation's blank test.
      {"overlong space id", poly("\xC0\xA0", kSquare), {}},
      {"empty everything", poly("", {}), {kIdEmpty, kFew, kDup, kArea}},
      {"one vertex", poly("a", {{1, 1}}), {kFew, kDup, kArea}},
      {"two vertices", poly("a", {{0, 0}, {5, 0}}), {kFew, kArea}},
      {"repeated closing vertex", poly("a", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}), {kDup, kSelf}},
      {"duplicate in the middle", poly("a", {{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}}), {kDup, kSelf}},
      {"collinear triangle", poly("a", {{0, 0}, {1, 0}, {2, 0}}), {kArea}},
      {"crossed quadrilateral", poly("a", {{0, 0}, {4, 4}, {4, 0}, {0, 2}}), {kSelf}},
      {"symmetric bow-tie", poly("a", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}), {kArea, kSelf}},
      // Non-adjacent edges that only touch at a vertex make the contour non-simple.
      {"touching vertex", poly("a", {{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}, {5, 5}}), {kSelf}},
      {"spike back along an edge", poly("a", {{0, 0}, {10, 0}, {5, 0}, {5, 5}}), {kSelf}},
      // Far beyond the limit: validation stays exact (no wrapped shoelace sum).
      {"extreme coordinates", poly("a", {{kMin, kMin}, {kMax, kMin}, {kMax, kMax}, {kMin, kMax}}), {}},
      {"extreme collinear", poly("a", {{kMin, kMin}, {0, 0}, {kMax, kMax}}), {kArea}},
  };
  for (const auto& c : cases) {
    // Comparing the whole list catches an extra message or a changed order as well as a missing
    // one.
    EXPECT_EQ(validate_polygon(c.polygon), c.messages) << c.name;
  }
}

TEST(RequireValidPolygon, JoinsMessagesBehindTheId) {
  // Two messages are needed here to show the "; " between them.
  const auto r = require_valid_polygon(poly("bow", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PolygonError::Kind::InvalidPolygon);
  EXPECT_EQ(describe(r.error()),
            "invalid polygon: bow (polygon area must be non-zero; polygon edges self-intersect)");
}

TEST(RequireValidPolygon, CoordinateLimitIsInclusive) {
  const std::int64_t lim = SAFE_COORDINATE_LIMIT;
  EXPECT_TRUE(require_valid_polygon(poly("a", {{0, 0}, {lim, 0}, {lim, 10}, {0, 10}})));
  EXPECT_TRUE(require_valid_polygon(poly("a", {{-lim, -lim}, {0, -lim}, {0, 0}})));
  // One step past the limit, once upwards in x and once downwards in y. Such polygons are well
  // formed, so the error kind is ArithmeticOverflow rather than InvalidPolygon, whereas
  // validate_polygon alone accepts even the 64-bit extremes.
  for (const Pts& pts : {Pts{{0, 0}, {lim + 1, 0}, {lim + 1, 10}, {0, 10}}, Pts{{0, 0}, {10, 0}, {10, -lim - 1}}}) {
    const auto r = require_valid_polygon(poly("a", pts));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, PolygonError::Kind::ArithmeticOverflow);
    EXPECT_EQ(describe(r.error()), "integer polygon arithmetic overflow");
  }
}

TEST(SegmentsIntersect, ClosedSegmentsTable) {
  struct Case {
    Point p1, p2, p3, p4;
    bool expected;
  };
  // In the last row the second segment is the first one moved up by a single unit, so they are
  // parallel and never meet; rounding the coordinates to double would merge them. Differences
  // reach 2^64 - 1 in these rows, too large for a signed 64-bit value, and their products exceed
  // the signed 128-bit range.
  const std::vector<Case> cases{
      {{0, 0}, {10, 0}, {10, 0}, {10, 5}, true},    // shared end point
      {{0, 0}, {10, 0}, {5, 0}, {15, 0}, true},     // collinear overlap
      {{0, 0}, {10, 0}, {11, 0}, {15, 0}, false},   // collinear, apart
      {{0, 0}, {10, 10}, {0, 10}, {10, 0}, true},   // proper crossing
      {{0, 0}, {10, 0}, {5, 0}, {5, 5}, true},      // end point on the other segment
      {{0, 0}, {10, 0}, {5, 1}, {5, 5}, false},     // just above
      {{0, 0}, {10, 0}, {0, 1}, {10, 1}, false},    // parallel
      {{3, 3}, {3, 3}, {0, 0}, {6, 6}, true},       // degenerate point on a segment
      {{kMin, kMin}, {kMax, kMax}, {kMin, kMax}, {kMax, kMin}, true},  // extreme crossing
      {{kMin, kMin}, {kMax, kMax - 1}, {kMin, kMin + 1}, {kMax, kMax}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(segments_intersect(c.p1, c.p2, c.p3, c.p4), c.expected) << "case " << i;
    // The answer must not depend on which segment is passed first.
    EXPECT_EQ(segments_intersect(c.p3, c.p4, c.p1, c.p2), c.expected) << "swapped case " << i;
  }
}

TEST(DoubledPolygonArea, IndependentOfWindingAndExactAtTheLimit) {
  EXPECT_EQ(doubled_polygon_area(poly("a", kSquare)), 200u);
  EXPECT_EQ(doubled_polygon_area(poly("a", {{0, 0}, {0, 10}, {10, 10}, {10, 0}})), 200u);
  EXPECT_EQ(doubled_polygon_area(poly("a", kL)), 600u);
  // Two points enclose nothing, and the function answers 0 instead of failing.
  EXPECT_EQ(doubled_polygon_area(poly("a", {{0, 0}, {5, 0}})), 0u);
  const std::int64_t lim = SAFE_COORDINATE_LIMIT;
  // With lim at 1'000'000'000 the side is 2'000'000'000 and the expected doubled area is 8 *
  // 10^18.
  const unsigned __int128 side = 2 * static_cast<unsigned __int128>(lim);
  EXPECT_TRUE(doubled_polygon_area(poly("a", {{-lim, -lim}, {lim, -lim}, {lim, lim}, {-lim, lim}})) ==
              2 * side * side);
  // Full 64-bit square: (2^64 - 1)^2 * 2 does not fit; the area saturates.
  EXPECT_TRUE(doubled_polygon_area(poly("a", {{kMin, kMin}, {kMax, kMin}, {kMax, kMax}, {kMin, kMax}})) ==
              ~static_cast<unsigned __int128>(0));
}

TEST(IsConvexPolygon, SkipsCollinearCorners) {
  EXPECT_TRUE(is_convex_polygon(kSquare));
  EXPECT_TRUE(is_convex_polygon(Pts{{0, 0}, {0, 10}, {10, 10}, {10, 0}}));  // clockwise
  EXPECT_TRUE(is_convex_polygon(Pts{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}));
  // The interior lies above the bottom side, so raising the middle vertex to (5, 1) dents the
  // contour and makes a reflex corner; at (5, 0) in the row before, the same vertex makes no turn
  // and is skipped.
  EXPECT_FALSE(is_convex_polygon(Pts{{0, 0}, {5, 1}, {10, 0}, {10, 10}, {0, 10}}));
  EXPECT_FALSE(is_convex_polygon(kL));
  // Without a single real turn the contour does not count as convex, even though no corner turns
  // the wrong way.
  EXPECT_FALSE(is_convex_polygon(Pts{{0, 0}, {1, 0}, {2, 0}}));
  EXPECT_FALSE(is_convex_polygon(Pts{{0, 0}, {1, 0}}));
}

// Sum of the triangles' doubled areas; each must turn the contour's way.
unsigned __int128 triangle_area_sum(const std::vector<Triangle>& triangles) {
  unsigned __int128 sum = 0;
  // The area ignores winding, so triangles cannot cancel each other: an overlap raises the sum and
  // a gap lowers it.
  for (const Triangle& t : triangles) sum += doubled_polygon_area(poly("t", {t.a, t.b, t.c}));
  return sum;
}

TEST(TriangulatePolygon, CoversThePolygonExactly) {
  struct Case {
    const char* name;
    Pts points;
    std::size_t triangles;
  };
  // A simple polygon with n real corners gives n - 2 triangles: 4 for the L, 10 for the comb with
  // its 12 vertices. The side vertex (5, 0) of the square is collinear and adds none, so five
  // vertices still give 2. "reflex start" is the same L listed from its inner corner, where no
  // triangle can be cut off first.
  const std::vector<Case> cases{
      {"square", kSquare, 2},
      {"square, extra side vertex", {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, 2},
      {"L hexagon", kL, 4},
      {"L clockwise", {kL.rbegin(), kL.rend()}, 4},
      {"comb", {{0, 0}, {30, 0}, {30, 20}, {25, 20}, {25, 5}, {20, 5}, {20, 20}, {10, 20}, {10, 5}, {5, 5}, {5, 20},
                {0, 20}},
       10},
      {"reflex start", {{10, 10}, {10, 20}, {0, 20}, {0, 0}, {20, 0}, {20, 10}}, 4},
  };
  for (const auto& c : cases) {
    const IntegerPolygon p = poly(c.name, c.points);
    const auto t = triangulate_polygon(p);
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(t->size(), c.triangles) << c.name;
    EXPECT_TRUE(triangle_area_sum(*t) == doubled_polygon_area(p)) << c.name;
    // A flat triangle adds nothing to the area sum, so the check above would not notice it.
    for (const Triangle& tri : *t) EXPECT_NE(orient_sign(tri.a, tri.b, tri.c), 0) << c.name;
  }
}

TEST(TriangulatePolygon, FailsWithTheIdWhenNothingIsLeft) {
  // Two points leave no triangle to cut, and the id in the message tells the caller which polygon
  // failed.
  const auto t = triangulate_polygon(poly("flat", {{0, 0}, {5, 0}}));
  ASSERT_FALSE(t);
  EXPECT_EQ(describe(t.error()), "polygon triangulation failed: flat");
}

TEST(PointBounds, SpansTheExtremesOnEachAxis) {
  // The extremes sit on different points, on both sides of zero and at the
  // 64-bit ends, so a box built from one corner point or clipped at 0 fails.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Boxes are listed as min x, min y, max x, max y. In the second row each value comes from a
  // different point: -7 from the second, -6 from the third, 4 from the first and 11 from the
  // fourth.
  const struct {
    std::vector<Point> points;
    BoundingBox expected;
  } cases[] = {
      {{{5, -3}}, {5, -3, 5, -3}},
      {{{4, 9}, {-7, 2}, {1, -6}, {3, 11}}, {-7, -6, 4, 11}},
      {{{kMax, 0}, {0, kMin}, {kMin, kMax}}, {kMin, kMin, kMax, kMax}},
  };
  for (const auto& c : cases) EXPECT_EQ(point_bounds(c.points), c.expected);
}

TEST(PreparePolygon, KeepsVerticesAndDerivesData) {
  const auto p = prepare_polygon(poly("L", kL));
  ASSERT_TRUE(p);
  // Preparation keeps the id, the start vertex and the vertex order as given.
  EXPECT_EQ(p->polygon(), poly("L", kL));
  EXPECT_EQ(p->bounds(), (BoundingBox{0, 0, 20, 20}));
  EXPECT_FALSE(p->convex());
  // Must hold before edges()[5] is read below.
  ASSERT_EQ(p->edges().size(), 6u);
  // Edge i starts at vertex i, so the last one closes the contour from (0, 20) back to (0, 0).
  EXPECT_EQ(p->edges()[5], (Segment{{0, 20}, {0, 0}}));
  EXPECT_EQ(p->triangles().size(), 4u);

  const auto s = prepare_polygon(poly("s", kSquare));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->convex());

  const auto bad = prepare_polygon(poly("x", {{0, 0}, {4, 4}, {4, 0}, {0, 2}}));
  ASSERT_FALSE(bad);
  // The same text that require_valid_polygon gives, with the id in front of the reasons.
  EXPECT_EQ(describe(bad.error()), "invalid polygon: x (polygon edges self-intersect)");
}

TEST(OrientAndTranslatePolygon, QuarterTurnsThenOffset) {
  const IntegerPolygon p = poly("p", {{2, 3}, {5, 3}, {2, 7}});
  // One turn maps (x, y) to (-y, x), about the origin and not about a corner of the polygon: (2,
  // 3) becomes (-3, 2), then (-2, -3), then (3, -2). Vertices keep their order.
  const std::vector<Pts> expected{
      {{2, 3}, {5, 3}, {2, 7}},
      {{-3, 2}, {-3, 5}, {-7, 2}},
      {{-2, -3}, {-5, -3}, {-2, -7}},
      {{3, -2}, {3, -5}, {7, -2}},
  };
  for (std::uint8_t k = 0; k < 4; ++k) {
    const auto r = orient_and_translate_polygon(p, k, 100, -50);
    // The cast prints k as a number; a std::uint8_t would be streamed as a character.
    ASSERT_TRUE(r) << int(k);
    EXPECT_EQ(r->id, "p");
    Pts moved;
    // The offset is added after the turn and is not turned itself: for k = 1 the first vertex ends
    // at (97, -48).
    for (Point q : expected[k]) moved.push_back({q.x + 100, q.y - 50});
    EXPECT_EQ(r->points, moved) << int(k);
  }
}

TEST(OrientAndTranslatePolygon, OverflowGivesNone) {
  // The negative of kMin does not fit in 64 bits, so turns 2 and 3, which negate x, must fail.
  const IntegerPolygon low = poly("p", {{kMin, 0}, {0, 1}, {1, 0}});
  EXPECT_FALSE(orient_and_translate_polygon(low, 2, 0, 0));
  EXPECT_FALSE(orient_and_translate_polygon(low, 3, 0, 0));
  EXPECT_TRUE(orient_and_translate_polygon(low, 1, 0, 0));  // x is not negated by one turn
  EXPECT_FALSE(orient_and_translate_polygon(poly("p", {{kMax, 0}, {0, 1}, {1, 0}}), 0, 1, 0));
  // A turn count of 4 is refused, not wrapped round to 0.
  EXPECT_FALSE(orient_and_translate_polygon(poly("p", kSquare), 4, 0, 0));
  // The coordinate limit is not this function's concern.
  EXPECT_TRUE(orient_and_translate_polygon(poly("p", kSquare), 0, 2 * SAFE_COORDINATE_LIMIT, 0));
}

TEST(TranslatePreparedBounds, LimitIsInclusive) {
  // Prepared just inside the limit, because preparation itself rejects larger coordinates; the
  // right side at 999'999'990 leaves room for a shift of exactly 10.
  const auto p = prepare_polygon(poly("p", {{999'999'980, 0}, {999'999'990, 0}, {999'999'990, 10}}));
  ASSERT_TRUE(p);
  const auto ok = translate_prepared_bounds(*p, 10, -5);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (BoundingBox{999'999'990, -5, 1'000'000'000, 5}));
  const auto bad = translate_prepared_bounds(*p, 11, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, PolygonError::Kind::ArithmeticOverflow);
  EXPECT_FALSE(translate_prepared_bounds(*p, kMax, 0));
  EXPECT_FALSE(translate_prepared_bounds(*p, 0, kMin));
}

TEST(PolygonContourLength, RoundsEachEdgeUp) {
  struct Case {
    Pts points;
    std::uint64_t length;
  };
  // The closing edge counts too. Whole lengths such as the 5 of the 3-4-5 triangle must not be
  // pushed up to 6. In the last row the diagonal is the root of 8 * 10^18, about 2'828'427'124.7,
  // which rounds up to 2'828'427'125.
  const std::vector<Case> cases{
      {kSquare, 40},
      {{{0, 0}, {3, 0}, {3, 4}}, 3 + 4 + 5},
      {{{0, 0}, {1, 0}, {1, 1}}, 1 + 1 + 2},
      {{{0, 0}, {2, 0}, {0, 1}}, 2 + 3 + 1},  // sqrt(5) rounds up to 3
      {{{-1'000'000'000, -1'000'000'000}, {1'000'000'000, -1'000'000'000}, {1'000'000'000, 1'000'000'000}},
       2'000'000'000ull + 2'000'000'000ull + 2'828'427'125ull},
  };
  for (const auto& c : cases) {
    const auto r = polygon_contour_length(poly("p", c.points));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.length);
  }
  // Two points are not a contour, so the result is an error rather than a length of 2.
  EXPECT_FALSE(polygon_contour_length(poly("p", {{0, 0}, {1, 0}})));
}

}  // namespace
}  // namespace nesting
