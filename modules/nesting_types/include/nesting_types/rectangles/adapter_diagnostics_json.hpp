// JSON codecs of the search counters of a Refined rectangle run
// (AdapterDiagnostics): 84 counters and one flag, all written on every write
// and each read as 0 (false) when absent, in both the object and the array
// form, so that a stored result of any age reads.
#pragma once

#include <string_view>
#include <tuple>

#include "nesting_types/rectangles/adapter_diagnostics.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/record.hpp"

namespace nesting::json {

// Maps AdapterDiagnostics to JSON through a table instead of hand-written parsing: each tuple
// entry ties a key to a value codec and a member pointer, and the shared record code uses that one
// table for reading and for writing. The two functions declared below are not mirror images. The
// writer emits the key together with its object, while the reader starts at the value, so its
// caller must already have consumed the key. A failed read comes back in the JsonResult, which the
// caller has to examine before using the counters.
template <>
struct JsonRecord<AdapterDiagnostics> {
  using A = AdapterDiagnostics;
  // Part of the description that the shared record code takes from each specialization, next to
  // the field table. It is plain text that the compiler does not tie to the struct, so renaming
  // the type does not update it.
  static constexpr std::string_view descriptor = "struct AdapterDiagnostics";
  // Set by the records that belong to result documents; project records such as Margins leave it
  // out. It concerns a null standing where the record should be, which the reader refuses. Null is
  // therefore not a short way to write an empty record: {} reads successfully with each counter at
  // 0 and the flag false, because no field here is required, whereas null gives an error.
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  // Order matters, because the array form has no keys and identifies a value by its position
  // alone. For example [4, 9, 16] sets native_source_constructions to 4, native_source_ssk_calls
  // to 9 and native_source_ssk_requested_width to 16, and leaves the rest at their defaults. Add a
  // new counter at the end: inserted earlier, it would shift the later values of stored arrays
  // into the wrong members. Swapping two entries does the same damage without any error when both
  // are counters. The sixth position is the flag and takes a boolean, not a number. Key and member
  // pointer are paired by hand, and since all members but the flag share one type, a key paired
  // with the wrong counter still compiles. Renaming a key makes older objects lose that value, as
  // the old key no longer fills the member.
  static constexpr auto fields = std::tuple{
      defaulted<Usize>("native_source_constructions", &A::native_source_constructions),
      defaulted<Usize>("native_source_ssk_calls", &A::native_source_ssk_calls),
      defaulted<Usize>("native_source_ssk_requested_width", &A::native_source_ssk_requested_width),
      defaulted<Usize>("native_source_ssk_completed_width", &A::native_source_ssk_completed_width),
      defaulted<Usize>("native_duplicate_subproblems_skipped", &A::native_duplicate_subproblems_skipped),
      defaulted<Bool>("native_geometry_enabled", &A::native_geometry_enabled),
      defaulted<Usize>("native_geometry_candidates", &A::native_geometry_candidates),
      defaulted<Usize>("native_guided_batches", &A::native_guided_batches),
      defaulted<Usize>("native_frontier_layers", &A::native_frontier_layers),
      defaulted<Usize>("native_frontier_peak", &A::native_frontier_peak),
      defaulted<Usize>("native_knapsack_calls", &A::native_knapsack_calls),
      defaulted<Usize>("native_knapsack_nodes", &A::native_knapsack_nodes),
      defaulted<Usize>("native_pattern_cache_hits", &A::native_pattern_cache_hits),
      defaulted<Usize>("native_sheet_exchanges", &A::native_sheet_exchanges),
      defaulted<Usize>("native_subproblem_errors", &A::native_subproblem_errors),
      defaulted<Usize>("native_knapsack_call_limit", &A::native_knapsack_call_limit),
      defaulted<Usize>("native_block_library_builds", &A::native_block_library_builds),
      defaulted<Usize>("native_learning_edge_order_changes", &A::native_learning_edge_order_changes),
      defaulted<Usize>("native_learning_move_order_changes", &A::native_learning_move_order_changes),
      defaulted<Usize>("native_svc_steps", &A::native_svc_steps),
      defaulted<Usize>("native_obstacle_multi_calls", &A::native_obstacle_multi_calls),
      defaulted<Usize>("native_obstacle_multi_complete", &A::native_obstacle_multi_complete),
      defaulted<Usize>("native_obstacle_multi_improved", &A::native_obstacle_multi_improved),
      defaulted<Usize>("native_obstacle_calls", &A::native_obstacle_calls),
      defaulted<Usize>("native_obstacle_complete", &A::native_obstacle_complete),
      defaulted<Usize>("native_obstacle_improved", &A::native_obstacle_improved),
      defaulted<Usize>("native_prefix_calls", &A::native_prefix_calls),
      defaulted<Usize>("native_prefix_complete", &A::native_prefix_complete),
      defaulted<Usize>("native_prefix_improved", &A::native_prefix_improved),
      defaulted<Usize>("native_global_tree_calls", &A::native_global_tree_calls),
      defaulted<Usize>("native_callback_candidates", &A::native_callback_candidates),
      defaulted<Usize>("native_callback_forwarded", &A::native_callback_forwarded),
      defaulted<Usize>("native_callback_product_wins", &A::native_callback_product_wins),
      defaulted<Usize>("native_svc_incomplete", &A::native_svc_incomplete),
      defaulted<Usize>("native_pricing_transitions", &A::native_pricing_transitions),
      defaulted<Usize>("native_escape_candidates", &A::native_escape_candidates),
      defaulted<Usize>("native_repair_attempts", &A::native_repair_attempts),
      defaulted<Usize>("native_repair_complete", &A::native_repair_complete),
      defaulted<Usize>("native_repair_improved", &A::native_repair_improved),
      defaulted<Usize>("native_recombination_improved", &A::native_recombination_improved),
      defaulted<Usize>("native_relink_steps", &A::native_relink_steps),
      defaulted<Usize>("native_relink_improved", &A::native_relink_improved),
      defaulted<Usize>("native_budget_rejections", &A::native_budget_rejections),
      defaulted<Usize>("native_work_used", &A::native_work_used),
      defaulted<Usize>("native_work_limit", &A::native_work_limit),
      defaulted<Usize>("construction_candidates", &A::construction_candidates),
      defaulted<Usize>("suffix_construction_candidates", &A::suffix_construction_candidates),
      defaulted<Usize>("physical_moves_attempted", &A::physical_moves_attempted),
      defaulted<Usize>("physical_moves_validated", &A::physical_moves_validated),
      defaulted<Usize>("weak_sheet_edges", &A::weak_sheet_edges),
      defaulted<Usize>("sheet_opening_edges", &A::sheet_opening_edges),
      defaulted<Usize>("gap_pressure_edges", &A::gap_pressure_edges),
      defaulted<Usize>("contact_pair_edges", &A::contact_pair_edges),
      defaulted<Usize>("gap_fit_edges", &A::gap_fit_edges),
      defaulted<Usize>("sheet_ejection_edges", &A::sheet_ejection_edges),
      defaulted<Usize>("cut_alignment_edges", &A::cut_alignment_edges),
      defaulted<Usize>("stock_choice_edges", &A::stock_choice_edges),
      defaulted<Usize>("fallback_edges", &A::fallback_edges),
      defaulted<Usize>("guided_move_batches", &A::guided_move_batches),
      defaulted<Usize>("guided_moves_generated", &A::guided_moves_generated),
      defaulted<Usize>("fallback_moves_generated", &A::fallback_moves_generated),
      defaulted<Usize>("targeted_moves_generated", &A::targeted_moves_generated),
      defaulted<Usize>("screened_moves_rejected", &A::screened_moves_rejected),
      defaulted<Usize>("shortlisted_moves", &A::shortlisted_moves),
      defaulted<Usize>("local_search_rounds", &A::local_search_rounds),
      defaulted<Usize>("local_search_moves_considered", &A::local_search_moves_considered),
      defaulted<Usize>("local_search_full_decodes", &A::local_search_full_decodes),
      defaulted<Usize>("local_search_cache_reuses", &A::local_search_cache_reuses),
      defaulted<Usize>("local_search_improving_moves", &A::local_search_improving_moves),
      defaulted<Usize>("local_search_accepted_improvements", &A::local_search_accepted_improvements),
      defaulted<Usize>("perturb_moves_applied", &A::perturb_moves_applied),
      defaulted<Usize>("perturb_moves_rejected", &A::perturb_moves_rejected),
      defaulted<Usize>("repair_candidates_generated", &A::repair_candidates_generated),
      defaulted<Usize>("repair_beam_states", &A::repair_beam_states),
      defaulted<Usize>("exact_residual_candidates", &A::exact_residual_candidates),
      defaulted<Usize>("sheet_elimination_improvements", &A::sheet_elimination_improvements),
      defaulted<Usize>("recombination_candidates_generated", &A::recombination_candidates_generated),
      defaulted<Usize>("recombination_preserved_sheets", &A::recombination_preserved_sheets),
      defaulted<Usize>("recombination_preserved_contacts", &A::recombination_preserved_contacts),
      defaulted<Usize>("external_oracle_requests", &A::external_oracle_requests),
      defaulted<Usize>("external_oracle_candidates", &A::external_oracle_candidates),
      defaulted<Usize>("external_oracle_rejections", &A::external_oracle_rejections),
      defaulted<Usize>("packing_analysis_builds", &A::packing_analysis_builds),
      defaulted<Usize>("search_target_checks", &A::search_target_checks),
      defaulted<Usize>("primary_objective_certificates", &A::primary_objective_certificates),
  };
};

}  // namespace nesting::json

namespace nesting {

// Writes the entry "adapter_diagnostics" with all 85 keys in declared order.
void serialize_adapter_diagnostics(json::JsonWriter& writer, const AdapterDiagnostics& diagnostics);
// Reads one record (object or array form) at the reader's position; absent
// counters are 0 and an absent flag is false, null is refused.
[[nodiscard]] JsonResult<AdapterDiagnostics> deserialize_adapter_diagnostics(json::JsonReader& reader);

}  // namespace nesting

// Compiled once, in adapter_diagnostics_json.cpp; users of this header only link to them.
namespace nesting::json {
// Stops each including source file from instantiating the record's members itself, which saves
// compile time for a table this long. It relies on exactly one matching explicit instantiation
// definition in the program; without it, users that need those members fail at link time. It has
// to stay below the JsonRecord specialization, since the description must be known before anything
// instantiates the record from it. After a change to the table, rebuild the source file that holds
// the definition along with the users, or they would work from different field lists.
extern template struct Record<AdapterDiagnostics>;
}  // namespace nesting::json
