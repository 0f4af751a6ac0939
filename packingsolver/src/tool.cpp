// Complete file replacement and the guarded frame of the executables' main.
#include "packingsolver_cli/tool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

namespace packingsolver_cli {
namespace {

// Replaces whole files, reports solutions on standard output and wraps an executable's body so
// that its failures become a message and an exit status. replace_file writes beside the target,
// first to an unnamed file and otherwise to a named one, and renames only after the write and the
// close have succeeded. The system-call helpers signal failure through errno, which callers must
// read or save before the next call. The only state shared between threads is two atomic counters,
// one for temporary names and one for solution numbers.
std::string os_error(std::string_view what, const std::filesystem::path& path, int code) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(code);
}

// A write may take only part of the data: if 60 of 100 bytes go out, the loop continues with the
// remaining 40. On false, errno still holds the cause.
bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Owns one descriptor, a negative value meaning none. Copying is deleted because two owners would
// close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded.
  bool close() {
    const int fd = fd_;
    // Cleared before the close so that the destructor cannot close the number again, even when the
    // close fails.
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The process id separates processes and the counter separates calls within one. The name stays in
// the target's directory because rename cannot cross file systems. For out/c.csv, process 42
// starts with out/.c.csv.part-42-0.
std::filesystem::path temporary_name(const std::filesystem::path& target) {
  static std::atomic<unsigned long> counter{0};
  const std::string name = "." + target.filename().string() + ".part-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1));
  return target.parent_path() / name;
}

// Renames the complete temporary file over the target; removes it on failure.
std::expected<void, std::string> rename_into_place(const std::filesystem::path& temporary,
                                                   const std::filesystem::path& target) {
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int code = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_error("cannot replace", target, code));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view content) {
  // A bare file name has an empty parent path, which open would refuse.
  const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::filesystem::path temporary = temporary_name(target);

  // Unnamed first: written in full, then given its temporary name and renamed.
  Descriptor unnamed(::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (unnamed.get() >= 0) {
    // Nothing needs removing here: the file has no name and disappears when its descriptor closes.
    if (!write_all(unnamed.get(), content)) return std::unexpected(os_error("cannot write", target, errno));
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed.get());
    // The /proc entry is a symbolic link, and AT_SYMLINK_FOLLOW makes linkat link the open file
    // behind it.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      // A write error may surface only at close, and by now the file has a name that must be
      // removed.
      if (!unnamed.close()) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(os_error("cannot write", target, code));
      }
      return rename_into_place(temporary, target);
    }
    // No /proc or no linking into this directory: fall back to a named file.
  }

  // O_EXCL refuses a name that already exists, so no other file is overwritten.
  Descriptor named(::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (named.get() < 0) return std::unexpected(os_error("cannot create", temporary, errno));
  if (!write_all(named.get(), content) || !named.close()) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_error("cannot write", target, code));
  }
  return rename_into_place(temporary, target);
}

void report_solution() noexcept {
  static std::atomic<std::uint64_t> found{0};
  char line[48];
  std::memcpy(line, kSolutionLinePrefix.data(), kSolutionLinePrefix.size());
  // fetch_add returns the earlier count, so adding 1 starts the numbering at 1. The prefix, up to
  // 20 digits and the line feed need 30 of the 48 bytes.
  char* end = std::to_chars(line + kSolutionLinePrefix.size(), line + sizeof line - 1, found.fetch_add(1) + 1).ptr;
  *end++ = '\n';
  (void)write_all(STDOUT_FILENO, std::string_view(line, static_cast<std::size_t>(end - line)));
}

int run_tool(std::string_view program, int argc, const char* const* argv, std::initializer_list<OptionSpec> own,
             bool maximal_spaces, const ToolBody& body) noexcept {
  const auto report = [&](std::string_view text) noexcept {
    // The precision arguments are needed because a string_view need not end in a null character.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
                 static_cast<int>(text.size()), text.data());
  };
  // Parsing is inside the try as well, because an exception leaving this noexcept function would
  // end the process without a message. The handlers fall through to kExitFailure.
  try {
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    auto line = parse_command_line(arguments, option_table(own, maximal_spaces));
    if (!line) {
      report(line.error());
      return kExitUsage;
    }
    if (auto done = body(*line); !done) {
      report(done.error());
      return kExitFailure;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    report("out of memory");
  } catch (const std::exception& e) {
    report(e.what());
  } catch (...) {
    report("unexpected failure");
  }
  return kExitFailure;
}

}  // namespace packingsolver_cli
