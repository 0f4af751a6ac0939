// Records and tagged unions of the JSON layer, described once and read and
// written generically.
//
// A record type T is described by specialising JsonRecord<T>:
//
//   template <> struct json::JsonRecord<Margins> {
//     static constexpr std::string_view descriptor = "struct Margins";
//     static constexpr auto fields = std::tuple{
//         json::defaulted<json::U64>("left", &Margins::left),
//         json::defaulted<json::U64>("right", &Margins::right),
//         json::defaulted<json::U64>("top", &Margins::top),
//         json::defaulted<json::U64>("bottom", &Margins::bottom),
//     };
//     // static constexpr bool deny_unknown_fields = true;  // strict records only
//   };
//
// The fields are listed in declared (written) order. From that one table
// Record<T> derives the text reader (object and array forms, duplicate keys,
// unknown keys skipped or refused, absent fields settled in declared order,
// "invalid length" of short arrays, "trailing comma"/"trailing characters"
// of long ones), the tree reader, the text writer and the tree writer.
//
// Presence rules of a field:
//   required<C>          key must be present; its array element is required.
//   optional<C>          std::optional member; null or an absent key is
//                        absent; its array element is required (may be null).
//   optional_trailing<C> as optional<C>, but a missing array element reads
//                        as absent too.
//   defaulted<C>         an absent key or missing array element takes the
//                        default (the member type's value-initialised value,
//                        or `make_default()`); null is refused.
// `.omitted_when_default()` makes the writers leave the key out when the
// value equals the default (absent optionals; "support" of a box project).
//
// Tagged unions (Union<U>) take the entries beside their tag as held-back
// content and read the variant from it once the tag is known. Two rules hold
// for everything read from held-back content, at any depth, that differ from
// reading a plain JSON tree:
//   - an array with more elements than its record has fields fails with
//     "invalid length {n}, expected {N} elements in sequence";
//   - in JSON text, a key repeated inside any held-back object is refused
//     with "duplicate field `{}`" instead of one value replacing the other.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "nesting_types/json/codec.hpp"

namespace nesting::json {

enum class Presence : std::uint8_t { Required, Optional, OptionalTrailing, Default };

template <class C, class R, class M>
struct Field {
  using codec = C;
  using record_type = R;
  using member_type = M;

  std::string_view key;
  M R::*member;
  Presence presence = Presence::Required;
  M (*make_default)() = nullptr;
  bool omit_when_default = false;

