// SVG drawing of a rectangle layout: sheets stacked vertically with their
// labels, outlines, usable areas, placed parts and stored cut lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_types/rectangles/solve_result.hpp"

namespace nesting {

// The SVG document of a layout, meant for layouts the independent validator
// accepted. Checks nothing and never fails.
std::string render_nesting_svg(const NestingProjectWire& project, const SolveResultWire& result);

}  // namespace nesting
