// Integer polygons: validation with its fixed message list, the derived data
// of a prepared polygon (area, convexity, edges, ear-clipping triangles,
// bounds), quarter-turn placement, moved bounds and contour length. Every
// product of coordinates is exact; overflow is reported, never wrapped.
#include "nesting_geometry/polygon.hpp"

#include <algorithm>
#include <utility>

#include "exact.hpp"
#include "nesting_common/checked.hpp"
#include "nesting_common/text.hpp"
#include "nesting_common/utf8.hpp"

namespace nesting {


PolygonError PolygonError::invalid_polygon(std::string detail) {
  return PolygonError{Kind::InvalidPolygon, std::move(detail)};
}
PolygonError PolygonError::not_convex(std::string polygon_id) {
  return PolygonError{Kind::NotConvex, std::move(polygon_id)};
}
PolygonError PolygonError::triangulation_failed(std::string polygon_id) {
  return PolygonError{Kind::TriangulationFailed, std::move(polygon_id)};
}
PolygonError PolygonError::arithmetic_overflow() { return PolygonError{Kind::ArithmeticOverflow, {}}; }

std::string display_polygon_error(const PolygonError& error) {
  switch (error.kind) {
    case PolygonError::Kind::InvalidPolygon: return "invalid polygon: " + error.detail;
    case PolygonError::Kind::NotConvex: return "polygon must be convex: " + error.detail;
    case PolygonError::Kind::TriangulationFailed: return "polygon triangulation failed: " + error.detail;
    case PolygonError::Kind::ArithmeticOverflow: return "integer polygon arithmetic overflow";
  }
  return "integer polygon arithmetic overflow";
}

namespace {

bool in_closed_box(Point a, Point b, Point p) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

bool within_limit(std::int64_t v) { return v >= -SAFE_COORDINATE_LIMIT && v <= SAFE_COORDINATE_LIMIT; }

// Largest r with r * r <= value, by bisection; 0 and 1 are their own roots.
u128 integer_sqrt_floor(u128 value) {
  if (value <= 1) return value;
  u128 lo = 1;
  u128 hi = std::min<u128>(value, static_cast<u128>(kU64Max));
  while (lo < hi) {
    const u128 mid = lo + (hi - lo + 1) / 2;
    if (value / mid >= mid) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

}  // namespace

int orient_sign(Point p, Point q, Point r) {
  const i128 ax = static_cast<i128>(q.x) - p.x;
  const i128 ay = static_cast<i128>(q.y) - p.y;
  const i128 bx = static_cast<i128>(r.x) - p.x;
  const i128 by = static_cast<i128>(r.y) - p.y;
  return exact::product_difference_sign(ax, by, ay, bx);
}

bool segments_intersect(Point p1, Point p2, Point p3, Point p4) {
  const int o1 = orient_sign(p1, p2, p3);
  const int o2 = orient_sign(p1, p2, p4);
  const int o3 = orient_sign(p3, p4, p1);
  const int o4 = orient_sign(p3, p4, p2);
  if (o1 != 0 && o2 != 0 && o1 != o2 && o3 != 0 && o4 != 0 && o3 != o4) return true;
  if (o1 == 0 && in_closed_box(p1, p2, p3)) return true;
  if (o2 == 0 && in_closed_box(p1, p2, p4)) return true;
  if (o3 == 0 && in_closed_box(p3, p4, p1)) return true;
  if (o4 == 0 && in_closed_box(p3, p4, p2)) return true;
  return false;
}

std::vector<std::string> validate_polygon(const IntegerPolygon& polygon) {
  std::vector<std::string> messages;
  const auto& pts = polygon.points;
  const std::size_t n = pts.size();
  if (utf8::is_blank(polygon.id)) messages.emplace_back("polygon id must not be empty");
  if (n < 3) messages.emplace_back("polygon must contain at least three vertices");
  bool duplicate = n < 2 || pts.front() == pts.back();
  for (std::size_t i = 0; !duplicate && i + 1 < n; ++i) duplicate = pts[i] == pts[i + 1];
  if (duplicate) messages.emplace_back("polygon contains duplicate adjacent vertices");
  if (n < 3 || exact::shoelace(pts).sign() == 0) messages.emplace_back("polygon area must be non-zero");
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;
      if (segments_intersect(pts[i], pts[(i + 1) % n], pts[j], pts[(j + 1) % n])) {
        messages.emplace_back("polygon edges self-intersect");
        return messages;
      }
    }
  }
  return messages;
}

std::expected<void, PolygonError> require_valid_polygon(const IntegerPolygon& polygon) {
  const auto messages = validate_polygon(polygon);
  if (!messages.empty()) {
    return std::unexpected(PolygonError::invalid_polygon(polygon.id + " (" + join_messages(messages) + ")"));
  }
  for (const Point& p : polygon.points) {
    if (!within_limit(p.x) || !within_limit(p.y)) return std::unexpected(PolygonError::arithmetic_overflow());
  }
  return {};
}

unsigned __int128 doubled_polygon_area(const IntegerPolygon& polygon) {
  return exact::shoelace(polygon.points).saturated_magnitude();
}

bool is_convex_polygon(std::span<const Point> points) {
  const std::size_t n = points.size();
  if (n < 3) return false;
  int expected = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int s = orient_sign(points[i], points[(i + 1) % n], points[(i + 2) % n]);
    if (s == 0) continue;
    if (expected == 0) {
      expected = s;
    } else if (s != expected) {
      return false;
    }
  }
  return expected != 0;
}

