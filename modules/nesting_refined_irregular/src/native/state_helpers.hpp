// Small orders and walks over native states that the native hooks share:
// the rank order of a state's sheets, the resumable walks over sheets
// (workable, untouched, conflicting) and the two totals that bound fixed
// items and the construction cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "native/native_problem.hpp"

namespace nesting::poly_refined {

// (rank, placements, index) ascending; a sheet without a rank ranks last.
bool native_bin_rank_before(const std::unordered_map<u64, u64>& ranks, const IrregularNativeState& state, u64 i,
                            u64 j);
std::vector<u64> native_bins_by_rank(const std::unordered_map<u64, u64>& ranks, const IrregularNativeState& state);

// The batch order of native candidates: the better objective first, equal
// objectives by the smaller tie-break number.
bool irregular_native_candidate_before(const IrregularObjectiveSummary& x, u64 x_tie,
                                       const IrregularObjectiveSummary& y, u64 y_tie);

// Walks a list of sheet indices that repeats without end: skips `skip`
// entries once, then looks at most `limit` entries for a sheet with 1 to 64
// placements.
struct WorkableBinWalk {
  std::vector<u64> list;
  u64 skip = 0;
  u64 limit = 0;
  u64 cursor = 0;
  std::optional<u64> next(const SheetList& sheets);
};

// Sheets that share no part with `ids` (empty sheets always).
struct UntouchedBinWalk {
  const SheetList* sheets = nullptr;
  const std::unordered_set<std::string>* ids = nullptr;
  u64 index = 0;
  std::optional<u64> next();
};

// Sheets outside `excluded` that hold a part of `ids`.
struct ConflictingBinWalk {
  const SheetList* sheets = nullptr;
  const std::unordered_set<u64>* excluded = nullptr;
  const std::unordered_set<std::string>* ids = nullptr;
  u64 index = 0;
  std::optional<u64> next();
};

// The number of listed instances (wrapping sum).
u64 count_fixed_items(const std::unordered_map<std::string, std::vector<std::string>>& table);
// The placed parts of every cached construction result (wrapping sum).
u64 cached_construction_placements(
    const std::unordered_map<NativeConstructionKey, NativeConstructionResult, NativeConstructionKeyHash>& cache);

}  // namespace nesting::poly_refined
