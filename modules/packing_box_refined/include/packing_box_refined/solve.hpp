// The entry of the Refined box solver: one call per "refined" box job, a
// parameters record in, the PackingOutput (or a typed error, a stop or a failure) out. It checks
// the order and the memory allowance, sizes the search to the allowance and
// the profile, decodes a baseline, stops at once when the baseline fills one
// cheapest container exactly, and otherwise runs the seed phase and the
// profile stages and returns the best validated layout as
// "veltrix_refined_box" with the baseline, counters, stop flags and
// diagnostics.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "nesting_types/boxes/box_job_result.hpp"
#include "packing_box/error.hpp"
#include "packing_box_refined/problem.hpp"

namespace nesting {

struct RefinedBoxParameters {
  BoxProject project;
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
  StopToken stop;                         // the job's flag and deadline
  BoxProgressCallback progress_callback;  // empty: none
};

// Sizes of the search derived from the order and the allowance.
struct RefinedBoxLimits {
  std::uint64_t copies = 0;
  std::uint64_t state_cap = 1;                     // C
  std::array<std::uint64_t, 3> profile_limits{};  // L(0), L(1), L(2)
  std::uint64_t start_count = 1;                   // k
  std::uint64_t workers = 1;                       // engine workers of each stage, each with its own budget
  std::uint64_t threads = 1;                       // threads they run on (at most one per core)
};
RefinedBoxLimits refined_box_limits(const BoxProject& project, std::uint64_t allowance_bytes, SolveProfile profile);

// Failures carry the joined project messages, the allowance's message, the
// baseline decode's message, or the message of a failed calculation. A stop
// during the baseline decode is an Interrupted error ("Packing interrupted");
// later stops (user, time limit, budget) are no error.
[[nodiscard]] std::expected<PackingOutput, BoxPackingError> solve_refined_box(RefinedBoxParameters parameters);

}  // namespace nesting
