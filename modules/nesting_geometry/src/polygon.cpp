// Integer polygons: validation with its fixed message list, the derived data
// of a prepared polygon (area, convexity, edges, ear-clipping triangles,
// bounds), quarter-turn placement, moved bounds and contour length. Every
// product of coordinates is exact; overflow is reported, never wrapped.
#include "nesting_geometry/polygon.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include "exact.hpp"
#include "nesting_common/checked.hpp"
#include "nesting_common/text.hpp"
#include "nesting_common/utf8.hpp"
#include "orientation.hpp"
#include "ring_cleanup.hpp"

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

std::string describe(const PolygonError& error) {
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

// Every pair of non-adjacent edges (i, j >= i + 2, except 0 and n - 1),
// pair by pair. The reference for short contours.
bool edges_self_intersect_by_pairs(const std::vector<Point>& pts) {
  const std::size_t n = pts.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;
      if (segments_intersect(pts[i], pts[(i + 1) % n], pts[j], pts[(j + 1) % n])) return true;
    }
  }
  return false;
}

bool lex_less(Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }

// Sign of (a - o) . (b - o).
int dot_sign(Point o, Point a, Point b) {
  const i128 ax = static_cast<i128>(a.x) - o.x;
  const i128 ay = static_cast<i128>(a.y) - o.y;
  const i128 bx = static_cast<i128>(b.x) - o.x;
  const i128 by = static_cast<i128>(b.y) - o.y;
  return exact::product_difference_sign(ax, bx, -ay, by);
}

// The same answer as edges_self_intersect_by_pairs in O(n log n): a sweep
// over the edges' end points in (x, y) order keeps the edges the sweep line
// crosses ordered from below to above and tests each pair that becomes
// neighbouring (Shamos and Hoey). Before any pair crosses, the order is
// well defined, and the leftmost intersecting pair is neighbouring just
// before its intersection point, so it is tested.
//
// The sweep needs adjacent edges to meet only at their shared vertex. The
// two cases where they do not both imply an intersecting non-adjacent pair
// once there are four or more edges, and are answered first: a zero-length
// edge (its two neighbours share its point) and a spike, where the contour
// turns straight back along itself (the shorter of the two edges ends on
// the longer one, where the next edge starts).
bool edges_self_intersect_by_sweep(const std::vector<Point>& pts) {
  const std::size_t n = pts.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point prev = pts[(i + n - 1) % n];
    const Point cur = pts[i];
    const Point next = pts[(i + 1) % n];
    if (cur == next) return true;
    if (orient_sign(prev, cur, next) == 0 && dot_sign(cur, prev, next) > 0) return true;
  }

  struct Edge {
    Point left;
    Point right;
  };
  std::vector<Edge> edges(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Point a = pts[i];
    const Point b = pts[(i + 1) % n];
    edges[i] = lex_less(a, b) ? Edge{a, b} : Edge{b, a};
  }
  const auto adjacent = [n](std::size_t a, std::size_t b) { return (a + 1) % n == b || (b + 1) % n == a; };
  const auto crossing = [&](std::size_t a, std::size_t b) {
    return !adjacent(a, b) && segments_intersect(edges[a].left, edges[a].right, edges[b].left, edges[b].right);
  };
  // x below y on the sweep line: the edge that starts later is located
  // against the other's line by its left end point, or by its right end
  // point when the left one lies on that line. Collinear edges that reach
  // this point overlap and are caught as neighbours; the index keeps the
  // order strict meanwhile.
  const auto below = [&](std::size_t x, std::size_t y) {
    if (x == y) return false;
    const Edge& ex = edges[x];
    const Edge& ey = edges[y];
    const bool x_later = lex_less(ey.left, ex.left) || (ex.left == ey.left && x > y);
    if (x_later) {
      int o = orient_sign(ey.left, ey.right, ex.left);
      if (o == 0) o = orient_sign(ey.left, ey.right, ex.right);
      return o != 0 ? o < 0 : x < y;
    }
    int o = orient_sign(ex.left, ex.right, ey.left);
    if (o == 0) o = orient_sign(ex.left, ex.right, ey.right);
    return o != 0 ? o > 0 : x < y;
  };

  // Events: an edge enters at its left end point and leaves at its right
  // one; at one point every entry comes before every exit, so edges that
  // only touch there are neighbours for a moment.
  struct Event {
    Point at;
    bool exit;
    std::size_t edge;
  };
  std::vector<Event> events;
  events.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    events.push_back(Event{edges[i].left, false, i});
    events.push_back(Event{edges[i].right, true, i});
  }
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    if (a.at != b.at) return lex_less(a.at, b.at);
    if (a.exit != b.exit) return !a.exit;
    return a.edge < b.edge;
  });

  std::set<std::size_t, decltype(below)> status(below);
  std::vector<std::set<std::size_t, decltype(below)>::iterator> where(n, status.end());
  for (const Event& event : events) {
    if (!event.exit) {
      const auto it = status.insert(event.edge).first;
      where[event.edge] = it;
      if (it != status.begin() && crossing(*std::prev(it), event.edge)) return true;
      if (std::next(it) != status.end() && crossing(event.edge, *std::next(it))) return true;
    } else {
      const auto it = where[event.edge];
      if (it != status.begin() && std::next(it) != status.end() && crossing(*std::prev(it), *std::next(it))) {
        return true;
      }
      status.erase(it);
    }
  }
  return false;
}

