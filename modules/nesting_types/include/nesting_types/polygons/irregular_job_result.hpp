// Plain records of the stored result of one polygon nesting job: the
// baseline (when the contact decoder finished it) and the best Refined
// layout with their analyses and decode counters, the Refined search's
// counts and outcome, and the optional comparison run of the external
// PackingSolver (or its error text).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nesting_types/polygons/irregular_packing_analysis.hpp"
#include "nesting_types/polygons/irregular_search_diagnostics.hpp"
#include "nesting_types/polygons/irregular_solve_result.hpp"
#include "nesting_types/jobs/job_enums.hpp"

namespace nesting {

// One PackingSolver comparison run of a polygon job.
struct IrregularPackingSolverRun {
  bool time_limit_reached = false;
  std::string objective;  // the instance's objective member; empty when it is not a string
  std::uint64_t integer_grid_guard_units = 0;
  std::uint64_t requested_time_limit_ms = 0;  // 0: no deadline, or it had passed
  IrregularSolveResult result;                 // validated layout built from the certificate
  IrregularPackingAnalysis analysis;
  std::uint64_t runtime_ms = 0;
  std::uint64_t time_limit_seconds = 0;  // see comparison_time_limit_seconds
  std::uint64_t snapped_coordinate_count = 0;
  std::uint64_t maximum_snap_delta_microunits = 0;
  bool operator==(const IrregularPackingSolverRun&) const = default;
};

// Whole seconds of a requested limit in milliseconds, a remainder counting
// as one more second (so 0 exactly when the request is 0).
constexpr std::uint64_t comparison_time_limit_seconds(std::uint64_t requested_time_limit_ms) {
  return requested_time_limit_ms / 1000 + (requested_time_limit_ms % 1000 != 0 ? 1 : 0);
}

struct IrregularSolveJobResult {
  std::string project_id;
  SolveProfile profile = SolveProfile::Standard;
  std::uint64_t seed = 0;
  // The contact decoder's layout; none (written null) when its decode did
  // not finish within the job's time limit, and then baseline_analysis and
  // baseline_diagnostics are empty records. A new record holds an empty
  // layout: a missing baseline is always said so.
  std::optional<IrregularSolveResult> baseline = IrregularSolveResult{};
  IrregularSolveResult refined;
  IrregularPackingAnalysis baseline_analysis;
  IrregularPackingAnalysis refined_analysis;
  IrregularDecodeDiagnostics baseline_diagnostics;
  IrregularDecodeDiagnostics refined_diagnostics;
  std::uint64_t candidate_states = 0;
  std::uint64_t local_search_evaluations = 0;
  std::uint64_t refined_runtime_ms = 0;
  std::optional<IrregularPackingSolverRun> packing_solver;  // a comparison that succeeded
  std::optional<std::string> packing_solver_error;          // a comparison that failed
  SearchStatus search_status = SearchStatus::BestKnown;
  IrregularSearchDiagnostics search_diagnostics;
  bool cancelled = false;
  bool operator==(const IrregularSolveJobResult&) const = default;
};

}  // namespace nesting
