// The rectangular nesting project held in memory: the order of the rectangle
// workspace (kerf, machine settings, stock sheet types, part types). Plain records; the JSON forms
// live with the project formats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting_types/rectangles/project_enums.hpp"

namespace nesting {

// The unusable border of a sheet; left/right come off the width, top/bottom off the height.
struct Margins {
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  std::uint64_t top = 0;
  std::uint64_t bottom = 0;
  bool operator==(const Margins&) const = default;
};

struct MachineConfig {
  bool require_guillotine = false;
  bool allow_common_line = false;
  std::optional<std::uint64_t> cut_speed_units_per_minute;
  std::uint64_t pierce_time_ms = 0;
  bool operator==(const MachineConfig&) const = default;
};

struct StockSheetType {
  std::string id;
  std::optional<std::string> material_id;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::optional<std::uint32_t> available_quantity;  // absent: unlimited
  std::uint64_t cost_micros = 0;
  Margins margins;
  GrainDirection grain_direction = GrainDirection::None;
  std::optional<std::string> source_remnant_id;
  bool operator==(const StockSheetType&) const = default;
};

struct PartType {
  std::string id;
  std::optional<std::string> material_id;
  std::string label;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t quantity = 0;
  bool rotation_allowed = false;
  GrainDirection grain_direction = GrainDirection::None;
  std::optional<std::string> order_id;
  bool operator==(const PartType&) const = default;
};

// The document's header keys (schema_version 2, "sheet_2d", "rectangular")
// are checked by the readers and written by the writers; they are not held here.
struct NestingProjectWire {
  std::string id;
  std::string unit = "mm";
  std::uint64_t kerf = 0;
  MachineConfig machine;
  std::vector<StockSheetType> stock;
  std::vector<PartType> parts;
  bool operator==(const NestingProjectWire&) const = default;
};

}  // namespace nesting
