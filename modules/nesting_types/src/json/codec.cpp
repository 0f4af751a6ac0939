// Scalar codecs, enumeration and tag readers of the JSON layer: integer
// width checks, 128-bit decimal strings, booleans, strings, free trees.
#include "nesting_types/json/codec.hpp"

#include "nesting_types/json/record.hpp"

namespace nesting::json {

namespace {
// Serves integers outside the target's range and opens with "invalid value", while the float
// helper below opens with "invalid type", so a range miss and a wrong kind of number read
// differently.
std::string invalid_value(const Number& n, std::string_view name) {
  return "invalid value: " + describe_number(n) + ", expected " + std::string(name);
}
std::string invalid_float(const Number& n, std::string_view name) {
  return "invalid type: " + describe_number(n) + ", expected " + std::string(name);
}
}  // namespace

// The kind decides before the size does: a float is refused even when it is whole, so 3.0 and 1e3
// both end in "invalid type". With max 255, the integer 256 gives "invalid value: integer `256`,
// expected " followed by name. The message holds no line or column.
std::expected<std::uint64_t, std::string> number_to_unsigned(const Number& n, std::uint64_t max,
                                                             std::string_view name) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u <= max) return n.u;
      return std::unexpected(invalid_value(n, name));
    // Refused without looking at n.i, because read_number and tree_number both file zero and above
    // under Unsigned and leave negatives alone for Signed. A producer that breaks this rule would
    // see valid numbers refused here.
    case Number::Kind::Signed:
      return std::unexpected(invalid_value(n, name));
    case Number::Kind::Float:
      break;
  }
  return std::unexpected(invalid_float(n, name));
}

// The range has to span zero. max is cast to unsigned for the first comparison, so a negative max
// would turn into a huge bound, and min is tested for Signed numbers alone. With -128 to 127, the
// number 200 fails the first test and -129 the second.
std::expected<std::int64_t, std::string> number_to_signed(const Number& n, std::int64_t min, std::int64_t max,
                                                          std::string_view name) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n.u);
      return std::unexpected(invalid_value(n, name));
    case Number::Kind::Signed:
      if (n.i >= min && n.i <= max) return n.i;
      return std::unexpected(invalid_value(n, name));
    case Number::Kind::Float:
      break;
  }
  return std::unexpected(invalid_float(n, name));
}

// Gives a tree number the same form that read_number gives a number in text, so the two width
// checks above serve both sources. A value that is not a number yields nullopt, not an error.
std::optional<Number> tree_number(const nlohmann::json& v) {
  Number n;
  switch (v.type()) {
    case nlohmann::json::value_t::number_unsigned:
      n.kind = Number::Kind::Unsigned;
      n.u = v.get_ref<const nlohmann::json::number_unsigned_t&>();
      return n;
    case nlohmann::json::value_t::number_integer: {
      const std::int64_t i = v.get_ref<const nlohmann::json::number_integer_t&>();
      // A tree can hold a non-negative number under the signed type, for example one built from
      // the int 5. It is moved to Unsigned here, which keeps the rule that Signed means below
      // zero.
      if (i >= 0) {
        n.kind = Number::Kind::Unsigned;
        n.u = static_cast<std::uint64_t>(i);
      } else {
        n.kind = Number::Kind::Signed;
        n.i = i;
      }
      return n;
    }
    case nlohmann::json::value_t::number_float:
      n.kind = Number::Kind::Float;
      n.f = v.get_ref<const nlohmann::json::number_float_t&>();
      return n;
    default:
      return std::nullopt;
  }
}

// ------------------------------------------------------------------ U128

std::expected<unsigned __int128, std::string> U128::parse(std::string_view s) {
  // The empty string has its own message; a lone "+" counts as a bad digit instead. One leading
  // plus is accepted, a minus is not, and leading zeros do no harm.
  if (s.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  if (s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty()) return std::unexpected(std::string("invalid digit found in string"));
  }
  unsigned __int128 v = 0;
  const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  for (char c : s) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. The largest value
    // ends in 1455: with v ending in 1145, the digit 5 passes because (max - 5) / 10 equals v,
    // while the digit 6 lowers that limit by one and is refused.
    if (v > (max - digit) / 10) return std::unexpected(std::string("number too large to fit in target type"));
    v = v * 10 + digit;
  }
  return v;
}

