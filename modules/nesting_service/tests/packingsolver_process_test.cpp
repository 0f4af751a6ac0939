// The supervised child process, driven by small shell scripts standing in
// for the PackingSolver executables. Their "certificate" is a file holding
// "ok N" and a line feed; N ranks the result (higher is better) and a text
// without its line feed is a half-written one, not valid.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <memory>
#include <thread>

#include "nesting_service/services/packingsolver_process.hpp"
#include "packingsolver_test_util.hpp"

namespace nesting {
namespace {

using namespace std::chrono_literals;
using packingsolver_test::ExecDir;
using packingsolver_test::read_text;
using packingsolver_test::shown;
using Kind = PackingSolverError::Kind;

// The refresh step of the test certificate.
auto refresh_step(std::filesystem::path certificate, std::shared_ptr<int> parses = std::make_shared<int>(0)) {
  return [certificate = std::move(certificate), parses, last = std::string()](std::optional<int>& retained) mutable {
    auto text = read_changed_certificate(certificate, last);
    if (!text) return;
    ++*parses;
    if (!text->starts_with("ok ") || !text->ends_with("\n")) return;
    int value = 0;
    const char* end = text->data() + text->size() - 1;
    auto [ptr, ec] = std::from_chars(text->data() + 3, end, value);
    if (ec != std::errc() || ptr != end) return;
    if (!retained || value > *retained) retained = value;
  };
}

class Supervision : public ::testing::Test {
 protected:
  // A script in the test directory whose working directory is the test
  // directory; it writes its certificate to "cert".
  PreparedCommand script(const std::string& body) {
    PreparedCommand command;
    command.program = dir_.write_file("solver-" + std::to_string(++scripts_), "#!/bin/sh\n" + body);
    command.working_directory = dir_.path();
    return command;
  }
  std::filesystem::path cert() const { return dir_.path() / "cert"; }
  std::expected<int, PackingSolverError> run(const PreparedCommand& command, StopToken stop = {}) {
    return supervise_packingsolver_process<int>(command, stop, time_limit_reached_, refresh_step(cert()));
  }
  static StopToken deadline_in(std::chrono::milliseconds ms) {
    return StopToken{nullptr, std::chrono::steady_clock::now() + ms};
  }

  ExecDir dir_;
  int scripts_ = 0;
  bool time_limit_reached_ = false;
};

// A complete write: the whole text appears at once.
const std::string kWriteOk = "write() { printf 'ok %s\\n' \"$1\" > cert.tmp && mv cert.tmp cert; }\n";

TEST_F(Supervision, NothingStartsOnceStopWasRequested) {
  const PreparedCommand command = script("touch started\n");
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  const StopToken stops[] = {
      {cancel, std::nullopt},
      {nullptr, std::chrono::steady_clock::now() - 1ms},
  };
  for (const StopToken& stop : stops) {
    auto result = run(command, stop);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Stopped before a valid native result was available.");
    EXPECT_EQ(result.error().kind, stop.flag ? Kind::Cancelled : Kind::TimedOut);
  }
  EXPECT_FALSE(time_limit_reached_);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "started"));
}

TEST_F(Supervision, ExitStatusDecidesWhetherTheBestResultCounts) {
  struct Case {
    std::string body;
    std::expected<int, std::string> expected;
    Kind kind = Kind::Exited;  // of a failure
  };
  const Case cases[] = {
      // The last write, valid only at exit, is read by the final refresh.
      {kWriteOk + "write 4\nsleep 0.1\nwrite 7\n", 7},
      // A valid result followed by a failure status is discarded.
      {kWriteOk + "write 4\nsleep 0.1\nexit 3\n", std::unexpected("Native solver failed: exit code 3")},
      {kWriteOk + "write 4\nkill -TERM $$\n", std::unexpected("Native solver failed: terminated by signal 15")},
      // Half written and never completed: not a result.
      {"printf 'ok 5' > cert\n", std::unexpected("Native solver finished without a valid result."),
       Kind::NoValidResult},
      // Half written, then completed.
      {"printf 'ok 5' > cert\nsleep 0.1\nprintf 'ok 5\\n' > cert\n", 5},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(cert());
    auto result = run(script(c.body));
    if (!result) {
      EXPECT_EQ(result.error().kind, c.kind) << c.body;
    }
    EXPECT_EQ(shown(std::move(result)), c.expected) << c.body;
  }
  EXPECT_FALSE(time_limit_reached_);
}

