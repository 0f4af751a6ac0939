// JSON codecs of the polygon Random Factory metadata: the parameters a
// generated polygon order was made with, kept under "random_factory" of a
// polygon project (null when the order was not generated).
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "nesting_types/polygons/random_factory_metadata.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"

namespace nesting::json {

template <>
struct JsonEnum<RandomFactoryPreset> {
  static constexpr std::array<std::string_view, 3> names{"small", "medium", "large"};
};

template <>
struct JsonRecord<IrregularRandomFactoryMetadata> {
  using M = IrregularRandomFactoryMetadata;
  static constexpr std::string_view descriptor = "struct IrregularRandomFactoryMetadata";
  static constexpr auto fields = std::tuple{
      required<Enum<RandomFactoryPreset>>("preset", &M::preset),
      required<U64>("seed", &M::seed),
      required<U64>("part_type_count", &M::part_type_count),
      required<U32>("quantity_min", &M::quantity_min),
      required<U32>("quantity_max", &M::quantity_max),
      required<U8>("concave_percent", &M::concave_percent),
      required<U64>("minimum_part_size", &M::minimum_part_size),
      required<U64>("maximum_part_size", &M::maximum_part_size),
  };
};

}  // namespace nesting::json

namespace nesting {

// The value of a "random_factory" entry: null gives absent.
[[nodiscard]] inline JsonResult<std::optional<IrregularRandomFactoryMetadata>>
deserialize_irregular_random_factory_metadata(json::JsonReader& reader) {
  return json::read<std::optional<IrregularRandomFactoryMetadata>>(reader);
}
[[nodiscard]] inline JsonResult<std::optional<IrregularRandomFactoryMetadata>>
deserialize_irregular_random_factory_metadata_from_value(nlohmann::json value) {
  return json::from_tree<std::optional<IrregularRandomFactoryMetadata>>(std::move(value));
}

[[nodiscard]] inline JsonResult<RandomFactoryPreset> deserialize_random_factory_preset(json::JsonReader& reader) {
  return json::read<RandomFactoryPreset>(reader);
}
[[nodiscard]] inline JsonResult<RandomFactoryPreset> deserialize_random_factory_preset_from_value(
    nlohmann::json value) {
  return json::from_tree<RandomFactoryPreset>(std::move(value));
}

// The whole "random_factory" entry of a project: key, then null or the record.
void serialize_irregular_random_factory_metadata(json::JsonWriter& writer,
                                                 const std::optional<IrregularRandomFactoryMetadata>& metadata);
void serialize_irregular_random_factory_metadata_to_value(
    nlohmann::json& object, const std::optional<IrregularRandomFactoryMetadata>& metadata);

}  // namespace nesting

// Compiled once, in random_factory_metadata_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<IrregularRandomFactoryMetadata>;
}  // namespace nesting::json
