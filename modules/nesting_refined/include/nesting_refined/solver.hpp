// The Refined rectangle solve of one job: the baseline portfolio of the
// three decoders, the best baseline validated into a layout problem's best
// slot, an improvement run over that problem, and the final assembly of a
// layout that the independent validator accepts and that is never worse
// than the best validated baseline. Two improvement roads exist: projects
// with one stock type that the native knapsack fills can handle go to the
// sheet search when one is attached (`RefinedRectangleRequest::sheet_search`),
// every other project goes to the generic engine over the layout problem.
// The sheet search is attached by default (run_native_sheet_search); a
// caller may put another runner in its place, or none to send every project
// down the engine road.
//
// This header is the family's whole solver contract: one request
// (`RefinedRectangleRequest`), one outcome (`RefinedRectangleOutcome`) or
// typed error (`RefinedSolveError`), and one entry
// (`solve_refined_rectangles`). The rectangle job service calls the entry
// with the request as it stands.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_common/stop.hpp"
#include "nesting_core/budget.hpp"
#include "nesting_core/instances.hpp"
#include "nesting_refined/layout_state.hpp"
#include "nesting_refined/objective.hpp"
#include "nesting_refined/sheet_search_item.hpp"
#include "nesting_refined/solve_hooks.hpp"
#include "nesting_types/jobs/job_enums.hpp"
#include "nesting_types/rectangles/adapter_diagnostics.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_types/rectangles/optimality.hpp"
#include "nesting_types/rectangles/reusable_waste.hpp"
#include "refined_engine/run_plan.hpp"

namespace nesting::rect_refined {

class LayoutProblem;  // the solve's own model; the sheet search runner receives it

// "quick", "standard" or "strong".
std::string_view profile_text(SolveProfile profile);

// Why a Refined solve produced no outcome: its kind, and the text a caller
// shows or stores. Callers tell the kinds apart by `kind`, never by the text.
struct RefinedSolveError {
  // Decoder: a decoder or layout error, its own text. Cancelled: the cancel
  // flag was set before a first layout. Engine: the engine failed ("Refined
  // search failed: " with the engine error's name or the text of an internal
  // failure). TimeLimit: the deadline stopped the baseline decoders before
  // any of them finished a layout (kTimeLimitBeforeLayoutMessage).
  enum class Kind : std::uint8_t { Decoder, Cancelled, Engine, TimeLimit };
  Kind kind = Kind::Decoder;
  std::string message;
  DecoderError decoder;  // Decoder: the decoder error itself

