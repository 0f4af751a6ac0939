// Evaluation of layout states on the layout problem (the engine's evaluate
// hook): canonical form under the symmetry of identical parts, the
// evaluation cache, stop checks, decoding, per-sheet cached waste metrics,
// primary-objective certification and the shared best candidate. Also the
// physical geometry of a list of sheets (cut plans, metrics and the
// independent validator's verdict) that fixed layouts are decoded through.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "nesting_core/analysis.hpp"
#include "layout/layout_problem.hpp"

namespace nesting::rect_refined {

// The state with identical parts renumbered in order of appearance (only for
// states without a physical layout and with one entry per part in every
// list); an unchanged copy when the state is malformed.
LayoutState canonical_layout_state(const LayoutProblem& problem, const LayoutState& state);

// Never fails: states that cannot be decoded, and evaluations after the
// deadline or the cancel flag, carry the worst objective.
LayoutEvaluation layout_problem_evaluate(const LayoutProblem& problem, const LayoutState& state);

// The target test of one state, on its evaluation (from the cache when present).
bool layout_state_target_reached(const LayoutProblem& problem, const LayoutState& state);

// The objective of layout_problem_evaluate.
LayoutObjective layout_final_objective(const LayoutProblem& problem, const LayoutState& state);

// Decodes a canonical state: its physical layout when it has one ("invalid
// physical layout" when that does not validate), else the rectangle decoder
// under the problem's deadline. A malformed state fails with InvalidLayout
// carrying every message.
[[nodiscard]] std::expected<CandidateLayout, DecoderError> decode_layout_state(const LayoutProblem& problem,
                                                                               const LayoutState& state);

// The layout's reusable waste from per-sheet metrics cached on the problem.
ReusableWasteMetrics cached_reusable_waste_metrics(const LayoutProblem& problem, const CandidateLayout& layout);

// Installs the candidate as the problem's best when there is none or the
// objective is strictly better; equal objectives keep the installed one.
void offer_best_candidate(const LayoutProblem& problem, const LayoutObjective& objective, SharedCandidate layout);

// The analysis of a state's layout, computed once per evaluation and shared;
// absent when the state does not decode.
std::shared_ptr<const LayoutAnalysis> layout_analysis_of(const LayoutProblem& problem, const LayoutState& state);

// Cut plans, metrics and the validator's report of exactly these sheets
// (decoder "physical_geometry"); none when a sheet names no stock type of the
// project or the validator rejects the layout.
std::optional<CandidateLayout> build_physical_geometry(const NestingProjectWire& project,
                                                       std::vector<SheetLayout> sheets);
// The same for sheets of the prepared project, which is not validated and
// expanded again for every layout.
std::optional<CandidateLayout> build_physical_geometry(const PreparedNestingProject& prepared,
                                                       std::vector<SheetLayout> sheets);

// A decoded layout: its sheets and the part indices the decoder left unplaced.
struct DecodedSheets {
  std::vector<SheetLayout> sheets;
  std::vector<std::uint64_t> unplaced;
};

// build_physical_geometry of the layout's sheets. The unplaced list is
// dropped: the result lists no unplaced part and the validator judges the
// sheets as the whole layout.
std::optional<CandidateLayout> build_physical_geometry_checked(const NestingProjectWire& project,
                                                               DecodedSheets layout);

// The number of decode trails the problem keeps for a number of parts: as
// many as fit in 64 MiB at 200 bytes per part (a trail holds 150 to 195 at
// 5,000 parts), at least one and at most LayoutProblem::kRecentDecodeTrails.
std::size_t decode_trail_limit(std::size_t parts);

// The evaluation cache's size limit for a number of parts and a per-entry weight:
// min(max(floor(2^26 / (max(parts, 1) * weight)), 16), 32768).
std::size_t evaluation_cache_limit(std::size_t parts, std::uint64_t weight);

}  // namespace nesting::rect_refined
