// Running one PackingSolver executable as a supervised child process.
//
// The child runs the verified sealed copy (never a path looked up again),
// gets the null device as standard input, its two output streams as the
// run asks, no other descriptor of ours, its own process group, and dies
// with us. The supervisor polls it every 20 ms, calls the run's refresh
// step to import the certificate file whenever it changed, and on a cancel
// or at the deadline kills the whole group and waits for it: no child
// outlives its run. An output stream the run keeps in a file reaches the
// file through a pipe that the supervisor drains while it waits: at most
// kRunOutputByteLimit bytes of each stream are kept, the rest is read and
// dropped (so the child never blocks on it), and a cut is said at the end
// of the file and in the run's error. A file the child writes for the run
// to read back (its certificate) is watched too: once it is larger than
// kCertificateByteLimit, the most that is ever read, the child is killed,
// the file is cut to that size and the run fails. The executables report
// each solution their search finds as a line "solution {n}" on standard
// output; a run that asks for it has those lines counted as they pass and
// left out of the file (also when standard output has no file), so that its
// progress moves while the certificate does not change. Also the run
// directory helpers and the capped readers of the files the child writes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "nesting_common/stop.hpp"
#include "nesting_service/services/packingsolver_error.hpp"
#include "nesting_service/services/packingsolver_manifest.hpp"
#include "nesting_types/jobs/job_enums.hpp"

namespace nesting {

// What a PackingSolver run has counted so far: its evaluations (the
// solutions its executables reported, or the changed certificates it read
// where those are more) and its feasible ones (the certificates that gave a
// layout passing validation). Called on the run's thread each time either
// figure grows; may be empty.
using PackingSolverProgress = std::function<void(std::uint64_t evaluations, std::uint64_t feasible)>;

// The counting behind PackingSolverProgress, over the children of one run
// (the rectangle run starts one per material group). The refresh step of a
// child notes each certificate it read and the solution lines reported so
// far, then calls tell_run_progress.
struct RunProgressCount {
  const PackingSolverProgress* progress = nullptr;  // none or empty: nothing is told
  std::uint64_t earlier_evaluations = 0;  // of the run's children that have ended
  std::uint64_t earlier_feasible = 0;
  std::uint64_t certificates = 0;  // of the current child: changed certificates read
  std::uint64_t valid = 0;         // of those, the ones that passed validation
  std::uint64_t reported = 0;      // solution lines it reported
  std::uint64_t told_evaluations = 0;
  std::uint64_t told_feasible = 0;
};

std::uint64_t run_evaluations(const RunProgressCount& count);
std::uint64_t run_feasible(const RunProgressCount& count);
// Calls the progress callback when a figure differs from the last one told.
void tell_run_progress(RunProgressCount& count);
// The current child has ended: its figures join the earlier ones.
void end_run_child(RunProgressCount& count);

// A command ready to start.
struct PreparedCommand {
  std::filesystem::path program;                // the child's argv[0]; opened at start when `verified` is absent
  std::optional<VerifiedExecutable> verified;   // when set, exactly this open file is executed
  std::vector<std::string> arguments;           // after the program
  std::optional<std::filesystem::path> working_directory;  // none: the program's own
  std::optional<std::filesystem::path> stdout_file;        // none: the null device
  std::optional<std::filesystem::path> stderr_file;        // none: the null device
  // Files the child writes that the run reads back; each is kept at most
  // kCertificateByteLimit bytes.
  std::vector<std::filesystem::path> result_files;
  // Counts the solution lines on standard output, which its file then does
  // not keep; without a stdout_file the stream then goes to a pipe whose
  // other bytes are dropped.
  bool count_reported_solutions = false;
};

// The start of the line by which an executable reports a solution it found.
inline constexpr std::string_view kSolutionReportPrefix = "solution ";

// Of each output stream that a run keeps in a file, at most this many bytes
// are kept.
inline constexpr std::uint64_t kRunOutputByteLimit = 4ULL * 1024 * 1024;

// Certificates larger than this are never read; a result file of the run
// is never left larger than this.
inline constexpr std::uint64_t kCertificateByteLimit = 16ULL * 1024 * 1024;

// One output stream of the child on its way into its file; the descriptors
// belong to the ChildProcess that holds the record.
struct OutputCapture {
  int pipe = -1;  // the read end (non-blocking); -1 once the stream ended
  int file = -1;  // the stream's file
  std::string name;  // the file's name, for the note of a cut
  std::uint64_t kept = 0;
  bool cut = false;
  bool count_solutions = false;    // the lines starting with kSolutionReportPrefix are counted, not kept
  std::uint64_t solutions = 0;     // complete solution lines seen
  // At the start of the current line: the prefix bytes matched (and held
  // back) so far; beyond them, whether the line is a solution line.
  std::size_t line_matched = 0;
};

// A started child. Its end is observed with `poll`; destroying a child that
// has not been reaped kills its process group and waits for it.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid, std::vector<OutputCapture> outputs = {})
      : pid_(pid), outputs_(std::move(outputs)) {}
  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), outputs_(std::exchange(other.outputs_, {})) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The wait status once the child has ended (whatever it left running in
  // its process group is killed first), none while it runs, or an Io error
  // with the system's text when the question fails.
  [[nodiscard]] std::expected<std::optional<int>, PackingSolverError> poll();
  // SIGKILL to the child's process group, then a blocking wait; failures
  // are ignored.
  void kill_and_wait();

  // Waits `wait`, meanwhile moving what the child writes to its captured
  // streams into their files (sleeps when nothing is captured).
  void pump_output(std::chrono::steady_clock::duration wait);
  // Once the child has ended: takes what is left in the pipes without
  // waiting and closes them.
  void drain_output();
  // `message`, followed by " (output cut at 4 MiB: {files})" when a stream
  // was cut.
  std::string with_output_note(std::string message) const;
  // The solution lines read so far from the streams that count them,
  // whether or not their bytes were kept.
  std::uint64_t reported_solutions() const;

 private:
  pid_t pid_;
  std::vector<OutputCapture> outputs_;
};