  constexpr Field omitted_when_default() const {
    Field f = *this;
    f.omit_when_default = true;
    return f;
  }
  M default_value() const { return make_default ? make_default() : M{}; }
  // May the key be absent from an object?
  constexpr bool may_be_absent() const { return presence != Presence::Required; }
  // May the element be missing from a short array?
  constexpr bool may_be_short() const {
    return presence == Presence::OptionalTrailing || presence == Presence::Default;
  }
};

template <Codec C, class R, class M>
constexpr Field<C, R, M> required(std::string_view key, M R::*member) {
  return {key, member, Presence::Required};
}
template <Codec C, class R, class M>
constexpr Field<Opt<C>, R, M> optional(std::string_view key, M R::*member) {
  static_assert(std::is_same_v<M, typename Opt<C>::value_type>, "optional field needs a std::optional member");
  return {key, member, Presence::Optional};
}
template <Codec C, class R, class M>
constexpr Field<Opt<C>, R, M> optional_trailing(std::string_view key, M R::*member) {
  static_assert(std::is_same_v<M, typename Opt<C>::value_type>, "optional field needs a std::optional member");
  return {key, member, Presence::OptionalTrailing};
}
template <Codec C, class R, class M>
constexpr Field<C, R, M> defaulted(std::string_view key, M R::*member, M (*make_default)() = nullptr) {
  return {key, member, Presence::Default, make_default};
}

template <class T>
struct JsonRecord;

// "{n} elements in sequence" ("1 element in sequence").
std::string elements_in_sequence(std::size_t n);

// Reads one value of any kind from text into held-back content: a tree in
// which a key repeated inside any object is refused with
// "duplicate field `{}`" (depth limit applies).
[[nodiscard]] JsonResult<nlohmann::json> read_held_value(JsonReader& r);

namespace detail {
// Nesting count of held-back content being read on this thread; records read
// while it is positive report surplus array elements as a sequence length.
inline thread_local int held_content_level = 0;

struct HeldContentScope {
  HeldContentScope() { ++held_content_level; }
  ~HeldContentScope() { --held_content_level; }
  HeldContentScope(const HeldContentScope&) = delete;
  HeldContentScope& operator=(const HeldContentScope&) = delete;
};

template <class D>
constexpr bool deny_unknown() {
  if constexpr (requires { D::deny_unknown_fields; }) return D::deny_unknown_fields;
  else return false;
}
template <std::size_t N, class F>
constexpr void for_each_index(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) { (f(std::integral_constant<std::size_t, I>{}), ...); }(
      std::make_index_sequence<N>{});
}
// Calls f(integral_constant<I>) for the I equal to `index` (I < N) and
// returns its status.
template <std::size_t N, class F>
[[nodiscard]] JsonStatus dispatch_index(std::size_t index, F&& f) {
  JsonStatus st{};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((index == I ? (st = f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
  }(std::make_index_sequence<N>{});
  return st;
}
}  // namespace detail

// Desc is the record's description; a type with two JSON forms names the
// second one explicitly (Record<T, OtherForm>).
//
// Only the declarations of the readers and writers are here; their
// definitions are in record_impl.hpp, which the source describing a record
// includes to instantiate Record<T> once (`template struct Record<T>;`).
// A caller using a record that nobody instantiated fails to link.
template <class T, class Desc = JsonRecord<T>>
struct Record {
  using value_type = T;
  using D = Desc;
  using Fields = std::remove_cvref_t<decltype(D::fields)>;
  static constexpr std::size_t N = std::tuple_size_v<Fields>;
  static constexpr bool strict = detail::deny_unknown<D>();
  static constexpr std::array<std::string_view, N> keys = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, N>{std::get<I>(D::fields).key...};
  }(std::make_index_sequence<N>{});

  // Field index of a key, N when the record has no such key.
  static constexpr std::size_t lookup(std::string_view key) {
    for (std::size_t i = 0; i < N; ++i)
      if (keys[i].size() == key.size() && keys[i] == key) return i;
    return N;
  }

  // ---------------------------------------------------------- text form
  [[nodiscard]] static JsonStatus read(JsonReader& r, T& out);
  // Members of an object whose '{' has been consumed, up to and including '}'.
  [[nodiscard]] static JsonStatus read_object_text(JsonReader& r, T& out);
  // Elements of an array whose '[' has been consumed, up to and including ']'.
  [[nodiscard]] static JsonStatus read_array_text(JsonReader& r, T& out);

  // ---------------------------------------------------------- tree form
  [[nodiscard]] static JsonStatus from_value(nlohmann::json&& value, T& out);
  // Reads members given as (key, tree) pairs in their order; with
  // `detect_duplicates` a repeated key fails (pairs collected from text).
  // Messages carry no position.
  [[nodiscard]] static JsonStatus read_entries(nlohmann::json::object_t& entries, T& out, bool detect_duplicates);
  [[nodiscard]] static JsonStatus read_entries(std::vector<std::pair<std::string, nlohmann::json>>& entries, T& out,
                                               bool detect_duplicates);
  [[nodiscard]] static JsonStatus read_elements(nlohmann::json::array_t& arr, T& out);

  // ------------------------------------------------------------ writing
  static void write(JsonWriter& w, const T& v);
  // The members only (used by tagged unions after their tag).
  static void write_fields(JsonWriter& w, const T& v);
  static nlohmann::json to_value(const T& v);

 private:
  template <class Entries>
  [[nodiscard]] static JsonStatus read_entries_of(Entries& entries, T& out, bool detect_duplicates);
  template <class F>
  static bool omitted(const F& f, const T& v);
  // Gives every field that was not seen its absent value; returns the
  // "missing field" message of the first required one (declared order).
  static std::string settle_absent(const std::array<bool, N>& seen, T& out);
};

// ---------------------------------------------------------- tagged unions

// A tagged union is a std::variant whose alternative i is the variant named
// names[i]; each alternative is a record (JsonRecord<Alt>, descriptor
// "struct variant U::V"; a variant without fields is an empty record).
//
//   template <> struct json::JsonUnion<SupportPolicy> {
//     static constexpr std::string_view name = "SupportPolicy";
//     static constexpr std::string_view tag = "mode";
//     static constexpr std::array<std::string_view, 3> names{"full_base", "none", "partial_base"};
//   };
//
// Written as an object: the tag first, then the variant's fields. Read from
// an object with the tag anywhere (the object is taken whole, then the
// variant's fields are read from it), or from an array whose first element
// is the tag.
template <class U>
struct JsonUnion;

namespace detail {
// Reads a union tag ("variant identifier"): a string naming a variant.
[[nodiscard]] JsonResult<std::size_t> read_identifier_text(JsonReader& r, std::span<const std::string_view> names);
[[nodiscard]] JsonResult<std::size_t> read_identifier_value(const nlohmann::json& value,
                                                            std::span<const std::string_view> names);
}  // namespace detail

template <class U>
struct Union {
  using value_type = U;
  using D = JsonUnion<U>;
  static constexpr std::size_t N = std::variant_size_v<U>;

