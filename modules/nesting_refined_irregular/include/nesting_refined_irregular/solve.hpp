// The Refined polygon solve of one job, and the whole of its contract: the
// request, the outcome and the error. The layout problem is built around
// the contact decoder's baseline (or a better stored layout), and the
// generic engine improves it; every improvement passes the independent
// polygon validator before it reaches the problem's shared best, which is
// what the solve returns. The result is never worse than the baseline. A
// project with a native instance is searched through the native polygon
// searches (its layouts labelled "+packingsolver_native_geometry"); the
// others through the contact decoder alone.
//
// The polygon job service calls solve_refined_irregular with this request
// and stores the outcome, or fails the job with the error's message.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "nesting_common/stop.hpp"
#include "nesting_core/budget.hpp"
#include "nesting_irregular/contact_decoder.hpp"
#include "nesting_types/jobs/job_enums.hpp"
#include "nesting_types/jobs/job_event.hpp"
#include "nesting_types/polygons/irregular_packing_analysis.hpp"
#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/polygons/irregular_search_diagnostics.hpp"
#include "nesting_types/polygons/irregular_solve_result.hpp"

namespace nesting {

// A layout from outside the search that the solve may ask for once (the job
// service's external run): given the project, a time allowance in whole
// seconds and nanoseconds and a stop flag it reads, the provider returns a
// layout or an error text. The solver trusts nothing it returns: the layout
// passes the independent validator before it is used, and an error only
// means there is no such layout.
using IrregularSeedProvider = std::function<std::expected<IrregularSolveResult, std::string>(
    const IrregularNestingProject& project, std::uint64_t seconds, std::uint32_t nanoseconds, const StopFlag& stop)>;

// The work a running solve has under way besides the layouts it has counted:
// the native searches (tree searches and sequential value corrections) done
// and running, and the contact decoder's full decode beside the search. A
// long native search counts no layout until it ends; this shows that it
// works meanwhile. The decode's state is the one progress events carry:
// not begun, running, finished (its layout is there) or stopped (it ended
// without a layout).
struct IrregularSearchActivity {
  std::uint64_t native_searches_done = 0;
  std::uint64_t native_searches_running = 0;
  ContactDecodeState contact_decode = ContactDecodeState::NotStarted;
  // The decode is at the contact decoder's own budgets (the decode that a
  // single-algorithm run makes), not the search's budgeted baseline.
  bool contact_decode_full = false;
  std::uint64_t contact_parts_placed = 0;  // by the decode so far
  std::uint64_t contact_parts = 0;         // part instances of the order
  bool operator==(const IrregularSearchActivity&) const = default;
};

// What one solve is given.
struct IrregularRefinedRequest {
  IrregularNestingProject project;  // validated when it was saved
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
  StopToken stop;  // the job's cancel flag and deadline
  // Called with the search counters so far, from the solve's threads; may
  // be empty.
  std::function<void(const IrregularSearchDiagnostics&)> progress;
  // Called whenever a native search starts or ends and as the contact
  // decode beside the search places parts or ends, from the thread that
  // does that work (before it goes on); may be empty.
  std::function<void(const IrregularSearchActivity&)> activity;
  // A stored layout of the same project that still validates, if any, and
  // its packing analysis (the search evaluates the layout again itself).
  std::optional<IrregularSolveResult> warm_result;
  IrregularPackingAnalysis warm_analysis;
  // An outside layout the search may ask for once (empty: none); it is
  // used only when it passes the validator.
  IrregularSeedProvider seed_provider;
  // Searches the layout problem alone even when the project has a native
  // instance (the benchmark compares the two roads).
  bool layout_only = false;
};

// What the search's final phases did, summed over its workers (both roads
// end every worker with one).
struct FinalPhaseCounts {
  std::uint64_t phases = 0;        // workers that ran their final phase
  std::uint64_t candidates = 0;    // candidates its operators made
  std::uint64_t duplicates = 0;    // repeats dropped after its candidate batch
  std::uint64_t improvements = 0;  // times its batch's best became a worker's best
  bool operator==(const FinalPhaseCounts&) const = default;
};

struct IrregularRefinedOutcome {
  // The layout-only road: what the search started from. The native road:
  // the contact decoder's full decode of the initial order, none when that
  // decode did not finish (the time limit or the cancel came first).
  std::optional<EvaluatedIrregularLayout> baseline;
  EvaluatedIrregularLayout refined;   // the best validated layout, relabelled
  IrregularSearchDiagnostics diagnostics;  // its wall_time_budget_ms is left 0
  // The time left when the search started; none without a deadline.
  std::optional<std::chrono::nanoseconds> remaining_budget;
  std::uint64_t rounds = 0;
  std::uint64_t candidate_states = 0;
  std::uint64_t local_search_evaluations = 0;
  // Runs that spent more evaluations than their share, or that used up the
  // search's evaluation limit; the best layout is returned all the same.
  std::uint64_t evaluation_limit_overruns = 0;
  FinalPhaseCounts final_phase;
  bool target_reached = false;  // the refined layout meets the solver's target
  bool cancelled = false;       // the job's flag was set when the search ended
};

// Why a solve returned no layout. `message` is the text the job reports,
// made once by the constructor of its kind; callers tell the kinds apart
// by `kind`, never by the text.
struct IrregularRefinedError {
  enum class Kind : std::uint8_t {
    Baseline,           // no baseline layout: "irregular baseline failed: {}"
    StateDecode,        // a state decoded to no layout: "irregular state decode failed: {}"
    NoValidatedLayout,  // "irregular search found no validated layout: {}"
    Cancelled,          // the job's flag or deadline before a layout: "irregular solve cancelled"
    Engine,             // the engine's run failed: "irregular Refined search failed: {}"
  };
  Kind kind = Kind::Baseline;
  std::string message;

  static IrregularRefinedError baseline(std::string_view cause) {
    return {Kind::Baseline, "irregular baseline failed: " + std::string(cause)};
  }
  static IrregularRefinedError state_decode(std::string_view cause) {
    return {Kind::StateDecode, "irregular state decode failed: " + std::string(cause)};
  }
  static IrregularRefinedError no_validated_layout(std::string_view cause) {
    return {Kind::NoValidatedLayout, "irregular search found no validated layout: " + std::string(cause)};
  }
  static IrregularRefinedError cancelled() {
    return {Kind::Cancelled, std::string(event_messages::kIrregularSolveCancelled)};
  }
  static IrregularRefinedError engine(std::string_view cause) {
    return {Kind::Engine, "irregular Refined search failed: " + std::string(cause)};
  }
};

// Runs the search on the calling thread (and the engine's scoped threads,
// all joined before it returns). Nothing thrown inside escapes: it becomes
// an Engine error.
[[nodiscard]] std::expected<IrregularRefinedOutcome, IrregularRefinedError> solve_refined_irregular(
    IrregularRefinedRequest request);

}  // namespace nesting
