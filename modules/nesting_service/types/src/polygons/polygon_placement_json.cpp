// Polygon placement and sheet codecs: thin entries over the descriptions of
// polygon_placement.hpp.
#include "nesting_types/polygons/polygon_placement_json.hpp"

#include <utility>


namespace nesting {

using json::Record;

JsonResult<PolygonPlacement> deserialize_polygon_placement(json::JsonReader& reader) {
  return json::read_with<Record<PolygonPlacement>>(reader);
}
JsonResult<PolygonPlacement> deserialize_polygon_placement_from_value(nlohmann::json value) {
  return json::from_tree_with<Record<PolygonPlacement>>(std::move(value));
}
void write_polygon_placement_json(json::JsonWriter& writer, const PolygonPlacement& placement) {
  Record<PolygonPlacement>::write(writer, placement);
}
nlohmann::json polygon_placement_to_value(const PolygonPlacement& placement) {
  return Record<PolygonPlacement>::to_value(placement);
}

JsonResult<IrregularSheetLayout> deserialize_irregular_sheet_layout(json::JsonReader& reader) {
  return json::read_with<Record<IrregularSheetLayout>>(reader);
}
JsonResult<IrregularSheetLayout> deserialize_irregular_sheet_layout_from_value(nlohmann::json value) {
  return json::from_tree_with<Record<IrregularSheetLayout>>(std::move(value));
}
void serialize_irregular_sheets_to_value(nlohmann::json& object, const std::vector<IrregularSheetLayout>& sheets) {
  object["sheets"] = json::Vec<Record<IrregularSheetLayout>>::to_value(sheets);
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<PolygonPlacement>;
template struct Record<IrregularSheetLayout>;
}  // namespace nesting::json
