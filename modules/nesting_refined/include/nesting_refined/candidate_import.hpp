// Finished layouts ranked directly against each other for the baseline
// portfolio, and the default stock order a layout state starts from. The
// import of finished layouts into a layout search is in the module's
// layout/candidate_states.hpp.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

#include "nesting_refined/layout_state.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"

namespace nesting::rect_refined {

// Stock type indices by (cost, or area when the cost is 0), then area, then id.
std::vector<std::uint64_t> default_stock_order(const NestingProjectWire& project);

// The layout objective order of two finished candidates (reusable waste
// computed on their full sheet lists): less when a is better.
std::strong_ordering compare_candidate_layouts(const CandidateLayout& a, const CandidateLayout& b,
                                               const NestingProjectWire& project, std::uint64_t minimum_width,
                                               std::uint64_t minimum_height);

// The best of the candidates; on a complete tie the later one wins. None for an empty list.
std::optional<CandidateLayout> best_baseline(std::vector<CandidateLayout> candidates,
                                             const NestingProjectWire& project, std::uint64_t minimum_width,
                                             std::uint64_t minimum_height);

}  // namespace nesting::rect_refined
