// Exact collision and clearance tests: separating axes for convex pairs,
// prepared ear-clipping triangles for the rest, and segment-to-segment
// distances compared as squares so that no division or rounding occurs.
// Touching never counts as a collision; a distance equal to the clearance
// passes.
#include "nesting_geometry/collision.hpp"

#include <algorithm>
#include <array>

#include "exact.hpp"

namespace nesting {

using exact::Wide;

namespace {

// A point widened to 128 bits, offset already added. Inside the coordinate
// limit, so every projection below fits easily in 128 bits.
struct P128 {
  i128 x = 0;
  i128 y = 0;
};

P128 widen(Point p, Point offset = {}) {
  return P128{static_cast<i128>(p.x) + offset.x, static_cast<i128>(p.y) + offset.y};
}

bool boxes_overlap_strictly(const BoundingBox& a, const BoundingBox& b) {
  return b.min_y < a.max_y && a.min_x < b.max_x && b.min_x < a.max_x && a.min_y < b.max_y;
}

// Range of the projections of `count` points (got by index) onto (nx, ny).
template <typename Get>
std::pair<i128, i128> project_range(i128 nx, i128 ny, std::size_t count, Get get) {
  i128 lo = 0;
  i128 hi = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const P128 p = get(k);
    const i128 v = nx * p.x + ny * p.y;
    if (k == 0 || v < lo) lo = v;
    if (k == 0 || v > hi) hi = v;
  }
  return {lo, hi};
}

// Whether the axis normal to the edge s-e separates the two point sets;
// equal extremes count as separated.
template <typename GetA, typename GetB>
bool axis_separates(P128 s, P128 e, std::size_t na, GetA get_a, std::size_t nb, GetB get_b) {
  const i128 nx = s.y - e.y;
  const i128 ny = e.x - s.x;
  const auto [min_a, max_a] = project_range(nx, ny, na, get_a);
  const auto [min_b, max_b] = project_range(nx, ny, nb, get_b);
  return min_b >= max_a || min_a >= max_b;
}

bool triangles_overlap(const std::array<P128, 3>& t, const std::array<P128, 3>& u) {
  const auto get_t = [&](std::size_t k) { return t[k]; };
  const auto get_u = [&](std::size_t k) { return u[k]; };
  for (std::size_t k = 0; k < 3; ++k) {
    if (axis_separates(t[k], t[(k + 1) % 3], 3, get_t, 3, get_u)) return false;
  }
  for (std::size_t k = 0; k < 3; ++k) {
    if (axis_separates(u[k], u[(k + 1) % 3], 3, get_t, 3, get_u)) return false;
  }
  return true;
}

std::array<P128, 3> widen(const Triangle& t, Point offset = {}) {
  return {widen(t.a, offset), widen(t.b, offset), widen(t.c, offset)};
}

struct TriangleBox {
  std::int64_t min_x, min_y, max_x, max_y;
};

TriangleBox triangle_box(const Triangle& t) {
  return {std::min({t.a.x, t.b.x, t.c.x}), std::min({t.a.y, t.b.y, t.c.y}), std::max({t.a.x, t.b.x, t.c.x}),
          std::max({t.a.y, t.b.y, t.c.y})};
}

// Whether the interiors of box `a` and of box `b` moved by (dx, dy) meet.
bool boxes_meet_strictly(const TriangleBox& a, const TriangleBox& b, i128 dx, i128 dy) {
  return b.min_y + dy < a.max_y && a.min_x < b.max_x + dx && b.min_x + dx < a.max_x && a.min_y < b.max_y + dy;
}

// Two triangles whose interiors meet have boxes whose interiors meet, so a
// pair (or a triangle against the whole other set) whose boxes at most touch
// is passed without the axis tests, which would find it separated too. The
// boxes are compared in the first set's frame, shifted by the offsets'
// difference.
bool triangle_sets_overlap(const std::vector<Triangle>& a, Point a_offset, const std::vector<Triangle>& b,
                           Point b_offset) {
  if (a.empty() || b.empty()) return false;
  const i128 dx = static_cast<i128>(b_offset.x) - a_offset.x, dy = static_cast<i128>(b_offset.y) - a_offset.y;
  TriangleBox all_b = triangle_box(b.front());
  for (const Triangle& tb : b) {
    const TriangleBox t = triangle_box(tb);
    all_b = {std::min(all_b.min_x, t.min_x), std::min(all_b.min_y, t.min_y), std::max(all_b.max_x, t.max_x),
             std::max(all_b.max_y, t.max_y)};
  }
  for (const Triangle& ta : a) {
    const TriangleBox box_a = triangle_box(ta);
    if (!boxes_meet_strictly(box_a, all_b, dx, dy)) continue;
    const auto wa = widen(ta, a_offset);
    for (const Triangle& tb : b) {
      if (!boxes_meet_strictly(box_a, triangle_box(tb), dx, dy)) continue;
      if (triangles_overlap(wa, widen(tb, b_offset))) return true;
    }
  }
  return false;
}

// Projection range of raw 64-bit points, exact for any input.
std::pair<Wide, Wide> wide_range(i128 nx, i128 ny, std::span<const Point> points) {
  Wide lo;
  Wide hi;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const Wide v = Wide::product(nx, points[k].x) + Wide::product(ny, points[k].y);
    if (k == 0 || v < lo) lo = v;
    if (k == 0 || v > hi) hi = v;
  }
  return {lo, hi};
}

