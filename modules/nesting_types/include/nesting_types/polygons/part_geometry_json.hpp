// JSON codecs of a part's geometry (tagged by "kind": "rectangle" with width
// and height, "polygon" with an outer ring and hole rings) and of integer
// points: text and tree readers and writers. A point read inside a geometry
// or a warning comes from a tagged union's held-back content (record.hpp).
#pragma once

#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_types/polygons/part_geometry.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"

namespace nesting::json {

template <>
struct JsonRecord<Point> {
  static constexpr std::string_view descriptor = "struct Point";
  static constexpr auto fields = std::tuple{
      required<I64>("x", &Point::x),
      required<I64>("y", &Point::y),
  };
};

// A ring of points and a list of rings.
using PointList = Vec<Record<Point>>;
using PointRings = Vec<PointList>;

template <>
struct JsonRecord<RectangleGeometry> {
  static constexpr std::string_view descriptor = "struct variant PartGeometry::Rectangle";
  static constexpr auto fields = std::tuple{
      required<U64>("width", &RectangleGeometry::width),
      required<U64>("height", &RectangleGeometry::height),
  };
};

template <>
struct JsonRecord<PolygonGeometry> {
  static constexpr std::string_view descriptor = "struct variant PartGeometry::Polygon";
  static constexpr auto fields = std::tuple{
      required<PointList>("outer", &PolygonGeometry::outer),
      defaulted<PointRings>("holes", &PolygonGeometry::holes),
  };
};

template <>
struct JsonUnion<PartGeometry> {
  static constexpr std::string_view name = "PartGeometry";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 2> names{"rectangle", "polygon"};
};

using PartGeometryCodec = Union<PartGeometry>;

}  // namespace nesting::json

namespace nesting {

[[nodiscard]] inline JsonResult<PartGeometry> deserialize_part_geometry(json::JsonReader& reader) {
  return json::read<PartGeometry>(reader);
}
[[nodiscard]] inline JsonResult<PartGeometry> deserialize_part_geometry_from_value(nlohmann::json value) {
  return json::from_tree<PartGeometry>(std::move(value));
}
inline void write_part_geometry_json(json::JsonWriter& writer, const PartGeometry& geometry) { json::write<PartGeometry>(writer, geometry); }
inline nlohmann::json part_geometry_to_value(const PartGeometry& geometry) { return json::to_tree<PartGeometry>(geometry); }

[[nodiscard]] inline JsonResult<Point> deserialize_point(json::JsonReader& reader) { return json::read<Point>(reader); }
[[nodiscard]] inline JsonResult<Point> deserialize_point_from_value(nlohmann::json value) {
  return json::from_tree<Point>(std::move(value));
}
// Readers over values held back by a tagged-union reader.
[[nodiscard]] JsonResult<Point> deserialize_point_from_content(nlohmann::json content);
[[nodiscard]] JsonResult<std::vector<Point>> deserialize_point_list(nlohmann::json content);
[[nodiscard]] JsonResult<std::vector<std::vector<Point>>> deserialize_polygon_holes(nlohmann::json content);

inline void write_point_json(json::JsonWriter& writer, const Point& point) { json::write<Point>(writer, point); }
inline void write_point_list_json(json::JsonWriter& writer, const std::vector<Point>& points) { json::write<std::vector<Point>>(writer, points); }
inline nlohmann::json point_to_value(const Point& point) { return json::to_tree<Point>(point); }
inline nlohmann::json point_list_to_value(const std::vector<Point>& points) { return json::to_tree<std::vector<Point>>(points); }

}  // namespace nesting

// Compiled once, in part_geometry_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<Point>;
extern template struct Record<RectangleGeometry>;
extern template struct Record<PolygonGeometry>;
extern template struct Union<PartGeometry>;
}  // namespace nesting::json
