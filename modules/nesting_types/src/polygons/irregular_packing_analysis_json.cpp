// Polygon layout analysis codecs: thin entries over the descriptions in
// irregular_packing_analysis.hpp.
#include "nesting_types/polygons/irregular_packing_analysis_json.hpp"

#include <string>

namespace nesting {

using json::Record;

void serialize_irregular_packing_analysis(json::JsonWriter& writer, std::string_view key,
                                          const IrregularPackingAnalysis& analysis) {
  writer.key(key);
  Record<IrregularPackingAnalysis>::write(writer, analysis);
}

void serialize_irregular_analysis_entry_to_value(nlohmann::json& object, const IrregularPackingAnalysis& analysis) {
  object["analysis"] = irregular_packing_analysis_to_value(analysis);
}

JsonResult<std::vector<std::uint64_t>> deserialize_index_list(json::JsonReader& reader) {
  return json::read_with<json::Vec<json::Usize>>(reader);
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<BoundingBox>;
template struct Record<IrregularSheetAnalysis>;
template struct Record<IrregularPartAnalysis>;
template struct Record<PolygonContact>;
template struct Record<IrregularPackingAnalysis>;
}  // namespace nesting::json
