// The near-linear forms of validation, collinear cleanup and triangulation
// checked against the pair-by-pair and rescanning definitions on many small
// random contours full of touching, collinear and repeated vertices, and on
// contours of the largest admitted size.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nesting_geometry/collision.hpp"
#include "nesting_geometry/normalize.hpp"
#include "nesting_geometry/polygon.hpp"
#include "orientation.hpp"

namespace nesting {
namespace {

using Pts = std::vector<Point>;

bool pairwise_self_intersect(const Pts& pts) {
  const std::size_t n = pts.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;
      if (segments_intersect(pts[i], pts[(i + 1) % n], pts[j], pts[(j + 1) % n])) return true;
    }
  }
  return false;
}

bool reports_self_intersection(const Pts& pts) {
  const auto messages = validate_polygon(IntegerPolygon{"p", pts});
  return std::find(messages.begin(), messages.end(), "polygon edges self-intersect") != messages.end();
}

// Star-shaped contours around the grid centre, vertices sorted by angle:
// mostly simple, with ties that make touching and collinear edges; some get
// one vertex moved at random.
Pts random_contour(std::mt19937_64& rng, std::size_t n, std::int64_t grid) {
  std::uniform_int_distribution<std::int64_t> coordinate(0, grid);
  const Point centre{grid / 2, grid / 2};
  Pts pts;
  while (pts.size() < n) {
    const Point p{coordinate(rng), coordinate(rng)};
    if (p != centre) pts.push_back(p);
  }
  const auto half = [&](Point p) { return p.y > centre.y || (p.y == centre.y && p.x > centre.x) ? 0 : 1; };
  std::stable_sort(pts.begin(), pts.end(), [&](Point a, Point b) {
    if (half(a) != half(b)) return half(a) < half(b);
    return orient_sign(centre, a, b) > 0;
  });
  if (rng() % 3 == 0) pts[rng() % n] = Point{coordinate(rng), coordinate(rng)};
  if (rng() % 2 == 0) std::reverse(pts.begin(), pts.end());
  return pts;
}

TEST(LargeContours, SweepAgreesWithEveryPairTest) {
  std::mt19937_64 rng(20261214);
  std::size_t simple = 0;
  std::size_t crossing = 0;
  for (int round = 0; round < 40000; ++round) {
    const std::size_t n = 4 + rng() % 17;
    Pts pts = random_contour(rng, n, round % 2 == 0 ? 6 : 40);
    if (round % 5 == 0) {
      // Far beyond the coordinate limit: validation stays exact there.
      for (Point& p : pts) p = Point{p.x * 100'000'000'000'000'000 - 2'000'000'000'000'000'000, -p.y * 100'000'000'000'000'000};
    }
    const bool expected = pairwise_self_intersect(pts);
    ASSERT_EQ(reports_self_intersection(pts), expected) << "round " << round;
    (expected ? crossing : simple) += 1;
  }
  // Both answers must be well represented for the comparison to mean much.
  EXPECT_GT(simple, 5000u);
  EXPECT_GT(crossing, 5000u);
}

// Collinear cleanup as defined: remove the first vertex on the segment
// between its neighbours, rescan from the start.
Pts rescanning_cleanup(Pts pts) {
  const auto on_segment = [](Point a, Point p, Point b) {
    return orient_sign(a, p, b) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
           std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
  };
  bool removed = true;
  while (removed && pts.size() > 2) {
    removed = false;
    const std::size_t m = pts.size();
    for (std::size_t i = 0; i < m; ++i) {
      if (on_segment(pts[(i + m - 1) % m], pts[i], pts[(i + 1) % m])) {
        pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(i));
        removed = true;
        break;
      }
    }
  }
  return pts;
}

TEST(LargeContours, CollinearCleanupMatchesTheRescan) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> coordinate(0, 3);
  for (int round = 0; round < 20000; ++round) {
    // Points on a small grid repeat lines and positions often.
    Pts pts(3 + rng() % 10);
    for (Point& p : pts) p = Point{coordinate(rng), coordinate(rng)};
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    while (pts.size() > 1 && pts.back() == pts.front()) pts.pop_back();
    if (pts.size() < 3) continue;
    const Pts expected = rescanning_cleanup(pts);
    const auto got = normalize_polygon(IntegerPolygon{"p", pts});
    if (expected.size() < 3) {
      ASSERT_FALSE(got) << "round " << round;
      continue;
    }
    // Whatever follows (validation, winding), the collinear count must agree.
    if (!got) continue;
    std::uint64_t removed = 0;
    for (const auto& w : got->warnings) {
      if (const auto* c = std::get_if<CollinearVerticesRemoved>(&w)) removed = c->count;
    }
    ASSERT_EQ(removed, pts.size() - expected.size()) << "round " << round;
    ASSERT_EQ(got->polygon.points.size(), expected.size()) << "round " << round;
    // The same vertices survive: cleaning the rescan's result changes nothing more.
    const auto reference = normalize_polygon(IntegerPolygon{"p", expected});
    ASSERT_TRUE(reference) << "round " << round;
    ASSERT_EQ(got->polygon.points, reference->polygon.points) << "round " << round;
  }
}

