// Geometry import record codecs: thin entries over the descriptions of
// geometry_import.hpp.
#include "nesting_types/polygons/geometry_import_json.hpp"

#include <utility>

namespace nesting {

using json::Enum;
using json::Opt;
using json::Record;

JsonResult<DuplicateAdjacentVerticesRemoved> deserialize_duplicate_vertices_warning(nlohmann::json content) {
  return json::from_held_content<Record<DuplicateAdjacentVerticesRemoved>>(std::move(content));
}
JsonResult<CollinearVerticesRemoved> deserialize_collinear_vertices_warning(nlohmann::json content) {
  return json::from_held_content<Record<CollinearVerticesRemoved>>(std::move(content));
}
JsonResult<OriginTranslated> deserialize_origin_translated_warning(nlohmann::json content) {
  return json::from_held_content<Record<OriginTranslated>>(std::move(content));
}

void serialize_geometry_import_records(json::JsonWriter& writer, const std::vector<GeometryImportRecord>& records) {
  writer.key("imports");
  json::GeometryImportRecords::write(writer, records);
}
void serialize_geometry_import_records_to_value(nlohmann::json& object,
                                                const std::vector<GeometryImportRecord>& records) {
  object["imports"] = json::GeometryImportRecords::to_value(records);
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<CoordinateScale>;
template struct Record<SvgViewBox>;
template struct Record<ClosingVertexRemoved>;
template struct Record<DuplicateAdjacentVerticesRemoved>;
template struct Record<CollinearVerticesRemoved>;
template struct Record<WindingReversed>;
template struct Record<OriginTranslated>;
template struct Union<NormalizationWarning>;
template struct Record<ImportedPolygonWarnings>;
template struct Record<GeometryImportRecord>;
}  // namespace nesting::json
