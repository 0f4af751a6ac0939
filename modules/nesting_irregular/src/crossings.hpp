// Exact crossing points of the contact decoder's candidate generation: a
// no-fit polygon edge with the side lines of an inner-fit rectangle, and two
// no-fit polygon edges with each other. Only integer points count; a
// crossing that is not a lattice point is dropped, never rounded.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "nesting_irregular/candidate_cache.hpp"
#include "nesting_irregular/decode_error.hpp"

namespace nesting::irregular_detail {

// Appends the crossings of the edge a-b with x = min_x, x = max_x, then
// y = min_y, y = max_y that lie on the closed rectangle.
[[nodiscard]] std::expected<void, IrregularDecodeError> boundary_crossings(Point a, Point b, const InnerFitEntry& fit,
                                                                           std::vector<Point>& out);

// The integer point where the closed segments p-p2 and q-q2 cross; nothing
// for parallel or collinear segments, segments that miss each other, or a
// crossing off the lattice.
[[nodiscard]] std::expected<std::optional<Point>, IrregularDecodeError> edge_crossing(Point p, Point p2, Point q,
                                                                                      Point q2);

}  // namespace nesting::irregular_detail
