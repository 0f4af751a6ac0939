// Two collection codecs beside Vec<C>:
//   FixedArray<C, N>  a JSON array of exactly N elements into std::array
//                     (descriptor "an array of length N"; fewer elements give
//                     "invalid length {n}, expected an array of length N",
//                     more fail as trailing content of the array);
//   NameMap<C>        a JSON object from names to values into a std::map kept
//                     in ascending byte order of the names (descriptor
//                     "a map"; a name given twice keeps the later value).
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "nesting_types/json/codec.hpp"

namespace nesting::json {

// Both templates wrap an element codec C and have the Codec shape themselves, so they nest inside
// Vec, Opt or each other. Reading text checks the opening bracket, takes one depth level, hands
// each element to C and gives the level back after the close; reading a tree moves the elements
// into C instead. The first failure returns at once, leaving `out` partly filled and the reader's
// depth level still taken, so both are meaningful only after success.
template <Codec C, std::size_t N>
struct FixedArray {
  using value_type = std::array<typename C::value_type, N>;

  static std::string expected_text() { return "an array of length " + std::to_string(N); }

  [[nodiscard]] static JsonStatus read(JsonReader& r, value_type& out) {
    int c = r.peek();
    if (c < 0) return std::unexpected(r.eof_error());
    if (c != '[') return std::unexpected(r.invalid_type(expected_text()));
    // Comes before the bump so that a depth error is reported at the bracket still ahead.
    if (auto s = r.enter(); !s) return s;
    r.bump();
    bool first = true;
    for (std::size_t i = 0; i < N; ++i) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        // The bracket is consumed first because `error` reports the last consumed byte: `[1,2]`
        // with N = 3 gives length 2 at column 5.
        r.peek();
        r.bump();  // the closing bracket
        return std::unexpected(r.error(invalid_length_message(i, expected_text())));
      }
      if (auto s = C::read(r, out[i]); !s) return s;
    }
    // Surplus elements are caught here, since the loop stops after N without looking further.
    if (auto s = r.end_array(); !s) return s;
    r.leave();
    return {};
  }
  [[nodiscard]] static JsonStatus from_value(nlohmann::json&& value, value_type& out) {
    if (!value.is_array()) return std::unexpected(value_invalid_type(value, expected_text()));
    auto& arr = value.get_ref<nlohmann::json::array_t&>();
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= arr.size()) return std::unexpected(JsonError{invalid_length_message(i, expected_text())});
      if (auto s = C::from_value(std::move(arr[i]), out[i]); !s) return s;
    }
    // Checked after the first N elements are converted, so a bad element among them is reported
    // ahead of the surplus. Four elements with N = 3 report length 4.
    if (arr.size() > N) return std::unexpected(JsonError{invalid_length_message(arr.size(), "fewer elements in array")});
    return {};
  }
  static void write(JsonWriter& w, const value_type& v) {
    w.begin_array();
    for (const auto& e : v) C::write(w, e);
    w.end_array();
  }
  static nlohmann::json to_value(const value_type& v) {
    // Starting from an explicit array keeps N = 0 as `[]` rather than null.
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& e : v) arr.push_back(C::to_value(e));
    return arr;
  }
};

template <Codec C>
struct NameMap {
  using value_type = std::map<std::string, typename C::value_type>;

  [[nodiscard]] static JsonStatus read(JsonReader& r, value_type& out) {
    int c = r.peek();
    if (c < 0) return std::unexpected(r.eof_error());
    if (c != '{') return std::unexpected(r.invalid_type("a map"));
    if (auto s = r.enter(); !s) return s;
    r.bump();
    out.clear();
    std::string scratch;
    bool first = true;
    for (;;) {
      std::string_view key;
      auto more = r.next_key(first, key, scratch);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      // The key may view `scratch` and is valid only until the next read, so it is copied before
      // the colon and value are read.
      std::string name(key);
      if (auto s = r.object_colon(); !s) return s;
      // A fresh value per entry keeps a repeated name from merging with its earlier value:
      // `{"a":1,"a":2}` ends with 2.
      typename C::value_type v{};
      if (auto s = C::read(r, v); !s) return s;
      out.insert_or_assign(std::move(name), std::move(v));
    }
    // `next_key` stops at the brace without consuming it.
    r.bump();  // the closing brace
    r.leave();
    return {};
  }
  [[nodiscard]] static JsonStatus from_value(nlohmann::json&& value, value_type& out) {
    if (!value.is_object()) return std::unexpected(value_invalid_type(value, "a map"));
    out.clear();
    for (auto& [name, element] : value.get_ref<nlohmann::json::object_t&>()) {
      typename C::value_type v{};
      if (auto s = C::from_value(std::move(element), v); !s) return s;
      // Map keys are const, so the name is copied while the element is moved.
      out.insert_or_assign(name, std::move(v));
    }
    return {};
  }
  static void write(JsonWriter& w, const value_type& v) {
    w.begin_object();
    for (const auto& [name, element] : v) {
      w.key(name);
      C::write(w, element);
    }
    w.end_object();
  }
  static nlohmann::json to_value(const value_type& v) {
    // An empty map must give `{}`, and `get_ref` below throws unless the tree already holds an
    // object.
    nlohmann::json obj = nlohmann::json::object();
    auto& o = obj.get_ref<nlohmann::json::object_t&>();
    for (const auto& [name, element] : v) o.insert_or_assign(name, C::to_value(element));
    return obj;
  }
};

}  // namespace nesting::json