  static RefinedSolveError from_decoder(DecoderError error);
  static RefinedSolveError cancelled();
  static RefinedSolveError from_engine(const std::string& name);
  static RefinedSolveError time_limit();
};

// The text a caller shows or stores.
inline std::string describe(const RefinedSolveError& error) { return error.message; }

// The sheet search's view of a project with one stock type: one item and one
// "given turned" flag per part type, and the usable sheet grown by the kerf.
struct SheetSearchInput {
  std::vector<SheetSearchItem> items;
  std::vector<bool> turned;
  std::int64_t bin_width = 0;
  std::int64_t bin_height = 0;
  bool operator==(const SheetSearchInput&) const = default;
};

// The input of the sheet search when the project qualifies for it: exactly
// one stock type, no guillotine requirement, at least one part type, every
// part's grain honoured by a fixed or free orientation, materials matching,
// quantities of at least 1, sizes that fit the native integer range, and a
// sheet area and total part area that the native knapsack's signed 64-bit
// areas hold. None otherwise: such a project takes the engine road.
std::optional<SheetSearchInput> sheet_search_input(const NestingProjectWire& project);

// What the run of either road reports to the final assembly.
struct RefinedRunSummary {
  bool terminated_early = false;  // ended by the deadline or the cancel flag
  bool stopped = false;           // ended by the cancel flag
  std::uint64_t rounds = 0;
  std::uint64_t evaluations = 0;
};

// The sheet search's call: the layout problem (holding the validated
// baselines in its best slot), the items, the profile, the seed and the
// job's stop token. Everything it accepts passes validate_candidate_layout
// and so reaches the problem's best slot.
struct SheetSearchCall {
  const LayoutProblem* problem = nullptr;
  const SheetSearchInput* input = nullptr;
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
  StopToken stop;
};

// What the sheet search reports to the solve entry.
struct SheetSearchResult {
  RefinedRunSummary summary;
  // The native fields of the diagnostics; the layout counters are ignored.
  AdapterDiagnostics native;
  std::uint64_t repair_candidates_generated = 0;
  std::uint64_t recombination_candidates_generated = 0;
  std::uint64_t recombination_preserved_sheets = 0;
};

// The attachment point of the sheet search. Empty: projects go to the engine road.
using SheetSearchRunner = std::function<std::expected<SheetSearchResult, RefinedSolveError>(const SheetSearchCall&)>;

// The sheet search over native knapsack fills (run_sheet_search) as the
// solve entry calls it. A search in which every native fill failed is no
// error: the validated baseline stays in the best slot and is the result;
// the failures show in native_subproblem_errors. Its own errors become a
// Decoder error (InvalidLayout with the message) or an Engine error; a sheet
// whose area the native knapsack cannot hold, which the solve itself never
// hands in, is an Overflow that names the stock type and its size.
[[nodiscard]] std::expected<SheetSearchResult, RefinedSolveError> run_native_sheet_search(const SheetSearchCall& call);

// The five problem counters at the end of the solve.
struct RefinedCounters {
  std::uint64_t imported_candidates = 0;
  std::uint64_t evaluate_calls = 0;
  std::uint64_t cache_hits = 0;
  std::uint64_t decoder_evaluations = 0;
  std::uint64_t feasible_evaluations = 0;
};

struct RefinedRectangleOutcome {
  RefinedRunSummary summary;
  NestingOptimalityCertificate optimality;
  ReusableWasteMetrics baseline_waste;
  ReusableWasteMetrics refined_waste;
  LayoutState refined_state;
  LayoutObjective refined_objective;
  std::vector<CandidateLayout> baselines;  // every validated decoder result, in portfolio order
  CandidateLayout baseline;                // the best of them
  CandidateLayout refined;
  std::vector<ExternalOracleEvidence> oracle_evidence;
  WasteOptimization waste;
  AdapterDiagnostics diagnostics;
  std::uint64_t seed = 0;
  RefinedCounters counters;
  // The baseline decoders run, plus the states the search decoded and the
  // finished layouts it imported; of these, the ones that gave a layout.
  std::uint64_t decoder_evaluation_total = 0;
  std::uint64_t feasible_evaluation_total = 0;
  bool cancelled = false;
  SolveProfile profile = SolveProfile::Quick;
  bool sheet_search_road = false;
};

// The engine settings of a profile for n part instances, the token's
// deadline as the time left from now, its flag and the seed.
refined::RunPlan refined_rectangle_plan(SolveProfile profile, std::uint64_t part_count, bool native_enabled,
                                        const StopToken& stop, std::uint64_t seed);

// What one solve is asked to do: the project, profile and seed, the job's
// stop token and progress sink, and the options its caller sets.
struct RefinedRectangleRequest {
  NestingProjectWire project;  // consumed by the solve
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
  StopToken stop;  // the job's flag and its deadline (none without a time limit)
  // Called with imported candidates, evaluate calls, cache hits, and the
  // solve's evaluations and feasible evaluations so far (the totals of the
  // outcome): on each baseline decoder, on the search's reporting points and
  // once at the end, from any of the solve's threads.
  std::shared_ptr<const ProgressSink> progress;
  WasteOptimization waste;
  // The optional native repair service, handed to the layout problem.
  std::shared_ptr<const NativeRepairProvider> native_service;
  bool native_enabled = true;  // the job service leaves both switches on
  bool certified_policy = true;
  SheetSearchRunner sheet_search = run_native_sheet_search;
};

// The whole solve on the calling thread. With the same request and no
// deadline or cancel, the result is the same layout every time.
[[nodiscard]] std::expected<RefinedRectangleOutcome, RefinedSolveError> solve_refined_rectangles(
    RefinedRectangleRequest request);

}  // namespace nesting::rect_refined