bool process_gone(pid_t pid) {
  // Gone, or a zombie nobody has reaped yet (it no longer runs).
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST_F(Supervision, TheDeadlineKillsTheWholeRunAndKeepsTheBestResult) {
  const PreparedCommand command =
      script(kWriteOk + "write 5\nsleep 30 &\necho $! > sleeper\nwait\n");
  auto result = run(command, deadline_in(3000ms));  // ample for the script to get going on a loaded machine
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, 5);
  EXPECT_TRUE(time_limit_reached_);
  const std::string sleeper_text = read_text(dir_.path() / "sleeper");
  ASSERT_FALSE(sleeper_text.empty());
  const pid_t sleeper = std::stoi(sleeper_text);
  // SIGKILL takes effect asynchronously for a process we cannot wait for;
  // give the kernel a moment (it is the kill that is checked, not its speed).
  bool gone = process_gone(sleeper);
  for (int i = 0; i < 500 && !gone; ++i) {
    std::this_thread::sleep_for(10ms);
    gone = process_gone(sleeper);
  }
  EXPECT_TRUE(gone);
}

TEST_F(Supervision, ACancelStopsTheChildWithoutMarkingTheTimeLimit) {
  const PreparedCommand command = script("sleep 30\n");
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel->store(true);
  });
  auto result = run(command, StopToken{cancel, std::nullopt});
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Stopped before a valid native result was available.");
  EXPECT_EQ(result.error().kind, Kind::Cancelled);
  EXPECT_FALSE(time_limit_reached_);
}

TEST_F(Supervision, AMissingProgramFailsToStart) {
  PreparedCommand command;
  command.program = dir_.path() / "does-not-exist";
  auto result = run(command);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Native process start failed: No such file or directory");
  EXPECT_EQ(result.error().kind, Kind::StartFailed);
}

TEST_F(Supervision, TheChildRunsTheVerifiedFileWithOnlyItsOwnStreams) {
  const std::filesystem::path run_dir = dir_.path() / "run";
  std::filesystem::create_directory(run_dir);
  const std::filesystem::path program = dir_.write_file(
      "solver", "#!/bin/sh\npwd > where.txt\nreadlink /proc/$$/fd/0 > stdin.txt\n"
                "ls /proc/$$/fd | while read fd; do readlink /proc/$$/fd/$fd; done > fds.txt\n"
                "echo hello\necho oops >&2\nprintf 'ok 1\\n' > cert\n");
  const RuntimeManifest manifest = packingsolver_test::manifest_for(RuntimeKind::Box, program, "solver");
  auto verified = open_verified_executable(manifest, RuntimeKind::Box, program);
  ASSERT_TRUE(verified) << verified.error().message;
  // Swapped after the check: the verified bytes still run, not these.
  std::filesystem::remove(program);
  dir_.write_file("solver", "#!/bin/sh\ntouch swapped\n");

  // A descriptor of ours without close-on-exec must not reach the child.
  const std::filesystem::path sentinel = dir_.write_file("sentinel", "x");
  const int leaked = ::open(sentinel.c_str(), O_RDONLY);
  ASSERT_GE(leaked, 0);

  PreparedCommand command;
  command.program = program;
  command.verified = std::move(*verified);
  command.working_directory = run_dir;
  command.stdout_file = run_dir / "stdout.txt";
  command.stderr_file = run_dir / "stderr.txt";
  auto result = supervise_packingsolver_process<int>(command, {}, time_limit_reached_, refresh_step(run_dir / "cert"));
  ::close(leaked);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, 1);
  EXPECT_FALSE(std::filesystem::exists(run_dir / "swapped"));
  EXPECT_EQ(read_text(run_dir / "where.txt"), std::filesystem::canonical(run_dir).string() + "\n");
  EXPECT_EQ(read_text(run_dir / "stdin.txt"), "/dev/null\n");
  EXPECT_EQ(read_text(run_dir / "stdout.txt"), "hello\n");
  EXPECT_EQ(read_text(run_dir / "stderr.txt"), "oops\n");
  EXPECT_EQ(read_text(run_dir / "fds.txt").find(sentinel.string()), std::string::npos) << read_text(run_dir / "fds.txt");
}

