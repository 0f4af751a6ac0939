// Definitions of the record and tagged-union readers and writers declared in
// record.hpp. Only a source that describes records includes this file, and
// it instantiates each of its records once for the whole library:
//
//   namespace nesting::json {
//   template struct Record<Margins>;
//   template struct Union<SupportPolicy>;
//   }  // namespace nesting::json
//
// Every other user sees the declarations only and links against those
// instantiations, so the generic machinery is compiled once per record and
// not once per caller. Tests of records of their own include it too.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "nesting_types/json/record.hpp"

namespace nesting::json {

// ---------------------------------------------------------------- records

template <class T, class Desc>
JsonStatus Record<T, Desc>::read(JsonReader& r, T& out) {
  // Holds the work common to both branches below. A negative peek means the input has ended and is
  // answered before the bracket test, which would otherwise report it as a wrong type.
  const auto body = [&]() -> JsonStatus {
    int c = r.peek();
    if (c < 0) return std::unexpected(r.eof_error());
    if (c != '{' && c != '[') return std::unexpected(r.invalid_type(D::descriptor));
    if (auto s = r.enter(); !s) return s;
    r.bump();
    JsonStatus s = c == '{' ? read_object_text(r, out) : read_array_text(r, out);
    if (!s) return s;
    // Reached only once the closing bracket has been consumed, so enter and leave pair up for a
    // record that was read in full; an error returns without leaving.
    r.leave();
    return {};
  };
  if constexpr (requires { D::null_text; }) {
    // A result document names a JSON null its own way in every message of
    // its text reader, at any depth below it.
    const std::string_view outer = r.null_text();
    // The status is kept in s so that the outer name is put back on failure as well as on success.
    // Nested documents can then each set a name and hand back the one they found.
    r.name_null_as(D::null_text);
    JsonStatus s = body();
    r.name_null_as(outer);
    return s;
  } else {
    return body();
  }
}

// Reads keys in whatever order the text gives them and marks each known one in seen, which serves
// both the duplicate check and settle_absent. Fields go straight into out, so after an error out
// may hold some new values and some old ones.
template <class T, class Desc>
JsonStatus Record<T, Desc>::read_object_text(JsonReader& r, T& out) {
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
        // The message takes its text from key before the reader moves on, because key is only a
        // view. The same order is kept for duplicates below.
        std::string msg = unknown_field_message(key, keys);
        r.peek();
        return std::unexpected(r.error(msg));
      }
      // A record that is not strict still has to step over the colon and the whole value, or the
      // next next_key call would start in the middle of this entry.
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
    // The index is known only at run time, while each field has its own type and codec.
    // dispatch_index turns it into a constant I, so that std::get can pick the field.
    auto s = detail::dispatch_index<N>(idx, [&](auto I) -> JsonStatus {
      const auto& f = std::get<I()>(D::fields);
      return std::remove_cvref_t<decltype(f)>::codec::read(r, out.*(f.member));
    });
    if (!s) return s;
  }
  r.bump();  // the closing brace
  // Absent fields are settled after the brace is consumed, so a missing field is reported only
  // when no entry failed before it.
  if (auto missing = settle_absent(seen, out); !missing.empty()) return std::unexpected(r.error(missing));
  return {};
}

// Reads the array form, where position alone decides the field. The index loop cannot be broken
// off, so st turns the remaining steps into no-ops after an error and ended stops further reads
// after the bracket. With N = 4 and the text [1,2], fields 0 and 1 are read; at I = 2 the field
// takes its default if it may be short, otherwise the error reports invalid length 2.
template <class T, class Desc>
JsonStatus Record<T, Desc>::read_array_text(JsonReader& r, T& out) {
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
  // All N elements were read without meeting the bracket, so end_array has to deal with what
  // follows. A record without fields also comes here, as its loop runs zero times.
  return r.end_array();
}

// Consumes the tree: field values are moved out of it. Duplicate detection is off because an
// object's keys are already unique in the tree. Errors made here carry no position.
template <class T, class Desc>
JsonStatus Record<T, Desc>::from_value(nlohmann::json&& value, T& out) {
  if (value.is_object()) return read_entries(value.get_ref<nlohmann::json::object_t&>(), out, false);
  if (value.is_array()) return read_elements(value.get_ref<nlohmann::json::array_t&>(), out);
  return std::unexpected(value_invalid_type(value, D::descriptor));
}

