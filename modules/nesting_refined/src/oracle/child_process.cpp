// The child-process exchange over posix_spawn, pipes and poll: the input is
// written without blocking while both outputs are drained, so neither side
// can wait on a full pipe; SIGPIPE is blocked on the writing thread and a
// pending one consumed, so a closed pipe yields EPIPE as an error value.
#include "oracle/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>

// run_child_exchange starts a program, feeds it one input and gathers its two output streams until
// it has ended and both streams are at their end, or until a limit or a system error stops the
// exchange. Descriptors and the process id sit in owning objects, so an early return closes the
// pipes and ends a child still running. A child that fails by its own exit code or a signal is
// still an outcome, with its raw wait status; the error type is for exchanges that broke off. The
// describe functions and exited_successfully interpret both for the caller.
extern char** environ;

namespace nesting::rect_refined {

namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of a descriptor, with -1 for none. Moving leaves the source at -1, so no number is
// closed twice, which could hit an unrelated file that had since received it.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

std::optional<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these descriptors out of the child, which gets only the duplicates made
  // for its standard streams. Otherwise it would hold the write end of its own input and never see
  // the end of it.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Kills and reaps the child unless it has been reaped already.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    // This test is vital after reaped: kill with -1 would signal every process this one is
    // permitted to signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_t pid() const { return pid_; }
  // Must follow a successful waitpid at once, since the system may then give the number to another
  // process.
  void reaped() { pid_ = -1; }

 private:
  pid_t pid_;
};

// Writes as much of `data` as the pipe takes now, with SIGPIPE held back on
// this thread: a write into a closed pipe gives EPIPE, and the signal it
// raised is consumed before the mask is restored.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  // A SIGPIPE that was pending before the write belongs to someone else and must not be consumed
  // below.
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  // The calls that follow may change errno, while the caller decides by the value the write left.
  const int saved = errno;
  if (n < 0 && saved == EPIPE && !already_pending) {
    // A zero timeout makes this a poll that takes the pending signal without waiting.
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return n;
}

// Null for a signal not listed; describe_wait_status then prints the number alone.
const char* signal_name(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGUSR1: return "SIGUSR1";
    case SIGSEGV: return "SIGSEGV";
    case SIGUSR2: return "SIGUSR2";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    default: return nullptr;
  }
}

ChildExchangeError error(ChildExchangeError::Kind kind, std::string detail) { return {kind, std::move(detail)}; }

}  // namespace

std::string describe(const ChildExchangeError& e) {
  using Kind = ChildExchangeError::Kind;
  switch (e.kind) {
    case Kind::Start: return "process could not be started: " + e.detail;
    case Kind::Write: return "process input could not be written: " + e.detail;
    case Kind::WriteTimeout: return "process did not read its input within the time limit";
    case Kind::Poll: return "process state could not be checked: " + e.detail;
    case Kind::Timeout: return "process did not end within the time limit";
    case Kind::Collect: return "process output could not be read: " + e.detail;
    case Kind::OutputTooLarge: return "process output exceeds the " + e.detail + " byte limit";
  }
  return "process failed";
}

// On Linux, error 2 gives "No such file or directory (os error 2)".
std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be the buffer.
  const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

// Exit code 3 gives "exit status: 3", and a child ended by SIGKILL gives "signal: 9 (SIGKILL)".
std::string describe_wait_status(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    std::string text = "signal: " + std::to_string(sig);
    if (const char* name = signal_name(sig)) text += std::string(" (") + name + ")";
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  return "unknown wait status: " + std::to_string(wait_status);
}

