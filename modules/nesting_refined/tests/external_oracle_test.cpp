// The oracle configuration and the exchange with an oracle process, run
// against small shell scripts written into a temporary directory: the
// command line and request an oracle receives, its evidence, and every
// failure of the exchange (paths, exit status, silence, time limit, closed
// input, large and oversized output), with the child always reaped.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures.hpp"
#include "oracle/child_process.hpp"
#include "layout/evaluation.hpp"
#include "oracle/external_oracle.hpp"
#include "nesting_types/rectangles/oracle_protocol_json.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Runs the oracle exchange against real child processes, with shell scripts standing in for the
// oracles. The fixture gives each test unset oracle variables and an empty directory, where
// scripts leave their arguments, input or process id for the test to read afterwards. Some tests
// go through the environment: it is read into configurations, each oracle is consulted, and its
// evidence and states are collected. The others pass a configuration straight to a single exchange
// and compare its error text exactly.
constexpr const char* kVariables[] = {kPackingSolverOracleVariable, kPackingSolverOracleScriptVariable,
                                      kCpSatOracleVariable, kCpSatOracleScriptVariable};

class OracleProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Variables inherited from the surrounding shell would otherwise count as configured oracles.
    for (const char* v : kVariables) ::unsetenv(v);
    std::string pattern = (fs::temp_directory_path() / "oracle-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own buffer.
    // The directory is recorded only once it exists.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const char* v : kVariables) ::unsetenv(v);
    std::error_code ec;
    // The overload with an error code does not throw, so a failed removal cannot disturb the end
    // of a test.
    fs::remove_all(dir_, ec);
  }

  // Writes an executable shell script and returns its path.
  std::string script(const std::string& name, const std::string& body, bool executable = true) {
    const fs::path path = dir_ / name;
    // The stream is a temporary and closes at the end of this statement. The script is thus
    // complete on disk, and no longer open for writing, before it is started.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path.string();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Gives an empty string when the file is missing, for instance because a script never got as far
  // as writing it.
  static std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

NestingProjectWire two_parts() { return project({stock("s", 100, 100)}, {part("A", 60, 60, 2)}); }

ExternalOracleConfig config_of(std::string executable, std::vector<std::string> scripts = {}) {
  return ExternalOracleConfig{std::move(executable), std::move(scripts), "packingsolver", OracleKind::PackingSolver};
}

TEST_F(OracleProcess, ConfigurationFollowsTheEnvironment) {
  // Without any variable there are no oracles, which also shows that the fixture cleared the
  // environment.
  EXPECT_EQ(configured_oracle_count(), 0u);
  ::setenv(kPackingSolverOracleVariable, "", 1);
  ::setenv(kCpSatOracleVariable, "", 1);
  ::setenv(kPackingSolverOracleScriptVariable, "/s.py", 1);
  EXPECT_EQ(configured_oracle_count(), 0u);  // empty values are unset; a lone script is ignored

  ::setenv(kCpSatOracleVariable, "/opt/cp", 1);
  // The other oracle's executable is still empty, so its script /s.py stays ignored and does not
  // slip into this configuration.
  EXPECT_EQ(read_oracle_configuration(),
            (std::vector<ExternalOracleConfig>{
                {"/opt/cp", {}, "cp_sat_no_overlap_2d", OracleKind::CpSatNoOverlap2d}}));

  ::setenv(kPackingSolverOracleVariable, "/opt/ps", 1);
  ::setenv(kCpSatOracleScriptVariable, "/cp.py", 1);
  // The order is fixed and does not follow the order in which the variables were set. The paths
  // are taken as they are; whether the files exist is checked by the exchange.
  EXPECT_EQ(read_oracle_configuration(),
            (std::vector<ExternalOracleConfig>{
                {"/opt/ps", {"/s.py"}, "packingsolver", OracleKind::PackingSolver},
                {"/opt/cp", {"/cp.py"}, "cp_sat_no_overlap_2d", OracleKind::CpSatNoOverlap2d}}));
}

TEST_F(OracleProcess, ConsultationRunsEachOracleAndKeepsItsEvidence) {
  auto problem = make_problem(two_parts());
  ASSERT_TRUE(problem);
  const LayoutState state = plain_state(*problem);
  auto analysis = layout_analysis_of(*problem, state);
  ASSERT_TRUE(analysis);

  // The CP-SAT oracle is an interpreter given a script: it records its
  // arguments and its input, then answers one good and one faulty candidate.
  const std::string answer =
      R"({"candidates":[{"order_part_ids":["A#2","A#1"]},{"order_part_ids":["A#1"]}],)"
      R"("proof":{"status":"feasible","lower_bound_sheets":2}})";
  // Started as an interpreter's script, the oracle sees its own path as $0. It writes that and
  // each argument on a line of its own, saves its whole input, and only then answers.
  const std::string oracle_script = script("oracle.sh", "printf '%s\\n' \"$0\" \"$@\" > " + path("args") + "\ncat > " +
                                                            path("request") + "\nprintf '%s' '" + answer + "'");
  ::setenv(kPackingSolverOracleVariable, "relative/oracle", 1);
  ::setenv(kCpSatOracleVariable, "/bin/sh", 1);
  ::setenv(kCpSatOracleScriptVariable, oracle_script.c_str(), 1);

  // The same {1} and 4 are used further down to build the expected request, so the recorded input
  // can be compared in full.
  const OracleConsultation c = consult_external_oracles(*problem, state, *analysis, {1}, 4);
  ASSERT_EQ(c.evidence.size(), 2u);
  // An oracle that could not be started keeps its place in the evidence with a message, and the
  // next one is still consulted.
  EXPECT_EQ(c.evidence[0], (ExternalOracleEvidence{"packingsolver", OracleKind::PackingSolver, 0, 0, std::nullopt,
                                                   "oracle executable path must be absolute"}));
  // One candidate imported and one rejected: the second lists only A#1 and leaves out A#2. The
  // proof is kept although a candidate was refused.
  EXPECT_EQ(c.evidence[1], (ExternalOracleEvidence{"cp_sat_no_overlap_2d", OracleKind::CpSatNoOverlap2d, 1, 1,
                                                   ExternalProof{"feasible", 2, std::nullopt}, std::nullopt}));
  ASSERT_EQ(c.states.size(), 1u);
  // A#2 is part index 1 and A#1 is index 0, so the answered order becomes 1, 0.
  EXPECT_EQ(c.states[0].order, (std::vector<std::uint64_t>{1, 0}));
  // Exactly two lines: the script path comes first, then the protocol flag, with no further
  // arguments.
  EXPECT_EQ(read_file(path("args")), oracle_script + "\n--veltrix-json-v1\n");
  EXPECT_EQ(read_file(path("request")),
            write_oracle_request(
                build_oracle_request(*problem, state, *analysis, {1}, OracleKind::CpSatNoOverlap2d, 4)));
  // The request spells the kind without an underscore before 2d, unlike the name in the evidence;
  // this line fixes the spelling sent to the oracle.
  EXPECT_NE(read_file(path("request")).find(R"("kind":"cp_sat_no_overlap2d")"), std::string::npos);
}

struct FailureCase {
  const char* name;
  std::string body;  // the oracle script; empty: see `executable`
  std::string expected;
};

TEST_F(OracleProcess, FailuresBecomeTheEvidenceMessage) {
  auto problem = make_problem(two_parts());
  ASSERT_TRUE(problem);
  const LayoutState state = plain_state(*problem);
  ExternalOracleRequest request;
  request.project = problem->project();

  const std::string plain_file = script("data.txt", "exit 0", false);
  // Reads all its input before it answers. The failing scripts below do the same, so that their
  // exit is what gets reported and not a broken pipe during the write.
  const std::string good = script("good.sh", "cat > /dev/null\necho '{}'");
  struct Case {
    const char* name;
    ExternalOracleConfig config;
    std::string expected;
  };
  // Paths are checked first, then the start, the exit and the answer. Diagnostics are trimmed, and
  // a byte that is not UTF-8 is shown as U+FFFD. JSON errors carry a position: in the garbage
  // answer the 5 is the fifteenth character.
  const Case cases[] = {
      {"empty path", config_of(""), "oracle executable path must be absolute"},
      {"relative path", config_of("bin/oracle"), "oracle executable path must be absolute"},
      {"missing file", config_of(path("none")), "oracle executable does not exist: " + path("none")},
      {"directory", config_of(dir_.string()), "oracle executable does not exist: " + dir_.string()},
      {"invalid UTF-8 shown replaced", config_of(path("bad\xff")),
       "oracle executable does not exist: " + path("bad\xEF\xBF\xBD")},
      {"script is a directory", config_of(good, {dir_.string()}),
       "oracle script argument must be an existing absolute file: " + dir_.string()},
      {"relative script", config_of(good, {"s.py"}), "oracle script argument must be an existing absolute file: s.py"},
      {"not executable", config_of(plain_file), "could not start " + plain_file + ": Permission denied (os error 13)"},
      {"exit code with diagnostic", config_of(script("fail.sh", "cat > /dev/null\nprintf '\\n\\n  bad input \\n\\n' >&2\nexit 1")),
       "oracle exited with exit status: 1: bad input"},
      {"killed by a signal", config_of(script("kill.sh", "cat > /dev/null\nkill -9 $$")),
       "oracle exited with signal: 9 (SIGKILL): "},
      {"silent success", config_of(script("silent.sh", "cat > /dev/null")),
       "oracle returned invalid JSON: EOF while parsing a value at line 1 column 0"},
      {"garbage", config_of(script("garbage.sh", "cat > /dev/null\necho '{\"candidates\":5}'")),
       "oracle returned invalid JSON: invalid type: integer `5`, expected a sequence at line 1 column 15"},
  };
  for (const Case& c : cases) {
    auto r = run_oracle_exchange(c.config, request, *problem, state);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name;
  }
  // The counterpart to the failures: an empty JSON object is a valid answer that brings no
  // candidates and no proof.
  auto ok = run_oracle_exchange(config_of(good), request, *problem, state);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->import.imported + ok->import.rejected, 0u);
  EXPECT_FALSE(ok->proof);
}

