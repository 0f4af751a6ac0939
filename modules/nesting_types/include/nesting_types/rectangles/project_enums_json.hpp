// JSON codecs of the project enumerations ProblemFamily, GeometryMode and
// GrainDirection: their variant tables and the four operations per
// enumeration (text reader, tree reader, text entry writer, tree entry writer).
#pragma once

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nesting_types/rectangles/project_enums.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"

namespace nesting::json {

template <>
struct JsonEnum<ProblemFamily> {
  static constexpr std::array<std::string_view, 4> names{"sheet_2d", "linear_1d", "box_3d", "box_stacks_3d"};
};
template <>
struct JsonEnum<GeometryMode> {
  static constexpr std::array<std::string_view, 2> names{"rectangular", "irregular"};
};
template <>
struct JsonEnum<GrainDirection> {
  static constexpr std::array<std::string_view, 3> names{"none", "along_width", "along_height"};
};

}  // namespace nesting::json

namespace nesting {

// Text readers: the reader is positioned before the value (whitespace may precede it).
[[nodiscard]] inline JsonResult<ProblemFamily> deserialize_problem_family(json::JsonReader& r) {
  return json::read<ProblemFamily>(r);
}
[[nodiscard]] inline JsonResult<GeometryMode> deserialize_geometry_mode(json::JsonReader& r) {
  return json::read<GeometryMode>(r);
}

// Tree readers (the value is consumed).
[[nodiscard]] inline JsonResult<ProblemFamily> deserialize_problem_family_from_value(nlohmann::json v) {
  return json::from_tree<ProblemFamily>(std::move(v));
}
[[nodiscard]] inline JsonResult<GeometryMode> deserialize_geometry_mode_from_value(nlohmann::json v) {
  return json::from_tree<GeometryMode>(std::move(v));
}

// Text writers of the object entry ("problem_family":"sheet_2d"), with the
// separating comma when the object already holds an entry.
void serialize_problem_family(json::JsonWriter& writer, ProblemFamily value);
void serialize_geometry_mode(json::JsonWriter& writer, GeometryMode value);

// Tree writers: insert the entry into an object value under construction.
void serialize_problem_family_to_value(nlohmann::json& object, ProblemFamily value);
void serialize_geometry_mode_to_value(nlohmann::json& object, GeometryMode value);
void serialize_grain_direction_to_value(nlohmann::json& object, GrainDirection value);

}  // namespace nesting
