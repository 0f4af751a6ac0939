// JSON codecs of the figures of a rectangle layout: its metrics
// (SolveMetrics), the guillotine cut plan of each sheet (SheetCutPlan with its
// GuillotineCut entries and CutAxis). Text and tree readers and writers, all
// derived from the record descriptions below. The validation report's codecs,
// which every layout document carries, come with this header.
#pragma once

#include <array>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_types/rectangles/solve_metrics.hpp"
#include "nesting_types/validation_report_json.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"

namespace nesting::json {

template <>
struct JsonEnum<CutAxis> {
  static constexpr std::array<std::string_view, 2> names{"vertical", "horizontal"};
};

// Counts are read with the type word "usize", measures with "u64"; the first
// nine fields are required, the last seven read as 0 when absent.
template <>
struct JsonRecord<SolveMetrics> {
  using M = SolveMetrics;
  static constexpr std::string_view descriptor = "struct SolveMetrics";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Usize>("requested_part_count", &M::requested_part_count),
      required<Usize>("placed_part_count", &M::placed_part_count),
      required<Usize>("used_sheet_count", &M::used_sheet_count),
      required<U64>("purchased_area", &M::purchased_area),
      required<U64>("placed_part_area", &M::placed_part_area),
      required<U64>("waste_area", &M::waste_area),
      required<U64>("material_cost_micros", &M::material_cost_micros),
      required<U64>("utilization_ppm", &M::utilization_ppm),
      required<U64>("estimated_part_perimeter", &M::estimated_part_perimeter),
      defaulted<U64>("estimated_cut_length", &M::estimated_cut_length),
      defaulted<U64>("common_line_length", &M::common_line_length),
      defaulted<Usize>("pierce_count", &M::pierce_count),
      defaulted<Usize>("guillotine_sheet_count", &M::guillotine_sheet_count),
      defaulted<Usize>("used_remnant_count", &M::used_remnant_count),
      defaulted<Usize>("purchased_sheet_count", &M::purchased_sheet_count),
      defaulted<U64>("estimated_cut_time_ms", &M::estimated_cut_time_ms),
  };
};

template <>
struct JsonRecord<GuillotineCut> {
  using G = GuillotineCut;
  static constexpr std::string_view descriptor = "struct GuillotineCut";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Usize>("sequence", &G::sequence),
      required<Usize>("depth", &G::depth),
      required<Enum<CutAxis>>("axis", &G::axis),
      required<U64>("position", &G::position),
      required<U64>("span_start", &G::span_start),
      required<U64>("span_end", &G::span_end),
  };
};

template <>
struct JsonRecord<SheetCutPlan> {
  using P = SheetCutPlan;
  static constexpr std::string_view descriptor = "struct SheetCutPlan";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Usize>("sheet_index", &P::sheet_index),
      required<Bool>("guillotine_feasible", &P::guillotine_feasible),
      required<Vec<Record<GuillotineCut>>>("cuts", &P::cuts),
      required<U64>("guillotine_cut_length", &P::guillotine_cut_length),
      required<U64>("common_line_length", &P::common_line_length),
  };
};

}  // namespace nesting::json

namespace nesting {

// ----------------------------------------------------------- metrics

// Writes the entry "metrics" (comma when needed, key, object).
void serialize_solve_metrics(json::JsonWriter& writer, const SolveMetrics& metrics);
// Inserts the entry "metrics" into an object value under construction.
void serialize_solve_metrics_to_value(nlohmann::json& object, const SolveMetrics& metrics);
// Readers at the reader's position / of a tree (consumed); object or array form.
[[nodiscard]] inline JsonResult<SolveMetrics> deserialize_solve_metrics(json::JsonReader& r) {
  return json::read<SolveMetrics>(r);
}
[[nodiscard]] inline JsonResult<SolveMetrics> deserialize_solve_metrics_from_value(nlohmann::json v) {
  return json::from_tree<SolveMetrics>(std::move(v));
}

// --------------------------------------------------------- cut plans

// Writes the entry "cut_plans" as an array of plan objects ([] when empty).
void serialize_cut_plans(json::JsonWriter& writer, const std::vector<SheetCutPlan>& plans);
void serialize_cut_plans_to_value(nlohmann::json& object, const std::vector<SheetCutPlan>& plans);
// Read the whole "cut_plans" array; each element in object or array form.
[[nodiscard]] inline JsonResult<std::vector<SheetCutPlan>> deserialize_sheet_cut_plan(json::JsonReader& r) {
  return json::read<std::vector<SheetCutPlan>>(r);
}
[[nodiscard]] inline JsonResult<std::vector<SheetCutPlan>> deserialize_sheet_cut_plan_from_value(nlohmann::json v) {
  return json::from_tree<std::vector<SheetCutPlan>>(std::move(v));
}
// Read a "cuts" array of GuillotineCut.
[[nodiscard]] inline JsonResult<std::vector<GuillotineCut>> deserialize_guillotine_cut_list(json::JsonReader& r) {
  return json::read<std::vector<GuillotineCut>>(r);
}
[[nodiscard]] inline JsonResult<std::vector<GuillotineCut>> deserialize_guillotine_cut_list_from_value(
    nlohmann::json v) {
  return json::from_tree<std::vector<GuillotineCut>>(std::move(v));
}
// One CutAxis: the name string or the one-key object {"name": null}.
[[nodiscard]] inline JsonResult<CutAxis> deserialize_cut_axis(json::JsonReader& r) { return json::read<CutAxis>(r); }
[[nodiscard]] inline JsonResult<CutAxis> deserialize_cut_axis_from_value(nlohmann::json v) {
  return json::from_tree<CutAxis>(std::move(v));
}

}  // namespace nesting

// Compiled once, in solve_metrics_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<SolveMetrics>;
extern template struct Record<GuillotineCut>;
extern template struct Record<SheetCutPlan>;
}  // namespace nesting::json
