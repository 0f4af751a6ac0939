// The outcome of a check shared by every family: valid with no messages, or
// the messages of everything found wrong. Also the limit on part instances
// that the rectangle and polygon project checks both enforce, because every
// consumer expands one instance per requested copy.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nesting {

// valid is true exactly when errors is empty for the checks of the core.
struct ValidationReport {
  bool valid = true;
  std::vector<std::string> errors;
  bool operator==(const ValidationReport&) const = default;
};

// The report of a check that collected `errors`: valid exactly when none.
inline ValidationReport validation_report(std::vector<std::string> errors) {
  const bool valid = errors.empty();
  return ValidationReport{valid, std::move(errors)};
}

// The most part instances a project may request in total. Every consumer
// expands the part types into one instance per copy, so a larger request is
// refused by the project validation before anything is expanded.
inline constexpr std::uint64_t kMaxPartInstances = 1'000'000;

// Adds "project requests {} part instances, more than the limit of {}" when
// `requested` exceeds kMaxPartInstances.
void check_part_instance_limit(std::uint64_t requested, std::vector<std::string>& errors);

}  // namespace nesting
