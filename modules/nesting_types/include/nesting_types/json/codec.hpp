// Kind codecs of the JSON layer. A codec is a type with four static
// functions over one C++ value type:
//
//   static JsonStatus read(JsonReader&, T& out);          // from JSON text
//   static JsonStatus from_value(nlohmann::json&&, T& out); // from a tree (consumed)
//   static void write(JsonWriter&, const T&);             // to JSON text
//   static nlohmann::json to_value(const T&);             // to a tree
//
// Scalars: U8 U16 U32 U64 Usize I32 I64 (integers with exact widths), U128
// (decimal digits in a JSON string), Bool, Str; combinators Opt<C> (null is
// absent) and Vec<C>; Enum<E> (variant names from JsonEnum<E>); Free (a whole
// JSON tree). Records and tagged unions are in record.hpp.
#pragma once

#include <array>
#include <concepts>
#include <expected>
#include <span>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_types/json/error.hpp"
#include "nesting_types/json/reader.hpp"
#include "nesting_types/json/value.hpp"
#include "nesting_types/json/writer.hpp"

namespace nesting::json {

template <class C>
concept Codec = requires(JsonReader& r, nlohmann::json&& v, JsonWriter& w,
                         const typename C::value_type& in, typename C::value_type& out) {
  { C::read(r, out) } -> std::same_as<JsonStatus>;
  { C::from_value(std::move(v), out) } -> std::same_as<JsonStatus>;
  { C::write(w, in) };
  { C::to_value(in) } -> std::same_as<nlohmann::json>;
};

// ---------------------------------------------------------------- integers

// Converts a number to an integer of the given width, with the reader
// messages ("invalid value: integer `{}`, expected u32", "invalid type:
// floating point `{}`, expected u32"). The message carries no position.
[[nodiscard]] std::expected<std::uint64_t, std::string> number_to_unsigned(const Number& n, std::uint64_t max,
                                                                           std::string_view name);
[[nodiscard]] std::expected<std::int64_t, std::string> number_to_signed(const Number& n, std::int64_t min,
                                                                        std::int64_t max, std::string_view name);
// Number held by a tree value, if it holds one.
std::optional<Number> tree_number(const nlohmann::json& v);

namespace detail {
template <class Int, class Name>
struct IntCodec {
  using value_type = Int;

  [[nodiscard]] static std::expected<Int, std::string> convert(const Number& n) {
    if constexpr (std::is_signed_v<Int>) {
      auto v = number_to_signed(n, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(), Name::name);
      if (!v) return std::unexpected(std::move(v.error()));
      return static_cast<Int>(*v);
    } else {
      auto v = number_to_unsigned(n, std::numeric_limits<Int>::max(), Name::name);
      if (!v) return std::unexpected(std::move(v.error()));
      return static_cast<Int>(*v);
    }
  }

