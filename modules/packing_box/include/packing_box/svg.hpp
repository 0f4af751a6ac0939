// SVG drawing of a validated box layout: a plan view of every used container
// stacked vertically, boxes coloured from a fixed palette with tooltips, the
// entrance face marked, and a description of what the check covers.
#pragma once

#include <expected>
#include <string>

#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/boxes/box_result.hpp"

namespace nesting {

// The SVG document of the layout, or, when the independent validator rejects
// it, the validator's messages joined with "; ". The stored report of the
// result is not trusted.
[[nodiscard]] std::expected<std::string, std::string> render_box_svg(const BoxProject& project,
                                                                     const BoxResult& result);

}  // namespace nesting
