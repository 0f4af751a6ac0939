// The polygon branching scheme: variants in the search frame, convex pieces
// and no-fit pieces, the bottom-left placement with its exact acceptance,
// nodes, guides, order, bound, dominance and conversion to solutions.
#include "packing_kit/irregular_scheme.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "nesting_common/fnv1a.hpp"
#include "nesting_geometry/collision.hpp"
#include "nesting_geometry/convex.hpp"
#include "packing_kit/task_runner.hpp"

namespace kit::irregular {
namespace {

using nesting::i128;

i128 cross(Point o, Point a, Point b) {
  return (static_cast<i128>(a.x) - o.x) * (static_cast<i128>(b.y) - o.y) -
         (static_cast<i128>(a.y) - o.y) * (static_cast<i128>(b.x) - o.x);
}

i128 signed_area_twice(const std::vector<Point>& ring) {
  i128 sum = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Point& a = ring[i];
    const Point& b = ring[(i + 1) % ring.size()];
    sum += static_cast<i128>(a.x) * b.y - static_cast<i128>(b.x) * a.y;
  }
  return sum;
}

i128 floor_div(i128 a, i128 b) {
  i128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

void box_of(const std::vector<Point>& pts, Length& x0, Length& y0, Length& x1, Length& y1) {
  x0 = x1 = pts.front().x;
  y0 = y1 = pts.front().y;
  for (const Point& p : pts) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
}

BranchingScheme::Piece make_piece(std::vector<Point> points) {
  BranchingScheme::Piece piece;
  piece.points = std::move(points);
  box_of(piece.points, piece.x0, piece.y0, piece.x1, piece.y1);
  // Inside the box every coordinate difference is at most its width or
  // height, so a cross product of two such differences is below 2·w·h.
  const i128 w = static_cast<i128>(piece.x1) - piece.x0 + 2, h = static_cast<i128>(piece.y1) - piece.y0 + 2;
  piece.narrow = 2 * w * h < static_cast<i128>(std::numeric_limits<std::int64_t>::max());
  const std::size_t n = piece.points.size();
  piece.sides.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Point o = piece.points[(i + n - 1) % n], p = piece.points[i];
    const Length dx = p.x - o.x, dy = p.y - o.y;
    piece.sides.push_back({dx, dy, (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy)});
  }
  return piece;
}

// Merges two counter-clockwise convex rings that share the edge a→b in the
// first and b→a in the second; none when they share no edge or the union is
// not convex.
std::optional<std::vector<Point>> merge_convex(const std::vector<Point>& p, const std::vector<Point>& q) {
  const std::size_t n = p.size(), m = q.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point a = p[i], b = p[(i + 1) % n];
    for (std::size_t j = 0; j < m; ++j) {
      if (!(q[j] == b && q[(j + 1) % m] == a)) continue;
      // p from b around to a, then q from a (exclusive) around to b (exclusive).
      std::vector<Point> merged;
      for (std::size_t k = 0; k < n; ++k) merged.push_back(p[(i + 1 + k) % n]);
      for (std::size_t k = 2; k < m; ++k) merged.push_back(q[(j + k) % m]);
      if (!nesting::is_convex_polygon(merged)) return std::nullopt;
      // A convex union: drop collinear points by its hull.
      return nesting::convex_hull(merged);
    }
  }
  return std::nullopt;
}

// Convex pieces of a counter-clockwise simple ring: the ring itself when
// convex, else its triangles (those given, or its own triangulation) merged
// greedily while the union stays convex: each piece absorbs the later ones
// it can before the next piece is tried.
std::vector<std::vector<Point>> convex_pieces(const std::vector<Point>& ring, const std::string& id,
                                              const std::vector<nesting::Triangle>* given) {
  if (nesting::is_convex_polygon(ring)) return {nesting::convex_hull(ring)};
  std::vector<nesting::Triangle> own;
  if (given == nullptr) {
    auto triangles = nesting::triangulate_polygon(nesting::IntegerPolygon{id, ring});
    if (!triangles) throw std::runtime_error(nesting::describe(triangles.error()));
    own = std::move(*triangles);
    given = &own;
  }
  std::vector<std::vector<Point>> pieces;
  for (const nesting::Triangle& t : *given) {
    std::vector<Point> tri{t.a, t.b, t.c};
    if (signed_area_twice(tri) < 0) std::reverse(tri.begin(), tri.end());
    if (signed_area_twice(tri) != 0) pieces.push_back(std::move(tri));
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    bool grew = true;
    while (grew) {
      grew = false;
      for (std::size_t j = i + 1; j < pieces.size(); ++j) {
        if (auto merged = merge_convex(pieces[i], pieces[j])) {
          pieces[i] = std::move(*merged);
          pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(j));
          grew = true;
          break;
        }
      }
    }
  }
  return pieces;
}

