// Why a box decode, compaction or solve produced no layout: a stop (the
// job's cancel flag or deadline) or a failure with its message. Callers tell
// the two apart by the kind, never by the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace nesting {

// The message of every stop on the box road.
inline constexpr std::string_view kPackingInterrupted = "Packing interrupted";

struct BoxPackingError {
  enum class Kind : std::uint8_t { Failed, Interrupted };
  Kind kind = Kind::Failed;
  std::string message;  // Interrupted: "Packing interrupted"

  static BoxPackingError failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  static BoxPackingError interrupted() { return {Kind::Interrupted, std::string(kPackingInterrupted)}; }
  bool is_interrupted() const { return kind == Kind::Interrupted; }
};

// The text a caller shows or stores.
inline const std::string& describe(const BoxPackingError& error) { return error.message; }

}  // namespace nesting