std::vector<Segment> polygon_edges(const IntegerPolygon& polygon) {
  const auto& pts = polygon.points;
  std::vector<Segment> edges;
  edges.reserve(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) edges.push_back(Segment{pts[i], pts[(i + 1) % pts.size()]});
  return edges;
}

std::expected<std::vector<Triangle>, PolygonError> triangulate_polygon(const IntegerPolygon& polygon) {
  std::vector<Point> work = polygon.points;

  // Collinear corners (including spikes) carry no area; drop them first.
  bool removed = true;
  while (removed && work.size() > 3) {
    removed = false;
    const std::size_t m = work.size();
    for (std::size_t i = 0; i < m; ++i) {
      if (orient_sign(work[(i + m - 1) % m], work[i], work[(i + 1) % m]) == 0) {
        work.erase(work.begin() + static_cast<std::ptrdiff_t>(i));
        removed = true;
        break;
      }
    }
  }
  if (work.size() < 3) return std::unexpected(PolygonError::triangulation_failed(polygon.id));

  const int turn = exact::shoelace(work).sign() > 0 ? 1 : -1;
  std::vector<Triangle> triangles;
  triangles.reserve(work.size() - 2);
  while (work.size() > 3) {
    const std::size_t m = work.size();
    bool clipped = false;
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t ip = (i + m - 1) % m;
      const std::size_t in = (i + 1) % m;
      const Point prev = work[ip];
      const Point cur = work[i];
      const Point next = work[in];
      if (orient_sign(prev, cur, next) != turn) continue;
      bool blocked = false;
      for (std::size_t k = 0; k < m && !blocked; ++k) {
        if (k == ip || k == i || k == in) continue;
        const Point p = work[k];
        const int s1 = orient_sign(cur, next, p) * turn;
        const int s2 = orient_sign(next, prev, p) * turn;
        const int s3 = orient_sign(prev, cur, p) * turn;
        blocked = s1 >= 0 && s2 >= 0 && s3 >= 0;
      }
      if (blocked) continue;
      triangles.push_back(Triangle{prev, cur, next});
      work.erase(work.begin() + static_cast<std::ptrdiff_t>(i));
      clipped = true;
      break;
    }
    if (!clipped) return std::unexpected(PolygonError::triangulation_failed(polygon.id));
  }
  triangles.push_back(Triangle{work[0], work[1], work[2]});
  return triangles;
}

