// The entry of the Refined box solver: one call per "refined" box job, the
// family's request in, the PackingOutput or a typed error (a stop or a
// failure) out. It checks the order and the memory allowance, sizes the
// search to the allowance and the profile, decodes a baseline, stops at once
// when the baseline fills one cheapest container exactly, and otherwise runs
// the seed phase and the profile stages and returns the best validated
// layout as "veltrix_refined_box" with the baseline, counters, stop flags
// and diagnostics. The box job service builds the request and calls this
// entry; nothing else of the solver is visible to it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>

#include "nesting_common/stop.hpp"
#include "nesting_types/boxes/box_job_result.hpp"
#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/jobs/job_enums.hpp"
#include "packing_box/error.hpp"

namespace nesting {

// Called with the search's counters after each fresh decode, from whichever
// of the solver's threads made it.
using BoxProgressCallback = std::function<void(const PackingProgress&)>;

// One Refined box calculation as the job hands it over.
struct RefinedBoxRequest {
  BoxProject project;  // returned inside the output
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
  StopToken stop;                // the job's flag and deadline
  BoxProgressCallback progress;  // empty: none
};

// Failures carry the joined project messages, the allowance's message, the
// baseline decode's message, or the message of a failed calculation. A stop
// during the baseline decode is an Interrupted error ("Packing interrupted");
// later stops (user, time limit, budget) are no error: the output is the
// best layout so far.
[[nodiscard]] std::expected<PackingOutput, BoxPackingError> solve_refined_box(RefinedBoxRequest request);

}  // namespace nesting