// A ring up to translation: moved to its box corner, started at its least
// point.
std::vector<Point> canonical(const std::vector<Point>& ring) {
  Length x0, y0, x1, y1;
  box_of(ring, x0, y0, x1, y1);
  std::vector<Point> out;
  for (const Point& p : ring) out.push_back(Point{p.x - x0, p.y - y0});
  const auto least = std::min_element(out.begin(), out.end(), [](Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  std::rotate(out.begin(), least, out.end());
  return out;
}

bool strictly_inside(const BranchingScheme::Piece& piece, Point offset, Point t) {
  const Point local{t.x - offset.x, t.y - offset.y};
  if (!(local.x > piece.x0 && local.x < piece.x1 && local.y > piece.y0 && local.y < piece.y1)) return false;
  const std::vector<Point>& pts = piece.points;
  const std::size_t n = pts.size();
  if (piece.narrow) {
    // Every difference lies within the piece's box: 64 bits hold the products.
    Point o = pts[n - 1];
    for (std::size_t i = 0; i < n; ++i) {
      const BranchingScheme::Piece::Side& e = piece.sides[i];
      if (e.dx * (local.y - o.y) - e.dy * (local.x - o.x) <= 0) return false;
      o = pts[i];
    }
    return true;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (cross(pts[i], pts[(i + 1) % n], local) <= 0) return false;
  return true;
}

// Whether every point within 1 on each axis of the segment t-u lies
// strictly inside the piece moved by offset: on each piece edge e, the cross
// products of both ends exceed |e.x| + |e.y| (the most a unit step on each
// axis can take from them; the piece is convex, so the ends settle the
// segment). The caller has checked that both ends lie in the piece's box
// shrunk by 1, which the 64-bit products of a narrow piece rely on.
bool holds_with_margin(const BranchingScheme::Piece& piece, Point offset, Point t, Point u) {
  const Point a{t.x - offset.x, t.y - offset.y}, b{u.x - offset.x, u.y - offset.y};
  const std::vector<Point>& pts = piece.points;
  const std::size_t n = pts.size();
  if (piece.narrow) {
    Point o = pts[n - 1];
    for (std::size_t i = 0; i < n; ++i) {
      const BranchingScheme::Piece::Side& e = piece.sides[i];
      if (e.dx * (a.y - o.y) - e.dy * (a.x - o.x) <= e.margin || e.dx * (b.y - o.y) - e.dy * (b.x - o.x) <= e.margin)
        return false;
      o = pts[i];
    }
    return true;
  }
  Point o = pts[n - 1];
  for (std::size_t i = 0; i < n; ++i) {
    const Point p = pts[i];
    const Length margin = piece.sides[i].margin;
    if (cross(o, p, a) <= margin || cross(o, p, b) <= margin) return false;
    o = p;
  }
  return true;
}

bool fits_64(i128 v) {
  return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

// The floor of a / b and whether b divides a, for b > 0: in 64 bits when
// both fit (the usual case), else in 128.
std::pair<i128, bool> floor_quotient(i128 a, i128 b) {
  if (fits_64(a) && fits_64(b)) {
    const std::int64_t x = static_cast<std::int64_t>(a), y = static_cast<std::int64_t>(b);
    std::int64_t q = x / y;
    const std::int64_t r = x % y;
    if (r != 0 && x < 0) --q;
    return {q, r == 0};
  }
  return {floor_div(a, b), a % b == 0};
}

// The three cross products of a segment crossing: 64 bits when every
// difference is below 2^31 (each product below 2^62), else 128.
i128 cross_of(Point u, Point w, bool small) {
  if (small) return u.x * w.y - u.y * w.x;
  return cross(Point{0, 0}, u, w);
}

// Calls visit with the integer points around the crossing of the segments
// a-b and c-d, if they cross.
template <class Visit>
void segment_crossing(Point a, Point b, Point c, Point d, Visit&& visit) {
  const Point ba{b.x - a.x, b.y - a.y}, dc{d.x - c.x, d.y - c.y}, ca{c.x - a.x, c.y - a.y};
  constexpr Length kSmall = Length{1} << 31;
  auto small_value = [](Length v) { return v > -kSmall && v < kSmall; };
  const bool small = small_value(ba.x) && small_value(ba.y) && small_value(dc.x) && small_value(dc.y) &&
                     small_value(ca.x) && small_value(ca.y);
  const i128 den = cross_of(ba, dc, small);
  if (den == 0) return;
  const i128 tn = cross_of(ca, dc, small);
  const i128 un = cross_of(ca, ba, small);
  if (den > 0 ? (tn < 0 || tn > den || un < 0 || un > den) : (tn > 0 || tn < den || un > 0 || un < den)) return;
  i128 px = static_cast<i128>(a.x) * den + (static_cast<i128>(b.x) - a.x) * tn;
  i128 py = static_cast<i128>(a.y) * den + (static_cast<i128>(b.y) - a.y) * tn;
  i128 dd = den;
  if (dd < 0) px = -px, py = -py, dd = -dd;
  const auto [fx, ix] = floor_quotient(px, dd);
  const auto [fy, iy] = floor_quotient(py, dd);
  visit(Point{static_cast<Length>(fx), static_cast<Length>(fy)});
  if (!ix) visit(Point{static_cast<Length>(fx + 1), static_cast<Length>(fy)});
  if (!iy) visit(Point{static_cast<Length>(fx), static_cast<Length>(fy + 1)});
  if (!ix && !iy) visit(Point{static_cast<Length>(fx + 1), static_cast<Length>(fy + 1)});
}

constexpr double kNoGuide = 0.0;

// Schemes of at most this many variants find their no-fit lists in a table
// indexed by the variant pair (at most 512 KiB of slots) rather than in the
// locked map alone.
constexpr std::size_t kDenseNfpVariants = 256;

// The searches of one node's bin share threads when they are several and
// their items in the bin, summed over the searches, reach this: a search in
// a bin of a few items takes a few microseconds, less than handing it over.
constexpr std::size_t kParallelSearchWork = 24;

// Thrown by the no-fit list building when the stop probe answers true, and
// caught by the children() entries, which then give no children.
struct ExpansionStopped {};

}  // namespace

BranchingScheme::Node::~Node() {
  std::shared_ptr<const Node> next = std::move(parent);
  // Only the last owner of an ancestor takes its parent over; use_count 1
  // means no other node or handle can still reach it.
  while (next && next.use_count() == 1) {
    std::shared_ptr<const Node> after = std::move(const_cast<Node&>(*next).parent);
    next = std::move(after);
  }
}

BranchingScheme::BranchingScheme(const Instance& instance, BranchingSchemeParameters parameters)
    : instance_(&instance), params_(parameters) {
  if (params_.guide_id > 5) throw std::invalid_argument("invalid polygon guide " + std::to_string(params_.guide_id));
  if (params_.direction > 7) throw std::invalid_argument("invalid polygon direction " + std::to_string(params_.direction));
  if (!std::isfinite(params_.approximation_ratio) || params_.approximation_ratio < 0)
    throw std::invalid_argument("invalid polygon approximation ratio");
  const Instance& inst = *instance_;

  auto add_variant = [&](ItemTypeId j, Rotation r, bool free) {
    const ItemType& item = inst.item_type(j);
    std::vector<Point> ring;
    ring.reserve(item.ring.size());
    for (const Point& p : item.ring) ring.push_back(to_frame(rotate_point(p, r)));
    if (signed_area_twice(ring) < 0) std::reverse(ring.begin(), ring.end());
    Variant v;
    v.item_type = j;
    v.rotation = r;
    v.free = free;
    v.area = item.area();
    const std::string id = "item " + std::to_string(j);
    auto prepared = nesting::prepare_polygon(nesting::IntegerPolygon{id, ring});
    if (!prepared) throw std::invalid_argument("invalid polygon item type " + std::to_string(j));
    v.exact = std::make_shared<const nesting::PreparedPolygon>(std::move(*prepared));
    box_of(ring, v.ex0, v.ey0, v.ex1, v.ey1);
    std::vector<Point> shape = ring;
    bool approximated = false;
    if (params_.approximation_ratio > 0 && !nesting::is_convex_polygon(ring)) {
      std::vector<Point> hull = nesting::convex_hull(ring);
      const double hull_area = static_cast<double>(signed_area_twice(hull));
      if (hull_area <= (1.0 + params_.approximation_ratio) * static_cast<double>(item.area_twice)) {
        shape = std::move(hull);
        approximated = true;
      }
    }
    box_of(shape, v.x0, v.y0, v.x1, v.y1);
    // The prepared ring's triangles serve when the search shape is the ring.
    for (auto& piece : convex_pieces(shape, id, approximated ? nullptr : &v.exact->triangles()))
      v.pieces.push_back(make_piece(std::move(piece)));
    variants_.push_back(std::move(v));
    return static_cast<std::int32_t>(variants_.size() - 1);
  };

  free_variants_.resize(inst.number_of_item_types());
  for (ItemTypeId j = 0; j < inst.number_of_item_types(); ++j) {
    std::vector<std::vector<Point>> seen;
    std::vector<Rotation> done;
    for (const Rotation& r : inst.item_type(j).rotations) {
      if (std::find(done.begin(), done.end(), r) != done.end()) continue;
      done.push_back(r);
      const std::int32_t v = add_variant(j, r, true);
      std::vector<Point> ring = variants_[v].exact->polygon().points;
      std::vector<Point> key = canonical(ring);
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
        variants_[v].collapsed = true;
      } else {
        seen.push_back(std::move(key));
        free_variants_[j].push_back(v);
      }
    }
    most_children_ += free_variants_[j].size();
  }

  frames_.resize(inst.number_of_bin_types());
  fixed_by_type_.resize(inst.number_of_bin_types());
  fixed_area_by_type_.assign(inst.number_of_bin_types(), 0.0);
  for (BinTypeId b = 0; b < inst.number_of_bin_types(); ++b) {
    const BinType& bin = inst.bin_type(b);
    const Point c0 = to_frame(Point{0, 0});
    const Point c1 = to_frame(Point{bin.width, bin.height});
    Frame& frame = frames_[b];
    frame = Frame{std::min(c0.x, c1.x), std::min(c0.y, c1.y), std::max(c0.x, c1.x), std::max(c0.y, c1.y),
                  bin.item_bin_spacing};
    // The exact clearance test is implied by the no-fit test (exact_fit)
    // for a positive item spacing within the geometry's coordinate limit,
    // when every ring the bin can hold lies within that limit too: the
    // placed items lie inside the frame, the fixed ones are checked below.
    const Length c = inst.item_item_spacing();
    auto within = [](Length v) { return v >= -nesting::SAFE_COORDINATE_LIMIT && v <= nesting::SAFE_COORDINATE_LIMIT; };
    frame.spacing_by_no_fit = c > 0 && within(c) && frame.spacing >= 0 && within(frame.x0) && within(frame.y0) && within(frame.x1) &&
                              within(frame.y1);
    for (const FixedItem& f : bin.fixed_items) {
      std::int32_t v = -1;
      for (std::size_t k = 0; k < variants_.size(); ++k)
        if (variants_[k].item_type == f.item_type && variants_[k].rotation == f.rotation) v = static_cast<std::int32_t>(k);
      if (v < 0) v = add_variant(f.item_type, f.rotation, false);
      const Point at = to_frame(f.position);
      fixed_by_type_[b].emplace_back(v, at);
      fixed_area_by_type_[b] += inst.item_type(f.item_type).area();
      const Variant& u = variants_[v];
      const i128 x0 = static_cast<i128>(at.x) + u.ex0, x1 = static_cast<i128>(at.x) + u.ex1;
      const i128 y0 = static_cast<i128>(at.y) + u.ey0, y1 = static_cast<i128>(at.y) + u.ey1;
      const i128 limit = nesting::SAFE_COORDINATE_LIMIT;
      if (x0 < -limit || y0 < -limit || x1 > limit || y1 > limit) frame.spacing_by_no_fit = false;
    }
  }
  for (std::size_t pos = 0; pos < inst.number_of_bins(); ++pos)
    if (!fixed_by_type_[inst.bin_type_of_position(pos)].empty()) fixed_bins_ = static_cast<std::int64_t>(pos) + 1;
  for (BinTypeId b = 0; b < inst.number_of_bin_types(); ++b) {
    if (inst.bin_type(b).copies_min <= 0) continue;
    std::size_t first = 0;
    while (inst.bin_type_of_position(first) != b) ++first;
    minimum_bins_ = std::max(minimum_bins_, static_cast<std::int64_t>(first) + inst.bin_type(b).copies_min);
  }
  std::int64_t copies = 0;
  for (ItemTypeId j = 0; j < inst.number_of_item_types(); ++j) copies += inst.item_type(j).copies;
  if (copies > 0) {
    mean_area_ = inst.total_item_area() / static_cast<double>(copies);
    mean_profit_ = inst.total_item_profit() / static_cast<double>(copies);
  }
  if (variants_.size() <= kDenseNfpVariants) {
    const std::size_t slots = variants_.size() * variants_.size();
    nfp_table_ = std::make_unique<std::atomic<const Nfp*>[]>(slots);
    for (std::size_t k = 0; k < slots; ++k) nfp_table_[k].store(nullptr, std::memory_order_relaxed);
  }
}

Point BranchingScheme::to_frame(Point p) const {
  const Length x = (params_.direction & 2) ? -p.x : p.x;
  const Length y = (params_.direction & 4) ? -p.y : p.y;
  return (params_.direction & 1) ? Point{y, x} : Point{x, y};
}

Point BranchingScheme::from_frame(Point p) const {
  const Point q = (params_.direction & 1) ? Point{p.y, p.x} : p;
  return Point{(params_.direction & 2) ? -q.x : q.x, (params_.direction & 4) ? -q.y : q.y};
}

const BranchingScheme::Nfp& BranchingScheme::nfp(std::int32_t fixed, std::int32_t moving, std::uint64_t* hits) const {
  auto count_hit = [&] {
    if (hits != nullptr) ++*hits;
    else nfp_hits_.fetch_add(1, std::memory_order_relaxed);
  };
  // The table's slot, read without the lock: a list once stored is never
  // changed or dropped while the scheme lives.
  std::atomic<const Nfp*>* slot = nullptr;
  if (nfp_table_) {
    slot = &nfp_table_[static_cast<std::size_t>(fixed) * variants_.size() + static_cast<std::size_t>(moving)];
    if (const Nfp* known = slot->load(std::memory_order_acquire)) {
      count_hit();
      return *known;
    }
  }
  const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(fixed)) << 32) |
                            static_cast<std::uint32_t>(moving);
  {
    std::lock_guard<std::mutex> lock(nfp_mutex_);
    if (auto it = nfp_cache_.find(key); it != nfp_cache_.end()) {
      count_hit();
      if (slot != nullptr) slot->store(it->second.get(), std::memory_order_release);
      return *it->second;
    }
  }
  nfp_misses_.fetch_add(1, std::memory_order_relaxed);
  // The work below grows with the product of the two rings' piece counts
  // (and its square for the corners), so the stop probe is asked once per
  // row of each loop.
  auto result = std::make_shared<Nfp>();
  const std::uint64_t spacing = static_cast<std::uint64_t>(instance_->item_item_spacing());
  for (const Piece& a : variants_[fixed].pieces) {
    poll_stop();
    for (const Piece& b : variants_[moving].pieces) {
      auto sum = nesting::convex_no_fit_polygon(nesting::IntegerPolygon{"a", a.points},
                                                nesting::IntegerPolygon{"b", b.points}, spacing);
      if (!sum) throw std::runtime_error(nesting::describe(sum.error()));
      result->pieces.push_back(make_piece(std::move(sum->points)));
    }
  }
  const auto& pieces = result->pieces;
  auto keep = [&](Point t) {
    for (const Piece& piece : pieces)
      if (strictly_inside(piece, Point{0, 0}, t)) return;
    result->corners.push_back(t);
  };
  for (const Piece& piece : pieces) {
    poll_stop();
    for (const Point& t : piece.points) keep(t);
  }
  // Edges with both ends strictly inside one piece lie inside the union
  // (the pieces are convex); the others may carry its boundary.
  for (const Piece& piece : pieces) {
    poll_stop();
    const std::size_t n = piece.points.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Point a = piece.points[i], b = piece.points[(i + 1) % n];
      bool inner = false;
      for (const Piece& other : pieces)
        if (&other != &piece && strictly_inside(other, Point{0, 0}, a) && strictly_inside(other, Point{0, 0}, b)) {
          inner = true;
          break;
        }
      if (!inner) result->edges.emplace_back(a, b);
    }
  }
  for (std::size_t p = 0; p < result->edges.size(); ++p) {
    poll_stop();
    for (std::size_t q = p + 1; q < result->edges.size(); ++q) {
      const auto& [a, b] = result->edges[p];
      const auto& [c, d] = result->edges[q];
      if (std::max(a.x, b.x) < std::min(c.x, d.x) || std::max(c.x, d.x) < std::min(a.x, b.x)) continue;
      if (std::max(a.y, b.y) < std::min(c.y, d.y) || std::max(c.y, d.y) < std::min(a.y, b.y)) continue;
      segment_crossing(a, b, c, d, keep);
    }
  }
  std::sort(result->corners.begin(), result->corners.end(), [](Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  std::stable_sort(result->edges.begin(), result->edges.end(), [](const auto& e, const auto& f) {
    return std::max(e.first.x, e.second.x) < std::max(f.first.x, f.second.x);
  });
  result->corners.erase(std::unique(result->corners.begin(), result->corners.end()), result->corners.end());
  if (!result->pieces.empty()) {
    const Piece& first = result->pieces.front();
    result->x0 = first.x0, result->y0 = first.y0, result->x1 = first.x1, result->y1 = first.y1;
    for (const Piece& piece : result->pieces) {
      result->x0 = std::min(result->x0, piece.x0), result->y0 = std::min(result->y0, piece.y0);
      result->x1 = std::max(result->x1, piece.x1), result->y1 = std::max(result->y1, piece.y1);
    }
  }
  std::lock_guard<std::mutex> lock(nfp_mutex_);
  const Nfp& kept = *nfp_cache_.emplace(key, std::move(result)).first->second;
  if (slot != nullptr) slot->store(&kept, std::memory_order_release);
  return kept;
}

bool BranchingScheme::exact_fit(std::span<const Placed> contents, const Frame& frame, std::int32_t v, Point at) const {
  const Variant& var = variants_[v];
  const i128 s = frame.spacing;
  if (static_cast<i128>(at.x) + var.ex0 < frame.x0 + s || static_cast<i128>(at.x) + var.ex1 > frame.x1 - s) return false;
  if (static_cast<i128>(at.y) + var.ey0 < frame.y0 + s || static_cast<i128>(at.y) + var.ey1 > frame.y1 - s) return false;
  // Passed without the pairwise test when the frame allows it. The caller
  // has found `at` outside the open interior of every no-fit piece of each
  // item p. Such a piece is A - B + S for a convex piece A of p's search
  // shape, a convex piece B of the variant's and S the square [-c, c]²
  // (the hull of the sums of their vertices, exact in integers), and its
  // open interior holds exactly the offsets whose L∞ distance to A - B is
  // below c. So any point of p's pieces and any point of the variant's lie
  // at least c apart in L∞, hence at least c apart in the plane. The pieces
  // cover the true rings (a ring's triangles merged, or its hull, which
  // contains it), so the rings lie at least c apart: they are disjoint,
  // their convex parts or triangles are separated along one of their edge
  // normals (touching counts as separated there), no two of their edges
  // meet, and every end point lies at least c from every other edge, which
  // the exact test compares as squares, equality passing. Inside the
  // coordinate limit (frame.spacing_by_no_fit) every square there fits in
  // 128 bits and no bound fails, so the exact test can only accept. With no
  // spacing the pieces may touch and the test runs.
  if (frame.spacing_by_no_fit) return true;
  const Length c = instance_->item_item_spacing();
  for (const Placed& p : contents) {
    const Variant& u = variants_[p.variant];
    // Boxes farther apart than the spacing along an axis keep it.
    if (at.x + var.ex0 >= p.position.x + u.ex1 + c || p.position.x + u.ex0 >= at.x + var.ex1 + c) continue;
    if (at.y + var.ey0 >= p.position.y + u.ey1 + c || p.position.y + u.ey0 >= at.y + var.ey1 + c) continue;
    auto clear = nesting::placed_polygons_keep_clearance(*var.exact, at, *u.exact, p.position, static_cast<std::uint64_t>(c));
    if (!clear || !*clear) return false;
  }
  return true;
}

// One bottom-left search of a variant in a bin, in named steps: the
// inner-fit rectangle, the obstacle pieces and their grid, the boundary
// edges that may carry candidates, the first candidates, and the sweep that
// tests candidates in (x, y) order. The working lists are kept per thread
// between searches, so that a placement does not allocate them anew.
//
// A search may start from what an earlier search of the variant in the same
// bin proved (Known): every candidate made by the first `since` items alone
// (their corners, their edges' crossings with each other and with the
// inner-fit sides, and the inner-fit corners) that comes before `from` was
// found infeasible then, and items only shrink the feasible set, so such
// candidates are left out; candidates that involve a later item are all
// made and tested. The answer is the least feasible candidate either way.
class BranchingScheme::Placement {
 public:
  Placement(const BranchingScheme& scheme, const std::vector<Placed>& contents, const Frame& frame, std::int32_t v,
            const Known* known)
      : s_(scheme), contents_(contents), frame_(frame), v_(v), w_(scratch()), known_(known) {}
  Placement(const Placement&) = delete;
  Placement& operator=(const Placement&) = delete;
  // The no-fit lists stay alive only for one search.
  ~Placement() = default;

  bool run(Point& out) {
    if (!inner_fit()) return false;
    gather_obstacles();
    index_obstacles();
    gather_edges();
    seed_candidates();
    return sweep(out);
  }

  // The edges known to bring no candidate after the search: those known
  // before it and those it found buried or outside the inner-fit
  // rectangle; the earlier list itself when it found none.
  std::shared_ptr<const Buried> buried_after() const {
    std::shared_ptr<const Buried> before = known_ != nullptr ? known_->buried : nullptr;
    if (!gathered_) return before;
    const std::vector<Edge>* lists[] = {&w_.edges, &w_.spent_edges};
    bool found = !w_.outside.empty();
    for (const std::vector<Edge>* list : lists)
      for (std::size_t k = 0; !found && k < list->size(); ++k) found = (*list)[k].buried == 1;
    if (!found) return before;
    auto out = std::make_shared<Buried>();
    out->bits.assign((edge_count_ + 63) / 64, 0);
    if (before != nullptr)
      std::copy_n(before->bits.begin(), std::min(before->bits.size(), out->bits.size()), out->bits.begin());
    for (const std::vector<Edge>* list : lists)
      for (const Edge& e : *list)
        if (e.buried == 1) out->bits[e.id / 64] |= std::uint64_t{1} << (e.id % 64);
    for (const std::uint32_t id : w_.outside) out->bits[id / 64] |= std::uint64_t{1} << (id % 64);
    return out;
  }

 private:
  struct Obstacle {
    const Piece* piece;
    Point offset;
    Length x0, y0, x1, y1;
  };
  struct Edge {
    Point a, b;
    Length x0, y0, x1, y1;
    std::uint32_t item;
    std::uint32_t id;     // its number through the bin's items (Buried)
    bool old;             // made by an item the known search saw
    std::int8_t buried;   // 0: not asked yet, 1: buried, 2: not buried
  };
  // An edge as the partner scan reads it: where it starts, its y range,
  // its place in the sweep's order and its item.
  struct Partner {
    Length x0, y0, y1;
    std::uint32_t index, item;
  };
  struct Box {
    Length x0, y0, x1, y1;
  };
  // A candidate in the inner-fit rectangle as one unsigned number that
  // orders as its point does in (x, y): the offsets from the rectangle's
  // low corner, x above y. The heap then compares without branching.
  using Key = unsigned __int128;
  static std::uint64_t offset(Length v, Length lo) { return static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(lo); }
  Key key_of(Point t) const { return (static_cast<Key>(offset(t.x, lx_)) << 64) | offset(t.y, ly_); }
  Point point_of(Key k) const {
    return Point{static_cast<Length>(static_cast<std::uint64_t>(lx_) + static_cast<std::uint64_t>(k >> 64)),
                 static_cast<Length>(static_cast<std::uint64_t>(ly_) + static_cast<std::uint64_t>(k))};
  }
  // The cells an obstacle's box meets: x0..x1 × y0..y1.
  struct Cells {
    std::size_t x0, x1, y0, y1;
  };
  struct Scratch {
    std::vector<std::vector<Partner>> bands;
    std::vector<std::uint32_t> band_from;  // per band: its first entry after the reached edge
    std::vector<const Nfp*> held;
    std::vector<Obstacle> obstacles;
    std::vector<Cells> cells;
    std::vector<std::uint32_t> start, fill;
    // The cells' lists in one array: each entry's box and obstacle, apart,
    // so that a cell's scan reads the boxes alone, in sequence.
    std::vector<Box> boxes;
    std::vector<std::uint32_t> members;
    std::vector<Edge> edges;
    std::vector<Edge> spent_edges;       // old edges kept only for the later items' edges
    std::vector<std::uint32_t> outside;  // edges found outside the inner-fit rectangle
    std::vector<Key> candidates;
  };
  static Scratch& scratch() {
    thread_local Scratch s;
    return s;
  }
  static bool less(Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }
  bool inside_window(Point t) const { return t.x >= lx_ && t.x <= hx_ && t.y >= ly_ && t.y <= hy_; }
  bool old_item(std::size_t item) const { return known_ != nullptr && item < known_->since; }

  // The reference points that keep the variant's search shape inside the
  // bin shrunk by its spacing; false when there are none.
  bool inner_fit() {
    const Variant& var = s_.variants_[v_];
    lx_ = frame_.x0 + frame_.spacing - var.x0, hx_ = frame_.x1 - frame_.spacing - var.x1;
    ly_ = frame_.y0 + frame_.spacing - var.y0, hy_ = frame_.y1 - frame_.spacing - var.y1;
    return lx_ <= hx_ && ly_ <= hy_;
  }

  // The no-fit pieces of the bin's items, moved to their items, that reach
  // into the inner-fit rectangle (a piece blocks only its open interior).
  // With a known point, every candidate lies at or beyond it along x or
  // within 1 of a later item's pieces (the box `fresh`), so an old piece
  // that ends before the point and stays clear of that box holds none and
  // is left out; it buries no edge that is kept either (such an edge would
  // end before the point and meet the box).
  void gather_obstacles() {
    w_.held.clear();
    w_.obstacles.clear();
    std::uint64_t hits = 0;
    for (const Placed& p : contents_) w_.held.push_back(&s_.nfp(p.variant, v_, &hits));
    if (hits != 0) s_.nfp_hits_.fetch_add(hits, std::memory_order_relaxed);
    fresh_ = false;
    for (std::size_t item = 0; item < contents_.size(); ++item) {
      if (old_item(item)) continue;
      const Point at = contents_[item].position;
      const Nfp& n = *w_.held[item];
      if (n.pieces.empty()) continue;
      const Length x0 = n.x0 + at.x - 1, y0 = n.y0 + at.y - 1, x1 = n.x1 + at.x + 1, y1 = n.y1 + at.y + 1;
      if (!fresh_) fx0_ = x0, fy0_ = y0, fx1_ = x1, fy1_ = y1, fresh_ = true;
      fx0_ = std::min(fx0_, x0), fy0_ = std::min(fy0_, y0), fx1_ = std::max(fx1_, x1), fy1_ = std::max(fy1_, y1);
    }
    for (std::size_t item = 0; item < contents_.size(); ++item) {
      const Placed& p = contents_[item];
      const Nfp& n = *w_.held[item];
      const bool old = old_item(item);
      if (old && behind(n.x0 + p.position.x, n.y0 + p.position.y, n.x1 + p.position.x, n.y1 + p.position.y)) continue;
      for (const Piece& piece : n.pieces) {
        const Length x0 = piece.x0 + p.position.x, y0 = piece.y0 + p.position.y;
        const Length x1 = piece.x1 + p.position.x, y1 = piece.y1 + p.position.y;
        if (!(x0 < hx_ && x1 > lx_ && y0 < hy_ && y1 > ly_)) continue;
        if (old && behind(x0, y0, x1, y1)) continue;
        // Written in place, field by field (see gather_edges).
        Obstacle& o = w_.obstacles.emplace_back();
        o.piece = &piece, o.offset = p.position, o.x0 = x0, o.y0 = y0, o.x1 = x1, o.y1 = y1;
      }
    }
  }
  // Whether a box ends before the known point along x and stays clear of
  // the later items' box.
  bool behind(Length x0, Length y0, Length x1, Length y1) const {
    if (known_ == nullptr || x1 >= known_->from.x) return false;
    return !meets_fresh(x0, y0, x1, y1);
  }
  bool meets_fresh(Length x0, Length y0, Length x1, Length y1) const {
    return fresh_ && x1 >= fx0_ && x0 <= fx1_ && y1 >= fy0_ && y0 <= fy1_;
  }

  // The cell of a coordinate in a grid over the inner-fit rectangle: its
  // offset from the rectangle's low side shifted right, so that each axis
  // has at most `side` cells. Any cell function that grows with the
  // coordinate serves: an obstacle whose open interior holds a point is
  // listed in that point's cell.
  static std::size_t cell(Length v, Length lo, Length hi, int shift) {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(std::clamp(v, lo, hi) - lo) >> shift);
  }
  std::size_t cell_of(Point t) const { return cell(t.x, lx_, hx_, sx_) * ny_ + cell(t.y, ly_, hy_, sy_); }
  // The least shift that leaves at most `side` cells along a span.
  static int shift_for(Length lo, Length hi, std::size_t side) {
    const std::uint64_t last = static_cast<std::uint64_t>(hi - lo);
    int shift = 0;
    while ((last >> shift) + 1 > side) ++shift;
    return shift;
  }

  // The grid, each cell listing the obstacles whose box meets it, so that a
  // candidate is tested against few pieces. Cell lists in one array, so
  // that a cell's scan reads its boxes in sequence: start[c] .. start[c + 1]
  // index `boxes` and `members`.
  void index_obstacles() {
    const std::vector<Obstacle>& obstacles = w_.obstacles;
    const std::size_t side =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::sqrt(static_cast<double>(obstacles.size()))), 1, 48);
    sx_ = shift_for(lx_, hx_, side), sy_ = shift_for(ly_, hy_, side);
    const std::size_t nx = cell(hx_, lx_, hx_, sx_) + 1;
    ny_ = cell(hy_, ly_, hy_, sy_) + 1;
    std::vector<std::uint32_t>& start = w_.start;
    std::vector<std::uint32_t>& members = w_.members;
    std::vector<Box>& boxes = w_.boxes;
    start.assign(nx * ny_ + 1, 0);
    // Each obstacle's cells, worked out once for both passes.
    std::vector<Cells>& cells = w_.cells;
    cells.resize(obstacles.size());
    for (std::size_t i = 0; i < obstacles.size(); ++i) {
      const Obstacle& o = obstacles[i];
      Cells& r = cells[i];
      r = Cells{cell(o.x0, lx_, hx_, sx_), cell(o.x1, lx_, hx_, sx_), cell(o.y0, ly_, hy_, sy_), cell(o.y1, ly_, hy_, sy_)};
      for (std::size_t cx = r.x0; cx <= r.x1; ++cx)
        for (std::size_t cy = r.y0; cy <= r.y1; ++cy) ++start[cx * ny_ + cy + 1];
    }
    for (std::size_t c = 0; c < nx * ny_; ++c) start[c + 1] += start[c];
    members.resize(start.back());
    boxes.resize(start.back());
    w_.fill.assign(start.begin(), start.end() - 1);
    for (std::size_t i = obstacles.size(); i-- > 0;) {
      const Cells& r = cells[i];
      const Obstacle& o = obstacles[i];
      for (std::size_t cx = r.x0; cx <= r.x1; ++cx)
        for (std::size_t cy = r.y0; cy <= r.y1; ++cy) {
          const std::uint32_t k = w_.fill[cx * ny_ + cy]++;
          Box& box = boxes[k];
          box.x0 = o.x0, box.y0 = o.y0, box.x1 = o.x1, box.y1 = o.y1;
          members[k] = static_cast<std::uint32_t>(i);
        }
    }
    last_burier_ = members.size();
    last_blocker_ = members.size();
  }

  // Whether t lies in the inner-fit rectangle, outside every obstacle piece,
  // and passes the exact tests. Candidates come in (x, y) order, so the
  // piece that held the last one is tried first; then the cell's pieces,
  // the latest items' first (the candidates lie along the bin's front,
  // where the latest items are).
  bool feasible(Point t) {
    if (!inside_window(t)) return false;
    if (last_blocker_ < w_.members.size() && holds(last_blocker_, t)) return false;
    const std::size_t c = cell_of(t);
    for (std::uint32_t k = w_.start[c], e = w_.start[c + 1]; k < e; ++k)
      if (holds(k, t)) {
        last_blocker_ = k;
        return false;
      }
    return s_.exact_fit(contents_, frame_, v_, t);
  }

  // Whether a point lies strictly inside an obstacle piece: the moved
  // piece's box first, as most listed pieces miss the point and the box
  // needs no visit to the piece itself.
  bool holds(std::size_t k, Point t) const {
    const Box& o = w_.boxes[k];
    if (!((t.x > o.x0) & (t.x < o.x1) & (t.y > o.y0) & (t.y < o.y1))) return false;
    const Obstacle& ob = w_.obstacles[w_.members[k]];
    return strictly_inside(*ob.piece, ob.offset, t);
  }

  // An edge that lies, with a margin of 1 on each axis, inside one obstacle
  // piece carries only candidates strictly inside that piece (a rounded
  // crossing is within 1 of the true one on each axis, and the piece is
  // convex). The piece that buried the last edge is tried first:
  // neighbouring edges tend to lie in the same one.
  // The segment's box grown by 1 (x0, y0, x1, y1) must lie strictly
  // inside the piece's box (so every difference below stays inside the
  // piece's box, as the 64-bit test needs).
  bool buries(std::size_t k, const Box& grown, Point a, Point b) const {
    const Box& o = w_.boxes[k];
    // One branch for the four comparisons: most boxes fail one of them,
    // in no order a predictor could learn.
    if (!((grown.x0 > o.x0) & (grown.x1 < o.x1) & (grown.y0 > o.y0) & (grown.y1 < o.y1))) return false;
    const Obstacle& ob = w_.obstacles[w_.members[k]];
    return holds_with_margin(*ob.piece, ob.offset, a, b);
  }
  bool buried(Point a, Point b) {
    const Box grown{std::min(a.x, b.x) - 1, std::min(a.y, b.y) - 1, std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1};
    if (last_burier_ < w_.members.size() && buries(last_burier_, grown, a, b)) return true;
    const std::size_t c = cell_of(a);
    for (std::uint32_t k = w_.start[c], e = w_.start[c + 1]; k < e; ++k)
      if (buries(k, grown, a, b)) {
        last_burier_ = k;
        return true;
      }
    return false;
  }

  // Whether every candidate an old edge can make lies before the known
  // point: its crossings lie at or left of its far end, rounded up by 1.
  bool spent(Length x1) const { return known_ != nullptr && x1 + 1 < known_->from.x; }

  // Whether an edge is buried, asked once.
  bool buried(Edge& e) {
    if (e.buried == 0) e.buried = buried(e.a, e.b) ? 1 : 2;
    return e.buried == 1;
  }

  // The edges of each item's no-fit union that reach into the inner-fit
  // rectangle. An old edge whose candidates all come before the known point
  // is kept only when it may cross a later item's edge (its box meets
  // theirs), on a list of its own that only the later items' edges read.
  // Whether an edge is buried is asked only when the sweep reaches it (or,
  // for such an old edge, a later item's edge meets its box): most edges
  // lie beyond the point found. An edge that an earlier search in the bin
  // found buried makes no candidate and is left out.
  void gather_edges() {
    std::vector<Edge>& edges = w_.edges;
    edges.clear();
    w_.spent_edges.clear();
    w_.outside.clear();
    const Buried* known_buried = known_ != nullptr ? known_->buried.get() : nullptr;
    std::size_t end = 0;  // the number past the item's last edge
    for (std::size_t item = 0; item < contents_.size(); ++item) {
      const Point o = contents_[item].position;
      const bool old = old_item(item);
      const Nfp& n = *w_.held[item];
      const std::size_t from = end;
      end += n.edges.size();
      if (old && behind(n.x0 + o.x, n.y0 + o.y, n.x1 + o.x + 1, n.y1 + o.y)) continue;
      std::size_t first = from;
      if (old && known_ != nullptr && !meets_fresh(n.x0 + o.x, n.y0 + o.y, n.x1 + o.x, n.y1 + o.y)) {
        // Clear of the later items' box, the item's spent edges are all
        // left out below; they come first in the list (by greatest x).
        const Length spent_below = known_->from.x - 1 - o.x;
        first += static_cast<std::size_t>(
            std::partition_point(n.edges.begin(), n.edges.end(),
                                 [&](const auto& e) { return std::max(e.first.x, e.second.x) < spent_below; }) -
            n.edges.begin());
      }
      for (std::size_t id = first; id < end; ++id) {
        if (known_buried != nullptr && (id = known_buried->next_open(id, end)) == end) break;
        const auto& [ra, rb] = n.edges[id - from];
        const Point a{ra.x + o.x, ra.y + o.y}, b{rb.x + o.x, rb.y + o.y};
        const Length x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y), x1 = std::max(a.x, b.x), y1 = std::max(a.y, b.y);
        if (x1 < lx_ || x0 > hx_ || y1 < ly_ || y0 > hy_) {
          w_.outside.push_back(static_cast<std::uint32_t>(id));
          continue;
        }
        const bool spent_old = old && spent(x1);
        if (spent_old && behind(x0, y0, x1, y1)) continue;
        // Written field by field in place: a record built aside and copied
        // is read back in wider pieces than it was written, which stalls.
        Edge& e = (spent_old ? w_.spent_edges : edges).emplace_back();
        e.a = a, e.b = b, e.x0 = x0, e.y0 = y0, e.x1 = x1, e.y1 = y1;
        e.item = static_cast<std::uint32_t>(item), e.id = static_cast<std::uint32_t>(id), e.old = old, e.buried = 0;
      }
    }
    edge_count_ = end;
    gathered_ = true;
  }

  // Adds a candidate in the inner-fit rectangle, unless only old items made
  // it and it comes before the known point.
  void offer(Point t, bool old) {
    if (!inside_window(t)) return;
    if (old && known_ != nullptr && less(t, known_->from)) return;
    w_.candidates.push_back(key_of(t));
  }

  // The inner-fit corners and the corners of each item's no-fit union.
  // The union's corners are listed in (x, y) order, so an old item's start
  // at the known point and each item's stop beyond the inner-fit rectangle;
  // an old item whose pieces end before the known point has none to offer.
  void seed_candidates() {
    w_.candidates.clear();
    for (const Point t : {Point{lx_, ly_}, Point{lx_, hy_}, Point{hx_, ly_}, Point{hx_, hy_}}) offer(t, true);
    for (std::size_t item = 0; item < contents_.size(); ++item) {
      const bool old = old_item(item);
      const Point at = contents_[item].position;
      const Nfp& n = *w_.held[item];
      if (old && n.x1 + at.x < known_->from.x) continue;
      const std::vector<Point>& corners = n.corners;
      auto c = corners.begin();
      if (old)
        c = std::lower_bound(corners.begin(), corners.end(), Point{known_->from.x - at.x, known_->from.y - at.y}, less);
      for (; c != corners.end() && c->x + at.x <= hx_; ++c) offer(Point{c->x + at.x, c->y + at.y}, old);
    }
  }

  // The (rounded) crossings of an edge with the inner-fit sides, made when
  // the sweep reaches the edge: they lie at or beyond its least x.
  template <class Add>
  void side_crossings(const Edge& e, Add&& add) const {
    for (const Length X : {lx_, hx_})
      if (e.x0 < X && e.x1 > X) segment_crossing(e.a, e.b, Point{X, ly_}, Point{X, hy_}, add);
    for (const Length Y : {ly_, hy_})
      if (e.y0 < Y && e.y1 > Y) segment_crossing(e.a, e.b, Point{lx_, Y}, Point{hx_, Y}, add);
  }

  // A sweep along x: the crossings of an edge with the inner-fit sides and
  // of two edges of different items join the candidates as the edges are
  // met in order of their least x, and every crossing of edges met later
  // lies at or beyond that x. So the candidates before it are final and are
  // tested in order; the first feasible one is the answer. Buried edges
  // make no crossing. The crossings of a later item's edge with the spent
  // old edges join when the later edge is reached: they lie at or beyond
  // its least x, so they need not wait for the old edge's turn, and the
  // spent edges, which cross nothing else, are never reached themselves.
  bool sweep(Point& out) {
    std::vector<Key>& candidates = w_.candidates;
    const std::greater<Key> greater;
    std::make_heap(candidates.begin(), candidates.end(), greater);
    bool tested = false;
    Point last;
    auto settle_before = [&](Length x, bool all) {
      // The least candidate's x lies before x: its offset lies below x's
      // (x may lie before the rectangle, where no candidate lies).
      while (!candidates.empty() &&
             (all || (x > lx_ && static_cast<std::uint64_t>(candidates.front() >> 64) < offset(x, lx_)))) {
        std::pop_heap(candidates.begin(), candidates.end(), greater);
        const Point t = point_of(candidates.back());
        candidates.pop_back();
        if (tested && t == last) continue;
        tested = true;
        last = t;
        if (feasible(t)) {
          out = t;
          return true;
        }
      }
      return false;
    };
    std::vector<Edge>& edges = w_.edges;
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.x0 < b.x0; });
    start_bands();
    auto push = [&](Point t, bool old) {
      const std::size_t before = candidates.size();
      offer(t, old);
      if (candidates.size() != before) std::push_heap(candidates.begin(), candidates.end(), greater);
    };
    for (std::size_t p = 0; p < edges.size(); ++p) {
      Edge& e = edges[p];
      if (settle_before(e.x0, false)) return true;
      if (buried(e)) continue;
      side_crossings(e, [&](Point t) { push(t, e.old); });
      if (!e.old)
        for (Edge& f : w_.spent_edges) {
          if ((f.x0 > e.x1) | (f.x1 < e.x0) | (f.y0 > e.y1) | (f.y1 < e.y0)) continue;
          if (buried(f)) continue;
          segment_crossing(e.a, e.b, f.a, f.b, [&](Point t) { push(t, false); });
        }
      band_up_to(e.x1);
      const std::size_t b1 = band_of(e.y1);
      for (std::size_t b = band_of(e.y0); b <= b1; ++b) {
        const std::vector<Partner>& list = w_.bands[b];
        std::uint32_t& from = w_.band_from[b];
        while (from < list.size() && list[from].index <= p) ++from;
        for (std::size_t k = from; k < list.size() && list[k].x0 <= e.x1; ++k) {
          const Partner& g = list[k];
          if ((g.item == e.item) | (e.y1 < g.y0) | (g.y1 < e.y0)) continue;
          // The pair is met in the band of the least y both edges reach.
          if (band_of(std::max(e.y0, g.y0)) != b) continue;
          Edge& f = edges[g.index];
          const bool old = e.old && f.old;
          if (buried(f)) continue;
          segment_crossing(e.a, e.b, f.a, f.b, [&](Point t) { push(t, old); });
        }
      }
    }
    return settle_before(0, true);
  }

  // The edges a reached edge may cross are those after it in the sweep's
  // order that start by its far end and share some y with it. They are
  // found through bands along y over the inner-fit rectangle: each band
  // lists, in sweep order, the edges whose y range meets it, from the
  // compact records below (the scan reads little memory per edge), and an
  // edge is listed once the sweep needs it, so edges beyond the point found
  // are never listed. A pair is met only in the band of the least y both
  // edges reach, so each pair once, as a scan of every later edge meets it.
  std::size_t band_of(Length y) const { return cell(y, ly_, hy_, sb_); }
  void start_bands() {
    const std::size_t side = std::clamp<std::size_t>(w_.edges.size() / 8, 1, 32);
    sb_ = shift_for(ly_, hy_, side);
    const std::size_t count = band_of(hy_) + 1;
    if (w_.bands.size() < count) w_.bands.resize(count);
    for (std::size_t b = 0; b < count; ++b) w_.bands[b].clear();
    w_.band_from.assign(count, 0);
    banded_ = 0;
  }
  void band_up_to(Length x) {
    const std::vector<Edge>& edges = w_.edges;
    for (; banded_ < edges.size() && edges[banded_].x0 <= x; ++banded_) {
      const Edge& f = edges[banded_];
      const std::size_t b1 = band_of(f.y1);
      for (std::size_t b = band_of(f.y0); b <= b1; ++b) {
        Partner& g = w_.bands[b].emplace_back();
        g.x0 = f.x0, g.y0 = f.y0, g.y1 = f.y1, g.index = static_cast<std::uint32_t>(banded_), g.item = f.item;
      }
    }
  }

  const BranchingScheme& s_;
  const std::vector<Placed>& contents_;
  const Frame& frame_;
  std::int32_t v_;
  Scratch& w_;
  const Known* known_;
  bool gathered_ = false;        // whether the edges list is this search's
  std::size_t edge_count_ = 0;  // the bin's edges for the variant, gathered or not
  Length lx_ = 0, hx_ = 0, ly_ = 0, hy_ = 0;  // the inner-fit rectangle
  bool fresh_ = false;                        // any later item's piece; its box:
  Length fx0_ = 0, fy0_ = 0, fx1_ = 0, fy1_ = 0;
  int sx_ = 0, sy_ = 0;  // the grid's shifts
  std::size_t ny_ = 1;   // its cells along y
  std::size_t last_burier_ = 0;
  std::size_t last_blocker_ = 0;  // the member that held the last infeasible candidate
  int sb_ = 0;               // the bands' shift
  std::size_t banded_ = 0;   // edges listed in the bands so far
};

