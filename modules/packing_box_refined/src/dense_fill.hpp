// Dense filling of one container at a time. A small beam search chooses
// which of the remaining boxes go into one empty container, and where, so
// that the container holds as much box volume as it can find; the
// container-by-container build repeats it until every box is packed. Both
// count their work in box comparisons against a cap the caller gives, never
// the clock, so that equal inputs and caps give equal layouts.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "nesting_types/boxes/box_project.hpp"

namespace nesting {

// One box of a dense fill: the order's item type, its orientation and the
// lowest corner in container coordinates.
struct DenseFillPlacement {
  std::size_t item = 0;
  BoxOrientation orientation = BoxOrientation::Xyz;
  Dimensions origin;
  bool operator==(const DenseFillPlacement&) const = default;
};

// One container of a dense build: the index of its type in the order and
// its boxes.
struct DenseContainer {
  std::size_t type = 0;
  std::vector<DenseFillPlacement> placements;
};

// Fills one empty container of type `type` with at most `available[i]`
// boxes of each item type i of `order`, under the order's support rule and
// the type's weight limit. A box goes to the lowest (z, y, x) spot reached
// by pushing it from a corner of the boxes already placed towards the
// origin. After each box the beam keeps the `beam_width` partial fills whose
// greedy completion (largest boxes first) holds the most volume, chosen
// among the growths that add the most volume. With `largest_first` the
// first box is one of the largest available, so that large boxes do not
// wait for containers of their own. The growths and the completion take
// boxes by volume; a non-zero `variation` weighs each item type's volume by
// a factor from 0.9 to 1.1 drawn from it, so that several variations give
// several fills. Returns the fill with the most volume
// found (empty when no box fits). Every position tested costs one unit of
// `work` per box it is compared with; once `work` is spent the search ends
// with what it has.
std::vector<DenseFillPlacement> dense_fill_container(const BoxProject& order, std::size_t type,
                                                     const std::vector<std::uint64_t>& available,
                                                     std::uint64_t beam_width, bool largest_first,
                                                     std::uint64_t variation, std::uint64_t& work);

// Packs the boxes counted in `available` (per item type) container by
// container, each filled by dense_fill_container in the type with free
// copies (`free_copies` per container type) whose fill holds the largest
// share of its volume (ties: the lower type index). None when boxes remain
// after `limit` containers, when the work runs out or when a container
// takes no box.
std::optional<std::vector<DenseContainer>> dense_build(const BoxProject& order, std::vector<std::uint64_t> available,
                                                       std::vector<std::uint64_t> free_copies, std::uint64_t limit,
                                                       std::uint64_t beam_width, bool largest_first,
                                                       std::uint64_t variation, std::uint64_t& work);

}  // namespace nesting