bool wide_axes_separate(std::span<const Point> edges_of, std::span<const Point> a, std::span<const Point> b) {
  const std::size_t n = edges_of.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point s = edges_of[i];
    const Point e = edges_of[(i + 1) % n];
    const i128 nx = static_cast<i128>(s.y) - e.y;
    const i128 ny = static_cast<i128>(e.x) - s.x;
    const auto [min_a, max_a] = wide_range(nx, ny, a);
    const auto [min_b, max_b] = wide_range(nx, ny, b);
    if (min_b >= max_a || min_a >= max_b) return true;
  }
  return false;
}

struct PointSegmentOutcome {
  bool ok = false;      // no overflow
  bool passes = false;  // distance at least the clearance
};

// Whether p is at least sqrt(clearance_sq) away from the segment s-e.
PointSegmentOutcome point_keeps_clearance(Point p, Point s, Point e, i128 clearance_sq) {
  const i128 dx = static_cast<i128>(e.x) - s.x;
  const i128 dy = static_cast<i128>(e.y) - s.y;
  const i128 px = static_cast<i128>(p.x) - s.x;
  const i128 py = static_cast<i128>(p.y) - s.y;
  const auto sum_of_products = [](i128 a, i128 b, i128 c, i128 d) -> std::optional<i128> {
    const auto ab = exact::mul(a, b);
    const auto cd = exact::mul(c, d);
    if (!ab || !cd) return std::nullopt;
    return exact::add(*ab, *cd);
  };
  const auto t = sum_of_products(px, dx, py, dy);
  const auto len_sq = sum_of_products(dx, dx, dy, dy);
  if (!t || !len_sq) return {};
  if (*t <= 0 || *t >= *len_sq) {
    i128 qx = px;
    i128 qy = py;
    if (*t > 0) {
      qx = static_cast<i128>(p.x) - e.x;
      qy = static_cast<i128>(p.y) - e.y;
    }
    const auto dist_sq = sum_of_products(qx, qx, qy, qy);
    if (!dist_sq) return {};
    return {true, *dist_sq >= clearance_sq};
  }
  const auto a = exact::mul(dx, py);
  const auto b = exact::mul(dy, px);
  if (!a || !b) return {};
  const auto cross = exact::sub(*a, *b);
  if (!cross) return {};
  const auto cross_sq = exact::mul(*cross, *cross);
  const auto bound = exact::mul(clearance_sq, *len_sq);
  if (!cross_sq || !bound) return {};
  return {true, *cross_sq >= *bound};
}

bool outside_limit(std::int64_t v) { return v < -SAFE_COORDINATE_LIMIT || v > SAFE_COORDINATE_LIMIT; }

// An end point moved by its offset, inside the coordinate limit.
std::optional<Point> moved_point(Point p, Point offset) {
  Point out;
  if (__builtin_add_overflow(p.x, offset.x, &out.x) || __builtin_add_overflow(p.y, offset.y, &out.y)) {
    return std::nullopt;
  }
  if (outside_limit(out.x) || outside_limit(out.y)) return std::nullopt;
  return out;
}

}  // namespace

bool convex_polygons_separated(std::span<const Point> a, std::span<const Point> b) {
  if (a.empty() || b.empty()) return true;
  return wide_axes_separate(a, a, b) || wide_axes_separate(b, a, b);
}

std::expected<bool, PolygonError> polygons_overlap(const IntegerPolygon& a, const IntegerPolygon& b) {
  if (auto ok = require_valid_polygon(a); !ok) return std::unexpected(ok.error());
  if (auto ok = require_valid_polygon(b); !ok) return std::unexpected(ok.error());
  if (!boxes_overlap_strictly(point_bounds(a.points), point_bounds(b.points))) return false;
  if (is_convex_polygon(a.points) && is_convex_polygon(b.points)) {
    return !convex_polygons_separated(a.points, b.points);
  }
  auto ta = triangulate_polygon(a);
  if (!ta) return std::unexpected(ta.error());
  auto tb = triangulate_polygon(b);
  if (!tb) return std::unexpected(tb.error());
  return triangle_sets_overlap(*ta, Point{}, *tb, Point{});
}

