// The compact JSON writer: string escaping with UTF-8 repair, integers,
// shortest round-trip floats and JSON trees in key order.
#include "nesting_types/json/writer.hpp"

#include <charconv>
#include <cmath>

#include "nesting_types/json/reader.hpp"
#include "nesting_common/utf8.hpp"

namespace nesting::json {

// Builds compact JSON text by appending to a caller's string, with no whitespace between tokens.
// append_json_tree walks a tree recursively, handing strings to append_json_string and floats to
// append_json_double, which takes its digits from format_double. The JsonWriter methods here emit
// one integer at a time into the writer's own buffer reference: separate() runs before the value
// and need_comma_ is set after it, and a new value method has to keep both steps in that order.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Copy the longest run that needs nothing.
    std::size_t run = i;
    while (run < n) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up go through the decoder instead of being copied, so ill-formed UTF-8 is
    // replaced rather than passed on. Both branches advance by d.length, so the loop relies on the
    // decoder reporting at least one byte.
    if (c >= 0x80) {
      const utf8::Decoded d = utf8::decode(text, i);
      if (d.valid) {
        out.append(text.data() + i, d.length);
      } else {
        out.append("\xEF\xBF\xBD");  // U+FFFD for each maximal ill-formed subpart
      }
      i += d.length;
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    ++i;
  }
  out.push_back('"');
}

// Digits come out lowest first, so they are buffered and then appended in reverse. The largest
// 128-bit value has 39 digits, which fits the 40 bytes, and the do-while makes zero yield "0"
// instead of nothing.
void append_u128_digits(std::string& out, unsigned __int128 value) {
  char buf[40];
  std::size_t len = 0;
  do {
    buf[len++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  while (len > 0) out.push_back(buf[--len]);
}

// Shortest round-trip digits of a double, laid out like the reader's
// messages and the tree writer show them: fixed notation with ".0" for
// magnitudes from 1e-5 to below 1e16, exponent notation beyond.
std::string format_double(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  // std::from_chars rejects a leading plus sign, so it is skipped; a minus sign is left for it to
  // parse.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int length = static_cast<int>(digits.size());
  // For 1234.5 the scientific form is 1.2345e+03, so digits is "12345", exp10 is 3, kk is 4 and k
  // is -1; the point then falls after four digits.
  const int kk = exp10 + 1;      // value = 0.digits * 10^kk
  const int k = kk - length;     // value = digits * 10^k
  // This test must precede the next one: 100.0 has the single digit "1" with kk 3, and cutting
  // digits at position 3 there would throw. Here k is 2, so two zeros are added to give 100.0.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

// NaN and infinities have no JSON number form, so they are caught before format_double can return
// its words for them.
void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  out += format_double(value);
}

void append_json_tree(std::string& out, const nlohmann::json& tree) {
  using V = nlohmann::json::value_t;
  switch (tree.type()) {
    case V::null:
      out.append("null");
      return;
    case V::boolean:
      out.append(tree.get_ref<const nlohmann::json::boolean_t&>() ? "true" : "false");
      return;
    // Unsigned and signed integers need separate cases because get_ref throws unless the requested
    // type matches the stored one.
    case V::number_unsigned: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, tree.get_ref<const nlohmann::json::number_unsigned_t&>());
      out.append(buf, r.ptr);
      return;
    }
    case V::number_integer: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, tree.get_ref<const nlohmann::json::number_integer_t&>());
      out.append(buf, r.ptr);
      return;
    }
    case V::number_float:
      append_json_double(out, tree.get_ref<const nlohmann::json::number_float_t&>());
      return;
    case V::string:
      append_json_string(out, tree.get_ref<const nlohmann::json::string_t&>());
      return;
    case V::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : tree.get_ref<const nlohmann::json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_tree(out, e);
      }
      out.push_back(']');
      return;
    }
    case V::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, v] : tree.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, k);
        out.push_back(':');
        append_json_tree(out, v);
      }
      out.push_back('}');
      return;
    }
    default:
      out.append("null");  // binary values and discarded markers have no JSON form here
      return;
  }
}

std::string write_json_tree(const nlohmann::json& tree) {
  std::string out;
  append_json_tree(out, tree);
  return out;
}

void JsonWriter::u64(std::uint64_t v) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  need_comma_ = true;
}

void JsonWriter::i64(std::int64_t v) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  need_comma_ = true;
}

// The value is written as a quoted string, unlike in u64 and i64, since many JSON readers lose
// precision on integers this large.
void JsonWriter::u128(unsigned __int128 v) {
  separate();
  out_.push_back('"');
  append_u128_digits(out_, v);
  out_.push_back('"');
  need_comma_ = true;
}

}  // namespace nesting::json
