// Path relinking of layout states: a walk from the current layout toward a
// guide layout, one guide sheet at a time. Each step copies one whole guide
// sheet into the current layout, breaks up the current sheets that share a
// part with it and places their remaining parts again at explicit
// coordinates on the sheets that are left. Every intermediate layout that is
// new, physically valid and complete becomes a candidate, and the walk goes
// on from it. The sheet injection step is shared with the recombination.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "layout/layout_problem.hpp"

namespace nesting::rect_refined {

// What the engine hands the two-state operators: how many candidates it
// wants (0 for path relinking: only say whether it applies) and its step
// number, which bounds the walk. earlier_candidates counts what other
// operators of the same step left in the engine's list: the recombination's
// emptiness tests look at the whole list.
struct TwoStateContext {
  std::uint64_t candidate_count = 0;
  std::uint64_t engine_step = 0;
  std::uint64_t earlier_candidates = 0;
};

// Adapter operator indices of the two-state operators.
inline constexpr std::uint16_t kOrderCrossoverOperator = 101;
inline constexpr std::uint16_t kSheetRecombinationOperator = 103;
inline constexpr std::uint16_t kPathRelinkOperator = 113;

// One state a two-state operator offers, with its evaluation's objective
// and the adapter index of the operator that made it.
struct LayoutCandidate {
  LayoutState state;
  LayoutObjective objective;
  std::uint16_t adapter_index = 0;
};

// The best position of a part on a sheet: positions next to the placed
// parts (kerf apart) in the allowed orientations, the sheet's used width
// (parity 0) or height (parity 1) grown least, then the bounding box, then
// smallest y, smallest x, unrotated first. None for an unknown stock or part
// type, a material mismatch, margins larger than the stock or no fit.
std::optional<Placement> find_sheet_position(const LayoutProblem& problem, const SheetLayout& sheet,
                                             const Placement& placement, std::uint8_t parity);

// The guide sheet first, then every sheet that shares no part with the
// sheets kept so far; the parts of the dropped sheets that the guide sheet
// does not hold are placed again, in order, on the first kept sheet that
// has a position for them. The result is renumbered. None when a part finds
// no position or a stop request comes.
std::optional<std::vector<SheetLayout>> inject_guide_sheet(const LayoutProblem& problem,
                                                           const std::vector<SheetLayout>& sheets,
                                                           const SheetLayout& guide, std::uint8_t parity);

// The state and evaluation of a sheet list that builds physically and
// validates complete, as a candidate of the given operator; else none.
std::optional<LayoutCandidate> candidate_from_sheets(const LayoutProblem& problem, std::vector<SheetLayout> sheets,
                                                     std::uint16_t adapter_index);

// Whether relinking applies (no guillotine requirement, geometry-aware
// problem); when it does and candidates are wanted, appends the new layouts
// of the walk from state toward guide to `out`.
bool layout_problem_path_relink(const LayoutProblem& problem, const LayoutState& state, const LayoutState& guide,
                                const TwoStateContext& context, std::vector<LayoutCandidate>& out);

}  // namespace nesting::rect_refined
