// JSON codecs of the stored result of a polygon job (IrregularSolveJobResult,
// 17 keys) and of its PackingSolver comparison run (IrregularPackingSolverRun,
// 10 keys). The job result is written and read as text by the store; the run
// also has a value writer for the selected-run document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "nesting_types/polygons/irregular_job_result.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/polygons/irregular_packing_analysis_json.hpp"
#include "nesting_types/polygons/irregular_search_diagnostics_json.hpp"
#include "nesting_types/polygons/irregular_solve_result_json.hpp"
#include "nesting_types/jobs/job_enums_json.hpp"

namespace nesting::json {

template <>
struct JsonRecord<IrregularPackingSolverRun> {
  using P = IrregularPackingSolverRun;
  static constexpr std::string_view descriptor = "struct IrregularPackingSolverRun";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      defaulted<Bool>("time_limit_reached", &P::time_limit_reached),
      defaulted<Str>("objective", &P::objective),
      defaulted<U64>("integer_grid_guard_units", &P::integer_grid_guard_units),
      defaulted<U64>("requested_time_limit_ms", &P::requested_time_limit_ms),
      required<Record<IrregularSolveResult>>("result", &P::result),
      required<Record<IrregularPackingAnalysis>>("analysis", &P::analysis),
      required<U64>("runtime_ms", &P::runtime_ms),
      required<U64>("time_limit_seconds", &P::time_limit_seconds),
      required<Usize>("snapped_coordinate_count", &P::snapped_coordinate_count),
      required<U64>("maximum_snap_delta_microunits", &P::maximum_snap_delta_microunits),
  };
};

template <>
struct JsonRecord<IrregularSolveJobResult> {
  using J = IrregularSolveJobResult;
  static constexpr std::string_view descriptor = "struct IrregularSolveJobResult";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Str>("project_id", &J::project_id),
      required<Enum<SolveProfile>>("profile", &J::profile),
      required<U64>("seed", &J::seed),
      // The key is required; null is a missing baseline.
      required<Opt<Record<IrregularSolveResult>>>("baseline", &J::baseline),
      required<Record<IrregularSolveResult>>("refined", &J::refined),
      required<Record<IrregularPackingAnalysis>>("baseline_analysis", &J::baseline_analysis),
      required<Record<IrregularPackingAnalysis>>("refined_analysis", &J::refined_analysis),
      required<Record<IrregularDecodeDiagnostics>>("baseline_diagnostics", &J::baseline_diagnostics),
      required<Record<IrregularDecodeDiagnostics>>("refined_diagnostics", &J::refined_diagnostics),
      required<Usize>("candidate_states", &J::candidate_states),
      required<Usize>("local_search_evaluations", &J::local_search_evaluations),
      defaulted<U64>("refined_runtime_ms", &J::refined_runtime_ms),
      optional_trailing<Record<IrregularPackingSolverRun>>("packing_solver", &J::packing_solver),
      optional_trailing<Str>("packing_solver_error", &J::packing_solver_error),
      defaulted<Enum<SearchStatus>>("search_status", &J::search_status),
      defaulted<Record<IrregularSearchDiagnostics>>("search_diagnostics", &J::search_diagnostics),
      required<Bool>("cancelled", &J::cancelled),
  };
};

}  // namespace nesting::json

namespace nesting {

// The whole document as compact JSON text, the 17 keys in declared order.
inline std::string write_irregular_solve_job_result_json(const IrregularSolveJobResult& result) { return json::write<IrregularSolveJobResult>(result); }
// Reads one whole document; only whitespace may follow it.
[[nodiscard]] inline JsonResult<IrregularSolveJobResult> parse_irregular_solve_job_result_json(std::string_view text) {
  return json::read<IrregularSolveJobResult>(text);
}

// Writes the entry "packing_solver": null when there is no run, else the
// 10-key object.
void serialize_irregular_packing_solver_run(json::JsonWriter& writer,
                                            const std::optional<IrregularPackingSolverRun>& run);
// Reads null as no run, otherwise the run (object or array form).
[[nodiscard]] inline JsonResult<std::optional<IrregularPackingSolverRun>> deserialize_irregular_packing_solver_run(
    json::JsonReader& reader) {
  return json::read<std::optional<IrregularPackingSolverRun>>(reader);
}
// The run as an object value (keys sorted once printed).
inline nlohmann::json irregular_packing_solver_run_to_value(const IrregularPackingSolverRun& run) { return json::to_tree<IrregularPackingSolverRun>(run); }

}  // namespace nesting

// Compiled once, in irregular_job_result_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<IrregularPackingSolverRun>;
extern template struct Record<IrregularSolveJobResult>;
}  // namespace nesting::json
