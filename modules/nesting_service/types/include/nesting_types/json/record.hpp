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
JsonResult<nlohmann::json> read_held_value(JsonReader& r);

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
JsonStatus dispatch_index(std::size_t index, F&& f) {
  JsonStatus st{};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((index == I ? (st = f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
  }(std::make_index_sequence<N>{});
  return st;
}
}  // namespace detail

// Desc is the record's description; a type with two JSON forms names the
// second one explicitly (Record<T, OtherForm>).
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
  static JsonStatus read(JsonReader& r, T& out) {
    int c = r.peek();
    if (c < 0) return std::unexpected(r.eof_error());
    if (c != '{' && c != '[') return std::unexpected(r.invalid_type(D::descriptor));
    if (auto s = r.enter(); !s) return s;
    r.bump();
    JsonStatus s = c == '{' ? read_object_text(r, out) : read_array_text(r, out);
    if (!s) return s;
    r.leave();
    return {};
  }

  // Members of an object whose '{' has been consumed, up to and including '}'.
  static JsonStatus read_object_text(JsonReader& r, T& out) {
    std::array<bool, N> seen{};
    std::string scratch;
    bool first = true;
    for (;;) {
      std::string_view key;
      auto more = r.next_key(first, key, scratch);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      const std::size_t idx = lookup(key);
      if (idx == N) {
        if constexpr (strict) {
          std::string msg = unknown_field_message(key, keys);
          r.peek();
          return std::unexpected(r.error(msg));
        }
        if (auto s = r.object_colon(); !s) return s;
        if (auto s = r.skip_value(); !s) return s;
        continue;
      }
      if (seen[idx]) {
        std::string msg = duplicate_field_message(key);
        r.peek();
        return std::unexpected(r.error(msg));
      }
      seen[idx] = true;
      if (auto s = r.object_colon(); !s) return s;
      auto s = detail::dispatch_index<N>(idx, [&](auto I) -> JsonStatus {
        const auto& f = std::get<I()>(D::fields);
        return std::remove_cvref_t<decltype(f)>::codec::read(r, out.*(f.member));
      });
      if (!s) return s;
    }
    r.bump();  // the closing brace
    if (auto missing = settle_absent(seen, out); !missing.empty()) return std::unexpected(r.error(missing));
    return {};
  }

  // Elements of an array whose '[' has been consumed, up to and including ']'.
  static JsonStatus read_array_text(JsonReader& r, T& out) {
    bool first = true;
    bool ended = false;
    JsonStatus st{};
    detail::for_each_index<N>([&](auto I) {
      if (!st) return;
      const auto& f = std::get<I()>(D::fields);
      if (!ended) {
        auto more = r.next_element(first);
        if (!more) {
          st = std::unexpected(std::move(more.error()));
          return;
        }
        if (*more) {
          st = std::remove_cvref_t<decltype(f)>::codec::read(r, out.*(f.member));
          return;
        }
        ended = true;
      }
      if (f.may_be_short()) {
        out.*(f.member) = f.default_value();
      } else {
        r.peek();
        r.bump();  // the closing bracket
        st = std::unexpected(r.error(invalid_length_message(I(), with_elements(D::descriptor, N))));
      }
    });
    if (!st) return st;
    if (ended) {
      r.peek();
      r.bump();
      return {};
    }
    return r.end_array();
  }

  // ---------------------------------------------------------- tree form
  static JsonStatus from_value(nlohmann::json&& value, T& out) {
    if (value.is_object()) return read_entries(value.get_ref<nlohmann::json::object_t&>(), out, false);
    if (value.is_array()) return read_elements(value.get_ref<nlohmann::json::array_t&>(), out);
    return std::unexpected(value_invalid_type(value, D::descriptor));
  }

  // Reads members given as (key, tree) pairs in their order; with
  // `detect_duplicates` a repeated key fails (pairs collected from text).
  // Messages carry no position.
  template <class Entries>
  static JsonStatus read_entries(Entries& entries, T& out, bool detect_duplicates) {
    std::array<bool, N> seen{};
    for (auto& entry : entries) {
      std::string_view key = entry.first;
      const std::size_t idx = lookup(key);
      if (idx == N) {
        if constexpr (strict) return std::unexpected(JsonError{unknown_field_message(key, keys)});
        continue;
      }
      if (seen[idx] && detect_duplicates) return std::unexpected(JsonError{duplicate_field_message(key)});
      seen[idx] = true;
      auto s = detail::dispatch_index<N>(idx, [&](auto I) -> JsonStatus {
        const auto& f = std::get<I()>(D::fields);
        return std::remove_cvref_t<decltype(f)>::codec::from_value(std::move(entry.second), out.*(f.member));
      });
      if (!s) return s;
    }
    if (auto missing = settle_absent(seen, out); !missing.empty()) return std::unexpected(JsonError{missing});
    return {};
  }

  static JsonStatus read_elements(nlohmann::json::array_t& arr, T& out) {
    JsonStatus st{};
    detail::for_each_index<N>([&](auto I) {
      if (!st) return;
      const auto& f = std::get<I()>(D::fields);
      if (I() < arr.size()) {
        st = std::remove_cvref_t<decltype(f)>::codec::from_value(std::move(arr[I()]), out.*(f.member));
      } else if (f.may_be_short()) {
        out.*(f.member) = f.default_value();
      } else {
        st = std::unexpected(JsonError{invalid_length_message(I(), with_elements(D::descriptor, N))});
      }
    });
    if (!st) return st;
    if (arr.size() > N) {
      if (detail::held_content_level > 0)
        return std::unexpected(JsonError{invalid_length_message(arr.size(), elements_in_sequence(N))});
      return std::unexpected(JsonError{invalid_length_message(arr.size(), "fewer elements in array")});
    }
    return {};
  }

  // ------------------------------------------------------------ writing
  static void write(JsonWriter& w, const T& v) {
    w.begin_object();
    write_fields(w, v);
    w.end_object();
  }
  // The members only (used by tagged unions after their tag).
  static void write_fields(JsonWriter& w, const T& v) {
    detail::for_each_index<N>([&](auto I) {
      const auto& f = std::get<I()>(D::fields);
      if (omitted(f, v)) return;
      w.key(f.key);
      std::remove_cvref_t<decltype(f)>::codec::write(w, v.*(f.member));
    });
  }
  static nlohmann::json to_value(const T& v) {
    nlohmann::json obj = nlohmann::json::object();
    auto& o = obj.get_ref<nlohmann::json::object_t&>();
    detail::for_each_index<N>([&](auto I) {
      const auto& f = std::get<I()>(D::fields);
      if (omitted(f, v)) return;
      o.insert_or_assign(std::string(f.key), std::remove_cvref_t<decltype(f)>::codec::to_value(v.*(f.member)));
    });
    return obj;
  }

 private:
  template <class F>
  static bool omitted(const F& f, const T& v) {
    if constexpr (std::equality_comparable<typename F::member_type>) {
      return f.omit_when_default && v.*(f.member) == f.default_value();
    } else {
      return false;
    }
  }
  // Gives every field that was not seen its absent value; returns the
  // "missing field" message of the first required one (declared order).
  static std::string settle_absent(const std::array<bool, N>& seen, T& out) {
    std::string missing;
    detail::for_each_index<N>([&](auto I) {
      if (!missing.empty() || seen[I()]) return;
      const auto& f = std::get<I()>(D::fields);
      if (f.may_be_absent()) out.*(f.member) = f.default_value();
      else missing = missing_field_message(f.key);
    });
    return missing;
  }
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
JsonResult<std::size_t> read_identifier_text(JsonReader& r, std::span<const std::string_view> names);
JsonResult<std::size_t> read_identifier_value(const nlohmann::json& value, std::span<const std::string_view> names);
}  // namespace detail

