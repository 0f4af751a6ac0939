// The distance of two layout states for the engine's diversity decisions:
// the placements of a's layout that b does not place identically, or, when
// either state does not decode, the differences between their genomes.
#pragma once

#include <cstdint>
#include <optional>

#include "nesting_refined/layout_state.hpp"

namespace nesting::rect_refined {

class LayoutProblem;

// Counts a's placements, so it is not symmetric when both decode; absent when
// a state does not decode and the genome lists differ in length.
std::optional<std::uint64_t> layout_problem_distance(const LayoutProblem& problem, const LayoutState& a,
                                                     const LayoutState& b);

}  // namespace nesting::rect_refined