template <class T, class Desc>
JsonStatus Record<T, Desc>::read_entries(nlohmann::json::object_t& entries, T& out, bool detect_duplicates) {
  return read_entries_of(entries, out, detect_duplicates);
}

// Takes the entries a union held back. Unlike an object, a vector keeps repeated keys, so the
// duplicate check has something to find.
template <class T, class Desc>
JsonStatus Record<T, Desc>::read_entries(std::vector<std::pair<std::string, nlohmann::json>>& entries, T& out,
                                         bool detect_duplicates) {
  return read_entries_of(entries, out, detect_duplicates);
}

// Visits entries in container order, which decides the error reported first: key order for an
// object, text order for a vector. When duplicates are not detected, a later entry overwrites an
// earlier one. Each value is moved from, so entries must not be read again afterwards.
template <class T, class Desc>
template <class Entries>
JsonStatus Record<T, Desc>::read_entries_of(Entries& entries, T& out, bool detect_duplicates) {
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

// Tree counterpart of read_array_text. Surplus elements are checked only after the fields, so a
// bad element wins over a wrong length. With N = 2, three good elements give invalid length 3,
// while a bad second element gives its own error.
template <class T, class Desc>
JsonStatus Record<T, Desc>::read_elements(nlohmann::json::array_t& arr, T& out) {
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
    // The same surplus is worded differently inside a union's held-back content than in a plain
    // tree.
    if (detail::held_content_level > 0)
      return std::unexpected(JsonError{invalid_length_message(arr.size(), elements_in_sequence(N))});
    return std::unexpected(JsonError{invalid_length_message(arr.size(), "fewer elements in array")});
  }
  return {};
}

template <class T, class Desc>
void Record<T, Desc>::write(JsonWriter& w, const T& v) {
  w.begin_object();
  write_fields(w, v);
  w.end_object();
}

// Writes the fields without braces, so that Union::write can put its tag into the same object
// first. Keys follow the order of D::fields.
template <class T, class Desc>
void Record<T, Desc>::write_fields(JsonWriter& w, const T& v) {
  detail::for_each_index<N>([&](auto I) {
    const auto& f = std::get<I()>(D::fields);
    if (omitted(f, v)) return;
    w.key(f.key);
    std::remove_cvref_t<decltype(f)>::codec::write(w, v.*(f.member));
  });
}

// Leaves out the same fields as write, but the tree sorts its keys, so the declared order is not
// kept.
template <class T, class Desc>
nlohmann::json Record<T, Desc>::to_value(const T& v) {
  nlohmann::json obj = nlohmann::json::object();
  auto& o = obj.get_ref<nlohmann::json::object_t&>();
  detail::for_each_index<N>([&](auto I) {
    const auto& f = std::get<I()>(D::fields);
    if (omitted(f, v)) return;
    o.insert_or_assign(std::string(f.key), std::remove_cvref_t<decltype(f)>::codec::to_value(v.*(f.member)));
  });
  return obj;
}

// A member type without operator== cannot be compared with its default, so such a field is written
// whatever its flag says. An omitted field must be allowed to be absent, or settle_absent will
// refuse the document when it is read back.
template <class T, class Desc>
template <class F>
bool Record<T, Desc>::omitted(const F& f, const T& v) {
  if constexpr (std::equality_comparable<typename F::member_type>) {
    return f.omit_when_default && v.*(f.member) == f.default_value();
  } else {
    return false;
  }
}

// Gives defaults to unseen fields and returns an empty string when none is missing. Only the first
// missing field in declared order is named, and the fields after it are left as they were.
template <class T, class Desc>
std::string Record<T, Desc>::settle_absent(const std::array<bool, N>& seen, T& out) {
  std::string missing;
  detail::for_each_index<N>([&](auto I) {
    if (!missing.empty() || seen[I()]) return;
    const auto& f = std::get<I()>(D::fields);
    if (f.may_be_absent()) out.*(f.member) = f.default_value();
    else missing = missing_field_message(f.key);
  });
  return missing;
}

// ---------------------------------------------------------- tagged unions

