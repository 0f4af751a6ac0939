// The geometry of a polygon part type: an axis-aligned rectangle or a polygon
// (outer ring and holes) in integer project units, tagged by "kind" in its
// documents. Plain records; their JSON forms are in part_geometry_json.hpp.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "nesting_types/polygons/point.hpp"

namespace nesting {

// Part geometry, tagged by "kind" in its documents: "rectangle" or "polygon".
struct RectangleGeometry {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const RectangleGeometry&) const = default;
};

struct PolygonGeometry {
  std::vector<Point> outer;               // outer boundary, in order
  std::vector<std::vector<Point>> holes;  // one ring per hole; empty when none
  bool operator==(const PolygonGeometry&) const = default;
};

// Alternative index = declared variant order (0 rectangle, 1 polygon).
using PartGeometry = std::variant<RectangleGeometry, PolygonGeometry>;

}  // namespace nesting
