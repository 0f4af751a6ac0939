// Tagged unions of the project documents (part geometry, normalisation
// warnings, support policy) read through held-back content.
//
// A tagged union's tag may stand anywhere in its object, so every other entry
// is held back as a parsed value until the object has ended and the variant
// is known; the variant's fields are then read from what was held back. Two
// rules apply to held-back content that differ from reading a JSON value:
//   - an array holding more elements than the record has fields fails with
//     "invalid length {n}, expected {N} elements in sequence";
//   - in JSON text, a key repeated inside a held-back object is refused with
//     "duplicate field `{}`" instead of one value silently replacing the other.
// HeldRecord<T> reads a record from held-back content; HeldUnion<U> is the
// union codec (same JsonUnion<U> description as the layer's Union<U>, whose
// writers it reuses).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_service/json/codec.hpp"
#include "nesting_service/json/reader.hpp"
#include "nesting_service/json/record.hpp"

namespace nesting::json {

// "{n} elements in sequence" ("1 element in sequence").
std::string elements_in_sequence(std::size_t n);

// Reads one value of any kind into a tree, refusing a key repeated inside
// any object with "duplicate field `{}`" (depth limit applies).
JsonResult<nlohmann::json> read_held_value(JsonReader& r);

// A record read from held-back content.
template <class T>
struct HeldRecord {
  using value_type = T;
  static constexpr std::size_t N = Record<T>::N;

  static JsonStatus read(JsonReader& r, T& out) { return Record<T>::read(r, out); }
  static JsonStatus from_value(nlohmann::json&& value, T& out) {
    if (value.is_array() && value.size() > N) {
      auto& arr = value.get_ref<nlohmann::json::array_t&>();
      const std::size_t n = arr.size();
      arr.resize(N);
      if (auto s = Record<T>::read_elements(arr, out); !s) return s;
      return std::unexpected(JsonError{invalid_length_message(n, elements_in_sequence(N))});
    }
    return Record<T>::from_value(std::move(value), out);
  }
  static void write(JsonWriter& w, const T& v) { Record<T>::write(w, v); }
  static nlohmann::json to_value(const T& v) { return Record<T>::to_value(v); }
};

template <class U>
struct HeldUnion {
  using value_type = U;
  using D = JsonUnion<U>;
  static constexpr std::size_t N = std::variant_size_v<U>;
  template <std::size_t I>
  using Alt = std::variant_alternative_t<I, U>;

  static std::string expected_text() { return "internally tagged enum " + std::string(D::name); }

  static JsonStatus read(JsonReader& r, U& out) {
    int c = r.peek();
    if (c < 0) return std::unexpected(r.peek_error("EOF while parsing a value"));
    if (c != '{' && c != '[') return std::unexpected(r.invalid_type(expected_text()));
    if (auto s = r.enter(); !s) return s;
    r.bump();
    JsonStatus body{};
    if (c == '{') {
      std::optional<std::size_t> tag;
      std::vector<std::pair<std::string, nlohmann::json>> entries;
      std::string scratch;
      bool first = true;
      for (;;) {
        std::string_view key;
        auto more = r.next_key(first, key, scratch);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        if (key == D::tag) {
          if (tag) {
            r.peek();
            return std::unexpected(r.error(duplicate_field_message(D::tag)));
          }
          if (auto s = r.object_colon(); !s) return s;
          auto t = detail::read_identifier_text(r, D::names);
          if (!t) return std::unexpected(std::move(t.error()));
          tag = *t;
        } else {
          std::string k(key);
          if (auto s = r.object_colon(); !s) return s;
          auto v = read_held_value(r);
          if (!v) return std::unexpected(std::move(v.error()));
          entries.emplace_back(std::move(k), std::move(*v));
        }
      }
      r.peek();
      r.bump();  // the closing brace
      if (!tag) return std::unexpected(r.error(missing_field_message(D::tag)));
      body = detail::dispatch_index<N>(*tag, [&](auto I) -> JsonStatus {
        Alt<I()> alt{};
        if (auto s = Record<Alt<I()>>::read_entries(entries, alt, true); !s) return s;
        out.template emplace<I()>(std::move(alt));
        return {};
      });
    } else {
      bool first = true;
      auto more = r.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        r.peek();
        r.bump();
        return std::unexpected(r.error(missing_field_message(D::tag)));
      }
      auto t = detail::read_identifier_text(r, D::names);
      if (!t) return std::unexpected(std::move(t.error()));
      nlohmann::json rest = nlohmann::json::array();
      for (;;) {
        auto m = r.next_element(first);
        if (!m) return std::unexpected(std::move(m.error()));
        if (!*m) break;
        auto v = read_held_value(r);
        if (!v) return std::unexpected(std::move(v.error()));
        rest.push_back(std::move(*v));
      }
      r.peek();
      r.bump();  // the closing bracket
      body = detail::dispatch_index<N>(*t, [&](auto I) -> JsonStatus {
        Alt<I()> alt{};
        if (auto s = HeldRecord<Alt<I()>>::from_value(std::move(rest), alt); !s) return s;
        out.template emplace<I()>(std::move(alt));
        return {};
      });
    }
    // Failures found in the held-back content carry the position reached
    // after the union's closing bracket.
    if (!body) return std::unexpected(r.positioned(std::move(body.error().message)));
    r.leave();
    return {};
  }

  static JsonStatus from_value(nlohmann::json&& value, U& out) {
    if (value.is_object()) {
      auto& o = value.get_ref<nlohmann::json::object_t&>();
      auto it = o.find(std::string(D::tag));
      if (it == o.end()) return std::unexpected(JsonError{missing_field_message(D::tag)});
      auto t = detail::read_identifier_value(it->second, D::names);
      if (!t) return std::unexpected(std::move(t.error()));
      o.erase(it);
      return detail::dispatch_index<N>(*t, [&](auto I) -> JsonStatus {
        Alt<I()> alt{};
        if (auto s = Record<Alt<I()>>::read_entries(o, alt, false); !s) return s;
        out.template emplace<I()>(std::move(alt));
        return {};
      });
    }
    if (value.is_array()) {
      auto& a = value.get_ref<nlohmann::json::array_t&>();
      if (a.empty()) return std::unexpected(JsonError{missing_field_message(D::tag)});
      auto t = detail::read_identifier_value(a.front(), D::names);
      if (!t) return std::unexpected(std::move(t.error()));
      a.erase(a.begin());
      return detail::dispatch_index<N>(*t, [&](auto I) -> JsonStatus {
        Alt<I()> alt{};
        if (auto s = HeldRecord<Alt<I()>>::from_value(std::move(value), alt); !s) return s;
        out.template emplace<I()>(std::move(alt));
        return {};
      });
    }
    return std::unexpected(value_invalid_type(value, expected_text()));
  }

  static void write(JsonWriter& w, const U& v) { Union<U>::write(w, v); }
  static nlohmann::json to_value(const U& v) { return Union<U>::to_value(v); }
};

// Runs a codec's text reader and returns the value read.
template <Codec C>
JsonResult<typename C::value_type> read_with(JsonReader& r) {
  typename C::value_type v{};
  if (auto s = C::read(r, v); !s) return std::unexpected(std::move(s.error()));
  return v;
}

}  // namespace nesting::json
