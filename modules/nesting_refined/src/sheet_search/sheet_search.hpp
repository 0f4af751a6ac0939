// The entry of the sheet search: run_sheet_search builds the sheet search
// problem for a single-stock project, classifies the instance with the
// native leftovers classifier, turns the validated baseline held in the
// layout problem's best slot into its one seed state (packed into one sheet
// fewer by the tight packer or the overlap repacking where they can,
// sheet_tight_pack.hpp) and runs the generic engine over it (see
// sheet_search_engine.hpp for the operations the engine is offered); both
// packers then try the engine's best again. Improvements reach the caller
// through the layout problem's best slot: every plan the search accepts is
// validated and offered there.
//
// When no native search succeeded but some failed, the outcome says so
// (all_native_failed with the last native error) instead of failing: the
// baseline in the best slot is still valid, and the solve entry keeps it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sheet_search/sheet_search_problem.hpp"
#include "refined_engine/run.hpp"
#include "refined_engine/statistics.hpp"

namespace nesting::rect_refined {

// Why a sheet search could not run: a message (a native instance or
// classification failure, a missing baseline), or the engine's error.
struct SheetSearchError {
  enum class Kind : std::uint8_t { Message, Engine };
  Kind kind = Kind::Message;
  std::vector<std::string> messages;                  // Message: one text
  std::optional<refined::RefinedEngineError> engine;  // Engine
  bool operator==(const SheetSearchError&) const = default;
};
std::string describe(const SheetSearchError& error);

// The counters a sheet search reports, read once after its run.
struct SheetSearchReport {
#define NESTING_SHEET_REPORT_FIELD(name) std::uint64_t name = 0;
  NESTING_SHEET_COUNTERS(NESTING_SHEET_REPORT_FIELD)
#undef NESTING_SHEET_REPORT_FIELD
  std::uint64_t native_knapsack_call_limit = 0;  // the budget's total limit
  std::uint64_t native_work_used = 0;
  std::uint64_t native_work_limit = 0;
  std::uint64_t repair_candidates_generated = 0;         // by the repair hook
  std::uint64_t recombination_candidates_generated = 0;  // by the recombination hook
};

struct SheetSearchOutcome {
  refined::WorkerStatistics statistics;
  SheetSearchState best;
  LayoutObjective best_objective;
  std::vector<SheetSearchState> population;
  SheetSearchReport report;
  // Every native search that ran failed: the baseline stands, and the last
  // native error (or "native knapsack failed") says why.
  bool all_native_failed = false;
  std::optional<std::string> native_failure;
};

// (fill mode, queue value) settings of the source constructions.
std::vector<std::pair<SheetFillMode, std::uint64_t>> seed_fill_settings(const SeedSwitches& switches,
                                                                        const SheetSearchSettings& settings);

// The engine settings of a sheet search run.
refined::RunPlan sheet_search_run_plan(SolveProfile profile, std::uint64_t part_instances, std::uint64_t seed,
                                       const StopToken& stop);

// `native_call_threads` caps the independent native calls of one step that
// run at once (0: the hardware's thread count); the outcome never depends on it.
[[nodiscard]] std::expected<SheetSearchOutcome, SheetSearchError> run_sheet_search(
    const LayoutProblem& layout_problem, std::vector<SheetSearchItem> items, std::vector<std::uint8_t> flips,
    std::int64_t bin_width, std::int64_t bin_height, SolveProfile profile, std::uint64_t seed, const StopToken& stop,
    std::uint64_t native_call_threads = 0);

// The last native error (or "native knapsack failed") when no native search
// of the problem succeeded and at least one failed; none otherwise.
std::optional<std::string> all_native_searches_failed(const SheetSearchProblem& problem);

// Copies the outcome's counters into the diagnostics under their keys; the
// preserved-sheets count is added, saturating, to the layout search's.
void add_sheet_search_diagnostics(const SheetSearchReport& report, AdapterDiagnostics& diagnostics);

}  // namespace nesting::rect_refined
