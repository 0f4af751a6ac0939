// The layout objective's construction, total order and delta.
#include "nesting_refined/objective.hpp"

#include <array>
#include <limits>

#include "nesting_common/checked.hpp"
#include "nesting_common/int128.hpp"

namespace nesting::rect_refined {
namespace {

// Ranks layout objectives through one ordered table of fields, where a result of less means
// better. An objective is filled from the solve metrics and the reusable-waste metrics, then
// compared by validity first and by the table's entries in turn until one differs. The delta turns
// the same ranking into a signed number, positive when the first objective is the better one, but
// only for pairs that agree on validity and on the three leading entries.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// One component with the direction in which it improves.
struct Component {
  std::uint64_t LayoutObjective::*field;
  bool higher_is_better;
};

// Entry order is priority: 10 placed parts beat 9 whatever the cost, and later entries only break
// ties. refined_objective_delta handles the first four entries by name and starts its loop at
// index 4, so reordering or inserting among them means changing that function too.
constexpr std::array<Component, 13> kComponents{{
    {&LayoutObjective::placed_part_count, true},
    {&LayoutObjective::material_cost_micros, false},
    {&LayoutObjective::used_sheet_count, false},
    {&LayoutObjective::largest_reusable_rect_area, true},
    {&LayoutObjective::reusable_area_score, true},
    {&LayoutObjective::fragmented_waste_area, false},
    {&LayoutObjective::purchased_area, false},
    {&LayoutObjective::waste_area, false},
    {&LayoutObjective::estimated_cut_length, false},
    {&LayoutObjective::pierce_count, false},
    {&LayoutObjective::common_line_length, true},
    {&LayoutObjective::estimated_cut_time_ms, false},
    {&LayoutObjective::estimated_part_perimeter, false},
}};

// less when a's value of the component is the better one.
std::strong_ordering compare_component(const LayoutObjective& a, const LayoutObjective& b, const Component& c) {
  const std::uint64_t x = a.*c.field;
  const std::uint64_t y = b.*c.field;
  // The operands swap for a higher-is-better field, so 5 against 3 yields less and a wins.
  return c.higher_is_better ? (y <=> x) : (x <=> y);
}

}  // namespace

LayoutObjective worst_layout_objective() {
  LayoutObjective o;
  // Zero where higher wins and the maximum elsewhere, together with valid = false, leaves no
  // objective that ranks behind this one.
  for (const Component& c : kComponents) o.*c.field = c.higher_is_better ? 0 : kMax;
  o.valid = false;
  return o;
}

LayoutObjective make_layout_objective(const SolveMetrics& metrics, const ReusableWasteMetrics& waste, bool valid) {
  LayoutObjective o;
  o.placed_part_count = metrics.placed_part_count;
  o.material_cost_micros = metrics.material_cost_micros;
  o.used_sheet_count = metrics.used_sheet_count;
  o.largest_reusable_rect_area = waste.largest_reusable_rect_area;
  o.reusable_area_score = waste.reusable_area_score;
  o.fragmented_waste_area = waste.fragmented_waste_area;
  o.purchased_area = metrics.purchased_area;
  o.waste_area = metrics.waste_area;
  o.estimated_cut_length = metrics.estimated_cut_length;
  o.pierce_count = metrics.pierce_count;
  o.common_line_length = metrics.common_line_length;
  o.estimated_cut_time_ms = metrics.estimated_cut_time_ms;
  o.estimated_part_perimeter = metrics.estimated_part_perimeter;
  o.valid = valid;
  return o;
}

std::strong_ordering compare_layout_objectives(const LayoutObjective& a, const LayoutObjective& b) {
  if (a.valid != b.valid) return a.valid ? std::strong_ordering::less : std::strong_ordering::greater;
  for (const Component& c : kComponents)
    if (const auto o = compare_component(a, b, c); o != 0) return o;
  return std::strong_ordering::equal;
}

std::optional<std::int64_t> refined_objective_delta(const LayoutObjective& a, const LayoutObjective& b) {
  if (a.valid != b.valid || a.placed_part_count != b.placed_part_count ||
      a.material_cost_micros != b.material_cost_micros || a.used_sheet_count != b.used_sheet_count)
    return std::nullopt;
  if (a.largest_reusable_rect_area != b.largest_reusable_rect_area) {
    // The 128-bit subtraction keeps the sign that unsigned arithmetic would lose: 300 against 500
    // gives -200. The clamp holds larger gaps within the signed 64-bit range.
    return clamp_to_i64(static_cast<i128>(a.largest_reusable_rect_area) - static_cast<i128>(b.largest_reusable_rect_area));
  }
  for (std::size_t i = 4; i < kComponents.size(); ++i) {
    const auto o = compare_component(a, b, kComponents[i]);
    // From here on only the direction is reported, not the size of the gap.
    if (o < 0) return 1;
    if (o > 0) return -1;
  }
  return 0;
}

}  // namespace nesting::rect_refined
