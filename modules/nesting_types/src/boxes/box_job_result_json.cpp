// Box job result codecs: thin entries over the record descriptions of
// box_job_result.hpp.
#include "nesting_types/boxes/box_job_result_json.hpp"

#include <utility>

#include "nesting_types/json/record.hpp"

namespace nesting {

using json::Record;

void write_box_job_result_json(const BoxJobResult& result, std::string& out) {
  json::JsonWriter writer(out);
  Record<BoxJobResult>::write(writer, result);
}

JsonResult<std::array<std::uint64_t, 6>> deserialize_native_mode_counts(json::JsonReader& reader) {
  return json::read_with<json::NativeModeCounts>(reader);
}

void serialize_packing_progress(json::JsonWriter& writer, const PackingProgress& progress) {
  writer.key("progress");
  Record<PackingProgress>::write(writer, progress);
}
void serialize_packing_search_diagnostics(json::JsonWriter& writer, const PackingSearchDiagnostics& search) {
  writer.key("search");
  Record<PackingSearchDiagnostics>::write(writer, search);
}
void serialize_stage_metrics(json::JsonWriter& writer, const std::vector<PackingMetrics>& stage_metrics) {
  writer.key("stage_metrics");
  json::Vec<Record<PackingMetrics>>::write(writer, stage_metrics);
}
void serialize_operator_family_evaluations(json::JsonWriter& writer,
                                           const std::map<std::string, std::uint64_t>& evaluations) {
  writer.key("operator_family_evaluations");
  json::OperatorFamilyEvaluations::write(writer, evaluations);
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<PackingProgress>;
template struct Record<PackingSearchDiagnostics>;
template struct Record<PackingOutput>;
template struct Record<BoxJobResult>;
}  // namespace nesting::json
