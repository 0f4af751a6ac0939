// The independent check of a finished polygon layout: it re-derives every
// placed shape from the project and checks header, sheets, stock use, part
// identity and metadata, orientation, grain, containment in each sheet's
// usable region, pairwise clearance, and the recomputed metrics.
#pragma once

#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/polygons/irregular_result.hpp"
#include "nesting_types/rectangles/solve_result.hpp"

namespace nesting {

// Never fails and never stops early; messages come in a fixed order.
ValidationReport validate_irregular_result(const IrregularNestingProject& project,
                                           const IrregularSolveResult& result);

}  // namespace nesting