bool BranchingScheme::find_point(const std::vector<Placed>& contents, const Frame& frame, std::int32_t v,
                                 const Known* known, Point& out, std::shared_ptr<const Buried>& buried) const {
  Placement search(*this, contents, frame, v, known);
  const bool found = search.run(out);
  buried = search.buried_after();
  return found;
}

std::vector<BranchingScheme::Placed> BranchingScheme::fixed_contents(std::int64_t position) const {
  std::vector<Placed> out;
  for (const auto& [v, at] : fixed_by_type_[instance_->bin_type_of_position(static_cast<std::size_t>(position))])
    out.push_back(Placed{v, at});
  return out;
}

std::vector<BranchingScheme::Placed> BranchingScheme::bin_contents(const Node& node) const {
  if (node.current_bin < 0) return {};
  std::vector<Placed> out = fixed_contents(node.current_bin);
  const std::size_t fixed = out.size();
  for (const Node* n = &node; n != nullptr && n->variant >= 0 && n->current_bin == node.current_bin;
       n = n->parent.get())
    out.push_back(Placed{static_cast<std::int32_t>(n->variant), n->position});
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(fixed), out.end());
  return out;
}

BranchingScheme::NodePtr BranchingScheme::root() const {
  auto node = std::make_shared<Node>();
  node->id = next_id_++;
  node->copies.assign(instance_->number_of_item_types(), 0);
  for (ItemTypeId j = 0; j < instance_->number_of_item_types(); ++j) {
    node->copies[j] = instance_->fixed_copies(j);
    node->profit += instance_->item_type(j).profit * static_cast<double>(node->copies[j]);
    node->placed_area += instance_->item_type(j).area() * static_cast<double>(node->copies[j]);
  }
  node->placed_items = instance_->number_of_fixed_items();
  node->bins = fixed_bins_;
  if (fixed_bins_ > 0) {
    node->current_bin = 0;
    std::vector<Placed> contents = fixed_contents(0);
    const Frame& f = frame_of_position(0);
    for (const Placed& p : contents) {
      const Variant& u = variants_[p.variant];
      node->front = std::max(node->front, p.position.x + u.x1 - f.x0);
      node->top = std::max(node->top, p.position.y + u.y1 - f.y0);
    }
  }
  node->guide = compute_guide(*node);
  return node;
}

