// What the engine's hooks do on the polygon layout problem: the move list of
// a state aimed at its weakest sheets, move planning from a hint, the
// neighbourhood of weighted hints, per-operator plans, local improvement,
// perturbation, repair, path relinking toward a guide layout and
// recombination of two parents. Everything here works on states owned by
// the caller or on clones; the problem's shared parts are reached through
// the layout problem's own locked operations.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "layout/moves.hpp"
#include "refined_engine/operator_keys.hpp"

namespace nesting::poly_refined {

using refined::OperatorKind;

enum class HintKind : std::uint8_t { WeakSheetPart = 0, ContactPair = 1, MultiOrientationPart = 2, StockOrderChoice = 3, OrderHead = 4 };

struct IrregularLayoutHint {
  HintKind kind = HintKind::OrderHead;
  u64 a = 0;
  u64 b = 0;
  bool operator==(const IrregularLayoutHint&) const = default;
};

struct WeightedHint {
  IrregularLayoutHint hint;
  std::int64_t weight = 0;
  OperatorKind op;
  bool operator==(const WeightedHint&) const = default;
};

struct PlannedMove {
  IrregularLayoutMove move;
  std::int64_t weight = 0;
  OperatorKind op;
  bool operator==(const PlannedMove&) const = default;
};

// A candidate made by repair, relinking or recombination.
struct LayoutCandidate {
  IrregularLayoutState state;
  OperatorKind op;
  std::uint16_t origin = 0;  // 2 repair, 3 recombination, 4 path relinking
};

// The engine's request of a two-state or repair hook: at most `limit`
// candidates (0 = none); `steps` bounds a relinking walk.
struct CandidateRequest {
  u64 limit = 0;
  u64 steps = 0;
};

std::vector<IrregularLayoutMove> irregular_layout_candidate_moves(const IrregularLayoutProblem& p,
                                                                  const IrregularLayoutState& s);
void plan_irregular_layout_moves(const IrregularLayoutProblem& p, const IrregularLayoutState& s,
                                 const IrregularLayoutHint* hint, std::vector<PlannedMove>& out);
void irregular_layout_neighbourhood(const IrregularLayoutProblem& p, const IrregularLayoutState& s,
                                    std::vector<WeightedHint>& out);
void irregular_layout_operator_moves(const IrregularLayoutProblem& p, const IrregularLayoutState& s, OperatorKind op,
                                     const IrregularLayoutHint* hint, std::vector<PlannedMove>& out);

OperatorKind irregular_move_operator(MoveKind kind);
u64 irregular_hint_learning_key(const IrregularLayoutHint& hint);
std::optional<u64> irregular_move_learning_key(const IrregularLayoutProblem& p, const IrregularLayoutMove& move);

struct LocalImprovement {
  IrregularLayoutState state;
  u64 evaluations = 0;
  u64 non_improving = 0;
  u64 improving_passes = 0;
};
// Best-improvement passes within a slice chosen by the level (0 = off).
LocalImprovement irregular_layout_seed_states(const IrregularLayoutProblem& p, IrregularLayoutState s,
                                              std::optional<u64> evaluation_limit, u64 passes, std::uint8_t level);

struct Perturbation {
  IrregularLayoutState state;
  std::optional<std::pair<u64, u64>> origin_keys;  // hash and placement signature of the input
  std::vector<std::pair<u64, OperatorKind>> move_keys;
  u64 applied = 0;
  u64 failed = 0;
};
// The worker's xorshift draw.
u64 draw(u64& rng);
Perturbation irregular_layout_perturb(const IrregularLayoutProblem& p, IrregularLayoutState s, u64 steps, u64& rng);

// Candidates that empty the weakest sheet or bring its parts to the front;
// the first call with time enough also asks the job's seed provider and
// adds its layout when the validator accepts it.
bool irregular_layout_repair(const IrregularLayoutProblem& p, const IrregularLayoutState& s, CandidateRequest request,
                             std::vector<LayoutCandidate>& out);

// Less time than this left for the seed provider: it is not asked.
inline constexpr Clock::duration kShortestSeedAllowance = std::chrono::milliseconds(100);
// The seed provider's time if it were asked now: its allowance cut to the
// deadline; none without a provider, after a stop or with too little time.
std::optional<Clock::duration> seed_provider_allowance(const IrregularLayoutProblem& p);
// Asks the seed provider once per problem; its layout as a pinned state
// when it passes the validator, none otherwise (also after the first call).
std::optional<IrregularLayoutState> ask_seed_provider(const IrregularLayoutProblem& p);
bool irregular_layout_path_relink(const IrregularLayoutProblem& p, const IrregularLayoutState& s,
                                  const IrregularLayoutState& guide, CandidateRequest request,
                                  std::vector<LayoutCandidate>& out);
bool irregular_layout_recombine(const IrregularLayoutProblem& p, const IrregularLayoutState& a,
                                const IrregularLayoutState& b, CandidateRequest request,
                                std::vector<LayoutCandidate>& out);

// One transplant step: sheet `guide` put in front of a copy of `base`, the
// sheets that shared parts with it dissolved and their other parts placed
// on the first sheets. None when any part finds no place or time runs out.
// The layout is measured; publication validates it.
std::optional<IrregularSolveResult> transplant_step(const IrregularLayoutProblem& p, CandidateGeometryCache& cache,
                                                    const IrregularSolveResult& base,
                                                    const IrregularSheetLayout& guide, std::uint8_t mode,
                                                    Clock::time_point local_deadline);

}  // namespace nesting::poly_refined
