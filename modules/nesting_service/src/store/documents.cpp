// Whole-document tree reading and the status check of stored job snapshots.
#include "store/documents.hpp"

#include <array>
#include <string>

#include "nesting_service/json/reader.hpp"
#include "nesting_service/json/value.hpp"

namespace nesting::store {

JsonResult<nlohmann::json> parse_json_tree(std::string_view text) {
  json::JsonReader reader(text);
  auto tree = reader.read_tree();
  if (!tree) return tree;
  if (auto s = reader.finish(); !s) return std::unexpected(std::move(s.error()));
  return tree;
}

namespace {
// Job statuses in code order; the first three are unfinished.
constexpr std::array<std::string_view, 6> kStatuses{"queued",    "running",   "cancel_requested",
                                                     "completed", "cancelled", "failed"};
}  // namespace

JsonResult<bool> snapshot_is_unfinished(std::string_view snapshot_json) {
  auto tree = parse_json_tree(snapshot_json);
  if (!tree) return std::unexpected(std::move(tree.error()));
  // A snapshot is an object, or an array of its 14 values with the status third.
  const nlohmann::json* status = nullptr;
  if (tree->is_object()) {
    auto it = tree->find("status");
    if (it == tree->end()) return std::unexpected(JsonError{json::missing_field_message("status")});
    status = &*it;
  } else if (tree->is_array()) {
    if (tree->size() < 3)
      return std::unexpected(JsonError{json::invalid_length_message(
          tree->size(), json::with_elements("struct JobSnapshot", 14))});
    status = &(*tree)[2];
  } else {
    return std::unexpected(json::value_invalid_type(*tree, "struct JobSnapshot"));
  }
  if (!status->is_string()) return std::unexpected(json::value_invalid_type(*status, "a string"));
  const auto& name = status->get_ref<const std::string&>();
  for (std::size_t code = 0; code < kStatuses.size(); ++code)
    if (kStatuses[code] == name) return code <= 2;
  return std::unexpected(JsonError{json::unknown_variant_message(name, kStatuses)});
}

}  // namespace nesting::store
