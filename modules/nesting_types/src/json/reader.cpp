// The streaming JSON text reader: tokens read on demand, one pass, the
// reader messages with their line and column, the depth allowance, and the
// skipping and tree-building readers for values that no record field takes.
#include "nesting_types/json/reader.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "nesting_types/json/value.hpp"
#include "nesting_common/utf8.hpp"

namespace nesting::json {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Takes an int so that it serves both raw characters and the result of peek, where -1 for the end
// of the text is simply not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The result is 0 to 15, or -1 for a byte that is no hex digit; hex_escape tests for that sign
// before it uses the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::Signed:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::Float:
      break;
  }
  return "floating point `" + format_double(n.f) + "`";
}

std::string describe_string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "string \"";
  // Unsigned on purpose: with a signed char, bytes from 0x80 up would be negative and fall under
  // the c < 0x20 test.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xf]);
          out.push_back('}');
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

int JsonReader::peek() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  // Moves past whitespace but does not consume the byte it returns, so repeated calls give the
  // same answer. The cast keeps bytes from 0x80 up positive; otherwise 0xff would look like the -1
  // that marks the end.
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

JsonError JsonReader::error_at(std::size_t index, std::string_view message) const {
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  std::string m(message);
  m += " at line ";
  m += std::to_string(line);
  m += " column ";
  m += std::to_string(column);
  return JsonError{std::move(m)};
}

// Counts the bytes consumed so far, so the position is that of the last byte read.
JsonError JsonReader::error(std::string_view message) const { return error_at(pos_, message); }

// Points at the byte still ahead instead of the last one consumed, by counting one byte more. At
// the end of the text there is no such byte, and the index stops at the size.
JsonError JsonReader::peek_error(std::string_view message) const {
  return error_at(pos_ + 1 < text_.size() ? pos_ + 1 : text_.size(), message);
}

JsonError JsonReader::positioned(std::string message) const { return error_at(pos_, message); }

// Call it with the opening bracket still ahead, because the error is placed on that byte, and pair
// it with leave once the container is closed. The limit is hit when the count reaches zero, so an
// allowance of 3 permits two nested containers. A failure does not give the level back.
JsonStatus JsonReader::enter() {
  --remaining_depth_;
  if (remaining_depth_ <= 0) return std::unexpected(peek_error(kRecursionLimitExceeded));
  return {};
}

// Looks ahead over the rest of the text and reports the bracket at which enter would fail. It
// counts on a copy and moves nothing, so reading can go on from the same place. Brackets are not
// matched by kind, and other syntax errors are left to the readers.
JsonStatus JsonReader::check_depth() const {
  const std::size_t n = text_.size();
  int remaining = remaining_depth_;
  for (std::size_t i = pos_; i < n; ++i) {
    switch (text_[i]) {
      // Strings are stepped over whole so that brackets inside them do not count as nesting.
      case '"':
        // To the closing quote; an escape hides the byte after it.
        for (++i; i < n && text_[i] != '"'; ++i)
          if (text_[i] == '\\') ++i;
        break;
      case '[':
      case '{':
        // As `enter` with this bracket ahead.
        if (--remaining <= 0) return std::unexpected(error_at(i + 1 < n ? i + 1 : n, kRecursionLimitExceeded));
        break;
      case ']':
      case '}':
        // The cap stops surplus closing brackets from raising the allowance above what the reader
        // has at this point.
        if (remaining < remaining_depth_) ++remaining;
        break;
      default:
        break;
    }
  }
  return {};
}

// Expects the first letter to be consumed already and passes only the rest, such as "ull" for
// null. It does not look at the byte after the word; whatever follows is left to the next read.
JsonStatus JsonReader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return std::unexpected(error(kEofWhileParsingValue));
    // The byte is consumed before it is compared, so the error position includes the wrong letter:
    // "nulx" fails at column 4.
    char c = text_[pos_++];
    if (c != expected) return std::unexpected(error("expected ident"));
  }
  return {};
}

JsonResult<std::uint16_t> JsonReader::hex_escape() {
  if (pos_ + 4 > text_.size()) {
    // Moves to the end so that the error names the end of the text and not the start of the
    // escape.
    pos_ = text_.size();
    return std::unexpected(error("EOF while parsing a string"));
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    int v = hex_value(text_[pos_]);
    ++pos_;
    if (v < 0) return std::unexpected(error("invalid escape"));
    n = static_cast<std::uint16_t>((n << 4) + v);
  }
  return n;
}

