// The Refined polygon solver's own failures, with their display texts. The
// polygon job service reports them as the job's error.
#pragma once

#include <cstdint>
#include <string>

namespace nesting {

struct IrregularSolveError {
  enum class Kind : std::uint8_t { Baseline, StateDecode, NoValidatedLayout, Cancelled };
  Kind kind = Kind::Baseline;
  std::string message;  // the cause; unused by Cancelled

  static IrregularSolveError baseline(std::string text) { return {Kind::Baseline, std::move(text)}; }
  static IrregularSolveError cancelled() { return {Kind::Cancelled, {}}; }
};

// "irregular baseline failed: {}", "irregular state decode failed: {}",
// "irregular search found no validated layout: {}", "irregular solve cancelled".
std::string describe(const IrregularSolveError& error);

}  // namespace nesting
