// JSON codecs of the geometry import record (the provenance of shapes
// imported from SVG or DXF): import format, coordinate scale, SVG view box,
// the per-contour normalisation warnings (tagged by "kind") and the
// "imports" entry of a polygon project.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_types/polygons/geometry_import.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/polygons/part_geometry_json.hpp"

namespace nesting::json {

// The names stand at the positions of the enum values: SvgPolygon is 0 and DxfLwPolyline is 1. A
// new value needs its name at the matching position.
template <>
struct JsonEnum<ImportFormat> {
  static constexpr std::array<std::string_view, 2> names{"svg_polygon", "dxf_lw_polyline"};
};

// The order of the fields matters twice: it is the order of the written keys and the meaning of
// each position in the array form, so [1,1000] is numerator 1 and denominator 1000. The table sets
// no rule against a zero denominator.
template <>
struct JsonRecord<CoordinateScale> {
  static constexpr std::string_view descriptor = "struct CoordinateScale";
  static constexpr auto fields = std::tuple{
      required<U64>("numerator", &CoordinateScale::numerator),
      required<U64>("denominator", &CoordinateScale::denominator),
  };
};

// The corner is signed and the size unsigned, matching the members. In array form [-5,0,100,50]
// puts the corner at (-5, 0) with width 100 and height 50; reordering the fields would change what
// such an array means.
template <>
struct JsonRecord<SvgViewBox> {
  static constexpr std::string_view descriptor = "struct SvgViewBox";
  static constexpr auto fields = std::tuple{
      required<I64>("min_x", &SvgViewBox::min_x),
      required<I64>("min_y", &SvgViewBox::min_y),
      required<U64>("width", &SvgViewBox::width),
      required<U64>("height", &SvgViewBox::height),
  };
};

// Has no data, so the record contributes no keys and the union writes just its tag:
// {"kind":"closing_vertex_removed"}. The array form is the tag alone.
template <>
struct JsonRecord<ClosingVertexRemoved> {
  static constexpr std::string_view descriptor = "struct variant NormalizationWarning::ClosingVertexRemoved";
  static constexpr auto fields = std::tuple{};
};
template <>
struct JsonRecord<DuplicateAdjacentVerticesRemoved> {
  static constexpr std::string_view descriptor =
      "struct variant NormalizationWarning::DuplicateAdjacentVerticesRemoved";
  // The one field stands beside the tag, as in
  // {"kind":"duplicate_adjacent_vertices_removed","count":3}, or follows it in the array form.
  static constexpr auto fields = std::tuple{required<Usize>("count", &DuplicateAdjacentVerticesRemoved::count)};
};
template <>
struct JsonRecord<CollinearVerticesRemoved> {
  static constexpr std::string_view descriptor = "struct variant NormalizationWarning::CollinearVerticesRemoved";
  static constexpr auto fields = std::tuple{required<Usize>("count", &CollinearVerticesRemoved::count)};
};
template <>
struct JsonRecord<WindingReversed> {
  static constexpr std::string_view descriptor = "struct variant NormalizationWarning::WindingReversed";
  static constexpr auto fields = std::tuple{};
};
template <>
struct JsonRecord<OriginTranslated> {
  static constexpr std::string_view descriptor = "struct variant NormalizationWarning::OriginTranslated";
  // The point is a nested record under its own key, not spread beside the tag. Its fields come
  // from the record description of Point.
  static constexpr auto fields = std::tuple{required<Record<Point>>("translation", &OriginTranslated::translation)};
};

// Union uses a name's position as the variant index in both directions, so this list must follow
// the alternatives of NormalizationWarning: origin_translated is at 4, as OriginTranslated is.
// Swapping two names would read and write the wrong alternative. No alternative may use "kind" as
// a field key, because the union reader takes that key as the tag.
template <>
struct JsonUnion<NormalizationWarning> {
  static constexpr std::string_view name = "NormalizationWarning";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 5> names{
      "closing_vertex_removed", "duplicate_adjacent_vertices_removed", "collinear_vertices_removed",
      "winding_reversed", "origin_translated"};
};

using NormalizationWarningCodec = Union<NormalizationWarning>;

// The warnings go through the union codec, so one list can mix alternatives, each element carrying
// its own tag.
template <>
struct JsonRecord<ImportedPolygonWarnings> {
  static constexpr std::string_view descriptor = "struct ImportedPolygonWarnings";
  static constexpr auto fields = std::tuple{
      required<Str>("source_id", &ImportedPolygonWarnings::source_id),
      required<Vec<NormalizationWarningCodec>>("warnings", &ImportedPolygonWarnings::warnings),
  };
};

// The two std::optional members use optional and the others required. The descriptions of the
// nested types stand above this one because a specialisation must be declared before the first use
// that would instantiate it.
template <>
struct JsonRecord<GeometryImportRecord> {
  static constexpr std::string_view descriptor = "struct GeometryImportRecord";
  static constexpr auto fields = std::tuple{
      required<U32>("geometry_version", &GeometryImportRecord::geometry_version),
      required<Enum<ImportFormat>>("format", &GeometryImportRecord::format),
      required<Record<CoordinateScale>>("coordinate_scale", &GeometryImportRecord::coordinate_scale),
      optional<Str>("source_unit", &GeometryImportRecord::source_unit),
      optional<Record<SvgViewBox>>("svg_view_box", &GeometryImportRecord::svg_view_box),
      required<Vec<Str>>("source_identifiers", &GeometryImportRecord::source_identifiers),
      required<Vec<Record<ImportedPolygonWarnings>>>("polygon_warnings", &GeometryImportRecord::polygon_warnings),
  };
};

using GeometryImportRecords = Vec<Record<GeometryImportRecord>>;

}  // namespace nesting::json