bool process_exists(const std::string& pid_text) {
  // An empty text makes stol throw, so a script that never wrote its id fails the test instead of
  // passing for a reaped child.
  const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  // Signal 0 delivers nothing and only asks whether the process can be signalled.
  return ::kill(pid, 0) == 0;  // a zombie still exists; a reaped child does not
}

TEST_F(OracleProcess, AnOracleThatOutlivesTheLimitIsKilledAndReaped) {
  auto problem = make_problem(two_parts());
  ASSERT_TRUE(problem);
  ExternalOracleRequest request;
  request.project = problem->project();
  // The id is written before the wait. Because of exec the sleep keeps the shell's process id, so
  // the id checked later is that of the process that outlived the limit.
  const std::string slow = script("slow.sh", "echo $$ > " + path("pid") + "\ncat > /dev/null\nexec sleep 6");
  const auto r = run_oracle_exchange(config_of(slow), request, *problem, plain_state(*problem),
                                     OracleExchangeSettings{std::chrono::milliseconds(300)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "oracle exceeded the 300 ms protocol limit");
  EXPECT_FALSE(process_exists(read_file(path("pid"))));
  // Pins the constant itself; the tests pass 300 ms so as not to wait that long.
  EXPECT_EQ(kOracleProtocolLimit, std::chrono::milliseconds(5000));
}

// A request larger than any pipe buffer.
ExternalOracleRequest large_request(const LayoutProblem& problem) {
  ExternalOracleRequest request;
  request.project = problem.project();
  // 20000 ids of 40 characters are 800000 bytes even without quotes, so the write cannot finish
  // unless the child reads.
  request.residual_part_ids.assign(20000, std::string(40, 'x'));
  return request;
}

TEST_F(OracleProcess, ClosedOrUnreadInputIsAnErrorNotTheEndOfTheApplication) {
  auto problem = make_problem(two_parts());
  ASSERT_TRUE(problem);
  const ExternalOracleRequest request = large_request(*problem);
  // Closes its input at once and stays a moment: the write meets a closed pipe.
  const std::string closer = script("closer.sh", "exec 0<&-\nsleep 1\necho '{}'");
  const auto closed = run_oracle_exchange(config_of(closer), request, *problem, plain_state(*problem));
  ASSERT_FALSE(closed);
  // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default. Getting
  // this message at all means the exchange turned it into an ordinary error.
  EXPECT_EQ(closed.error(), "could not write oracle request: Broken pipe (os error 32)");

  // Never reads: the write is bounded by the protocol limit and the child reaped.
  const std::string deaf = script("deaf.sh", "echo $$ > " + path("pid") + "\nexec sleep 6");
  // The child lives but never empties its input pipe, so the time limit has to cover the write too
  // and not just the wait for an answer.
  const auto unread = run_oracle_exchange(config_of(deaf), request, *problem, plain_state(*problem),
                                          OracleExchangeSettings{std::chrono::milliseconds(300)});
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error(), "could not write oracle request: the oracle did not read it within the 300 ms protocol limit");
  EXPECT_FALSE(process_exists(read_file(path("pid"))));
}

