// JSON codecs of the effort counters of polygon nesting: one placement
// decode (IrregularDecodeDiagnostics, 17 keys) and a whole Refined polygon
// search (IrregularSearchDiagnostics, 43 keys). Both mix required keys with
// keys that read as 0 or false when absent; both are written whole.
#pragma once

#include <string_view>
#include <tuple>

#include "nesting_types/polygons/irregular_search_diagnostics.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"

namespace nesting::json {

// Two compile-time tables tie each JSON key to a struct member, and the generic json::read walks
// the table that matches the type it is asked for. Control enters through the inline readers,
// which pass on the caller's reader and hand back a JsonResult holding the record or the failure.
// The writers are only declared here and emit their own key, while the readers take no key, so a
// caller must have consumed the key before calling one. Nothing checks one counter against
// another. The specialisations have to stay above the readers, because a template must be
// specialised before its first use.
template <>
struct JsonRecord<IrregularDecodeDiagnostics> {
  using D = IrregularDecodeDiagnostics;
  // A literal written by hand, not derived from the type, so renaming the struct leaves this text
  // unchanged until it is edited too.
  static constexpr std::string_view descriptor = "struct IrregularDecodeDiagnostics";
  // Optional for a record: the result records set it, while Point and the part geometry records go
  // without.
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  // Key and member pointer are paired by hand. Exchanging the pointers of two counters with the
  // same codec, such as nfp_cache_hits and nfp_cache_misses, still compiles and swaps the values
  // in both directions. The array form carries no keys, so its elements can be told apart only by
  // position, which makes the order here part of the format.
  static constexpr auto fields = std::tuple{
      required<Usize>("parts_placed", &D::parts_placed),
      required<Usize>("sheets_opened", &D::sheets_opened),
      required<Usize>("raw_candidate_poses", &D::raw_candidate_poses),
      required<Usize>("deduplicated_candidate_poses", &D::deduplicated_candidate_poses),
      required<Usize>("bounds_rejects", &D::bounds_rejects),
      required<Usize>("broad_phase_pairs", &D::broad_phase_pairs),
      required<Usize>("exact_collision_queries", &D::exact_collision_queries),
      defaulted<Usize>("exact_collision_pairs", &D::exact_collision_pairs),
      required<Usize>("feasible_candidate_poses", &D::feasible_candidate_poses),
      required<Usize>("nfp_cache_hits", &D::nfp_cache_hits),
      required<Usize>("nfp_cache_misses", &D::nfp_cache_misses),
      defaulted<Usize>("contact_cache_hits", &D::contact_cache_hits),
      defaulted<Usize>("contact_cache_misses", &D::contact_cache_misses),
      defaulted<U64>("candidate_generation_ns", &D::candidate_generation_ns),
      defaulted<U64>("containment_ns", &D::containment_ns),
      defaulted<U64>("collision_ns", &D::collision_ns),
      defaulted<U64>("scoring_ns", &D::scoring_ns),
  };
};

// Some keys, such as nfp_cache_hits and collision_ns, also occur in the decode record, but each
// table binds its own struct, so a change to a shared key has to be made in both.
template <>
struct JsonRecord<IrregularSearchDiagnostics> {
  using S = IrregularSearchDiagnostics;
  static constexpr std::string_view descriptor = "struct IrregularSearchDiagnostics";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  // A defaulted key loses the difference between absent and zero: a document without
  // native_work_used reads as 0 and is then written back with an explicit 0. Add new keys as
  // defaulted, since a required one would make existing documents unreadable. The two masks use
  // U32, so they have room for 32 flags at most.
  static constexpr auto fields = std::tuple{
      required<Bool>("native_geometry_enabled", &S::native_geometry_enabled),
      required<Usize>("native_geometry_candidates", &S::native_geometry_candidates),
      defaulted<Usize>("native_guided_batches", &S::native_guided_batches),
      defaulted<Usize>("native_frontier_layers", &S::native_frontier_layers),
      defaulted<Usize>("native_frontier_peak", &S::native_frontier_peak),
      defaulted<Usize>("native_work_used", &S::native_work_used),
      defaulted<Usize>("native_work_limit", &S::native_work_limit),
      defaulted<Usize>("native_tree_calls", &S::native_tree_calls),
      defaulted<Usize>("native_sequential_calls", &S::native_sequential_calls),
      defaulted<Usize>("native_search_nodes", &S::native_search_nodes),
      defaulted<Usize>("native_search_errors", &S::native_search_errors),
      defaulted<Usize>("native_residual_cache_hits", &S::native_residual_cache_hits),
      defaulted<Usize>("native_width_started", &S::native_width_started),
      defaulted<Usize>("native_width_completed", &S::native_width_completed),
      defaulted<U32>("native_direction_mask", &S::native_direction_mask),
      defaulted<U32>("native_guide_mask", &S::native_guide_mask),
      required<Usize>("decode_requests", &S::decode_requests),
      required<Usize>("decoder_evaluations", &S::decoder_evaluations),
      required<Usize>("feasible_evaluations", &S::feasible_evaluations),
      required<Usize>("state_cache_entries", &S::state_cache_entries),
      required<Usize>("state_cache_hits", &S::state_cache_hits),
      defaulted<Usize>("equivalent_state_collapses", &S::equivalent_state_collapses),
      required<Usize>("inner_fit_cache_entries", &S::inner_fit_cache_entries),
      required<Usize>("nfp_cache_entries", &S::nfp_cache_entries),
      required<Usize>("nfp_cache_hits", &S::nfp_cache_hits),
      required<Usize>("nfp_cache_misses", &S::nfp_cache_misses),
      defaulted<Usize>("contact_cache_entries", &S::contact_cache_entries),
      defaulted<Usize>("contact_cache_hits", &S::contact_cache_hits),
      defaulted<Usize>("contact_cache_misses", &S::contact_cache_misses),
      defaulted<Usize>("geometry_cache_shards", &S::geometry_cache_shards),
      defaulted<Usize>("primary_certified_at_evaluation", &S::primary_certified_at_evaluation),
      defaulted<Usize>("waste_polish_evaluation_budget", &S::waste_polish_evaluation_budget),
      required<Usize>("exact_collision_queries", &S::exact_collision_queries),
      defaulted<Usize>("exact_collision_pairs", &S::exact_collision_pairs),
      defaulted<U64>("candidate_generation_ns", &S::candidate_generation_ns),
      defaulted<U64>("containment_ns", &S::containment_ns),
      defaulted<U64>("collision_ns", &S::collision_ns),
      defaulted<U64>("scoring_ns", &S::scoring_ns),
      required<U64>("wall_time_budget_ms", &S::wall_time_budget_ms),
      required<Bool>("search_budget_exhausted", &S::search_budget_exhausted),
      defaulted<Bool>("waste_polish_budget_exhausted", &S::waste_polish_budget_exhausted),
      defaulted<Bool>("primary_objective_certified", &S::primary_objective_certified),
      defaulted<Bool>("external_seed_used", &S::external_seed_used),
  };
};

}  // namespace nesting::json

