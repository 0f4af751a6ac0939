// The parameters of a generated polygon order: the preset and seed of a
// polygon Random Factory run and the values it actually used. Plain records;
// their JSON forms are in random_factory_metadata_json.hpp.
#pragma once

#include <cstdint>

namespace nesting {

enum class RandomFactoryPreset : std::uint8_t { Small = 0, Medium = 1, Large = 2 };

// The values a polygon Random Factory run actually used. No relation between
// fields is enforced here.
struct IrregularRandomFactoryMetadata {
  RandomFactoryPreset preset = RandomFactoryPreset::Small;
  std::uint64_t seed = 0;
  std::uint64_t part_type_count = 0;
  std::uint32_t quantity_min = 0;
  std::uint32_t quantity_max = 0;
  std::uint8_t concave_percent = 0;
  std::uint64_t minimum_part_size = 0;
  std::uint64_t maximum_part_size = 0;
  bool operator==(const IrregularRandomFactoryMetadata&) const = default;
};

}  // namespace nesting
