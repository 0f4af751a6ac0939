// JSON codecs of the two offcut records of a rectangle layout: the reusable
// waste metrics (ReusableWasteMetrics) and the waste objective a job is
// submitted with (WasteOptimization, with its enumeration WasteObjective).
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "nesting_types/rectangles/reusable_waste.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"

namespace nesting::json {

template <>
struct JsonEnum<WasteObjective> {
  static constexpr std::array<std::string_view, 2> names{"minimum_material", "reusable_remnant"};
};

// The sheet index may be null or missing (also at the end of a short array),
// x and y read as 0 when missing (null refused); the rest is required.
template <>
struct JsonRecord<ReusableWasteMetrics> {
  using W = ReusableWasteMetrics;
  static constexpr std::string_view descriptor = "struct ReusableWasteMetrics";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<U64>("reusable_area_score", &W::reusable_area_score),
      required<U64>("largest_reusable_rect_area", &W::largest_reusable_rect_area),
      required<U64>("largest_reusable_rect_width", &W::largest_reusable_rect_width),
      required<U64>("largest_reusable_rect_height", &W::largest_reusable_rect_height),
      optional_trailing<Usize>("largest_reusable_rect_sheet_index", &W::largest_reusable_rect_sheet_index),
      defaulted<U64>("largest_reusable_rect_x", &W::largest_reusable_rect_x),
      defaulted<U64>("largest_reusable_rect_y", &W::largest_reusable_rect_y),
      required<Usize>("sheets_with_reusable_area", &W::sheets_with_reusable_area),
      required<U64>("fragmented_waste_area", &W::fragmented_waste_area),
      required<U64>("minimum_reusable_width", &W::minimum_reusable_width),
      required<U64>("minimum_reusable_height", &W::minimum_reusable_height),
  };
};

template <>
struct JsonRecord<WasteOptimization> {
  using O = WasteOptimization;
  static constexpr std::string_view descriptor = "struct WasteOptimization";
  static constexpr auto fields = std::tuple{
      required<Enum<WasteObjective>>("objective", &O::objective),
      required<U64>("minimum_reusable_width", &O::minimum_reusable_width),
      required<U64>("minimum_reusable_height", &O::minimum_reusable_height),
  };
};

}  // namespace nesting::json

namespace nesting {

// Writes one entry with the given key and the metrics object as its value.
void serialize_reusable_waste_metrics(json::JsonWriter& writer, std::string_view key,
                                      const ReusableWasteMetrics& metrics);
// The metrics object as a tree.
nlohmann::json reusable_waste_metrics_to_value(const ReusableWasteMetrics& metrics);
// Inserts "largest_reusable_rect_sheet_index": the number, or null when there is none.
void serialize_reusable_rect_sheet_index_to_value(nlohmann::json& object, const std::optional<std::uint64_t>& index);
// Reads one metrics record (object or array form) at the reader's position.
[[nodiscard]] inline JsonResult<ReusableWasteMetrics> deserialize_reusable_waste_metrics(json::JsonReader& r) {
  return json::read<ReusableWasteMetrics>(r);
}

// Writes the entry "waste_optimization" with its object.
void serialize_waste_optimization(json::JsonWriter& writer, const WasteOptimization& waste);
[[nodiscard]] inline JsonResult<WasteOptimization> deserialize_waste_optimization(json::JsonReader& r) {
  return json::read<WasteOptimization>(r);
}
[[nodiscard]] inline JsonResult<WasteObjective> deserialize_waste_objective(json::JsonReader& r) {
  return json::read<WasteObjective>(r);
}

}  // namespace nesting

// Compiled once, in reusable_waste_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<ReusableWasteMetrics>;
extern template struct Record<WasteOptimization>;
}  // namespace nesting::json
