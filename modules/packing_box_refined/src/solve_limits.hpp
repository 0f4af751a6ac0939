// The sizes of one Refined box search, derived from the order, the memory
// allowance and the profile: the state cap, the per-stage limits, the number
// of start programs and the engine workers with the threads they run on.
#pragma once

#include <array>
#include <cstdint>

#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/jobs/job_enums.hpp"

namespace nesting {

struct RefinedBoxLimits {
  std::uint64_t copies = 0;
  std::uint64_t state_cap = 1;                     // C
  std::array<std::uint64_t, 3> profile_limits{};  // L(0), L(1), L(2)
  std::uint64_t start_count = 1;                   // k
  std::uint64_t workers = 1;                       // engine workers of each stage, each with its own budget
  std::uint64_t threads = 1;                       // threads they run on (at most one per core)
};
RefinedBoxLimits refined_box_limits(const BoxProject& project, std::uint64_t allowance_bytes, SolveProfile profile);

}  // namespace nesting
