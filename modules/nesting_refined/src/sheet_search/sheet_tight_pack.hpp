// One sheet fewer by a tight packing: the parts of the few sheets of a
// state with the most free area, when that free area adds up to at least
// one whole sheet, are packed by the native tight packer into one sheet
// fewer, wasting no more than those sheets leave free; the other sheets stay
// as they are. Why: on orders whose parts nearly fill the sheets of the area
// bound, the price-driven fills rarely close the last gaps, while a complete
// search for a packing without waste beyond the spare room, restarted from
// other first branches, often finds one within a few thousand nodes.
#pragma once

#include <cstdint>
#include <optional>

#include "sheet_search/sheet_search_state.hpp"
#include "sheet_search/sheet_search_problem.hpp"

namespace nesting::rect_refined {

// The most sheets a tight packing empties, and the most parts it packs.
inline constexpr std::size_t kTightPackSheets = 6;
inline constexpr std::size_t kTightPackParts = 250;
// The most parts an overlap repacking of the whole plan moves.
inline constexpr std::size_t kOverlapPackParts = 400;

// Restarts of the tight packer per attempt and nodes per restart, and runs
// of the overlap-repairing packer and moves per run, by profile.
struct TightPackBudget {
  std::uint64_t restarts = 0;
  std::uint64_t node_limit = 0;
  std::uint64_t overlap_restarts = 0;
  std::uint64_t overlap_moves = 0;
};
TightPackBudget tight_pack_budget(SolveProfile profile);

// The state with one sheet fewer, or none. Sheets are taken in order of
// free area (the earlier first on ties): first the fewest whose free area
// holds a whole sheet, then one more at a time (more room to spare) up to
// kTightPackSheets; a set of more parts than kTightPackParts is not tried. The parts keep their prices; the result is validated and offered
// to the layout problem's best slot like every plan of the sheet search.
std::optional<SheetSearchState> pack_into_fewer_sheets(const SheetSearchProblem& problem,
                                                       const SheetSearchState& state, const TightPackBudget& budget);

// The state with one sheet fewer by the overlap-repairing packer over every
// sheet of the plan at once (plans of at most kOverlapPackParts parts), or
// none. Why: where the parts of the last sheet must spread over the gaps of
// all the others, no set of a few sheets has the room, while pushing the
// overlap out of a layout over all of them finds such plans.
std::optional<SheetSearchState> repack_into_fewer_sheets(const SheetSearchProblem& problem,
                                                         const SheetSearchState& state, const TightPackBudget& budget);

}  // namespace nesting::rect_refined
