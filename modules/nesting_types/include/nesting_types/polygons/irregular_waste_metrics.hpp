// The reusable-offcut summary of a polygon layout. Areas are doubled (twice
// the area in square project units) and held as unsigned 128-bit integers, so
// every polygon area with integer vertices is exact. Plain record; its JSON
// form is in irregular_waste_metrics_json.hpp.
#pragma once

#include <cstdint>
#include <optional>

namespace nesting {

// Reusable-offcut summary of a polygon layout. A value-initialised record is
// the zero record (no reusable rectangle anywhere).
struct IrregularWasteMetrics {
  unsigned __int128 reusable_area_score_twice = 0;
  unsigned __int128 largest_reusable_rect_area_twice = 0;
  unsigned __int128 largest_reusable_rect_area_upper_bound_twice = 0;  // single-sheet layouts only
  bool largest_reusable_rect_certified = false;
  std::uint64_t largest_reusable_rect_width = 0;
  std::uint64_t largest_reusable_rect_height = 0;
  std::optional<std::uint64_t> largest_reusable_rect_sheet_index;
  std::int64_t largest_reusable_rect_x = 0;
  std::int64_t largest_reusable_rect_y = 0;
  std::uint64_t sheets_with_reusable_area = 0;
  unsigned __int128 fragmented_waste_area_twice = 0;
  unsigned __int128 occupied_extent_area_twice = 0;
  std::uint64_t minimum_reusable_width = 0;
  std::uint64_t minimum_reusable_height = 0;
  bool operator==(const IrregularWasteMetrics&) const = default;
};

}  // namespace nesting
