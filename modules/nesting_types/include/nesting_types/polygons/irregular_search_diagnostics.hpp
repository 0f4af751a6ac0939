// The effort counters of one polygon placement decode and of a whole Refined
// polygon search. Plain records; their JSON forms are in
// irregular_search_diagnostics_json.hpp.
#pragma once

#include <cstdint>

namespace nesting {

// Work of one placement decode.
struct IrregularDecodeDiagnostics {
  // Every count starts at 0, so a fresh record equals the empty baseline_diagnostics of a job
  // without a baseline; zeros alone do not show that a decode finished.
  std::uint64_t parts_placed = 0;
  std::uint64_t sheets_opened = 0;
  std::uint64_t raw_candidate_poses = 0;
  std::uint64_t deduplicated_candidate_poses = 0;
  std::uint64_t bounds_rejects = 0;
  std::uint64_t broad_phase_pairs = 0;
  std::uint64_t exact_collision_queries = 0;
  std::uint64_t exact_collision_pairs = 0;
  std::uint64_t feasible_candidate_poses = 0;
  // A hit rate divides by hits plus misses, which is 0 in a fresh record: 30 hits and 10 misses
  // give 75 percent.
  std::uint64_t nfp_cache_hits = 0;
  std::uint64_t nfp_cache_misses = 0;
  std::uint64_t contact_cache_hits = 0;
  std::uint64_t contact_cache_misses = 0;
  // The _ns times are in nanoseconds, so 1500000 is 1.5 ms.
  std::uint64_t candidate_generation_ns = 0;
  std::uint64_t containment_ns = 0;
  std::uint64_t collision_ns = 0;
  std::uint64_t scoring_ns = 0;
  // Compares the times too, so two decodes with equal counts but different timings are unequal.
  bool operator==(const IrregularDecodeDiagnostics&) const = default;
};

// Work of a whole Refined polygon search. A value-initialised record has
// every count 0 and every flag false.
struct IrregularSearchDiagnostics {
  // A job result read without its search_diagnostics key also gets this default record, so false
  // and 0 can mean "not recorded".
  bool native_geometry_enabled = false;
  std::uint64_t native_geometry_candidates = 0;
  std::uint64_t native_guided_batches = 0;
  std::uint64_t native_frontier_layers = 0;
  std::uint64_t native_frontier_peak = 0;
  std::uint64_t native_work_used = 0;
  std::uint64_t native_work_limit = 0;
  std::uint64_t native_tree_calls = 0;
  std::uint64_t native_sequential_calls = 0;
  std::uint64_t native_search_nodes = 0;
  std::uint64_t native_search_errors = 0;
  std::uint64_t native_residual_cache_hits = 0;
  std::uint64_t native_width_started = 0;
  std::uint64_t native_width_completed = 0;
  // Unlike the 64-bit counts, the two masks hold 32 bits.
  std::uint32_t native_direction_mask = 0;
  std::uint32_t native_guide_mask = 0;
  std::uint64_t decode_requests = 0;
  std::uint64_t decoder_evaluations = 0;
  std::uint64_t feasible_evaluations = 0;
  std::uint64_t state_cache_entries = 0;
  std::uint64_t state_cache_hits = 0;
  std::uint64_t equivalent_state_collapses = 0;
  std::uint64_t inner_fit_cache_entries = 0;
  std::uint64_t nfp_cache_entries = 0;
  std::uint64_t nfp_cache_hits = 0;
  std::uint64_t nfp_cache_misses = 0;
  std::uint64_t contact_cache_entries = 0;
  std::uint64_t contact_cache_hits = 0;
  std::uint64_t contact_cache_misses = 0;
  std::uint64_t geometry_cache_shards = 0;
  // Since 0 is also the starting value, read this together with primary_objective_certified.
  std::uint64_t primary_certified_at_evaluation = 0;
  std::uint64_t waste_polish_evaluation_budget = 0;
  std::uint64_t exact_collision_queries = 0;
  std::uint64_t exact_collision_pairs = 0;
  std::uint64_t candidate_generation_ns = 0;
  std::uint64_t containment_ns = 0;
  std::uint64_t collision_ns = 0;
  std::uint64_t scoring_ns = 0;
  // In milliseconds, unlike the _ns times above: 2 here equals 2000000 there.
  std::uint64_t wall_time_budget_ms = 0;
  bool search_budget_exhausted = false;
  bool waste_polish_budget_exhausted = false;
  bool primary_objective_certified = false;
  bool external_seed_used = false;
  // Timings count here as well, and so carry into the equality of the whole job result.
  bool operator==(const IrregularSearchDiagnostics&) const = default;
};

}  // namespace nesting
