// The polygon PackingSolver run with a scripted stand-in that writes a JSON
// certificate placing four triangles in a row.
#include <thread>

#include "nesting_service/services/packing_solver_runtime.hpp"
#include "nesting_service/services/packingsolver_process.hpp"
#include "packingsolver_test_util.hpp"

namespace nesting {
namespace {

using packingsolver_test::ExecDir;
using packingsolver_test::read_text;

IrregularNestingProject order() {
  IrregularNestingProject p = store_test::polygon_project("poly");
  p.schema_version = 2;  // the validator's versions
  p.geometry_version = 1;
  return p;
}

// One bin holding four copies of item 0 at x = 0, 50, 100 and 150, so the whole order is placed.
// The text has no single quote, which lets the tests wrap it in '...' for the shell.
const std::string kRow =
    R"({"bins":[{"id":0,"copies":1,"items":[{"id":0,"x":0,"y":0,"angle":0},{"id":0,"x":50,"y":0,"angle":0},)"
    R"({"id":0,"x":100,"y":0,"angle":0},{"id":0,"x":150,"y":0,"angle":0}]}]})";

std::string script(const std::string& tail) {
  return "#!/bin/sh\necho \"$@\" > \"$ARGS_FILE\"\n"
         "while [ $# -gt 0 ]; do [ \"$1\" = --certificate ] && cert=\"$2\"; shift; done\n" +
         tail;
}

// Each test hands run() only the shell lines that differ. run() wraps them with script(), writes
// the executable and its manifest, and starts the real runner in "work" under the test directory,
// where the tests then look for the run's files.
class PolygonRun : public ::testing::Test {
 protected:
  // The script takes this path from its environment, so it has to be set before run() starts a
  // child.
  void SetUp() override { ::setenv("ARGS_FILE", (dir_.path() / "args.txt").c_str(), 1); }
  void TearDown() override { ::unsetenv("ARGS_FILE"); }
  std::expected<IrregularPackingSolverRun, PackingSolverError> run(const std::string& body, StopFlag stop = nullptr,
                                                                   BudgetDeadline deadline = std::nullopt,
                                                                   const PackingSolverProgress& progress = {}) {
    // The counter gives each call in a test its own executable, poly-1, then poly-2, so no call
    // overwrites the file of an earlier one.
    const auto exe = dir_.write_file("poly-" + std::to_string(++n_), script(body));
    const RuntimeManifest manifest = packingsolver_test::manifest_for(RuntimeKind::Irregular, exe, "poly");
    // The seed 42 and the Standard profile are fixed here; the argument check in the first test
    // depends on them.
    return run_packingsolver_irregular(manifest, exe, dir_.path() / "work", order(), SolveProfile::Standard, 42,
                                       stop, deadline, progress);
  }
  ExecDir dir_;
  int n_ = 0;
};

TEST_F(PolygonRun, ImportsTheCertificateAndKeepsItsFiles) {
  // Writing to a temporary name and renaming it makes the whole certificate appear at once, so a
  // reader that polls the path can't catch half of it.
  auto result = run("printf '%s' '" + kRow + "' > \"$cert.tmp\" && mv \"$cert.tmp\" \"$cert\"\n", nullptr,
                    BudgetClock::now() + std::chrono::seconds(30));
  ASSERT_TRUE(result) << describe(result.error());
  EXPECT_TRUE(result->result.validation.valid);
  EXPECT_TRUE(result->result.unplaced_part_ids.empty());
  EXPECT_EQ(result->objective, "bin-packing-with-leftovers");
  EXPECT_FALSE(result->time_limit_reached);
  // Some of the 30 seconds is gone by the time the limit is worked out, so the milliseconds are
  // only bounded from below. The whole seconds must still come to 30: 29,990 ms left gives 30, not
  // 29.
  EXPECT_GT(result->requested_time_limit_ms, 29000u);
  EXPECT_EQ(result->time_limit_seconds, 30u);
  const std::string args = read_text(dir_.path() / "args.txt");
  EXPECT_NE(args.find("/input.json --output "), std::string::npos) << args;
  // Only the fixed end is compared, since the paths before it change from run to run. The final
  // line feed comes from the script's echo.
  EXPECT_TRUE(args.ends_with("--seed 42 --verbosity-level 0 --optimization-mode not-anytime "
                             "--not-anytime-tree-search-queue-size 256 "
                             "--not-anytime-sequential-single-knapsack-subproblem-tree-search-queue-size 256 "
                             "--not-anytime-sequential-value-correction-number-of-iterations 16\n"))
      << args;
  std::size_t run_dirs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "work")) {
    ++run_dirs;
    EXPECT_TRUE(entry.path().filename().string().starts_with("run-"));
    for (const char* f : {"input.json", "certificate.json", "stdout.txt", "stderr.txt"})
      EXPECT_TRUE(std::filesystem::exists(entry.path() / f)) << f;
  }
  EXPECT_EQ(run_dirs, 1u);
}

