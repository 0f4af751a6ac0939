// The runtime configurations the selected-algorithm and polygon services
// receive, the polygon run, and the checks a rectangle project must pass to
// be given to one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <functional>

#include "nesting_core/budget.hpp"
#include "nesting_service/services/packingsolver_box.hpp"
#include "nesting_service/services/packingsolver_error.hpp"
#include "nesting_service/services/packingsolver_manifest.hpp"
#include "nesting_types/jobs/job_enums.hpp"
#include "nesting_types/polygons/irregular_job_result.hpp"
#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"

namespace nesting {

// What the selected-algorithm service gets from start-up: its work
// directory (where the rectangle runs are made), the located rectangle and
// polygon executables, and the box runtime, whose runs are made in its own
// work directory, if any.
struct SelectedRuntimeConfig {
  std::filesystem::path work_dir;
  std::optional<std::filesystem::path> rectangle_executable;
  std::optional<std::filesystem::path> irregular_executable;
  std::optional<BoxRuntimeConfig> box_runtime;
};

// A run of the polygon executable at `executable` (verified again first)
// for the project with the profile and seed, in a fresh run directory under
// `work_dir` that stays after the run, stopped by `stop` or at the deadline:
// the best validated layout read from its certificate with its analysis, or
// the run's error: Cancelled when the flag is already set, Certificate when
// the order has no instance, Stage for a file or directory of the run,
// JsonSerialization, or Unavailable around the manifest's, the
// verification's or the supervisor's message. `progress` hears of the run's
// counts (PackingSolverProgress) as they grow; a certificate that gives a
// validated layout counts as feasible.
[[nodiscard]] std::expected<IrregularPackingSolverRun, PackingSolverError> run_packingsolver_irregular(
    const std::filesystem::path& executable, const std::filesystem::path& work_dir,
    const IrregularNestingProject& project, SolveProfile profile, std::uint64_t seed,
    std::shared_ptr<const std::atomic<bool>> stop, BudgetDeadline deadline, const PackingSolverProgress& progress = {});

// The same against a given manifest.
[[nodiscard]] std::expected<IrregularPackingSolverRun, PackingSolverError> run_packingsolver_irregular(
    const RuntimeManifest& manifest, const std::filesystem::path& executable, const std::filesystem::path& work_dir,
    const IrregularNestingProject& project, SolveProfile profile, std::uint64_t seed,
    std::shared_ptr<const std::atomic<bool>> stop, BudgetDeadline deadline, const PackingSolverProgress& progress = {});

// The signature of run_packingsolver_irregular, so a configuration can carry
// the run it makes (tests give a fake one).
using IrregularPackingSolverRunner = std::function<std::expected<IrregularPackingSolverRun, PackingSolverError>(
    const std::filesystem::path& executable, const std::filesystem::path& work_dir,
    const IrregularNestingProject& project, SolveProfile profile, std::uint64_t seed, const StopFlag& stop,
    BudgetDeadline deadline)>;

// The polygon PackingSolver runtime as start-up hands it to the polygon
// service: what verification found, the executable's canonical path, the
// work directory ("packingsolver-jobs"), and the run to make with them.
struct IrregularRuntimeConfig {
  VerifiedRuntime verified;
  std::filesystem::path executable;
  std::filesystem::path work_dir;
  IrregularPackingSolverRunner run = [](const std::filesystem::path& executable, const std::filesystem::path& work_dir,
                                        const IrregularNestingProject& project, SolveProfile profile,
                                        std::uint64_t seed, const StopFlag& stop, BudgetDeadline deadline) {
    return run_packingsolver_irregular(executable, work_dir, project, profile, seed, stop, deadline);
  };
};

// None when a rectangle run can take the project, else its one message.
std::optional<std::string> check_rectangle_runtime_support(const NestingProjectWire& project);

}  // namespace nesting
