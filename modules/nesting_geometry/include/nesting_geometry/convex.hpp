// Convex hull and the convex no-fit polygon. The contact decoder places a
// part beside parts already placed by walking the vertices and edges of the
// no-fit polygon of each pair; for convex parts it is the Minkowski sum
// a + (-b), here grown by the square [-c, c] x [-c, c] so that a moving part
// outside it also keeps the clearance c. Non-convex parts are refused; the
// callers fall back to contact point sets for them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "nesting_geometry/polygon.hpp"

namespace nesting {

// Counter-clockwise hull (y up) starting at the smallest point by (x, y);
// collinear boundary points are dropped. Fewer than two points come back
// unchanged; distinct points that are all collinear give the two extremes.
std::vector<Point> convex_hull(std::span<const Point> points);

// The no-fit polygon of the fixed convex polygon a and the moving convex
// polygon b grown by the clearance square, with the id
// "nfp:{a.id}:{b.id}:clearance:{clearance}". Errors: the validation errors of
// a, then of b (a coordinate beyond SAFE_COORDINATE_LIMIT among them);
// NotConvex with a's id, then b's; ArithmeticOverflow for a clearance
// beyond SAFE_COORDINATE_LIMIT.
[[nodiscard]] std::expected<IntegerPolygon, PolygonError> convex_no_fit_polygon(const IntegerPolygon& a,
                                                                                const IntegerPolygon& b,
                                                                                std::uint64_t clearance);

}  // namespace nesting