  static std::string expected_text() { return "internally tagged enum " + std::string(D::name); }

  template <std::size_t I>
  using Alt = std::variant_alternative_t<I, U>;

  [[nodiscard]] static JsonStatus read(JsonReader& r, U& out);
  [[nodiscard]] static JsonStatus from_value(nlohmann::json&& value, U& out);
  static void write(JsonWriter& w, const U& v);
  static nlohmann::json to_value(const U& v);

 private:
  // The variant `tag` read from held-back entries (key, tree) pairs.
  template <class Entries>
  [[nodiscard]] static JsonStatus read_body_entries(std::size_t tag, Entries& entries, bool detect_duplicates, U& out);
  // The variant `tag` read from the held-back values after the tag.
  [[nodiscard]] static JsonStatus read_body_elements(std::size_t tag, nlohmann::json::array_t& values, U& out);
};

// ------------------------------------------------------ whole documents

// How the text reader of a result document names a JSON null in its
// "invalid type" messages (a record declares `null_text` for it); every
// other document says "null".
inline constexpr std::string_view kResultNullText = "unit value";

// Reads one complete JSON text (only whitespace may follow the value).
template <Codec C>
[[nodiscard]] JsonResult<typename C::value_type> parse_document(std::string_view text) {
  JsonReader r(text);
  typename C::value_type v{};
  if (auto s = C::read(r, v); !s) return std::unexpected(std::move(s.error()));
  if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
  return v;
}

// Runs a codec's text reader and returns the value read (the caller decides
// what may follow).
template <Codec C>
[[nodiscard]] JsonResult<typename C::value_type> read_with(JsonReader& r) {
  typename C::value_type v{};
  if (auto s = C::read(r, v); !s) return std::unexpected(std::move(s.error()));
  return v;
}

// Writes `"key":` and the value with codec C.
template <Codec C>
void write_member(JsonWriter& w, std::string_view key, const typename C::value_type& v) {
  w.key(key);
  C::write(w, v);
}

// Sets `key` of a tree object to `value`; a tree that is not an object yet
// becomes an empty object first.
inline void insert_member(nlohmann::json& object, std::string_view key, nlohmann::json value) {
  if (!object.is_object()) object = nlohmann::json::object();
  object.get_ref<nlohmann::json::object_t&>().insert_or_assign(std::string(key), std::move(value));
}

// Writes compact JSON text.
template <Codec C>
std::string write_document(const typename C::value_type& v) {
  std::string out;
  JsonWriter w(out);
  C::write(w, v);
  return out;
}

// Record to tree; cannot fail.
template <Codec C>
nlohmann::json to_tree_with(const typename C::value_type& v) {
  return C::to_value(v);
}

// Tree to record (the tree is consumed).
template <Codec C>
[[nodiscard]] JsonResult<typename C::value_type> from_tree_with(nlohmann::json&& tree) {
  typename C::value_type v{};
  try {
    if (auto s = C::from_value(std::move(tree), v); !s) return std::unexpected(std::move(s.error()));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(JsonError{e.what()});
  }
  return v;
}

// Tree to value, read as held-back content of a tagged union (the tree is
// consumed): surplus array elements are reported as a sequence length.
template <Codec C>
[[nodiscard]] JsonResult<typename C::value_type> from_held_content(nlohmann::json&& tree) {
  detail::HeldContentScope held;
  return from_tree_with<C>(std::move(tree));
}

}  // namespace nesting::json
