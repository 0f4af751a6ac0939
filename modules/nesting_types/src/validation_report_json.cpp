// The named "validation" entries over the generic record codec of the report.
#include "nesting_types/validation_report_json.hpp"

namespace nesting {

void serialize_validation_report(json::JsonWriter& w, const ValidationReport& report) {
  w.key("validation");
  write_validation_report_json(w, report);
}
void serialize_validation_report_to_value(nlohmann::json& object, const ValidationReport& report) {
  json::insert_member(object, "validation", validation_report_to_value(report));
}

}  // namespace nesting

// The report's record codec, instantiated once for the whole library.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<ValidationReport>;
}  // namespace nesting::json
