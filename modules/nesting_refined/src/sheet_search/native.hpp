// The solver's side of the flat native rectangle interface: owned instance
// handles, the checks of items and requests made before any native entry is
// called, knapsack searches, sequential value correction, and the copying of
// native results into owned vectors. Every failure is a value carrying an
// error text (ours, or the native layer's own text read right after the
// failing call on the same thread); no native handle outlives a failing
// operation. Nothing here decides what to search for: the sheet search
// builds the items and requests and interprets the results.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native_search/rect_native.h"
#include "layout/layout_problem.hpp"
#include "nesting_refined/sheet_search_item.hpp"

namespace nesting::rect_refined {

// Objectives of one-sheet instances.
inline constexpr std::int32_t kKnapsackObjective = 0;
inline constexpr std::int32_t kLeftoversObjective = 1;

// How a knapsack search runs (the flat request's strategy code).
enum class KnapsackStrategy : std::int32_t { Automatic = 0, MaximalSpaces = 1, Skyline = 2 };

// The sweep of a skyline bin (the flat request's direction code): the front
// advances along x, along y (the transposed bin), or each bin chooses.
enum class SweepDirection : std::int32_t { AlongX = 0, AlongY = 1, PerBin = 2 };

// The skyline guide that ranks the beam's nodes (the flat request's guide
// code; the guides are described in packing_kit/skyline_scheme.hpp): the
// waste ratio, the same weighted toward large items, both on the bounding
// front, the knapsack waste ratio, large profits first, and the first four
// again with seats ranked by lost area first.
enum class SkylineGuide : std::uint32_t {
  Waste = 0,
  WasteLargeItems = 1,
  FrontWaste = 2,
  FrontWasteLargeItems = 3,
  KnapsackWaste = 4,
  LargeProfits = 5,
  LostAreaWaste = 6,
  LostAreaWasteLargeItems = 7,
  LostAreaKnapsackWaste = 8,
  LostAreaLargeProfits = 9,
};

// Writes the three modes as the flat request's integer codes.
void set_search_modes(KpSearchRequest& request, KnapsackStrategy strategy, SweepDirection direction,
                      SkylineGuide guide);

struct NativeInstanceDeleter {
  void operator()(NativeRectInstance* instance) const noexcept { free_native_instance(instance); }
};
// An owned native instance, released exactly once.
using NativeInstance = std::unique_ptr<NativeRectInstance, NativeInstanceDeleter>;

using NativePlacements = std::vector<NativeRectPlacement>;

// Equal in bin, item, x, y and rotation; the reserved word takes no part.
inline bool native_placement_eq(const NativeRectPlacement& a, const NativeRectPlacement& b) {
  return a.bin == b.bin && a.item_type == b.item_type && a.x == b.x && a.y == b.y && a.rotated == b.rotated;
}
bool native_placements_eq(const NativePlacements& a, const NativePlacements& b);

// A knapsack search request followed by its iteration limit.
struct SvcSearchRequest {
  KpSearchRequest request{};
  std::uint64_t iteration_limit = 0;
};

struct NativeSearchResult {
  NativePlacements patterns;                     // the best packing
  std::vector<NativePlacements> candidate_pools; // further packings, at most 256
  KpSearchStats stats{};
};

struct SvcFeedback {
  NativePlacements feedback_patterns;  // the correction's own final packing
  std::vector<double> prices;          // one per item, the final corrected prices
  bool complete = false;               // the native side marked the feedback complete
};

struct SvcSearchResult {
  NativePlacements patterns;
  std::vector<NativePlacements> candidate_pools;
  std::optional<SvcFeedback> feedback;  // absent when the native side gave no price feedback
  SskSolveStats stats{};
};

// Which members of the automatic leftovers portfolio run.
struct LeftoversPortfolioFlags {
  bool knapsack = false;
  bool correction = false;
  bool iterated_correction = false;
  bool operator==(const LeftoversPortfolioFlags&) const = default;
};

template <class T>
using NativeResult = std::expected<T, std::string>;

// The calling thread's last native error text, ill-formed UTF-8 replaced by U+FFFD.
std::string last_native_error_text();

// The handle, or the last native error text when it is null.
template <class H>
[[nodiscard]] NativeResult<H*> native_handle_or_error(H* handle) {
  if (handle == nullptr) return std::unexpected(last_native_error_text());
  return handle;
}

// Whether a sheet's area lies beyond the signed 64-bit range in which the
// native knapsack measures areas.
[[nodiscard]] bool native_sheet_area_overflows(std::int64_t sheet_width, std::int64_t sheet_height);

// Checks the sheet area, the item list and every item (sizes, copies,
// profit) and the running totals of area and copies.
[[nodiscard]] std::expected<void, std::string> validate_native_items(std::int64_t sheet_width,
                                                                     std::int64_t sheet_height,
                                                                     const std::vector<NativeRectItem>& items);

// Whether the native knapsack can hold the sheet search's order at all: the
// checks of validate_native_items on its sheet and its items, each valued
// at 1 (the search's own prices are positive and finite). An order that
// fails here fails every native call of the search, so the search has
// nothing to offer for it.
[[nodiscard]] std::expected<void, std::string> validate_native_order(std::int64_t sheet_width,
                                                                     std::int64_t sheet_height,
                                                                     const std::vector<SheetSearchItem>& items);

[[nodiscard]] NativeResult<NativeInstance> create_native_sheet_instance(std::int64_t sheet_width,
                                                                        std::int64_t sheet_height,
                                                                        std::int32_t sheet_copies,
                                                                        const std::vector<NativeRectItem>& items,
                                                                        std::int32_t objective);
[[nodiscard]] NativeResult<NativeInstance> create_native_single_sheet_instance(std::int64_t sheet_width,
                                                                               std::int64_t sheet_height,
                                                                               const std::vector<NativeRectItem>& items,
                                                                               std::int32_t objective);
[[nodiscard]] NativeResult<NativeInstance> create_native_defected_instance(
    std::int64_t sheet_width, std::int64_t sheet_height, const std::vector<NativeRectItem>& items,
    const std::vector<NativeRectDefect>& defects);
[[nodiscard]] NativeResult<NativeInstance> create_native_multi_bin_instance(
    std::int64_t sheet_width, std::int64_t sheet_height, std::int32_t sheet_count,
    const std::vector<NativeRectItem>& items, const std::vector<NativeRectBinDefect>& defects);

// The portfolio flags of a leftovers instance (class 1 to 7); the instance stays with the caller.
[[nodiscard]] NativeResult<LeftoversPortfolioFlags> classify_native_leftovers(const NativeRectInstance& instance);

// A knapsack search on the instance; the native side stops on `stop`
// narrowed to `deadline`. The instance stays with the caller.
[[nodiscard]] NativeResult<NativeSearchResult> run_native_search(NativeRectInstance& instance,
                                                                 const KpSearchRequest& request,
                                                                 BudgetDeadline deadline, const StopToken& stop);

// The same, releasing the instance before it returns on every path.
[[nodiscard]] NativeResult<NativeSearchResult> run_native_search_owned(NativeInstance instance,
                                                                       const KpSearchRequest& request,
                                                                       BudgetDeadline deadline, const StopToken& stop);

// The tree search behind a fixed prefix: the prefix records are placed
// first, in their order, and the remaining copies of the instance are
// searched behind them. The instance stays with the caller.
[[nodiscard]] NativeResult<NativeSearchResult> run_native_fixed_prefix_search(NativeRectInstance& instance,
                                                                              const NativePlacements& prefix,
                                                                              const KpSearchRequest& request,
                                                                              BudgetDeadline deadline,
                                                                              const StopToken& stop);

// Sequential value correction over single-sheet knapsack subproblems; the
// native side builds its own instance from the items.
[[nodiscard]] NativeResult<SvcSearchResult> run_value_correction(
    std::int64_t sheet_width, std::int64_t sheet_height, std::int32_t sheet_copies,
    const std::vector<NativeRectItem>& items, const SvcSearchRequest& request,
    const std::optional<SvcSearchRequest>& second, BudgetDeadline deadline, const StopToken& stop, bool warm_start);

// The native packers of every copy into a given number of sheets: the
// tight packer (no waste beyond the sheets' free area; a run's limit counts
// nodes) and the overlap-repairing packer (a run's limit counts moves).
enum class SheetPacker { Tight, Overlap };

// Every copy of the items packed into at most `sheet_copies` sheets by the
// packer: `restarts` runs of at most `run_limit` each, up to `threads` at
// once; the first complete packing in run order, or an empty list when no
// run found one (or the stop held).
[[nodiscard]] NativeResult<NativePlacements> run_sheet_packing(SheetPacker packer, std::int64_t sheet_width,
                                                               std::int64_t sheet_height, std::int32_t sheet_copies,
                                                               const std::vector<NativeRectItem>& items,
                                                               std::uint64_t run_limit, std::uint64_t restarts,
                                                               std::uint64_t threads, BudgetDeadline deadline,
                                                               const StopToken& stop);

// The candidate packings of a native result, in native order (at most 256).
[[nodiscard]] NativeResult<std::vector<NativePlacements>> read_candidate_pools(const NativeRectResult& result);

// The best packing of a native result.
[[nodiscard]] NativeResult<NativePlacements> read_pattern_set(const NativeRectResult& result);

}  // namespace nesting::rect_refined
