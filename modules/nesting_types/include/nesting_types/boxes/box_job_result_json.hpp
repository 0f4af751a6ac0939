// JSON codecs of the stored box job result (BoxJobResult) and the records it
// holds: PackingOutput, PackingProgress and PackingSearchDiagnostics. These
// records skip keys that name no field; the box project and box results
// inside them refuse theirs. Text forms only: the store writes and reads the
// document as text.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "nesting_types/boxes/box_job_result.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/collections.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/boxes/box_external_run_json.hpp"
#include "nesting_types/boxes/box_project_json.hpp"
#include "nesting_types/boxes/box_result_json.hpp"
#include "nesting_types/jobs/job_enums_json.hpp"

namespace nesting::json {

template <>
struct JsonRecord<PackingProgress> {
  static constexpr std::string_view descriptor = "struct PackingProgress";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Usize>("decoder_evaluations", &PackingProgress::decoder_evaluations),
      required<Usize>("feasible_evaluations", &PackingProgress::feasible_evaluations),
      required<Usize>("cache_hits", &PackingProgress::cache_hits),
  };
};

using NativeModeCounts = FixedArray<Usize, 6>;
using OperatorFamilyEvaluations = NameMap<Usize>;

// Every field defaults, so neither a missing key nor a short array fails.
template <>
struct JsonRecord<PackingSearchDiagnostics> {
  using D = PackingSearchDiagnostics;
  static constexpr std::string_view descriptor = "struct PackingSearchDiagnostics";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      defaulted<Usize>("native_calls", &D::native_calls),
      defaulted<NativeModeCounts>("native_modes", &D::native_modes),
      defaulted<Usize>("native_max_width", &D::native_max_width),
      defaulted<Usize>("native_expanded_nodes", &D::native_expanded_nodes),
      defaulted<U64>("native_children", &D::native_children),
      defaulted<U64>("native_support_rejections", &D::native_support_rejections),
      defaulted<Usize>("native_candidates", &D::native_candidates),
      defaulted<Usize>("native_improvements", &D::native_improvements),
      defaulted<Vec<Str>>("native_errors", &D::native_errors),
      defaulted<U64>("native_runtime_ms", &D::native_runtime_ms),
      defaulted<Usize>("recombined_layouts", &D::recombined_layouts),
      defaulted<Usize>("completed_profile_stages", &D::completed_profile_stages),
      defaulted<Vec<Record<PackingMetrics>>>("stage_metrics", &D::stage_metrics),
      defaulted<OperatorFamilyEvaluations>("operator_family_evaluations", &D::operator_family_evaluations),
      defaulted<Usize>("iterations", &D::iterations),
      defaulted<Usize>("kicks", &D::kicks),
      defaulted<Usize>("repair_calls", &D::repair_calls),
      defaulted<Usize>("recombination_calls", &D::recombination_calls),
      defaulted<Usize>("learning_order_changes", &D::learning_order_changes),
      defaulted<Usize>("learning_key_entries", &D::learning_key_entries),
      defaulted<Usize>("distinct_layouts", &D::distinct_layouts),
      defaulted<Usize>("seed_decodes", &D::seed_decodes),
      defaulted<Usize>("local_decodes", &D::local_decodes),
  };
};

template <>
struct JsonRecord<PackingOutput> {
  static constexpr std::string_view descriptor = "struct PackingOutput";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Record<BoxProject>>("project", &PackingOutput::project),
      required<Record<BoxResult>>("baseline", &PackingOutput::baseline),
      required<Record<BoxResult>>("refined", &PackingOutput::refined),
      required<Enum<SolveProfile>>("profile", &PackingOutput::profile),
      required<U64>("seed", &PackingOutput::seed),
      required<Record<PackingProgress>>("progress", &PackingOutput::progress),
      required<Usize>("candidate_states", &PackingOutput::candidate_states),
      required<Usize>("local_search_evaluations", &PackingOutput::local_search_evaluations),
      required<U64>("runtime_ms", &PackingOutput::runtime_ms),
      required<Bool>("cancelled", &PackingOutput::cancelled),
      required<Bool>("budget_exhausted", &PackingOutput::budget_exhausted),
      defaulted<Bool>("time_limit_reached", &PackingOutput::time_limit_reached),
      required<Bool>("primary_objective_certified", &PackingOutput::primary_objective_certified),
      defaulted<Record<PackingSearchDiagnostics>>("search", &PackingOutput::search),
  };
};

template <>
struct JsonRecord<BoxJobResult> {
  static constexpr std::string_view descriptor = "struct BoxJobResult";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Record<PackingOutput>>("output", &BoxJobResult::output),
      optional_trailing<Record<BoxExternalRun>>("packing_solver", &BoxJobResult::packing_solver),
      optional_trailing<Str>("packing_solver_error", &BoxJobResult::packing_solver_error),
  };
};

}  // namespace nesting::json

namespace nesting {

// Appends the compact JSON text of the document to `out`; never fails.
void write_box_job_result_json(const BoxJobResult& result, std::string& out);
// Reads one whole document (only whitespace may follow it).
[[nodiscard]] inline JsonResult<BoxJobResult> parse_box_job_result_json(std::string_view text) {
  return json::read<BoxJobResult>(text);
}

// Readers of the members, at the reader's position.
[[nodiscard]] inline JsonResult<PackingOutput> deserialize_packing_output(json::JsonReader& reader) {
  return json::read<PackingOutput>(reader);
}
[[nodiscard]] inline JsonResult<PackingProgress> deserialize_packing_progress(json::JsonReader& reader) {
  return json::read<PackingProgress>(reader);
}
[[nodiscard]] inline JsonResult<PackingSearchDiagnostics> deserialize_packing_search_diagnostics(
    json::JsonReader& reader) {
  return json::read<PackingSearchDiagnostics>(reader);
}
// A JSON array of exactly six counters.
[[nodiscard]] JsonResult<std::array<std::uint64_t, 6>> deserialize_native_mode_counts(json::JsonReader& reader);

// Member writers of an open object: "progress", "search", "stage_metrics",
// "operator_family_evaluations" (names in ascending byte order).
void serialize_packing_progress(json::JsonWriter& writer, const PackingProgress& progress);
void serialize_packing_search_diagnostics(json::JsonWriter& writer, const PackingSearchDiagnostics& search);
void serialize_stage_metrics(json::JsonWriter& writer, const std::vector<PackingMetrics>& stage_metrics);
void serialize_operator_family_evaluations(json::JsonWriter& writer,
                                           const std::map<std::string, std::uint64_t>& evaluations);

}  // namespace nesting

// Compiled once, in box_job_result_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<PackingProgress>;
extern template struct Record<PackingSearchDiagnostics>;
extern template struct Record<PackingOutput>;
extern template struct Record<BoxJobResult>;
}  // namespace nesting::json
