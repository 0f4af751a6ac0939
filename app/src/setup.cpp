// Start-up set-up: the data directory and its lock, the store (read-only
// where the files cannot be written) with the recovery of jobs an earlier
// process left unfinished, the PackingSolver runtimes, then the running
// services; and the message a failed start-up shows.
#include "veltrix_app/setup.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "nesting_service/services/packingsolver_resolution.hpp"
#include "nesting_common/cores.hpp"
#include "nesting_service/store/runs.hpp"
#include "nesting_service/store/store.hpp"

namespace veltrix::app {
namespace {

// Takes the program from its environment to a running application state, or to a message saying
// why it could not start. The data directory comes from XDG_DATA_HOME, HOME or the account's home;
// setup_app then creates it, locks it, opens the store, locates the solver executables and starts
// the services, in that order. The lock decides how the store is opened: without one, setup_app
// has it only read and leaves unfinished jobs as they are. Failures travel as a SetupFailure,
// whose kind selects the advice that startup_failure_message gives.
struct Verified {
  std::filesystem::path executable;  // canonical
  VerifiedRuntime runtime;
};

// The located executable of `kind`, if it is a regular file whose canonical
// path verifies against `manifest`.
std::optional<Verified> verified_runtime(const RuntimeManifest& manifest, RuntimeKind kind,
                                         const std::optional<std::filesystem::path>& resource_dir) {
  auto located = resolve_packingsolver_runtime(manifest, kind, resource_dir);
  if (!located) return std::nullopt;
  std::error_code ec;
  // The error_code overloads turn a file system error into "no runtime" instead of an exception
  // that would stop the start.
  if (!std::filesystem::is_regular_file(*located, ec)) return std::nullopt;
  std::filesystem::path canonical = std::filesystem::canonical(*located, ec);
  if (ec) return std::nullopt;
  // Links are resolved before the check, and the same canonical path is returned, so the path that
  // was verified is the one handed on to the runtime's configuration.
  auto verified = verify_packingsolver_executable(manifest, kind, canonical);
  if (!verified) return std::nullopt;
  return Verified{std::move(canonical), std::move(*verified)};
}

// `carried` is the manifest the box runtime's runs verify against (none: the
// embedded one).
PackingSolverRuntimes locate_runtimes(const RuntimeManifest& manifest,
                                      std::shared_ptr<const RuntimeManifest> carried,
                                      const std::filesystem::path& data_dir,
                                      const std::optional<std::filesystem::path>& resource_dir) {
  // The three kinds are looked up independently: one that is missing or fails its check leaves its
  // own field empty and the others still count.
  PackingSolverRuntimes found;
  if (auto polygon = verified_runtime(manifest, RuntimeKind::Irregular, resource_dir)) {
    found.polygon.emplace();
    found.polygon->verified = std::move(polygon->runtime);
    found.polygon->executable = std::move(polygon->executable);
    found.polygon->work_dir = data_dir / "packingsolver-jobs";
  }
  if (auto box = verified_runtime(manifest, RuntimeKind::Box, resource_dir))
    found.box = BoxRuntimeConfig{std::move(box->executable), data_dir / "box-comparisons", std::move(carried),
                                 std::move(box->runtime)};
  // The rectangle executable passed its check inside the resolution; its
  // run handle verifies it again.
  if (auto located = resolve_packingsolver_runtime(manifest, RuntimeKind::Rectangle, resource_dir))
    found.rectangle_executable = std::move(*located);
  return found;
}

}  // namespace

// An unset variable leaves its field empty, while one set to "" is stored as an empty string;
// app_data_dir passes over both.
DataDirEnvironment DataDirEnvironment::from_process() {
  DataDirEnvironment env;
  if (const char* v = std::getenv("XDG_DATA_HOME")) env.xdg_data_home = v;
  if (const char* v = std::getenv("HOME")) env.home = v;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) env.account_home = pw->pw_dir;
  return env;
}

Outcome<std::filesystem::path> app_data_dir(const DataDirEnvironment& env) {
  std::filesystem::path base;
  // A relative XDG_DATA_HOME such as "data" is ignored, since it would make the data directory
  // depend on where the program was started. With HOME=/home/user the base is then
  // /home/user/.local/share.
  if (env.xdg_data_home && env.xdg_data_home->starts_with('/')) {
    base = *env.xdg_data_home;
  } else {
    std::optional<std::string> home;
    if (env.home && !env.home->empty()) home = env.home;
    else if (env.account_home && !env.account_home->empty()) home = env.account_home;
    if (!home) return std::unexpected(std::string("unknown path: no home directory for the application data"));
    base = std::filesystem::path(*home) / ".local/share";
  }
  return base / kAppIdentifier;
}

// Leaves one core free of workers but never returns 0: 8 gives 7, and 1 gives 1. Testing for more
// than 1 first also keeps an input of 0 from wrapping around in the unsigned subtraction.
std::uint64_t worker_count(unsigned available_parallelism) {
  return available_parallelism > 1 ? available_parallelism - 1 : 1;
}