// Needs the opening quote at pos_, which is stepped over unchecked. Text without escapes is
// returned as a view into the input with no copy; the first escape switches to scratch. The result
// therefore lives no longer than the input and the next use of scratch, and callers that read on
// must copy it first.
JsonResult<std::string_view> JsonReader::read_string(std::string& scratch) {
  ++pos_;  // opening quote
  const std::size_t n = text_.size();
  std::size_t start = pos_;
  bool copied = false;
  bool ascii = true;
  for (;;) {
    while (pos_ < n) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      // Remembers that bytes outside ASCII occurred, so that plain ASCII strings skip the UTF-8
      // check at the closing quote.
      if (c >= 0x80) ascii = false;
      ++pos_;
    }
    if (pos_ >= n) return std::unexpected(error("EOF while parsing a string"));
    char c = text_[pos_];
    if (c == '"') {
      std::string_view result;
      if (copied) {
        // Adds the run after the last escape. For a\nb, scratch already holds "a" and the newline,
        // and "b" is appended here.
        scratch.append(text_.data() + start, pos_ - start);
        result = scratch;
      } else {
        result = text_.substr(start, pos_ - start);
      }
      ++pos_;
      if (!ascii && !utf8::is_valid(result)) return std::unexpected(error("invalid unicode code point"));
      return result;
    }
    if (c == '\\') {
      if (!copied) {
        // Cleared at the first escape only, since a caller may pass a buffer that still holds an
        // earlier key; later escapes must keep what was gathered.
        scratch.clear();
        copied = true;
      }
      scratch.append(text_.data() + start, pos_ - start);
      ++pos_;
      if (pos_ >= n) return std::unexpected(error("EOF while parsing a string"));
      char e = text_[pos_++];
      switch (e) {
        case '"': scratch.push_back('"'); break;
        case '\\': scratch.push_back('\\'); break;
        case '/': scratch.push_back('/'); break;
        case 'b': scratch.push_back('\b'); break;
        case 'f': scratch.push_back('\f'); break;
        case 'n': scratch.push_back('\n'); break;
        case 'r': scratch.push_back('\r'); break;
        case 't': scratch.push_back('\t'); break;
        case 'u': {
          auto n1 = hex_escape();
          if (!n1) return std::unexpected(std::move(n1.error()));
          std::uint32_t cp = *n1;
          // The second half of a surrogate pair cannot come first. Without this test it would
          // reach utf8::append as a code point, though it stands for no character.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ >= n) return std::unexpected(error("EOF while parsing a string"));
            if (text_[pos_] != '\\') {
              ++pos_;
              return std::unexpected(error("unexpected end of hex escape"));
            }
            ++pos_;
            if (pos_ >= n) return std::unexpected(error("EOF while parsing a string"));
            if (text_[pos_] != 'u') {
              ++pos_;
              return std::unexpected(error("unexpected end of hex escape"));
            }
            ++pos_;
            auto n2 = hex_escape();
            if (!n2) return std::unexpected(std::move(n2.error()));
            if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
            // Each half carries ten bits. For D83D and DE00, 0x3D shifted by ten is 0xF400, joined
            // with 0x200 it is 0xF600, and adding 0x10000 gives 0x1F600.
            cp = (((cp - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000;
          }
          utf8::append(scratch, cp);
          break;
        }
        default:
          return std::unexpected(error("invalid escape"));
      }
      // The next plain run begins after the escape; without this the escape's own characters would
      // be copied into the result as well.
      start = pos_;
      continue;
    }
    ++pos_;  // the control character
    return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

// Skips a string after its opening quote: escapes are checked for form
// only, as a reader that drops the text does.
JsonStatus JsonReader::skip_string() {
  // A skipped string passes the same checks as a string that is kept
  // (escapes, surrogate pairs, UTF-8), as it does when a tree is read, so an
  // unknown member cannot hide text that the tree path refuses.
  std::string scratch;
  if (auto s = read_string(scratch); !s) return std::unexpected(std::move(s.error()));
  return {};
}

// Checks the JSON grammar by hand and gathers the integer on the way; strtod is used when the
// number has a fraction, an exponent or too many digits. The caller must have seen a minus or a
// digit, because text_[pos_] is read without a bounds check.
JsonResult<Number> JsonReader::read_number() {
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n) return std::unexpected(error(kEofWhileParsingValue));
  char c = text_[pos_];
  std::uint64_t significand = 0;
  bool is_float = false;
  if (c == '0') {
    ++pos_;
    // A zero may not be followed by another digit, so 01 is refused while 0 and 0.5 pass.
    if (pos_ < n && is_digit(text_[pos_])) return std::unexpected(peek_error("invalid number"));
  } else if (c >= '1' && c <= '9') {
    while (pos_ < n && is_digit(text_[pos_])) {
      const std::uint64_t digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (!is_float) {
        // The test comes before the multiplication, which would wrap. 18446744073709551615 still
        // fits; with a last digit of 6 the limit drops by one and the number becomes a float. The
        // loop goes on consuming digits, since the whole text is converted later.
        if (significand > (UINT64_MAX - digit) / 10) is_float = true;  // too large for 64 bits
        else significand = significand * 10 + digit;
      }
      ++pos_;
    }
  } else {
    ++pos_;
    return std::unexpected(error("invalid number"));
  }
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    std::size_t digits = 0;
    while (pos_ < n && is_digit(text_[pos_])) {
      ++pos_;
      ++digits;
    }
    // A point needs a digit after it: "1.x" is an invalid number, while "1." at the end of the
    // text is reported as an early end.
    if (digits == 0) {
      if (pos_ < n) return std::unexpected(peek_error("invalid number"));
      return std::unexpected(eof_error());
    }
    is_float = true;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return std::unexpected(error(kEofWhileParsingValue));
    char d = text_[pos_++];
    if (!is_digit(d)) return std::unexpected(error("invalid number"));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    is_float = true;
  }
  Number out;
  if (!is_float) {
    if (!negative) {
      out.kind = Number::Kind::Unsigned;
      out.u = significand;
      return out;
    }
    // Zero is left out because an integer cannot keep the sign of -0. Negatives go down to -2^63;
    // anything lower falls through to the conversion below.
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      out.kind = Number::Kind::Signed;
      // The magnitude 2^63 does not fit a signed 64-bit integer, so it cannot be cast and then
      // negated like the others.
      out.i = significand == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(significand);
      return out;
    }
    // -0 and negatives below the 64-bit range are floating point.
  }
  // strtod needs a terminating zero, which a view into the text does not have.
  std::string digits(text_.substr(start, pos_ - start));
  errno = 0;
  double v = std::strtod(digits.c_str(), nullptr);
  // Refuses numbers beyond the range of a double, such as 1e999. Without this an infinity, which
  // JSON cannot express, would reach the callers.
  if (std::isinf(v)) return std::unexpected(error("number out of range"));
  out.kind = Number::Kind::Float;
  out.f = v;
  return out;
}

