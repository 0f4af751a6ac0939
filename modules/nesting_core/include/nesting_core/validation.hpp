// Input validation of a rectangle project and the independent validator of
// a finished rectangle layout. Both collect every message in a fixed order.
#pragma once

#include "nesting_core/project.hpp"
#include "nesting_core/result.hpp"

namespace nesting {

ValidationReport validate_nesting_project(const NestingProjectWire& project);

// Checks the finished layout against the project without trusting any
// bookkeeping of the decoder that produced it.
ValidationReport validate_nesting_result(const NestingProjectWire& project, const SolveResultWire& result);

}  // namespace nesting
