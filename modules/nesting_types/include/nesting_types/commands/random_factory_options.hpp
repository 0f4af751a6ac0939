// The options of the two Random Factory generators as the front end sends
// them: the box generator's RandomOptions with its scenario, and the polygon
// generator's options, whose values may each be absent (the generator then
// takes the preset's value). Ranges are checked by the generators.
#pragma once

#include <cstdint>
#include <optional>

#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/polygons/irregular_project.hpp"

namespace nesting {

// The scenario of a generated box order.
enum class BoxRandomPreset : std::uint8_t { Legacy = 0, Mixed = 1, Repeated = 2, SmallParcels = 3 };

struct RandomOptions {
  std::uint32_t seed = 0;
  std::uint64_t item_count = 0;
  Dimensions container;
  BoxRandomPreset scenario = BoxRandomPreset::Legacy;
  std::optional<std::uint64_t> type_count;  // number of box types; none: the generator's choice
  std::optional<EntranceFace> entrance;     // none: no entrance face
  bool operator==(const RandomOptions&) const = default;
};

struct IrregularRandomFactoryOptions {
  RandomFactoryPreset preset = RandomFactoryPreset::Small;
  std::uint64_t seed = 0;
  std::optional<std::uint64_t> stock_width;
  std::optional<std::uint64_t> stock_height;
  std::optional<std::uint64_t> part_type_count;
  std::optional<std::uint32_t> quantity_min;
  std::optional<std::uint32_t> quantity_max;
  std::optional<std::uint8_t> concave_percent;
  std::optional<std::uint64_t> minimum_part_size;
  std::optional<std::uint64_t> maximum_part_size;
  bool operator==(const IrregularRandomFactoryOptions&) const = default;
};

}  // namespace nesting
