// JSON codecs of the box result document (BoxResult) and its records
// PackedContainer, BoxPlacement ("struct Placement"), ItemRef, PackingMetrics
// and Validation. Every record of this document refuses keys it does not
// have; every key is required except `entrance_free_volume`, which the
// writers leave out (key and value) when it is absent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_types/boxes/box_result.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/boxes/box_project_json.hpp"

namespace nesting::json {

template <>
struct JsonRecord<ItemRef> {
  static constexpr std::string_view descriptor = "struct ItemRef";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      required<Str>("item_id", &ItemRef::item_id),
      required<Usize>("copy_index", &ItemRef::copy_index),
  };
};

template <>
struct JsonRecord<BoxPlacement> {
  static constexpr std::string_view descriptor = "struct Placement";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      required<Record<ItemRef>>("item", &BoxPlacement::item),
      required<Enum<BoxOrientation>>("orientation", &BoxPlacement::orientation),
      required<Record<Dimensions>>("origin", &BoxPlacement::origin),
  };
};

template <>
struct JsonRecord<PackedContainer> {
  static constexpr std::string_view descriptor = "struct PackedContainer";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      required<Str>("container_id", &PackedContainer::container_id),
      required<Usize>("copy_index", &PackedContainer::copy_index),
      required<Vec<Record<BoxPlacement>>>("placements", &PackedContainer::placements),
  };
};

// `entrance_free_volume` is a required position of the array form (null or
// a number) but may be missing from the object form.
template <>
struct JsonRecord<PackingMetrics> {
  static constexpr std::string_view descriptor = "struct PackingMetrics";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      required<Usize>("packed_items", &PackingMetrics::packed_items),
      required<Usize>("requested_items", &PackingMetrics::requested_items),
      required<Usize>("used_containers", &PackingMetrics::used_containers),
      required<U64>("cost_micros", &PackingMetrics::cost_micros),
      required<U64>("packed_volume", &PackingMetrics::packed_volume),
      required<U64>("container_volume", &PackingMetrics::container_volume),
      required<U64>("unused_volume", &PackingMetrics::unused_volume),
      required<U64>("guaranteed_free_volume", &PackingMetrics::guaranteed_free_volume),
      optional<U64>("entrance_free_volume", &PackingMetrics::entrance_free_volume).omitted_when_default(),
      required<U64>("occupied_extent_volume", &PackingMetrics::occupied_extent_volume),
      required<U64>("packed_weight_grams", &PackingMetrics::packed_weight_grams),
      required<U64>("utilization_ppm", &PackingMetrics::utilization_ppm),
  };
};

// The box result's form of a validation report: it refuses unknown keys and
// names itself "struct Validation" in messages.
struct BoxValidationForm {
  static constexpr std::string_view descriptor = "struct Validation";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      required<Bool>("valid", &ValidationReport::valid),
      required<Vec<Str>>("errors", &ValidationReport::errors),
  };
};
using BoxValidation = Record<ValidationReport, BoxValidationForm>;

template <>
struct JsonRecord<BoxResult> {
  static constexpr std::string_view descriptor = "struct BoxResult";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      required<U32>("schema_version", &BoxResult::schema_version),
      required<Str>("problem_family", &BoxResult::problem_family),
      required<Str>("project_id", &BoxResult::project_id),
      required<Str>("algorithm", &BoxResult::algorithm),
      required<Bool>("complete", &BoxResult::complete),
      required<Vec<Record<PackedContainer>>>("containers", &BoxResult::containers),
      required<Vec<Record<ItemRef>>>("unplaced", &BoxResult::unplaced),
      required<Record<PackingMetrics>>("metrics", &BoxResult::metrics),
      required<BoxValidation>("validation", &BoxResult::validation),
  };
};

}  // namespace nesting::json