// Twice the triangle's centroid lies strictly inside the contour scaled by
// three (winding number with exact turns).
bool centroid_inside(const Triangle& t, const Pts& contour) {
  const Point c{t.a.x + t.b.x + t.c.x, t.a.y + t.b.y + t.c.y};
  int winding = 0;
  const std::size_t n = contour.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point a{contour[i].x * 3, contour[i].y * 3};
    const Point b{contour[(i + 1) % n].x * 3, contour[(i + 1) % n].y * 3};
    const int side = orient_sign(a, b, c);
    if (side == 0 && std::min(a.x, b.x) <= c.x && c.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= c.y &&
        c.y <= std::max(a.y, b.y)) {
      return false;  // on the boundary
    }
    if (a.y <= c.y) {
      if (b.y > c.y && side > 0) ++winding;
    } else if (b.y <= c.y && side < 0) {
      --winding;
    }
  }
  return winding != 0;
}

// A triangulation covers the contour exactly: as many triangles as the
// contour has corners less two, the same doubled area, every triangle
// inside, no two overlapping.
// Without `full`, only the turns and the area are checked.
void expect_exact_cover(const Pts& pts, const std::vector<Triangle>& triangles, bool full) {
  unsigned __int128 area = 0;
  for (const Triangle& t : triangles) {
    ASSERT_NE(orient_sign(t.a, t.b, t.c), 0);
    area += doubled_polygon_area(IntegerPolygon{"t", {t.a, t.b, t.c}});
    if (full) {
      ASSERT_TRUE(centroid_inside(t, pts));
    }
  }
  ASSERT_TRUE(area == doubled_polygon_area(IntegerPolygon{"p", pts}));
  if (!full) return;
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    for (std::size_t j = i + 1; j < triangles.size(); ++j) {
      const Triangle& s = triangles[i];
      const Triangle& t = triangles[j];
      const auto overlap = polygons_overlap(IntegerPolygon{"s", {s.a, s.b, s.c}}, IntegerPolygon{"t", {t.a, t.b, t.c}});
      ASSERT_TRUE(overlap);
      ASSERT_FALSE(*overlap) << i << " " << j;
    }
  }
}

TEST(LargeContours, TriangulationCoversRandomSimpleContours) {
  std::mt19937_64 rng(99);
  std::size_t checked = 0;
  for (int round = 0; round < 8000; ++round) {
    const Pts pts = random_contour(rng, 4 + rng() % 30, round % 3 == 0 ? 4 : (round % 3 == 1 ? 8 : 60));
    const IntegerPolygon polygon{"p", pts};
    if (!validate_polygon(polygon).empty()) continue;
    const auto t = triangulate_polygon(polygon);
    ASSERT_TRUE(t) << "round " << round;
    std::size_t corners = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      corners += orient_sign(pts[(i + pts.size() - 1) % pts.size()], pts[i], pts[(i + 1) % pts.size()]) != 0 ? 1 : 0;
    }
    EXPECT_LE(t->size(), pts.size() - 2);
    EXPECT_GE(t->size(), corners - 2);
    expect_exact_cover(pts, *t, true);
    ++checked;
  }
  EXPECT_GT(checked, 1000u);
}

// A comb of `teeth` teeth, each 1,000 high, 2 wide, 2 apart, standing on a
// bar 2 high: 4 teeth + 2 vertices, deeply concave.
Pts comb(std::int64_t teeth) {
  Pts pts{{0, 0}};
  const std::int64_t width = 4 * teeth;
  pts.push_back({width, 0});
  for (std::int64_t i = teeth - 1; i >= 0; --i) {
    const std::int64_t x = 4 * i;
    pts.push_back({x + 4, 2});
    pts.push_back({x + 2, 2});
    pts.push_back({x + 2, 1002});
    pts.push_back({x, 1002});
  }
  return pts;
}

TEST(LargeContours, LargestAdmittedCombValidatesAndTriangulates) {
  for (const std::int64_t teeth : {std::int64_t{3}, std::int64_t{24'999}}) {
    const Pts pts = comb(teeth);
    const IntegerPolygon polygon{"comb", pts};
    ASSERT_TRUE(validate_polygon(polygon).empty()) << teeth;
    const auto prepared = prepare_polygon(polygon);
    ASSERT_TRUE(prepared) << describe(prepared.error());
    EXPECT_EQ(prepared->triangles().size(), pts.size() - 2);
    expect_exact_cover(pts, prepared->triangles(), teeth < 10);

    // Touching one tooth to its neighbour is found wherever it is.
    Pts touching = pts;
    touching[pts.size() / 2].x += 2;
    EXPECT_TRUE(reports_self_intersection(touching)) << teeth;
    if (teeth < 10) {
      EXPECT_TRUE(pairwise_self_intersect(touching));
    }
  }
}

}  // namespace
}  // namespace nesting
