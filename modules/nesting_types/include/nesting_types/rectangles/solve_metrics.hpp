// The measured side of a rectangle layout: the guillotine cut plan of each
// sheet and the layout's metrics. Plain records; their JSON forms are in
// solve_metrics_json.hpp.
#pragma once

#include <cstdint>
#include <vector>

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

}  // namespace nesting
