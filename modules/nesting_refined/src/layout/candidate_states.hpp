// Finished layouts entering the layout search: decoder baselines, sheet
// search results, constructions and oracle proposals are revalidated and
// imported as states pinned to their own positions (scored, offered as the
// best and cached). Every import refuses with none, never an error. Their
// ranking against each other is in nesting_refined/candidate_import.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "layout/layout_problem.hpp"
#include "nesting_refined/candidate_import.hpp"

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

// The default stock order of the problem's project.
std::vector<std::uint64_t> default_stock_order(const LayoutProblem& problem);

}  // namespace nesting::rect_refined
