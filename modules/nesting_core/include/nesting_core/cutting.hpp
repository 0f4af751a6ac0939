// Guillotine cut plans of rectangle sheets and the common-line length of
// neighbouring parts.
#pragma once

#include <cstdint>
#include <vector>

#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_types/rectangles/solve_result.hpp"

namespace nesting {

// The cut plan of one sheet, from its stock type's margins and the project kerf. Never fails.
SheetCutPlan sheet_cut_plan(const SheetLayout& sheet, const Margins& margins, std::uint64_t kerf);

// The total length of edges that placed parts share exactly: for every
// unordered pair, the overlap of their spans where the right edge of one lies
// on the left edge of the other, plus likewise for bottom and top edges.
// Saturates at the largest 64-bit value.
std::uint64_t common_line_length(const std::vector<Placement>& placements);

// One plan per sheet whose stock_type_id names a stock type of the project
// (the first such stock type), in sheet order; other sheets get no plan.
std::vector<SheetCutPlan> layout_cut_plans(const NestingProjectWire& project, const std::vector<SheetLayout>& sheets);

}  // namespace nesting
