// Start-up set-up: the application data directory, the store on
// "nesting.db" with its restart recovery, the worker count, the
// PackingSolver runtimes, and the shared state the commands receive. The
// window calls it once before it delivers any command.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "nesting_service/services/packing_solver_runtime.hpp"
#include "nesting_service/services/packingsolver_box.hpp"
#include "veltrix_app/app_state.hpp"

namespace veltrix::app {

// The identifier that names the data directory under the user data directory.
inline constexpr std::string_view kAppIdentifier = "app.veltrix.nesting-desktop";

// What the data directory depends on; read from the process by `from_process`.
struct DataDirEnvironment {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::optional<std::string> account_home;  // the user database's home directory
  static DataDirEnvironment from_process();
};

// XDG_DATA_HOME when it is absolute, else the home directory joined with
// ".local/share"; joined with the identifier. Fails when no home is known.
[[nodiscard]] Outcome<std::filesystem::path> app_data_dir(const DataDirEnvironment& env);

// n = available parallelism - 1, at least 1; 1 when unknown (0).
std::uint64_t worker_count(unsigned available_parallelism);

// The processors this process may run on (its affinity mask), or the
// machine's count when the mask cannot be read; 0 when neither is known.
unsigned available_parallelism();

// The names of the files and work directories under the data directory.
inline constexpr std::string_view kDatabaseFile = "nesting.db";
inline constexpr std::string_view kLockFile = "veltrix.lock";
inline constexpr std::string_view kWorkDirs[] = {"packingsolver-jobs", "box-comparisons", "refined-native",
                                                 "selected-solvers"};

// The directory the installed program keeps its resources in: beside the
// program's own directory, "lib" joined with the application identifier
// (/usr/bin/veltrix gives /usr/lib/app.veltrix.nesting-desktop). None when
// the program's path cannot be read. The PackingSolver executables are looked
// for in its "packingsolver" directory.
std::optional<std::filesystem::path> app_resource_dir();

// The PackingSolver runtimes start-up found, each verified against the
// manifest: the polygon runtime (work directory "packingsolver-jobs"), the
// box runtime ("box-comparisons") and the located rectangle executable. A
// runtime that is not found or does not verify is absent; why is not kept.
struct PackingSolverRuntimes {
  std::optional<IrregularRuntimeConfig> polygon;
  std::optional<BoxRuntimeConfig> box;
  std::optional<std::filesystem::path> rectangle_executable;
};

// Locates and verifies the three runtimes, in the order polygon, box,
// rectangle, against the embedded manifest (none when it is invalid).
PackingSolverRuntimes locate_packingsolver_runtimes(const std::filesystem::path& data_dir,
                                                    const std::optional<std::filesystem::path>& resource_dir);

// The same against `manifest`, which the box runtime also carries for its
// runs (tests trust their own executables this way).
PackingSolverRuntimes locate_packingsolver_runtimes(std::shared_ptr<const RuntimeManifest> manifest,
                                                    const std::filesystem::path& data_dir,
                                                    const std::optional<std::filesystem::path>& resource_dir);

// The application's state: the operations of make_store_app_state, with
// every calculation (submit, snapshot, cancel, watch, result, inventory)
// going to the four job services, started in the order selected-algorithm,
// box, rectangle, polygon with the runtimes found. The rectangle executable
// becomes the rectangle service's run handle over "refined-native" under
// `data_dir`; the selected service works in "selected-solvers" there. Fails
// with the text of a service that cannot start its workers.
[[nodiscard]] Outcome<AppState> make_service_app_state(std::shared_ptr<store::Store> store, std::uint64_t workers,
                                                       const std::filesystem::path& data_dir,
                                                       PackingSolverRuntimes runtimes);

// An exclusive hold on the data directory for one running program: a lock
// on its "veltrix.lock" file (created when missing), released when the
// returned handle is destroyed or the process ends. Fails with a text that
// names the directory when another process holds it, or with the system's
// text when the file cannot be opened.
[[nodiscard]] Outcome<std::shared_ptr<const void>> lock_data_dir(const std::filesystem::path& data_dir);

// Creates the data directory, takes its lock (a second program on the same
// directory would take its running jobs for interrupted ones and fail
// them), opens the store, recovers interrupted jobs,
// locates the PackingSolver runtimes (also in `resource_dir`) and starts the
// services. Fails with the text start-up reports; a store failure (opening
// the database or the recovery) is the store's text followed by the
// database file's path in parentheses.
[[nodiscard]] Outcome<AppState> setup_app(const std::filesystem::path& data_dir, std::uint64_t workers,
                                          const std::optional<std::filesystem::path>& resource_dir = std::nullopt);

}  // namespace veltrix::app
