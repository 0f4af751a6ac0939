// The polygon Random Factory: a complete, valid polygon nesting order made
// from a preset, a seed and optional overrides, so that the polygon workspace
// can be tried without drawing parts. The same options always give the same
// project, byte for byte; the generator keeps no state between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "nesting_types/commands/random_factory_options.hpp"
#include "nesting_types/polygons/irregular_project.hpp"

namespace nesting {

// The seed a Random Factory run takes when its options carry 0.
inline constexpr std::uint64_t kDefaultRandomPolygonSeed = 20260904;

struct RandomFactoryError {
  enum class Kind : std::uint8_t { GenerationOverflow = 0, InvalidProject = 1 };
  Kind kind = Kind::GenerationOverflow;
  std::vector<std::string> messages;  // InvalidProject: the validation messages
  bool operator==(const RandomFactoryError&) const = default;
};

// "random polygon generation overflowed" or
// "random polygon project is invalid: {}" (messages joined by "; ").
std::string describe(const RandomFactoryError& error);

// Out-of-range options are clamped, never refused. The generated project has
// one stock type and passes validate_irregular_project; a project that would
// not is returned as InvalidProject instead.
[[nodiscard]] std::expected<IrregularNestingProject, RandomFactoryError> generate_random_polygon_project(
    const IrregularRandomFactoryOptions& options);

}  // namespace nesting
