// Helpers shared by the project document tests: reading a sub-record from a
// whole text with the end check, and comparing reader messages with or
// without their " at line {} column {}" suffix.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nesting_types/json/error.hpp"
#include "nesting_types/json/reader.hpp"

namespace nesting::doc_test {

// Reads a value with a text reader, then requires that only whitespace follows.
template <class F>
auto read_whole(std::string_view text, F&& read) -> decltype(read(std::declval<json::JsonReader&>())) {
  json::JsonReader reader(text);
  auto v = read(reader);
  if (!v) return v;
  if (auto s = reader.finish(); !s) return std::unexpected(s.error());
  return v;
}

// Splits " at line L column C" off a text reader message; fails the test when absent.
// Defined once in docs_test_util.cpp, so that the regular-expression
// library is compiled in one test source only.
std::string without_position(const std::string& message);

inline nlohmann::json parse_tree(std::string_view text) { return nlohmann::json::parse(text); }

// One reader-message case: the input text, the text reader's message (without
// its position) and the value reader's message; a null value message means
// "same as the text reader", an empty one "not applicable to a tree"
// (duplicate keys, trailing text).
struct ErrorCase {
  const char* input;
  const char* text_message;
  const char* value_message = nullptr;
};

// Runs one case through a whole-document text reader (taking the text) and
// a value reader.
template <class TextParse, class ValueRead>
void expect_document_errors(const ErrorCase& c, TextParse&& text_parse, ValueRead&& value_read) {
  SCOPED_TRACE(c.input);
  auto t = text_parse(std::string_view(c.input));
  if (t) {
    ADD_FAILURE() << "text reader accepted the input";
  } else {
    EXPECT_EQ(without_position(t.error().message), c.text_message);
  }
  std::string value_expected = c.value_message ? c.value_message : c.text_message;
  if (value_expected.empty()) return;
  auto v = value_read(parse_tree(c.input));
  if (v) {
    ADD_FAILURE() << "value reader accepted the input";
  } else {
    EXPECT_EQ(v.error().message, value_expected);
  }
}

// The same with a text reader positioned before the value; only whitespace
// may follow it.
template <class TextRead, class ValueRead>
void expect_errors(const ErrorCase& c, TextRead&& text_read, ValueRead&& value_read) {
  expect_document_errors(
      c, [&](std::string_view text) { return read_whole(text, text_read); }, value_read);
}

}  // namespace nesting::doc_test
