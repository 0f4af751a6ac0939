// JSON codecs of the optimality evidence of a rectangle job: the primary
// lower bound (PrimaryObjectiveLowerBound), the certificate
// (NestingOptimalityCertificate, with OptimalityPolicy), and the record of
// each external oracle call (ExternalOracleEvidence, with OracleKind and the
// optional ExternalProof). Text codecs only; they travel inside the stored
// rectangle job result.
#pragma once

#include <array>
#include <string_view>
#include <tuple>
#include <vector>

#include "nesting_types/rectangles/optimality.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"

namespace nesting::json {

template <>
struct JsonEnum<OptimalityPolicy> {
  static constexpr std::array<std::string_view, 2> names{"budget_only", "certified_primary_objective"};
};

// The enumeration value differs from the oracle's name ("cp_sat_no_overlap_2d").
template <>
struct JsonEnum<OracleKind> {
  static constexpr std::array<std::string_view, 2> names{"packing_solver", "cp_sat_no_overlap2d"};
};

template <>
struct JsonRecord<PrimaryObjectiveLowerBound> {
  using B = PrimaryObjectiveLowerBound;
  static constexpr std::string_view descriptor = "struct PrimaryObjectiveLowerBound";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Bool>("certifiable", &B::certifiable),
      required<U64>("required_part_area", &B::required_part_area),
      required<U64>("material_cost_micros", &B::material_cost_micros),
      required<Usize>("used_sheet_count", &B::used_sheet_count),
      required<U64>("cost_granularity_micros", &B::cost_granularity_micros),
  };
};

template <>
struct JsonRecord<NestingOptimalityCertificate> {
  using C = NestingOptimalityCertificate;
  static constexpr std::string_view descriptor = "struct NestingOptimalityCertificate";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      defaulted<Bool>("full_objective_certified", &C::full_objective_certified),
      required<Enum<OptimalityPolicy>>("policy", &C::policy),
      required<Record<PrimaryObjectiveLowerBound>>("primary_lower_bound", &C::primary_lower_bound),
      required<Bool>("primary_objective_certified", &C::primary_objective_certified),
      required<Bool>("search_terminated_early", &C::search_terminated_early),
      optional<Usize>("first_certified_adapter_evaluation", &C::first_certified_adapter_evaluation),
  };
};

template <>
struct JsonRecord<ExternalProof> {
  using P = ExternalProof;
  static constexpr std::string_view descriptor = "struct ExternalProof";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Str>("status", &P::status),
      optional_trailing<Usize>("lower_bound_sheets", &P::lower_bound_sheets),
      optional_trailing<U64>("best_bound_cost_micros", &P::best_bound_cost_micros),
  };
};

template <>
struct JsonRecord<ExternalOracleEvidence> {
  using E = ExternalOracleEvidence;
  static constexpr std::string_view descriptor = "struct ExternalOracleEvidence";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Str>("oracle", &E::oracle),
      required<Enum<OracleKind>>("kind", &E::kind),
      required<Usize>("imported_candidates", &E::imported_candidates),
      required<Usize>("rejected_candidates", &E::rejected_candidates),
      optional<Record<ExternalProof>>("proof", &E::proof),
      optional<Str>("error", &E::error),
  };
};

}  // namespace nesting::json

namespace nesting {

// Writes the entry "optimality" with the certificate object.
void serialize_optimality_certificate(json::JsonWriter& writer, const NestingOptimalityCertificate& certificate);
// Writes the entry "external_oracle_evidence" with one object per call ([] when none).
void serialize_external_oracle_evidence(json::JsonWriter& writer, const std::vector<ExternalOracleEvidence>& evidence);

// Readers at the reader's position; records in object or array form.
[[nodiscard]] inline JsonResult<NestingOptimalityCertificate> deserialize_optimality_certificate(json::JsonReader& r) {
  return json::read<NestingOptimalityCertificate>(r);
}
[[nodiscard]] inline JsonResult<PrimaryObjectiveLowerBound> deserialize_primary_lower_bound(json::JsonReader& r) {
  return json::read<PrimaryObjectiveLowerBound>(r);
}
[[nodiscard]] inline JsonResult<OptimalityPolicy> deserialize_optimality_policy(json::JsonReader& r) {
  return json::read<OptimalityPolicy>(r);
}
[[nodiscard]] inline JsonResult<ExternalOracleEvidence> deserialize_external_oracle_evidence(json::JsonReader& r) {
  return json::read<ExternalOracleEvidence>(r);
}
[[nodiscard]] inline JsonResult<OracleKind> deserialize_oracle_kind(json::JsonReader& r) {
  return json::read<OracleKind>(r);
}
// null gives an absent proof.
[[nodiscard]] inline JsonResult<std::optional<ExternalProof>> deserialize_external_proof(json::JsonReader& r) {
  return json::read<std::optional<ExternalProof>>(r);
}

}  // namespace nesting

// Compiled once, in optimality_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<PrimaryObjectiveLowerBound>;
extern template struct Record<NestingOptimalityCertificate>;
extern template struct Record<ExternalProof>;
extern template struct Record<ExternalOracleEvidence>;
}  // namespace nesting::json
