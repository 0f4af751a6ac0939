// Exact crossing points of no-fit polygon edges with inner-fit rectangle
// sides and with each other, in 128-bit arithmetic with every product and
// sum checked.
#include "crossings.hpp"

#include <algorithm>
#include <limits>

#include "nesting_common/int128.hpp"

namespace nesting::irregular_detail {

namespace {

using E = IrregularDecodeError;

// Solves each crossing as a fraction and divides last, so a point is kept when the division leaves
// no remainder. These small helpers return false when the result leaves its range, and both
// functions turn that into an overflow error. boundary_crossings adds its points to the caller's
// vector, so points found before an error stay in it, while edge_crossing hands back at most one
// point.
bool mul_i128(i128 a, i128 b, i128& out) { return !__builtin_mul_overflow(a, b, &out); }
bool sub_i128(i128 a, i128 b, i128& out) { return !__builtin_sub_overflow(a, b, &out); }
bool add_i128(i128 a, i128 b, i128& out) { return !__builtin_add_overflow(a, b, &out); }
bool fits_i64(i128 v) {
  return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

}  // namespace

// Crossings of one no-fit polygon edge with the four side lines of the
// inner-fit rectangle: x = min_x, x = max_x, then y = min_y, y = max_y.
std::expected<void, IrregularDecodeError> boundary_crossings(Point a, Point b, const InnerFitEntry& fit,
                                                           std::vector<Point>& out) {
  for (std::int64_t side : {fit.min_x, fit.max_x}) {
    // An edge parallel to the side would make den zero below, so it is skipped here. The range
    // test includes both ends of the edge, so an edge that just touches the side counts.
    if (a.x == b.x || side < std::min(a.x, b.x) || side > std::max(a.x, b.x)) continue;
    i128 n;
    // Each difference can reach almost 2^64 in size, so the product can exceed even 128 bits and
    // has to be checked.
    if (!mul_i128(static_cast<i128>(side) - a.x, static_cast<i128>(b.y) - a.y, n))
      return std::unexpected(E::overflow("intersecting an NFP with a vertical boundary"));
    const i128 den = static_cast<i128>(b.x) - a.x;
    // For the edge (0,0)-(4,2) and side 2, n is 4 and den is 4, giving y = 1. For side 1, n is 2,
    // which 4 does not divide, so no point is added.
    if (n % den != 0) continue;
    i128 y;
    if (!add_i128(a.y, n / den, y)) return std::unexpected(E::overflow("intersecting an NFP with a vertical boundary"));
    if (!fits_i64(y)) return std::unexpected(E::overflow("converting a vertical intersection"));
    // The bounds are inclusive, so an edge through a corner can add that corner here and again in
    // the second loop. Nothing here removes duplicates.
    if (fit.min_y <= y && y <= fit.max_y) out.push_back({side, static_cast<std::int64_t>(y)});
  }
  for (std::int64_t side : {fit.min_y, fit.max_y}) {
    if (a.y == b.y || side < std::min(a.y, b.y) || side > std::max(a.y, b.y)) continue;
    i128 n;
    if (!mul_i128(static_cast<i128>(side) - a.y, static_cast<i128>(b.x) - a.x, n))
      return std::unexpected(E::overflow("intersecting an NFP with a horizontal boundary"));
    const i128 den = static_cast<i128>(b.y) - a.y;
    if (n % den != 0) continue;
    i128 x;
    if (!add_i128(a.x, n / den, x)) return std::unexpected(E::overflow("intersecting an NFP with a horizontal boundary"));
    if (!fits_i64(x)) return std::unexpected(E::overflow("converting a horizontal intersection"));
    if (fit.min_x <= x && x <= fit.max_x) out.push_back({static_cast<std::int64_t>(x), side});
  }
  return {};
}

// The integer crossing point of the closed segments p-p2 and q-q2, if any.
std::expected<std::optional<Point>, IrregularDecodeError> edge_crossing(Point p, Point p2, Point q, Point q2) {
  const i128 rx = static_cast<i128>(p2.x) - p.x, ry = static_cast<i128>(p2.y) - p.y;
  const i128 sx = static_cast<i128>(q2.x) - q.x, sy = static_cast<i128>(q2.y) - q.y;
  const i128 wx = static_cast<i128>(q.x) - p.x, wy = static_cast<i128>(q.y) - p.y;
  // The lowest 128-bit value also counts as a failure, so a result can be negated without
  // overflow.
  const auto cross = [](i128 ax, i128 ay, i128 bx, i128 by, i128& out) {
    i128 l, r;
    return mul_i128(ax, by, l) && mul_i128(ay, bx, r) && sub_i128(l, r, out) &&
           out != std::numeric_limits<i128>::min();
  };
  i128 d, t, u;
  if (!cross(rx, ry, sx, sy, d)) return std::unexpected(E::overflow("calculating an edge cross product"));
  // Leaving here also keeps d from being zero in the divisions below.
  if (d == 0) return std::optional<Point>{};
  if (!cross(wx, wy, sx, sy, t) || !cross(wx, wy, rx, ry, u))
    return std::unexpected(E::overflow("calculating an edge cross product"));
  // The crossing lies t/d along p-p2 and u/d along q-q2. Comparing numerators avoids a rounded
  // quotient, and a negative d turns the comparisons round.
  const auto in_unit = [d](i128 v) { return d > 0 ? (v >= 0 && v <= d) : (v <= 0 && v >= d); };
  if (!in_unit(t) || !in_unit(u)) return std::optional<Point>{};
  i128 nx, ny, a, b;
  // Puts p + r * t/d over the common denominator d. For (0,0)-(4,4) and (0,4)-(4,0), d is -32 and
  // t is -16, so nx is -64 and x is 2.
  if (!mul_i128(p.x, d, a) || !mul_i128(rx, t, b) || !add_i128(a, b, nx) || !mul_i128(p.y, d, a) ||
      !mul_i128(ry, t, b) || !add_i128(a, b, ny))
    return std::unexpected(E::overflow("intersecting two no-fit polygon edges"));
  if (nx % d != 0 || ny % d != 0) return std::optional<Point>{};
  const i128 x = nx / d, y = ny / d;
  if (!fits_i64(x) || !fits_i64(y)) return std::unexpected(E::overflow("converting an NFP intersection"));
  return std::optional<Point>{Point{static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)}};
}

}  // namespace nesting::irregular_detail
