// JSON codecs of the rectangle result document (SolveResultWire) and its
// nested records SheetLayout and Placement. The document adds three constant
// header keys (schema_version 2, problem_family "sheet_2d", geometry_mode
// "rectangular") that every writer writes and every reader checks after the
// whole document has been read.
#pragma once

#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_types/rectangles/solve_result.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/record.hpp"

namespace nesting::json {

template <>
struct JsonRecord<Placement> {
  using P = Placement;
  static constexpr std::string_view descriptor = "struct Placement";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Str>("part_instance_id", &P::part_instance_id),
      required<Str>("part_type_id", &P::part_type_id),
      required<Str>("label", &P::label),
      required<U64>("x", &P::x),
      required<U64>("y", &P::y),
      required<U64>("width", &P::width),
      required<U64>("height", &P::height),
      required<Bool>("rotated", &P::rotated),
      optional_trailing<Str>("order_id", &P::order_id),
  };
};

template <>
struct JsonRecord<SheetLayout> {
  using S = SheetLayout;
  static constexpr std::string_view descriptor = "struct SheetLayout";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Usize>("sheet_index", &S::sheet_index),
      required<U32>("stock_instance_index", &S::stock_instance_index),
      required<Str>("stock_type_id", &S::stock_type_id),
      optional_trailing<Str>("material_id", &S::material_id),
      optional_trailing<Str>("source_remnant_id", &S::source_remnant_id),
      required<U64>("width", &S::width),
      required<U64>("height", &S::height),
      required<Vec<Record<Placement>>>("placements", &S::placements),
  };
};

// The whole document as a codec, for use as a member of other documents
// (the job result's "baselines", "baseline" and "refined"). Its text reader
// reports a failed header check with the position reached after the
// document's closing bracket.
struct SolveResultCodec {
  using value_type = SolveResultWire;
  [[nodiscard]] static JsonStatus read(JsonReader& r, SolveResultWire& out);
  [[nodiscard]] static JsonStatus from_value(nlohmann::json&& value, SolveResultWire& out);
  static void write(JsonWriter& w, const SolveResultWire& v);
  static nlohmann::json to_value(const SolveResultWire& v);
};

}  // namespace nesting::json

namespace nesting {

// Appends the document (header first, then the seven members) as compact text.
void serialize_solve_result_wire(json::JsonWriter& writer, const SolveResultWire& result);
// Writes the entry "refined" with the document as its value.
void serialize_refined_result_entry(json::JsonWriter& writer, const SolveResultWire& result);
// The document as a tree (object keys kept in ascending byte order).
nlohmann::json solve_result_to_value(const SolveResultWire& result);

// Reads one document at the reader's position (object or array form), then
// checks the header: "unsupported result schema version {}; expected 2",
// "rectangular result requires problem_family sheet_2d", "rectangular result
// requires geometry_mode rectangular" (in this order; these messages carry
// no position).
[[nodiscard]] JsonResult<SolveResultWire> deserialize_solve_result_wire(json::JsonReader& reader);
// The same from a tree (consumed).
[[nodiscard]] JsonResult<SolveResultWire> deserialize_solve_result_wire_from_value(nlohmann::json value);
// Reads a JSON array of documents.
[[nodiscard]] JsonResult<std::vector<SolveResultWire>> deserialize_solve_result_list(json::JsonReader& reader);

}  // namespace nesting

// Compiled once, in solve_result_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<Placement>;
extern template struct Record<SheetLayout>;
}  // namespace nesting::json
