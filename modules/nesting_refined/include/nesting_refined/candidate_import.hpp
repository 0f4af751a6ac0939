// Finished layouts entering the layout search: decoder baselines, sheet
// search results, constructions and oracle proposals are revalidated,
// imported as states pinned to their own positions (scored, offered as the
// best and cached), and ranked directly against each other for the
// baseline portfolio. Every import refuses with none, never an error.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "nesting_refined/layout_problem.hpp"

namespace nesting::rect_refined {

using ImportedState = std::pair<LayoutState, LayoutEvaluation>;

// Recomputes the candidate's cut plans, metrics and validation against the
// project; imports it when valid and complete, else none.
std::optional<ImportedState> validate_candidate_layout(const LayoutProblem& problem, CandidateLayout candidate);

// Imports a complete candidate as a state with a physical layout and a Gap
// directive per part at its position; none when a placement names no part
// instance of the problem or the placements do not cover every part.
std::optional<ImportedState> score_candidate_layout(const LayoutProblem& problem, CandidateLayout candidate);

// The non-positional fields of a candidate's state: every part index in
// order, the placements' rotation flags, the default stock order, no
// directives, and the decoder named by the suffix of the candidate's decoder id.
LayoutState state_from_candidate(const LayoutProblem& problem, const CandidateLayout& candidate);

// Stock type indices by (cost, or area when the cost is 0), then area, then id.
std::vector<std::uint64_t> default_stock_order(const LayoutProblem& problem);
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
