// Native construction: one instance document solved by exactly one native
// polygon search (a tree search from the root, or a sequential value
// correction run) into validated layouts. Every search first passes the
// problem's stop test and takes one unit of a work budget; completed
// searches are cached by document, bin limit, mode and prices, so the same
// question is searched once.
#pragma once

#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "native/native_problem.hpp"

namespace nesting::poly_refined {

inline constexpr u64 kConstructionCacheEntries = 64;
inline constexpr u64 kConstructionCachePlacements = 65536;

// Never fails: every failure and every stop gives an empty result; search
// failures count in `search_errors`.
NativeConstructionResult run_native_construction(const IrregularNativeProblem& p,
                                                 const IrregularNestingProject& project, nlohmann::json document,
                                                 u64 bin_limit, std::int32_t mode, std::uint8_t budget_class,
                                                 std::span<const double> prices);

// True when a bin type of the document lists at least one fixed item.
bool native_document_has_fixed_items(const nlohmann::json& document);

}  // namespace nesting::poly_refined
