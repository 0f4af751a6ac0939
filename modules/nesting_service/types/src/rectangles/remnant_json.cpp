// Remnant record codecs: thin entries over the description in remnant.hpp.
#include "nesting_types/rectangles/remnant_json.hpp"

#include <utility>

namespace nesting {

using json::Record;

JsonResult<Remnant> deserialize_remnant_from_value(nlohmann::json value) {
  return json::from_tree<Record<Remnant>>(std::move(value));
}
JsonResult<Remnant> parse_remnant_json(std::string_view text) { return json::parse_document<Record<Remnant>>(text); }
void write_remnant_json(const Remnant& remnant, std::string& out) {
  json::JsonWriter writer(out);
  Record<Remnant>::write(writer, remnant);
}
void write_remnant_list_json(const std::vector<Remnant>& remnants, std::string& out) {
  json::JsonWriter writer(out);
  json::Vec<Record<Remnant>>::write(writer, remnants);
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<Remnant>;
}  // namespace nesting::json
