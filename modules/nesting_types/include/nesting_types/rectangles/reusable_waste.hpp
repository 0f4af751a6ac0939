// Reusable offcuts of a rectangle layout: the waste objective a rectangle job
// is submitted with (material use only, or material use together with one
// reusable offcut of at least a minimum size), read by the solvers and carried
// by the job snapshot and result, and the reusable-offcut metrics of a
// layout. Plain records; their JSON forms are in reusable_waste_json.hpp.
#pragma once

#include <cstdint>
#include <optional>

namespace nesting {

enum class WasteObjective : std::uint8_t { MinimumMaterial = 0, ReusableRemnant = 1 };

struct WasteOptimization {
  WasteObjective objective = WasteObjective::MinimumMaterial;
  std::uint64_t minimum_reusable_width = 0;   // smallest offcut width that counts as reusable
  std::uint64_t minimum_reusable_height = 0;  // smallest offcut height that counts as reusable
  bool operator==(const WasteOptimization&) const = default;
};

// The objective assumed for a stored job that does not name one:
// minimum material with 200 × 200 as the reusable minimum.
constexpr WasteOptimization stored_default_waste_optimization() {
  return WasteOptimization{WasteObjective::MinimumMaterial, 200, 200};
}

struct ReusableWasteMetrics {
  std::uint64_t reusable_area_score = 0;
  std::uint64_t largest_reusable_rect_area = 0;
  std::uint64_t largest_reusable_rect_width = 0;
  std::uint64_t largest_reusable_rect_height = 0;
  std::optional<std::uint64_t> largest_reusable_rect_sheet_index;
  std::uint64_t largest_reusable_rect_x = 0;
  std::uint64_t largest_reusable_rect_y = 0;
  std::uint64_t sheets_with_reusable_area = 0;
  std::uint64_t fragmented_waste_area = 0;
  std::uint64_t minimum_reusable_width = 0;
  std::uint64_t minimum_reusable_height = 0;
  bool operator==(const ReusableWasteMetrics&) const = default;
};

}  // namespace nesting
