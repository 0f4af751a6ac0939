// The placement records of a polygon layout: one placed part instance and one
// used sheet with its placements. Plain records; their JSON forms are in
// polygon_placement_json.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting_types/polygons/point.hpp"

namespace nesting {

// One placed polygon part instance.
struct PolygonPlacement {
  std::string part_instance_id;
  std::string part_type_id;
  std::uint64_t sheet_index = 0;
  std::uint16_t orientation_id = 0;  // an OrientationSpec id of the part type
  Point translation;
  std::optional<std::string> order_id;
  bool operator==(const PolygonPlacement&) const = default;
};

// One used sheet of a polygon layout.
struct IrregularSheetLayout {
  std::uint64_t sheet_index = 0;
  std::uint32_t stock_instance_index = 0;
  std::string stock_type_id;
  std::optional<std::string> material_id;
  std::optional<std::string> source_remnant_id;
  std::uint64_t width = 0;  // whole stock sheet, margins included
  std::uint64_t height = 0;
  std::vector<PolygonPlacement> placements;
  bool operator==(const IrregularSheetLayout&) const = default;
};

}  // namespace nesting
