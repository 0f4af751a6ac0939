// The independent check of a finished polygon layout: it re-derives every
// placed shape from the project and checks header, sheets, stock use, part
// identity and metadata, orientation, grain, containment in each sheet's
// usable region, pairwise clearance, and the recomputed metrics. Nothing the
// layout's producer computed is trusted; a prepared project is derived from
// the project alone, so checking against one judges the same thing.
#pragma once

#include "nesting_irregular/prepared_project.hpp"
#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/polygons/irregular_solve_result.hpp"
#include "nesting_types/rectangles/solve_result.hpp"

namespace nesting {

// Never fails and never stops early; messages come in a fixed order. The
// project is validated and prepared once.
ValidationReport validate_irregular_result(const IrregularNestingProject& project,
                                           const IrregularSolveResult& result);

// The same report for the project that `prepared` was made from, without
// validating or preparing it again.
ValidationReport validate_irregular_result(const PreparedIrregularProject& prepared,
                                           const IrregularSolveResult& result);

}  // namespace nesting
