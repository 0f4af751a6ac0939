// The checks on ids and documents that enter the store.
#include "nesting_service/store/entry_checks.hpp"

#include <algorithm>
#include <string>

#include "nesting_common/utf8.hpp"
#include "nesting_service/json_tree.hpp"
#include "nesting_types/json/reader.hpp"

namespace nesting::store {

StoreStatus check_stored_id(std::string_view what, std::string_view id) {
  if (utf8::is_valid(id)) return {};
  return std::unexpected(StoreError::serialization(std::string(what) + " is not well-formed UTF-8"));
}

namespace {
// The deepest bracket nesting of a JSON text (strings skipped), stopping
// once `enough` is reached.
int bracket_depth(std::string_view text, int enough) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if (c == ']' || c == '}') --depth;
    if (deepest >= enough) return deepest;
  }
  return deepest;
}
}  // namespace

StoreStatus check_readable_document(std::string_view text) {
  // Shallow documents are read back whatever they hold; only a deep one is
  // read here the way its reader will read it.
  if (bracket_depth(text, json::kJsonMaxDepth - 8) < json::kJsonMaxDepth - 8) return {};
  auto read = parse_json_tree(text);
  if (!read) return std::unexpected(StoreError::serialization(read.error().message));
  return {};
}

}  // namespace nesting::store
