// The program local search of the box problem: at most two passes over the
// operator cycle 4, 2, 1, 3, 5, each asking every operator for at most two
// moves of the current program, evaluating the changed programs through the
// decode cache, and taking the pass's best candidate when it is strictly
// better. Deterministic apart from the shared operator cursors.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "problem.hpp"

namespace nesting {

struct BoxLocalSearchLimits {
  std::optional<std::uint64_t> evaluation_cap;  // local evaluations still allowed; none: no cap
  std::uint64_t local_budget = 0;               // bounds the passes (min(budget, 2))
};

struct BoxLocalSearchContext {
  std::uint64_t first_position = 0;
  std::uint64_t second_position = 0;
  std::uint8_t mode = 0;  // 4: the call on a run's best state at its finish
};

struct BoxLocalSearchResult {
  std::map<std::uint16_t, std::uint64_t> family_evaluations;  // move family 1..5 -> candidates evaluated
  BoxProgram best_program;
  // evaluations, improving passes, rejected candidates
  std::array<std::uint64_t, 3> closing_values{};
};

BoxLocalSearchResult local_search_box_program(BoxRefinedProblem& problem, BoxProgram program,
                                              const BoxLocalSearchLimits& limits,
                                              const BoxLocalSearchContext& context);

}  // namespace nesting
