// Start-up set-up: the application data directory, the store on
// "nesting.db" with its restart recovery, the worker count, and the shared
// state the commands receive. The window calls it once before it delivers
// any command.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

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
Outcome<std::filesystem::path> app_data_dir(const DataDirEnvironment& env);

// n = available parallelism - 1, at least 1; 1 when unknown (0).
std::uint64_t worker_count(unsigned available_parallelism);

// The names of the work directories under the data directory.
inline constexpr std::string_view kDatabaseFile = "nesting.db";
inline constexpr std::string_view kWorkDirs[] = {"packingsolver-jobs", "box-comparisons", "refined-native",
                                                 "selected-solvers"};

// Creates the data directory, opens the store, recovers interrupted jobs and
// builds the shared state. Fails with the text start-up reports.
Outcome<AppState> setup_app(const std::filesystem::path& data_dir, std::uint64_t workers);

}  // namespace veltrix::app