std::expected<bool, PolygonError> placed_polygons_overlap(const PreparedPolygon& a, Point a_offset,
                                                          const PreparedPolygon& b, Point b_offset) {
  const auto box_a = translate_prepared_bounds(a, a_offset.x, a_offset.y);
  if (!box_a) return std::unexpected(box_a.error());
  const auto box_b = translate_prepared_bounds(b, b_offset.x, b_offset.y);
  if (!box_b) return std::unexpected(box_b.error());
  if (!boxes_overlap_strictly(*box_a, *box_b)) return false;

  if (a.convex() && b.convex()) {
    const auto& pa = a.polygon().points;
    const auto& pb = b.polygon().points;
    const auto get_a = [&](std::size_t k) { return widen(pa[k], a_offset); };
    const auto get_b = [&](std::size_t k) { return widen(pb[k], b_offset); };
    // Edge normals do not depend on the offset.
    for (const Segment& e : a.edges()) {
      if (axis_separates(widen(e.start), widen(e.end), pa.size(), get_a, pb.size(), get_b)) return false;
    }
    for (const Segment& e : b.edges()) {
      if (axis_separates(widen(e.start), widen(e.end), pa.size(), get_a, pb.size(), get_b)) return false;
    }
    return true;
  }
  return triangle_sets_overlap(a.triangles(), a_offset, b.triangles(), b_offset);
}

std::expected<bool, PolygonError> segments_keep_clearance(Point p1, Point p2, Point p3, Point p4,
                                                          std::uint64_t clearance) {
  if (segments_intersect(p1, p2, p3, p4)) return false;
  const auto clearance_sq = exact::mul(static_cast<i128>(clearance), static_cast<i128>(clearance));
  if (!clearance_sq) return std::unexpected(PolygonError::arithmetic_overflow());
  const std::array<std::array<Point, 3>, 4> checks{{{p1, p3, p4}, {p2, p3, p4}, {p3, p1, p2}, {p4, p1, p2}}};
  for (const auto& [p, s, e] : checks) {
    const PointSegmentOutcome outcome = point_keeps_clearance(p, s, e, *clearance_sq);
    if (!outcome.ok) return std::unexpected(PolygonError::arithmetic_overflow());
    if (!outcome.passes) return false;
  }
  return true;
}

std::expected<bool, PolygonError> polygons_keep_clearance(const IntegerPolygon& a, const IntegerPolygon& b,
                                                          std::uint64_t clearance) {
  if (auto ok = require_valid_polygon(a); !ok) return std::unexpected(ok.error());
  if (auto ok = require_valid_polygon(b); !ok) return std::unexpected(ok.error());
  const auto overlap = polygons_overlap(a, b);
  if (!overlap) return std::unexpected(overlap.error());
  if (*overlap) return false;
  if (clearance == 0) return true;
  if (clearance > static_cast<std::uint64_t>(SAFE_COORDINATE_LIMIT)) {
    return std::unexpected(PolygonError::arithmetic_overflow());
  }
  const auto& pa = a.points;
  const auto& pb = b.points;
  for (std::size_t i = 0; i < pa.size(); ++i) {
    for (std::size_t j = 0; j < pb.size(); ++j) {
      const auto keeps =
          segments_keep_clearance(pa[i], pa[(i + 1) % pa.size()], pb[j], pb[(j + 1) % pb.size()], clearance);
      if (!keeps) return std::unexpected(keeps.error());
      if (!*keeps) return false;
    }
  }
  return true;
}

std::expected<bool, PolygonError> placed_polygons_keep_clearance(const PreparedPolygon& a, Point a_offset,
                                                                 const PreparedPolygon& b, Point b_offset,
                                                                 std::uint64_t clearance) {
  const auto overlap = placed_polygons_overlap(a, a_offset, b, b_offset);
  if (!overlap) return std::unexpected(overlap.error());
  if (*overlap) return false;
  if (clearance == 0) return true;
  if (clearance > static_cast<std::uint64_t>(SAFE_COORDINATE_LIMIT)) {
    return std::unexpected(PolygonError::arithmetic_overflow());
  }
  // Two segments whose boxes lie at least the clearance apart along an axis
  // keep it (their distance is at least that gap), and inside the coordinate
  // limit their test cannot overflow, so such pairs are passed untested.
  const std::int64_t c = static_cast<std::int64_t>(clearance);
  for (const Segment& ea : a.edges()) {
    const auto a1 = moved_point(ea.start, a_offset);
    const auto a2 = moved_point(ea.end, a_offset);
    if (!a1 || !a2) return std::unexpected(PolygonError::arithmetic_overflow());
    const std::int64_t ax0 = std::min(a1->x, a2->x), ax1 = std::max(a1->x, a2->x);
    const std::int64_t ay0 = std::min(a1->y, a2->y), ay1 = std::max(a1->y, a2->y);
    for (const Segment& eb : b.edges()) {
      const auto b1 = moved_point(eb.start, b_offset);
      const auto b2 = moved_point(eb.end, b_offset);
      if (!b1 || !b2) return std::unexpected(PolygonError::arithmetic_overflow());
      if (std::min(b1->x, b2->x) - ax1 >= c || ax0 - std::max(b1->x, b2->x) >= c ||
          std::min(b1->y, b2->y) - ay1 >= c || ay0 - std::max(b1->y, b2->y) >= c)
        continue;
      const auto keeps = segments_keep_clearance(*a1, *a2, *b1, *b2, clearance);
      if (!keeps) return std::unexpected(keeps.error());
      if (!*keeps) return false;
    }
  }
  return true;
}

}  // namespace nesting
