// JSON codecs of the box project document (BoxProject) and its records
// BoxItem, ContainerType, Dimensions, EntranceFace, BoxOrientation and
// SupportPolicy (tagged by "mode"). Every record of this document refuses
// keys it does not have. "entrance" is left out when the project has none,
// "support" when it is full_base. Domain ranges are the box validation's.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"

namespace nesting::json {

template <>
struct JsonEnum<EntranceFace> {
  static constexpr std::array<std::string_view, 4> names{"x_max", "x_min", "y_max", "y_min"};
};
template <>
struct JsonEnum<BoxOrientation> {
  static constexpr std::array<std::string_view, 6> names{"xyz", "yxz", "zyx", "yzx", "xzy", "zxy"};
};

template <>
struct JsonRecord<Dimensions> {
  static constexpr std::string_view descriptor = "struct Dimensions";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      required<U64>("x", &Dimensions::x),
      required<U64>("y", &Dimensions::y),
      required<U64>("z", &Dimensions::z),
  };
};

// full_base and none ignore every entry beside "mode"; the body of
// partial_base refuses keys other than its own.
template <>
struct JsonRecord<SupportFullBase> {
  static constexpr std::string_view descriptor = "struct variant SupportPolicy::FullBase";
  static constexpr auto fields = std::tuple{};
};
template <>
struct JsonRecord<SupportNone> {
  static constexpr std::string_view descriptor = "struct variant SupportPolicy::None";
  static constexpr auto fields = std::tuple{};
};
template <>
struct JsonRecord<SupportPartialBase> {
  static constexpr std::string_view descriptor = "struct variant SupportPolicy::PartialBase";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::tuple{required<U8>("minimum_area_percent", &SupportPartialBase::minimum_area_percent)};
};
template <>
struct JsonUnion<SupportPolicy> {
  static constexpr std::string_view name = "SupportPolicy";
  static constexpr std::string_view tag = "mode";
  static constexpr std::array<std::string_view, 3> names{"full_base", "none", "partial_base"};
};

using SupportPolicyCodec = Union<SupportPolicy>;

template <>
struct JsonRecord<BoxItem> {
  static constexpr std::string_view descriptor = "struct BoxItem";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      required<Str>("id", &BoxItem::id),
      required<Str>("label", &BoxItem::label),
      required<Record<Dimensions>>("dimensions", &BoxItem::dimensions),
      required<Usize>("quantity", &BoxItem::quantity),
      required<U64>("weight_grams", &BoxItem::weight_grams),
      required<Vec<Enum<BoxOrientation>>>("orientations", &BoxItem::orientations),
  };
};

template <>
struct JsonRecord<ContainerType> {
  static constexpr std::string_view descriptor = "struct ContainerType";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      required<Str>("id", &ContainerType::id),
      required<Record<Dimensions>>("dimensions", &ContainerType::dimensions),
      required<Usize>("quantity", &ContainerType::quantity),
      required<U64>("cost_micros", &ContainerType::cost_micros),
      required<U64>("max_weight_grams", &ContainerType::max_weight_grams),
  };
};

template <>
struct JsonRecord<BoxProject> {
  static constexpr std::string_view descriptor = "struct BoxProject";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      required<U32>("schema_version", &BoxProject::schema_version),
      required<Str>("problem_family", &BoxProject::problem_family),
      required<Str>("unit", &BoxProject::unit),
      required<Str>("id", &BoxProject::id),
      optional_trailing<Enum<EntranceFace>>("entrance", &BoxProject::entrance).omitted_when_default(),
      defaulted<SupportPolicyCodec>("support", &BoxProject::support).omitted_when_default(),
      required<Vec<Record<BoxItem>>>("items", &BoxProject::items),
      required<Vec<Record<ContainerType>>>("containers", &BoxProject::containers),
  };
};

}  // namespace nesting::json

