// The layout problem's neighbourhood: the places in a layout where a change
// looks promising (neighbourhood candidates), their expansion into scored
// sequence moves for the engine, the plain sequence and sheet-plan move lists
// these build on, and the random perturbation of a state. All of them read
// the shared problem, add to its diagnostics counters with atomic additions
// and never change the state they are given (the perturbation works on its
// own copy).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "nesting_core/analysis.hpp"
#include "layout/edge.hpp"
#include "layout/layout_problem.hpp"
#include "layout/moves.hpp"
#include "refined_engine/operator_keys.hpp"

namespace nesting::rect_refined {

// One sequence move with its rank for the engine and the operator credited with it.
struct ScoredMove {
  SequenceMove move;
  std::int64_t score = 0;
  refined::OperatorKind op = refined::OperatorKind::guided();
  bool operator==(const ScoredMove&) const = default;
};

// A promising part for the fallback neighbourhood: mode 0 a weak part, 1 the
// opener of a later sheet, 2 a part beside a narrow strip or gap.
struct FallbackCandidate {
  std::uint64_t part = 0;
  std::uint8_t mode = 0;
  std::int64_t score = 0;
  bool operator==(const FallbackCandidate&) const = default;
};

// Adapter operator indices of the layout problem's sheet-plan and rebuild moves.
inline constexpr std::uint16_t kCompactAdapter = 110;
inline constexpr std::uint16_t kRepackAdapter = 111;
inline constexpr std::uint16_t kEvacuateAdapter = 112;
inline constexpr std::uint16_t kRebuildAllAdapter = 114;
inline constexpr std::uint16_t kRebuildSuffixAdapter = 115;

// The geometry-based moves are used when the native layer is enabled and
// the problem has at least 7 part instances.
bool geometry_aware(const LayoutProblem& problem);

// The parts a search should work on first: the unplaceable part; else the
// parts of the least utilised sheet (ties: the later sheet) by area
// descending; else the last up to 8 order entries, last first.
std::vector<std::uint64_t> weak_parts(const LayoutProblem& problem, const LayoutState& state);

// At most `limit` distinct plain sequence moves: decoder changes, stock
// preference swaps, moves of the weak parts, adjacent swaps and moves of the
// last parts to the front.
std::vector<SequenceMove> fallback_sequence_moves(const LayoutProblem& problem, const LayoutState& state,
                                                  std::uint64_t limit);

// At most `limit` Geometry moves on one chosen sheet; none unless the problem
// is geometry aware, the project allows free cuts and the state decodes.
std::vector<SequenceMove> propose_sheet_plan_moves(const LayoutProblem& problem, const LayoutState& state,
                                                   std::uint64_t limit);

// Ranked fallback candidates from the decoded layout alone (score
// descending, then part, then mode); one entry per part and mode.
std::vector<FallbackCandidate> fallback_candidates(const LayoutProblem& problem, const LayoutState& state);

// The rank of a plain move: cheaper moves rank higher (minus its work estimate).
std::int64_t estimate_move_score(const LayoutProblem& problem, const LayoutState& state, const SequenceMove& move);

// The guided moves of one neighbourhood candidate with their base
// priorities; none when it no longer matches the analysis or is unknown.
std::vector<MoveCandidate> sequence_move_generator(const LayoutState& state, const NeighbourhoodCandidate& candidate,
                                                   const LayoutAnalysis& analysis,
                                                   const std::vector<PartInstance>& parts);

// The moves of a list of edge candidates in order, each priority raised by
// one eighth of its candidate's score (saturating).
std::vector<MoveCandidate> edge_candidate_moves(const LayoutState& state, const std::vector<EdgeCandidate>& candidates,
                                                const LayoutAnalysis& analysis,
                                                const std::vector<PartInstance>& parts);

struct GeometryMoves {
  std::vector<MoveCandidate> moves;  // the selection, best first
  std::uint64_t targeted = 0;        // moves examined by the selection
  std::uint64_t rejected = 0;
  std::uint64_t kept = 0;
};

// The moves of twice `limit` edge candidates, screened and selected down to `limit`.
GeometryMoves collect_geometry_moves(const LayoutProblem& problem, const LayoutState& state,
                                     const LayoutAnalysis& analysis, std::size_t limit);

// Appends the neighbourhood candidates of a state and counts them by kind and reason.
void layout_problem_neighbourhood(const LayoutProblem& problem, const LayoutState& state,
                                  std::vector<NeighbourhoodCandidate>& out);

// The default expansion of a candidate (or of none) into scored moves.
void layout_problem_candidate_moves(const LayoutProblem& problem, const LayoutState& state,
                                    const NeighbourhoodCandidate* candidate, std::vector<ScoredMove>& out);

// The first four values of the engine's step context: worker, step, operator counter and a fourth value.
struct ExpansionContext {
  std::uint64_t worker = 0;
  std::uint64_t step = 0;
  std::uint64_t counter = 0;
  std::uint64_t fourth = 0;
};

// The expansion of one operator (with or without a candidate) into scored moves.
void layout_problem_expand_candidate(const LayoutProblem& problem, const LayoutState& state, refined::OperatorKind op,
                                     const NeighbourhoodCandidate* candidate, std::vector<ScoredMove>& out,
                                     const ExpansionContext& context);

struct PerturbResult {
  LayoutState state;
  std::uint64_t applied = 0;
  std::uint64_t rejected = 0;
};

// `strength` random moves applied to the state, drawn from `rng` (the
// engine worker's generator, in a fixed order of draws); the state comes back unevaluated.
PerturbResult layout_problem_perturb(const LayoutProblem& problem, LayoutState state, std::uint64_t strength,
                                     std::uint64_t& rng);

}  // namespace nesting::rect_refined
