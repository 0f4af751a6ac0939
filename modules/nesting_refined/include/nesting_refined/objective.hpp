// The objective of a rectangle layout and its one total order. Both Refined
// rectangle searches (the layout problem and the sheet search) rank layouts
// by this record: valid first, then thirteen metrics strictly
// lexicographically, each in its own better direction. The objective delta
// tells the engine by how much one layout beats another of the same class.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>

#include "nesting_types/rectangles/reusable_waste.hpp"
#include "nesting_types/rectangles/solve_metrics.hpp"

namespace nesting::rect_refined {

// Thirteen components in comparison order, then the validity flag, which is
// compared before all of them.
struct LayoutObjective {
  std::uint64_t placed_part_count = 0;           // higher is better
  std::uint64_t material_cost_micros = 0;        // lower
  std::uint64_t used_sheet_count = 0;            // lower
  std::uint64_t largest_reusable_rect_area = 0;  // higher
  std::uint64_t reusable_area_score = 0;         // higher
  std::uint64_t fragmented_waste_area = 0;       // lower
  std::uint64_t purchased_area = 0;              // lower
  std::uint64_t waste_area = 0;                  // lower
  std::uint64_t estimated_cut_length = 0;        // lower
  std::uint64_t pierce_count = 0;                // lower
  std::uint64_t common_line_length = 0;          // higher
  std::uint64_t estimated_cut_time_ms = 0;       // lower
  std::uint64_t estimated_part_perimeter = 0;    // lower
  bool valid = false;                            // true is better, compared first
  bool operator==(const LayoutObjective&) const = default;
};

// The objective of a state that cannot be evaluated: invalid, nothing placed,
// no reusable area, no common line, every lower-is-better component at the
// largest 64-bit value.
LayoutObjective worst_layout_objective();

// The objective of a decoded layout from its metrics, its reusable waste and
// whether the independent validator accepted it.
LayoutObjective make_layout_objective(const SolveMetrics& metrics, const ReusableWasteMetrics& waste, bool valid);

// The total order: less when a is better. Equal in all fourteen fields is equal.
std::strong_ordering compare_layout_objectives(const LayoutObjective& a, const LayoutObjective& b);

// True only when a is strictly better than b.
inline bool layout_objective_better(const LayoutObjective& a, const LayoutObjective& b) {
  return compare_layout_objectives(a, b) < 0;
}

// The signed improvement of a over b within one class of layouts (same
// validity, placed count, material cost and sheet count); absent across
// classes. A differing largest reusable area gives the exact difference,
// clamped to the signed 64-bit range; otherwise the first differing later
// component gives +1 or -1; all equal gives 0. Positive means a is better.
std::optional<std::int64_t> refined_objective_delta(const LayoutObjective& a, const LayoutObjective& b);

}  // namespace nesting::rect_refined
