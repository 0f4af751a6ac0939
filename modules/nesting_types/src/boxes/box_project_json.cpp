// Box project document codecs: thin entries over the descriptions of
// box_project.hpp.
#include "nesting_types/boxes/box_project_json.hpp"

#include <utility>

namespace nesting {

using json::Enum;
using json::Record;

// Reads in two steps. The body reader takes one project from the reader's position, then finish()
// judges what is left of the text, so a project that was read without error can still be refused.
// An error from either step is returned in place of the project.
JsonResult<BoxProject> parse_box_project_json(std::string_view text) {
  json::JsonReader reader(text);
  auto project = parse_box_project_body(reader);
  if (!project) return project;
  if (auto s = reader.finish(); !s) return std::unexpected(std::move(s.error()));
  return project;
}
void write_box_project_json(const BoxProject& project, std::string& out) {
  json::JsonWriter writer(out);
  Record<BoxProject>::write(writer, project);
}

void serialize_dimensions(json::JsonWriter& writer, std::string_view key, const Dimensions& dimensions) {
  writer.key(key);
  Record<Dimensions>::write(writer, dimensions);
}
// Indexing the tree inserts the key or replaces the value already under it. A null `object` turns
// into an object on this first insert, while an array or a scalar makes nlohmann::json throw.
void serialize_dimensions_to_value(nlohmann::json& object, std::string_view key, const Dimensions& dimensions) {
  object[std::string(key)] = Record<Dimensions>::to_value(dimensions);
}
// An empty optional adds no key at all, not a null, and leaves an "entrance" already in `object`
// as it was.
void serialize_entrance_to_value(nlohmann::json& object, const std::optional<EntranceFace>& entrance) {
  if (entrance) object["entrance"] = Enum<EntranceFace>::to_value(*entrance);
}
void serialize_support_policy_to_value(nlohmann::json& object, const SupportPolicy& support) {
  // Full base support is expressed by leaving "support" out, so only the other alternatives reach
  // the tree. Code that looks at this tree has to take the missing key as full base.
  if (!std::holds_alternative<SupportFullBase>(support))
    object["support"] = json::SupportPolicyCodec::to_value(support);
}
void serialize_box_items_to_value(nlohmann::json& object, const std::vector<BoxItem>& items) {
  object["items"] = json::Vec<Record<BoxItem>>::to_value(items);
}
void serialize_container_types_to_value(nlohmann::json& object, const std::vector<ContainerType>& containers) {
  object["containers"] = json::Vec<Record<ContainerType>>::to_value(containers);
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<Dimensions>;
template struct Record<SupportFullBase>;
template struct Record<SupportNone>;
template struct Record<SupportPartialBase>;
template struct Union<SupportPolicy>;
template struct Record<BoxItem>;
template struct Record<ContainerType>;
template struct Record<BoxProject>;
}  // namespace nesting::json