TEST_F(OracleProcess, LargeAnswersAreDrainedWhileTheOracleRunsAndOversizedOnesRefused) {
  auto problem = make_problem(two_parts());
  ASSERT_TRUE(problem);
  const ExternalOracleRequest request = large_request(*problem);
  // About 2 MB of white space before the answer: far beyond a pipe buffer,
  // written before the oracle reads its input.
  const std::string chatty = script(
      "chatty.sh", "head -c 2000000 /dev/zero | tr '\\0' ' '\ncat > /dev/null\necho '{\"proof\":{\"status\":\"s\"}}'");
  // Both sides have more to send than a pipe holds. If the exchange wrote its whole request before
  // reading, each would wait for the other; it has to drain output while it writes.
  const auto large = run_oracle_exchange(config_of(chatty), request, *problem, plain_state(*problem));
  ASSERT_TRUE(large) << large.error();
  // JSON allows white space before the value, so the padding does not harm the answer. Only the
  // status was sent, and the two other fields stay empty.
  EXPECT_EQ(large->proof, (ExternalProof{"s", std::nullopt, std::nullopt}));

  OracleExchangeSettings capped;
  // Far below the two million bytes the script writes, so the limit is met in the padding, before
  // any answer arrives.
  capped.output_cap = 1000;
  const auto refused = run_oracle_exchange(config_of(chatty), request, *problem, plain_state(*problem), capped);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "oracle process failed: output exceeds the 1000 byte limit");
}

}  // namespace
}  // namespace nesting::rect_refined
