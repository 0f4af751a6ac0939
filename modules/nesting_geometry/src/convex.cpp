// Monotone-chain convex hull and the convex no-fit polygon built from the
// hull of all vertex differences (plus the clearance square's corners).
// Every sum is checked; turn tests are exact in 128 bits.
#include "nesting_geometry/convex.hpp"

#include <algorithm>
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

  const std::int64_t c = static_cast<std::int64_t>(clearance);
  std::vector<Point> offsets;
  if (c > 0) {
    offsets = {{-c, -c}, {c, -c}, {c, c}, {-c, c}};
  } else {
    offsets = {{0, 0}};
  }
  std::size_t count = 0;
  if (__builtin_mul_overflow(a.points.size(), b.points.size(), &count) ||
      __builtin_mul_overflow(count, offsets.size(), &count))
    return std::unexpected(PolygonError::arithmetic_overflow());

  std::vector<Point> candidates;
  candidates.reserve(count);
  for (Point p : a.points) {
    for (Point q : b.points) {
      Point d;
      if (__builtin_sub_overflow(p.x, q.x, &d.x) || __builtin_sub_overflow(p.y, q.y, &d.y))
        return std::unexpected(PolygonError::arithmetic_overflow());
      for (Point s : offsets) {
        Point e;
        if (__builtin_add_overflow(d.x, s.x, &e.x) || __builtin_add_overflow(d.y, s.y, &e.y))
          return std::unexpected(PolygonError::arithmetic_overflow());
        candidates.push_back(e);
      }
    }
  }
  IntegerPolygon result;
  result.id = "nfp:" + a.id + ":" + b.id + ":clearance:" + std::to_string(clearance);
  result.points = convex_hull(candidates);
  return result;
}

}  // namespace nesting
