// Box result document codecs: thin entries over the record descriptions of
// box_result.hpp, plus the key matchers of its strict records.
#include "nesting_types/boxes/box_result_json.hpp"

#include <utility>

namespace nesting {

using json::Enum;
using json::Record;
using json::Vec;

void serialize_box_result(json::JsonWriter& writer, std::string_view key, const BoxResult& result) {
  writer.key(key);
  Record<BoxResult>::write(writer, result);
}
// Takes the result over to free it early. An rvalue reference alone moves nothing, so without the
// local object the caller's result would keep its containers until its own end of life. During the
// conversion the records and the tree are both in memory.
nlohmann::json box_result_into_value(BoxResult&& result) {
  BoxResult owned = std::move(result);  // released when this returns
  return Record<BoxResult>::to_value(owned);
}

void serialize_packed_containers_to_value(nlohmann::json& object, const std::vector<PackedContainer>& containers) {
  object["containers"] = Vec<Record<PackedContainer>>::to_value(containers);
}

void serialize_unplaced_items_to_value(nlohmann::json& object, const std::vector<ItemRef>& unplaced) {
  object["unplaced"] = Vec<Record<ItemRef>>::to_value(unplaced);
}

void serialize_packing_metrics_to_value(nlohmann::json& object, const PackingMetrics& metrics) {
  object["metrics"] = Record<PackingMetrics>::to_value(metrics);
}

// Goes through BoxValidation, not the plain ValidationReport record, and
// deserialize_validation_from_value reads with the same codec. The two have to change together, or
// a written report may no longer read back.
void serialize_box_validation_to_value(nlohmann::json& object, const ValidationReport& validation) {
  object["validation"] = json::BoxValidation::to_value(validation);
}
JsonResult<ValidationReport> deserialize_validation_from_value(nlohmann::json value) {
  return json::from_tree_with<json::BoxValidation>(std::move(value));
}

namespace {
// Turns a key into its position in the record's field table. lookup() reports a miss as N, one
// past the last position: with three fields, 0 to 2 are matches and 3 means unknown. The miss has
// to be caught before returning, since a caller using 3 as an index would step outside the table.
// The error text is built from the key and the full key list.
template <class T>
JsonResult<std::size_t> match_field(std::string_view key) {
  const std::size_t index = Record<T>::lookup(key);
  if (index == Record<T>::N) return std::unexpected(JsonError{json::unknown_field_message(key, Record<T>::keys)});
  return index;
}
}  // namespace

JsonResult<std::size_t> match_box_result_field(std::string_view key) { return match_field<BoxResult>(key); }
JsonResult<std::size_t> match_packing_metrics_field(std::string_view key) {
  return match_field<PackingMetrics>(key);
}
// Unlike the field lookup, a miss here is an empty result and not a count, so the index is
// dereferenced only after the test. The index is a position in the names table, which
// enum_from_index maps back to the enumerator.
JsonResult<BoxOrientation> match_box_orientation_variant(std::string_view name) {
  const auto& names = json::JsonEnum<BoxOrientation>::names;
  auto index = json::enum_lookup<BoxOrientation>(name);
  if (!index) return std::unexpected(JsonError{json::unknown_variant_message(name, names)});
  return json::enum_from_index<BoxOrientation>(*index);
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<ItemRef>;
template struct Record<BoxPlacement>;
template struct Record<PackedContainer>;
template struct Record<PackingMetrics>;
template struct Record<BoxResult>;
// The second template argument makes this a separate type from Record<ValidationReport>, so both
// can be instantiated in the library without clashing.
template struct Record<ValidationReport, BoxValidationForm>;
}  // namespace nesting::json
