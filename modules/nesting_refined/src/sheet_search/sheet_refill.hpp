// Refills of one sheet, or of a group of sheets, of a sheet search state:
// the placements nearest to a sheet's largest reusable offcut are freed,
// every other placement stays exactly where it is and is handed to the
// native search as an obstacle (a defect of the sheet, enlarged by the
// kerf), and each complete re-placement the search returns is rebuilt into
// placements, evaluated as a new plan and checked to keep the kept
// placements. The best rebuilt state is returned even when it is not better
// than the input; the caller decides. Every failure is none; native
// failures are recorded on the problem.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "sheet_search/sheet_plan.hpp"

namespace nesting::rect_refined {

// The best rebuilt state of one sheet, or none. `budget_kind` is charged one unit.
// Once the search is stopped, both refills take the first plan the native
// call gives (its best pattern tried first) and evaluate no other.
std::optional<SheetSearchState> refill_sheet(const SheetSearchProblem& problem, const SheetSearchState& state,
                                             std::size_t sheet_index, std::uint64_t victim_limit,
                                             const BudgetDeadline& deadline, BudgetKind budget_kind);

// The best rebuilt state of two or more sheets refilled together, or none.
std::optional<SheetSearchState> refill_sheet_group(const SheetSearchProblem& problem, const SheetSearchState& state,
                                                   const std::vector<std::size_t>& sheet_indices,
                                                   std::uint64_t victim_limit, const BudgetDeadline& deadline,
                                                   BudgetKind budget_kind);

// The positions of the placements to free on a sheet: up to
// min(max(limit, 1), n - 1) placements nearest to its largest reusable
// offcut; none when the sheet has no reusable offcut.
std::optional<std::set<std::size_t>> select_offcut_neighbours(const LayoutProblem& problem, const SheetLayout& sheet,
                                                              std::uint64_t limit);

// Registers an attempt on the listed sheets with one extra word; false when
// it was made before (counted as a skipped duplicate) or an index is outside the layout.
bool claim_refill_attempt(const SheetSearchProblem& problem, const std::vector<SheetLayout>& layout,
                          const std::vector<std::size_t>& sheet_indices, std::uint64_t extra);

// The placement of one native record, its identity taken from the back of
// its type's pool; none when the record names no active type with parts
// left, or its position is negative or overflows.
std::optional<Placement> placement_from_native_record(const SheetSearchProblem& problem,
                                                      const NativeRectPlacement& record,
                                                      const std::vector<std::size_t>& active_types,
                                                      PlacementPools& pools);

// The sheets of a native packing of every pooled part, one per bin number
// in ascending order, each a copy of `blank` with its placements taken from
// the back of the pools; none when a record matches no pooled part or a
// pooled part stays unplaced.
std::optional<std::vector<SheetLayout>> sheets_by_native_bin(const SheetSearchProblem& problem,
                                                             const NativePlacements& packing,
                                                             const std::vector<std::size_t>& active_types,
                                                             PlacementPools& pools, const SheetLayout& blank);

// True when every kept placement is, equal in every field, on the layout's sheet at that index.
bool kept_placements_intact(const std::vector<Placement>& kept, const std::vector<SheetLayout>& layout,
                            std::size_t sheet_index);

// True as soon as one placement of the lists is on no sheet of the layout.
bool any_placement_missing(const std::vector<std::vector<Placement>>& lists, const CandidateLayout& layout);

// The indices of the non-empty pools, ascending.
std::vector<std::size_t> active_part_types(const PlacementPools& pools);

// One native item per active part type: the template's size and
// orientation, copies = the pool's size, profit = the state's price.
std::vector<NativeRectItem> native_items_from_pools(const std::vector<std::size_t>& active_types,
                                                    const std::vector<SheetSearchItem>& templates,
                                                    const PlacementPools& pools, const std::vector<double>& prices);

}  // namespace nesting::rect_refined
