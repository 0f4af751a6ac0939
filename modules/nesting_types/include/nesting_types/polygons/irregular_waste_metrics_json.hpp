// JSON codecs of the reusable-offcut summary of a polygon layout
// (IrregularWasteMetrics), the "waste" member of the polygon layout analysis.
// Doubled areas are written as strings of decimal digits.
#pragma once

#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "nesting_types/polygons/irregular_waste_metrics.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"

namespace nesting::json {

template <>
struct JsonRecord<IrregularWasteMetrics> {
  using W = IrregularWasteMetrics;
  static constexpr std::string_view descriptor = "struct IrregularWasteMetrics";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<U128>("reusable_area_score_twice", &W::reusable_area_score_twice),
      required<U128>("largest_reusable_rect_area_twice", &W::largest_reusable_rect_area_twice),
      defaulted<U128>("largest_reusable_rect_area_upper_bound_twice",
                      &W::largest_reusable_rect_area_upper_bound_twice),
      defaulted<Bool>("largest_reusable_rect_certified", &W::largest_reusable_rect_certified),
      required<U64>("largest_reusable_rect_width", &W::largest_reusable_rect_width),
      required<U64>("largest_reusable_rect_height", &W::largest_reusable_rect_height),
      optional_trailing<Usize>("largest_reusable_rect_sheet_index", &W::largest_reusable_rect_sheet_index),
      defaulted<I64>("largest_reusable_rect_x", &W::largest_reusable_rect_x),
      defaulted<I64>("largest_reusable_rect_y", &W::largest_reusable_rect_y),
      required<Usize>("sheets_with_reusable_area", &W::sheets_with_reusable_area),
      required<U128>("fragmented_waste_area_twice", &W::fragmented_waste_area_twice),
      required<U128>("occupied_extent_area_twice", &W::occupied_extent_area_twice),
      required<U64>("minimum_reusable_width", &W::minimum_reusable_width),
      required<U64>("minimum_reusable_height", &W::minimum_reusable_height),
  };
};

}  // namespace nesting::json

namespace nesting {

// Text writer of the "waste" entry of an analysis object (comma when needed,
// key, colon, the 14-field object).
void serialize_irregular_waste_metrics(json::JsonWriter& writer, const IrregularWasteMetrics& waste);
// Inserts the "waste" entry into an analysis object value under construction.
void serialize_irregular_waste_metrics_to_value(nlohmann::json& object, const IrregularWasteMetrics& waste);
// Text reader (object or array form) at the reader's current position.
[[nodiscard]] inline JsonResult<IrregularWasteMetrics> deserialize_irregular_waste_metrics(json::JsonReader& reader) {
  return json::read<IrregularWasteMetrics>(reader);
}

}  // namespace nesting

// Compiled once, in irregular_waste_metrics_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<IrregularWasteMetrics>;
}  // namespace nesting::json
