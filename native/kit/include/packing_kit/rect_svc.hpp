// Sequential value correction for rectangle instances: the kit's one loop
// (value_correction.hpp) over rectangle instances, solutions and pools. A
// rectangle sub-instance is one copy of the bin type (its cost and defects
// kept, minimum 0) with the listed item types at their prices; rectangle
// bins hold no fixed items. The rectangle searches give it one sheet type.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "packing_kit/rect_solution.hpp"
#include "packing_kit/value_correction.hpp"

namespace kit::rect {

struct SvcFamily {
  using Instance = rect::Instance;
  using Solution = rect::Solution;
  using SolutionPool = rect::SolutionPool;
  static Instance sub_instance(const Instance& instance, std::size_t bin_type, Objective objective,
                               const std::vector<svc::SubItem>& items);
  static std::int64_t fixed_in_bin(const Instance&, std::size_t, std::size_t) { return 0; }
  static std::int64_t fixed_copies(const Instance&, std::size_t) { return 0; }
};

using SvcParameters = svc::Parameters<SvcFamily>;
using SvcOutput = svc::Output<SvcFamily>;
// The subproblem: the best pattern found on a one-sheet sub-instance.
using SvcSubproblem = svc::Subproblem<SvcFamily>;

SvcOutput sequential_value_correction(const Instance& instance, const SvcSubproblem& subproblem,
                                      const SvcParameters& parameters);

}  // namespace kit::rect
