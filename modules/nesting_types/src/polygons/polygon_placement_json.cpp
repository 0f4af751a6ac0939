// Polygon placement and sheet codecs: thin entries over the descriptions of
// polygon_placement.hpp.
#include "nesting_types/polygons/polygon_placement_json.hpp"

#include <utility>

namespace nesting {

using json::Record;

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
