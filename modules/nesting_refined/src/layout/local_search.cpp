// Best-improvement descent over layout states, bounded by the step rule of
// step_bound.hpp. A run with a deadline gives each descent a wall-clock
// slice by level (never past the deadline). A run without one reads no
// clock: the slice would make equal seeds and budgets give different
// layouts on a loaded machine. Such a descent is bounded instead by an
// evaluation count of the same order as the slice: the
// slice's milliseconds times kPartEvaluationsPerMs, divided by the part
// count (an evaluation decodes every part, so its cost grows with the
// order), never below kMinDescentEvaluations so that at least one move is
// tried. 32 part evaluations per millisecond is about what one evaluation
// of a 150-part order costs on one core, so a 150-part descent at level 1
// gets 6 evaluations, about what its 30 ms slice held.
#include "layout/local_search.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "layout/evaluation.hpp"
#include "layout/hashing.hpp"
#include "layout/layout_moves.hpp"
#include "layout/neighbourhood.hpp"
#include "layout/step_bound.hpp"

namespace nesting::rect_refined {
namespace {

// The moves of one pass: sheet-plan proposals first; then, for a
// geometry-aware problem, the screened geometry moves of its analysed layout
// with a few plain moves (a short plain list without analysis); otherwise
// a long plain list.
std::vector<SequenceMove> pass_moves(const LayoutProblem& problem, const LayoutState& state) {
  std::vector<SequenceMove> moves = propose_sheet_plan_moves(problem, state, 8);
  if (!moves.empty()) return moves;
  if (!geometry_aware(problem)) return fallback_sequence_moves(problem, state, 64);
  const auto analysis = layout_analysis_of(problem, state);
  if (!analysis) return fallback_sequence_moves(problem, state, 16);
  GeometryMoves geometry = collect_geometry_moves(problem, state, *analysis, 8);
  record_layout_count(problem, LayoutCounter::targeted_moves_generated, geometry.targeted);
  record_layout_count(problem, LayoutCounter::screened_moves_rejected, geometry.rejected);
  record_layout_count(problem, LayoutCounter::shortlisted_moves, geometry.kept);
  for (MoveCandidate& m : geometry.moves)
    if (std::find(moves.begin(), moves.end(), m.move) == moves.end()) moves.push_back(std::move(m.move));
  for (SequenceMove& m : fallback_sequence_moves(problem, state, 3))
    if (std::find(moves.begin(), moves.end(), m) == moves.end()) moves.push_back(std::move(m));
  return moves;
}

constexpr std::uint64_t kPartEvaluationsPerMs = 32;
constexpr std::uint64_t kMinDescentEvaluations = 2;

std::uint64_t move_text_hash(const SequenceMove& move) {
  return fnv1a_bytes(kFnvOffsetBasis, format_sequence_move(move));
}

}  // namespace

std::uint64_t local_search_slice_ms(std::uint8_t level) {
  switch (level) {
    case 0: return 0;
    case 2:
    case 3: return 60;
    case 4: return 100;
    default: return 30;
  }
}

std::uint64_t local_search_descent_evaluations(std::uint8_t level, std::size_t part_count) {
  const std::uint64_t work = local_search_slice_ms(level) * kPartEvaluationsPerMs;
  return std::max(kMinDescentEvaluations, work / std::max<std::uint64_t>(part_count, 1));
}

LocalSearchOutcome layout_problem_local_search(const LayoutProblem& problem, LayoutState state,
                                               const LocalSearchSettings& settings, std::uint8_t level) {
  LocalSearchOutcome out;
  if (level == 0 || !settings.has_context || (settings.limited && settings.evaluation_limit == 0) ||
      layout_problem_should_stop(problem, BudgetDeadline{}) || layout_state_target_reached(problem, state)) {
    out.state = std::move(state);
    return out;
  }
  // The step rule: the level's slice under a deadline, otherwise a count of
  // evaluations. The engine's own limit applies either way.
  const StepBound bound = step_bound(problem, std::chrono::milliseconds(local_search_slice_ms(level)),
                                     local_search_descent_evaluations(level, problem.parts().size()));
  const std::uint64_t evaluation_limit =
      settings.limited ? settings.evaluation_limit : std::numeric_limits<std::uint64_t>::max();

  LayoutObjective current = layout_problem_evaluate(problem, state).objective;
  out.evaluations = 1;
  bound.spend();
  std::unordered_set<LayoutState, LayoutStateHash> seen;
  std::uint64_t examined = 0;  // candidates examined over all passes
  // Set once a state of this search meets the target: the search tests its
  // own states, never the shared best slot that other workers fill.
  bool reached = false;
  const auto must_stop = [&] {
    return step_should_stop(problem, bound) || reached || out.evaluations >= evaluation_limit;
  };

  while (!must_stop()) {
    const std::vector<SequenceMove> moves = pass_moves(problem, state);
    record_layout_count(problem, LayoutCounter::local_search_rounds);
    record_layout_count(problem, LayoutCounter::local_search_moves_considered, moves.size());
    struct Best {
      LayoutState state;
      LayoutObjective objective;
      std::uint64_t text_hash = 0;
    };
    std::optional<Best> best;
    for (const SequenceMove& move : moves) {
      if (must_stop()) break;
      ++out.evaluations;
      bound.spend();
      ++examined;
      LayoutState candidate = layout_problem_clone_state(state);
      if (!layout_problem_construct(problem, candidate, move)) continue;
      if (!seen.insert(candidate).second) continue;
      const std::uint64_t decodes_before = decoder_evaluation_count(problem);
      const LayoutEvaluation evaluation = layout_problem_evaluate(problem, candidate);
      if (decoder_evaluation_count(problem) != decodes_before) {
        record_layout_count(problem, LayoutCounter::local_search_full_decodes);
      } else {
        record_layout_count(problem, LayoutCounter::local_search_cache_reuses);
      }
      if (!layout_objective_better(evaluation.objective, current)) continue;
      record_layout_count(problem, LayoutCounter::local_search_improving_moves);
      const std::uint64_t text_hash = move_text_hash(move);
      if (!best || layout_objective_better(evaluation.objective, best->objective) ||
          (evaluation.objective == best->objective && text_hash < best->text_hash)) {
        reached = evaluation.layout && layout_target_reached(problem, evaluation.objective, *evaluation.layout);
        best = Best{std::move(candidate), evaluation.objective, text_hash};
        if (reached) break;
      }
    }
    if (!best) break;
    ++out.accepted;
    record_layout_count(problem, LayoutCounter::local_search_accepted_improvements);
    state = std::move(best->state);
    current = best->objective;
  }
  out.unaccepted = examined - out.accepted;
  out.state = std::move(state);
  return out;
}

}  // namespace nesting::rect_refined
