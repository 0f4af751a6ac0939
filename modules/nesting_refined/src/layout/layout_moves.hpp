// The layout problem's move hook: applies one sequence move to a state in
// place. Order, rotation, stock, directive and decoder moves edit the state;
// a Geometry move edits (or rebuilds) the sheets the state decodes to and,
// when that gives a different valid layout, replaces the state by the
// imported state that reproduces it. False always means the state is
// exactly as before.
#pragma once

#include "layout/layout_problem.hpp"
#include "layout/moves.hpp"

namespace nesting::rect_refined {

bool layout_problem_construct(const LayoutProblem& problem, LayoutState& state, const SequenceMove& move);

}  // namespace nesting::rect_refined