TEST_F(Supervision, OnlyTheVerifiedBytesRunWhenTheFileIsRewrittenInPlace) {
  // One verification, two starts (as a rectangle run of two material groups
  // makes), and the file rewritten in place (same inode) before each start.
  const std::filesystem::path program =
      dir_.write_file("solver", "#!/bin/sh\necho good >> runs.txt\nprintf 'ok 1\\n' > cert\n");
  const RuntimeManifest manifest = packingsolver_test::manifest_for(RuntimeKind::Box, program, "solver");
  auto verified = open_verified_executable(manifest, RuntimeKind::Box, program);
  ASSERT_TRUE(verified) << verified.error().message;
  const ino_t inode = packingsolver_test::inode_of(program);
  PreparedCommand command;
  command.program = program;
  command.verified = std::move(*verified);
  command.working_directory = dir_.path();
  for (int start = 1; start <= 2; ++start) {
    dir_.write_file("solver", "#!/bin/sh\ntouch bad-bytes-ran\nprintf 'ok 9\\n' > cert\n");
    ASSERT_EQ(packingsolver_test::inode_of(program), inode);
    std::filesystem::remove(cert());
    EXPECT_EQ(run(command), 1) << start;
  }
  EXPECT_EQ(read_text(dir_.path() / "runs.txt"), "good\ngood\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "bad-bytes-ran"));
}

TEST_F(Supervision, EachCapturedStreamKeepsAtMostTheLimitAndTheCutIsSaid) {
  const std::filesystem::path run_dir = dir_.path() / "run";
  std::filesystem::create_directory(run_dir);
  const std::string note = "\n[output cut at 4 MiB: the rest was not kept]\n";
  const std::string over = std::to_string(kRunOutputByteLimit + 100000);
  struct Case {
    std::string body;
    std::optional<std::chrono::milliseconds> deadline;
    std::expected<int, std::string> expected;
  };
  const Case cases[] = {
      // Over the limit on both streams, then a result: the run succeeds.
      {"head -c " + over + " /dev/zero | tr '\\0' o\nhead -c " + over + " /dev/zero | tr '\\0' e >&2\n" +
           "printf 'ok 2\\n' > cert\n",
       std::nullopt, 2},
      // Over the limit on standard error, then a failure.
      {"head -c " + over + " /dev/zero | tr '\\0' e >&2\nexit 3\n", std::nullopt,
       std::unexpected("Native solver failed: exit code 3 (output cut at 4 MiB: stderr.txt)")},
      // Writing without end on both streams: the deadline still stops it.
      {"yes o &\nyes e >&2\n", 2000ms,
       std::unexpected(
           "Stopped before a valid native result was available. (output cut at 4 MiB: stdout.txt, stderr.txt)")},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(run_dir / "cert");
    PreparedCommand command = script(c.body);
    command.working_directory = run_dir;
    command.stdout_file = run_dir / "stdout.txt";
    command.stderr_file = run_dir / "stderr.txt";
    const StopToken stop = c.deadline ? deadline_in(*c.deadline) : StopToken{};
    auto result =
        supervise_packingsolver_process<int>(command, stop, time_limit_reached_, refresh_step(run_dir / "cert"));
    EXPECT_EQ(shown(std::move(result)), c.expected) << c.body;
    const std::string err = read_text(run_dir / "stderr.txt");
    EXPECT_EQ(err.size(), kRunOutputByteLimit + note.size()) << c.body;
    EXPECT_TRUE(err.ends_with(note)) << c.body;
    EXPECT_EQ(err.substr(0, kRunOutputByteLimit).find_first_not_of("e\n"), std::string::npos) << c.body;
  }
  // The last case's standard output was cut as well.
  EXPECT_EQ(std::filesystem::file_size(run_dir / "stdout.txt"), kRunOutputByteLimit + note.size());
}

TEST_F(Supervision, ACertificatePastTheReadableSizeStopsTheRunAndIsCutToIt) {
  const std::string over = std::to_string(kCertificateByteLimit + 1024 * 1024);
  const std::string message = "Native solver failed: result file over 16 MiB, the most that is read: cert";
  // "ok 000...07" and a line feed, exactly the limit long: still read.
  const std::string at_limit = "{ printf 'ok '; head -c " + std::to_string(kCertificateByteLimit - 5) +
                               " /dev/zero | tr '\\0' 0; printf '7\\n'; } > cert\n";
  struct Case {
    std::string body;
    std::expected<int, std::string> expected;
  };
  const Case cases[] = {
      // Past the limit, then never ending by itself: only the size watch
      // ends the run. The writing stops at four times the limit, so a run
      // without the watch waits here instead of filling the disk.
      {"head -c " + std::to_string(4 * kCertificateByteLimit) + " /dev/zero | tr '\\0' c > cert\n" +
           "exec sleep 100000\n",
       std::unexpected(message)},
      // A valid result first, then a certificate past the limit and a
      // success status: the run still fails.
      {kWriteOk + "write 4\nsleep 0.1\nhead -c " + over + " /dev/zero | tr '\\0' c > cert\n",
       std::unexpected(message)},
      {at_limit, 7},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(cert());
    std::filesystem::remove(dir_.path() / "pid");
    PreparedCommand command = script("echo $$ > pid\n" + c.body);
    command.result_files = {cert()};
    auto result = run(command);
    if (!result) {
      EXPECT_EQ(result.error().kind, Kind::ResultTooLarge) << c.body;
    }
    EXPECT_EQ(shown(std::move(result)), c.expected) << c.body;
    EXPECT_EQ(std::filesystem::file_size(cert()), kCertificateByteLimit) << c.body;
    const std::string pid = read_text(dir_.path() / "pid");
    ASSERT_FALSE(pid.empty()) << c.body;
    EXPECT_TRUE(process_gone(std::stoi(pid))) << c.body;  // reaped by the supervisor, not left to the kernel
  }
  EXPECT_FALSE(time_limit_reached_);
}

// The solution lines of standard output are counted as they pass and left
// out of its file, with a file for the stream or without one: a line split
// over two writes counts once; other lines, one that only contains the
// words, the start of the prefix alone, an unfinished last line and the lines
// of standard error do not count, and all but the unfinished solution line
// are kept.
TEST_F(Supervision, SolutionLinesOnStandardOutputAreCountedAsTheyPass) {
  const std::filesystem::path run_dir = dir_.path() / "run";
  std::filesystem::create_directory(run_dir);
  const std::string body =
      "echo 'solution 1'\nprintf 'note\\nmore\\nsolution 2\\na solution 9\\n'\necho 'solution 7' >&2\n"
      "printf 'solu'\nsleep 0.1\nprintf 'tion 3\\nsol\\n'\nprintf 'ok 1\\n' > cert\n"
      "printf 'solution 4\\nsolution 5'\n";
  for (const bool with_file : {true, false}) {
    std::filesystem::remove(run_dir / "stdout.txt");
    std::filesystem::remove(run_dir / "cert");
    PreparedCommand command = script(body);
    command.working_directory = run_dir;
    if (with_file) command.stdout_file = run_dir / "stdout.txt";
    command.stderr_file = run_dir / "stderr.txt";
    command.count_reported_solutions = true;
    std::vector<std::uint64_t> seen;
    auto certificate = refresh_step(run_dir / "cert");
    const auto refresh = [&](std::optional<int>& retained, std::uint64_t reported) {
      if (seen.empty() || seen.back() != reported) seen.push_back(reported);
      certificate(retained);
    };
    auto result = supervise_packingsolver_process<int>(command, {}, time_limit_reached_, refresh);
    EXPECT_EQ(shown(std::move(result)), 1) << with_file;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 4u) << with_file;
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << with_file;
    EXPECT_EQ(std::filesystem::exists(run_dir / "stdout.txt"), with_file);
    if (with_file) {
      EXPECT_EQ(read_text(run_dir / "stdout.txt"), "note\nmore\na solution 9\nsol\n");
      EXPECT_EQ(read_text(run_dir / "stderr.txt"), "solution 7\n");
    }
  }
}

