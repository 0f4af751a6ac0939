// Helpers of the PackingSolver runtime tests: a directory for small
// executable files, a manifest that trusts one such file, a guard for calls
// that must not wait on a FIFO, and a run's outcome with its error as text.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "nesting_service/services/packingsolver_manifest.hpp"
#include "store_test_util.hpp"

namespace nesting::packingsolver_test {

// A temporary directory under the system's temporary directory (the shared
// memory one of the store tests may forbid running programs).
class ExecDir {
 public:
  ExecDir() : dir_(std::filesystem::temp_directory_path()) {}
  const std::filesystem::path& path() const { return dir_.path(); }

  // Writes `text` to `relative` (parents made) with mode 0755.
  std::filesystem::path write_file(const std::filesystem::path& relative, const std::string& text) const {
    const std::filesystem::path file = path() / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    ::chmod(file.c_str(), 0755);
    return file;
  }

 private:
  store_test::TempDir dir_;
};

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A manifest whose only record, for `kind`, trusts the bytes of `file` under
// the file name `filename`.
inline RuntimeManifest manifest_for(RuntimeKind kind, const std::filesystem::path& file, std::string filename) {
  RuntimeManifest manifest;
  manifest.schema_version = 1;
  manifest.product = "vuvozaz_ivovori";
  manifest.target = "linux-x64";
  manifest.runtimes.emplace(std::string(runtime_kind_name(kind)),
                            RuntimeRecord{std::move(filename), std::string(40, 'a'), sha256_hex(read_text(file))});
  return manifest;
}

// The outcome with its error as the text a caller shows or stores.
template <class T>
std::expected<T, std::string> shown(std::expected<T, PackingSolverError> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error().message));
  return std::move(*outcome);
}

inline ino_t inode_of(const std::filesystem::path& file) {
  struct stat info{};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Calls `call` while nobody writes to the FIFO at `fifo`. A call that waits
// on the FIFO is released after 20 s (the guard opens and closes its
// writing end) and `blocked` tells so; the call's result is returned.
template <class F>
auto without_fifo_writer(const std::filesystem::path& fifo, F&& call, bool& blocked) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread guard([&] {
    std::unique_lock lock(mutex);
    if (finished.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) return;
    blocked = true;
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  auto result = call();
  {
    const std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_all();
  guard.join();
  return result;
}

}  // namespace nesting::packingsolver_test
