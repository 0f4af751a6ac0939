// The native problem's perturbation step and its prefix guides. The step
// moves a state away from its region by guided continuations of the native
// search, splits of one sheet into a new sheet, and rebuilds of one or two
// sheets; it accepts every change of the placed sheets, better or not. The
// prefix guides are alternative continuations of the native search from a
// prefix inside the last eight placements of a complete state.
#pragma once

#include <cstdint>
#include <vector>

#include "native/native_problem.hpp"

namespace nesting::poly_refined {

// The guide states that branch off the state's own construction at `depth`
// placements; empty whenever the state, the depth or the frontier budget
// does not allow one.
std::vector<NativePolygonState> irregular_native_prefix_guides(const IrregularNativeProblem& p,
                                                               const IrregularNativeState& s, u64 depth);

struct NativeStepResult {
  IrregularNativeState state;
  u64 accepted = 0;
  u64 unchanged = 0;
};

// Up to `steps` (0 read as 1) random changes drawn from the worker's
// xorshift64* generator `rng`.
NativeStepResult irregular_native_step(const IrregularNativeProblem& p, IrregularNativeState state, u64 steps,
                                       u64& rng);

}  // namespace nesting::poly_refined
