// Streaming JSON text reader: one pass over the input, no tree built for
// records. It tokenizes on demand (strings with every escape, numbers as
// u64 / i64 / double), keeps the nesting depth (127 levels read, the 128th
// fails) and produces the reader messages with " at line {} column {}".
//
// Positions: `error` reports the place after the last consumed byte (the
// column of the byte that was just read), `peek_error` the byte ahead. Lines
// and columns count from 1; columns count bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nesting_types/json/error.hpp"

namespace nesting::json {

// A JSON number as read: integers that fit 64 bits stay integers, every
// other number (fraction, exponent, too large) is a double.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

// "integer `5`", "integer `-1`", "floating point `1.0`".
std::string describe_number(const Number& n);
// Shortest round-trip text of a double as messages show it ("1.0", "1e300").
std::string format_double(double v);
// "string \"text\"" with the text quoted and escaped for display.
std::string describe_string(std::string_view s);

inline constexpr int kJsonMaxDepth = 128;  // allowance: 127 nested levels read

// The message of a text that ends where a value was expected.
inline constexpr std::string_view kEofWhileParsingValue = "EOF while parsing a value";
// The message of a bracket beyond the depth allowance.
inline constexpr std::string_view kRecursionLimitExceeded = "recursion limit exceeded";

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Skips whitespace (space, tab, LF, CR) and returns the next byte without
  // consuming it, or -1 at the end of the text.
  int peek();
  // Consumes one byte (the one `peek` returned).
  void bump() { ++pos_; }
  std::size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }

  // Error at the position after the last consumed byte.
  JsonError error(std::string_view message) const;
  // Error at the byte ahead (at the end: the last byte).
  JsonError peek_error(std::string_view message) const;
  // "EOF while parsing a value" at the byte ahead: the text ended where a
  // value was expected.
  JsonError eof_error() const { return peek_error(kEofWhileParsingValue); }
  // Appends the current (consumed) position to a message without one.
  JsonError positioned(std::string message) const;

  // Depth accounting around each object or array: call `enter` with the
  // opening bracket peeked (not consumed); it fails with
  // "recursion limit exceeded" at that bracket. Call `leave` after closing.
  [[nodiscard]] JsonStatus enter();
  void leave() { ++remaining_depth_; }

  // The depth check alone, over the rest of the text, without recursion and
  // without moving: fails with the message `enter` gives, at the first
  // bracket that reading on from here would refuse for depth. Nothing else
  // is checked: brackets inside strings do not count and a closing bracket
  // closes whatever is open, so for any text, well-formed or not, no reader
  // (this one, a tree parser, a copy of the tree) goes deeper than a text
  // this accepts. Lets untrusted text be bounded before a recursive reader
  // sees it.
  [[nodiscard]] JsonStatus check_depth() const;

  // Strings: expects '"' ahead (after whitespace). The result views either
  // the input or `scratch` (when escapes had to be decoded); it is valid
  // until the next read. Validates escapes, surrogate pairs and UTF-8.
  [[nodiscard]] JsonResult<std::string_view> read_string(std::string& scratch);
  // Numbers: expects '-' or a digit ahead.
  [[nodiscard]] JsonResult<Number> read_number();
  // Literals after their first byte was peeked: reads null / true / false.
  [[nodiscard]] JsonStatus read_ident(std::string_view rest_after_first);

  // Skips one whole value of any kind (depth limit applies).
  [[nodiscard]] JsonStatus skip_value();
  // Reads one value into a tree (depth limit applies; a repeated key keeps
  // the later value).
  [[nodiscard]] JsonResult<nlohmann::json> read_tree();

  // The "invalid type: {found}, expected {expected}" error for the value
  // ahead, as a kind-checking reader reports it: scalars are read whole
  // first (their own syntax errors win), arrays and objects are not entered.
  JsonError invalid_type(std::string_view expected);

  // How {found} names a JSON null: "null" unless the document says
  // otherwise (the result documents name it "unit value").
  void name_null_as(std::string_view text) { null_text_ = text; }
  std::string_view null_text() const { return null_text_; }

  // Object and array punctuation, after the opening bracket was consumed.
  // `next_key`: returns false at the closing brace (not consumed); else
  // reads the key (first entry: no comma expected).
  [[nodiscard]] JsonResult<bool> next_key(bool& first, std::string_view& key, std::string& scratch);
  [[nodiscard]] JsonStatus object_colon();
  // `next_element`: returns false at the closing bracket (not consumed),
  // true with the element's first byte ahead.
  [[nodiscard]] JsonResult<bool> next_element(bool& first);
  // Consume the closing bracket of an object / array whose content has been
  // read completely: "trailing comma" / "trailing characters" / EOF errors.
  [[nodiscard]] JsonStatus end_object();
  [[nodiscard]] JsonStatus end_array();

  // After a whole document: only whitespace may follow.
  [[nodiscard]] JsonStatus finish();

 private:
  JsonError error_at(std::size_t index, std::string_view message) const;
  [[nodiscard]] JsonStatus skip_string();
  [[nodiscard]] JsonResult<std::uint16_t> hex_escape();

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kJsonMaxDepth;
  std::string_view null_text_ = "null";
};

}  // namespace nesting::json