std::expected<PreparedPolygon, PolygonError> prepare_polygon(IntegerPolygon polygon) {
  if (auto ok = require_valid_polygon(polygon); !ok) return std::unexpected(ok.error());
  PreparedPolygon prepared;
  BoundingBox box{polygon.points[0].x, polygon.points[0].y, polygon.points[0].x, polygon.points[0].y};
  for (const Point& p : polygon.points) {
    box.min_x = std::min(box.min_x, p.x);
    box.min_y = std::min(box.min_y, p.y);
    box.max_x = std::max(box.max_x, p.x);
    box.max_y = std::max(box.max_y, p.y);
  }
  prepared.bounds_ = box;
  prepared.convex_ = is_convex_polygon(polygon.points);
  prepared.edges_ = polygon_edges(polygon);
  auto triangles = triangulate_polygon(polygon);
  if (!triangles) return std::unexpected(triangles.error());
  prepared.triangles_ = std::move(*triangles);
  prepared.polygon_ = std::move(polygon);
  return prepared;
}

std::optional<IntegerPolygon> orient_and_translate_polygon(const IntegerPolygon& polygon, std::uint8_t quarter_turns,
                                                           std::int64_t dx, std::int64_t dy) {
  if (quarter_turns > 3) return std::nullopt;
  IntegerPolygon out;
  out.id = polygon.id;
  out.points.reserve(polygon.points.size());
  for (const Point& p : polygon.points) {
    std::int64_t x = p.x;
    std::int64_t y = p.y;
    std::int64_t neg_x = 0;
    std::int64_t neg_y = 0;
    switch (quarter_turns) {
      case 1:
        if (__builtin_sub_overflow(std::int64_t{0}, p.y, &neg_y)) return std::nullopt;
        x = neg_y;
        y = p.x;
        break;
      case 2:
        if (__builtin_sub_overflow(std::int64_t{0}, p.x, &neg_x)) return std::nullopt;
        if (__builtin_sub_overflow(std::int64_t{0}, p.y, &neg_y)) return std::nullopt;
        x = neg_x;
        y = neg_y;
        break;
      case 3:
        if (__builtin_sub_overflow(std::int64_t{0}, p.x, &neg_x)) return std::nullopt;
        x = p.y;
        y = neg_x;
        break;
      default: break;
    }
    Point moved;
    if (__builtin_add_overflow(x, dx, &moved.x) || __builtin_add_overflow(y, dy, &moved.y)) return std::nullopt;
    out.points.push_back(moved);
  }
  return out;
}

std::expected<BoundingBox, PolygonError> translate_prepared_bounds(const PreparedPolygon& polygon, std::int64_t dx,
                                                                   std::int64_t dy) {
  const BoundingBox& b = polygon.bounds();
  BoundingBox out;
  if (__builtin_add_overflow(b.min_x, dx, &out.min_x) || __builtin_add_overflow(b.min_y, dy, &out.min_y) ||
      __builtin_add_overflow(b.max_x, dx, &out.max_x) || __builtin_add_overflow(b.max_y, dy, &out.max_y)) {
    return std::unexpected(PolygonError::arithmetic_overflow());
  }
  if (!within_limit(out.min_x) || !within_limit(out.min_y) || !within_limit(out.max_x) || !within_limit(out.max_y)) {
    return std::unexpected(PolygonError::arithmetic_overflow());
  }
  return out;
}

std::expected<std::uint64_t, PolygonError> polygon_contour_length(const IntegerPolygon& polygon) {
  if (auto ok = require_valid_polygon(polygon); !ok) return std::unexpected(ok.error());
  std::uint64_t total = 0;
  const auto& pts = polygon.points;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Point a = pts[i];
    const Point b = pts[(i + 1) % pts.size()];
    const u128 dx = exact::magnitude(static_cast<i128>(b.x) - a.x);
    const u128 dy = exact::magnitude(static_cast<i128>(b.y) - a.y);
    u128 dx2;
    u128 dy2;
    u128 squared;
    if (__builtin_mul_overflow(dx, dx, &dx2) || __builtin_mul_overflow(dy, dy, &dy2) ||
        __builtin_add_overflow(dx2, dy2, &squared)) {
      return std::unexpected(PolygonError::arithmetic_overflow());
    }
    u128 root = integer_sqrt_floor(squared);
    if (root * root != squared) root += 1;
    if (root > static_cast<u128>(kU64Max)) return std::unexpected(PolygonError::arithmetic_overflow());
    const auto sum = checked_add(total, static_cast<std::uint64_t>(root));
    if (!sum) return std::unexpected(PolygonError::arithmetic_overflow());
    total = *sum;
  }
  return total;
}

}  // namespace nesting
