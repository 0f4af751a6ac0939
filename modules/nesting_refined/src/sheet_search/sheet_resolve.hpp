// The single-sheet re-solve, the sheet search's local search: one sheet of a
// state, picked by how much area it wastes, has its parts placed again on
// their own, first by a refill around its kept placements, then by the tree
// search behind a fixed prefix, then by up to four one-sheet native knapsack
// searches; each rebuilt plan is judged by the plan evaluation and the best
// one is kept. A solved sheet is remembered, so a later call on the same
// sheet with the same prices re-places its parts without searching again.
// An attempt (plan, prices, sheet, strength) is made only once until the
// memory of attempts is cleared. The operation never fails: refusals, stops,
// exhausted budgets and native failures (recorded on the problem) end in an
// outcome that may hand the given state back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sheet_search/sheet_plan.hpp"
#include "refined_engine/operator_keys.hpp"

namespace nesting::rect_refined {

// How much a call may do: an optional evaluation limit and a strength (the
// victim limit of the refill; part of the attempt and cache keys). A
// strength of 0 or an evaluation limit of 0 allows nothing.
struct OperatorLimits {
  std::optional<std::uint64_t> evaluation_limit;
  std::uint64_t strength = 1;
};

// The operator the call is credited to; its index picks the sheet.
struct ScheduledOperator {
  refined::OperatorKind kind = refined::OperatorKind::local();
  std::uint64_t index = 0;
};

// What a call did. `improved` only when `state` is strictly better than the
// state given; then `gain` is positive and `improvements` is 1.
struct OperatorOutcome {
  bool improved = false;
  std::int64_t gain = 0;
  SheetSearchState state;
  std::uint64_t evaluations = 0;
  std::uint64_t improvements = 0;
  std::uint64_t unimproved_evaluations = 0;
};

// The sheets in the order the re-solve considers them: by free area (sheet
// area minus the area of its placements, 0 for an over-full sheet), largest
// first, equal areas in index order.
std::vector<std::size_t> resolve_sheet_order(const std::vector<SheetLayout>& sheets);

// The sheet an operator index picks: position (index mod sheet count) of
// that order; none without sheets.
std::optional<std::size_t> resolve_sheet_choice(const std::vector<SheetLayout>& sheets, std::uint64_t operator_index);

// Rebuilds a sheet from a one-sheet native pattern whose item k stands for
// active_types[k]: each record takes the identity of the last placement left
// in its type's pool. Accepted only when the pattern has exactly as many
// records as the sheet has placements and uses up every pool; none otherwise,
// and none when a record names no active type with parts left or has a
// negative position.
std::optional<SheetLayout> rebuild_sheet_from_pattern(const SheetSearchProblem& problem, const SheetLayout& sheet,
                                                      const PlacementPools& pools,
                                                      const std::vector<std::size_t>& active_types,
                                                      const NativePlacements& pattern);

// Re-solves one sheet of the state (see above).
OperatorOutcome sheet_search_resolve_sheet(const SheetSearchProblem& problem, SheetSearchState state,
                                           const OperatorLimits& limits, const ScheduledOperator& op);

}  // namespace nesting::rect_refined
