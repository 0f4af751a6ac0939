// The native problem's hooks of the engine's stagnation phase: the sheet-wise
// rework of one state toward a reference state (path relinking), the
// rework of one sheet into a state (also behind recombination), the rebuild
// of a state's weakest sheets (repair), and the distance of two states by
// their placed sheets. Rebuilds that give nothing are skipped silently; the
// candidate hooks always report success.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "native/moves.hpp"
#include "native/native_problem.hpp"

namespace nesting::poly_refined {

// One new state of a stagnation-phase hook, credited to `op` with the
// hook's origin code (4 rework, 3 recombination, 2 rebuild).
struct NativeStagnationCandidate {
  IrregularNativeState state;
  OperatorKind op;
  std::uint16_t origin = 0;
};

// A multiset of sheet keys.
using NativeBinKeyCounts = std::map<NativeBinKey, u64>;

struct NativeReworkParams {
  u64 wanted = 0;        // at most this many candidates
  u64 rework_limit = 0;  // at most max(limit, 1) accepted reworks
};

// Drives a copy of `s` sheet by sheet toward `reference`; every accepted
// rework is a candidate (Adapter 211, origin 4).
bool irregular_native_rework_candidates(const IrregularNativeProblem& p, const IrregularNativeState& s,
                                        const IrregularNativeState& reference, const NativeReworkParams& params,
                                        std::vector<NativeStagnationCandidate>& out);

// Puts `bin` into `w`: removes the unprotected sheets that hold its parts
// and rebuilds the rest around it; the committed sheets `k` stay.
std::optional<IrregularNativeState> rework_native_bins(const IrregularNativeProblem& p, const IrregularNativeState& w,
                                                       const IrregularSheetLayout& bin, const NativeBinKeyCounts& k,
                                                       std::int32_t mode);

struct NativeRebuildParams {
  u64 wanted = 0;      // at most this many candidates, at most min(wanted, 2) passes
  u64 group_size = 0;  // min(max(size, 2), sheets) weakest sheets
  bool group_rebuilds = false;
  u64 rotation = 0;  // selects the mode of the first pass
};

// Rebuilds the weakest sheets together (Adapter 214) and the first large one
// alone (Adapter 213), origin 2.
bool irregular_native_rebuild_candidates(const IrregularNativeProblem& p, const IrregularNativeState& s,
                                         const NativeRebuildParams& params,
                                         std::vector<NativeStagnationCandidate>& out);

// The number of placements by which the placed sheets of two states differ.
u64 irregular_native_distance(const IrregularNativeState& a, const IrregularNativeState& b);

struct NativeRecombineParams {
  u64 wanted = 0;
};

// Combines the sheets of `partner` into `s` through the sheet rework under
// the rework budget; each new state is a candidate (Adapter 211, origin 3).
bool irregular_native_recombine(const IrregularNativeProblem& p, const IrregularNativeState& s,
                                const IrregularNativeState& partner, const NativeRecombineParams& params,
                                std::vector<NativeStagnationCandidate>& out);

}  // namespace nesting::poly_refined
