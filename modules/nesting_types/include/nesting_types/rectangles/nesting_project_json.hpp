// JSON codecs of the rectangle project document (NestingProjectWire) and its
// nested records StockSheetType, PartType, Margins and MachineConfig: text and
// tree readers and writers, with the header check of the document. The
// record descriptions below are the single source of every codec.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/rectangles/project_enums_json.hpp"

namespace nesting {

// The unit of a project document without "unit": "mm".
std::string default_unit();

}  // namespace nesting

namespace nesting::json {

template <>
struct JsonRecord<Margins> {
  static constexpr std::string_view descriptor = "struct Margins";
  static constexpr auto fields = std::tuple{
      defaulted<U64>("left", &Margins::left),
      defaulted<U64>("right", &Margins::right),
      defaulted<U64>("top", &Margins::top),
      defaulted<U64>("bottom", &Margins::bottom),
  };
};

template <>
struct JsonRecord<MachineConfig> {
  static constexpr std::string_view descriptor = "struct MachineConfig";
  static constexpr auto fields = std::tuple{
      defaulted<Bool>("require_guillotine", &MachineConfig::require_guillotine),
      defaulted<Bool>("allow_common_line", &MachineConfig::allow_common_line),
      optional_trailing<U64>("cut_speed_units_per_minute", &MachineConfig::cut_speed_units_per_minute),
      defaulted<U64>("pierce_time_ms", &MachineConfig::pierce_time_ms),
  };
};

template <>
struct JsonRecord<StockSheetType> {
  static constexpr std::string_view descriptor = "struct StockSheetType";
  static constexpr auto fields = std::tuple{
      required<Str>("id", &StockSheetType::id),
      optional_trailing<Str>("material_id", &StockSheetType::material_id),
      required<U64>("width", &StockSheetType::width),
      required<U64>("height", &StockSheetType::height),
      optional_trailing<U32>("available_quantity", &StockSheetType::available_quantity),
      defaulted<U64>("cost_micros", &StockSheetType::cost_micros),
      defaulted<Record<Margins>>("margins", &StockSheetType::margins),
      defaulted<Enum<GrainDirection>>("grain_direction", &StockSheetType::grain_direction),
      optional_trailing<Str>("source_remnant_id", &StockSheetType::source_remnant_id),
  };
};

template <>
struct JsonRecord<PartType> {
  static constexpr std::string_view descriptor = "struct PartType";
  static constexpr auto fields = std::tuple{
      required<Str>("id", &PartType::id),
      optional_trailing<Str>("material_id", &PartType::material_id),
      defaulted<Str>("label", &PartType::label),
      required<U64>("width", &PartType::width),
      required<U64>("height", &PartType::height),
      required<U32>("quantity", &PartType::quantity),
      defaulted<Bool>("rotation_allowed", &PartType::rotation_allowed),
      defaulted<Enum<GrainDirection>>("grain_direction", &PartType::grain_direction),
      optional_trailing<Str>("order_id", &PartType::order_id),
  };
};

}  // namespace nesting::json

namespace nesting {

// ------------------------------------------------------- whole document

// Reads a project document from JSON text in one pass (object or array
// form), checks the header (schema_version 2, "sheet_2d", "rectangular"),
// then that only whitespace follows.
[[nodiscard]] JsonResult<NestingProjectWire> parse_nesting_project_json(std::string_view text);
// Reads a project from a tree (consumed), with the same header check.
[[nodiscard]] JsonResult<NestingProjectWire> deserialize_nesting_project_wire_from_value(nlohmann::json value);
// Compact text: the three header entries, then id, unit, kerf, machine, stock, parts.
std::string write_nesting_project_json(const NestingProjectWire& project);
// The same document written at the writer's position (inside a larger document).
void write_nesting_project(json::JsonWriter& writer, const NestingProjectWire& project);
// Tree with the nine keys of the document (keys kept in ascending byte order).
nlohmann::json nesting_project_to_value(const NestingProjectWire& project);
// Consuming form of the tree conversion.
nlohmann::json nesting_project_into_value(NestingProjectWire&& project);

// ------------------------------------------------------ nested records

[[nodiscard]] inline JsonResult<StockSheetType> deserialize_stock_sheet_type(json::JsonReader& r) {
  return json::read<StockSheetType>(r);
}
[[nodiscard]] inline JsonResult<StockSheetType> deserialize_stock_sheet_type_from_value(nlohmann::json v) {
  return json::from_tree<StockSheetType>(std::move(v));
}
inline void write_stock_sheet_type_json(json::JsonWriter& w, const StockSheetType& s) { json::write<StockSheetType>(w, s); }
inline nlohmann::json stock_sheet_type_to_value(const StockSheetType& s) { return json::to_tree<StockSheetType>(s); }
// "stock" entry with its array.
void serialize_stock_entry(json::JsonWriter& writer, const std::vector<StockSheetType>& stock);
void serialize_stock_to_value(nlohmann::json& object, const std::vector<StockSheetType>& stock);
// "available_quantity" entry of a stock sheet type tree: null when absent.
void serialize_available_quantity_to_value(nlohmann::json& object, const std::optional<std::uint32_t>& quantity);

[[nodiscard]] inline JsonResult<PartType> deserialize_part_type(json::JsonReader& r) { return json::read<PartType>(r); }
[[nodiscard]] inline JsonResult<PartType> deserialize_part_type_from_value(nlohmann::json v) {
  return json::from_tree<PartType>(std::move(v));
}
void serialize_part_types(json::JsonWriter& writer, const std::vector<PartType>& parts);
void serialize_part_types_to_value(nlohmann::json& object, const std::vector<PartType>& parts);

[[nodiscard]] inline JsonResult<Margins> deserialize_margins(json::JsonReader& r) { return json::read<Margins>(r); }
[[nodiscard]] inline JsonResult<Margins> deserialize_margins_from_value(nlohmann::json v) {
  return json::from_tree<Margins>(std::move(v));
}
void serialize_margins(json::JsonWriter& writer, const Margins& margins);
void serialize_margins_to_value(nlohmann::json& object, const Margins& margins);

[[nodiscard]] inline JsonResult<MachineConfig> deserialize_machine_config(json::JsonReader& r) {
  return json::read<MachineConfig>(r);
}
[[nodiscard]] inline JsonResult<MachineConfig> deserialize_machine_config_from_value(nlohmann::json v) {
  return json::from_tree<MachineConfig>(std::move(v));
}
inline void write_machine_config_json(json::JsonWriter& w, const MachineConfig& m) { json::write<MachineConfig>(w, m); }
inline nlohmann::json machine_config_to_value(const MachineConfig& m) { return json::to_tree<MachineConfig>(m); }
void serialize_machine_entry(json::JsonWriter& writer, const MachineConfig& machine);
void serialize_machine_config_entry_to_value(nlohmann::json& object, const MachineConfig& machine);

}  // namespace nesting

// Compiled once, in nesting_project_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<Margins>;
extern template struct Record<MachineConfig>;
extern template struct Record<StockSheetType>;
extern template struct Record<PartType>;
}  // namespace nesting::json
