// Geometry import record codecs: thin entries over the descriptions of
// geometry_import.hpp.
#include "nesting_types/polygons/geometry_import_json.hpp"

#include <utility>

namespace nesting {

using json::Enum;
using json::Opt;
using json::Record;

// Reads and writes the provenance of imported shapes, from a whole import record down to its
// format, scale, view box and warnings. Most readers come in pairs that share one codec: one pulls
// from a JsonReader, the other consumes a parsed tree. The warning payload readers instead take
// content already held for one kind of warning. The writers put the record list under the
// "imports" key, either in a stream or in a tree.
JsonResult<GeometryImportRecord> deserialize_geometry_import_record(json::JsonReader& reader) {
  return json::read_with<Record<GeometryImportRecord>>(reader);
}
JsonResult<GeometryImportRecord> deserialize_geometry_import_record_from_value(nlohmann::json value) {
  return json::from_tree_with<Record<GeometryImportRecord>>(std::move(value));
}

JsonResult<ImportFormat> deserialize_import_format(json::JsonReader& reader) {
  return json::read_with<Enum<ImportFormat>>(reader);
}
JsonResult<ImportFormat> deserialize_import_format_from_value(nlohmann::json value) {
  return json::from_tree_with<Enum<ImportFormat>>(std::move(value));
}

JsonResult<CoordinateScale> deserialize_coordinate_scale(json::JsonReader& reader) {
  return json::read_with<Record<CoordinateScale>>(reader);
}
JsonResult<CoordinateScale> deserialize_coordinate_scale_from_value(nlohmann::json value) {
  return json::from_tree_with<Record<CoordinateScale>>(std::move(value));
}

// The result has two layers: a failed JsonResult means the read went wrong, while a successful one
// holding an empty optional means there is no view box.
JsonResult<std::optional<SvgViewBox>> deserialize_svg_view_box(json::JsonReader& reader) {
  return json::read_with<Opt<Record<SvgViewBox>>>(reader);
}
JsonResult<std::optional<SvgViewBox>> deserialize_svg_view_box_from_value(nlohmann::json value) {
  return json::from_tree_with<Opt<Record<SvgViewBox>>>(std::move(value));
}

// Yields the variant, so the caller learns which kind of warning it got from the active
// alternative.
JsonResult<NormalizationWarning> deserialize_normalization_warning(json::JsonReader& reader) {
  return json::read_with<json::NormalizationWarningCodec>(reader);
}
JsonResult<NormalizationWarning> deserialize_normalization_warning_from_value(nlohmann::json value) {
  return json::from_tree_with<json::NormalizationWarningCodec>(std::move(value));
}
// Returns the concrete struct instead of the variant, so the caller must already know the kind
// before choosing this reader or one of the two below.
JsonResult<DuplicateAdjacentVerticesRemoved> deserialize_duplicate_vertices_warning(nlohmann::json content) {
  return json::from_held_content<Record<DuplicateAdjacentVerticesRemoved>>(std::move(content));
}
JsonResult<CollinearVerticesRemoved> deserialize_collinear_vertices_warning(nlohmann::json content) {
  return json::from_held_content<Record<CollinearVerticesRemoved>>(std::move(content));
}
// The payload here is a Point, not a removal count as in the two readers above.
JsonResult<OriginTranslated> deserialize_origin_translated_warning(nlohmann::json content) {
  return json::from_held_content<Record<OriginTranslated>>(std::move(content));
}

JsonResult<std::vector<ImportedPolygonWarnings>> deserialize_imported_polygon_warnings(json::JsonReader& reader) {
  return json::read_with<json::Vec<Record<ImportedPolygonWarnings>>>(reader);
}
JsonResult<std::vector<ImportedPolygonWarnings>> deserialize_imported_polygon_warnings_from_value(
    nlohmann::json value) {
  return json::from_tree_with<json::Vec<Record<ImportedPolygonWarnings>>>(std::move(value));
}

// The key and the array must be written back to back, inside an object the caller has opened.
void serialize_geometry_import_records(json::JsonWriter& writer, const std::vector<GeometryImportRecord>& records) {
  writer.key("imports");
  json::GeometryImportRecords::write(writer, records);
}
void serialize_geometry_import_records_to_value(nlohmann::json& object,
                                                const std::vector<GeometryImportRecord>& records) {
  // Indexing by key replaces an existing "imports" entry and turns a null value into an object;
  // nlohmann::json throws for other non-object types.
  object["imports"] = json::GeometryImportRecords::to_value(records);
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
// These lines must follow the record_impl.hpp include, because explicit instantiation needs the
// member definitions. Each may appear only once in the program.
template struct Record<CoordinateScale>;
template struct Record<SvgViewBox>;
template struct Record<ClosingVertexRemoved>;
template struct Record<DuplicateAdjacentVerticesRemoved>;
template struct Record<CollinearVerticesRemoved>;
template struct Record<WindingReversed>;
template struct Record<OriginTranslated>;
// Covers the variant itself; its five alternatives have their own Record lines above. A new
// alternative with its own field table needs a line there too.
template struct Union<NormalizationWarning>;
template struct Record<ImportedPolygonWarnings>;
template struct Record<GeometryImportRecord>;
}  // namespace nesting::json