BranchingScheme::NodePtr BranchingScheme::make_child(const NodePtr& parent, std::int64_t position,
                                                     const std::vector<Placed>& contents, std::int32_t v,
                                                     Point at, std::shared_ptr<const Hint> hint,
                                                     std::uint64_t* next_id, NodePool* pool) const {
  const Variant& var = variants_[v];
  auto node = std::allocate_shared<Node>(PoolAllocator<Node>(pool));
  node->parent = parent;
  node->hint = std::move(hint);
  node->id = next_id != nullptr ? (*next_id)++ : next_id_++;
  node->variant = v;
  node->item_type = var.item_type;
  node->position = at;
  node->current_bin = position;
  node->bins = std::max(position + 1, fixed_bins_);
  node->placed_items = parent->placed_items + 1;
  // Built in the child's own pool, not copied with the parent's allocator.
  node->copies = decltype(node->copies)(parent->copies.begin(), parent->copies.end(), PoolAllocator<std::int64_t>(pool));
  ++node->copies[var.item_type];
  node->placed_area = parent->placed_area + var.area;
  node->profit = parent->profit + instance_->item_type(var.item_type).profit;
  node->closed_area = parent->closed_area;
  node->closed_placed_area = parent->closed_placed_area;
  const Frame& f = frame_of_position(position);
  if (position != parent->current_bin) {
    // Close the bins from the parent's current one up to this one.
    for (std::int64_t b = std::max<std::int64_t>(parent->current_bin, 0); b < position; ++b) {
      const BinType& type = instance_->bin_type(instance_->bin_type_of_position(static_cast<std::size_t>(b)));
      node->closed_area += type.area();
      if (b == parent->current_bin) {
        for (const Placed& p : bin_contents(*parent)) node->closed_placed_area += variants_[p.variant].area;
      } else if (b < fixed_bins_) {
        node->closed_placed_area += fixed_area_by_type_[instance_->bin_type_of_position(static_cast<std::size_t>(b))];
      }
    }
    for (const Placed& p : contents) {
      const Variant& u = variants_[p.variant];
      node->front = std::max(node->front, p.position.x + u.x1 - f.x0);
      node->top = std::max(node->top, p.position.y + u.y1 - f.y0);
    }
  } else {
    node->front = parent->front;
    node->top = parent->top;
  }
  node->front = std::max(node->front, at.x + var.x1 - f.x0);
  node->top = std::max(node->top, at.y + var.y1 - f.y0);
  node->guide = compute_guide(*node);
  return node;
}

