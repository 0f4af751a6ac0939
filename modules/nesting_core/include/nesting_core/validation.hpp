// Input validation of a rectangle project and the independent validator of
// a finished rectangle layout. Both collect every message in a fixed order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nesting_core/project.hpp"
#include "nesting_core/result.hpp"

namespace nesting {

// The most part instances a project may request in total. Every consumer
// expands the part types into one instance per copy, so a larger request is
// refused by the project validation before anything is expanded.
inline constexpr std::uint64_t kMaxPartInstances = 1'000'000;

// Sum of the part types' quantities; saturates instead of wrapping.
std::uint64_t total_part_instances(const NestingProjectWire& project);

// Adds "project requests {} part instances, more than the limit of {}" when
// `requested` exceeds kMaxPartInstances.
void check_part_instance_limit(std::uint64_t requested, std::vector<std::string>& errors);

ValidationReport validate_nesting_project(const NestingProjectWire& project);

// Checks the finished layout against the project without trusting any
// bookkeeping of the decoder that produced it.
ValidationReport validate_nesting_result(const NestingProjectWire& project, const SolveResultWire& result);

}  // namespace nesting
