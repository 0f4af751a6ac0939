// The free name of a download and its exclusive creation.
#include "veltrix_app/download_target.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "veltrix_app/web_policy.hpp"

namespace veltrix::app {

namespace {

// Counters tried before giving up on a name.
constexpr unsigned kMaxCounter = 9999;

}  // namespace

std::string numbered_file_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const std::string suffix = " (" + std::to_string(n) + ")";
  // The extension is what follows the last dot, unless the dot begins the
  // name; an extension that leaves no room for a letter of the name before
  // the counter is treated as part of the name.
  std::string_view stem = name, ext;
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
    ext = name.substr(dot);
    stem = name.substr(0, dot);
  }
  if (ext.size() + suffix.size() + 4 > kMaxFileNameBytes) {
    stem = name;
    ext = {};
  }
  const std::size_t room = kMaxFileNameBytes - suffix.size() - ext.size();
  if (stem.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    stem = stem.substr(0, cut);
  }
  std::string out(stem);
  out += suffix;
  out += ext;
  return out;
}

std::expected<std::filesystem::path, std::string> claim_free_file(const std::filesystem::path& folder,
                                                                   std::string_view name) {
  for (unsigned n = 0; n <= kMaxCounter; ++n) {
    const std::filesystem::path path = folder / numbered_file_name(name, n);
    int fd = -1;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return std::unexpected("cannot create " + path.string() + ": " + std::strerror(errno));
  }
  return std::unexpected("no free file name for " + std::string(name) + " in " + folder.string());
}

}  // namespace veltrix::app
