// The box PackingSolver run: the order written as items.csv and bins.csv in
// a fresh run directory (kept after the run), the verified executable run
// under the supervisor, its certificate.csv imported and validated whenever
// it changes, and the best layout returned with the record of the run.
// With a profile the executable gets the profile's work budget; without one
// (the box job's comparison) it runs in anytime mode with the time limit.
// Certificates are ranked like every box layout (a valid report first, then
// the box objective); one that places nothing is never kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "nesting_service/services/packingsolver_error.hpp"
#include "nesting_service/services/packingsolver_manifest.hpp"
#include "nesting_service/services/packingsolver_process.hpp"
#include "nesting_types/boxes/box_external_run.hpp"
#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/jobs/job_enums.hpp"

namespace nesting {

// The box executable as start-up located and verified it, and the directory
// its runs are made under ("box-comparisons"): the box job's comparison and
// the selected box "packing_solver" run both use it. Every run verifies the
// executable again, against `manifest` when one is given (tests trust their
// own executables this way) and otherwise against the embedded manifest.
struct BoxRuntimeConfig {
  std::filesystem::path executable;
  std::filesystem::path work_dir;
  std::shared_ptr<const RuntimeManifest> manifest;
  VerifiedRuntime verified{};  // what the verification at start-up found
};

// Failures: Cancelled "External comparison cancelled" when the flag is
// already set, OrderRefused with the order's or the memory allowance's
// message, the manifest's or the verification's error, Io with the system's
// text for a directory or file, or the supervisor's error.
// `progress` hears of the run's counts (PackingSolverProgress) as they grow
// while it goes.
[[nodiscard]] std::expected<BoxExternalRun, PackingSolverError> run_packingsolver_box(
    const std::filesystem::path& executable, const std::filesystem::path& work_dir, const BoxProject& project,
    std::optional<SolveProfile> profile, std::uint64_t time_limit_seconds,
    std::shared_ptr<const std::atomic<bool>> cancel, const PackingSolverProgress& progress = {});

// The same against a given manifest.
[[nodiscard]] std::expected<BoxExternalRun, PackingSolverError> run_packingsolver_box(
    const RuntimeManifest& manifest, const std::filesystem::path& executable, const std::filesystem::path& work_dir,
    const BoxProject& project, std::optional<SolveProfile> profile, std::uint64_t time_limit_seconds,
    std::shared_ptr<const std::atomic<bool>> cancel, const PackingSolverProgress& progress = {});

// A run of the configured runtime: its executable in its work directory,
// verified against its own manifest when it carries one.
[[nodiscard]] std::expected<BoxExternalRun, PackingSolverError> run_packingsolver_box(
    const BoxRuntimeConfig& runtime, const BoxProject& project, std::optional<SolveProfile> profile,
    std::uint64_t time_limit_seconds, std::shared_ptr<const std::atomic<bool>> cancel,
    const PackingSolverProgress& progress = {});

}  // namespace nesting
