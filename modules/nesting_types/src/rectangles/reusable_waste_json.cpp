// Named entries of the reusable waste metrics and the waste objective over
// the generic record and enumeration codecs described in reusable_waste.hpp.
#include "nesting_types/rectangles/reusable_waste_json.hpp"

namespace nesting {

namespace {

using json::Record;

}  // namespace

void serialize_reusable_waste_metrics(json::JsonWriter& w, std::string_view key, const ReusableWasteMetrics& m) {
  w.key(key);
  Record<ReusableWasteMetrics>::write(w, m);
}

nlohmann::json reusable_waste_metrics_to_value(const ReusableWasteMetrics& m) {
  nlohmann::json obj = Record<ReusableWasteMetrics>::to_value(m);
  serialize_reusable_rect_sheet_index_to_value(obj, m.largest_reusable_rect_sheet_index);
  return obj;
}

void serialize_reusable_rect_sheet_index_to_value(nlohmann::json& object, const std::optional<std::uint64_t>& index) {
  if (!object.is_object()) object = nlohmann::json::object();
  object.get_ref<nlohmann::json::object_t&>().insert_or_assign("largest_reusable_rect_sheet_index",
                                                                json::Opt<json::Usize>::to_value(index));
}

void serialize_waste_optimization(json::JsonWriter& w, const WasteOptimization& waste) {
  w.key("waste_optimization");
  Record<WasteOptimization>::write(w, waste);
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<ReusableWasteMetrics>;
template struct Record<WasteOptimization>;
}  // namespace nesting::json