bool BranchingScheme::still_feasible(const Placed& added, const Frame& frame, std::int32_t v, Point at) const {
  for (const Piece& piece : nfp(added.variant, v).pieces)
    if (strictly_inside(piece, added.position, at)) return false;
  return exact_fit(std::span<const Placed>(&added, 1), frame, v, at);
}

void BranchingScheme::poll_stop() const {
  if (probe_.test != nullptr && probe_.test(probe_.context)) throw ExpansionStopped{};
}

// An expansion that the stop probe ended gives no children: those made
// before it are dropped with the hint they share.
std::vector<BranchingScheme::NodePtr> BranchingScheme::children(const NodePtr& node) const {
  std::vector<NodePtr> out;
  try {
    append_children(node, out, nullptr, nullptr);
  } catch (const ExpansionStopped&) {
    out.clear();
  }
  return out;
}

void BranchingScheme::children(const NodePtr& node, std::vector<NodePtr>& out, Lane& lane,
                               std::uint64_t first_id) const {
  const std::size_t before = out.size();
  try {
    append_children(node, out, &first_id, lane.pool_.get());
  } catch (const ExpansionStopped&) {
    out.resize(before);
  }
}

void BranchingScheme::append_children(const NodePtr& node, std::vector<NodePtr>& out, std::uint64_t* next_id,
                                      NodePool* pool) const {
  const std::size_t before = out.size();
  const Instance& inst = *instance_;
  auto fill = [&](std::int64_t position, const std::vector<Placed>& contents) {
    const Frame& f = frame_of_position(position);
    // The parent's points hold for this node's bin when the node placed its
    // own item into it.
    const Hint* known = node->hint && node->hint->position == position && node->variant >= 0 &&
                                node->current_bin == position
                            ? node->hint.get()
                            : nullptr;
    auto hint = std::make_shared<Hint>();
    hint->position = position;
    hint->point.assign(variants_.size(), Point{});
    hint->state.assign(variants_.size(), 0);
    hint->searched.assign(variants_.size(), 0);
    hint->buried.assign(variants_.size(), nullptr);
    // The variants with copies left, in order; those whose point the
    // parent's hint settles are settled here, the others are searched, on
    // several threads when there is enough work (the searches are
    // independent and their results are read back in variant order).
    struct Ask {
      std::int32_t v = 0;
      bool search = false;
      bool found = false;
      Point at;
      std::uint32_t searched = 0;
      std::shared_ptr<const Buried> buried;
      std::exception_ptr error;
    };
    std::vector<Ask> asks;
    std::vector<std::size_t> searches;
    std::size_t work = 0;
    for (ItemTypeId j = 0; j < inst.number_of_item_types(); ++j) {
      if (node->copies[j] >= inst.item_type(j).copies) continue;
      for (const std::int32_t v : free_variants_[j]) {
        Ask a;
        a.v = v;
        try {
          if (known != nullptr && known->state[v] == 2) {
            a.found = false;
          } else if (known != nullptr && known->state[v] == 1 && still_feasible(contents.back(), f, v, known->point[v])) {
            a.at = known->point[v];
            a.found = true;
            a.searched = known->searched[v];
            a.buried = known->buried[v];
          } else {
            a.search = true;
            searches.push_back(asks.size());
            work += contents.size();
          }
        } catch (...) {
          a.error = std::current_exception();
        }
        asks.push_back(std::move(a));
      }
    }
    auto search = [&](Ask& a) {
      try {
        const bool proven = known != nullptr && known->state[a.v] == 1;
        const Known proved{proven ? known->point[a.v] : Point{}, proven ? known->searched[a.v] : 0,
                           proven ? known->buried[a.v] : nullptr};
        a.found = find_point(contents, f, a.v, proven ? &proved : nullptr, a.at, a.buried);
        a.searched = static_cast<std::uint32_t>(contents.size());
      } catch (...) {
        a.error = std::current_exception();
      }
    };
    if (searches.size() >= 2 && work >= kParallelSearchWork) {
      std::atomic<std::size_t> next{0};
      const std::function<void(std::size_t)> job = [&](std::size_t) {
        for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < searches.size();) search(asks[searches[k]]);
      };
      WorkerTeam(hardware_threads()).run(job, searches.size());
    } else {
      for (const std::size_t k : searches) search(asks[k]);
    }
    std::vector<std::int32_t> placed;
    for (Ask& a : asks) {
      if (a.error) std::rethrow_exception(a.error);
      hint->state[a.v] = a.found ? 1 : 2;
      if (a.found) {
        hint->point[a.v] = a.at;
        hint->searched[a.v] = a.searched;
        hint->buried[a.v] = std::move(a.buried);
        placed.push_back(a.v);
      }
    }
    const std::shared_ptr<const Hint> shared = std::move(hint);
    for (const std::int32_t v : placed)
      out.push_back(make_child(node, position, contents, v, shared->point[v], shared, next_id, pool));
  };
  if (node->current_bin >= 0) {
    fill(node->current_bin, bin_contents(*node));
    if (out.size() != before) return;
  }
  std::vector<bool> empty_fails(inst.number_of_bin_types(), false);
  for (std::int64_t pos = node->current_bin + 1; pos < static_cast<std::int64_t>(inst.number_of_bins()); ++pos) {
    const BinTypeId type = inst.bin_type_of_position(static_cast<std::size_t>(pos));
    const bool has_fixed = !fixed_by_type_[type].empty();
    if (!has_fixed && empty_fails[type]) continue;
    fill(pos, has_fixed ? fixed_contents(pos) : std::vector<Placed>{});
    if (out.size() != before) return;
    if (!has_fixed) empty_fails[type] = true;
  }
}