JsonError JsonReader::invalid_type(std::string_view expected) {
  std::string found;
  std::string scratch;
  switch (peek()) {
    case 'n':
      bump();
      if (auto s = read_ident("ull"); !s) return std::move(s.error());
      found = null_text_;
      break;
    case 't':
      bump();
      if (auto s = read_ident("rue"); !s) return std::move(s.error());
      found = "boolean `true`";
      break;
    case 'f':
      bump();
      if (auto s = read_ident("alse"); !s) return std::move(s.error());
      found = "boolean `false`";
      break;
    case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      auto num = read_number();
      if (!num) return std::move(num.error());
      found = describe_number(*num);
      break;
    }
    case '"': {
      auto s = read_string(scratch);
      if (!s) return std::move(s.error());
      found = describe_string(*s);
      break;
    }
    case '[':
      // Containers are named without being read, so the reader stays in front of the bracket.
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      return peek_error("expected value");
  }
  std::string m = "invalid type: ";
  m += found;
  m += ", expected ";
  m += expected;
  return error(m);
}

// Drives an object loop: the caller consumes the brace, sets first to true and calls this once per
// member. False means the closing brace is ahead but not consumed. The key may be a view into
// scratch, so it has to be copied before scratch is used again.
JsonResult<bool> JsonReader::next_key(bool& first, std::string_view& key, std::string& scratch) {
  int c = peek();
  if (c == '}') return false;
  // A comma counts as a separator only after a first member. In {,"a":1} it is left in place and
  // fails below as a key that is not a string.
  if (c == ',' && !first) {
    bump();
    c = peek();
  } else if (c < 0) {
    return std::unexpected(peek_error("EOF while parsing an object"));
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error("expected `,` or `}`"));
  }
  if (c == '"') {
    auto s = read_string(scratch);
    if (!s) return std::unexpected(std::move(s.error()));
    key = *s;
    return true;
  }
  // Reached with a brace only after a comma, since a brace seen at the start has already returned
  // false.
  if (c == '}') return std::unexpected(peek_error("trailing comma"));
  if (c < 0) return std::unexpected(eof_error());
  return std::unexpected(peek_error("key must be a string"));
}

