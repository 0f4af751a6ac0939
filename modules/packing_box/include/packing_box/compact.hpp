// Loading from the back: a container with an entrance face should leave the
// space at the entrance free. Layouts are decoded with the entrance at the
// high end of its axis; mirror_entrance_layout turns them into real
// coordinates for the x_min and y_min entrances, compact_box_layout pushes
// every stack of boxes away from the entrance and then toward the low wall of
// the other horizontal axis, and compact_and_finalize does both for a
// finished result from another producer.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/boxes/box_result.hpp"
#include "packing_box/error.hpp"
#include "packing_box/stop.hpp"

namespace nesting {

// Rewrites origins for the x_min (x becomes Cx - dx - x) and y_min (y becomes
// Cy - dy - y) entrances; other entrances and none change nothing. Every
// container and item id must name a type of the project.
void mirror_entrance_layout(const BoxProject& project, std::vector<PackedContainer>& containers);

// Moves every load group (a stack: boxes joined by resting on one another)
// as far from the entrance as it goes, then sideways, in at most four sweeps.
// No entrance: nothing moves. A stop gives an Interrupted error; containers
// done before it keep their new origins, so callers discard the layout.
[[nodiscard]] std::expected<void, BoxPackingError> compact_box_layout(const BoxProject& project,
                                                                      std::vector<PackedContainer>& containers,
                                                                      const StopToken& stop);

// Validates the result, compacts a copy of its containers and rebuilds it
// with its own algorithm id and unplaced list; any invalid report becomes
// a failure with its messages joined with "; ".
[[nodiscard]] std::expected<BoxResult, BoxPackingError> compact_and_finalize(const BoxProject& project,
                                                                             const BoxResult& result,
                                                                             const StopToken& stop);

}  // namespace nesting
