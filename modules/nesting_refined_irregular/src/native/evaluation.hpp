// From native results to native states: a layout assembled by a rebuild, a
// complete tree-search state and a sequential pattern each become an
// IrregularNativeState, and each builder publishes the layout to the solve's
// shared best on the way. Also the collectors of the problem's worker
// threads and the order in which sheets are picked for rebuilding.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "native/native_problem.hpp"

namespace nesting::poly_refined {

// Memoised by placed sheets.
std::optional<IrregularNativeState> native_state_from_layout(const IrregularNativeProblem& p,
                                                             IrregularSolveResult layout);
// Memoised by (mode, insertion trace).
std::optional<IrregularNativeState> native_state_from_search_state(const IrregularNativeProblem& p,
                                                                   NativePolygonState state);
std::optional<IrregularNativeState> evaluate_native_pattern(const IrregularNativeProblem& p, NativePattern pattern);

// The states of a batch's patterns, last pattern first; the stop test is
// evaluated before every pattern but the first. With an instance text, a
// price hint of generation 1 is stored for every state.
std::vector<IrregularNativeState> native_pattern_states_with_hints(const IrregularNativeProblem& p,
                                                                   std::vector<NativePattern> patterns,
                                                                   const std::optional<std::string>& instance_text,
                                                                   const std::vector<double>& prices);
std::vector<IrregularNativeState> native_pattern_states(const IrregularNativeProblem& p,
                                                        std::vector<NativePattern> patterns);

// Collects the pool's replies (waiting at most 25 ms for one when `wait` is
// set and the stop test does not hold), reaps finished workers and turns
// complete children into states.
std::vector<IrregularNativeState> drain_native_workers(const IrregularNativeProblem& p, bool wait);
// Takes the sequential worker's batch when it has finished (or, with
// `join`, waits for it) and turns its patterns into states.
std::vector<IrregularNativeState> drain_sequential_worker(const IrregularNativeProblem& p, bool join);

// Sheet indices by utilisation, then placements, then index, ascending.
std::vector<u64> weak_bin_order(const IrregularNativeState& state);

}  // namespace nesting::poly_refined
