// Our stand-in for the PackingSolver runtime layer: the error type of the
// PackingSolver runs, the runtime configuration the selected-algorithm
// service receives, the re-verification of an executable right before each
// run, and the checks a rectangle project must pass to be given to one.
// This build embeds no runtime manifest, so no executable can be verified:
// every verification fails with a message that says so, and no run is ever
// reported as done.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "nesting_types/rectangles/nesting_project.hpp"

namespace nesting {

enum class RuntimeKind : std::uint8_t { Rectangle = 0, Irregular = 1, Box = 2 };

// The error of a PackingSolver run.
struct PackingSolverError {
  enum class Kind : std::uint8_t { Unavailable, Certificate, Analysis, Stage, JsonSerialization, Exited, Cancelled };
  Kind kind = Kind::Unavailable;
  std::string message;  // Unavailable, Certificate, Analysis, Stage (its message), JsonSerialization, Exited (output)
  std::string stage;    // Stage: the stage's name
  int exit_status = 0;  // Exited

  static PackingSolverError unavailable(std::string message) { return {Kind::Unavailable, std::move(message), {}, 0}; }
};

// "PackingSolver is unavailable: {}", the certificate error's own text,
// "PackingSolver result analysis failed: {}", "PackingSolver {}: {}",
// "PackingSolver JSON serialization failed: {}", "PackingSolver exited with
// {}: {}", "PackingSolver run was cancelled".
std::string describe(const PackingSolverError& error);

// What the selected-algorithm service gets from start-up: its work
// directory and the executables located for each family, if any.
struct SelectedRuntimeConfig {
  std::filesystem::path work_dir;
  std::optional<std::filesystem::path> rectangle_executable;
  std::optional<std::filesystem::path> irregular_executable;
  std::optional<std::filesystem::path> box_executable;
};

// What a successful verification identifies.
struct VerifiedRuntime {
  std::string executable;
  std::string sha256;
};

// Checks the executable at `path` against the runtime manifest of its kind:
// "PackingSolver executable is not a regular file: {}" when it is not one,
// otherwise "no PackingSolver runtime manifest is embedded in this build".
std::expected<VerifiedRuntime, std::string> verify_runtime_at_path(RuntimeKind kind, const std::filesystem::path& path);

// A run of the executable of `kind`: verified again first, so a file that
// changed or disappeared since start-up is never run.
std::expected<void, PackingSolverError> prepare_packing_solver_run(RuntimeKind kind,
                                                                   const std::optional<std::filesystem::path>& path);

// None when a rectangle run can take the project, else its one message.
std::optional<std::string> check_rectangle_runtime_support(const NestingProjectWire& project);

}  // namespace nesting
