// The Refined polygon solve of one job: the layout problem is built around
// the contact decoder's baseline (or a better stored layout), and the
// generic engine improves it; every improvement passes the independent
// polygon validator before it reaches the problem's shared best, which is
// what the solve returns. The result is never worse than the baseline. A
// project with a native instance is searched through the native polygon
// searches (its layouts labelled "+packingsolver_native_geometry"); the
// others through the contact decoder alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "nesting_common/stop.hpp"
#include "nesting_irregular/contact_decoder.hpp"
#include "nesting_refined_irregular/seed_provider.hpp"
#include "nesting_refined_irregular/solve_error.hpp"
#include "nesting_types/jobs/job_enums.hpp"
#include "nesting_types/polygons/irregular_packing_analysis.hpp"
#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/polygons/irregular_search_diagnostics.hpp"
#include "nesting_types/polygons/irregular_solve_result.hpp"

namespace nesting {

struct RefinedIrregularSettings {
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
  StopToken stop;  // the job's cancel flag and deadline
  // Called with the search counters so far, from the solve's threads.
  std::function<void(const IrregularSearchDiagnostics&)> progress;
  // A stored, validated layout of the same project to start from, if any.
  std::optional<IrregularSolveResult> warm_result;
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
  EvaluatedIrregularLayout baseline;  // what the search started from
  EvaluatedIrregularLayout refined;   // the best validated layout, relabelled
  IrregularSearchDiagnostics diagnostics;
  // The time left when the search started; none without a deadline.
  std::optional<std::chrono::nanoseconds> remaining_budget;
  std::uint64_t rounds = 0;
  std::uint64_t candidate_states = 0;
  std::uint64_t local_search_evaluations = 0;
  // Runs that spent more evaluations than their share, or that used up the
  // search's evaluation limit; the best layout is returned all the same.
  std::uint64_t evaluation_limit_overruns = 0;
  FinalPhaseCounts final_phase;
  bool target_reached = false;
  bool cancelled = false;  // the job's flag was set when the search ended
};

struct IrregularRefinedError {
  enum class Kind : std::uint8_t { Solve, Engine };
  Kind kind = Kind::Solve;
  IrregularSolveError solve;  // Solve
  std::string engine;         // Engine: the engine's error text

  static IrregularRefinedError from_solve(IrregularSolveError e) {
    IrregularRefinedError out;
    out.solve = std::move(e);
    return out;
  }
  static IrregularRefinedError from_engine(std::string text) {
    IrregularRefinedError out;
    out.kind = Kind::Engine;
    out.engine = std::move(text);
    return out;
  }
};

// The solve error's text, or "irregular Refined search failed: {}".
std::string describe(const IrregularRefinedError& error);

// "quick", "standard" or "strong".
std::string_view irregular_profile_text(SolveProfile profile);

// Runs the search on the calling thread (and the engine's scoped threads,
// all joined before it returns). Nothing thrown inside escapes: it becomes
// an Engine error.
[[nodiscard]] std::expected<IrregularRefinedOutcome, IrregularRefinedError> solve_refined_irregular(
    IrregularNestingProject project, RefinedIrregularSettings settings);

}  // namespace nesting