namespace nesting {

// Text writer of a decode-diagnostics entry ("baseline_diagnostics" or
// "refined_diagnostics"): comma when needed, key, colon, the 17-key object.
void serialize_irregular_decode_diagnostics(json::JsonWriter& writer, std::string_view key,
                                            const IrregularDecodeDiagnostics& diagnostics);
// Text writer of the entry "search_diagnostics" with the 43-key object.
void serialize_irregular_search_diagnostics(json::JsonWriter& writer, const IrregularSearchDiagnostics& diagnostics);

// Text readers (object or array form) at the reader's current position.
[[nodiscard]] inline JsonResult<IrregularDecodeDiagnostics> deserialize_irregular_decode_diagnostics(
    json::JsonReader& reader) {
  // Fails when one of the ten required counters is absent; the other seven, including all four
  // timings, may be left out.
  return json::read<IrregularDecodeDiagnostics>(reader);
}
[[nodiscard]] inline JsonResult<IrregularSearchDiagnostics> deserialize_irregular_search_diagnostics(
    json::JsonReader& reader) {
  // Not interchangeable with the decode reader: a decode object passed here lacks required keys
  // such as decode_requests and is refused.
  return json::read<IrregularSearchDiagnostics>(reader);
}

}  // namespace nesting

// Compiled once, in irregular_search_diagnostics_json.cpp; users of this header only link to them.
namespace nesting::json {
// Stops each including file from instantiating the codec itself. After a change to the field
// table, the source file that instantiates it must be rebuilt along with the users.
extern template struct Record<IrregularDecodeDiagnostics>;
// A further record needs both a line like this and a matching explicit instantiation in the source
// file; with this line alone, linking can end in undefined references.
extern template struct Record<IrregularSearchDiagnostics>;
}  // namespace nesting::json