double BranchingScheme::free_area(const Node& node) const {
  // Area of the open bins (current one and later ones opened for their fixed
  // items) less what is placed in them.
  double open = 0;
  for (std::int64_t b = std::max<std::int64_t>(node.current_bin, 0); b < node.bins; ++b)
    open += instance_->bin_type(instance_->bin_type_of_position(static_cast<std::size_t>(b))).area();
  return std::max(0.0, open - (node.placed_area - node.closed_placed_area));
}

rect::SolutionMeasures BranchingScheme::measures(const Node& node) const {
  rect::SolutionMeasures m;
  const Objective o = instance_->objective();
  m.objective = o == Objective::Knapsack ? Objective::Knapsack
                : o == Objective::BinPackingWithLeftovers ? Objective::BinPackingWithLeftovers
                                                          : Objective::BinPacking;
  m.feasible = !requires_every_copy(o) || (node.placed_items == instance_->number_of_items() && node.bins >= minimum_bins_);
  m.profit = node.profit;
  m.placed_copies = node.placed_items;
  m.bins = node.bins;
  double opened = node.closed_area;
  for (std::int64_t b = std::max<std::int64_t>(node.current_bin, 0); b < node.bins; ++b)
    opened += instance_->bin_type(instance_->bin_type_of_position(static_cast<std::size_t>(b))).area();
  m.leftover_value = static_cast<rect::Area>(std::max(0.0, opened - node.placed_area));
  if (node.bins > 0) {
    const Frame& f = frame_of_position(node.bins - 1);
    const Length front = node.current_bin == node.bins - 1 ? node.front : 0;
    m.last_bin_leftover_value = static_cast<rect::Area>(std::max<Length>(f.x1 - f.x0 - front, 0)) * (f.y1 - f.y0);
  }
  return m;
}

