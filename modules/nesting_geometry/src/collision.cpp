// Exact collision and clearance tests.
#include "nesting_geometry/collision.hpp"

namespace nesting {

bool convex_polygons_separated(std::span<const Point>, std::span<const Point>) { return false; }
std::expected<bool, PolygonError> polygons_overlap(const IntegerPolygon&, const IntegerPolygon&) {
  return std::unexpected(PolygonError::arithmetic_overflow());
}
std::expected<bool, PolygonError> placed_polygons_overlap(const PreparedPolygon&, Point, const PreparedPolygon&, Point) {
  return std::unexpected(PolygonError::arithmetic_overflow());
}
std::expected<bool, PolygonError> segments_keep_clearance(Point, Point, Point, Point, std::uint64_t) {
  return std::unexpected(PolygonError::arithmetic_overflow());
}
std::expected<bool, PolygonError> polygons_keep_clearance(const IntegerPolygon&, const IntegerPolygon&, std::uint64_t) {
  return std::unexpected(PolygonError::arithmetic_overflow());
}
std::expected<bool, PolygonError> placed_polygons_keep_clearance(const PreparedPolygon&, Point, const PreparedPolygon&,
                                                                 Point, std::uint64_t) {
  return std::unexpected(PolygonError::arithmetic_overflow());
}

}  // namespace nesting