template <class U>
struct Union {
  using value_type = U;
  using D = JsonUnion<U>;
  static constexpr std::size_t N = std::variant_size_v<U>;

  static std::string expected_text() { return "internally tagged enum " + std::string(D::name); }

  template <std::size_t I>
  using Alt = std::variant_alternative_t<I, U>;

  static JsonStatus read(JsonReader& r, U& out) {
    int c = r.peek();
    if (c < 0) return std::unexpected(r.eof_error());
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
      body = read_body_entries(*tag, entries, true, out);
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
      body = read_body_elements(*t, rest.get_ref<nlohmann::json::array_t&>(), out);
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
      auto it = o.find(D::tag);
      if (it == o.end()) return std::unexpected(JsonError{missing_field_message(D::tag)});
      auto t = detail::read_identifier_value(it->second, D::names);
      if (!t) return std::unexpected(std::move(t.error()));
      o.erase(it);
      return read_body_entries(*t, o, false, out);
    }
    if (value.is_array()) {
      auto& a = value.get_ref<nlohmann::json::array_t&>();
      if (a.empty()) return std::unexpected(JsonError{missing_field_message(D::tag)});
      auto t = detail::read_identifier_value(a.front(), D::names);
      if (!t) return std::unexpected(std::move(t.error()));
      a.erase(a.begin());
      return read_body_elements(*t, a, out);
    }
    return std::unexpected(value_invalid_type(value, expected_text()));
  }

  static void write(JsonWriter& w, const U& v) {
    w.begin_object();
    w.key(D::tag);
    w.string(D::names[v.index()]);
    std::visit([&](const auto& alt) { Record<std::remove_cvref_t<decltype(alt)>>::write_fields(w, alt); }, v);
    w.end_object();
  }
  static nlohmann::json to_value(const U& v) {
    nlohmann::json obj =
        std::visit([](const auto& alt) { return Record<std::remove_cvref_t<decltype(alt)>>::to_value(alt); }, v);
    obj.get_ref<nlohmann::json::object_t&>().insert_or_assign(std::string(D::tag),
                                                              nlohmann::json(std::string(D::names[v.index()])));
    return obj;
  }

 private:
  // The variant `tag` read from held-back entries (key, tree) pairs.
  template <class Entries>
  static JsonStatus read_body_entries(std::size_t tag, Entries& entries, bool detect_duplicates, U& out) {
    detail::HeldContentScope held;
    return detail::dispatch_index<N>(tag, [&](auto I) -> JsonStatus {
      Alt<I()> alt{};
      if (auto s = Record<Alt<I()>>::read_entries(entries, alt, detect_duplicates); !s) return s;
      out.template emplace<I()>(std::move(alt));
      return {};
    });
  }
  // The variant `tag` read from the held-back values after the tag.
  static JsonStatus read_body_elements(std::size_t tag, nlohmann::json::array_t& values, U& out) {
    detail::HeldContentScope held;
    return detail::dispatch_index<N>(tag, [&](auto I) -> JsonStatus {
      Alt<I()> alt{};
      if (auto s = Record<Alt<I()>>::read_elements(values, alt); !s) return s;
      out.template emplace<I()>(std::move(alt));
      return {};
    });
  }
};

// ------------------------------------------------------ whole documents

// Reads one complete JSON text (only whitespace may follow the value).
template <Codec C>
JsonResult<typename C::value_type> parse_document(std::string_view text) {
  JsonReader r(text);
  typename C::value_type v{};
  if (auto s = C::read(r, v); !s) return std::unexpected(std::move(s.error()));
  if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
  return v;
}

// Runs a codec's text reader and returns the value read (the caller decides
// what may follow).
template <Codec C>
JsonResult<typename C::value_type> read_with(JsonReader& r) {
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
JsonResult<typename C::value_type> from_tree_with(nlohmann::json&& tree) {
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
JsonResult<typename C::value_type> from_held_content(nlohmann::json&& tree) {
  detail::HeldContentScope held;
  return from_tree_with<C>(std::move(tree));
}

}  // namespace nesting::json