namespace nesting {

// Each type here has a pair of entry points, one for text and one for a tree. The text form reads
// from the caller's reader and advances it, so it can be used in the middle of a larger document.
[[nodiscard]] inline JsonResult<GeometryImportRecord> deserialize_geometry_import_record(json::JsonReader& reader) {
  return json::read<GeometryImportRecord>(reader);
}
[[nodiscard]] inline JsonResult<GeometryImportRecord> deserialize_geometry_import_record_from_value(
    nlohmann::json value) {
  // The tree is taken by value and then moved from. A caller that is done with its tree can pass
  // it with std::move and avoid a deep copy; one that passes a named tree keeps it intact.
  return json::from_tree<GeometryImportRecord>(std::move(value));
}

[[nodiscard]] inline JsonResult<ImportFormat> deserialize_import_format(json::JsonReader& reader) {
  return json::read<ImportFormat>(reader);
}
[[nodiscard]] inline JsonResult<ImportFormat> deserialize_import_format_from_value(nlohmann::json value) {
  return json::from_tree<ImportFormat>(std::move(value));
}

[[nodiscard]] inline JsonResult<CoordinateScale> deserialize_coordinate_scale(json::JsonReader& reader) {
  return json::read<CoordinateScale>(reader);
}
[[nodiscard]] inline JsonResult<CoordinateScale> deserialize_coordinate_scale_from_value(nlohmann::json value) {
  return json::from_tree<CoordinateScale>(std::move(value));
}

// null gives no view box.
[[nodiscard]] inline JsonResult<std::optional<SvgViewBox>> deserialize_svg_view_box(json::JsonReader& reader) {
  return json::read<std::optional<SvgViewBox>>(reader);
}
[[nodiscard]] inline JsonResult<std::optional<SvgViewBox>> deserialize_svg_view_box_from_value(nlohmann::json value) {
  return json::from_tree<std::optional<SvgViewBox>>(std::move(value));
}

// Accepts the object form with the tag at any position, or the array form with the tag first.
[[nodiscard]] inline JsonResult<NormalizationWarning> deserialize_normalization_warning(json::JsonReader& reader) {
  return json::read<NormalizationWarning>(reader);
}
[[nodiscard]] inline JsonResult<NormalizationWarning> deserialize_normalization_warning_from_value(
    nlohmann::json value) {
  return json::from_tree<NormalizationWarning>(std::move(value));
}
// The data of a variant from the content held back beside its tag (an
// object of entries or an array of the data values).
[[nodiscard]] JsonResult<DuplicateAdjacentVerticesRemoved> deserialize_duplicate_vertices_warning(
    nlohmann::json content);
// The content excludes the tag, so it is {"count":3} or [3]. The two alternatives without data
// have no function of this kind.
[[nodiscard]] JsonResult<CollinearVerticesRemoved> deserialize_collinear_vertices_warning(nlohmann::json content);
[[nodiscard]] JsonResult<OriginTranslated> deserialize_origin_translated_warning(nlohmann::json content);

// The "polygon_warnings" array of a record: a list of per-contour warnings.
[[nodiscard]] inline JsonResult<std::vector<ImportedPolygonWarnings>> deserialize_imported_polygon_warnings(
    json::JsonReader& reader) {
  return json::read<std::vector<ImportedPolygonWarnings>>(reader);
}
[[nodiscard]] inline JsonResult<std::vector<ImportedPolygonWarnings>> deserialize_imported_polygon_warnings_from_value(
    nlohmann::json value) {
  return json::from_tree<std::vector<ImportedPolygonWarnings>>(std::move(value));
}

// The "imports" entry of a polygon project: key and array of records.
void serialize_geometry_import_records(json::JsonWriter& writer, const std::vector<GeometryImportRecord>& records);
// Changes the caller's object in place and returns nothing.
void serialize_geometry_import_records_to_value(nlohmann::json& object,
                                                const std::vector<GeometryImportRecord>& records);

}  // namespace nesting

// Compiled once, in geometry_import_json.cpp; users of this header only link to them.
namespace nesting::json {
// These declarations stop each including source from instantiating the members implicitly. Each
// needs one matching explicit instantiation in the program, or the link fails, so a new record has
// to be added in both places. They must also stay below the JsonRecord and JsonUnion
// specialisations they rely on.
extern template struct Record<CoordinateScale>;
extern template struct Record<SvgViewBox>;
extern template struct Record<ClosingVertexRemoved>;
extern template struct Record<DuplicateAdjacentVerticesRemoved>;
extern template struct Record<CollinearVerticesRemoved>;
extern template struct Record<WindingReversed>;
extern template struct Record<OriginTranslated>;
extern template struct Union<NormalizationWarning>;
extern template struct Record<ImportedPolygonWarnings>;
extern template struct Record<GeometryImportRecord>;
}  // namespace nesting::json
