// Polygon normalisation: cleans a raw contour (entered or imported) into the
// canonical form the polygon side relies on, step by step in a fixed order,
// and records each kind of repair once as a warning.
#include "nesting_geometry/normalize.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "exact.hpp"
#include "ring_cleanup.hpp"
#include "nesting_common/text.hpp"

namespace nesting {

PolygonNormalizationError PolygonNormalizationError::too_few_vertices() {
  return PolygonNormalizationError{Kind::TooFewVertices, 0, 0, {}};
}
PolygonNormalizationError PolygonNormalizationError::coordinate_out_of_range(std::int64_t value) {
  return PolygonNormalizationError{Kind::CoordinateOutOfRange, value, SAFE_COORDINATE_LIMIT, {}};
}
PolygonNormalizationError PolygonNormalizationError::normalization_overflow() {
  return PolygonNormalizationError{Kind::NormalizationOverflow, 0, 0, {}};
}
PolygonNormalizationError PolygonNormalizationError::invalid(std::vector<std::string> messages) {
  return PolygonNormalizationError{Kind::Invalid, 0, 0, std::move(messages)};
}

std::string describe(const PolygonNormalizationError& error) {
  switch (error.kind) {
    case PolygonNormalizationError::Kind::TooFewVertices: return "polygon must retain at least three vertices";
    case PolygonNormalizationError::Kind::CoordinateOutOfRange:
      return "polygon coordinate " + std::to_string(error.value) + " exceeds the safe absolute limit " +
             std::to_string(error.limit);
    case PolygonNormalizationError::Kind::NormalizationOverflow: return "polygon normalization overflowed";
    case PolygonNormalizationError::Kind::Invalid: return "invalid polygon: " + join_messages(error.messages);
  }
  return "polygon normalization overflowed";
}

namespace {

bool outside_limit(std::int64_t v) { return v < -SAFE_COORDINATE_LIMIT || v > SAFE_COORDINATE_LIMIT; }

// The first coordinate (x before y, in vertex order) beyond the limit.
std::optional<std::int64_t> first_out_of_range(const std::vector<Point>& points) {
  for (const Point& p : points) {
    if (outside_limit(p.x)) return p.x;
    if (outside_limit(p.y)) return p.y;
  }
  return std::nullopt;
}

bool between(std::int64_t a, std::int64_t b, std::int64_t v) { return std::min(a, b) <= v && v <= std::max(a, b); }

// cur lies on the closed segment prev-next.
bool on_closed_segment(Point prev, Point cur, Point next) {
  const i128 ax = static_cast<i128>(cur.x) - prev.x;
  const i128 ay = static_cast<i128>(cur.y) - prev.y;
  const i128 bx = static_cast<i128>(prev.x) - next.x;
  const i128 by = static_cast<i128>(prev.y) - next.y;
  return exact::product_difference_sign(ax, by, ay, bx) == 0 && between(prev.x, next.x, cur.x) &&
         between(prev.y, next.y, cur.y);
}

}  // namespace

std::expected<NormalizedPolygon, PolygonNormalizationError> normalize_polygon(const IntegerPolygon& polygon) {
  using Error = PolygonNormalizationError;
  std::vector<Point> pts = polygon.points;
  std::vector<NormalizationWarning> warnings;

  if (pts.empty()) return std::unexpected(Error::too_few_vertices());
  if (const auto bad = first_out_of_range(pts)) return std::unexpected(Error::coordinate_out_of_range(*bad));
  if (pts.size() == 1) return std::unexpected(Error::too_few_vertices());

  // Repeated closing vertices.
  bool closing = false;
  while (pts.size() > 1 && pts.back() == pts.front()) {
    pts.pop_back();
    closing = true;
  }
  if (closing) warnings.emplace_back(ClosingVertexRemoved{});

  // Runs of equal consecutive vertices collapse to one.
  const std::size_t before_duplicates = pts.size();
  if (pts.size() >= 2) {
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    while (pts.size() > 1 && pts.back() == pts.front()) pts.pop_back();
  }
  if (pts.size() < before_duplicates) {
    warnings.emplace_back(DuplicateAdjacentVerticesRemoved{before_duplicates - pts.size()});
  }
  if (pts.size() < 3) return std::unexpected(Error::too_few_vertices());

  // Vertices lying on the segment between their neighbours; spikes stay.
  // Removed one at a time, the first in ring order each time, as a rescan
  // from the first vertex would (in linear time, see ring_cleanup.hpp).
  const std::size_t collinear = ring_cleanup::remove_marked_vertices(pts, 2, on_closed_segment);
  if (collinear > 0) warnings.emplace_back(CollinearVerticesRemoved{collinear});
  if (pts.size() < 3) return std::unexpected(Error::too_few_vertices());

  IntegerPolygon work{polygon.id, std::move(pts)};
  if (auto messages = validate_polygon(work); !messages.empty()) {
    return std::unexpected(Error::invalid(std::move(messages)));
  }

  if (exact::shoelace(work.points).sign() < 0) {
    std::reverse(work.points.begin(), work.points.end());
    warnings.emplace_back(WindingReversed{});
  }

  std::int64_t min_x = work.points[0].x;
  std::int64_t min_y = work.points[0].y;
  for (const Point& p : work.points) {
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
  }
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (min_x == kMin || min_y == kMin) return std::unexpected(Error::normalization_overflow());
  const Point translation{-min_x, -min_y};
  if (min_x != 0 || min_y != 0) {
    auto moved = orient_and_translate_polygon(work, 0, translation.x, translation.y);
    if (!moved) return std::unexpected(Error::normalization_overflow());
    work = std::move(*moved);
    warnings.emplace_back(OriginTranslated{translation});
  }
  if (const auto bad = first_out_of_range(work.points)) {
    return std::unexpected(Error::coordinate_out_of_range(*bad));
  }

  // Start at the lowest vertex by (x, y); the first in ring order among ties.
  const auto start = std::min_element(work.points.begin(), work.points.end(), [](const Point& a, const Point& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  });
  std::rotate(work.points.begin(), start, work.points.end());

  if (auto messages = validate_polygon(work); !messages.empty()) {
    return std::unexpected(Error::invalid(std::move(messages)));
  }
  return NormalizedPolygon{std::move(work), std::move(warnings), translation};
}

}  // namespace nesting
