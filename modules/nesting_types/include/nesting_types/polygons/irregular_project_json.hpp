// JSON codecs of the polygon project document (IrregularNestingProject) and
// its part types and orientations. Stock sheets and machine settings use the
// rectangle project's records; geometry, imports and Random Factory metadata
// their own codec files. The readers check form only; whether a project can
// be nested is the polygon project validation's business.
#pragma once

#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/rectangles/project_enums_json.hpp"
#include "nesting_types/polygons/geometry_import_json.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"
#include "nesting_types/polygons/part_geometry_json.hpp"
#include "nesting_types/polygons/random_factory_metadata_json.hpp"

namespace nesting::json {

template <>
struct JsonRecord<OrientationSpec> {
  static constexpr std::string_view descriptor = "struct OrientationSpec";
  static constexpr auto fields = std::tuple{
      required<U16>("id", &OrientationSpec::id),
      required<I32>("angle_mdeg", &OrientationSpec::angle_mdeg),
  };
};

template <>
struct JsonRecord<IrregularPartType> {
  using P = IrregularPartType;
  static constexpr std::string_view descriptor = "struct IrregularPartType";
  static constexpr auto fields = std::tuple{
      required<Str>("id", &P::id),
      optional_trailing<Str>("material_id", &P::material_id),
      defaulted<Str>("label", &P::label),
      required<PartGeometryCodec>("geometry", &P::geometry),
      required<Vec<Record<OrientationSpec>>>("allowed_orientations", &P::allowed_orientations),
      required<U32>("quantity", &P::quantity),
      defaulted<Enum<GrainDirection>>("grain_direction", &P::grain_direction),
      optional_trailing<Str>("order_id", &P::order_id),
  };
};

template <>
struct JsonRecord<IrregularNestingProject> {
  using P = IrregularNestingProject;
  static constexpr std::string_view descriptor = "struct IrregularNestingProject";
  static constexpr auto fields = std::tuple{
      required<U32>("schema_version", &P::schema_version),
      required<Enum<ProblemFamily>>("problem_family", &P::problem_family),
      required<Enum<GeometryMode>>("geometry_mode", &P::geometry_mode),
      required<U32>("geometry_version", &P::geometry_version),
      required<Str>("id", &P::id),
      defaulted<Str>("unit", &P::unit, &default_irregular_unit),
      defaulted<U64>("kerf", &P::kerf),
      defaulted<U64>("item_item_clearance", &P::item_item_clearance),
      defaulted<U64>("item_boundary_clearance", &P::item_boundary_clearance),
      defaulted<U64>("minimum_reusable_width", &P::minimum_reusable_width),
      defaulted<U64>("minimum_reusable_height", &P::minimum_reusable_height),
      defaulted<Record<MachineConfig>>("machine", &P::machine),
      defaulted<GeometryImportRecords>("imports", &P::imports),
      optional_trailing<Record<IrregularRandomFactoryMetadata>>("random_factory", &P::random_factory),
      required<Vec<Record<StockSheetType>>>("stock", &P::stock),
      required<Vec<Record<IrregularPartType>>>("parts", &P::parts),
  };
};

}  // namespace nesting::json

namespace nesting {

// Reads a whole polygon project from JSON text (object or array form); only
// whitespace may follow it.
[[nodiscard]] inline JsonResult<IrregularNestingProject> parse_irregular_project_json(std::string_view text) {
  return json::read<IrregularNestingProject>(text);
}
// Reads a polygon project from a JSON value (consumed).
[[nodiscard]] inline JsonResult<IrregularNestingProject> deserialize_irregular_nesting_project_from_value(
    nlohmann::json value) {
  return json::from_tree<IrregularNestingProject>(std::move(value));
}
// An object value with the 16 keys of the project.
inline nlohmann::json irregular_project_to_value(const IrregularNestingProject& project) { return json::to_tree<IrregularNestingProject>(project); }
// Compact JSON text, keys in declared order, absent optionals as null.
inline std::string write_irregular_project_json(const IrregularNestingProject& project) { return json::write<IrregularNestingProject>(project); }

}  // namespace nesting

// Compiled once, in irregular_project_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<OrientationSpec>;
extern template struct Record<IrregularPartType>;
extern template struct Record<IrregularNestingProject>;
}  // namespace nesting::json
