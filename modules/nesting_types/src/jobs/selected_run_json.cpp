// Selected run document codecs: thin entries over the record description.
#include "nesting_types/jobs/selected_run_json.hpp"

#include "nesting_types/json/record.hpp"

namespace nesting {

using json::Record;

void write_selected_run_json(const SelectedRun& run, std::string& out) {
  json::JsonWriter writer(out);
  Record<SelectedRun>::write(writer, run);
}

void serialize_selected_solution_entry(json::JsonWriter& writer, const nlohmann::json& solution) {
  writer.key("solution");
  json::Free::write(writer, solution);
}
void serialize_selected_run_optional_entry(json::JsonWriter& writer, std::string_view key,
                                           const std::optional<nlohmann::json>& value) {
  writer.key(key);
  json::Opt<json::Free>::write(writer, value);
}
JsonResult<std::optional<nlohmann::json>> deserialize_selected_run_optional_field(json::JsonReader& reader) {
  return json::read_with<json::Opt<json::Free>>(reader);
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<SelectedRun>;
}  // namespace nesting::json
