// The rectangle layout records that decoding builds and every check reads:
// sheets with their placements, the primary lower bound and the layout
// document itself, which carries cut plans and metrics (solve_metrics.hpp)
// and the validation report. Plain records; their JSON forms are in
// solve_result_json.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting_types/rectangles/reusable_waste.hpp"
#include "nesting_types/rectangles/solve_metrics.hpp"
#include "nesting_types/validation_report.hpp"

namespace nesting {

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