unsigned available_parallelism() { return nesting::usable_cores(); }

// Finds the resources relative to the executable itself, not to the working directory: a program
// at /opt/app/bin/run looks in /opt/app/lib under kAppIdentifier. The directory is not checked for
// existence here.
std::optional<std::filesystem::path> app_resource_dir() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !program.has_parent_path()) return std::nullopt;
  return program.parent_path().parent_path() / "lib" / kAppIdentifier;
}

PackingSolverRuntimes locate_packingsolver_runtimes(const std::filesystem::path& data_dir,
                                                    const std::optional<std::filesystem::path>& resource_dir) {
  const auto& manifest = runtime_manifest();
  // Without a manifest there is nothing to verify an executable against, so no runtime is offered
  // and the start goes on without them.
  if (!manifest) return {};
  return locate_runtimes(*manifest, nullptr, data_dir, resource_dir);
}

PackingSolverRuntimes locate_packingsolver_runtimes(std::shared_ptr<const RuntimeManifest> manifest,
                                                    const std::filesystem::path& data_dir,
                                                    const std::optional<std::filesystem::path>& resource_dir) {
  if (!manifest) return {};
  // The reference is taken before the pointer is moved from: arguments are evaluated in no fixed
  // order, so writing *manifest beside std::move(manifest) in the call could dereference an empty
  // pointer.
  const RuntimeManifest& checked = *manifest;
  return locate_runtimes(checked, std::move(manifest), data_dir, resource_dir);
}

namespace {

// flock(LOCK_EX | LOCK_NB) on `fd`, retried when interrupted: 0, or the
// error.
int lock_exclusively(int fd) {
  // LOCK_NB makes a lock held elsewhere come back at once as EWOULDBLOCK, which the callers report
  // as a program already running, instead of waiting for that program to end.
  int locked;
  do locked = ::flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  return locked == 0 ? 0 : errno;
}

// The handle that holds the lock of `fd`: closing the only descriptor
// releases the lock.
std::shared_ptr<const void> holding(int fd) {
  // The descriptor's number lives on the heap so that the pointer is never null for a held lock;
  // setup_app reads a null pointer as "no lock". The deleter closes the descriptor when the last
  // copy of the handle goes.
  return std::shared_ptr<const void>(new int(fd), [](const void* held) {
    const int* descriptor = static_cast<const int*>(held);
    ::close(*descriptor);
    delete descriptor;
  });
}

SetupFailure already_running(const std::filesystem::path& data_dir) {
  return {SetupFailureKind::AlreadyRunning, "Veltrix is already running with the data directory " +
                                                data_dir.string() +
                                                ". Close the other window before starting it again."};
}

SetupFailure system_failure(const std::filesystem::path& path, int error) {
  return {SetupFailureKind::DataDirectory, path.string() + ": " + std::strerror(error)};
}

// errno of access(path, W_OK), 0 when it may be written.
int write_access_error(const std::filesystem::path& path) { return ::access(path.c_str(), W_OK) == 0 ? 0 : errno; }

}  // namespace

// Locks the directory itself, which needs no write access to it and leaves no file behind. Only
// when flock fails for a reason other than a lock held elsewhere does the lock file take its
// place.
SetupOutcome<std::shared_ptr<const void>> lock_data_dir(const std::filesystem::path& data_dir) {
  // Not inherited by the solver processes the services start: a child that
  // outlived the program would keep the directory locked.
  const int fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_failure(data_dir, errno));
  // The error is kept in a variable because the close below may overwrite errno before it is
  // examined.
  const int error = lock_exclusively(fd);
  if (error == 0) return holding(fd);
  ::close(fd);
  if (error == EWOULDBLOCK) return std::unexpected(already_running(data_dir));
  return lock_data_dir_file(data_dir);
}

// These two errors mean that the place cannot be written, which still allows reading the store.
// Others, such as a full disk (ENOSPC), make the start fail.
bool lock_file_may_be_skipped(int open_error) { return open_error == EROFS || open_error == EACCES; }

// Has three outcomes: a handle that holds the lock, a null handle when the file may not be created
// or opened for writing, and a failure. A caller must test the handle as well as the outcome.
SetupOutcome<std::shared_ptr<const void>> lock_data_dir_file(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / kLockFile;
  // The file is opened for writing because some file systems, NFS among them, grant an exclusive
  // lock only on a writable descriptor. It is not removed afterwards; the lock, not the file's
  // existence, marks the directory as in use.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    if (lock_file_may_be_skipped(error)) return std::shared_ptr<const void>();
    return std::unexpected(system_failure(file, error));
  }
  const int error = lock_exclusively(fd);
  if (error == 0) return holding(fd);
  ::close(fd);
  if (error == EWOULDBLOCK) return std::unexpected(already_running(data_dir));
  return std::unexpected(system_failure(file, error));
}

