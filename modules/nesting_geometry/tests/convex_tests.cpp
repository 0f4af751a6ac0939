// Tests of the convex hull and the convex no-fit polygon: the worked
// examples (squares with and without clearance, triangle against square),
// the refusal of non-convex input naming the right polygon, the clearance
// limit, degenerate hulls, and a sampling check that the no-fit polygon
// marks exactly the offsets at which the moved part overlaps.
#include <gtest/gtest.h>

#include <random>

#include "nesting_geometry/collision.hpp"
#include "nesting_geometry/convex.hpp"

namespace nesting {
namespace {

using Pts = std::vector<Point>;

IntegerPolygon poly(std::string id, Pts points) { return IntegerPolygon{std::move(id), std::move(points)}; }

const Pts kSquare10{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
const Pts kL{{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}};

TEST(ConvexHull, DropsCollinearAndDuplicatePoints) {
  EXPECT_EQ(convex_hull(Pts{{0, 0}, {2, 0}, {1, 0}, {1, 1}}), (Pts{{0, 0}, {2, 0}, {1, 1}}));
  EXPECT_EQ(convex_hull(Pts(5, Point{3, 4})), (Pts{{3, 4}}));
  EXPECT_EQ(convex_hull(Pts{{5, 5}, {1, 1}, {3, 3}}), (Pts{{1, 1}, {5, 5}}));
  EXPECT_EQ(convex_hull(Pts{}), Pts{});
  // Starts at the smallest point and runs counter-clockwise (y up).
  EXPECT_EQ(convex_hull(Pts{{4, 4}, {0, 4}, {2, 2}, {4, 0}, {0, 0}}), (Pts{{0, 0}, {4, 0}, {4, 4}, {0, 4}}));
}

TEST(ConvexNoFitPolygon, WorkedExamples) {
  struct Case {
    Pts a, b;
    std::uint64_t clearance;
    Pts expected;
    std::string id;
  };
  const std::vector<Case> cases{
      {kSquare10, kSquare10, 0, {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}}, "nfp:A:B:clearance:0"},
      {kSquare10, kSquare10, 2, {{-12, -12}, {12, -12}, {12, 12}, {-12, 12}}, "nfp:A:B:clearance:2"},
      {{{0, 0}, {4, 0}, {0, 4}}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}, 0,
       {{-2, -2}, {4, -2}, {4, 0}, {0, 4}, {-2, 4}}, "nfp:A:B:clearance:0"},
  };
  for (const Case& c : cases) {
    auto nfp = convex_no_fit_polygon(poly("A", c.a), poly("B", c.b), c.clearance);
    ASSERT_TRUE(nfp) << describe(nfp.error());
    EXPECT_EQ(nfp->points, c.expected);
    EXPECT_EQ(nfp->id, c.id);
  }
}

TEST(ConvexNoFitPolygon, RefusesNonConvexAndHugeClearance) {
  auto a_bad = convex_no_fit_polygon(poly("ell", kL), poly("sq", kSquare10), 0);
  ASSERT_FALSE(a_bad);
  EXPECT_EQ(describe(a_bad.error()), "polygon must be convex: ell");
  // A non-convex a is reported before b is looked at.
  auto both_bad = convex_no_fit_polygon(poly("ell", kL), poly("ell2", kL), 0);
  EXPECT_EQ(describe(both_bad.error()), "polygon must be convex: ell");
  auto b_bad = convex_no_fit_polygon(poly("sq", kSquare10), poly("ell2", kL), 0);
  EXPECT_EQ(describe(b_bad.error()), "polygon must be convex: ell2");
  auto huge = convex_no_fit_polygon(poly("A", kSquare10), poly("B", kSquare10), 1'000'000'001);
  EXPECT_EQ(describe(huge.error()), "integer polygon arithmetic overflow");
  EXPECT_TRUE(convex_no_fit_polygon(poly("A", kSquare10), poly("B", kSquare10), 1'000'000'000));
  auto invalid = convex_no_fit_polygon(poly("bad", {{0, 0}, {1, 1}}), poly("B", kSquare10), 0);
  EXPECT_EQ(invalid.error().kind, PolygonError::Kind::InvalidPolygon);
}

// Offsets strictly inside the no-fit polygon overlap; offsets on or outside
// it keep the clearance.
TEST(ConvexNoFitPolygon, SeparatesOverlappingFromClearOffsets) {
  const IntegerPolygon a = poly("hex", {{0, 0}, {6, -2}, {11, 3}, {9, 9}, {2, 8}, {-2, 4}});
  const IntegerPolygon b = poly("tri", {{0, 0}, {7, 1}, {3, 5}});
  for (std::uint64_t clearance : {0u, 2u}) {
    auto nfp = convex_no_fit_polygon(a, b, clearance);
    ASSERT_TRUE(nfp);
    for (std::int64_t x = -20; x <= 20; ++x) {
      for (std::int64_t y = -20; y <= 20; ++y) {
        // Inside test of the convex counter-clockwise ring.
        bool strictly_inside = true;
        const Pts& r = nfp->points;
        for (std::size_t i = 0; i < r.size(); ++i) {
          const Point p = r[i], q = r[(i + 1) % r.size()];
          const __int128 cross = static_cast<__int128>(q.x - p.x) * (y - p.y) - static_cast<__int128>(q.y - p.y) * (x - p.x);
          if (cross <= 0) strictly_inside = false;
        }
        IntegerPolygon moved = b;
        for (Point& p : moved.points) p = {p.x + x, p.y + y};
        auto clear = polygons_keep_clearance(a, moved, clearance);
        ASSERT_TRUE(clear);
        if (!strictly_inside) {
          EXPECT_TRUE(*clear) << x << "," << y << " c=" << clearance;
        } else if (clearance == 0) {
          EXPECT_FALSE(*clear) << x << "," << y;
        }
      }
    }
  }
}

// The no-fit polygon equals the hull of every vertex difference plus every
// corner of the clearance square, point for point, on random convex
// polygons in either orientation, with collinear corners, small and at the
// coordinate limit.
TEST(ConvexNoFitPolygon, EqualsTheHullOfAllVertexSums) {
  std::mt19937_64 rng(47);
  auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
  auto random_convex = [&](std::int64_t span, std::int64_t shift) {
    Pts cloud;
    const int count = static_cast<int>(pick(3, 12));
    Pts hull;
    while (hull.size() < 3) {
      cloud.clear();
      for (int k = 0; k < count; ++k) cloud.push_back({shift + pick(-span, span), shift + pick(-span, span)});
      hull = convex_hull(cloud);
    }
    Pts ring;
    for (std::size_t k = 0; k < hull.size(); ++k) {
      ring.push_back(hull[k]);
      const Point next = hull[(k + 1) % hull.size()];
      // A collinear corner halfway along an even edge.
      if (pick(0, 3) == 0 && (next.x - hull[k].x) % 2 == 0 && (next.y - hull[k].y) % 2 == 0)
        ring.push_back({hull[k].x + (next.x - hull[k].x) / 2, hull[k].y + (next.y - hull[k].y) / 2});
    }
    std::rotate(ring.begin(), ring.begin() + pick(0, static_cast<std::int64_t>(ring.size()) - 1), ring.end());
    if (pick(0, 1) == 1) std::reverse(ring.begin(), ring.end());
    return ring;
  };
  for (int round = 0; round < 3000; ++round) {
    const bool large = round % 10 == 9;
    const std::int64_t span = large ? pick(1, 1'000'000) : pick(1, 60);
    const std::int64_t shift = large ? SAFE_COORDINATE_LIMIT - span : 0;
    const Pts a = random_convex(span, shift), b = random_convex(span, large ? -shift : 0);
    const std::uint64_t clearance = static_cast<std::uint64_t>(pick(0, 1) ? 0 : pick(1, large ? 1'000'000'000 : 9));
    const std::int64_t c = static_cast<std::int64_t>(clearance);
    Pts sums;
    for (const Point p : a)
      for (const Point q : b)
        for (const Point s : c > 0 ? Pts{{-c, -c}, {c, -c}, {c, c}, {-c, c}} : Pts{{0, 0}})
          sums.push_back({p.x - q.x + s.x, p.y - q.y + s.y});
    auto nfp = convex_no_fit_polygon(poly("A", a), poly("B", b), clearance);
    ASSERT_TRUE(nfp) << "round " << round;
    EXPECT_EQ(nfp->points, convex_hull(sums)) << "round " << round;
  }
}

}  // namespace
}  // namespace nesting
