// How the box search ranks and identifies decoded layouts: the seven-part
// objective key (more boxes, more volume, lower cost, fewer containers, less
// unused volume, more free room at the entrance, smaller occupied extent),
// the order-independent layout fingerprint, and the density order of packed
// containers used when layouts are recombined by whole containers.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/boxes/box_result.hpp"

namespace nesting {

// Words in ranking order; positions 0, 1 and 5 are better when larger, the
// others when smaller. An invalid layout has the worst key.
struct BoxObjectiveKey {
  std::array<std::uint64_t, 7> words{};
  bool operator==(const BoxObjectiveKey&) const = default;
};

BoxObjectiveKey worst_box_objective_key();
BoxObjectiveKey box_objective_key(const BoxResult& layout);

// True when `b` is strictly better than `a` (first differing position).
bool box_key_better(const BoxObjectiveKey& a, const BoxObjectiveKey& b);
// True when layout `b` is strictly better than layout `a`.
bool box_layout_better(const BoxResult& a, const BoxResult& b);

// FNV-1a fingerprint of a layout that ignores the copy indices of placed
// boxes and containers and the order of containers and placements; unplaced
// references count in stored order with their copy index.
std::uint64_t hash_box_layout(const BoxResult& layout);

// (packed volume, cost) of a packed container; unknown ids count as 0.
std::pair<std::uint64_t, std::uint64_t> container_density_key(const BoxProject& project,
                                                               const PackedContainer& container);
// True when the container of key `a` comes before that of key `b`: more
// packed volume per cost micro, then more packed volume.
bool container_density_before(const std::pair<std::uint64_t, std::uint64_t>& a,
                              const std::pair<std::uint64_t, std::uint64_t>& b);

}  // namespace nesting