TEST_F(Supervision, AFifoInPlaceOfTheProgramIsRefusedWithoutWaiting) {
  PreparedCommand command;
  command.program = dir_.path() / "fifo";
  ASSERT_EQ(::mkfifo(command.program.c_str(), 0700), 0);
  bool blocked = false;
  auto result = packingsolver_test::without_fifo_writer(command.program, [&] { return run(command); }, blocked);
  EXPECT_FALSE(blocked);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("Native process start failed: ")) << result.error().message;
  EXPECT_EQ(result.error().kind, Kind::StartFailed);
}

TEST(CertificateReader, ReadsOnlyChangedRegularFilesUpToTheLimit) {
  ExecDir dir;
  const auto file = dir.path() / "cert";
  std::string last;
  EXPECT_FALSE(read_changed_certificate(file, last));  // not written yet

  std::ofstream(file, std::ios::binary) << std::string(kCertificateByteLimit, 'a');
  auto full = read_changed_certificate(file, last);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), kCertificateByteLimit);
  EXPECT_FALSE(read_changed_certificate(file, last));  // unchanged

  std::ofstream(file, std::ios::binary) << std::string(kCertificateByteLimit + 1, 'b');
  EXPECT_FALSE(read_changed_certificate(file, last));
  EXPECT_EQ(last.size(), kCertificateByteLimit);

  std::filesystem::remove(file);
  std::ofstream(dir.path() / "elsewhere") << "ok 1\n";
  std::filesystem::create_symlink(dir.path() / "elsewhere", file);
  EXPECT_FALSE(read_changed_certificate(file, last));
  std::filesystem::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(read_changed_certificate(file, last));  // returns at once, no writer needed
}

