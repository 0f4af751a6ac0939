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
