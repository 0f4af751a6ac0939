// The support-aware construction, the large move of the box search: keep
// most containers of a layout, take the boxes of a few chosen containers and
// every unplaced box, pack them again with the native box tree search into a
// small bounded set of fresh containers, and merge each complete native
// packing back into a validated "veltrix_refined_box" layout of the whole
// order. The state it returns keeps its program; its layout is not that
// program's decode. Before and after such a rebuild, the emptying step
// tries to move the boxes of one container into the free space of the
// others.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "physical_context.hpp"

namespace nesting {

// (fill in parts per million of the container type's volume, index).
std::pair<std::uint64_t, std::uint64_t> container_fill_key(const BoxRefinedProblem& problem, const BoxResult& layout,
                                                          std::size_t index);

// Native search nodes the calling thread may still expand: its worker's, or
// the calculation's when it serves no worker.
std::uint64_t native_nodes_left(PhysicalBoxContext& context);

// Empties one container into the others: its boxes, largest first, each go
// to the lowest free position of the fullest container that has one (under
// the order's support rule and weight limits), the other boxes staying where
// they are; a box that finds no such position may make a container with the
// volume and weight to spare be packed again with it. Tries up to `victims`
// containers, those whose largest box is smallest first, then the least
// filled; the first that empties gives a validated layout with one container
// fewer, offered to the shared best. None when none empties within a fixed
// amount of work, on a stop, or with one container.
std::optional<BoxState> empty_weakest_container(PhysicalBoxContext& context, const BoxState& state,
                                                std::size_t victims);

// First tries to empty a container into the others (no budget spent); when
// none empties, chooses the containers to rebuild and their fresh-container
// limit from the rebuild counter, and tries the emptying again on the
// rebuilt layout; none on a stop, a spent node budget or an empty layout.
std::optional<BoxState> rebuild_support_containers(PhysicalBoxContext& context, const BoxState& state);

// Re-packs every box outside `retained` with the native search under the
// solve's node budget; the best merged state of that run, or none.
std::optional<BoxState> build_support_layout(PhysicalBoxContext& context, const BoxState& state,
                                             const std::vector<PackedContainer>& retained, std::uint64_t limit,
                                             std::uint64_t counter);

// Whole layouts built container by container with the dense fill (see
// dense_fill.hpp): beam widths 1 and 4, then several variations at width 1,
// each with and without the largest box leading every container, under one
// fixed amount of work (orders too large for it get fewer or none), so
// equal orders give equal states. Every layout is validated and offered to
// the shared best; the best is returned.
std::vector<BoxState> dense_seed_states(PhysicalBoxContext& context, const BoxState& state);

// Runs of the overlap-repairing search and moves per run.
struct OverlapRepackBudget {
  std::uint64_t runs = 0;
  std::uint64_t moves = 0;
};

// Every box of a complete layout packed into one container fewer by the
// overlap-repairing search (packing_kit/overlap_repair.hpp; a box's shapes
// are the sizes of its allowed orientations), for orders of one container
// type under the support rule "none": up to `threads` runs at once, seeds
// 1, 2, ...; the first packing in run order, validated and offered to the
// shared best. None when no run packs every box, on a stop, or for other
// orders. Why: the decoder and the dense fill close each container before
// the next, while some orders need the last container's boxes spread over
// the gaps of all the others.
std::optional<BoxState> repack_into_fewer_containers(PhysicalBoxContext& context, const BoxState& state,
                                                     const OverlapRepackBudget& budget, std::uint64_t threads);

// Recombines two layouts by whole containers, densest first, completing an
// incomplete child with the native search; falls back to program crossover
// of two decoded states. Appends the new states (never equal to a parent).
void recombine_box_layouts(PhysicalBoxContext& context, const BoxState& a, const BoxState& b, std::uint64_t attempts,
                           std::uint64_t seed, std::vector<BoxState>& out);

}  // namespace nesting
