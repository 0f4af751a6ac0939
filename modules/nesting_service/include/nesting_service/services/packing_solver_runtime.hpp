// Our stand-in for the PackingSolver runtime layer: the error type of the
// PackingSolver runs, the runtime configurations the selected-algorithm and
// polygon services receive, the re-verification of an executable right
// before each run, the polygon run, and the checks a rectangle project must
// pass to be given to one.
// The runs themselves are not built yet: an executable that verifies is
// still refused with "no PackingSolver runner is part of this build", so no
// run is ever reported as done.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <functional>

#include "nesting_core/budget.hpp"
#include "nesting_service/services/packingsolver_manifest.hpp"
#include "nesting_types/jobs/job_enums.hpp"
#include "nesting_types/polygons/irregular_job_result.hpp"
#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"

namespace nesting {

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

// A run of the executable of `kind`: verified again first, so a file that
// changed or disappeared since start-up is never run.
std::expected<void, PackingSolverError> prepare_packing_solver_run(RuntimeKind kind,
                                                                   const std::optional<std::filesystem::path>& path);

// A run of the polygon executable at `executable` for the project with the
// profile and seed, stopped by `stop` or at the deadline: the validated
// layout built from its certificate, or the run's error. The executable is
// verified first; in this build the run then reports "PackingSolver is
// unavailable: {}" and never claims a layout.
std::expected<IrregularPackingSolverRun, PackingSolverError> run_packingsolver_irregular(
    const std::filesystem::path& executable, const IrregularNestingProject& project, SolveProfile profile,
    std::uint64_t seed, const StopFlag& stop, BudgetDeadline deadline);

// The signature of run_packingsolver_irregular, so a configuration can carry
// the run it makes (tests give a fake one).
using IrregularPackingSolverRunner = std::function<std::expected<IrregularPackingSolverRun, PackingSolverError>(
    const std::filesystem::path& executable, const IrregularNestingProject& project, SolveProfile profile,
    std::uint64_t seed, const StopFlag& stop, BudgetDeadline deadline)>;

// The polygon PackingSolver runtime as start-up hands it to the polygon
// service: what verification found, the executable's canonical path, the
// work directory ("packingsolver-jobs"), and the run to make with them.
struct IrregularRuntimeConfig {
  VerifiedRuntime verified;
  std::filesystem::path executable;
  std::filesystem::path work_dir;
  IrregularPackingSolverRunner run = run_packingsolver_irregular;
};

// None when a rectangle run can take the project, else its one message.
std::optional<std::string> check_rectangle_runtime_support(const NestingProjectWire& project);

}  // namespace nesting