// Both arguments are errno values, 0 meaning writable. A missing database (ENOENT) is opened
// read-write so that it can be created, whatever the directory's error. A writable database in a
// directory that refuses writing, (0, EACCES), is only read. Any other error also gives ReadWrite,
// which leaves it to the opening to report the trouble.
store::OpenMode store_open_mode(int database_error, int directory_error) {
  const auto refused = [](int error) { return error == EROFS || error == EACCES; };
  if (database_error == ENOENT) return store::OpenMode::ReadWrite;
  if (refused(database_error) || (database_error == 0 && refused(directory_error))) return store::OpenMode::ReadOnly;
  return store::OpenMode::ReadWrite;
}

SetupOutcome<std::shared_ptr<store::Store>> open_app_store(const std::filesystem::path& data_dir,
                                                           store::OpenMode mode) {
  // The database layer's texts ("file is not a database", "unable to open
  // database file") do not say which file; the report names it, so that a
  // damaged or unwritable nesting.db can be found and set aside.
  const std::filesystem::path database = data_dir / kDatabaseFile;
  // The kind decides which advice the user reads. Database tells them to move the file aside,
  // which makes sense only if there is one and the disk is not full; otherwise the advice is to
  // free the directory. symlink_status does not follow links, so a dangling link counts as
  // present.
  const auto failure = [&](const store::StoreError& error) {
    std::error_code ec;
    const bool present = std::filesystem::symlink_status(database, ec).type() != std::filesystem::file_type::not_found;
    const bool full = error.kind == store::StoreError::Kind::Database && error.message == "database or disk is full";
    return SetupFailure{present && !full ? SetupFailureKind::Database : SetupFailureKind::DataDirectory,
                        store::describe(error) + " (" + database.string() + ")"};
  };
  auto opened = store::db_open(database, mode);
  if (!opened) return std::unexpected(failure(opened.error()));
  std::shared_ptr<store::Store> shared(std::move(*opened));
  // Recovery changes the store, so a read-only one skips it. It also assumes that no other program
  // is running jobs here, which is why setup_app asks for ReadWrite only while it holds the lock.
  if (!shared->read_only()) {
    if (auto recovered = store::db_recover_interrupted_jobs(*shared); !recovered)
      return std::unexpected(failure(recovered.error()));
  }
  return shared;
}

SetupOutcome<AppState> setup_app(const std::filesystem::path& data_dir, std::uint64_t workers,
                                 const std::optional<std::filesystem::path>& resource_dir) {
  if (auto made = store::create_app_data_dir(data_dir); !made)
    return std::unexpected(SetupFailure{SetupFailureKind::DataDirectory, made.error()});
  // The lock comes before the store is opened, because the recovery inside open_app_store could
  // otherwise take another running program's jobs for interrupted ones.
  auto lock = lock_data_dir(data_dir);
  if (!lock) return std::unexpected(lock.error());
  // Without a lock (the lock file could not be made) the store is only
  // read, whatever the file's own access: a second program could then be
  // running jobs in it.
  const store::OpenMode mode =
      *lock ? store_open_mode(write_access_error(data_dir / kDatabaseFile), write_access_error(data_dir))
            : store::OpenMode::ReadOnly;
  auto shared = open_app_store(data_dir, mode);
  if (!shared) return std::unexpected(shared.error());
  auto state = make_service_app_state(std::move(*shared), workers, data_dir,
                                      locate_packingsolver_runtimes(data_dir, resource_dir));
  if (!state) return std::unexpected(SetupFailure{SetupFailureKind::DataDirectory, state.error()});
  // The state takes over the lock, so the directory stays locked as long as the state keeps the
  // handle. On the earlier returns the local handle is destroyed instead, which unlocks the
  // directory for the next attempt.
  state->data_dir_lock = std::move(*lock);
  return std::move(*state);
}

// Builds the body from the failure's text, the data directory if one is known, and the advice,
// with a blank line between them. `data_dir` is optional because a start can fail before a
// directory has been chosen.
StartupFailureMessage startup_failure_message(const SetupFailure& failure,
                                              const std::optional<std::filesystem::path>& data_dir) {
  std::string advice;
  // The switch has no default, so a new SetupFailureKind needs its own case here; without one the
  // body would end with no advice.
  switch (failure.kind) {
    case SetupFailureKind::NoDataDirectory:
      advice = "Set HOME to your home directory (or XDG_DATA_HOME to an absolute path) and start Veltrix again.";
      break;
    case SetupFailureKind::DataDirectory:
      advice = "Free the data directory: make room on its disk and make sure your account may create and write "
               "files there, then start Veltrix again.";
      break;
    case SetupFailureKind::AlreadyRunning:
      advice = "One Veltrix window at a time works with a data directory; its calculations go on until it is closed.";
      break;
    case SetupFailureKind::Database:
      advice = std::string("Move ") + std::string(kDatabaseFile) +
               " aside (rename it, or move it out of the data directory) and start Veltrix again: it then starts "
               "with a new, empty database. Keep the moved file: it can be repaired or replaced by a backup copy.";
      break;
  }
  std::string body = failure.text + "\n\n";
  if (data_dir) body += "Data directory: " + data_dir->string() + "\n\n";
  body += advice;
  return {"Veltrix could not start", std::move(body)};
}

}  // namespace veltrix::app
