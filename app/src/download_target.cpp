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

// A counter of 0 keeps the name as it is; 2 passes the suffix " (2)" to fit_file_name, which joins
// the two.
std::string numbered_file_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  return fit_file_name(name, " (" + std::to_string(n) + ")");
}

std::expected<std::filesystem::path, std::string> claim_free_file(const std::filesystem::path& folder,
                                                                   std::string_view name) {
  for (unsigned n = 0; n <= kMaxCounter; ++n) {
    const std::filesystem::path path = folder / numbered_file_name(name, n);
    int fd = -1;
    do {
      // O_EXCL makes the test for an existing name and the creation one step, so two downloads
      // cannot claim the same name. The empty file stays behind as the claim.
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name moves on to the next counter; another error, such as a missing folder,
    // ends the search at once.
    if (errno != EEXIST) return std::unexpected("cannot create " + path.string() + ": " + std::strerror(errno));
  }
  return std::unexpected("no free file name for " + std::string(name) + " in " + folder.string());
}

}  // namespace veltrix::app
