// Rebuilding the sheets of a native state. `rebuild_native_bins` keeps the
// named sheets and re-packs every other part with one native construction
// on a residual sub-project; `build_native_sub_instance` re-solves chosen
// sheets in place, the parts next to each sheet's largest offcut freed and
// the rest fixed. Every complete result is merged back, renumbered, turned
// into a state and published; the best by the objective order is returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "native/native_problem.hpp"

namespace nesting::poly_refined {

inline constexpr u64 kMaxFreedPlacements = 64;

std::optional<IrregularNativeState> rebuild_native_bins(const IrregularNativeProblem& p,
                                                        const IrregularNativeState& state, SheetList kept,
                                                        u64 bin_limit, std::int32_t mode, std::uint8_t budget_class,
                                                        const NativePriceHint* hint);

std::optional<IrregularNativeState> build_native_sub_instance(const IrregularNativeProblem& p,
                                                              const EvaluatedIrregularLayout& layout,
                                                              const std::vector<u64>& chosen, std::int32_t mode,
                                                              std::uint8_t budget_class);

// True when the candidate's objective is strictly better than the best's.
bool objective_improves_on(const IrregularNativeState& candidate, const IrregularNativeState& best);

// The up to eight parts of a sheet nearest its largest reusable rectangle
// (or its edge of direction (mode >> 2) & 3); none for a sheet out of range.
std::optional<std::unordered_set<std::string>> frontier_part_ids(const EvaluatedIrregularLayout& layout, u64 sheet,
                                                                 std::int32_t mode);

}  // namespace nesting::poly_refined
