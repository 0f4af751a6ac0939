// A packer that finds a layout in fewer bins by letting items overlap and
// then pushing the overlap out: the items start in a first-fit layout over
// as many bins as it needs; while more bins are open than the instance
// has, the bin holding the least item area is emptied, its items are put
// at random positions in the other bins, and a guided local search moves
// items (along x, along y, turned when they may turn, or into another bin)
// to lower their overlap until none is left. Where the search stalls with
// overlap left, the overlapping pairs of largest overlap (relative to how
// often they were penalised already) get a penalty that the moves then
// count as extra overlap, so the search leaves that arrangement.
//
// Why: a search that places items one by one without overlap (the skyline
// and maximal-spaces searches, the tight packer) has to decide every
// sheet before the next; on orders where the last sheet's parts must be
// spread over gaps in all the others, no such sequence is likely, while
// repairing overlaps over every sheet at once finds those layouts.
//
// The instance: one bin type without defects, its copies the most bins the
// layout may use, every item copy to be placed. The result places every
// copy within those bins without overlap (one bin entry of one copy per
// used bin), or is none: when no layout was found within `move_limit`
// item moves (each move tries the item's positions along both axes, in
// each orientation, and in a few other bins), when the end criterion held
// (asked every few hundred moves), or when an item fits no bin. Equal
// instances, seeds and limits give equal results unless the end criterion
// stops the search.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "packing_kit/rect_solution.hpp"

namespace kit::rect {

struct OverlapPackParameters {
  std::uint64_t move_limit = 1'000'000;
  // Seeds the random positions of emptied bins' items and the bins a move tries.
  std::uint64_t seed = 1;
  std::function<bool()> end;
};

std::optional<Solution> overlap_pack(const Instance& instance, const OverlapPackParameters& parameters);

}  // namespace kit::rect
