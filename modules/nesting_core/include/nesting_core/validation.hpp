// Input validation of a rectangle project and the independent validator of
// a finished rectangle layout. Both collect every message in a fixed order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_types/rectangles/solve_result.hpp"
#include "nesting_types/validation_report.hpp"

namespace nesting {

class PreparedNestingProject;

// Sum of the part types' quantities; saturates instead of wrapping.
std::uint64_t total_part_instances(const NestingProjectWire& project);

ValidationReport validate_nesting_project(const NestingProjectWire& project);

// Checks the finished layout against the project without trusting any
// bookkeeping of the decoder that produced it.
ValidationReport validate_nesting_result(const NestingProjectWire& project, const SolveResultWire& result);

// The same check of a layout of a prepared project, with the same report:
// the project's own validation and the expansion of its parts, which
// prepare_nesting_project has done, are not repeated for every layout.
ValidationReport validate_nesting_result(const PreparedNestingProject& prepared, const SolveResultWire& result);

// The same check of a layout whose cut plans and metrics the caller has just
// derived from its sheets (`layout_cut_plans`, one plan per sheet, and
// `compute_solve_metrics` over them): the plans are not derived and compared
// a second time; every other check, the guillotine requirement among them,
// is made. Layouts that leave the solver still go through
// validate_nesting_result.
ValidationReport validate_derived_layout(const PreparedNestingProject& prepared, const SolveResultWire& result);

}  // namespace nesting
