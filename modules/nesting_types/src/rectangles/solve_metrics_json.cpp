// Named entries of the rectangle layout figures over the generic record,
// list and enumeration codecs described in solve_metrics_json.hpp.
#include "nesting_types/rectangles/solve_metrics_json.hpp"

namespace nesting {

namespace {

using json::Record;
using json::Vec;
using PlanList = Vec<Record<SheetCutPlan>>;
using CutList = Vec<Record<GuillotineCut>>;

}  // namespace

void serialize_solve_metrics(json::JsonWriter& w, const SolveMetrics& m) {
  w.key("metrics");
  Record<SolveMetrics>::write(w, m);
}
void serialize_solve_metrics_to_value(nlohmann::json& object, const SolveMetrics& m) {
  json::insert_member(object, "metrics", Record<SolveMetrics>::to_value(m));
}

void serialize_cut_plans(json::JsonWriter& w, const std::vector<SheetCutPlan>& plans) {
  w.key("cut_plans");
  PlanList::write(w, plans);
}
void serialize_cut_plans_to_value(nlohmann::json& object, const std::vector<SheetCutPlan>& plans) {
  json::insert_member(object, "cut_plans", PlanList::to_value(plans));
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<SolveMetrics>;
template struct Record<GuillotineCut>;
template struct Record<SheetCutPlan>;
}  // namespace nesting::json
