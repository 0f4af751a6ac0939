// Evidence about the refined layout of a rectangle job: what the search could
// prove against the primary lower bound (optimality certificate), and one
// record per call of an external oracle process with its optional bound proof.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nesting_types/rectangles/solve_result.hpp"

namespace nesting {

enum class OptimalityPolicy : std::uint8_t {
  BudgetOnly = 0,                 // never tests the best layout against the bound
  CertifiedPrimaryObjective = 1,  // tests it and may stop once the bound is reached
};

struct NestingOptimalityCertificate {
  bool full_objective_certified = false;
  OptimalityPolicy policy = OptimalityPolicy::CertifiedPrimaryObjective;
  PrimaryObjectiveLowerBound primary_lower_bound;
  bool primary_objective_certified = false;
  bool search_terminated_early = false;
  // Adapter evaluations counted when the primary objective was first certified.
  std::optional<std::uint64_t> first_certified_adapter_evaluation;
  bool operator==(const NestingOptimalityCertificate&) const = default;
};

enum class OracleKind : std::uint8_t { PackingSolver = 0, CpSatNoOverlap2d = 1 };

// The bound proof an oracle sent with its answer; `status` is kept verbatim.
struct ExternalProof {
  std::string status;
  std::optional<std::uint64_t> lower_bound_sheets;
  std::optional<std::uint64_t> best_bound_cost_micros;
  bool operator==(const ExternalProof&) const = default;
};

struct ExternalOracleEvidence {
  std::string oracle;  // "packingsolver" or "cp_sat_no_overlap_2d"
  OracleKind kind = OracleKind::PackingSolver;
  std::uint64_t imported_candidates = 0;
  std::uint64_t rejected_candidates = 0;
  std::optional<ExternalProof> proof;
  std::optional<std::string> error;  // failure text of a failed call
  bool operator==(const ExternalOracleEvidence&) const = default;
};

}  // namespace nesting
