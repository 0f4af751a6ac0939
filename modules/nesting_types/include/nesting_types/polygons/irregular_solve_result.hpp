// A polygon (irregular) nesting layout: its sheets with their placements, its
// metrics and its validation report. Areas are doubled (twice the area in
// square project units) and held as unsigned 128-bit integers so that every
// polygon area with integer vertices is exact. Plain records; their JSON
// forms are in irregular_solve_result_json.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nesting_types/polygons/polygon_placement.hpp"
#include "nesting_types/rectangles/project_enums.hpp"
#include "nesting_types/validation_report.hpp"

namespace nesting {

struct IrregularSolveMetrics {
  std::uint64_t requested_part_count = 0;
  std::uint64_t placed_part_count = 0;
  std::uint64_t used_sheet_count = 0;
  unsigned __int128 purchased_area_twice = 0;
  unsigned __int128 placed_part_area_twice = 0;
  unsigned __int128 waste_area_twice = 0;  // purchased minus placed
  std::uint64_t material_cost_micros = 0;
  std::uint64_t utilization_ppm = 0;
  std::uint64_t estimated_contour_length = 0;
  std::uint64_t pierce_count = 0;
  bool operator==(const IrregularSolveMetrics&) const = default;
};

// One polygon layout. The header values are kept as read; the polygon result
// check (not the codecs) decides which ones it accepts.
struct IrregularSolveResult {
  std::uint32_t schema_version = 2;
  ProblemFamily problem_family = ProblemFamily::Sheet2d;
  GeometryMode geometry_mode = GeometryMode::Irregular;
  std::uint32_t geometry_version = 1;
  std::string project_id;
  std::string decoder;  // name of the procedure that produced the layout
  std::vector<IrregularSheetLayout> sheets;
  std::vector<std::string> unplaced_part_ids;
  IrregularSolveMetrics metrics;
  ValidationReport validation;
  bool operator==(const IrregularSolveResult&) const = default;
};

}  // namespace nesting