bool BranchingScheme::better(const NodePtr& a, const NodePtr& b) const {
  return rect::better_measures(measures(*b), measures(*a));
}

bool BranchingScheme::bound(const NodePtr& a, const NodePtr& b) const {
  const Instance& inst = *instance_;
  double free = free_area(*a);
  if (inst.objective() == Objective::Knapsack) {
    for (std::int64_t pos = a->bins; pos < static_cast<std::int64_t>(inst.number_of_bins()); ++pos)
      free += inst.bin_type(inst.bin_type_of_position(static_cast<std::size_t>(pos))).area();
    double remaining_profit = 0, density = 0;
    for (ItemTypeId j = 0; j < inst.number_of_item_types(); ++j) {
      const std::int64_t left = inst.item_type(j).copies - a->copies[j];
      if (left <= 0) continue;
      remaining_profit += inst.item_type(j).profit * static_cast<double>(left);
      density = std::max(density, inst.item_type(j).profit / inst.item_type(j).area());
    }
    return a->profit + std::min(remaining_profit, free * density) <= b->profit;
  }
  if (!measures(*b).feasible) return false;
  const double largest = inst.largest_bin_area();
  const double remaining = inst.total_item_area() - a->placed_area;
  std::int64_t more = 0;
  if (remaining > free && largest > 0) more = static_cast<std::int64_t>(std::ceil((remaining - free) / largest));
  return a->bins + more > b->bins;
}

