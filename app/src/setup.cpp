// Start-up set-up: the data directory, the store with the recovery of jobs
// an earlier process left unfinished, the PackingSolver runtimes, then the
// running services.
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
  if (!std::filesystem::is_regular_file(*located, ec)) return std::nullopt;
  std::filesystem::path canonical = std::filesystem::canonical(*located, ec);
  if (ec) return std::nullopt;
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

DataDirEnvironment DataDirEnvironment::from_process() {
  DataDirEnvironment env;
  if (const char* v = std::getenv("XDG_DATA_HOME")) env.xdg_data_home = v;
  if (const char* v = std::getenv("HOME")) env.home = v;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) env.account_home = pw->pw_dir;
  return env;
}

Outcome<std::filesystem::path> app_data_dir(const DataDirEnvironment& env) {
  std::filesystem::path base;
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

std::uint64_t worker_count(unsigned available_parallelism) {
  return available_parallelism > 1 ? available_parallelism - 1 : 1;
}

unsigned available_parallelism() { return nesting::usable_cores(); }

std::optional<std::filesystem::path> app_resource_dir() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !program.has_parent_path()) return std::nullopt;
  return program.parent_path().parent_path() / "lib" / kAppIdentifier;
}

PackingSolverRuntimes locate_packingsolver_runtimes(const std::filesystem::path& data_dir,
                                                    const std::optional<std::filesystem::path>& resource_dir) {
  const auto& manifest = runtime_manifest();
  if (!manifest) return {};
  return locate_runtimes(*manifest, nullptr, data_dir, resource_dir);
}

PackingSolverRuntimes locate_packingsolver_runtimes(std::shared_ptr<const RuntimeManifest> manifest,
                                                    const std::filesystem::path& data_dir,
                                                    const std::optional<std::filesystem::path>& resource_dir) {
  if (!manifest) return {};
  const RuntimeManifest& checked = *manifest;
  return locate_runtimes(checked, std::move(manifest), data_dir, resource_dir);
}

Outcome<std::shared_ptr<const void>> lock_data_dir(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / kLockFile;
  // Not inherited by the solver processes the services start: a child that
  // outlived the program would keep the directory locked.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(file.string() + ": " + std::strerror(errno));
  int locked;
  do locked = ::flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      return std::unexpected("Veltrix is already running with the data directory " + data_dir.string() +
                             ". Close the other window before starting it again.");
    return std::unexpected(file.string() + ": " + std::strerror(error));
  }
  return std::shared_ptr<const void>(new int(fd), [](const void* held) {
    const int* descriptor = static_cast<const int*>(held);
    ::close(*descriptor);  // closing the only descriptor releases the lock
    delete descriptor;
  });
}

Outcome<AppState> setup_app(const std::filesystem::path& data_dir, std::uint64_t workers,
                            const std::optional<std::filesystem::path>& resource_dir) {
  if (auto made = store::create_app_data_dir(data_dir); !made) return std::unexpected(made.error());
  auto lock = lock_data_dir(data_dir);
  if (!lock) return std::unexpected(lock.error());
  // The database layer's texts ("file is not a database", "unable to open
  // database file") do not say which file; the report names it, so that a
  // damaged or unwritable nesting.db can be found and set aside.
  const std::filesystem::path database = data_dir / kDatabaseFile;
  const auto naming_the_file = [&](const store::StoreError& error) {
    return store::describe(error) + " (" + database.string() + ")";
  };
  auto opened = store::db_open(database);
  if (!opened) return std::unexpected(naming_the_file(opened.error()));
  std::shared_ptr<store::Store> shared(std::move(*opened));
  if (auto recovered = store::db_recover_interrupted_jobs(*shared); !recovered)
    return std::unexpected(naming_the_file(recovered.error()));
  auto state =
      make_service_app_state(std::move(shared), workers, data_dir, locate_packingsolver_runtimes(data_dir, resource_dir));
  if (state) state->data_dir_lock = std::move(*lock);
  return state;
}

}  // namespace veltrix::app
