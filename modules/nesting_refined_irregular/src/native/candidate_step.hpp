// The candidate step of the native problem: how the engine's member step
// obtains new states. A call draws candidates from three sources in order:
// the one-time harvest (run by the first call of worker 0: native searches
// on threads whose complete layouts fill the shared candidate pool), the
// shared pool itself, and one expanded native move per operator of the
// list, chosen from the operator's proposals by priority and learned score.
// Expanded candidates carry learning observations. Failures of native
// searches are counted and never fail the step.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "native/moves.hpp"
#include "native/native_problem.hpp"
#include "native/proposals.hpp"
#include "refined_engine/learning.hpp"
#include "refined_engine/problem.hpp"

namespace nesting::poly_refined {

struct NativeStepRequest {
  u64 budget = 0;                            // most candidates appended
  std::vector<OperatorKind> operators;       // the member's operators, each once
  const refined::LearningModel* model = nullptr;  // null when learning is off
  std::span<const u64> elite_keys;           // learning context keys of the worker's best, ascending
  refined::SeedContext context;              // worker, round, member, stagnation, draw, kind
};

struct NativeStepCandidate {
  IrregularNativeState state;
  OperatorKind op;
  std::vector<refined::LearningObservation> observations;
};

void irregular_native_candidate_step(const IrregularNativeProblem& p, const IrregularNativeState& current,
                                     const NativeStepRequest& request, std::vector<NativeStepCandidate>& out);

// One entry per placed sheet, in sheet order.
std::vector<NativeBinMove> native_bin_moves(const IrregularNativeState& s);

// The learning key of a native move (top byte a tag of its kind).
u64 native_move_feature_key(const NativeMove& move);

// Runs the harvest when this call is the one that starts it (worker 0,
// round 0, first to set the problem's pool flag); true when it ran.
bool run_native_harvest(const IrregularNativeProblem& p, const refined::SeedContext& context);

// Starts the harvest's tree searches ahead of the harvest, beside the
// contact decode, when the cores hold them and the decode (and the stop does
// not hold and the portfolio gives the harvest a pool); the harvest then
// gathers them as if it had started them itself. Their results depend on
// the instance and the search sizes alone, so an early start changes no
// layout of a run ended by its budgets.
void start_native_harvest_searches(const IrregularNativeProblem& p);

// Starts the harvest's sequential search ahead of the harvest once no tree
// search of its pool is running any more (and the stop does not hold), where
// the harvest starts it whatever its synchronous batch finds; so it takes
// the core the early tree searches leave beside the contact decode. Its
// result, too, depends on the instance and the search sizes alone.
void start_native_harvest_sequential(const IrregularNativeProblem& p);

}  // namespace nesting::poly_refined