JsonStatus U128::read(JsonReader& r, unsigned __int128& out) {
  int c = r.peek();
  if (c < 0) return std::unexpected(r.eof_error());
  // The value must be a quoted string. A bare JSON number is refused even when it is small.
  if (c != '"') return std::unexpected(r.invalid_type("a string"));
  std::string scratch;
  auto s = r.read_string(scratch);
  if (!s) return std::unexpected(std::move(s.error()));
  auto v = parse(*s);
  // parse knows nothing of the text, so the position is added here. It is the one just after the
  // closing quote, as the string has been read by then.
  if (!v) return std::unexpected(r.positioned(std::move(v.error())));
  out = *v;
  return {};
}

// Same rules as read, but a tree keeps no positions, so the message from parse goes out as it is.
JsonStatus U128::from_value(nlohmann::json&& value, unsigned __int128& out) {
  if (!value.is_string()) return std::unexpected(value_invalid_type(value, "a string"));
  auto v = parse(value.get_ref<const nlohmann::json::string_t&>());
  if (!v) return std::unexpected(JsonError{std::move(v.error())});
  out = *v;
  return {};
}

// Written as a string because read_number turns integers above 64 bits into floating point, which
// would lose digits on the way back.
nlohmann::json U128::to_value(const unsigned __int128& v) {
  std::string digits;
  append_u128_digits(digits, v);
  return nlohmann::json(std::move(digits));
}

// ----------------------------------------------------------- Bool / Str

JsonStatus Bool::read(JsonReader& r, bool& out) {
  int c = r.peek();
  if (c < 0) return std::unexpected(r.eof_error());
  // One letter settles which literal is meant; it is consumed first and read_ident checks the
  // rest. out is set after the whole word has matched, so a failed read leaves it untouched.
  if (c == 't') {
    r.bump();
    if (auto s = r.read_ident("rue"); !s) return s;
    out = true;
    return {};
  }
  if (c == 'f') {
    r.bump();
    if (auto s = r.read_ident("alse"); !s) return s;
    out = false;
    return {};
  }
  return std::unexpected(r.invalid_type("a boolean"));
}

JsonStatus Bool::from_value(nlohmann::json&& value, bool& out) {
  if (!value.is_boolean()) return std::unexpected(value_invalid_type(value, "a boolean"));
  out = value.get_ref<const nlohmann::json::boolean_t&>();
  return {};
}

JsonStatus Str::read(JsonReader& r, std::string& out) {
  int c = r.peek();
  if (c < 0) return std::unexpected(r.eof_error());
  if (c != '"') return std::unexpected(r.invalid_type("a string"));
  std::string scratch;
  auto s = r.read_string(scratch);
  if (!s) return std::unexpected(std::move(s.error()));
  // read_string returns a view into scratch when the string had an escape, and into the input text
  // otherwise. The first case can hand over the buffer; the second has to copy. The view must not
  // be used after the move.
  if (s->data() == scratch.data()) out = std::move(scratch);
  else out.assign(*s);
  return {};
}

JsonStatus Str::from_value(nlohmann::json&& value, std::string& out) {
  if (!value.is_string()) return std::unexpected(value_invalid_type(value, "a string"));
  // Takes the characters out of the tree, so the caller's value is left with a moved-from string.
  out = std::move(value.get_ref<nlohmann::json::string_t&>());
  return {};
}

// Takes whatever read_tree accepts, including objects with a repeated key, where the later value
// stays.
JsonStatus Free::read(JsonReader& r, nlohmann::json& out) {
  auto v = r.read_tree();
  if (!v) return std::unexpected(std::move(v.error()));
  out = std::move(*v);
  return {};
}

// ------------------------------------------------- enumerations and tags

namespace detail {

namespace {
// The index returned is the position in names, so callers depend on the order of that list. If a
// name is listed twice, the first one is found.
std::optional<std::size_t> lookup_name(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i].size() == name.size() && names[i] == name) return i;
  return std::nullopt;
}
}  // namespace

