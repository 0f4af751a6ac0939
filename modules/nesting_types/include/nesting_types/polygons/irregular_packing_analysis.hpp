// The analysis of a validated polygon layout: per sheet, per part, the
// contacts between parts, the weakest sheets and the reusable-offcut summary.
// Plain records; their JSON forms are in irregular_packing_analysis_json.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting_types/polygons/bounding_box.hpp"
#include "nesting_types/polygons/irregular_waste_metrics.hpp"

namespace nesting {

struct IrregularSheetAnalysis {
  std::uint64_t sheet_index = 0;
  std::string stock_type_id;
  std::optional<BoundingBox> occupied_bounds;  // absent for a sheet without parts
  std::uint64_t placed_part_count = 0;
  std::uint64_t utilization_ppm = 0;
  std::optional<std::string> opener_part_instance_id;  // the sheet's first placement
  bool operator==(const IrregularSheetAnalysis&) const = default;
};

struct IrregularPartAnalysis {
  std::string part_instance_id;
  std::uint64_t part_type_index = 0;
  std::uint64_t sheet_index = 0;
  std::uint16_t orientation_id = 0;
  BoundingBox bounds;  // of the placed polygon, in sheet coordinates
  bool operator==(const IrregularPartAnalysis&) const = default;
};

// Two parts on one sheet whose bounds face each other across exactly the
// part spacing.
struct PolygonContact {
  std::string left_part_instance_id;   // earlier in the sheet's placement order
  std::string right_part_instance_id;  // later
  std::uint64_t sheet_index = 0;
  std::uint64_t separation = 0;
  std::uint64_t projected_contact_length = 0;
  bool operator==(const PolygonContact&) const = default;
};

struct IrregularPackingAnalysis {
  std::vector<IrregularSheetAnalysis> sheets;
  std::vector<IrregularPartAnalysis> parts;
  std::vector<PolygonContact> contacts;
  std::vector<std::uint64_t> weak_sheet_indices;  // sheets at the lowest utilisation
  IrregularWasteMetrics waste;
  bool operator==(const IrregularPackingAnalysis&) const = default;
};

}  // namespace nesting
