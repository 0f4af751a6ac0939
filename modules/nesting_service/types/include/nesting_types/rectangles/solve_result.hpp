// The rectangle layout records that decoding builds and every check reads:
// sheets with their placements, cut plans, metrics, reusable-offcut metrics,
// the primary lower bound and the validation report. Plain records; their
// JSON forms live with the result formats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting_types/validation_report.hpp"

namespace nesting {

// Vertical: a cut along a constant x, spanning y. Horizontal: constant y, spanning x.
enum class CutAxis : std::uint8_t { Vertical = 0, Horizontal = 1 };

struct GuillotineCut {
  std::uint64_t sequence = 0;  // from 1
  std::uint64_t depth = 0;     // from 0
  CutAxis axis = CutAxis::Vertical;
  std::uint64_t position = 0;
  std::uint64_t span_start = 0;
  std::uint64_t span_end = 0;
  bool operator==(const GuillotineCut&) const = default;
};

struct SheetCutPlan {
  std::uint64_t sheet_index = 0;
  bool guillotine_feasible = false;
  std::vector<GuillotineCut> cuts;
  std::uint64_t guillotine_cut_length = 0;
  std::uint64_t common_line_length = 0;
  bool operator==(const SheetCutPlan&) const = default;
};

// One placed part; x from the sheet's left edge, y from its top edge; size as
// placed (after a quarter turn), without kerf.
struct Placement {
  std::string part_instance_id;
  std::string part_type_id;
  std::string label;
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool rotated = false;
  std::optional<std::string> order_id;
  bool operator==(const Placement&) const = default;
};

struct SheetLayout {
  std::uint64_t sheet_index = 0;
  std::uint32_t stock_instance_index = 0;
  std::string stock_type_id;
  std::optional<std::string> material_id;
  std::optional<std::string> source_remnant_id;
  std::uint64_t width = 0;   // whole stock sheet, margins included
  std::uint64_t height = 0;
  std::vector<Placement> placements;
  bool operator==(const SheetLayout&) const = default;
};

struct SolveMetrics {
  std::uint64_t requested_part_count = 0;
  std::uint64_t placed_part_count = 0;
  std::uint64_t used_sheet_count = 0;
  std::uint64_t purchased_area = 0;
  std::uint64_t placed_part_area = 0;
  std::uint64_t waste_area = 0;
  std::uint64_t material_cost_micros = 0;
  std::uint64_t utilization_ppm = 0;
  std::uint64_t estimated_part_perimeter = 0;
  std::uint64_t estimated_cut_length = 0;
  std::uint64_t common_line_length = 0;
  std::uint64_t pierce_count = 0;
  std::uint64_t guillotine_sheet_count = 0;
  std::uint64_t used_remnant_count = 0;
  std::uint64_t purchased_sheet_count = 0;
  std::uint64_t estimated_cut_time_ms = 0;
  bool operator==(const SolveMetrics&) const = default;
};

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

struct PrimaryObjectiveLowerBound {
  bool certifiable = false;
  std::uint64_t required_part_area = 0;
  std::uint64_t material_cost_micros = 0;
  std::uint64_t used_sheet_count = 0;
  std::uint64_t cost_granularity_micros = 0;
  bool operator==(const PrimaryObjectiveLowerBound&) const = default;
};

// The three constant header fields (schema_version 2, "sheet_2d",
// "rectangular") are written by the JSON form, not held per result.
struct SolveResultWire {
  std::string project_id;
  std::string decoder;
  std::vector<SheetLayout> sheets;
  std::vector<std::string> unplaced_part_ids;
  SolveMetrics metrics;
  std::vector<SheetCutPlan> cut_plans;
  ValidationReport validation;
  bool operator==(const SolveResultWire&) const = default;
};

}  // namespace nesting
