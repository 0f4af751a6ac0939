// Starting and reaping the PackingSolver child, the capped capture of its
// output streams, and the capped readers of its files. Between fork and
// exec the child calls only async-signal-safe functions: everything it
// needs is prepared by the parent first.
#include "nesting_service/services/packingsolver_process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "nesting_common/utf8.hpp"
#include "os_error_text.hpp"
#include "owned_fd.hpp"

extern char** environ;

namespace nesting {
namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The descriptor moved above the three standard streams (when ours are
// closed, open() may hand out 0 to 2, which the child overwrites).
std::expected<OwnedFd, int> above_stdio(int fd) {
  if (fd < 0) return std::unexpected(errno);
  if (fd > 2) return OwnedFd(fd);
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  ::close(fd);
  if (moved < 0) return std::unexpected(error);
  return OwnedFd(moved);
}

// A stream of the child: the null device, or a pipe whose read end is
// captured into the file (created or truncated, never through a link).
struct OutputEnd {
  OwnedFd child;                              // what the child writes to
  std::optional<OutputCapture> capture;  // owned by the caller once the child is made
};

void close_capture(OutputCapture& capture) {
  if (capture.pipe >= 0) ::close(capture.pipe);
  if (capture.file >= 0) ::close(capture.file);
  capture.pipe = capture.file = -1;
}

// With `count_solutions` the stream is a pipe also without a file, whose
// bytes are dropped once its solution lines are counted.
std::expected<OutputEnd, int> open_output(const std::optional<std::filesystem::path>& file, bool count_solutions) {
  OutputEnd end;
  if (!file && !count_solutions) {
    auto null = above_stdio(open_retrying("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null) return std::unexpected(null.error());
    end.child = std::move(*null);
    return end;
  }
  OwnedFd target;
  if (file) {
    auto opened = above_stdio(open_retrying(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!opened) return std::unexpected(opened.error());
    target = std::move(*opened);
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  OwnedFd read_end(ends[0]);
  auto write_end = above_stdio(ends[1]);
  if (!write_end) return std::unexpected(write_end.error());
  auto reader = above_stdio(std::exchange(read_end.fd, -1));
  if (!reader) return std::unexpected(reader.error());
  if (::fcntl(reader->fd, F_SETFL, O_NONBLOCK) != 0) return std::unexpected(errno);
  // A larger pipe lets a burst of output wait for the next drain without
  // holding the child; where the system refuses, the default size serves.
  ::fcntl(reader->fd, F_SETPIPE_SZ, 1 << 20);
  end.child = std::move(*write_end);
  end.capture.emplace();
  end.capture->pipe = std::exchange(reader->fd, -1);
  end.capture->file = std::exchange(target.fd, -1);
  if (file) end.capture->name = file->filename().string();
  end.capture->count_solutions = count_solutions;
  return end;
}

void write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // a full disk costs the log, never the run
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

std::string mib_text(std::uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

// Keeps what fits under the limit; the first byte beyond it closes the file
// with a line saying the rest was not kept. A stream without a file keeps
// nothing.
void keep_output(OutputCapture& capture, const char* data, std::size_t n) {
  if (capture.file < 0 || n == 0) return;
  const std::uint64_t room = kRunOutputByteLimit - std::min(capture.kept, kRunOutputByteLimit);
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, n));
  if (take > 0) write_all(capture.file, data, take);
  capture.kept += take;
  if (take < n && !capture.cut) {
    capture.cut = true;
    const std::string note = "\n[output cut at " + mib_text(kRunOutputByteLimit) + ": the rest was not kept]\n";
    write_all(capture.file, note.data(), note.size());
  }
}

// States of a counting stream beyond the prefix bytes matched so far.
constexpr std::size_t kInSolutionLine = kSolutionReportPrefix.size();  // dropped up to its line feed
constexpr std::size_t kInOtherLine = kInSolutionLine + 1;              // kept up to its line feed

// What the child wrote to a stream: on a counting stream its solution lines
// are counted and dropped (a long run reports many thousands, which would
// fill the file and cut the output that matters), the rest is kept. The
// start of a line is held back while it matches the prefix; a line's start
// may come in one read and its end in a later one.
void take_output(OutputCapture& capture, const char* data, std::size_t n) {
  if (!capture.count_solutions) return keep_output(capture, data, n);
  constexpr std::string_view prefix = kSolutionReportPrefix;
  std::size_t& state = capture.line_matched;
  std::size_t kept_from = 0;  // the stretch of `data` from here to the current byte is kept
  for (std::size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (state == kInOtherLine) {
      if (c == '\n') state = 0;
    } else if (state == kInSolutionLine) {
      if (c == '\n') {
        ++capture.solutions;
        state = 0;
      }
      kept_from = i + 1;
    } else if (c == prefix[state]) {
      if (state == 0) keep_output(capture, data + kept_from, i - kept_from);
      ++state;
      kept_from = i + 1;
    } else {
      if (state > 0) {
        keep_output(capture, prefix.data(), state);  // the held-back start was another line's
        kept_from = i;
      }
      state = c == '\n' ? 0 : kInOtherLine;
    }
  }
  keep_output(capture, data + kept_from, n - kept_from);
}

// The stream has ended: a held-back start of a line is kept, and the pipe
// is closed.
void end_stream(OutputCapture& capture) {
  if (capture.line_matched < kInSolutionLine) keep_output(capture, kSolutionReportPrefix.data(), capture.line_matched);
  capture.line_matched = 0;
  if (capture.pipe >= 0) ::close(std::exchange(capture.pipe, -1));
}

// Reads what the pipe holds now, at most `budget` bytes; closes the pipe at
// its end or on an error.
void read_available(OutputCapture& capture, std::size_t budget) {
  char buffer[65536];
  while (capture.pipe >= 0 && budget > 0) {
    const ssize_t n = ::read(capture.pipe, buffer, std::min(sizeof buffer, budget));
    if (n > 0) {
      take_output(capture, buffer, static_cast<std::size_t>(n));
      budget -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    end_stream(capture);  // the end of the stream, or a broken pipe
  }
}

// Points `target` at `fd`, leaving it open across exec.
bool redirect(int fd, int target) {
  if (fd == target) return ::fcntl(target, F_SETFD, 0) == 0;
  int r;
  do r = ::dup2(fd, target);
  while (r < 0 && errno == EINTR);
  return r >= 0;
}

[[noreturn]] void child_fails(int report_fd) {
  const int error = errno;
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// In the child: set up and execute; reports errno through `report_fd` when
// anything fails.
[[noreturn]] void exec_child(pid_t parent, int exec_fd, bool interpreted, int in_fd, int out_fd, int err_fd,
                             const char* working_dir, char* const* argv, int report_fd) {
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction deflt{};
  deflt.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &deflt, nullptr);
  sigaction(SIGCHLD, &deflt, nullptr);
  ::setpgid(0, 0);
  // The child dies with the program; if the program is already gone, stop.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) child_fails(report_fd);
  if (!redirect(in_fd, 0) || !redirect(out_fd, 1) || !redirect(err_fd, 2)) child_fails(report_fd);
  if (working_dir != nullptr && ::chdir(working_dir) != 0) child_fails(report_fd);
  // Nothing of ours beyond the standard streams survives the exec.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // A script's interpreter reads the script through /dev/fd/N, so the
  // verified descriptor must stay open for it.
  if (interpreted && ::fcntl(exec_fd, F_SETFD, 0) != 0) child_fails(report_fd);
  ::fexecve(exec_fd, argv, environ);
  child_fails(report_fd);
}

}  // namespace

ChildProcess::~ChildProcess() {
  kill_and_wait();
  for (OutputCapture& capture : outputs_) close_capture(capture);
}

void ChildProcess::pump_output(std::chrono::steady_clock::duration wait) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + wait;
  for (;;) {
    std::vector<pollfd> ready;
    std::vector<OutputCapture*> owners;
    for (OutputCapture& capture : outputs_)
      if (capture.pipe >= 0) {
        ready.push_back({capture.pipe, POLLIN, 0});
        owners.push_back(&capture);
      }
    const Clock::time_point now = Clock::now();
    if (now >= until) return;
    if (ready.empty()) {
      std::this_thread::sleep_for(until - now);
      return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now);
    const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000),
                           static_cast<long>(left.count() % 1'000'000'000)};
    const int r = ::ppoll(ready.data(), ready.size(), &timeout, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::this_thread::sleep_for(until - Clock::now());
      return;
    }
    if (r == 0) return;
    // A bounded share per wake-up, so a child that writes without pause
    // cannot keep the supervisor here past its wait.
    for (std::size_t i = 0; i < ready.size(); ++i)
      if (ready[i].revents != 0) read_available(*owners[i], 1 << 20);
  }
}

void ChildProcess::drain_output() {
  // The child's process group is gone; only a descendant that left it can
  // still write, so what is taken here is bounded too.
  for (OutputCapture& capture : outputs_) {
    read_available(capture, 16 << 20);
    if (capture.pipe >= 0) end_stream(capture);
  }
}

std::string ChildProcess::with_output_note(std::string message) const {
  std::string files;
  for (const OutputCapture& capture : outputs_)
    if (capture.cut) files += (files.empty() ? "" : ", ") + capture.name;
  if (files.empty()) return message;
  return message + " (output cut at " + mib_text(kRunOutputByteLimit) + ": " + files + ")";
}

std::uint64_t ChildProcess::reported_solutions() const {
  std::uint64_t total = 0;
  for (const OutputCapture& capture : outputs_) total += capture.solutions;
  return total;
}

std::expected<std::optional<int>, PackingSolverError> ChildProcess::poll() {
  if (pid_ < 0) return std::unexpected(PackingSolverError::io(os_error_text(ECHILD)));
  siginfo_t info{};
  int r;
  // Looked at without reaping: while the ended child is not reaped its
  // process id, and so its group id, cannot be handed to anyone else.
  do r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  while (r != 0 && errno == EINTR);
  if (r != 0) return std::unexpected(PackingSolverError::io(os_error_text(errno)));
  if (info.si_pid == 0) return std::optional<int>();
  ::kill(-pid_, SIGKILL);  // whatever the child left running in its group
  int status = 0;
  do r = ::waitpid(pid_, &status, 0);
  while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(PackingSolverError::io(os_error_text(errno)));
  pid_ = -1;
  return std::optional<int>(status);
}

void ChildProcess::kill_and_wait() {
  if (pid_ < 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);  // in case the child had not made its group yet
  int status = 0;
  int r;
  do r = ::waitpid(pid_, &status, 0);
  while (r < 0 && errno == EINTR);
  pid_ = -1;
}

std::expected<ChildProcess, PackingSolverError> start_child_process(const PreparedCommand& command) {
  const auto failed = [](int error) {
    return std::unexpected(PackingSolverError{PackingSolverError::Kind::StartFailed, os_error_text(error)});
  };
  OwnedFd own_exec;
  int exec_fd = -1;
  bool interpreted = false;
  if (command.verified) {
    exec_fd = command.verified->file->fd();
    interpreted = command.verified->interpreted;
  } else {
    // Not blocking on whatever is there: a FIFO is refused by the exec.
    auto opened = above_stdio(open_retrying(command.program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!opened) return failed(opened.error());
    own_exec = std::move(*opened);
    exec_fd = own_exec.fd;
    char head[2] = {};
    interpreted = ::pread(exec_fd, head, 2, 0) == 2 && head[0] == '#' && head[1] == '!';
  }
  auto in = above_stdio(open_retrying("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!in) return failed(in.error());
  auto out = open_output(command.stdout_file, command.count_reported_solutions);
  if (!out) return failed(out.error());
  auto err = open_output(command.stderr_file, false);
  if (!err) {
    if (out->capture) close_capture(*out->capture);
    return failed(err.error());
  }
  // Owned here until the child exists; then the child process owns them.
  std::vector<OutputCapture> captures;
  for (OutputEnd* end : {&*out, &*err})
    if (end->capture) captures.push_back(*std::exchange(end->capture, std::nullopt));
  struct CloseUnlessTaken {
    std::vector<OutputCapture>& captures;
    ~CloseUnlessTaken() {
      for (OutputCapture& capture : captures) close_capture(capture);
    }
  } close_unless_taken{captures};

  std::vector<std::string> words;
  words.reserve(command.arguments.size() + 1);
  words.push_back(command.program.native());
  words.insert(words.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string working_dir = command.working_directory ? command.working_directory->native() : std::string();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return failed(errno);
  OwnedFd report_read(report[0]);
  OwnedFd report_write(report[1]);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return failed(errno);
  if (pid == 0)
    exec_child(parent, exec_fd, interpreted, in->fd, out->child.fd, err->child.fd,
               command.working_directory ? working_dir.c_str() : nullptr, argv.data(), report_write.fd);
  ChildProcess child(pid, std::exchange(captures, {}));
  out->child.reset();  // the child alone writes to its pipes: their end is its end
  err->child.reset();
  ::setpgid(pid, pid);  // also from here, so the group exists before any kill
  report_write.reset();
  int error = 0;
  ssize_t n;
  do n = ::read(report_read.fd, &error, sizeof error);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof error)) return failed(error);  // the child is reaped here
  return child;
}

std::uint64_t run_evaluations(const RunProgressCount& count) {
  return count.earlier_evaluations + std::max(count.certificates, count.reported);
}

std::uint64_t run_feasible(const RunProgressCount& count) { return count.earlier_feasible + count.valid; }

void tell_run_progress(RunProgressCount& count) {
  const std::uint64_t evaluations = run_evaluations(count);
  const std::uint64_t feasible = run_feasible(count);
  if (evaluations == count.told_evaluations && feasible == count.told_feasible) return;
  count.told_evaluations = evaluations;
  count.told_feasible = feasible;
  if (count.progress && *count.progress) (*count.progress)(evaluations, feasible);
}

void end_run_child(RunProgressCount& count) {
  count.earlier_evaluations = run_evaluations(count);
  count.earlier_feasible = run_feasible(count);
  count.certificates = count.valid = count.reported = 0;
}

bool exit_succeeded(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

std::string exit_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit code " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "terminated by signal " + std::to_string(WTERMSIG(wait_status));
  return "wait status " + std::to_string(wait_status);
}

void append_not_anytime_arguments(std::vector<std::string>& arguments, SolveProfile profile, bool maximal_spaces) {
  const std::uint64_t queue = profile == SolveProfile::Quick ? 64 : profile == SolveProfile::Standard ? 256 : 1024;
  const std::uint64_t iterations = profile == SolveProfile::Quick ? 4 : profile == SolveProfile::Standard ? 16 : 32;
  const std::string q = std::to_string(queue);
  arguments.insert(arguments.end(),
                   {"--optimization-mode", "not-anytime", "--not-anytime-tree-search-queue-size", q,
                    "--not-anytime-sequential-single-knapsack-subproblem-tree-search-queue-size", q,
                    "--not-anytime-sequential-value-correction-number-of-iterations", std::to_string(iterations)});
  if (maximal_spaces)
    arguments.insert(arguments.end(),
                     {"--not-anytime-tree-search-maximal-spaces-queue-size", std::to_string(queue / 8),
                      "--not-anytime-sequential-single-knapsack-subproblem-tree-search-maximal-spaces-queue-size", q});
}

std::string no_valid_result_message() { return "Native solver finished without a valid result."; }

PackingSolverError stopped_before_result(const StopToken& stop) {
  return {stop.cancel_requested() ? PackingSolverError::Kind::Cancelled : PackingSolverError::Kind::TimedOut,
          std::string(kStoppedBeforeResult)};
}

namespace {

// Up to `limit` bytes of a regular file that is not a link; none when it
// cannot be read. `truncated` tells whether more was there.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit,
                                             bool* truncated, bool refuse_larger) {
  OwnedFd fd(open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0) return std::nullopt;
  struct stat info{};
  if (::fstat(fd.fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (refuse_larger && static_cast<std::uint64_t>(info.st_size) > limit) return std::nullopt;
  // The buffer starts at the file's size plus one byte (to notice growth)
  // and doubles only while the file keeps growing, up to the limit plus
  // one: the supervisor reads the certificate every 20 ms, and clearing a
  // 16 MiB buffer for a small file each time delayed its stop by seconds.
  const std::size_t cap = static_cast<std::size_t>(limit) + 1;
  std::string text;
  text.resize(std::min(cap, static_cast<std::size_t>(info.st_size) + 1));
  std::size_t have = 0;
  for (;;) {
    if (have == text.size()) {
      if (text.size() >= cap) break;
      text.resize(std::min(cap, 2 * text.size()));
    }
    const ssize_t n = ::read(fd.fd, text.data() + have, text.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  const bool more = have > limit;
  if (more && refuse_larger) return std::nullopt;  // it grew past the limit while being read
  text.resize(more ? static_cast<std::size_t>(limit) : have);
  if (truncated) *truncated = more;
  return text;
}

// The size of `path` when it is a regular file (a link is not followed).
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

std::string result_files_over_limit(const std::vector<std::filesystem::path>& files) {
  std::string names;
  for (const std::filesystem::path& file : files)
    if (regular_file_size(file).value_or(0) > kCertificateByteLimit)
      names += (names.empty() ? "" : ", ") + file.filename().string();
  return names;
}

void cut_result_files(const std::vector<std::filesystem::path>& files) {
  for (const std::filesystem::path& file : files) {
    if (regular_file_size(file).value_or(0) <= kCertificateByteLimit) continue;
    OwnedFd fd(open_retrying(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info{};
    if (fd.fd < 0 || ::fstat(fd.fd, &info) != 0 || !S_ISREG(info.st_mode)) continue;
    int r;
    do r = ::ftruncate(fd.fd, static_cast<off_t>(kCertificateByteLimit));
    while (r != 0 && errno == EINTR);
  }
}

std::string result_file_limit_message(std::string_view files) {
  return "Native solver failed: result file over " + mib_text(kCertificateByteLimit) + ", the most that is read: " +
         std::string(files);
}

std::optional<std::string> read_changed_certificate(const std::filesystem::path& path, std::string& last_text) {
  auto text = read_regular_file(path, kCertificateByteLimit, nullptr, true);
  if (!text || *text == last_text) return std::nullopt;
  last_text = *text;
  return text;
}

std::string read_log_start(const std::filesystem::path& path, std::size_t characters) {
  bool truncated = false;
  auto bytes = read_regular_file(path, static_cast<std::uint64_t>(characters) * 4, &truncated, false);
  if (!bytes) return {};
  if (truncated) {
    // Drop a sequence cut at the cap; anything else ill-formed is not text.
    std::size_t start = bytes->size();
    while (start > 0 && bytes->size() - start < 4 && (static_cast<unsigned char>((*bytes)[start - 1]) & 0xC0) == 0x80)
      --start;
    if (start > 0 && static_cast<unsigned char>((*bytes)[start - 1]) >= 0xC0) {
      const utf8::Decoded d = utf8::decode(*bytes, start - 1);
      if (!d.valid && start - 1 + d.length == bytes->size()) bytes->resize(start - 1);
    }
  }
  if (!utf8::is_valid(*bytes)) return {};
  std::string out;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < bytes->size() && count < characters; ++count) {
    const utf8::Decoded d = utf8::decode(*bytes, pos);
    if (utf8::is_control(d.code_point) && d.code_point != '\n' && d.code_point != '\t') out.push_back(' ');
    else out.append(*bytes, pos, d.length);
    pos += d.length;
  }
  return out;
}

std::expected<void, PackingSolverError> write_run_file(const std::filesystem::path& path, std::string_view text) {
  OwnedFd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.fd < 0) return std::unexpected(PackingSolverError::io(os_error_text(errno)));
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd.fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PackingSolverError::io(os_error_text(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(std::exchange(fd.fd, -1)) != 0) return std::unexpected(PackingSolverError::io(os_error_text(errno)));
  return {};
}

std::expected<std::filesystem::path, PackingSolverError> prepare_work_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(PackingSolverError::io(ec.message()));
  std::filesystem::path canonical = std::filesystem::canonical(dir, ec);
  if (ec) return std::unexpected(PackingSolverError::io(ec.message()));
  return canonical;
}

std::expected<std::filesystem::path, std::error_code> create_run_directory(const std::filesystem::path& work_dir,
                                                                           std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  OwnedFd dir(open_retrying(work_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  const std::string leaf(name);
  if (::mkdirat(dir.fd, leaf.c_str(), 0777) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return work_dir / leaf;
}

}  // namespace nesting
