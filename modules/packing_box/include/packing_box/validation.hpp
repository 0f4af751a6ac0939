// Measures of a box layout and its independent validation: the validator
// re-checks a finished layout against the project and trusts nothing of its
// producer's bookkeeping. Every layout becomes a result through
// finalize_box_layout, which attaches both.
#pragma once

#include <string>
#include <vector>

#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/boxes/box_result.hpp"

namespace nesting {

// Metrics of the given containers against the project; containers or
// placements naming unknown types contribute only what their entry counts.
// Sums and products saturate.
PackingMetrics compute_packing_metrics(const BoxProject& project, const std::vector<PackedContainer>& containers);

// Checks a layout against the project. enforce_support false skips only the
// base-support test (for imported certificates).
ValidationReport validate_box_result(const BoxProject& project, const BoxResult& result, bool enforce_support);

// Builds the result of a layout: provenance, completion flag, metrics and the
// validator's report (stored whether valid or not).
BoxResult finalize_box_layout(const BoxProject& project, std::vector<PackedContainer> containers,
                              std::vector<ItemRef> unplaced, std::string algorithm);

}  // namespace nesting
