// Compact JSON text writer shared by every document: appends to one growing
// std::string, writes no whitespace, escapes strings exactly as the documents
// require and repairs invalid UTF-8 (each invalid sequence becomes U+FFFD) so
// that everything written can be read back. Writing never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nesting::json {

// Appends `text` as a JSON string (with the quotes). Escapes: \" \\ \b \t \n
// \f \r, other bytes below 0x20 as \u00xx (lower-case hex); everything else,
// the slash and 0x7F included, as it is. Invalid UTF-8 becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Appends a 128-bit unsigned value as decimal digits (no quotes).
void append_u128_digits(std::string& out, unsigned __int128 value);

// Appends a finite double in shortest round-trip form ("1.0", "0.001",
// "1e300", "1.5e-7"); a non-finite one as null.
void append_json_double(std::string& out, double value);

// Appends a JSON tree: objects in the tree's (ascending byte) key order,
// compact, strings escaped as above, floats in shortest form.
void append_json_tree(std::string& out, const nlohmann::json& tree);

// Writes a JSON tree to a new string.
std::string write_json_tree(const nlohmann::json& tree);

// Token writer with automatic separators. The caller opens and closes
// objects and arrays; `key` writes the separating comma when needed, the key
// and the colon; every value writes the comma it needs inside an array.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  std::string& buffer() { return out_; }

  void begin_object() { separate(); out_.push_back('{'); need_comma_ = false; }
  void end_object() { out_.push_back('}'); need_comma_ = true; }
  void begin_array() { separate(); out_.push_back('['); need_comma_ = false; }
  void end_array() { out_.push_back(']'); need_comma_ = true; }

  void key(std::string_view name) {
    separate();
    append_json_string(out_, name);
    out_.push_back(':');
    need_comma_ = false;
  }

  void null() { separate(); out_.append("null"); need_comma_ = true; }
  void boolean(bool v) { separate(); out_.append(v ? "true" : "false"); need_comma_ = true; }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void u128(unsigned __int128 v);  // as a string of decimal digits
  void string(std::string_view v) { separate(); append_json_string(out_, v); need_comma_ = true; }
  void tree(const nlohmann::json& v) { separate(); append_json_tree(out_, v); need_comma_ = true; }

 private:
  void separate() {
    if (need_comma_) out_.push_back(',');
  }
  std::string& out_;
  bool need_comma_ = false;
};

}  // namespace nesting::json