JsonStatus JsonReader::object_colon() {
  int c = peek();
  if (c == ':') {
    bump();
    return {};
  }
  if (c < 0) return std::unexpected(peek_error("EOF while parsing an object"));
  return std::unexpected(peek_error("expected `:`"));
}

// Array counterpart of next_key, with the closing bracket left for end_array. True promises that
// some byte is ahead, not that a value starts there: for "[,1]" it returns true and the value
// reader refuses the comma.
JsonResult<bool> JsonReader::next_element(bool& first) {
  int c = peek();
  if (c == ']') return false;
  if (c == ',' && !first) {
    bump();
    c = peek();
  } else if (c < 0) {
    return std::unexpected(peek_error("EOF while parsing a list"));
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error("expected `,` or `]`"));
  }
  if (c == ']') return std::unexpected(peek_error("trailing comma"));
  if (c < 0) return std::unexpected(eof_error());
  return true;
}

// Besides closing a finished loop, it rejects arrays with more elements than the caller took. A
// comma is consumed to tell the two cases apart: a bracket after it is a trailing comma, anything
// else is surplus content.
JsonStatus JsonReader::end_array() {
  int c = peek();
  if (c == ']') {
    bump();
    return {};
  }
  if (c == ',') {
    bump();
    if (peek() == ']') return std::unexpected(peek_error("trailing comma"));
    return std::unexpected(peek_error("trailing characters"));
  }
  if (c < 0) return std::unexpected(peek_error("EOF while parsing a list"));
  return std::unexpected(peek_error("trailing characters"));
}

// Reports any comma as trailing, without looking at what comes after it.
JsonStatus JsonReader::end_object() {
  int c = peek();
  if (c == '}') {
    bump();
    return {};
  }
  if (c == ',') return std::unexpected(peek_error("trailing comma"));
  if (c < 0) return std::unexpected(peek_error("EOF while parsing an object"));
  return std::unexpected(peek_error("trailing characters"));
}

// Call it after the top-level value; whitespace may remain, anything else is an error.
JsonStatus JsonReader::finish() {
  if (peek() >= 0) return std::unexpected(peek_error("trailing characters"));
  return {};
}

