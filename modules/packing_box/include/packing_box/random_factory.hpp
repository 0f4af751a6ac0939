// The box Random Factory: a complete, valid box order from a scenario, a
// container size, a box count and a seed. The same options always give the
// same order, byte for byte; the generated order passes the project checks
// before it is returned.
#pragma once

#include <expected>
#include <string>

#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/commands/random_factory_options.hpp"

namespace nesting {

// Errors: the option range messages, or the project checks' messages joined
// with "; " when a generated order breaks a model limit.
[[nodiscard]] std::expected<BoxProject, std::string> generate_random_box_project(const RandomOptions& options);

}  // namespace nesting
