// Allocation-free forms of the instance vocabulary that the decoders run per
// item: the allowed orientations as a fixed pair, the default order as
// positions into the expanded instances, and a lookup of instances by id. The
// public list-returning functions are built on these, so both always agree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "nesting_core/instances.hpp"

namespace nesting::detail {

// At most two orientations, upright first.
struct OrientationPair {
  std::array<Orientation, 2> items{};
  std::size_t count = 0;
  const Orientation* begin() const { return items.data(); }
  const Orientation* end() const { return items.data() + count; }
};

// What orientation_candidates lists, without allocating.
OrientationPair allowed_orientations(const PartInstance& instance, const StockSheetType& stock,
                                     RotationChoice choice);

// Positions of the instances in default decoder order.
std::vector<std::uint32_t> default_order_positions(const std::vector<PartInstance>& instances);

// Positions of the instances sorted by id, for find_by_id.
std::vector<std::uint32_t> positions_by_id(const std::vector<PartInstance>& instances);

// Position of the instance with this id, given positions_by_id of the list.
std::optional<std::size_t> find_by_id(const std::vector<PartInstance>& instances,
                                      const std::vector<std::uint32_t>& by_id, std::string_view id);

}  // namespace nesting::detail
