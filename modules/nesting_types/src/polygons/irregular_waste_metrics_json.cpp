// Polygon waste metrics codecs: thin entries over the description in
// irregular_waste_metrics.hpp.
#include "nesting_types/polygons/irregular_waste_metrics_json.hpp"

namespace nesting {

using json::Record;

void serialize_irregular_waste_metrics(json::JsonWriter& writer, const IrregularWasteMetrics& waste) {
  writer.key("waste");
  Record<IrregularWasteMetrics>::write(writer, waste);
}

void serialize_irregular_waste_metrics_to_value(nlohmann::json& object, const IrregularWasteMetrics& waste) {
  object["waste"] = Record<IrregularWasteMetrics>::to_value(waste);
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<IrregularWasteMetrics>;
}  // namespace nesting::json
