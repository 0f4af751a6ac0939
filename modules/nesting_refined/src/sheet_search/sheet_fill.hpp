// The sheet fill: some sheets of a sheet search state are emptied, all
// their parts go to one native call (a knapsack search over copies of the
// sheet, or sequential value correction), every complete native packing is
// turned into new sheets after the kept ones, evaluated as a plan, and the
// best plan comes back as a new state. Around the call sit the problem's
// shared memories: the result cache behind its stripe lock, the remembered
// corrected prices, the small-fill and full-rebuild allowances, the native
// work budget and the failure record. Every refusal or failure is none and
// leaves the input state as it was. The native call of a fill can be worked
// out and answered ahead of the fill (on another thread); the fill then
// takes the answer in place of its own call and keeps every memory, budget
// and counter as it would have.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sheet_search/sheet_plan.hpp"

namespace nesting::rect_refined {

struct SheetFillRequest {
  std::vector<std::size_t> refilled_sheets;        // the sheets to empty; must not be empty
  std::optional<std::vector<SheetLayout>> kept_sheets;  // default: the other sheets, in plan order
  SheetFillMode fill_mode = SheetFillMode::SheetKnapsack;
  bool reuse_prices = false;       // use the state's prices when its plan key is this fill's key
  bool allow_large = false;        // permission to fill nine or more parts
  BudgetDeadline deadline;         // handed only to the native stop test
  bool allow_extra_sheet = false;  // the plan may grow by one sheet
  bool repair = false;             // a repair search: counted apart, budget kind 3
  bool fixed_target = false;       // target_sheet_count is the sheet count of the plan to build
  std::uint64_t target_sheet_count = 0;
};

// What a fill asks of the native side. It follows from the state, the
// request and the problem's fixed inputs alone, before any memory,
// allowance or budget is consulted, so it can be answered ahead of the fill.
struct FillNativeCall {
  FillRequestFingerprint fingerprint;  // the exact identity of the call
  SheetFillMode mode = SheetFillMode::SheetKnapsack;
  KpSearchRequest request{};
  std::uint64_t iteration_limit = 0;
  std::uint64_t sheets_to_fill = 0;
  std::vector<NativeRectItem> items;
  bool learned = false;
  BudgetDeadline deadline;
};

// The native side's answer to a call, with no bookkeeping done: the result,
// or the failure text when the call failed.
struct FillNativeAnswer {
  FillRequestFingerprint fingerprint;  // of the call answered
  SharedFillResult result;             // none when the call failed
  std::string failure;
  std::uint64_t completed_width = 0;   // the widest completed value-correction queue
};

// The call a fill of `request` would make, or none when the fill makes no
// native call (it is refused, or nothing is left to place). Records nothing.
std::optional<FillNativeCall> fill_native_call(const SheetSearchProblem& problem, const SheetSearchState& state,
                                               const SheetFillRequest& request);

// Runs the call on the native side; reads only the problem's fixed inputs
// and its stop, so calls may run on several threads at once.
FillNativeAnswer answer_fill_call(const SheetSearchProblem& problem, const FillNativeCall& call);

// The best plan of the fill as a new state, or none. When `collector` is
// given it receives a copy of every plan evaluated. When `answer` is given
// and answers the very call the fill makes, the fill takes it instead of
// calling the native side and does everything else as it would have (cache,
// allowances, budget, counters, prices, in the same order); a fill refused
// on the way leaves it unused. A given answer also stands for the stop test
// made before its call: the fill is not skipped for a stop that came later.
// Once the search is stopped, the fill evaluates no packing after the first
// one that gives a plan, so a stop ends it after one plan's evaluation.
std::optional<SheetSearchState> fill_sheets(const SheetSearchProblem& problem, const SheetSearchState& state,
                                            SheetFillRequest request,
                                            std::vector<SheetSearchState>* collector = nullptr,
                                            const FillNativeAnswer* answer = nullptr);

// True when a is strictly better than b.
bool objective_strictly_better(const LayoutObjective& a, const LayoutObjective& b);

// True when the feedback is complete and both the patterns and the
// feedback's packing hold exactly `total` records, equal in order.
bool placements_equal_patterns(const NativePlacements& patterns, std::uint64_t total, const SvcFeedback& feedback);

// Skyline and maximal-spaces queue sizes, iteration limit and budget amount of a fill mode.
struct FillModeSettings {
  std::uint64_t skyline_queue_size = 0;
  std::uint64_t maximal_spaces_queue_size = 0;
  std::uint64_t iteration_limit = 0;  // 0 for the knapsack search
  std::uint64_t budget_amount = 0;
};
FillModeSettings fill_mode_settings(SheetFillMode mode, const SheetSearchSettings& settings,
                                    std::uint64_t sheets_to_fill, bool learned_prices);

}  // namespace nesting::rect_refined
