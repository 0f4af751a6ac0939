// JSON codecs of the analysis of a polygon layout (IrregularPackingAnalysis):
// its per-sheet entries, per-placement entries, contacts between neighbouring
// parts, weakest sheets and reusable-offcut metrics, with the integer box
// (BoundingBox) that sheet and part entries use.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_types/polygons/irregular_packing_analysis.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/polygons/irregular_waste_metrics_json.hpp"

namespace nesting::json {

template <>
struct JsonRecord<BoundingBox> {
  static constexpr std::string_view descriptor = "struct BoundingBox";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<I64>("min_x", &BoundingBox::min_x),
      required<I64>("min_y", &BoundingBox::min_y),
      required<I64>("max_x", &BoundingBox::max_x),
      required<I64>("max_y", &BoundingBox::max_y),
  };
};

template <>
struct JsonRecord<IrregularSheetAnalysis> {
  using S = IrregularSheetAnalysis;
  static constexpr std::string_view descriptor = "struct IrregularSheetAnalysis";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Usize>("sheet_index", &S::sheet_index),
      required<Str>("stock_type_id", &S::stock_type_id),
      optional<Record<BoundingBox>>("occupied_bounds", &S::occupied_bounds),
      required<Usize>("placed_part_count", &S::placed_part_count),
      required<U64>("utilization_ppm", &S::utilization_ppm),
      optional<Str>("opener_part_instance_id", &S::opener_part_instance_id),
  };
};

template <>
struct JsonRecord<IrregularPartAnalysis> {
  using P = IrregularPartAnalysis;
  static constexpr std::string_view descriptor = "struct IrregularPartAnalysis";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Str>("part_instance_id", &P::part_instance_id),
      required<Usize>("part_type_index", &P::part_type_index),
      required<Usize>("sheet_index", &P::sheet_index),
      required<U16>("orientation_id", &P::orientation_id),
      required<Record<BoundingBox>>("bounds", &P::bounds),
  };
};

template <>
struct JsonRecord<PolygonContact> {
  using C = PolygonContact;
  static constexpr std::string_view descriptor = "struct PolygonContact";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Str>("left_part_instance_id", &C::left_part_instance_id),
      required<Str>("right_part_instance_id", &C::right_part_instance_id),
      required<Usize>("sheet_index", &C::sheet_index),
      required<U64>("separation", &C::separation),
      required<U64>("projected_contact_length", &C::projected_contact_length),
  };
};

template <>
struct JsonRecord<IrregularPackingAnalysis> {
  using A = IrregularPackingAnalysis;
  static constexpr std::string_view descriptor = "struct IrregularPackingAnalysis";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Vec<Record<IrregularSheetAnalysis>>>("sheets", &A::sheets),
      required<Vec<Record<IrregularPartAnalysis>>>("parts", &A::parts),
      required<Vec<Record<PolygonContact>>>("contacts", &A::contacts),
      required<Vec<Usize>>("weak_sheet_indices", &A::weak_sheet_indices),
      // A missing "waste" reads as the zero record; null is refused.
      defaulted<Record<IrregularWasteMetrics>>("waste", &A::waste),
  };
};

}  // namespace nesting::json

namespace nesting {

// Text writer of an analysis entry: comma when needed, the key, colon, object.
void serialize_irregular_packing_analysis(json::JsonWriter& writer, std::string_view key,
                                          const IrregularPackingAnalysis& analysis);
// The analysis as an object value (keys sorted once printed).
inline nlohmann::json irregular_packing_analysis_to_value(const IrregularPackingAnalysis& analysis) { return json::to_tree<IrregularPackingAnalysis>(analysis); }
// Inserts the entry "analysis" into an object value under construction.
void serialize_irregular_analysis_entry_to_value(nlohmann::json& object, const IrregularPackingAnalysis& analysis);

inline void write_bounding_box_json(json::JsonWriter& writer, const BoundingBox& box) { json::write<BoundingBox>(writer, box); }
inline nlohmann::json bounding_box_to_value(const BoundingBox& box) { return json::to_tree<BoundingBox>(box); }

// Text readers at the reader's current position.
[[nodiscard]] inline JsonResult<IrregularPackingAnalysis> deserialize_irregular_packing_analysis(
    json::JsonReader& reader) {
  return json::read<IrregularPackingAnalysis>(reader);
}
[[nodiscard]] inline JsonResult<IrregularSheetAnalysis> deserialize_irregular_sheet_analysis(json::JsonReader& reader) {
  return json::read<IrregularSheetAnalysis>(reader);
}
[[nodiscard]] inline JsonResult<IrregularPartAnalysis> deserialize_irregular_part_analysis(json::JsonReader& reader) {
  return json::read<IrregularPartAnalysis>(reader);
}
[[nodiscard]] inline JsonResult<PolygonContact> deserialize_polygon_contact(json::JsonReader& reader) {
  return json::read<PolygonContact>(reader);
}
// A JSON array of sheet indices ("weak_sheet_indices").
[[nodiscard]] JsonResult<std::vector<std::uint64_t>> deserialize_index_list(json::JsonReader& reader);
[[nodiscard]] inline JsonResult<BoundingBox> parse_bounding_box_json(json::JsonReader& reader) {
  return json::read<BoundingBox>(reader);
}
// null gives no box; anything else is read as a box.
[[nodiscard]] inline JsonResult<std::optional<BoundingBox>> deserialize_optional_bounding_box(
    json::JsonReader& reader) {
  return json::read<std::optional<BoundingBox>>(reader);
}

}  // namespace nesting

// Compiled once, in irregular_packing_analysis_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<BoundingBox>;
extern template struct Record<IrregularSheetAnalysis>;
extern template struct Record<IrregularPartAnalysis>;
extern template struct Record<PolygonContact>;
extern template struct Record<IrregularPackingAnalysis>;
}  // namespace nesting::json