  [[nodiscard]] static JsonStatus read(JsonReader& r, Int& out) {
    int c = r.peek();
    if (c < 0) return std::unexpected(r.eof_error());
    if (c != '-' && (c < '0' || c > '9')) return std::unexpected(r.invalid_type(Name::name));
    auto n = r.read_number();
    if (!n) return std::unexpected(std::move(n.error()));
    auto v = convert(*n);
    if (!v) return std::unexpected(r.positioned(std::move(v.error())));
    out = *v;
    return {};
  }
  [[nodiscard]] static JsonStatus from_value(nlohmann::json&& value, Int& out) {
    auto n = tree_number(value);
    if (!n) return std::unexpected(value_invalid_type(value, Name::name));
    auto v = convert(*n);
    if (!v) return std::unexpected(JsonError{std::move(v.error())});
    out = *v;
    return {};
  }
  static void write(JsonWriter& w, const Int& v) {
    if constexpr (std::is_signed_v<Int>) w.i64(v); else w.u64(v);
  }
  static nlohmann::json to_value(const Int& v) {
    if constexpr (std::is_signed_v<Int>) {
      if (v >= 0) return nlohmann::json(static_cast<std::uint64_t>(v));
      return nlohmann::json(static_cast<std::int64_t>(v));
    } else {
      return nlohmann::json(static_cast<std::uint64_t>(v));
    }
  }
};
struct NameU8 { static constexpr std::string_view name = "u8"; };
struct NameU16 { static constexpr std::string_view name = "u16"; };
struct NameU32 { static constexpr std::string_view name = "u32"; };
struct NameU64 { static constexpr std::string_view name = "u64"; };
struct NameUsize { static constexpr std::string_view name = "usize"; };
struct NameI32 { static constexpr std::string_view name = "i32"; };
struct NameI64 { static constexpr std::string_view name = "i64"; };
}  // namespace detail

using U8 = detail::IntCodec<std::uint8_t, detail::NameU8>;
using U16 = detail::IntCodec<std::uint16_t, detail::NameU16>;
using U32 = detail::IntCodec<std::uint32_t, detail::NameU32>;
using U64 = detail::IntCodec<std::uint64_t, detail::NameU64>;
using Usize = detail::IntCodec<std::uint64_t, detail::NameUsize>;  // counts and indices
using I32 = detail::IntCodec<std::int32_t, detail::NameI32>;
using I64 = detail::IntCodec<std::int64_t, detail::NameI64>;

// 128-bit unsigned value kept as a JSON string of decimal digits.
struct U128 {
  using value_type = unsigned __int128;
  // Parses "+digits" / "digits" with the integer-parse messages (no position).
  [[nodiscard]] static std::expected<unsigned __int128, std::string> parse(std::string_view s);
  [[nodiscard]] static JsonStatus read(JsonReader& r, unsigned __int128& out);
  [[nodiscard]] static JsonStatus from_value(nlohmann::json&& value, unsigned __int128& out);
  static void write(JsonWriter& w, const unsigned __int128& v) { w.u128(v); }
  static nlohmann::json to_value(const unsigned __int128& v);
};

struct Bool {
  using value_type = bool;
  [[nodiscard]] static JsonStatus read(JsonReader& r, bool& out);
  [[nodiscard]] static JsonStatus from_value(nlohmann::json&& value, bool& out);
  static void write(JsonWriter& w, const bool& v) { w.boolean(v); }
  static nlohmann::json to_value(const bool& v) { return nlohmann::json(v); }
};

struct Str {
  using value_type = std::string;
  [[nodiscard]] static JsonStatus read(JsonReader& r, std::string& out);
  [[nodiscard]] static JsonStatus from_value(nlohmann::json&& value, std::string& out);
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
  static nlohmann::json to_value(const std::string& v) { return nlohmann::json(v); }
};

// A whole JSON value held as a tree (documents held as trees).
struct Free {
  using value_type = nlohmann::json;
  [[nodiscard]] static JsonStatus read(JsonReader& r, nlohmann::json& out);
  [[nodiscard]] static JsonStatus from_value(nlohmann::json&& value, nlohmann::json& out) {
    out = std::move(value);
    return {};
  }
  static void write(JsonWriter& w, const nlohmann::json& v) { w.tree(v); }
  static nlohmann::json to_value(const nlohmann::json& v) { return v; }
};

// ------------------------------------------------------------ combinators

// Optional value: null means absent; anything else is read by C.
template <Codec C>
struct Opt {
  using value_type = std::optional<typename C::value_type>;
  using inner = C;
  [[nodiscard]] static JsonStatus read(JsonReader& r, value_type& out) {
    if (r.peek() == 'n') {
      r.bump();
      if (auto s = r.read_ident("ull"); !s) return s;
      out.reset();
      return {};
    }
    typename C::value_type v{};
    if (auto s = C::read(r, v); !s) return s;
    out = std::move(v);
    return {};
  }
  [[nodiscard]] static JsonStatus from_value(nlohmann::json&& value, value_type& out) {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    typename C::value_type v{};
    if (auto s = C::from_value(std::move(value), v); !s) return s;
    out = std::move(v);
    return {};
  }
  static void write(JsonWriter& w, const value_type& v) {
    if (v) C::write(w, *v); else w.null();
  }
  static nlohmann::json to_value(const value_type& v) { return v ? C::to_value(*v) : nlohmann::json(nullptr); }
};

// List: a JSON array whose elements are read by C, in order.
template <Codec C>
struct Vec {
  using value_type = std::vector<typename C::value_type>;
  [[nodiscard]] static JsonStatus read(JsonReader& r, value_type& out) {
    int c = r.peek();
    if (c < 0) return std::unexpected(r.eof_error());
    if (c != '[') return std::unexpected(r.invalid_type("a sequence"));
    if (auto s = r.enter(); !s) return s;
    r.bump();
    out.clear();
    bool first = true;
    for (;;) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      out.emplace_back();
      if (auto s = C::read(r, out.back()); !s) return s;
    }
    if (auto s = r.end_array(); !s) return s;
    r.leave();
    return {};
  }
  [[nodiscard]] static JsonStatus from_value(nlohmann::json&& value, value_type& out) {
    if (!value.is_array()) return std::unexpected(value_invalid_type(value, "a sequence"));
    auto& arr = value.get_ref<nlohmann::json::array_t&>();
    out.clear();
    out.reserve(arr.size());
    for (auto& e : arr) {
      out.emplace_back();
      if (auto s = C::from_value(std::move(e), out.back()); !s) return s;
    }
    return {};
  }
  static void write(JsonWriter& w, const value_type& v) {
    w.begin_array();
    for (const auto& e : v) C::write(w, e);
    w.end_array();
  }
  static nlohmann::json to_value(const value_type& v) {
    nlohmann::json arr = nlohmann::json::array();
    auto& a = arr.get_ref<nlohmann::json::array_t&>();
    a.reserve(v.size());
    for (const auto& e : v) a.push_back(C::to_value(e));
    return arr;
  }
};

