// Polygon waste metrics codecs: thin entries over the description in
// irregular_waste_metrics.hpp.
#include "nesting_types/polygons/irregular_waste_metrics_json.hpp"


namespace nesting {

using json::Record;

// Emits the key and then its value, so the writer must already be inside an open object.
void serialize_irregular_waste_metrics(json::JsonWriter& writer, const IrregularWasteMetrics& waste) {
  writer.key("waste");
  Record<IrregularWasteMetrics>::write(writer, waste);
}

// A null `object` becomes an object here, and an existing "waste" member is replaced.
void serialize_irregular_waste_metrics_to_value(nlohmann::json& object, const IrregularWasteMetrics& waste) {
  object["waste"] = Record<IrregularWasteMetrics>::to_value(waste);
}

// Expects the bare record; the "waste" key is not looked for here.
JsonResult<IrregularWasteMetrics> deserialize_irregular_waste_metrics(json::JsonReader& reader) {
  return json::read_with<Record<IrregularWasteMetrics>>(reader);
}

}  // namespace nesting
