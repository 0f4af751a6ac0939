// A layout from outside the search that the Refined polygon solver may ask
// for once (the job service's external run): given the project, a time
// allowance in whole seconds and nanoseconds and a stop flag it reads, the
// provider returns a layout or an error text. The solver trusts nothing it
// returns: the layout passes the independent validator before it is used,
// and an error only means there is no such layout.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "nesting_core/budget.hpp"
#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/polygons/irregular_solve_result.hpp"

namespace nesting {

using IrregularSeedProvider = std::function<std::expected<IrregularSolveResult, std::string>(
    const IrregularNestingProject& project, std::uint64_t seconds, std::uint32_t nanoseconds, const StopFlag& stop)>;

}  // namespace nesting