bool exited_successfully(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

std::expected<ChildExchangeOutcome, ChildExchangeError> run_child_exchange(const ChildExchangeRequest& request) {
  using Kind = ChildExchangeError::Kind;
  auto in = make_pipe();
  auto out = make_pipe();
  auto err = make_pipe();
  if (!in || !out || !err) return std::unexpected(error(Kind::Start, os_error_text(errno)));

  std::vector<std::string> args;
  args.reserve(request.arguments.size() + 1);
  args.push_back(request.executable);
  args.insert(args.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change or go away before the
  // spawn. The list needs the closing null.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0)
    return std::unexpected(error(Kind::Start, os_error_text(rc)));
  posix_spawn_file_actions_adddup2(&actions, in->read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err->write.get(), STDERR_FILENO);
  // The child starts with default signal handling and an empty mask.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Exec resets caught signals but leaves ignored ones ignored, so SIGPIPE is named here in case
  // this process ignores it.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without these flags the mask and the default set above would have no effect.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // The executable is taken as a path, with no search through PATH, and the child inherits this
  // environment. Failure comes back as the return value, not in errno.
  const int spawned = ::posix_spawn(&pid, request.executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return std::unexpected(error(Kind::Start, os_error_text(spawned)));

  ChildGuard child(pid);
  // The child's ends must be closed here. A write end kept open would stop the reads from ever
  // reporting end of file, and a kept read end would hide that the child had closed its input.
  in->read.reset();
  out->write.reset();
  err->write.reset();
  Fd stdin_fd = std::move(in->write);
  Fd stdout_fd = std::move(out->read);
  Fd stderr_fd = std::move(err->read);
  // Only this side's ends become non-blocking; the child's ends are separate and keep their normal
  // blocking behaviour.
  for (int fd : {stdin_fd.get(), stdout_fd.get(), stderr_fd.get()})
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  ChildExchangeOutcome outcome;
  std::size_t written = 0;
  // Closing at once gives the child an immediate end of input. Left open, a write of zero bytes
  // would return 0 and be reported as a failure below.
  if (request.input.empty()) stdin_fd.reset();
  bool exited = false;
  // One limit for the whole exchange, not for each read or write.
  const Clock::time_point deadline = Clock::now() + request.limit;
  std::array<char, 65536> buffer;

  for (;;) {
    if (!exited) {
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        exited = true;
        child.reaped();
        outcome.wait_status = status;
      } else if (r < 0 && errno != EINTR) {
        return std::unexpected(error(Kind::Poll, os_error_text(errno)));
      }
    }
    // An ended child may have left output in the pipes, so both must reach end of file too. Input
    // not yet written does not delay the end.
    if (exited && !stdout_fd.open() && !stderr_fd.open()) break;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      // The guard kills and reaps a child that is still running.
      if (stdin_fd.open()) return std::unexpected(error(Kind::WriteTimeout, {}));
      return std::unexpected(error(Kind::Timeout, {}));
    }

    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    const auto watch = [&](const Fd& fd, short events) {
      // Closed streams are left out. When none is open, poll merely sleeps until the next check of
      // the child.
      if (fd.open()) fds[count++] = pollfd{fd.get(), events, 0};
    };
    watch(stdin_fd, POLLOUT);
    watch(stdout_fd, POLLIN);
    watch(stderr_fd, POLLIN);
    // Wake at least every 10 ms to check whether the child has ended.
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    const int timeout = static_cast<int>(std::min<long long>(remaining, 10));
    const int ready = ::poll(fds.data(), count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error(Kind::Poll, os_error_text(errno)));
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Hang-ups and errors are reported even though they were not asked for; the read or write
      // below then finds out which it is.
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      if (stdin_fd.open() && fd == stdin_fd.get()) {
        const std::size_t left = request.input.size() - written;
        const ssize_t n = write_without_sigpipe(fd, request.input.data() + written, left);
        if (n < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
          return std::unexpected(error(Kind::Write, os_error_text(errno)));
        }
        if (n == 0) return std::unexpected(error(Kind::Write, "failed to write whole buffer"));
        written += static_cast<std::size_t>(n);
        // Closing is what tells the child that its input is complete.
        if (written == request.input.size()) stdin_fd.reset();
        continue;
      }
      const bool is_out = stdout_fd.open() && fd == stdout_fd.get();
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return std::unexpected(error(Kind::Collect, os_error_text(errno)));
      }
      if (n == 0) {
        (is_out ? stdout_fd : stderr_fd).reset();
        continue;
      }
      const std::size_t got = static_cast<std::size_t>(n);
      if (is_out) {
        // Tested before appending, so the output never exceeds the cap. With a cap of 100 and 90
        // bytes held, 10 more fit and 11 end the exchange.
        if (outcome.output.size() + got > request.output_cap)
          return std::unexpected(error(Kind::OutputTooLarge, std::to_string(request.output_cap)));
        outcome.output.append(buffer.data(), got);
      } else {
        // Error text past its cap is dropped without an error, yet still read so that the child
        // does not block. With a cap of 100 and 90 held, a read of 30 adds 10.
        const std::size_t room = request.error_cap - std::min(request.error_cap, outcome.error_text.size());
        outcome.error_text.append(buffer.data(), std::min(room, got));
      }
    }
  }
  return outcome;
}

}  // namespace nesting::rect_refined
