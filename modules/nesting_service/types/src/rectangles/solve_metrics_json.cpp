// Named entries of the rectangle layout figures over the generic record,
// list and enumeration codecs described in solve_metrics.hpp.
#include "nesting_types/rectangles/solve_metrics_json.hpp"

namespace nesting {

namespace {

using json::Record;
using json::Vec;
using PlanList = Vec<Record<SheetCutPlan>>;
using CutList = Vec<Record<GuillotineCut>>;

}  // namespace

// Adds one member to an object the caller has already opened; the key has to go out before the
// record, which becomes its value.
void serialize_solve_metrics(json::JsonWriter& w, const SolveMetrics& m) {
  w.key("metrics");
  Record<SolveMetrics>::write(w, m);
}
void serialize_solve_metrics_to_value(nlohmann::json& object, const SolveMetrics& m) {
  json::insert_member(object, "metrics", Record<SolveMetrics>::to_value(m));
}
// Counterpart of the writer above for the value alone: the caller has to move past the "metrics"
// key first.
JsonResult<SolveMetrics> deserialize_solve_metrics(json::JsonReader& r) { return json::read_with<Record<SolveMetrics>>(r); }
// Takes the tree by value and moves it into the codec, so a caller that is done with its tree can
// pass it with std::move and avoid a copy.
JsonResult<SolveMetrics> deserialize_solve_metrics_from_value(nlohmann::json v) {
  return json::from_tree_with<Record<SolveMetrics>>(std::move(v));
}

void serialize_cut_plans(json::JsonWriter& w, const std::vector<SheetCutPlan>& plans) {
  w.key("cut_plans");
  PlanList::write(w, plans);
}
void serialize_cut_plans_to_value(nlohmann::json& object, const std::vector<SheetCutPlan>& plans) {
  json::insert_member(object, "cut_plans", PlanList::to_value(plans));
}
// Despite the singular name, this reads the whole list of plans, the value that
// serialize_cut_plans writes after its key.
JsonResult<std::vector<SheetCutPlan>> deserialize_sheet_cut_plan(json::JsonReader& r) {
  return json::read_with<PlanList>(r);
}
JsonResult<std::vector<SheetCutPlan>> deserialize_sheet_cut_plan_from_value(nlohmann::json v) {
  return json::from_tree_with<PlanList>(std::move(v));
}
// Reads a list of cuts on its own, without a surrounding sheet plan.
JsonResult<std::vector<GuillotineCut>> deserialize_guillotine_cut_list(json::JsonReader& r) {
  return json::read_with<CutList>(r);
}
JsonResult<std::vector<GuillotineCut>> deserialize_guillotine_cut_list_from_value(nlohmann::json v) {
  return json::from_tree_with<CutList>(std::move(v));
}
JsonResult<CutAxis> deserialize_cut_axis(json::JsonReader& r) { return json::read_with<json::Enum<CutAxis>>(r); }
JsonResult<CutAxis> deserialize_cut_axis_from_value(nlohmann::json v) {
  return json::from_tree_with<json::Enum<CutAxis>>(std::move(v));
}

// Writes the report without a key, so it can stand wherever a bare value is allowed;
// serialize_validation_report puts the "validation" key in front of it.
void write_validation_report_json(json::JsonWriter& w, const ValidationReport& report) {
  Record<ValidationReport>::write(w, report);
}
void serialize_validation_report(json::JsonWriter& w, const ValidationReport& report) {
  w.key("validation");
  write_validation_report_json(w, report);
}
nlohmann::json validation_report_to_value(const ValidationReport& report) {
  return Record<ValidationReport>::to_value(report);
}
// Builds the member from validation_report_to_value, so the nested and standalone tree forms of a
// report stay identical.
void serialize_validation_report_to_value(nlohmann::json& object, const ValidationReport& report) {
  json::insert_member(object, "validation", validation_report_to_value(report));
}
JsonResult<ValidationReport> deserialize_validation_report(json::JsonReader& r) {
  return json::read_with<Record<ValidationReport>>(r);
}
JsonResult<ValidationReport> deserialize_validation_report_from_value(nlohmann::json v) {
  return json::from_tree_with<Record<ValidationReport>>(std::move(v));
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
// These instantiations need the member definitions from record_impl.hpp, so they must stay below
// that include. Only the records are listed; the list and enumeration codecs used above have no
// line here.
template struct Record<SolveMetrics>;
template struct Record<GuillotineCut>;
template struct Record<SheetCutPlan>;
template struct Record<ValidationReport>;
}  // namespace nesting::json