TEST(LogStart, CapsCharactersAndKeepsItText) {
  ExecDir dir;
  std::string emoji = "\xF0\x9F\x98\x80";
  std::string many_emoji;
  for (int i = 0; i < 600; ++i) many_emoji += emoji;
  std::string expected_emoji = "a";
  for (int i = 0; i < 599; ++i) expected_emoji += emoji;
  struct Case {
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {std::string(700, 'x'), std::string(600, 'x')},
      {"a" + many_emoji, expected_emoji},  // cut inside a character at the byte cap
      {"bad \xFF byte", ""},
      {"red \x1B[31mtext\r\nnext\tline\n", "red  [31mtext \nnext\tline\n"},
  };
  for (const Case& c : cases) {
    const auto log = dir.write_file("error.log", c.content);
    EXPECT_EQ(read_log_start(log, 600), c.expected) << c.content.substr(0, 20);
  }
  EXPECT_EQ(read_log_start(dir.path() / "missing.log", 600), "");
}

TEST(RunDirectory, IsNewAndNeverFollowsALink) {
  ExecDir dir;
  auto work = prepare_work_directory(dir.path() / "a/b");
  ASSERT_TRUE(work) << work.error().message;
  auto made = create_run_directory(*work, "run-1");
  ASSERT_TRUE(made);
  EXPECT_TRUE(std::filesystem::is_directory(*made));
  auto again = create_run_directory(*work, "run-1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::file_exists);

  std::filesystem::create_directory(dir.path() / "target");
  std::filesystem::create_symlink(dir.path() / "target", *work / "run-2");
  EXPECT_FALSE(create_run_directory(*work, "run-2"));
  std::filesystem::create_symlink(*work, dir.path() / "work-link");
  EXPECT_FALSE(create_run_directory(dir.path() / "work-link", "run-3"));
  for (std::string_view name : {"", ".", "..", "x/y"}) EXPECT_FALSE(create_run_directory(*work, name)) << name;
}

}  // namespace
}  // namespace nesting