std::size_t BranchingScheme::hash(const NodePtr& node) const {
  std::size_t h = static_cast<std::size_t>(node->current_bin) * 0x9e3779b97f4a7c15ULL;
  for (const std::int64_t c : node->copies) h = (h ^ static_cast<std::size_t>(c)) * nesting::kFnvPrime;
  return h;
}

bool BranchingScheme::same_key(const NodePtr& a, const NodePtr& b) const {
  return a->current_bin == b->current_bin && a->bins == b->bins && a->copies == b->copies;
}

bool BranchingScheme::dominates(const NodePtr& a, const NodePtr& b) const {
  return same_key(a, b) && a->front <= b->front && a->top <= b->top;
}

double BranchingScheme::compute_guide(const Node& node) const {
  const double a = node.placed_area;
  const double p = node.profit;
  const double n = static_cast<double>(node.placed_items);
  double e = node.closed_area;
  if (node.current_bin >= 0) {
    const Frame& f = frame_of_position(node.current_bin);
    const bool box = params_.guide_id == 2 || params_.guide_id == 3;
    e += static_cast<double>(node.front) * static_cast<double>(box ? node.top : f.y1 - f.y0);
  }
  switch (params_.guide_id) {
    case 0:
    case 2:
      return a > 0 ? (e - a) / a : kNoGuide;
    case 1:
    case 3:
      return a > 0 && n > 0 ? ((e - a) / a) * mean_area_ / (a / n) : kNoGuide;
    case 4:
      return p > 0 ? e / p : kNoGuide;
    default:
      return p > 0 && n > 0 ? (e / p) * mean_profit_ / (p / n) : kNoGuide;
  }
}

Solution BranchingScheme::to_solution(const NodePtr& node) const {
  const Instance& inst = *instance_;
  Solution sol(inst);
  for (std::int64_t b = 0; b < node->bins; ++b) sol.add_bin(inst.bin_type_of_position(static_cast<std::size_t>(b)), 1);
  for (std::int64_t b = 0; b < fixed_bins_ && b < node->bins; ++b)
    for (const FixedItem& f : inst.bin_type(inst.bin_type_of_position(static_cast<std::size_t>(b))).fixed_items)
      sol.add_item(static_cast<std::size_t>(b), f.item_type, f.position.x, f.position.y, f.rotation);
  std::vector<const Node*> chain;
  for (const Node* n = node.get(); n != nullptr && n->variant >= 0; n = n->parent.get()) chain.push_back(n);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Node* n = *it;
    const Point at = from_frame(n->position);
    sol.add_item(static_cast<std::size_t>(n->current_bin), n->item_type, at.x, at.y, variants_[n->variant].rotation);
  }
  return sol;
}

}  // namespace kit::irregular
