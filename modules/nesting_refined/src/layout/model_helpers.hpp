// Small operations on the layout model that the construction, the
// evaluation, the recombination and the repair call by name: usable stock
// areas and regions and the check that a layout holds given placements. Each works only on its arguments. The skyline raise, the
// stop test, the per-part weights and state equality live next to the code
// that owns them (construction.hpp, layout_problem.hpp, layout_state.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "nesting_common/int128.hpp"
#include "nesting_core/usable_region.hpp"
#include "layout/layout_problem.hpp"

namespace nesting::rect_refined {

// Sum over the sheets of the usable area of each sheet's stock type (the
// first with the sheet's stock type id); unknown ids and margins larger than
// the stock count 0.
u128 sum_usable_stock_area(std::span<const SheetLayout> sheets, const NestingProjectWire& project);

// None for an unknown id, an overflowing margin sum or margins larger than the size.
std::optional<UsableRegion> usable_region_of_stock(std::span<const StockSheetType> stock, std::string_view stock_type_id);

// Advances `cursor` to just after the first placement that equals no
// placement of any sheet of the layout and returns true; false when every
// remaining placement is on the layout (the cursor is then at the end). A
// layout without sheets accepts the next placement.
bool next_missing_placement(std::span<const Placement> stream, std::size_t& cursor, const CandidateLayout& layout);

// True as soon as one placement of the lists appears on no sheet of the layout.
bool any_placement_missing(std::span<const std::vector<Placement>> lists, const CandidateLayout& layout);

}  // namespace nesting::rect_refined
