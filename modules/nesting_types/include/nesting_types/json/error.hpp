// The one failure type of the JSON layer: a reader error carrying the message
// text that callers pass on unchanged. Readers return it inside std::expected;
// writers never fail.
#pragma once

#include <expected>
#include <string>

namespace nesting {

struct JsonError {
  std::string message;
  bool operator==(const JsonError&) const = default;
};

// The message, unchanged.
inline const std::string& describe(const JsonError& error) { return error.message; }

template <class T>
using JsonResult = std::expected<T, JsonError>;

// Result of a reader step that produces nothing but may fail.
using JsonStatus = std::expected<void, JsonError>;

}  // namespace nesting