// Starts the command; a failure is of kind StartFailed with the system's
// error text (a missing program gives the text for a missing file).
[[nodiscard]] std::expected<ChildProcess, PackingSolverError> start_child_process(const PreparedCommand& command);

bool exit_succeeded(int wait_status);
// "exit code 3" or "terminated by signal 9".
std::string exit_status_text(int wait_status);

// "Native solver finished without a valid result."
std::string no_valid_result_message();
inline constexpr std::string_view kStoppedBeforeResult = "Stopped before a valid native result was available.";

// A run that `stop` ended before it had a result: "Stopped before a valid
// native result was available.", of kind Cancelled when the cancel flag is
// set and TimedOut otherwise.
PackingSolverError stopped_before_result(const StopToken& stop);

// Appends the profile's work budget: "--optimization-mode" "not-anytime",
// the tree-search and knapsack queue sizes Q and the value-correction
// iterations (quick 64/4, standard 256/16, strong 1024/32), and with
// `maximal_spaces` the two maximal-spaces queue sizes Q / 8 and Q.
void append_not_anytime_arguments(std::vector<std::string>& arguments, SolveProfile profile, bool maximal_spaces);

// The names of the files in `files` that are regular files (links not
// followed) larger than kCertificateByteLimit, joined with ", "; empty when
// there are none.
std::string result_files_over_limit(const std::vector<std::filesystem::path>& files);
// Cuts every regular file of `files` (links not followed) that is larger
// than kCertificateByteLimit to that size; failures are ignored.
void cut_result_files(const std::vector<std::filesystem::path>& files);
// "Native solver failed: result file over 16 MiB, the most that is read: {files}".
std::string result_file_limit_message(std::string_view files);

// The certificate text when it changed since `last_text`, which then holds
// it; none when the file is missing, not a regular file, larger than the
// limit, unreadable or unchanged. Links are not followed and a reader never
// blocks on whatever the child put there.
std::optional<std::string> read_changed_certificate(const std::filesystem::path& path, std::string& last_text);

// The first `characters` Unicode scalar values of a log the child wrote,
// with control characters other than tab and line feed shown as spaces;
// empty when the log cannot be read or is not UTF-8.
std::string read_log_start(const std::filesystem::path& path, std::size_t characters);

// Writes a file of a run directory whole (created or truncated, never
// through a link); a failure is an Io error with the system's text.
[[nodiscard]] std::expected<void, PackingSolverError> write_run_file(const std::filesystem::path& path,
                                                                     std::string_view text);

// Creates `dir` with its missing parents and returns its canonical path;
// failures are Io errors with the system's text.
[[nodiscard]] std::expected<std::filesystem::path, PackingSolverError> prepare_work_directory(
    const std::filesystem::path& dir);

