// Monotone-chain convex hull and the convex no-fit polygon, the hull of
// all vertex differences plus the clearance square's corners, built by
// merging the edges of the polygons' hulls by direction. Turn tests are
// exact in 128 bits.
#include "nesting_geometry/convex.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "nesting_common/int128.hpp"

namespace nesting {

namespace {

// Sign of the turn p -> q -> r: positive for a left turn (y up).
int turn(Point p, Point q, Point r) {
  const i128 cross = (static_cast<i128>(q.x) - p.x) * (static_cast<i128>(r.y) - p.y) -
                     (static_cast<i128>(q.y) - p.y) * (static_cast<i128>(r.x) - p.x);
  return cross > 0 ? 1 : (cross < 0 ? -1 : 0);
}

bool point_less(Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }

struct Step {
  i128 x = 0;
  i128 y = 0;
};

// 0 for a direction in [0, pi), 1 for [pi, 2 pi).
int half_of(Step e) { return (e.y < 0 || (e.y == 0 && e.x < 0)) ? 1 : 0; }

// Whether e turns before f counter-clockwise from the +x direction.
bool turns_before(Step e, Step f) {
  const int he = half_of(e), hf = half_of(f);
  if (he != hf) return he < hf;
  return e.x * f.y - e.y * f.x > 0;
}

// Appends the edges of a counter-clockwise strictly convex ring, walked
// from its lowest (then leftmost) vertex, and returns that vertex: its edge
// directions then rise through [0, 2 pi).
Point append_edges(const std::vector<Point>& ring, std::vector<Step>& edges) {
  std::size_t start = 0;
  for (std::size_t k = 1; k < ring.size(); ++k)
    if (ring[k].y < ring[start].y || (ring[k].y == ring[start].y && ring[k].x < ring[start].x)) start = k;
  const std::size_t n = ring.size();
  for (std::size_t k = 0; k < n; ++k) {
    const Point a = ring[(start + k) % n], b = ring[(start + k + 1) % n];
    edges.push_back(Step{static_cast<i128>(b.x) - a.x, static_cast<i128>(b.y) - a.y});
  }
  return ring[start];
}

// The hull of every sum of one vertex of each ring, as convex_hull gives it
// (from the smallest point by (x, y), counter-clockwise, no collinear
// points): the Minkowski sum of the rings' hulls, whose edges are theirs
// merged by direction (parallel ones joined) from the sum of their lowest
// vertices. The rings have at least three corners that are not collinear.
std::vector<Point> hull_of_sums(std::span<const std::vector<Point>> rings) {
  // Each ring's edges come in order of direction: merged one ring at a time.
  std::vector<Step> edges, ring_edges, merged;
  i128 x = 0, y = 0;
  for (const std::vector<Point>& ring : rings) {
    ring_edges.clear();
    const Point low = append_edges(ring, ring_edges);
    x += low.x, y += low.y;
    merged.clear();
    std::merge(edges.begin(), edges.end(), ring_edges.begin(), ring_edges.end(), std::back_inserter(merged), turns_before);
    edges.swap(merged);
  }
  std::vector<Point> out;
  out.reserve(edges.size());
  for (std::size_t k = 0; k < edges.size();) {
    out.push_back(Point{static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)});
    Step e = edges[k++];
    // Same direction: neither turns before the other.
    while (k < edges.size() && !turns_before(e, edges[k])) x += edges[k].x, y += edges[k].y, ++k;
    x += e.x, y += e.y;
  }
  std::rotate(out.begin(), std::min_element(out.begin(), out.end(), point_less), out.end());
  return out;
}

// The corners of a valid convex ring, counter-clockwise: its collinear
// points dropped (a valid ring repeats no adjacent point and does not turn
// back on itself, so a point with no turn lies within a straight side),
// reversed when the ring runs clockwise. The same corners as its hull.
std::vector<Point> convex_corners(const std::vector<Point>& ring) {
  const std::size_t n = ring.size();
  std::vector<Point> out;
  out.reserve(n);
  int sign = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int s = turn(ring[(i + n - 1) % n], ring[i], ring[(i + 1) % n]);
    if (s == 0) continue;
    out.push_back(ring[i]);
    sign = s;
  }
  if (sign < 0) std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<Point> convex_hull(std::span<const Point> points) {
  std::vector<Point> sorted(points.begin(), points.end());
  if (sorted.size() < 2) return sorted;
  std::stable_sort(sorted.begin(), sorted.end(), point_less);
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (sorted.size() < 3) return sorted;

  std::vector<Point> lower;
  for (Point p : sorted) {
    while (lower.size() >= 2 && turn(lower[lower.size() - 2], lower.back(), p) <= 0) lower.pop_back();
    lower.push_back(p);
  }
  std::vector<Point> upper;
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    while (upper.size() >= 2 && turn(upper[upper.size() - 2], upper.back(), *it) <= 0) upper.pop_back();
    upper.push_back(*it);
  }
  lower.pop_back();
  upper.pop_back();
  lower.insert(lower.end(), upper.begin(), upper.end());
  return lower;
}

std::expected<IntegerPolygon, PolygonError> convex_no_fit_polygon(const IntegerPolygon& a, const IntegerPolygon& b,
                                                                   std::uint64_t clearance) {
  if (auto ok = require_valid_polygon(a); !ok) return std::unexpected(ok.error());
  if (auto ok = require_valid_polygon(b); !ok) return std::unexpected(ok.error());
  if (!is_convex_polygon(a.points)) return std::unexpected(PolygonError::not_convex(a.id));
  if (!is_convex_polygon(b.points)) return std::unexpected(PolygonError::not_convex(b.id));
  if (clearance > static_cast<std::uint64_t>(SAFE_COORDINATE_LIMIT))
    return std::unexpected(PolygonError::arithmetic_overflow());

  // Validated coordinates and the clearance lie within the coordinate
  // limit, so every vertex sum fits in 64 bits and every cross product of
  // edge vectors in 128.
  const std::int64_t c = static_cast<std::int64_t>(clearance);
  std::vector<std::vector<Point>> rings;
  rings.push_back(convex_corners(a.points));
  std::vector<Point> minus_b = convex_corners(b.points);
  for (Point& q : minus_b) q = Point{-q.x, -q.y};
  rings.push_back(std::move(minus_b));
  if (c > 0) rings.push_back({{-c, -c}, {c, -c}, {c, c}, {-c, c}});
  IntegerPolygon result;
  result.id = "nfp:" + a.id + ":" + b.id + ":clearance:" + std::to_string(clearance);
  result.points = hull_of_sums(rings);
  return result;
}

}  // namespace nesting