// Accepts a variant without payload in two spellings: "A", or an object with that one key and null
// as its value, {"A": null}. Both give the index of A in names.
JsonResult<std::size_t> read_variant_text(JsonReader& r, std::span<const std::string_view> names) {
  std::string scratch;
  int c = r.peek();
  if (c < 0) return std::unexpected(r.eof_error());
  if (c == '"') {
    auto s = r.read_string(scratch);
    if (!s) return std::unexpected(std::move(s.error()));
    auto i = lookup_name(*s, names);
    if (!i) return std::unexpected(r.error(unknown_variant_message(*s, names)));
    return *i;
  }
  if (c != '{') return std::unexpected(r.peek_error("expected value"));
  // The depth is taken while the brace is still ahead, since enter reports its error at the next
  // byte. The matching leave stands at the end of the success path.
  if (auto s = r.enter(); !s) return std::unexpected(std::move(s.error()));
  r.bump();
  c = r.peek();
  if (c < 0) return std::unexpected(r.eof_error());
  if (c == '}') return std::unexpected(r.peek_error("expected value"));
  if (c != '"') return std::unexpected(r.peek_error("key must be a string"));
  auto s = r.read_string(scratch);
  if (!s) return std::unexpected(std::move(s.error()));
  // The name is looked up before the colon and payload are read, so an unknown name is reported
  // ahead of any mistake that follows it.
  auto i = lookup_name(*s, names);
  if (!i) return std::unexpected(r.error(unknown_variant_message(*s, names)));
  if (auto st = r.object_colon(); !st) return std::unexpected(std::move(st.error()));
  c = r.peek();
  if (c < 0) return std::unexpected(r.eof_error());
  if (c == 'n') {
    r.bump();
    if (auto st = r.read_ident("ull"); !st) return std::unexpected(std::move(st.error()));
  } else {
    return std::unexpected(r.invalid_type("unit"));
  }
  c = r.peek();
  if (c == '}') {
    r.bump();
  } else if (c < 0) {
    return std::unexpected(r.error("EOF while parsing an object"));
  } else {
    return std::unexpected(r.error("expected value"));
  }
  r.leave();
  return *i;
}

// Tree counterpart of read_variant_text with the same two spellings; its errors carry no position.
JsonResult<std::size_t> read_variant_value(nlohmann::json&& value, std::span<const std::string_view> names) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const nlohmann::json::string_t&>();
    auto i = lookup_name(s, names);
    if (!i) return std::unexpected(JsonError{unknown_variant_message(s, names)});
    return *i;
  }
  if (value.is_object()) {
    const auto& o = value.get_ref<const nlohmann::json::object_t&>();
    // Must come before the dereference of begin(), which is not valid for an empty object.
    if (o.size() != 1) return std::unexpected(JsonError{"invalid value: map, expected map with a single key"});
    const auto& [key, inner] = *o.begin();
    auto i = lookup_name(key, names);
    if (!i) return std::unexpected(JsonError{unknown_variant_message(key, names)});
    if (!inner.is_null()) return std::unexpected(value_invalid_type(inner, "unit"));
    return *i;
  }
  return std::unexpected(value_invalid_type(value, "string or map"));
}

// Narrower than read_variant_text: the name has to be a plain string, and the object spelling is
// refused as an invalid type.
JsonResult<std::size_t> read_identifier_text(JsonReader& r, std::span<const std::string_view> names) {
  int c = r.peek();
  if (c < 0) return std::unexpected(r.eof_error());
  if (c != '"') return std::unexpected(r.invalid_type("variant identifier"));
  std::string scratch;
  auto s = r.read_string(scratch);
  if (!s) return std::unexpected(std::move(s.error()));
  auto i = lookup_name(*s, names);
  if (!i) return std::unexpected(r.error(unknown_variant_message(*s, names)));
  return *i;
}

// Takes the value by const reference and leaves it intact, unlike the readers that take an rvalue.
JsonResult<std::size_t> read_identifier_value(const nlohmann::json& value, std::span<const std::string_view> names) {
  if (!value.is_string()) return std::unexpected(value_invalid_type(value, "variant identifier"));
  const auto& s = value.get_ref<const nlohmann::json::string_t&>();
  auto i = lookup_name(s, names);
  if (!i) return std::unexpected(JsonError{unknown_variant_message(s, names)});
  return *i;
}

}  // namespace detail

}  // namespace nesting::json
