// Application of sequence moves to layout states: the exact effect of every
// move kind on the part order, rotation flags, stock preference order,
// placement directives and decoder, and the work estimate recorded with
// native-source move candidates. A move that does not apply returns false
// and leaves the state exactly as it was; one that applies drops the state's
// physical layout so that the state is decoded anew. Geometry moves are
// carried out by the construction, not here.
#pragma once

#include <cstdint>
#include <vector>

#include "layout/layout_problem.hpp"
#include "layout/moves.hpp"

namespace nesting::rect_refined {

// Moves `part` in the order directly behind `partner` (before = false) or
// directly in front of it (before = true). True exactly when the order
// changed; false and no change when part = partner, the order is empty, or
// either is not in the order. Only the order is touched.
bool place_next_to(LayoutState& state, std::uint64_t part, std::uint64_t partner, bool before);

// True when the state changed. Indices are checked against the current
// lists, so no move reads outside the state.
bool apply_sequence_move(const LayoutProblem& problem, LayoutState& state, const SequenceMove& move);

// Cost units of a move on the given order (positions beyond the order denote part 0).
std::uint64_t move_work_estimate(const LayoutProblem& problem, const std::vector<std::uint64_t>& order,
                                 const SequenceMove& move);

}  // namespace nesting::rect_refined
