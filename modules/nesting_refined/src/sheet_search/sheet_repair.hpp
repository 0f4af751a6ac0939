// Repair of a sheet search state: the push the engine asks for when a
// worker's search stalls, in a light and an escalated strength. The
// worst-filled sheets of the state and its last sheet are refilled in a
// fixed order of five attempts, each from the unchanged state: a fill that
// must save a sheet, a refill of the worst and the last sheet together
// (escalated only, a few per search), an obstacle refill of the whole
// selection, obstacle refills of its sheets one at a time and a classified
// fill of the selection. Every attempt whose result changes the layout is
// handed back with its operator; the engine decides what to keep. Nothing
// here fails: a refused or fruitless attempt adds nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sheet_search/sheet_refill_requests.hpp"
#include "sheet_search/sheet_search_problem.hpp"
#include "refined_engine/operator_keys.hpp"

namespace nesting::rect_refined {

// Results are credited to the adapter operators of sheet_refill_requests.hpp:
// kSaveSheetRepairOperator (a sheet saved), kEscalatedRepairOperator (the
// pair refill), kObstacleRepairOperator (the obstacle refills) and
// kRefillPairOperator (the classified refill).

// The origin code of a repair result in the engine's run records.
inline constexpr std::uint16_t kRepairOrigin = 2;

// What the engine asks of one repair call.
struct SheetRepairParams {
  std::uint64_t fingerprint = 0;          // first identity word of the state
  std::uint64_t signature = 0;            // second identity word of the state
  std::uint64_t candidate_allowance = 0;  // most results of the call; most single-sheet refills
  std::uint64_t repair_width = 0;         // worst-filled sheets to take at least
  std::uint64_t extra_width = 0;          // the freed placements per sheet are the larger of the two widths
  LayoutObjective objective;              // the state's objective as the engine knows it
  bool escalated = false;
};

// One repair result and the operator that made it.
struct SheetRepairResult {
  SheetSearchState state;
  refined::OperatorKind op;
};

// The sheets a repair works on: the max(base width, repair width) sheets
// with the most waste (equal waste in sheet order), where the base width is
// 2, 3 or 4 as the refill scale is below 5, below 17 or larger, together
// with the last sheet; ascending, without duplicates. Empty for a state
// without sheets.
std::vector<std::size_t> repair_sheet_selection(const SheetSearchProblem& problem, const SheetSearchState& state,
                                                std::uint64_t repair_width);

// True when the two plans differ in sheet count or in some sheet at the same index.
bool sheet_plans_differ(const SheetSearchState& a, const SheetSearchState& b);

// True when the state places every part at exactly the layout problem's
// lower bound of material cost and sheet count.
bool meets_lower_bound(const SheetSearchProblem& problem, const SheetSearchState& state);

// Appends at most params.candidate_allowance results, in the order of the
// five attempts. The state is only read.
void sheet_search_repair(const SheetSearchProblem& problem, const SheetSearchState& state,
                         const SheetRepairParams& params, std::vector<SheetRepairResult>& out);

}  // namespace nesting::rect_refined
