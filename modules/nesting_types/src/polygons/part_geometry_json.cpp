// Part geometry and point codecs: thin entries over the record and union
// descriptions of part_geometry.hpp.
#include "nesting_types/polygons/part_geometry_json.hpp"

#include <utility>

namespace nesting {

using json::Record;

JsonResult<Point> deserialize_point_from_content(nlohmann::json content) {
  return json::from_held_content<Record<Point>>(std::move(content));
}
JsonResult<std::vector<Point>> deserialize_point_list(nlohmann::json content) {
  return json::from_held_content<json::PointList>(std::move(content));
}
JsonResult<std::vector<std::vector<Point>>> deserialize_polygon_holes(nlohmann::json content) {
  return json::from_held_content<json::PointRings>(std::move(content));
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<Point>;
template struct Record<RectangleGeometry>;
template struct Record<PolygonGeometry>;
template struct Union<PartGeometry>;
}  // namespace nesting::json
