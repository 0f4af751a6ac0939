// Small operations on the layout model that the construction, the
// evaluation, the recombination and the repair call by name: the objective
// of one state, usable stock areas and regions, placement extents and
// filters, the check that a layout holds given placements, order edits and
// a keyed maximum. Each works only on its arguments. The skyline raise, the
// stop test, the per-part weights and state equality live next to the code
// that owns them (construction.hpp, layout_problem.hpp, layout_state.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "nesting_common/int128.hpp"
#include "layout/layout_problem.hpp"

namespace nesting::rect_refined {

// The objective record of the state's evaluation; the rest is released.
LayoutObjective layout_state_objective(const LayoutProblem& problem, const LayoutState& state);

// Sum over the sheets of the usable area of each sheet's stock type (the
// first with the sheet's stock type id); unknown ids and margins larger than
// the stock count 0.
u128 sum_usable_stock_area(std::span<const SheetLayout> sheets, const NestingProjectWire& project);

// The usable rectangle of a stock type: origin at the left and top margins.
struct UsableRegion {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const UsableRegion&) const = default;
};

// None for an unknown id, an overflowing margin sum or margins larger than the size.
std::optional<UsableRegion> usable_region_of_stock(std::span<const StockSheetType> stock, std::string_view stock_type_id);

// The next placement from `cursor` on whose far edge (x + width for axis
// false, y + height for axis true, saturating) is at most `limit`; the
// placements passed over are skipped. None when the stream is exhausted.
std::optional<Placement> filter_parts_by_extent(std::span<const Placement> stream, std::size_t& cursor, bool axis,
                                                std::uint64_t limit);

// The far edges of a set of placements and the area of their bounding box
// from the origin; first is the far edge along the axis flag's direction.
struct Extents {
  u128 area = 0;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
};

// X = largest x + width, Y = largest y + height (saturating, 0 when empty);
// area = X * Y exactly; (first, second) = (Y, X) for axis true, else (X, Y).
Extents placement_extents(std::span<const Placement> placements, bool axis);

// Advances `cursor` to just after the first placement that equals no
// placement of any sheet of the layout and returns true; false when every
// remaining placement is on the layout (the cursor is then at the end). A
// layout without sheets accepts the next placement.
bool next_missing_placement(std::span<const Placement> stream, std::size_t& cursor, const CandidateLayout& layout);

// True as soon as one placement of the lists appears on no sheet of the layout.
bool any_placement_missing(std::span<const std::vector<Placement>> lists, const CandidateLayout& layout);

// Moves `part` right before (before = true) or right after `partner`. False,
// with the order unchanged, when part equals partner or either is missing;
// otherwise whether the order changed.
bool move_part_next_to(std::vector<std::uint64_t>& order, std::uint64_t part, std::uint64_t partner, bool before);

// Inserts the value for a new key; keeps the larger value for a known one.
void record_max_by_key(std::map<std::pair<std::uint64_t, std::uint8_t>, std::int64_t>& values,
                       std::pair<std::uint64_t, std::uint8_t> key, std::int64_t value);

}  // namespace nesting::rect_refined