template <class U>
JsonStatus Union<U>::read(JsonReader& r, U& out) {
  int c = r.peek();
  if (c < 0) return std::unexpected(r.eof_error());
  if (c != '{' && c != '[') return std::unexpected(r.invalid_type(expected_text()));
  if (auto s = r.enter(); !s) return s;
  r.bump();
  JsonStatus body{};
  if (c == '{') {
    // The tag may stand anywhere in the object, and until it is known no alternative can be
    // chosen. The other entries are therefore held as trees, in a vector that keeps their order
    // and any repeats.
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
        // Copied before the reader moves on, since the key must outlive the next call that fills
        // scratch.
        std::string k(key);
        if (auto s = r.object_colon(); !s) return s;
        auto v = read_held_value(r);
        if (!v) return std::unexpected(std::move(v.error()));
        entries.emplace_back(std::move(k), std::move(*v));
      }
    }
    r.peek();
    r.bump();  // the closing brace
    // Checked before the body is read, so a missing tag is reported ahead of unknown, duplicate or
    // missing fields in the held entries.
    if (!tag) return std::unexpected(r.error(missing_field_message(D::tag)));
    body = read_body_entries(*tag, entries, true, out);
  } else {
    // In the array form the tag has to come first. The remaining elements go into rest, so
    // positions and lengths in the body count from the element after the tag: a tag followed by
    // one value gives length 1.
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
      // Shares first with the call that fetched the tag, so this continues the same array instead
      // of starting a new one.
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

template <class U>
JsonStatus Union<U>::from_value(nlohmann::json&& value, U& out) {
  if (value.is_object()) {
    auto& o = value.get_ref<nlohmann::json::object_t&>();
    auto it = o.find(D::tag);
    if (it == o.end()) return std::unexpected(JsonError{missing_field_message(D::tag)});
    auto t = detail::read_identifier_value(it->second, D::names);
    if (!t) return std::unexpected(std::move(t.error()));
    // The tag is taken out before the body is read, or a strict alternative would refuse it as an
    // unknown field. The array branch drops its front for a similar reason: element 0 must be
    // field 0.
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

template <class U>
void Union<U>::write(JsonWriter& w, const U& v) {
  w.begin_object();
  w.key(D::tag);
  // The variant index picks the name, so D::names must list the names in the order of the
  // alternatives.
  w.string(D::names[v.index()]);
  std::visit([&](const auto& alt) { Record<std::remove_cvref_t<decltype(alt)>>::write_fields(w, alt); }, v);
  w.end_object();
}

template <class U>
nlohmann::json Union<U>::to_value(const U& v) {
  nlohmann::json obj =
      std::visit([](const auto& alt) { return Record<std::remove_cvref_t<decltype(alt)>>::to_value(alt); }, v);
  // Set after the fields, so the tag would replace a field stored under the same key.
  obj.get_ref<nlohmann::json::object_t&>().insert_or_assign(std::string(D::tag),
                                                            nlohmann::json(std::string(D::names[v.index()])));
  return obj;
}

template <class U>
template <class Entries>
JsonStatus Union<U>::read_body_entries(std::size_t tag, Entries& entries, bool detect_duplicates, U& out) {
  // Lives until the return, so it covers the whole read of the alternative, nested records
  // included.
  detail::HeldContentScope held;
  return detail::dispatch_index<N>(tag, [&](auto I) -> JsonStatus {
    // The alternative is built aside and moved into out only on success, so a failed body leaves
    // out with its former value.
    Alt<I()> alt{};
    if (auto s = Record<Alt<I()>>::read_entries(entries, alt, detect_duplicates); !s) return s;
    out.template emplace<I()>(std::move(alt));
    return {};
  });
}

template <class U>
JsonStatus Union<U>::read_body_elements(std::size_t tag, nlohmann::json::array_t& values, U& out) {
  // Positional twin of read_body_entries, with the same scope and the same guarantee for out.
  detail::HeldContentScope held;
  return detail::dispatch_index<N>(tag, [&](auto I) -> JsonStatus {
    Alt<I()> alt{};
    if (auto s = Record<Alt<I()>>::read_elements(values, alt); !s) return s;
    out.template emplace<I()>(std::move(alt));
    return {};
  });
}

}  // namespace nesting::json
