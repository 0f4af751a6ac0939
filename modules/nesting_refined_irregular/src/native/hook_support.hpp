// Small pieces the native hooks share: the sorted sheet keys that say
// whether two states place the same sheets, the record of tried seed
// rebuilds, the prefix of a native search state, and the native state of a
// layout that a hook assembled itself (published to the solve's shared best
// like every other native layout).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "native/native_problem.hpp"

namespace nesting::poly_refined {

// The state's sheet keys, sorted: equal lists place the same sheets.
std::vector<NativeBinKey> sorted_bin_keys(const IrregularNativeState& s);

// Records (sheet keys, bin, mode) in the problem's tried set; false when it
// was there already. A set of more than 255 keys is emptied first.
bool note_tried_bin(const IrregularNativeProblem& p, const IrregularNativeState& s, u64 bin, std::int32_t mode);

// The ancestor of `state` that holds `depth` placed items, in its mode.
[[nodiscard]] NativeOutcome<NativePolygonState> native_state_prefix(const NativePolygonState& state, u64 depth);

// Field-by-field equality of two native summaries.
bool same_summary(const NativeStateSummary& a, const NativeStateSummary& b);

// Publishes a layout assembled by a hook and makes it a native state with a
// fresh root of the problem's context and the one history key given.
std::optional<IrregularNativeState> native_state_from_split(const IrregularNativeProblem& p,
                                                            IrregularSolveResult layout, u64 history_key);

}  // namespace nesting::poly_refined
