// Named entries of the optimality certificate and the oracle evidence over
// the generic record and enumeration codecs described in optimality.hpp.
#include "nesting_types/rectangles/optimality_json.hpp"

namespace nesting {

namespace {

using json::Record;

}  // namespace

void serialize_optimality_certificate(json::JsonWriter& w, const NestingOptimalityCertificate& certificate) {
  w.key("optimality");
  Record<NestingOptimalityCertificate>::write(w, certificate);
}

void serialize_external_oracle_evidence(json::JsonWriter& w, const std::vector<ExternalOracleEvidence>& evidence) {
  w.key("external_oracle_evidence");
  json::Vec<Record<ExternalOracleEvidence>>::write(w, evidence);
}

JsonResult<NestingOptimalityCertificate> deserialize_optimality_certificate(json::JsonReader& r) {
  return json::read_with<Record<NestingOptimalityCertificate>>(r);
}
JsonResult<PrimaryObjectiveLowerBound> deserialize_primary_lower_bound(json::JsonReader& r) {
  return json::read_with<Record<PrimaryObjectiveLowerBound>>(r);
}
JsonResult<OptimalityPolicy> deserialize_optimality_policy(json::JsonReader& r) {
  return json::read_with<json::Enum<OptimalityPolicy>>(r);
}
JsonResult<ExternalOracleEvidence> deserialize_external_oracle_evidence(json::JsonReader& r) {
  return json::read_with<Record<ExternalOracleEvidence>>(r);
}
JsonResult<OracleKind> deserialize_oracle_kind(json::JsonReader& r) { return json::read_with<json::Enum<OracleKind>>(r); }
JsonResult<std::optional<ExternalProof>> deserialize_external_proof(json::JsonReader& r) {
  return json::read_with<json::Opt<Record<ExternalProof>>>(r);
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<PrimaryObjectiveLowerBound>;
template struct Record<NestingOptimalityCertificate>;
template struct Record<ExternalProof>;
template struct Record<ExternalOracleEvidence>;
}  // namespace nesting::json
