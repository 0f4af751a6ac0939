// The seed phase of a Refined box calculation: a broad, cheap sample of
// programs (the initial programs, container-order variants and random
// programs from the job's seed) decoded once each through the problem's
// cache, and from them the first seed states and the shared context with
// its shared best.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "physical_context.hpp"

namespace nesting {

struct BoxSeedPhaseParameters {
  std::uint64_t state_cap = 1;    // C
  std::uint64_t stage0_limit = 1;  // min(C, L(0))
  std::uint64_t start_count = 1;   // k
  std::uint64_t seed = 0;
};

struct BoxSeedPhaseOutput {
  std::vector<BoxProgram> evaluated_starts;
  std::vector<BoxState> seed_states;
  std::unique_ptr<PhysicalBoxContext> context;
  std::uint64_t seed_decodes = 0;
};

// The initial programs followed by their container-order variants.
std::vector<BoxProgram> box_start_programs(const BoxProject& project);

BoxSeedPhaseOutput run_box_seed_phase(BoxRefinedProblem& problem, const BoxSeedPhaseParameters& parameters);

}  // namespace nesting
