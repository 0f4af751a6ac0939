// A packer that finds a layout of rectangles in fewer bins by letting items
// overlap and then pushing the overlap out (the search of overlap_repair.hpp
// in two dimensions; an item that may turn has its turned sides as a second
// shape).
//
// The instance: one bin type without defects, its copies the most bins the
// layout may use, every item copy to be placed. The result places every
// copy within those bins without overlap (one bin entry of one copy per
// used bin), or is none: when the parts' area exceeds the bins', when no
// layout was found within `move_limit` moves, when the end criterion held,
// or when an item fits no bin. Equal instances, seeds and limits give equal
// results unless the end criterion stops the search.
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