// Walks one value of any shape without building it, and recurses for nested ones. enter and leave
// keep the depth as in read_tree, so nesting is limited in skipped values too. On an error the
// levels already taken are not given back.
JsonStatus JsonReader::skip_value() {
  int c = peek();
  switch (c) {
    case -1:
      return std::unexpected(eof_error());
    case 'n':
      bump();
      return read_ident("ull");
    case 't':
      bump();
      return read_ident("rue");
    case 'f':
      bump();
      return read_ident("alse");
    case '"':
      return skip_string();
    case '[': {
      if (auto s = enter(); !s) return s;
      bump();
      c = peek();
      if (c == ']') {
        bump();
        leave();
        return {};
      }
      if (c < 0) return std::unexpected(peek_error("EOF while parsing a list"));
      for (;;) {
        // A comma always leads back here, so a value must follow it: [1,] ends with "expected
        // value".
        if (auto s = skip_value(); !s) return s;
        c = peek();
        if (c == ',') {
          bump();
          continue;
        }
        if (c == ']') break;
        if (c < 0) return std::unexpected(peek_error("EOF while parsing a list"));
        return std::unexpected(peek_error("expected `,` or `]`"));
      }
      bump();
      leave();
      return {};
    }
    case '{': {
      if (auto s = enter(); !s) return s;
      bump();
      c = peek();
      if (c == '}') {
        bump();
        leave();
        return {};
      }
      if (c < 0) return std::unexpected(peek_error("EOF while parsing an object"));
      for (;;) {
        c = peek();
        if (c == '"') {
          // The key gets the same checks as any other string, but repeated keys are not noticed
          // because none are kept.
          if (auto s = skip_string(); !s) return s;
        } else if (c < 0) {
          return std::unexpected(eof_error());
        } else {
          return std::unexpected(peek_error("key must be a string"));
        }
        if (auto s = object_colon(); !s) return s;
        if (auto s = skip_value(); !s) return s;
        c = peek();
        if (c == ',') {
          bump();
          continue;
        }
        if (c == '}') break;
        if (c < 0) return std::unexpected(peek_error("EOF while parsing an object"));
        return std::unexpected(peek_error("expected `,` or `}`"));
      }
      bump();
      leave();
      return {};
    }
    default:
      if (c == '-' || is_digit(c)) {
        auto num = read_number();
        if (!num) return std::unexpected(std::move(num.error()));
        return {};
      }
      return std::unexpected(peek_error("expected value"));
  }
}

// Builds one value of any shape, recursing through next_element and next_key. A caller gets either
// the complete value or the error; a partly filled container is dropped.
JsonResult<nlohmann::json> JsonReader::read_tree() {
  int c = peek();
  std::string scratch;
  switch (c) {
    case -1:
      return std::unexpected(eof_error());
    case 'n':
      bump();
      if (auto s = read_ident("ull"); !s) return std::unexpected(std::move(s.error()));
      return nlohmann::json(nullptr);
    case 't':
      bump();
      if (auto s = read_ident("rue"); !s) return std::unexpected(std::move(s.error()));
      return nlohmann::json(true);
    case 'f':
      bump();
      if (auto s = read_ident("alse"); !s) return std::unexpected(std::move(s.error()));
      return nlohmann::json(false);
    case '"': {
      auto s = read_string(scratch);
      if (!s) return std::unexpected(std::move(s.error()));
      return nlohmann::json(std::string(*s));
    }
    case '[': {
      if (auto s = enter(); !s) return std::unexpected(std::move(s.error()));
      bump();
      nlohmann::json arr = nlohmann::json::array();
      auto& a = arr.get_ref<nlohmann::json::array_t&>();
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto v = read_tree();
        if (!v) return v;
        a.push_back(std::move(*v));
      }
      // next_element has stopped in front of the bracket, and it is consumed here before the level
      // is given back.
      if (auto s = end_array(); !s) return std::unexpected(std::move(s.error()));
      leave();
      return arr;
    }
    case '{': {
      if (auto s = enter(); !s) return std::unexpected(std::move(s.error()));
      bump();
      nlohmann::json obj = nlohmann::json::object();
      auto& o = obj.get_ref<nlohmann::json::object_t&>();
      bool first = true;
      for (;;) {
        std::string_view key;
        auto more = next_key(first, key, scratch);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        // Copied at once, because the view may point into scratch and the next escaped key in this
        // loop overwrites it.
        std::string k(key);
        if (auto s = object_colon(); !s) return std::unexpected(std::move(s.error()));
        auto v = read_tree();
        if (!v) return v;
        o.insert_or_assign(std::move(k), std::move(*v));  // a repeated key keeps the later value
      }
      if (auto s = end_object(); !s) return std::unexpected(std::move(s.error()));
      leave();
      return obj;
    }
    default:
      if (c == '-' || is_digit(c)) {
        auto num = read_number();
        if (!num) return std::unexpected(std::move(num.error()));
        // The number keeps its kind in the tree, so tree_number later finds the same distinction
        // that read_number made.
        switch (num->kind) {
          case Number::Kind::Unsigned: return nlohmann::json(num->u);
          case Number::Kind::Signed: return nlohmann::json(num->i);
          case Number::Kind::Float: return nlohmann::json(num->f);
        }
      }
      return std::unexpected(peek_error("expected value"));
  }
}

}  // namespace nesting::json
