// JSON codecs of a placed polygon part (PolygonPlacement) and of one used
// sheet of a polygon layout (IrregularSheetLayout), which holds them; the
// polygon result document reads and writes its "sheets" through these.
#pragma once

#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_types/polygons/polygon_placement.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/polygons/part_geometry_json.hpp"

namespace nesting::json {

template <>
struct JsonRecord<PolygonPlacement> {
  using P = PolygonPlacement;
  static constexpr std::string_view descriptor = "struct PolygonPlacement";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Str>("part_instance_id", &P::part_instance_id),
      required<Str>("part_type_id", &P::part_type_id),
      required<Usize>("sheet_index", &P::sheet_index),
      required<U16>("orientation_id", &P::orientation_id),
      required<Record<Point>>("translation", &P::translation),
      optional_trailing<Str>("order_id", &P::order_id),
  };
};

template <>
struct JsonRecord<IrregularSheetLayout> {
  using S = IrregularSheetLayout;
  static constexpr std::string_view descriptor = "struct IrregularSheetLayout";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Usize>("sheet_index", &S::sheet_index),
      required<U32>("stock_instance_index", &S::stock_instance_index),
      required<Str>("stock_type_id", &S::stock_type_id),
      optional<Str>("material_id", &S::material_id),
      optional<Str>("source_remnant_id", &S::source_remnant_id),
      required<U64>("width", &S::width),
      required<U64>("height", &S::height),
      required<Vec<Record<PolygonPlacement>>>("placements", &S::placements),
  };
};

}  // namespace nesting::json

namespace nesting {

[[nodiscard]] inline JsonResult<PolygonPlacement> deserialize_polygon_placement(json::JsonReader& reader) {
  return json::read<PolygonPlacement>(reader);
}
[[nodiscard]] inline JsonResult<PolygonPlacement> deserialize_polygon_placement_from_value(nlohmann::json value) {
  return json::from_tree<PolygonPlacement>(std::move(value));
}
inline void write_polygon_placement_json(json::JsonWriter& writer, const PolygonPlacement& placement) { json::write<PolygonPlacement>(writer, placement); }
inline nlohmann::json polygon_placement_to_value(const PolygonPlacement& placement) { return json::to_tree<PolygonPlacement>(placement); }

[[nodiscard]] inline JsonResult<IrregularSheetLayout> deserialize_irregular_sheet_layout(json::JsonReader& reader) {
  return json::read<IrregularSheetLayout>(reader);
}
[[nodiscard]] inline JsonResult<IrregularSheetLayout> deserialize_irregular_sheet_layout_from_value(
    nlohmann::json value) {
  return json::from_tree<IrregularSheetLayout>(std::move(value));
}
// Inserts the "sheets" entry (one object per sheet) into a result's object value.
void serialize_irregular_sheets_to_value(nlohmann::json& object, const std::vector<IrregularSheetLayout>& sheets);

}  // namespace nesting

// Compiled once, in polygon_placement_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<PolygonPlacement>;
extern template struct Record<IrregularSheetLayout>;
}  // namespace nesting::json
