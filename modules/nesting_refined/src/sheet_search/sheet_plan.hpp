// Sheet plans becoming sheet search states. A plan (an ordered list of
// sheets) is renumbered, built into a physical layout that the independent
// validator accepts, imported into the layout problem (which offers it to
// the shared best slot) and evaluated; anything short of a valid layout that
// places every part yields no state. Evaluations are memoised per sheet
// search problem in a small cache that is cleared whole when full. Also the
// three-way objective comparison the sheet search operations share, and the
// re-placement of one sheet's parts at given positions.
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <vector>

#include "sheet_search/sheet_search_problem.hpp"

namespace nesting::rect_refined {

// The state of the plan (sheets renumbered from 0 in plan order), with a new
// shared copy of the prices and no plan key; none when the plan is not a
// valid physical layout or leaves a part unplaced.
std::optional<SheetSearchState> evaluate_sheet_plan(const SheetSearchProblem& problem, std::vector<SheetLayout> sheets,
                                                    const std::vector<double>& part_prices);

// Greater when a is preferred, less when b is, equal when all fourteen entries are equal.
std::strong_ordering compare_plan_objectives(const LayoutObjective& a, const LayoutObjective& b);

// One list of placements per part type of the layout problem; a rebuilt
// sheet takes each new placement's identity from the back of its type's pool.
using PlacementPools = std::vector<std::vector<Placement>>;

struct RearrangeContext {
  std::size_t sheet_index = 0;
  SheetLayout sheet;     // the sheet to rebuild; its fields other than the placements are kept
  PlacementPools pools;  // the sheet's placements by part type
  const SheetSearchProblem* problem = nullptr;
};

// Re-places the sheet's parts at the arrangement's positions (the
// arrangement must use exactly the parts of the pools) and returns the
// better of the rearranged and the given state; none when the arrangement
// does not fit the pools or the plan does not evaluate.
std::optional<SheetSearchState> rearrange_sheet(const RearrangeContext& context, SheetSearchState state,
                                                const std::vector<Placement>& arrangement);

}  // namespace nesting::rect_refined