// ----------------------------------------------------------- enumerations

// Describe an enumeration without data by specialising JsonEnum:
//
//   template <> struct JsonEnum<GrainDirection> {
//     static constexpr std::array<std::string_view, 3> names{"none", "along_width", "along_height"};
//   };
//
// The code of a name is its position in `names` (static_cast to E), unless
// the specialisation also gives `static constexpr std::array<E, N> values`.
template <class E>
struct JsonEnum;

template <class E>
constexpr std::size_t enum_index(E e) {
  using D = JsonEnum<E>;
  if constexpr (requires { D::values; }) {
    for (std::size_t i = 0; i < D::values.size(); ++i)
      if (D::values[i] == e) return i;
    return 0;
  } else {
    return static_cast<std::size_t>(e);
  }
}
template <class E>
constexpr E enum_from_index(std::size_t i) {
  using D = JsonEnum<E>;
  if constexpr (requires { D::values; }) return D::values[i];
  else return static_cast<E>(i);
}
template <class E>
constexpr std::string_view enum_name(E e) {
  return JsonEnum<E>::names[enum_index(e)];
}
// Position of `name` among the names (exact, case-sensitive), if any.
template <class E>
constexpr std::optional<std::size_t> enum_lookup(std::string_view name) {
  const auto& names = JsonEnum<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i].size() == name.size() && names[i] == name) return i;
  return std::nullopt;
}

namespace detail {
// Shared enumeration readers over a name table; they return the position.
[[nodiscard]] JsonResult<std::size_t> read_variant_text(JsonReader& r, std::span<const std::string_view> names);
[[nodiscard]] JsonResult<std::size_t> read_variant_value(nlohmann::json&& value,
                                                         std::span<const std::string_view> names);
}  // namespace detail

// Accepts the name string or a one-entry object {"name": null}.
template <class E>
struct Enum {
  using value_type = E;
  [[nodiscard]] static JsonStatus read(JsonReader& r, E& out) {
    auto i = detail::read_variant_text(r, JsonEnum<E>::names);
    if (!i) return std::unexpected(std::move(i.error()));
    out = enum_from_index<E>(*i);
    return {};
  }
  [[nodiscard]] static JsonStatus from_value(nlohmann::json&& value, E& out) {
    auto i = detail::read_variant_value(std::move(value), JsonEnum<E>::names);
    if (!i) return std::unexpected(std::move(i.error()));
    out = enum_from_index<E>(*i);
    return {};
  }
  static void write(JsonWriter& w, const E& v) { w.string(enum_name(v)); }
  static nlohmann::json to_value(const E& v) { return nlohmann::json(std::string(enum_name(v))); }
};

}  // namespace nesting::json
