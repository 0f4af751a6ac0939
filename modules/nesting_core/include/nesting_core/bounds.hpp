// Lower bounds on what a rectangle layout must use: the primary objective
// bound of a whole project (part area, sheets, material cost) and the quick
// area screen that tells whether moving a group of parts can work at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "nesting_core/analysis.hpp"
#include "nesting_core/instances.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_types/rectangles/solve_result.hpp"

namespace nesting {

// Bounds the part area, the sheet count and the material cost of any complete
// layout of the project. Works in 128 bits; certifiable is false when a
// reported value had to be saturated to 64 bits. No bound when no stock type
// has a positive usable area.
std::optional<PrimaryObjectiveLowerBound> primary_objective_lower_bound(const NestingProjectWire& project);

struct AreaBounds {
  std::uint64_t required_area = 0;
  std::uint64_t available_waste_area = 0;
  std::uint64_t area_deficit = 0;
  std::uint64_t additional_sheets = 0;
  std::uint64_t large_part_sheets = 0;
  std::uint64_t insertable_parts = 0;
  bool insufficient = false;
  bool operator==(const AreaBounds&) const = default;
};

// Screens moving the given instances (indices into instances) into the waste
// of the analysed layout, with excluded_sheet (a sheet_index) treated as gone.
AreaBounds area_bounds(const NestingProjectWire& project, const std::vector<PartInstance>& instances,
                       const LayoutAnalysis& analysis, const std::vector<std::size_t>& parts,
                       std::optional<std::uint64_t> excluded_sheet);

}  // namespace nesting
