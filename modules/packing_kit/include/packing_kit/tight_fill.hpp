// A depth-first packer for a few bins that their items must fill with little
// or no waste: the refill of value correction (value_correction.hpp) uses it
// to pack the items of the bins it empties, with the copies a pass left out,
// back into as many bins.
//
// The search fills bins one after another along a skyline over x (the front
// advances along y). At every node the lowest segment of the skyline (the
// leftmost on ties) is covered: either an item is put at its left end (every
// item type with copies left, of equal size, turn flag and profit counted
// once, in each allowed orientation that fits beside and above it; items
// as wide as the segment first, then larger areas first, or higher profit
// per area first with `fill_waste`), or, last,
// the segment is raised to its lower neighbour (to the bin top when it spans
// the bin) and the area it skips counts as waste. A branch ends when its
// waste would exceed the instance's free area (the bins' area beyond the
// items'); a full bin opens the next. Every perfect tiling is reachable this
// way, because the lowest leftmost free point of a tiling is always an
// item's lower-left corner. With an `order_seed` the shapes are tried in
// area order scaled per shape by a seeded factor in [0.75, 1.25): the search
// stays complete, only its first branches change, so that short runs from
// several seeds (the restarts of the flat tight packing entry) escape the
// long fruitless subtrees one order can get stuck in.
//
// When the branch's waste allowance is 0, a segment whose width no sum of
// the remaining items' sides makes ends the branch, and so does an item
// whose width leaves such a gap beside it.
//
// The instance: one bin type without defects, its copies the bins to fill,
// any objective. By default every item copy must be placed and the waste
// allowance is the free area. With `fill_waste` the search instead fills
// every bin from some of the items, wasting at most that area, and tries the
// items of higher profit per area first (so that a caller's prices choose
// among the fills). The result places every copy (or fills every bin) in at
// most those bins (bin entries of one copy each, swept along y), or is none
// when no such layout exists, when `node_limit` nodes were expanded, or when
// the end criterion held. The criterion is asked by the work done since it
// last answered, not by nodes alone: every few thousand cheap nodes, after
// every node whose gap makes the packer sum the widths of hundreds of
// item types.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "packing_kit/rect_solution.hpp"

namespace kit::rect {

struct TightFillParameters {
  std::uint64_t node_limit = 200000;
  // Set: fill every bin of the instance from some of its items, wasting at
  // most this area; items of higher profit per area are tried first.
  std::optional<Area> fill_waste;
  // Not 0: shapes are tried in a seeded near-area order (a restart of the
  // same complete search from other first branches).
  std::uint64_t order_seed = 0;
  std::function<bool()> end;
};

std::optional<Solution> tight_fill(const Instance& instance, const TightFillParameters& parameters);

}  // namespace kit::rect
