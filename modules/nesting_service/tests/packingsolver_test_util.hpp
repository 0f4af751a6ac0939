// Helpers of the PackingSolver runtime tests: a directory for small
// executable files and a manifest that trusts one such file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace nesting::packingsolver_test
