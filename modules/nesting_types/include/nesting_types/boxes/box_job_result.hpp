// What a box calculation hands back: the output of a Refined box run (the
// packed project, baseline and refined layouts, counters, stop flags and the
// search's diagnostics) and the stored outcome of a box job (BoxJobResult)
// that holds it with the record of a PackingSolver comparison run
// (box_external_run.hpp). Plain
// records; their JSON forms are in box_job_result_json.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nesting_types/boxes/box_external_run.hpp"
#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/boxes/box_result.hpp"
#include "nesting_types/jobs/job_enums.hpp"

namespace nesting {

// Evaluation counters of a Refined box run.
struct PackingProgress {
  std::uint64_t decoder_evaluations = 0;
  std::uint64_t feasible_evaluations = 0;
  std::uint64_t cache_hits = 0;
  bool operator==(const PackingProgress&) const = default;
};

// Counters of the Refined box search. A value-initialised record is the empty
// diagnostics: every counter 0, every list and map empty.
struct PackingSearchDiagnostics {
  std::uint64_t native_calls = 0;
  std::array<std::uint64_t, 6> native_modes{};  // native calls per native search mode
  std::uint64_t native_max_width = 0;
  std::uint64_t native_expanded_nodes = 0;
  std::uint64_t native_children = 0;
  std::uint64_t native_support_rejections = 0;
  std::uint64_t native_candidates = 0;
  std::uint64_t native_improvements = 0;
  std::vector<std::string> native_errors;  // in the order they occurred
  std::uint64_t native_runtime_ms = 0;
  std::uint64_t recombined_layouts = 0;
  std::uint64_t completed_profile_stages = 0;
  std::vector<PackingMetrics> stage_metrics;  // in the order recorded
  // Evaluations per operator family, names in ascending byte order.
  std::map<std::string, std::uint64_t> operator_family_evaluations;
  std::uint64_t iterations = 0;
  std::uint64_t kicks = 0;
  std::uint64_t repair_calls = 0;
  std::uint64_t recombination_calls = 0;
  std::uint64_t learning_order_changes = 0;
  std::uint64_t learning_key_entries = 0;
  std::uint64_t distinct_layouts = 0;
  std::uint64_t seed_decodes = 0;
  std::uint64_t local_decodes = 0;
  bool operator==(const PackingSearchDiagnostics&) const = default;
};

// Output of a Refined box run.
struct PackingOutput {
  BoxProject project;
  BoxResult baseline;
  BoxResult refined;
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
  PackingProgress progress;
  std::uint64_t candidate_states = 0;
  std::uint64_t local_search_evaluations = 0;
  std::uint64_t runtime_ms = 0;
  bool cancelled = false;
  bool budget_exhausted = false;
  bool time_limit_reached = false;
  bool primary_objective_certified = false;
  PackingSearchDiagnostics search;
  bool operator==(const PackingOutput&) const = default;
};

// The stored outcome of a box job: the output of its Refined box run and,
// when a PackingSolver comparison was requested, that run's record or the
// text of its failure.
struct BoxJobResult {
  PackingOutput output;
  std::optional<BoxExternalRun> packing_solver;
  std::optional<std::string> packing_solver_error;
  bool operator==(const BoxJobResult&) const = default;
};

}  // namespace nesting