namespace nesting {

// Whole document: the body, then only whitespace up to the end of the text.
[[nodiscard]] JsonResult<BoxProject> parse_box_project_json(std::string_view text);
// The body from a reader positioned before it; the caller decides what may follow.
[[nodiscard]] inline JsonResult<BoxProject> parse_box_project_body(json::JsonReader& reader) {
  return json::read<BoxProject>(reader);
}
[[nodiscard]] inline JsonResult<BoxProject> deserialize_box_project_from_value(nlohmann::json value) {
  return json::from_tree<BoxProject>(std::move(value));
}
// Appends the compact JSON text of the project to `out`.
void write_box_project_json(const BoxProject& project, std::string& out);
inline nlohmann::json box_project_to_value(const BoxProject& project) { return json::to_tree<BoxProject>(project); }

[[nodiscard]] inline JsonResult<BoxItem> deserialize_box_item(json::JsonReader& reader) {
  return json::read<BoxItem>(reader);
}
[[nodiscard]] inline JsonResult<BoxItem> deserialize_box_item_from_value(nlohmann::json value) {
  return json::from_tree<BoxItem>(std::move(value));
}
[[nodiscard]] inline JsonResult<ContainerType> deserialize_container_type(json::JsonReader& reader) {
  return json::read<ContainerType>(reader);
}
[[nodiscard]] inline JsonResult<ContainerType> deserialize_container_type_from_value(nlohmann::json value) {
  return json::from_tree<ContainerType>(std::move(value));
}
[[nodiscard]] inline JsonResult<Dimensions> deserialize_dimensions(json::JsonReader& reader) {
  return json::read<Dimensions>(reader);
}
[[nodiscard]] inline JsonResult<Dimensions> deserialize_dimensions_from_value(nlohmann::json value) {
  return json::from_tree<Dimensions>(std::move(value));
}
// null gives no entrance face.
[[nodiscard]] inline JsonResult<std::optional<EntranceFace>> deserialize_entrance_face(json::JsonReader& reader) {
  return json::read<std::optional<EntranceFace>>(reader);
}
[[nodiscard]] inline JsonResult<std::optional<EntranceFace>> deserialize_entrance_face_from_value(
    nlohmann::json value) {
  return json::from_tree<std::optional<EntranceFace>>(std::move(value));
}
[[nodiscard]] inline JsonResult<BoxOrientation> deserialize_box_orientation(json::JsonReader& reader) {
  return json::read<BoxOrientation>(reader);
}
[[nodiscard]] inline JsonResult<BoxOrientation> deserialize_box_orientation_from_value(nlohmann::json value) {
  return json::from_tree<BoxOrientation>(std::move(value));
}
[[nodiscard]] inline JsonResult<SupportPolicy> deserialize_support_policy(json::JsonReader& reader) {
  return json::read<SupportPolicy>(reader);
}
[[nodiscard]] inline JsonResult<SupportPolicy> deserialize_support_policy_from_value(nlohmann::json value) {
  return json::from_tree<SupportPolicy>(std::move(value));
}

// Writes the member `key` with the Dimensions object {"x":..,"y":..,"z":..}.
void serialize_dimensions(json::JsonWriter& writer, std::string_view key, const Dimensions& dimensions);
void serialize_dimensions_to_value(nlohmann::json& object, std::string_view key, const Dimensions& dimensions);
// The three-letter name of an orientation as a string value.
inline nlohmann::json box_orientation_name_value(BoxOrientation orientation) { return json::to_tree<BoxOrientation>(orientation); }
// Inserts "entrance" only when there is an entrance face.
void serialize_entrance_to_value(nlohmann::json& object, const std::optional<EntranceFace>& entrance);
// Inserts "support" only when the policy is not full_base.
void serialize_support_policy_to_value(nlohmann::json& object, const SupportPolicy& support);
void serialize_box_items_to_value(nlohmann::json& object, const std::vector<BoxItem>& items);
void serialize_container_types_to_value(nlohmann::json& object, const std::vector<ContainerType>& containers);

}  // namespace nesting

// Compiled once, in box_project_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<Dimensions>;
extern template struct Record<SupportFullBase>;
extern template struct Record<SupportNone>;
extern template struct Record<SupportPartialBase>;
extern template struct Union<SupportPolicy>;
extern template struct Record<BoxItem>;
extern template struct Record<ContainerType>;
extern template struct Record<BoxProject>;
}  // namespace nesting::json
