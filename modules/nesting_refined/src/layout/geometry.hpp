// Free-space geometry of placed sheets: the positions where one part fits on
// a sheet next to the parts already there (ranked so that the sheet's used
// extent along an axis grows least), compaction and beam repacking of one
// sheet, and the sheet edits of the geometry moves Compact, Repack,
// FreeStrip, Evacuate and Insert. These edit copies of an evaluated layout's
// sheets directly instead of re-decoding the part order; the move hook
// renumbers, rebuilds and imports the result. Every refusal is "no change".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "layout/layout_problem.hpp"
#include "layout/moves.hpp"
#include "layout/step_bound.hpp"

namespace nesting::rect_refined {

// True when the placement lies inside the usable rectangle of the sheet's
// stock type and keeps at least the kerf to every placement on the sheet
// horizontally or vertically; a missing stock type, margins larger than the
// stock, or any overflowing sum give false.
bool placement_fits_sheet(const LayoutProblem& problem, const SheetLayout& sheet, const Placement& placement);

// Equal in every sheet field and every placement, in order.
inline bool placed_sheet_eq(const SheetLayout& a, const SheetLayout& b) { return a == b; }

// At most `limit` positions for the template's part on the sheet, best first.
// Every position tried inside the usable rectangle spends one unit of the
// bound plus one per placement on the sheet; the stop conditions (problem
// deadline, cancel flag, the bound's deadline or count) only shorten the
// enumeration.
std::vector<Placement> find_placement_candidates(const LayoutProblem& problem, const SheetLayout& sheet,
                                                 const Placement& templ, std::uint8_t axis, std::size_t limit,
                                                 const StepBound& bound);

// Slides every placement toward the margins, the move's axis first, in two
// passes, spending one unit per placement on the sheet for each placement
// slid; a stop ends it where it stands.
void compact_sheet(const LayoutProblem& problem, SheetLayout& sheet, std::uint8_t axis,
                   const StepBound& bound);

// The same parts placed again by a small beam search; none above 96
// placements, when a part finds no place, or on a stop.
std::optional<SheetLayout> repack_sheet(const LayoutProblem& problem, const SheetLayout& sheet, std::uint8_t axis,
                                        const StepBound& bound);

// (sheet position, placement position) of the placement with that instance id.
std::optional<std::pair<std::size_t, std::size_t>> locate_part_placement(const std::vector<SheetLayout>& sheets,
                                                                         std::string_view instance_id);

void drop_empty_sheets(std::vector<SheetLayout>& sheets);

// Sheet index = position; stock instance index = number of earlier sheets
// with the same stock type id.
void renumber_sheets(std::vector<SheetLayout>& sheets);

// Moves out, in order, every placement whose far edge along the axis exceeds the threshold.
std::vector<Placement> extract_placements_beyond(SheetLayout& sheet, std::uint8_t axis, std::uint64_t threshold);

// Applies Compact, Repack, FreeStrip, Evacuate or Insert to the sheet copies;
// false when the move refuses (a Rebuild is never applied here). Empty
// sheets are left for the caller to drop. All the edit's comparisons count
// against the bound, so a counted bound ends the edit at the same point
// however fast the machine is; a repack, strip or evacuation that the bound
// stops refuses.
bool apply_sheet_edit(const LayoutProblem& problem, std::vector<SheetLayout>& sheets, const SheetPlanMove& move,
                      const StepBound& bound);

}  // namespace nesting::rect_refined