// Contours this short are cheaper pair by pair than sorted.
constexpr std::size_t kPairwiseEdgeLimit = 8;

bool edges_self_intersect(const std::vector<Point>& pts) {
  if (pts.size() <= kPairwiseEdgeLimit) return edges_self_intersect_by_pairs(pts);
  return edges_self_intersect_by_sweep(pts);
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
  if (edges_self_intersect(pts)) messages.emplace_back("polygon edges self-intersect");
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

namespace {

// The reflex vertices of the ring, bucketed in a uniform grid over their
// bounding box so that an ear test looks only at the cells its triangle
// covers. A vertex leaves the grid once it no longer turns against the
// contour: clipping only ever narrows a corner, so it never comes back.
class ReflexGrid {
 public:
  ReflexGrid(const std::vector<Point>& points, const std::vector<std::size_t>& members)
      : cell_of_(points.size(), kNone), slot_(points.size(), kNone) {
    live_ = members.size();
    if (members.empty()) return;
    std::vector<Point> member_points;
    member_points.reserve(members.size());
    for (const std::size_t k : members) member_points.push_back(points[k]);
    box_ = point_bounds(member_points);
    // About one member per cell.
    std::size_t side = 1;
    while (side * side < members.size()) ++side;
    side_ = side;
    const u128 width = static_cast<u128>(static_cast<i128>(box_.max_x) - box_.min_x) + 1;
    const u128 height = static_cast<u128>(static_cast<i128>(box_.max_y) - box_.min_y) + 1;
    cell_w_ = (width + side - 1) / side;
    cell_h_ = (height + side - 1) / side;
    cells_.resize(side_ * side_);
    for (const std::size_t k : members) {
      const std::size_t cell = cell_x(points[k].x) + side_ * cell_y(points[k].y);
      cell_of_[k] = cell;
      slot_[k] = cells_[cell].size();
      cells_[cell].push_back(k);
    }
  }

  bool contains(std::size_t k) const { return slot_[k] != kNone; }

  void remove(std::size_t k) {
    if (!contains(k)) return;
    std::vector<std::size_t>& cell = cells_[cell_of_[k]];
    const std::size_t last = cell.back();
    cell[slot_[k]] = last;
    slot_[last] = slot_[k];
    cell.pop_back();
    slot_[k] = kNone;
    --live_;
  }

  // Calls visit(k) for every member in the cells the box [lo, hi] covers,
  // until visit returns true; true when it did.
  template <typename Visit>
  bool any_in(Point lo, Point hi, Visit visit) const {
    if (live_ == 0) return false;
    if (hi.x < box_.min_x || lo.x > box_.max_x || hi.y < box_.min_y || lo.y > box_.max_y) return false;
    const std::size_t x0 = cell_x(std::max(lo.x, box_.min_x));
    const std::size_t x1 = cell_x(std::min(hi.x, box_.max_x));
    const std::size_t y0 = cell_y(std::max(lo.y, box_.min_y));
    const std::size_t y1 = cell_y(std::min(hi.y, box_.max_y));
    for (std::size_t cy = y0; cy <= y1; ++cy) {
      for (std::size_t cx = x0; cx <= x1; ++cx) {
        for (const std::size_t k : cells_[cx + side_ * cy]) {
          if (visit(k)) return true;
        }
      }
    }
    return false;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::size_t cell_x(std::int64_t x) const {
    return static_cast<std::size_t>(static_cast<u128>(static_cast<i128>(x) - box_.min_x) / cell_w_);
  }
  std::size_t cell_y(std::int64_t y) const {
    return static_cast<std::size_t>(static_cast<u128>(static_cast<i128>(y) - box_.min_y) / cell_h_);
  }

  BoundingBox box_{};
  std::size_t side_ = 0;
  u128 cell_w_ = 1;
  u128 cell_h_ = 1;
  std::size_t live_ = 0;
  std::vector<std::vector<std::size_t>> cells_;
  std::vector<std::size_t> cell_of_;
  std::vector<std::size_t> slot_;
};

// p lies on the closed segment a-b.
bool on_segment(Point a, Point b, Point p) { return orient_sign(a, b, p) == 0 && in_closed_box(a, b, p); }

// Ear clipping as first defined: after each clip the scan starts over and
// every remaining vertex is tested against the ear. Cubic at worst; kept as
// the answer of last resort when the indexed clipping finds no ear.
std::expected<std::vector<Triangle>, PolygonError> triangulate_by_rescanning(std::vector<Point> work, int turn,
                                                                             const std::string& id) {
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
    if (!clipped) return std::unexpected(PolygonError::triangulation_failed(id));
  }
  triangles.push_back(Triangle{work[0], work[1], work[2]});
  return triangles;
}

}  // namespace

// Ear clipping on a linked ring, near-linear on simple contours. An ear is
// blocked when another vertex lies in or on its triangle. On a simple ring
// such a vertex exists exactly when a reflex vertex does, or when the ring
// runs from an end of the new diagonal straight along it (the clipped
// ring would fold back on itself): the vertex of the blocking chain nearest
// the ear's tip is reflex. So only reflex vertices are looked up, in a grid
// by the ear's box, plus the two neighbours of the diagonal. After a clip
// the search goes on at the ear's successor instead of starting over, so
// that it moves along the ring and no vertex becomes the apex of a long fan
// of thin triangles whose boxes hold most reflex vertices. Should a full
// round find no ear (a contour that is not simple), the rescanning form
// answers.
std::expected<std::vector<Triangle>, PolygonError> triangulate_polygon(const IntegerPolygon& polygon) {
  std::vector<Point> work = polygon.points;

  // Collinear corners (including spikes) carry no area; drop them first.
  ring_cleanup::remove_marked_vertices(work, 3, [](Point prev, Point cur, Point next) {
    return orient_sign(prev, cur, next) == 0;
  });
  if (work.size() < 3) return std::unexpected(PolygonError::triangulation_failed(polygon.id));

  const int turn = exact::shoelace(work).sign() > 0 ? 1 : -1;
  const std::size_t count = work.size();
  std::vector<Triangle> triangles;
  triangles.reserve(count - 2);
  std::vector<std::size_t> prev(count);
  std::vector<std::size_t> next(count);
  for (std::size_t i = 0; i < count; ++i) {
    prev[i] = (i + count - 1) % count;
    next[i] = (i + 1) % count;
  }
  const auto reflex = [&](std::size_t i) { return orient_sign(work[prev[i]], work[i], work[next[i]]) * turn < 0; };
  std::vector<std::size_t> reflex_vertices;
  for (std::size_t i = 0; i < count; ++i) {
    if (reflex(i)) reflex_vertices.push_back(i);
  }
  ReflexGrid grid(work, reflex_vertices);

  const auto is_ear = [&](std::size_t i) {
    const std::size_t ip = prev[i];
    const std::size_t in = next[i];
    const Point a = work[ip];
    const Point b = work[i];
    const Point c = work[in];
    if (orient_sign(a, b, c) != turn) return false;
    if (next[in] != ip && on_segment(c, a, work[next[in]])) return false;
    if (prev[ip] != in && on_segment(a, c, work[prev[ip]])) return false;
    const Point lo{std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y})};
    const Point hi{std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y})};
    return !grid.any_in(lo, hi, [&](std::size_t k) {
      if (k == ip || k == i || k == in) return false;
      const Point p = work[k];
      return orient_sign(b, c, p) * turn >= 0 && orient_sign(c, a, p) * turn >= 0 &&
             orient_sign(a, b, p) * turn >= 0;
    });
  };

  std::size_t remaining = count;
  std::size_t cur = 0;
  std::size_t misses = 0;
  while (remaining > 3) {
    if (misses >= remaining) return triangulate_by_rescanning(std::move(work), turn, polygon.id);
    if (!is_ear(cur)) {
      ++misses;
      cur = next[cur];
      continue;
    }
    const std::size_t ip = prev[cur];
    const std::size_t in = next[cur];
    triangles.push_back(Triangle{work[ip], work[cur], work[in]});
    next[ip] = in;
    prev[in] = ip;
    grid.remove(cur);
    if (grid.contains(ip) && !reflex(ip)) grid.remove(ip);
    if (grid.contains(in) && !reflex(in)) grid.remove(in);
    --remaining;
    misses = 0;
    cur = in;
  }
  triangles.push_back(Triangle{work[prev[cur]], work[cur], work[next[cur]]});
  return triangles;
}

BoundingBox point_bounds(std::span<const Point> points) {
  BoundingBox box{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const Point& p : points) {
    box.min_x = std::min(box.min_x, p.x);
    box.min_y = std::min(box.min_y, p.y);
    box.max_x = std::max(box.max_x, p.x);
    box.max_y = std::max(box.max_y, p.y);
  }
  return box;
}

std::expected<PreparedPolygon, PolygonError> prepare_polygon(IntegerPolygon polygon) {
  if (auto ok = require_valid_polygon(polygon); !ok) return std::unexpected(ok.error());
  PreparedPolygon prepared;
  prepared.bounds_ = point_bounds(polygon.points);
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
