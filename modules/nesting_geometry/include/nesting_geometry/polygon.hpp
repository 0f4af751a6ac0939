// Integer polygons: the polygon record, the coordinate limit, the error shared
// by every polygon operation, validation of simple contours, and the derived
// data the collision tests reuse (doubled area, convexity, edges, ear-clipping
// triangles, bounding box) gathered once into a PreparedPolygon. Also the
// quarter-turn placement of a contour, moving a prepared box and the contour
// length used for cut estimates. All functions are pure and exact: products
// of coordinates are formed in 128 bits and nothing wraps.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/polygons/bounding_box.hpp"

namespace nesting {

// The largest absolute coordinate polygon geometry accepts (inclusive).
inline constexpr std::int64_t SAFE_COORDINATE_LIMIT = 1'000'000'000;

// One closed contour; the closing vertex is not repeated.
struct IntegerPolygon {
  std::string id;
  std::vector<Point> points;
  bool operator==(const IntegerPolygon&) const = default;
};

struct Segment {
  Point start;
  Point end;
  bool operator==(const Segment&) const = default;
};

// Three corners in the order triangulation emits them.
struct Triangle {
  Point a;
  Point b;
  Point c;
  bool operator==(const Triangle&) const = default;
};

// Error of every polygon operation. Payload: InvalidPolygon "{id} ({messages})",
// NotConvex and TriangulationFailed the polygon id, ArithmeticOverflow none.
struct PolygonError {
  enum class Kind : std::uint8_t { InvalidPolygon = 0, NotConvex = 1, TriangulationFailed = 2, ArithmeticOverflow = 3 };
  Kind kind = Kind::InvalidPolygon;
  std::string detail;
  bool operator==(const PolygonError&) const = default;

  static PolygonError invalid_polygon(std::string detail);
  static PolygonError not_convex(std::string polygon_id);
  static PolygonError triangulation_failed(std::string polygon_id);
  static PolygonError arithmetic_overflow();
};

// "invalid polygon: {}", "polygon must be convex: {}",
// "polygon triangulation failed: {}" or "integer polygon arithmetic overflow".
std::string describe(const PolygonError& error);

// A validated polygon with the data the placed collision tests reuse. Only
// prepare_polygon builds one; it is immutable afterwards.
class PreparedPolygon {
 public:
  const IntegerPolygon& polygon() const { return polygon_; }
  const std::vector<Segment>& edges() const { return edges_; }
  const std::vector<Triangle>& triangles() const { return triangles_; }
  const BoundingBox& bounds() const { return bounds_; }
  bool convex() const { return convex_; }
  bool operator==(const PreparedPolygon&) const = default;

 private:
  PreparedPolygon() = default;
  friend std::expected<PreparedPolygon, PolygonError> prepare_polygon(IntegerPolygon polygon);

  IntegerPolygon polygon_;
  std::vector<Segment> edges_;
  std::vector<Triangle> triangles_;
  BoundingBox bounds_;
  bool convex_ = false;
};

// True when the closed segments p1-p2 and p3-p4 share at least one point
// (crossing, touching end points and collinear overlap all count).
bool segments_intersect(Point p1, Point p2, Point p3, Point p4);

// Every validation message in fixed order; empty when the polygon is a valid
// simple contour.
std::vector<std::string> validate_polygon(const IntegerPolygon& polygon);

// Validation as an error: InvalidPolygon with the messages, or
// ArithmeticOverflow for a coordinate beyond SAFE_COORDINATE_LIMIT.
[[nodiscard]] std::expected<void, PolygonError> require_valid_polygon(const IntegerPolygon& polygon);

// Twice the enclosed area, whichever the winding; 0 for fewer than three
// vertices. Exact for contours inside the coordinate limit; a contour far
// beyond it whose area does not fit saturates at the largest value.
unsigned __int128 doubled_polygon_area(const IntegerPolygon& polygon);

// True when all non-zero corner turns share one sign and at least one is
// non-zero (collinear corners are skipped).
bool is_convex_polygon(std::span<const Point> points);

// The smallest box holding every point; `points` must not be empty.
BoundingBox point_bounds(std::span<const Point> points);

// Edge i runs from vertex i to vertex (i + 1) mod n.
std::vector<Segment> polygon_edges(const IntegerPolygon& polygon);

// Ear clipping after collinear vertices are dropped; n - 2 triangles.
[[nodiscard]] std::expected<std::vector<Triangle>, PolygonError> triangulate_polygon(const IntegerPolygon& polygon);

[[nodiscard]] std::expected<PreparedPolygon, PolygonError> prepare_polygon(IntegerPolygon polygon);

// Each vertex turned by quarter_turns quarter turns ((x, y) -> (-y, x) per
// turn), then moved by (dx, dy). None on overflow or quarter_turns > 3. The
// coordinate limit is not checked here.
std::optional<IntegerPolygon> orient_and_translate_polygon(const IntegerPolygon& polygon, std::uint8_t quarter_turns,
                                                           std::int64_t dx, std::int64_t dy);

// The prepared bounding box moved by (dx, dy); ArithmeticOverflow when a
// moved value overflows or lies beyond SAFE_COORDINATE_LIMIT.
[[nodiscard]] std::expected<BoundingBox, PolygonError> translate_prepared_bounds(const PreparedPolygon& polygon,
                                                                                 std::int64_t dx, std::int64_t dy);

// Sum over the edges of each edge length rounded up to an integer.
[[nodiscard]] std::expected<std::uint64_t, PolygonError> polygon_contour_length(const IntegerPolygon& polygon);

}  // namespace nesting
