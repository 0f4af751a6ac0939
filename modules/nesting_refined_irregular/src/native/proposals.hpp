// The native moves one operator of the candidate step would make on a
// state: which sheets to rebuild and in which geometry modes, or which guide
// states of the native search to expand. Each move carries a priority that
// the step combines with learned bonuses. Proposing changes nothing and
// spends no budget.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "native/moves.hpp"
#include "native/native_problem.hpp"
#include "refined_engine/problem.hpp"

namespace nesting::poly_refined {

// One placed sheet of the current state as the candidate step ranks them.
struct NativeBinMove {
  u64 bin = 0;
  u64 placements_before = 0;
  u64 content_key = 0;
  u64 priority = 0;
  OperatorKind op = OperatorKind::adapter(kNativeSmallBin);
};

// Appends the moves of operator `op` for the state. `context.slot` holds
// the operator's position in the step's list; `context.phase` the kind
// byte (3 = Random opens the budget gate down to one unit).
void propose_native_moves(const IrregularNativeProblem& p, const IrregularNativeState& s, OperatorKind op,
                          const NativeBinMove* bin_move, std::vector<NativeMove>& out,
                          const refined::SeedContext& context);

// The first position of `order`, from `start` cyclically for at most
// `limit` positions, whose sheet holds 1 to 64 placements.
std::optional<u64> scan_small_bin(const std::vector<u64>& order, const IrregularNativeState& s, u64 start, u64 limit);

}  // namespace nesting::poly_refined
