// Layout metrics of a rectangle layout and its largest reusable offcut.
// Measures saturate at the largest 64-bit value; nothing here fails.
#pragma once

#include <cstdint>
#include <vector>

#include "nesting_core/instances.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_types/rectangles/solve_result.hpp"

namespace nesting {

// The k-th plan is paired with the k-th sheet.
SolveMetrics compute_solve_metrics(const NestingProjectWire& project, const std::vector<SheetLayout>& sheets,
                                   const std::vector<SheetCutPlan>& cut_plans);

// Builds the layout's cut plans, measures with them and discards them.
SolveMetrics layout_metrics(const NestingProjectWire& project, const std::vector<SheetLayout>& sheets);

ReusableWasteMetrics compute_reusable_waste_metrics(const NestingProjectWire& project,
                                                    const std::vector<SheetLayout>& sheets,
                                                    std::uint64_t minimum_width, std::uint64_t minimum_height);

std::vector<FreeRect> maximal_free_rectangles(const SheetLayout& sheet, const Margins& margins, std::uint64_t kerf);

}  // namespace nesting
