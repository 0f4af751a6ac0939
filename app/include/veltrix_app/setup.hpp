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
#include "nesting_service/store/store.hpp"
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

// Why start-up failed, as far as the advice to the user depends on it.
enum class SetupFailureKind : std::uint8_t {
  NoDataDirectory,  // no home directory to put the data directory in
  DataDirectory,    // the data directory (or a new database in it) cannot be made or written
  AlreadyRunning,   // another program holds the data directory
  Database,         // the existing "nesting.db" cannot be opened or read as the store
};

// A failed start-up: its kind and the text it reports ("Failed to setup
// app: {text}").
struct SetupFailure {
  SetupFailureKind kind = SetupFailureKind::DataDirectory;
  std::string text;
};

template <class T>
using SetupOutcome = std::expected<T, SetupFailure>;

// An exclusive hold on the data directory for one running program, released
// when the returned handle is destroyed or the process ends. The lock is
// held on the directory itself, which cannot be deleted from under it while
// it holds the program's files, and which can be locked on a read-only file
// system as well. Where the file system cannot lock a directory (NFS locks
// only what is opened for writing) the lock is held on the file
// "veltrix.lock" in it instead (lock_data_dir_file). Fails with
// AlreadyRunning and a text that names the directory when another program
// holds it, or with the system's text when the directory cannot be opened.
[[nodiscard]] SetupOutcome<std::shared_ptr<const void>> lock_data_dir(const std::filesystem::path& data_dir);

// The lock on "veltrix.lock" in the data directory (created when missing).
// When the file can neither be opened nor created because the directory is
// read-only (lock_file_may_be_skipped), start-up goes on without a lock and
// the handle is null: set-up then opens the store read-only, so a second
// program can change nothing that the first one holds.
[[nodiscard]] SetupOutcome<std::shared_ptr<const void>> lock_data_dir_file(const std::filesystem::path& data_dir);

// True for the errors of opening the lock file for writing that mean the
// directory cannot be written (EROFS: a read-only file system; EACCES: no
// write permission).
bool lock_file_may_be_skipped(int open_error);

// How start-up opens "nesting.db", from the errors that asking for write
// access to the file (`database_error`) and to the data directory
// (`directory_error`) gave, 0 for none. An existing file that cannot be
// written, or whose directory cannot take the journal SQLite writes beside
// it (EROFS, EACCES), is opened read-only; anything else read-write (a
// missing file is created, and an error SQLite meets is reported as its own).
nesting::store::OpenMode store_open_mode(int database_error, int directory_error);

// Opens "nesting.db" in the data directory in `mode` and, when the store can
// be written, recovers the jobs an earlier process left unfinished (a store
// that can only read changes nothing, and no other program can have jobs
// running in it). Fails with the store error's text followed by the
// database file's path in parentheses; the kind is Database when something
// stands at the file's path, else DataDirectory (the file could not be
// created), and DataDirectory for a full disk.
[[nodiscard]] SetupOutcome<std::shared_ptr<store::Store>> open_app_store(const std::filesystem::path& data_dir,
                                                                        nesting::store::OpenMode mode);

// Creates the data directory, takes its lock (a second program on the same
// directory would take its running jobs for interrupted ones and fail
// them), opens the store (read-only when store_open_mode says so for the
// access the file and the directory give now) and
// recovers interrupted jobs, locates the PackingSolver runtimes (also in
// `resource_dir`) and starts the services. Fails with the text start-up
// reports.
[[nodiscard]] SetupOutcome<AppState> setup_app(const std::filesystem::path& data_dir, std::uint64_t workers,
                                               const std::optional<std::filesystem::path>& resource_dir = std::nullopt);

// What the window shows when start-up failed: a title and the body text,
// which holds the failure's text, the data directory's path (when one is
// known) and what the user can do.
struct StartupFailureMessage {
  std::string title;
  std::string body;
};
StartupFailureMessage startup_failure_message(const SetupFailure& failure,
                                              const std::optional<std::filesystem::path>& data_dir);

}  // namespace veltrix::app
