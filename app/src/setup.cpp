// Start-up set-up: the data directory, the store with the recovery of jobs
// an earlier process left unfinished, then the running services.
#include "veltrix_app/setup.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "nesting_service/store/runs.hpp"
#include "nesting_service/store/store.hpp"

namespace veltrix::app {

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

Outcome<AppState> setup_app(const std::filesystem::path& data_dir, std::uint64_t workers) {
  if (auto made = store::create_app_data_dir(data_dir); !made) return std::unexpected(made.error());
  auto opened = store::db_open(data_dir / kDatabaseFile);
  if (!opened) return std::unexpected(store::describe(opened.error()));
  std::shared_ptr<store::Store> shared(std::move(*opened));
  if (auto recovered = store::db_recover_interrupted_jobs(*shared); !recovered)
    return std::unexpected(store::describe(recovered.error()));
  return make_service_app_state(std::move(shared), workers, data_dir);
}

}  // namespace veltrix::app
