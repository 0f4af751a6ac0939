// The complete outcome of one rectangle job as it is stored: baseline
// layouts, the best baseline, the refined layout, search counters and
// diagnostics, optimality evidence, waste objective and offcut metrics, the
// cancel mark, and the inventory remnants the result uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nesting_types/rectangles/adapter_diagnostics.hpp"
#include "nesting_types/jobs/job_enums.hpp"
#include "nesting_types/rectangles/optimality.hpp"
#include "nesting_types/rectangles/solve_result.hpp"
#include "nesting_types/rectangles/reusable_waste.hpp"

namespace nesting {

// Units of one inventory remnant that a result uses.
struct ConsumedRemnant {
  std::string remnant_id;
  std::uint32_t quantity = 0;
  bool operator==(const ConsumedRemnant&) const = default;
};

struct SolveJobResult {
  std::string project_id;
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
  std::vector<SolveResultWire> baselines;
  SolveResultWire baseline;
  SolveResultWire refined;
  std::uint64_t decoder_evaluations = 0;
  std::uint64_t feasible_evaluations = 0;
  AdapterDiagnostics adapter_diagnostics;
  std::vector<ExternalOracleEvidence> external_oracle_evidence;
  NestingOptimalityCertificate optimality;
  WasteOptimization waste_optimization = stored_default_waste_optimization();
  ReusableWasteMetrics baseline_reusable_waste;
  ReusableWasteMetrics refined_reusable_waste;
  bool cancelled = false;
  std::vector<ConsumedRemnant> consumed_remnants;
  bool inventory_reserved = false;
  bool operator==(const SolveJobResult&) const = default;
};

}  // namespace nesting