// Creates the run directory `name` (a plain name) inside the canonical work
// directory, opened without following a link; an existing entry of that
// name is an error (a run directory is never reused).
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> create_run_directory(
    const std::filesystem::path& work_dir, std::string_view name);

// Runs the command under the stop token. `refresh(retained)` is the kind's
// refresh step: it reads the certificate when it changed and may replace
// the retained result with a strictly better valid one; it never fails. A
// refresh step that also takes a count is called as `refresh(retained,
// reported)` with the solution lines the child has reported so far.
// Returns the retained result, or an error (its message with the note of
// ChildProcess::with_output_note when an output stream was cut):
//   stop requested before the start      stopped_before_result(stop)
//   the command cannot be started         StartFailed "Native process start failed: {}"
//   the child failed (result discarded)   Exited "Native solver failed: {}"
//   the child succeeded without a result  NoValidResult "Native solver finished without a valid result."
//   stopped without a result              stopped_before_result(stop)
//   the status query failed               Io "Native process polling failed: {}"
//   a result file passed the limit        ResultTooLarge result_file_limit_message (result discarded)
// A result file is looked at in every cycle and once more after the child
// is gone, so one that passed the limit just before the end or a stop fails
// the run too; after any end every result file is cut to the limit.
// `time_limit_reached` is set when the child is stopped and the deadline has
// passed (also when the cancel flag stopped it); it is never cleared.
template <class Result, class Refresh>
[[nodiscard]] std::expected<Result, PackingSolverError> supervise_packingsolver_process(
    const PreparedCommand& command, const StopToken& stop, bool& time_limit_reached, Refresh&& refresh) {
  using Clock = std::chrono::steady_clock;
  using Kind = PackingSolverError::Kind;
  if (stop.stop_requested()) return std::unexpected(stopped_before_result(stop));
  auto child = start_child_process(command);
  if (!child)
    return std::unexpected(PackingSolverError{Kind::StartFailed, "Native process start failed: " + child.error().message});
  const auto failed = [&](Kind kind, std::string text) {
    return std::unexpected(PackingSolverError{kind, child->with_output_note(std::move(text))});
  };
  // Called once the child is gone, so nothing grows a file again after its
  // cut; `over` names the files that passed the limit.
  const auto too_large = [&](const std::string& over) {
    cut_result_files(command.result_files);
    return failed(Kind::ResultTooLarge, result_file_limit_message(over));
  };
  std::optional<Result> retained;
  const auto refresh_now = [&] {
    if constexpr (std::is_invocable_v<Refresh&, std::optional<Result>&, std::uint64_t>)
      refresh(retained, child->reported_solutions());
    else
      refresh(retained);
  };
  for (;;) {
    refresh_now();
    auto ended = child->poll();
    if (!ended) {
      child->kill_and_wait();
      child->drain_output();
      cut_result_files(command.result_files);
      return failed(Kind::Io, "Native process polling failed: " + ended.error().message);
    }
    if (*ended) {
      child->drain_output();
      if (const std::string over = result_files_over_limit(command.result_files); !over.empty())
        return too_large(over);
      refresh_now();  // the executable's final write
      if (!exit_succeeded(**ended)) return failed(Kind::Exited, "Native solver failed: " + exit_status_text(**ended));
      if (retained) return std::move(*retained);
      return failed(Kind::NoValidResult, no_valid_result_message());
    }
    if (const std::string over = result_files_over_limit(command.result_files); !over.empty()) {
      child->kill_and_wait();
      child->drain_output();
      return too_large(over);
    }
    const Clock::time_point now = Clock::now();
    if (stop.cancel_requested() || stop.deadline_passed(now)) {
      if (stop.deadline_passed()) time_limit_reached = true;
      child->kill_and_wait();
      child->drain_output();
      if (const std::string over = result_files_over_limit(command.result_files); !over.empty())
        return too_large(over);
      refresh_now();
      if (retained) return std::move(*retained);
      PackingSolverError stopped = stopped_before_result(stop);
      return failed(stopped.kind, std::move(stopped.message));
    }
    Clock::duration pause = std::chrono::milliseconds(20);
    if (stop.deadline && *stop.deadline - now < pause) pause = *stop.deadline - now;
    child->pump_output(pause);
  }
}

}  // namespace nesting
