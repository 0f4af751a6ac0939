// Input validation of a polygon nesting project: every header, stock,
// import and part type check in a fixed order, with every message collected
// so that a user sees all faults of an order at once.
#pragma once

#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/rectangles/solve_result.hpp"

namespace nesting {

// Never fails; the same project always gives the same messages in the same order.
ValidationReport validate_irregular_project(const IrregularNestingProject& project);

}  // namespace nesting
