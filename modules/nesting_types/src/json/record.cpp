// Held-back content of the tagged unions: the duplicate-refusing tree reader
// and the "elements in sequence" expectation text.
#include "nesting_types/json/record.hpp"

#include <string>
#include <utility>

namespace nesting::json {

std::string elements_in_sequence(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

// Does the work of read_tree but refuses a repeated key at any depth, where read_tree would keep
// the later value. Objects and arrays are therefore handled here, so that nested values come back
// through this function.
JsonResult<nlohmann::json> read_held_value(JsonReader& r) {
  const int c = r.peek();
  if (c == '{') {
    if (auto s = r.enter(); !s) return std::unexpected(std::move(s.error()));
    r.bump();
    nlohmann::json obj = nlohmann::json::object();
    auto& o = obj.get_ref<nlohmann::json::object_t&>();
    std::string scratch;
    bool first = true;
    for (;;) {
      std::string_view key;
      auto more = r.next_key(first, key, scratch);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      std::string k(key);
      // Checked before the colon and value are read, so {"a":1,"a":2} fails at column 10, right
      // after the second key. The peek skips blanks first, which moves the reported position past
      // them.
      if (o.contains(k)) {
        r.peek();
        return std::unexpected(r.error(duplicate_field_message(k)));
      }
      if (auto s = r.object_colon(); !s) return std::unexpected(std::move(s.error()));
      auto v = read_held_value(r);
      if (!v) return v;
      o.emplace(std::move(k), std::move(*v));
    }
    // next_key returned false, so the closing brace is known to be ahead and needs no further
    // check before it is consumed.
    r.peek();
    r.bump();
    r.leave();
    return obj;
  }
  if (c == '[') {
    if (auto s = r.enter(); !s) return std::unexpected(std::move(s.error()));
    r.bump();
    nlohmann::json arr = nlohmann::json::array();
    bool first = true;
    for (;;) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      auto v = read_held_value(r);
      if (!v) return v;
      // The element has passed the duplicate check at its own level; equal elements in an array
      // are allowed.
      arr.push_back(std::move(*v));
    }
    r.peek();
    r.bump();
    r.leave();
    return arr;
  }
  // Scalars (and the end of the text) hold no keys.
  return r.read_tree();
}

}  // namespace nesting::json
