// JSON codecs of the stored outcome of a rectangle job (SolveJobResult) and
// its ConsumedRemnant entries, and the reading of a stored rectangle result
// that may be a bare layout (SolveResultWire) written by an older version.
// Text codecs only.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "nesting_types/rectangles/solve_job_result.hpp"
#include "nesting_types/jobs/job_snapshot.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/rectangles/adapter_diagnostics_json.hpp"
#include "nesting_types/jobs/job_enums_json.hpp"
#include "nesting_types/rectangles/optimality_json.hpp"
#include "nesting_types/rectangles/reusable_waste_json.hpp"
#include "nesting_types/rectangles/solve_result_json.hpp"

namespace nesting::json {

template <>
struct JsonRecord<ConsumedRemnant> {
  static constexpr std::string_view descriptor = "struct ConsumedRemnant";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Str>("remnant_id", &ConsumedRemnant::remnant_id),
      required<U32>("quantity", &ConsumedRemnant::quantity),
  };
};

// Nothing at this level is optional: absent members take their defaults
// (the stored-document defaults of the waste objective and the certificate)
// and null is refused for every key.
template <>
struct JsonRecord<SolveJobResult> {
  using J = SolveJobResult;
  static constexpr std::string_view descriptor = "struct SolveJobResult";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Str>("project_id", &J::project_id),
      required<Enum<SolveProfile>>("profile", &J::profile),
      required<U64>("seed", &J::seed),
      required<Vec<SolveResultCodec>>("baselines", &J::baselines),
      required<SolveResultCodec>("baseline", &J::baseline),
      required<SolveResultCodec>("refined", &J::refined),
      required<Usize>("decoder_evaluations", &J::decoder_evaluations),
      required<Usize>("feasible_evaluations", &J::feasible_evaluations),
      defaulted<Record<AdapterDiagnostics>>("adapter_diagnostics", &J::adapter_diagnostics),
      defaulted<Vec<Record<ExternalOracleEvidence>>>("external_oracle_evidence", &J::external_oracle_evidence),
      defaulted<Record<NestingOptimalityCertificate>>("optimality", &J::optimality),
      defaulted<Record<WasteOptimization>>("waste_optimization", &J::waste_optimization,
                                           &stored_default_waste_optimization),
      defaulted<Record<ReusableWasteMetrics>>("baseline_reusable_waste", &J::baseline_reusable_waste),
      defaulted<Record<ReusableWasteMetrics>>("refined_reusable_waste", &J::refined_reusable_waste),
      required<Bool>("cancelled", &J::cancelled),
      defaulted<Vec<Record<ConsumedRemnant>>>("consumed_remnants", &J::consumed_remnants),
      defaulted<Bool>("inventory_reserved", &J::inventory_reserved),
  };
};

}  // namespace nesting::json

namespace nesting {

// The whole document as compact text (17 keys in declared order).
std::string write_solve_job_result_json(const SolveJobResult& result);
// Reads one document (object or array form) at the reader's position; the
// caller checks what follows.
[[nodiscard]] inline JsonResult<SolveJobResult> deserialize_solve_job_result(json::JsonReader& r) {
  return json::read<SolveJobResult>(r);
}

// Writes the entry "consumed_remnants" ([] when empty).
void serialize_consumed_remnants(json::JsonWriter& writer, const std::vector<ConsumedRemnant>& remnants);
[[nodiscard]] inline JsonResult<ConsumedRemnant> deserialize_consumed_remnant(json::JsonReader& r) {
  return json::read<ConsumedRemnant>(r);
}

// Reads the stored result text of a rectangle job row: as a whole
// SolveJobResult document, or else as a whole bare SolveResultWire (built into
// a job result with the snapshot). When both fail, the error of the first
// reading is returned. Built around a bare layout, the layout is the only
// baseline, the best baseline and the refined layout; project_id is the
// layout's own; profile, seed and the two counters come from the job's
// snapshot; cancelled is true exactly for a cancelled job; every other member
// takes its stored-document default.
[[nodiscard]] JsonResult<SolveJobResult> read_stored_solve_job_result(std::string_view text,
                                                                      const JobSnapshot& snapshot);

}  // namespace nesting

// Compiled once, in solve_job_result_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<ConsumedRemnant>;
extern template struct Record<SolveJobResult>;
}  // namespace nesting::json
