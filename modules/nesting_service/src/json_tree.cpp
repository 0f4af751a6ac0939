// Documents held as JSON trees: text into trees, element conversions, the
// rectangle PackingSolver external-run tree and the analysis of a selected
// rectangle run.
#include "nesting_service/json_tree.hpp"

#include <cmath>
#include <utility>

#include "nesting_core/metrics.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/boxes/box_project_json.hpp"
#include "nesting_types/polygons/irregular_packing_analysis_json.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"
#include "nesting_types/polygons/irregular_solve_result_json.hpp"
#include "nesting_types/rectangles/reusable_waste_json.hpp"
#include "nesting_types/rectangles/solve_result_json.hpp"

namespace nesting {

JsonResult<nlohmann::json> parse_json_tree(std::string_view text) {
  return json::parse_document<json::Free>(text);
}

nlohmann::json string_list_to_value(const std::vector<std::string>& strings) {
  return json::Vec<json::Str>::to_value(strings);
}
// The text is copied into the tree, so the viewed characters need not outlive the call.
nlohmann::json string_value_from_str(std::string_view text) { return nlohmann::json(std::string(text)); }

// Builds the tree member by member from the run; the engine name and the partitioning text are
// fixed strings that do not depend on it.
nlohmann::json rectangle_external_run_to_value(const RectangleExternalRun& run) {
  nlohmann::json tree = nlohmann::json::object();
  json::insert_member(tree, "time_limit_reached", run.time_limit_reached);
  json::insert_member(tree, "executable_sha256", string_value_from_str(run.executable_sha256));
  json::insert_member(tree, "upstream_commit", string_value_from_str(run.upstream_commit));
  json::insert_member(tree, "runtime_target", string_value_from_str(run.runtime_target));
  json::insert_member(tree, "certificate_sha256", string_list_to_value(run.certificate_sha256));
  // An absent limit is passed on as an explicit null, which read_external_run_limits reads back as
  // no limit. Both branches are wrapped as JSON values so that the conditional has one type.
  json::insert_member(tree, "time_limit_seconds",
      run.time_limit_seconds ? nlohmann::json(*run.time_limit_seconds) : nlohmann::json(nullptr));
  json::insert_member(tree, "runtime_ms", run.runtime_ms);
  json::insert_member(tree, "engine", "packingsolver_rectangle");
  json::insert_member(tree, "material_partitioning", "specific materials first, remaining stock for unspecified parts");
  return tree;
}

// Reads leniently: a missing tree, a non-object or a member of the wrong type leaves that limit at
// its default instead of reporting an error. For time_limit_seconds, 60 and 60.0 both give 60.0,
// while -5, null and "60" give nothing.
ExternalRunLimits read_external_run_limits(const std::optional<nlohmann::json>& external) {
  ExternalRunLimits limits;
  if (!external || !external->is_object()) return limits;
  // The object check above must come first, because get_ref throws on a value of another type.
  const auto& o = external->get_ref<const nlohmann::json::object_t&>();
  if (auto it = o.find("time_limit_seconds"); it != o.end()) {
    const auto& v = it->second;
    // Unsigned is tested first because is_number_integer also holds for unsigned values; read as
    // signed, 2^63 or more would turn negative and be dropped.
    if (v.is_number_unsigned()) {
      limits.time_limit_seconds = static_cast<double>(v.get_ref<const nlohmann::json::number_unsigned_t&>());
    } else if (v.is_number_integer()) {
      const auto i = v.get_ref<const nlohmann::json::number_integer_t&>();
      // A tree built in memory from a signed integer keeps the signed type even when it is not
      // negative, so both signs can arrive here.
      if (i >= 0) limits.time_limit_seconds = static_cast<double>(i);
    } else if (v.is_number_float()) {
      const double f = v.get_ref<const nlohmann::json::number_float_t&>();
      // Fractions such as 0.5 are kept; the finite test rejects infinity, which would pass the
      // comparison with zero.
      if (std::isfinite(f) && f >= 0.0) limits.time_limit_seconds = f;
    }
  }
  // Taken independently of the time limit; a number such as 1 does not count as true.
  if (auto it = o.find("time_limit_reached"); it != o.end() && it->second.is_boolean())
    limits.time_limit_reached = it->second.get_ref<const nlohmann::json::boolean_t&>();
  return limits;
}

// Converts a copy of the solution into a typed result, leaving the caller's tree untouched, and
// computes the waste metrics from its sheets and the project. A solution that cannot be read
// returns the reader's error before anything is computed.
JsonResult<nlohmann::json> selected_rectangle_analysis_value(const NestingProjectWire& project,
                                                             const nlohmann::json& solution) {
  auto result = deserialize_solve_result_wire_from_value(nlohmann::json(solution));
  if (!result) return std::unexpected(std::move(result.error()));
  const ReusableWasteMetrics waste = compute_reusable_waste_metrics(project, result->sheets, 0, 0);
  nlohmann::json analysis = nlohmann::json::object();
  json::insert_member(analysis, "waste", reusable_waste_metrics_to_value(waste));
  return analysis;
}

}  // namespace nesting