// The solutions the stand-in reports and the certificates read are its
// evaluations; a certificate that is no layout is not feasible.
TEST_F(PolygonRun, ProgressCountsReportedSolutionsAndValidCertificates) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  // The pause leaves time for the invalid certificate to be read before the valid one replaces it.
  auto result = run("printf 'not json' > \"$cert.tmp\" && mv \"$cert.tmp\" \"$cert\"\nsleep 0.1\n"
                    "printf '%s' '" + kRow + "' > \"$cert.tmp\" && mv \"$cert.tmp\" \"$cert\"\n"
                    "echo 'solution 1'\necho 'solution 2'\necho 'solution 3'\n",
                    nullptr, std::nullopt, [&](std::uint64_t evaluations, std::uint64_t feasible) {
                      reports.emplace_back(evaluations, feasible);
                    });
  ASSERT_TRUE(result) << describe(result.error());
  ASSERT_FALSE(reports.empty());
  // Three solution lines give 3 evaluations; the certificates are not added on top. Only the
  // second certificate is a layout, hence 1 feasible.
  EXPECT_EQ(reports.back(), std::pair(std::uint64_t{3}, std::uint64_t{1}));
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].first, reports[i - 1].first);
    EXPECT_GE(reports[i].second, reports[i - 1].second);
  }
}

TEST_F(PolygonRun, FailuresAreTheRunsErrors) {
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  // The script would exit with success, so without the flag this call would end in the "without a
  // valid result" error of the next case.
  auto cancelled = run("exit 0\n", cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(describe(cancelled.error()), "PackingSolver run was cancelled");

  auto nothing = run("exit 0\n");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(describe(nothing.error()), "PackingSolver is unavailable: Native solver finished without a valid result.");

  // JSON cut off in the middle, with a success status, must end just like no certificate at all.
  auto broken = run("printf '{\"bins\":[' > \"$cert\"\nexit 0\n");
  ASSERT_FALSE(broken);
  EXPECT_EQ(describe(broken.error()), "PackingSolver is unavailable: Native solver finished without a valid result.");
}

TEST_F(PolygonRun, KeepsAtMostTheLimitOfEachCaptureAndSaysItWasCut) {
  const std::string over = std::to_string(kRunOutputByteLimit + 100000);
  // Both streams go 100,000 bytes past the limit. The failing exit status is needed too, as the
  // cut is reported as part of the error message.
  auto failed =
      run("head -c " + over + " /dev/zero | tr '\\0' o\nhead -c " + over + " /dev/zero | tr '\\0' e >&2\nexit 1\n");
  ASSERT_FALSE(failed);
  EXPECT_EQ(describe(failed.error()),
            "PackingSolver is unavailable: Native solver failed: exit code 1 (output cut at 4 MiB: stdout.txt, "
            "stderr.txt)");
  const std::string note = "\n[output cut at 4 MiB: the rest was not kept]\n";
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "work"))
    for (const char* capture : {"stdout.txt", "stderr.txt"}) {
      const std::string text = read_text(entry.path() / capture);
      // The note comes on top of the limit: the file keeps the full limit of output and then the
      // note.
      EXPECT_EQ(text.size(), kRunOutputByteLimit + note.size()) << capture;
      EXPECT_TRUE(text.ends_with(note)) << capture;
    }
}

TEST_F(PolygonRun, ACertificatePastTheReadableSizeFailsTheRunAndIsCutToIt) {
  // Never ends by itself: the size watch alone ends the run.
  auto failed = run("head -c " + std::to_string(kCertificateByteLimit + 1024 * 1024) +
                    " /dev/zero | tr '\\0' c > \"$cert\"\nexec sleep 100000\n");
  ASSERT_FALSE(failed);
  EXPECT_EQ(describe(failed.error()),
            "PackingSolver is unavailable: Native solver failed: result file over 16 MiB, the most that is read: "
            "certificate.json");
  std::size_t run_dirs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "work")) {
    ++run_dirs;
    // Unlike the captured streams, the certificate gets no note, so its size is exactly the limit.
    EXPECT_EQ(std::filesystem::file_size(entry.path() / "certificate.json"), kCertificateByteLimit);
  }
  EXPECT_EQ(run_dirs, 1u);
}

}  // namespace
}  // namespace nesting
