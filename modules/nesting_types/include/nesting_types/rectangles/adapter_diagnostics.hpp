// Counters that a Refined rectangle run reports about its search: the work
// done through the native search layer (the native_ fields) and the work of
// the layout problem and its operators. Totals over the whole run unless a
// line says otherwise.
#pragma once

#include <cstdint>

namespace nesting {

// Holds the search counters of one run as a flat value, with no behaviour beyond equality. A
// default-constructed object stands for a run that has counted nothing, and the JSON record gives
// absent entries the same values, so the two starting states agree. The members are independent:
// nothing here keeps related ones consistent with each other. The JSON record lists the same
// members in the same order, so a member added here stays out of stored results until it gets an
// entry there.
struct AdapterDiagnostics {
  // Native search layer.
  std::uint64_t native_source_constructions = 0;
  std::uint64_t native_source_ssk_calls = 0;
  std::uint64_t native_source_ssk_requested_width = 0;
  // Neither this struct nor its JSON record checks this against the requested width, so code that
  // takes a ratio must handle a requested width of 0.
  std::uint64_t native_source_ssk_completed_width = 0;
  std::uint64_t native_duplicate_subproblems_skipped = 0;
  bool native_geometry_enabled = false;
  std::uint64_t native_geometry_candidates = 0;
  std::uint64_t native_guided_batches = 0;
  std::uint64_t native_frontier_layers = 0;
  // To combine two runs take the larger value: peaks of 40 and 25 give 40, while adding would give
  // 65, which neither run reached.
  std::uint64_t native_frontier_peak = 0;  // a maximum, not a total
  std::uint64_t native_knapsack_calls = 0;
  std::uint64_t native_knapsack_nodes = 0;
  std::uint64_t native_pattern_cache_hits = 0;
  std::uint64_t native_sheet_exchanges = 0;
  std::uint64_t native_subproblem_errors = 0;
  // Must not be added up across runs. A 0 in a result read from JSON can also mean that the entry
  // was absent.
  std::uint64_t native_knapsack_call_limit = 0;  // a setting
  std::uint64_t native_block_library_builds = 0;
  std::uint64_t native_learning_edge_order_changes = 0;
  std::uint64_t native_learning_move_order_changes = 0;
  std::uint64_t native_svc_steps = 0;
  std::uint64_t native_obstacle_multi_calls = 0;
  std::uint64_t native_obstacle_multi_complete = 0;
  std::uint64_t native_obstacle_multi_improved = 0;
  std::uint64_t native_obstacle_calls = 0;
  std::uint64_t native_obstacle_complete = 0;
  std::uint64_t native_obstacle_improved = 0;
  std::uint64_t native_prefix_calls = 0;
  std::uint64_t native_prefix_complete = 0;
  std::uint64_t native_prefix_improved = 0;
  std::uint64_t native_global_tree_calls = 0;
  std::uint64_t native_callback_candidates = 0;
  std::uint64_t native_callback_forwarded = 0;
  std::uint64_t native_callback_product_wins = 0;
  std::uint64_t native_svc_incomplete = 0;
  std::uint64_t native_pricing_transitions = 0;
  std::uint64_t native_escape_candidates = 0;
  std::uint64_t native_repair_attempts = 0;
  std::uint64_t native_repair_complete = 0;
  std::uint64_t native_repair_improved = 0;
  std::uint64_t native_recombination_improved = 0;
  std::uint64_t native_relink_steps = 0;
  std::uint64_t native_relink_improved = 0;
  std::uint64_t native_budget_rejections = 0;
  std::uint64_t native_work_used = 0;
  // Read together with native_work_used, but no rule between the two is enforced here.
  std::uint64_t native_work_limit = 0;  // a setting
  // Layout problem and its operators.
  std::uint64_t construction_candidates = 0;
  std::uint64_t suffix_construction_candidates = 0;
  std::uint64_t physical_moves_attempted = 0;
  std::uint64_t physical_moves_validated = 0;
  std::uint64_t weak_sheet_edges = 0;
  std::uint64_t sheet_opening_edges = 0;
  std::uint64_t gap_pressure_edges = 0;
  std::uint64_t contact_pair_edges = 0;
  std::uint64_t gap_fit_edges = 0;
  std::uint64_t sheet_ejection_edges = 0;
  std::uint64_t cut_alignment_edges = 0;
  std::uint64_t stock_choice_edges = 0;
  std::uint64_t fallback_edges = 0;
  std::uint64_t guided_move_batches = 0;
  std::uint64_t guided_moves_generated = 0;
  std::uint64_t fallback_moves_generated = 0;
  std::uint64_t targeted_moves_generated = 0;
  std::uint64_t screened_moves_rejected = 0;
  std::uint64_t shortlisted_moves = 0;
  std::uint64_t local_search_rounds = 0;
  std::uint64_t local_search_moves_considered = 0;
  std::uint64_t local_search_full_decodes = 0;
  std::uint64_t local_search_cache_reuses = 0;
  std::uint64_t local_search_improving_moves = 0;
  std::uint64_t local_search_accepted_improvements = 0;
  std::uint64_t perturb_moves_applied = 0;
  std::uint64_t perturb_moves_rejected = 0;
  // Belongs to the layout operators, so it is no base for a success rate of the native_repair_
  // fields, which count another layer's work.
  std::uint64_t repair_candidates_generated = 0;
  std::uint64_t repair_beam_states = 0;
  std::uint64_t exact_residual_candidates = 0;
  std::uint64_t sheet_elimination_improvements = 0;
  std::uint64_t recombination_candidates_generated = 0;
  std::uint64_t recombination_preserved_sheets = 0;
  std::uint64_t recombination_preserved_contacts = 0;
  std::uint64_t external_oracle_requests = 0;
  std::uint64_t external_oracle_candidates = 0;
  std::uint64_t external_oracle_rejections = 0;
  std::uint64_t packing_analysis_builds = 0;
  std::uint64_t search_target_checks = 0;
  std::uint64_t primary_objective_certificates = 0;
  // Compares the settings and the flag too, so two runs with equal work but different limits are
  // unequal.
  bool operator==(const AdapterDiagnostics&) const = default;
};

}  // namespace nesting