namespace nesting {

// ------------------------------------------------------------ BoxResult

// Appends the member `key` holding the result object to an open object.
void serialize_box_result(json::JsonWriter& writer, std::string_view key, const BoxResult& result);
// Value form: an object whose keys the tree keeps in ascending byte order.
inline nlohmann::json box_result_to_value(const BoxResult& result) { return json::to_tree<BoxResult>(result); }
// The same, taking the result over (its strings and lists move into the tree).
nlohmann::json box_result_into_value(BoxResult&& result);
// Reads one result at the reader's position; the caller checks what follows.
[[nodiscard]] inline JsonResult<BoxResult> deserialize_box_result(json::JsonReader& reader) {
  return json::read<BoxResult>(reader);
}
[[nodiscard]] inline JsonResult<BoxResult> deserialize_box_result_from_value(nlohmann::json value) {
  return json::from_tree<BoxResult>(std::move(value));
}

// -------------------------------------------------------- nested records

// Lists: the members `containers` / `unplaced` of an object value.
void serialize_packed_containers_to_value(nlohmann::json& object, const std::vector<PackedContainer>& containers);
[[nodiscard]] inline JsonResult<std::vector<PackedContainer>> deserialize_packed_container(json::JsonReader& reader) {
  return json::read<std::vector<PackedContainer>>(reader);
}
[[nodiscard]] inline JsonResult<std::vector<PackedContainer>> deserialize_packed_container_from_value(
    nlohmann::json value) {
  return json::from_tree<std::vector<PackedContainer>>(std::move(value));
}

inline void write_item_ref_json(json::JsonWriter& writer, const ItemRef& item) { json::write<ItemRef>(writer, item); }
inline nlohmann::json item_ref_to_value(const ItemRef& item) { return json::to_tree<ItemRef>(item); }
void serialize_unplaced_items_to_value(nlohmann::json& object, const std::vector<ItemRef>& unplaced);
[[nodiscard]] inline JsonResult<ItemRef> deserialize_item_ref(json::JsonReader& reader) {
  return json::read<ItemRef>(reader);
}
[[nodiscard]] inline JsonResult<std::vector<ItemRef>> deserialize_item_ref_list(json::JsonReader& reader) {
  return json::read<std::vector<ItemRef>>(reader);
}
[[nodiscard]] inline JsonResult<ItemRef> deserialize_item_ref_from_value(nlohmann::json value) {
  return json::from_tree<ItemRef>(std::move(value));
}
[[nodiscard]] inline JsonResult<std::vector<ItemRef>> deserialize_item_ref_list_from_value(nlohmann::json value) {
  return json::from_tree<std::vector<ItemRef>>(std::move(value));
}

// Appends the metrics object (as a value of the writer's current position).
inline void write_packing_metrics_json(json::JsonWriter& writer, const PackingMetrics& metrics) { json::write<PackingMetrics>(writer, metrics); }
// Inserts the member `metrics` into an object value.
void serialize_packing_metrics_to_value(nlohmann::json& object, const PackingMetrics& metrics);
[[nodiscard]] inline JsonResult<PackingMetrics> deserialize_packing_metrics(json::JsonReader& reader) {
  return json::read<PackingMetrics>(reader);
}
[[nodiscard]] inline JsonResult<PackingMetrics> deserialize_packing_metrics_from_value(nlohmann::json value) {
  return json::from_tree<PackingMetrics>(std::move(value));
}
// A JSON array of metrics objects, in array order.
[[nodiscard]] inline JsonResult<std::vector<PackingMetrics>> deserialize_packing_metrics_list(
    json::JsonReader& reader) {
  return json::read<std::vector<PackingMetrics>>(reader);
}

// Inserts the member `validation` into an object value.
void serialize_box_validation_to_value(nlohmann::json& object, const ValidationReport& validation);
[[nodiscard]] JsonResult<ValidationReport> deserialize_validation_from_value(nlohmann::json value);

// ------------------------------------------------------- key matching

// Field position of a key in written order; a key that names no field is
// refused with the unknown-field message (no position).
[[nodiscard]] JsonResult<std::size_t> match_box_result_field(std::string_view key);
[[nodiscard]] JsonResult<std::size_t> match_packing_metrics_field(std::string_view key);
// Orientation code of a name; another name gives the unknown-variant message.
[[nodiscard]] JsonResult<BoxOrientation> match_box_orientation_variant(std::string_view name);

}  // namespace nesting

// Compiled once, in box_result_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<ItemRef>;
extern template struct Record<BoxPlacement>;
extern template struct Record<PackedContainer>;
extern template struct Record<PackingMetrics>;
extern template struct Record<BoxResult>;
extern template struct Record<ValidationReport, BoxValidationForm>;
}  // namespace nesting::json
