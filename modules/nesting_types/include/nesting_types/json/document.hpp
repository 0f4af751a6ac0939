// Generic entries of the JSON layer, spelled by the C++ type rather than by
// its codec: read<T>, write<T>, from_tree<T>, to_tree<T>.
//
// CodecOf<T> maps a type to its codec: Record<T> for a record described by
// JsonRecord<T>, Union<T> for a tagged union described by JsonUnion<T>,
// Enum<T> for an enumeration described by JsonEnum<T>, Vec<CodecOf<E>> for
// a std::vector<E> and Opt<CodecOf<E>> for a std::optional<E> (null is
// absent). A type with a second form
// (Record<T, OtherForm>) is read and written through the codec-level
// templates of record.hpp (read_with<C>, from_tree_with<C>, ...).
//
// Naming rule for the record entries of this library:
//   - every record, union and enumeration is read and written through these
//     generic entries; no per-record wrapper repeats them;
//   - a named entry exists only where a document has behaviour beyond its
//     field table (header checks, whole-document rules, fallbacks, key
//     matchers used by callers) or where the name is part of the documented
//     interface; a documented name is declared in one line over the generic
//     form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/record.hpp"

namespace nesting::json {

namespace detail {
template <class T>
struct CodecOfImpl {
  static auto pick() {
    if constexpr (requires { JsonRecord<T>::fields; }) return std::type_identity<Record<T>>{};
    else if constexpr (requires { JsonUnion<T>::names; }) return std::type_identity<Union<T>>{};
    else if constexpr (requires { JsonEnum<T>::names; }) return std::type_identity<Enum<T>>{};
    else return std::type_identity<void>{};
  }
  using type = typename decltype(pick())::type;
};
template <class E>
struct CodecOfImpl<std::vector<E>> {
  using type = Vec<typename CodecOfImpl<E>::type>;
};
template <class E>
struct CodecOfImpl<std::optional<E>> {
  using type = Opt<typename CodecOfImpl<E>::type>;
};
}  // namespace detail

// The codec of T (see the header comment).
template <class T>
using CodecOf = typename detail::CodecOfImpl<T>::type;

// Reads one whole JSON text; only whitespace may follow the value
// ("trailing characters" otherwise).
template <class T>
[[nodiscard]] JsonResult<T> read(std::string_view text) {
  return parse_document<CodecOf<T>>(text);
}

// Reads one value at the reader's position; the caller decides what may
// follow.
template <class T>
[[nodiscard]] JsonResult<T> read(JsonReader& r) {
  return read_with<CodecOf<T>>(r);
}

// Compact JSON text of the value.
template <class T>
std::string write(const T& v) {
  return write_document<CodecOf<T>>(v);
}

// Appends the compact JSON text of the value to the writer.
template <class T>
void write(JsonWriter& w, const T& v) {
  CodecOf<T>::write(w, v);
}

// Reads a value from a tree (consumed).
template <class T>
[[nodiscard]] JsonResult<T> from_tree(nlohmann::json tree) {
  return from_tree_with<CodecOf<T>>(std::move(tree));
}

// The tree of the value; cannot fail.
template <class T>
nlohmann::json to_tree(const T& v) {
  return CodecOf<T>::to_value(v);
}

}  // namespace nesting::json
