// The fixed-prefix tree search re-optimises the tail of one sheet: the
// placements left of the rightmost clean vertical cut (one that crosses no
// placement, kerf included, and leaves some placements to its right) stay
// exactly where they are, the native tree search places the remaining parts
// again behind them, and every complete arrangement it returns is rebuilt
// into placements and evaluated as a new plan. The best rebuilt state comes
// back even when it is not better than the input; the caller compares.
// Every failure is none; native failures are recorded on the problem.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "sheet_search/sheet_plan.hpp"

namespace nesting::rect_refined {

// The prefix records of a sheet in native coordinates (origin at the usable
// area's corner; item = position of the part type among `active_types`;
// rotated relative to the part type's orientation flip), in placement order;
// none when no cut qualifies or a placement cannot be expressed.
std::optional<NativePlacements> find_fixed_prefix(const SheetSearchProblem& problem,
                                                  const std::vector<Placement>& placements,
                                                  const std::vector<std::size_t>& active_types);

// Searches the sheet again behind its fixed prefix on `instance` (a one-sheet
// leftovers instance whose item k is active_types[k], with the sheet's copies;
// it stays with the caller). `pools` are the sheet's placements by part type.
// Claims one unit of the fixed-prefix limit and one of native budget kind 2.
std::optional<SheetSearchState> search_fixed_prefix(const SheetSearchProblem& problem, const SheetSearchState& state,
                                                    std::size_t sheet_index, NativeRectInstance& instance,
                                                    const std::vector<std::size_t>& active_types,
                                                    const PlacementPools& pools, BudgetDeadline deadline);

}  // namespace nesting::rect_refined
