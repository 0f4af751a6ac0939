// Sequential value correction for polygon instances: the kit's one loop
// (value_correction.hpp) over polygon instances, solutions and pools. A
// polygon sub-instance keeps the instance's item-item spacing, takes the
// objective it is built for, and holds one copy of the bin type (the copies
// asked for, when a caller's refill asks for more; minimum 0,
// its effective cost and spacing) with the bin type's fixed items, whose item
// types are renumbered to the sub-instance's; its item types are the listed
// ones in order, with their rings, rotations, copies and prices as profits.
// Only variable-sized passes choose among the bin types; no bin type is
// taken as dominating another.
//
// Price rule: polygon passes do not aim below the best (kAimsBelowBest is
// false). Every pass may use every bin position, a copy a pass leaves out is
// charged a hundred times the largest bin area, and only the stop rules end
// the run before its iteration limit: a knapsack once the best holds every
// item, bin packing once the best holds every item in at most two bins.
// Why: the kit's other rule (after a complete layout aim at one bin fewer,
// charge a copy left out its own area, stop at the area bound) found no
// fewer sheets on the Refined polygon solver's benchmark (refined_polygon_bench
// at 5 s "strong", and the Random Factory presets at 1.5 s "quick" and 5 s
// "strong": the same sheets on every order under both rules), so the plain
// rule stays. The two rules differ only in runs of two passes or more; run
// alone for eight passes with a queue of 4 on seventeen Random Factory
// orders, the other rule used one sheet fewer on one large order (87 sheets
// against 88), a difference the solver's short runs did not show.
#pragma once

#include <cstdint>
#include <vector>

#include "packing_kit/irregular_solution.hpp"
#include "packing_kit/value_correction.hpp"

namespace kit::irregular {

struct SvcFamily {
  using Instance = irregular::Instance;
  using Solution = irregular::Solution;
  using SolutionPool = irregular::SolutionPool;
  static constexpr bool kChoosesBinType = false;
  static constexpr bool kAimsBelowBest = false;
  static Instance sub_instance(const Instance& instance, std::size_t bin_type, Objective objective,
                               const std::vector<svc::SubItem>& items, std::int64_t bin_copies = 1);
  static std::int64_t fixed_in_bin(const Instance& instance, std::size_t bin_type, std::size_t item_type);
  static std::int64_t fixed_copies(const Instance& instance, std::size_t item_type) {
    return instance.fixed_copies(item_type);
  }
  static bool dominates(const Instance&, std::size_t, std::size_t) { return false; }
};

using SvcParameters = svc::Parameters<SvcFamily>;
using SvcOutput = svc::Output<SvcFamily>;
using SvcSubproblem = svc::Subproblem<SvcFamily>;

SvcOutput sequential_value_correction(const Instance& instance, const SvcSubproblem& subproblem,
                                      const SvcParameters& parameters);

}  // namespace kit::irregular
