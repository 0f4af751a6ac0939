// A depth-first packer for a few bins that their items must fill with little
// or no waste: the refill of value correction (value_correction.hpp) uses it
// to pack the items of the bins it empties, with the copies a pass left out,
// back into as many bins.
//
// The search fills bins one after another along a skyline over x (the front
// advances along y). At every node the lowest segment of the skyline (the
// leftmost on ties) is covered: either an item is put at its left end (every
// item type with copies left, of equal size, turn flag and orientation
// counted once, each allowed orientation that fits beside and above it;
// items as wide as the segment first, then larger areas first), or, last,
// the segment is raised to its lower neighbour (to the bin top when it spans
// the bin) and the area it skips counts as waste. A branch ends when its
// waste would exceed the instance's free area (the bins' area beyond the
// items'); a full bin opens the next. Every perfect tiling is reachable this
// way, because the lowest leftmost free point of a tiling is always an
// item's lower-left corner.
//
// The instance: one bin type without defects, its copies the bins to fill,
// any objective (every item copy must be placed). The result places every
// copy in at most those bins (bin entries of one copy each, swept along y),
// or is none when no such layout exists, when `node_limit` nodes were
// expanded, or when the end criterion (polled every 1024 nodes) held.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "packing_kit/rect_solution.hpp"

namespace kit::rect {

struct TightFillParameters {
  std::uint64_t node_limit = 200000;
  std::function<bool()> end;
};

std::optional<Solution> tight_fill(const Instance& instance, const TightFillParameters& parameters);

}  // namespace kit::rect
