// Sequential value correction for rectangle instances: the kit's one loop
// (value_correction.hpp) over rectangle instances, solutions and pools, with
// the rectangle family's rules:
// - A sub-instance is one copy of the bin type (as many as the refill asks
//   for; its cost and defects kept, minimum 0) with the listed item types at
//   their prices; rectangle bins hold no fixed items.
// - The refill packer of the native entry is the tight packer
//   (tight_fill.hpp): the family leaves the refill off unless the caller
//   gives a packer.
// - With several sheet types every step chooses the sheet type, whatever the
//   objective: every type with copies left is solved in type order (on
//   threads at once with `parallel_sheet_types`), passing over one that
//   another such type without defects dominates (at least as wide and as
//   high and no dearer, and strictly better in one of these or earlier in
//   type order), and the type whose pattern has the highest value (profit ÷
//   cost, the first on ties) is repeated as often as its sheets left and the
//   copies allow. With the leftovers objective each candidate whose
//   repetitions would complete the layout is re-solved as a leftovers
//   sub-instance before the choice. When no pattern has a positive value the
//   pass ends as completed (nothing left fits on any sheet still available);
//   with one sheet type one empty sheet is appended instead.
// - Passes aim below the best complete layout (kAimsBelowBest, step 7 of
//   value_correction.hpp), with the tight fills and the refill when the
//   caller gives their packers.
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
  static constexpr bool kChoosesBinType = true;
  static constexpr bool kAimsBelowBest = true;
  static Instance sub_instance(const Instance& instance, std::size_t bin_type, Objective objective,
                               const std::vector<svc::SubItem>& items, std::int64_t bin_copies = 1);
  static std::int64_t fixed_in_bin(const Instance&, std::size_t, std::size_t) { return 0; }
  static std::int64_t fixed_copies(const Instance&, std::size_t) { return 0; }
  static bool dominates(const Instance& instance, std::size_t other, std::size_t type);
};

using SvcParameters = svc::Parameters<SvcFamily>;
using SvcOutput = svc::Output<SvcFamily>;
// The subproblem: the best pattern found on a one-sheet sub-instance.
using SvcSubproblem = svc::Subproblem<SvcFamily>;

SvcOutput sequential_value_correction(const Instance& instance, const SvcSubproblem& subproblem,
                                      const SvcParameters& parameters);

}  // namespace kit::rect
