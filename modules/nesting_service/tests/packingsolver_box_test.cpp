// The box PackingSolver run with scripted stand-ins for the executable that
// write fixed certificates for a small order.
#include <cstdlib>
#include <fstream>
#include <thread>

#include "nesting_service/services/packingsolver_box.hpp"
#include "nesting_service/services/packingsolver_process.hpp"
#include "nesting_common/text.hpp"
#include "packing_box/project_checks.hpp"
#include "packingsolver_test_util.hpp"

namespace nesting {
namespace {

using packingsolver_test::ExecDir;
using packingsolver_test::read_text;

// Two boxes of 10 x 10 x 10 in containers of 20 x 10 x 10.
BoxProject order(std::size_t container_types = 1) {
  // Two cubes side by side fill a container exactly, as 10 + 10 = 20 along x. One container is
  // enough for the whole order, and a certificate with a single cube is valid but worse.
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "load";
  p.support = SupportNone{};
  p.items = {BoxItem{"cube", "Cube", {10, 10, 10}, 2, 100, {BoxOrientation::Xyz}}};
  // The types differ only in their id. What the tests vary is their number, which decides the
  // objective the run asks for.
  for (std::size_t i = 0; i < container_types; ++i)
    p.containers.push_back(ContainerType{"bin" + std::to_string(i), {20, 10, 10}, 2, 1000, 10000});
  return p;
}

// The certificates hold a backslash and an n, not a line break, because the printf of the script
// turns them into one. The text is used as a printf format inside single quotes, so it must
// contain neither percent signs nor single quotes.
const std::string kHeader = "TYPE,ID,COPIES,BIN,X,Y,Z,LX,LY,LZ,ROTATION\\n";
const std::string kOne = kHeader + "BIN,0,1,0,0,0,0,20,10,10,\\nITEM,0,1,0,0,0,0,10,10,10,XYZ\\n";
// The second cube starts at x 10, where the first one ends, so the two touch without overlapping.
const std::string kTwo = kOne + "ITEM,0,1,0,10,0,0,10,10,10,XYZ\\n";

// A script that writes certificates completely (temporary file, then
// rename), records its arguments beside its run directory, then runs `tail`.
std::string script(const std::string& tail) {
  // The arguments are recorded first, because the loop that looks for the certificate path shifts
  // them away. The rename means that a reader finds the old certificate or the new one, but not
  // half of one.
  return "#!/bin/sh\necho \"$@\" > ../args.txt\n"
         "while [ $# -gt 0 ]; do [ \"$1\" = --certificate ] && cert=\"$2\"; shift; done\n"
         "put() { printf \"$1\" > \"$cert.tmp\" && mv \"$cert.tmp\" \"$cert\"; }\n" +
         tail;
}

// Writes a script as the executable, makes a manifest for it and runs the solver on it. The runs
// of one test share the work directory, so their run directories pile up there.
class BoxRun : public ::testing::Test {
 protected:
  std::expected<BoxExternalRun, PackingSolverError> run(const std::string& body, const BoxProject& project,
                                                        std::optional<SolveProfile> profile, std::uint64_t limit,
                                                        std::shared_ptr<std::atomic<bool>> cancel = nullptr,
                                                        const PackingSolverProgress& progress = {}) {
    // The counter gives each script of a test its own name. The manifest is made from the script,
    // so the script has to be written first.
    const auto exe = dir_.write_file("box-" + std::to_string(++n_), script(body));
    const RuntimeManifest manifest = packingsolver_test::manifest_for(RuntimeKind::Box, exe, "box");
    return run_packingsolver_box(manifest, exe, dir_.path() / "work", project, profile, limit, cancel, progress);
  }
  // Each script start overwrites the file, so this gives the arguments of the last run that really
  // started.
  std::string args() const { return read_text(dir_.path() / "work" / "args.txt"); }

  ExecDir dir_;
  int n_ = 0;
};

TEST_F(BoxRun, AnytimeWithOneContainerTypeKeepsTheBetterCertificateThroughTheDeadline) {
  // The second certificate comes after about half a second and the script then sleeps far past the
  // limit of 2 seconds, so the run has to be ended from outside. No profile together with a time
  // limit selects the anytime mode.
  auto result = run("put '" + kOne + "'\nsleep 0.5\nput '" + kTwo + "'\nsleep 30\n", order(), std::nullopt, 2);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->result.metrics.packed_items, 2u);
  EXPECT_TRUE(result->result.validation.valid);
  // Reaching the limit is no failure here: the best certificate read so far is the result.
  EXPECT_TRUE(result->time_limit_reached);
  EXPECT_EQ(result->time_limit_seconds, 2u);
  EXPECT_EQ(result->native_objective, "bin-packing-with-leftovers");
  EXPECT_EQ(result->optimization_mode, "anytime / tree search");
  std::string certificate = kTwo;
  // The digest is taken over the bytes in the file, so each backslash and n pair becomes one line
  // break first. The digest must be that of the later certificate.
  for (std::size_t at; (at = certificate.find("\\n")) != std::string::npos;) certificate.replace(at, 2, "\n");
  EXPECT_EQ(result->certificate_sha256, sha256_hex(certificate));
  EXPECT_EQ(result->support_semantics,
            "Native geometry, not repaired. Bounds, rotations, identities and collisions are validated. Selected "
            "rule: No base-support requirement (geometric packing only). Support is checked after search, not "
            "enforced by the native box engine. Failed checks remain inspection-only. This geometric rule does not "
            "certify package strength or transport safety.");
  const std::string a = args();
  EXPECT_TRUE(a.ends_with("--verbosity-level 0 --memory-limit 1024 --optimization-mode anytime --time-limit 2 "
                          "--use-tree-search true\n"))
      << a;
  // The run directory and its files stay.
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "work"))
    if (entry.path().filename().string().starts_with("box-")) {
      found = true;
      for (const char* f : {"items.csv", "bins.csv", "certificate.csv", "run.log", "error.log"})
        EXPECT_TRUE(std::filesystem::exists(entry.path() / f)) << f;
    }
  // Without this the loop could match no directory and the file checks would pass unseen.
  EXPECT_TRUE(found);
}

TEST_F(BoxRun, AProfileGivesTheWorkBudgetAndSeveralTypesTheVariableSizedObjective) {
  // A profile with a limit of 0 selects the work budget. The script ends by itself after one
  // certificate, so no time limit is reported.
  auto result = run("put '" + kTwo + "'\n", order(2), SolveProfile::Strong, 0);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_FALSE(result->time_limit_reached);
  EXPECT_EQ(result->native_objective, "variable-sized-bin-packing");
  EXPECT_EQ(result->optimization_mode, "not-anytime / profile work budget");
  const std::string a = args();
  EXPECT_NE(a.find("--objective variable-sized-bin-packing "), std::string::npos) << a;
  // The search is bounded by queue sizes and an iteration count, and no time limit stands among
  // these last arguments.
  EXPECT_TRUE(a.ends_with("--memory-limit 1024 --optimization-mode not-anytime "
                          "--not-anytime-tree-search-queue-size 1024 "
                          "--not-anytime-sequential-single-knapsack-subproblem-tree-search-queue-size 1024 "
                          "--not-anytime-sequential-value-correction-number-of-iterations 32 "
                          "--not-anytime-tree-search-maximal-spaces-queue-size 128 "
                          "--not-anytime-sequential-single-knapsack-subproblem-tree-search-maximal-spaces-queue-size "
                          "1024\n"))
      << a;
}

TEST_F(BoxRun, NothingPlacedOrNothingStartedIsNoResult) {
  // A certificate that places nothing is valid as a document but no result.
  auto empty = run("put '" + kHeader + "'\n", order(), SolveProfile::Quick, 0);
  ASSERT_FALSE(empty);
  // The script exits with success here, so it is the empty layout alone that makes the run fail.
  EXPECT_EQ(empty.error().message, "Native solver finished without a valid result.");
  EXPECT_EQ(empty.error().kind, PackingSolverError::Kind::NoValidResult);

  // The certificate is complete and valid, yet the exit code decides: a run that fails by itself
  // gives no result.
  auto failed = run("put '" + kTwo + "'\nexit 2\n", order(), SolveProfile::Quick, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Native solver failed: exit code 2");
  EXPECT_EQ(failed.error().kind, PackingSolverError::Kind::Exited);

  // The earlier runs have left their directories behind, so the test compares the number of
  // entries before and after and does not expect an empty directory.
  const auto run_dirs = [&] {
    return std::distance(std::filesystem::directory_iterator(dir_.path() / "work"), {});
  };
  const auto before = run_dirs();
  // The flag is set before the call, so the run must stop before it makes its directory.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  auto cancelled = run("put '" + kTwo + "'\n", order(), SolveProfile::Quick, 0, cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "External comparison cancelled");
  EXPECT_EQ(cancelled.error().kind, PackingSolverError::Kind::Cancelled);
  EXPECT_EQ(run_dirs(), before);  // nothing made

  BoxProject invalid = order();
  invalid.items[0].quantity = 0;
  auto refused = run("put '" + kTwo + "'\n", invalid, SolveProfile::Quick, 0);
  ASSERT_FALSE(refused);
  // The expected text comes from the project check itself, so this holds whatever the wording of
  // that check.
  EXPECT_EQ(refused.error().message, join_messages(validate_box_project(invalid).errors));
  EXPECT_EQ(refused.error().kind, PackingSolverError::Kind::OrderRefused);
}

TEST_F(BoxRun, KeepsAtMostTheLimitOfEachLogAndSaysItWasCut) {
  // Both streams get 100000 bytes more than the limit, so both logs have to be cut and both are
  // named in the error.
  const std::string over = std::to_string(kRunOutputByteLimit + 100000);
  auto failed = run("head -c " + over + " /dev/zero | tr '\\0' o\nhead -c " + over +
                        " /dev/zero | tr '\\0' e >&2\nexit 1\n",
                    order(), SolveProfile::Quick, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Native solver failed: exit code 1 (output cut at 4 MiB: run.log, error.log)");
  const std::string note = "\n[output cut at 4 MiB: the rest was not kept]\n";
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "work"))
    if (entry.path().filename().string().starts_with("box-"))
      for (const char* log : {"run.log", "error.log"}) {
        const std::string text = read_text(entry.path() / log);
        // The note comes on top of the kept bytes, so a cut log is longer than the limit by the
        // length of the note.
        EXPECT_EQ(text.size(), kRunOutputByteLimit + note.size()) << log;
        EXPECT_TRUE(text.ends_with(note)) << log;
      }
}

TEST_F(BoxRun, ACertificatePastTheReadableSizeFailsTheRunAndIsCutToIt) {
  // Never ends by itself: the size watch alone ends the run.
  auto failed = run("head -c " + std::to_string(kCertificateByteLimit + 1024 * 1024) +
                        " /dev/zero | tr '\\0' c > \"$cert\"\nexec sleep 100000\n",
                    order(), SolveProfile::Quick, 0);
  // The script writes 1 MiB more than can be read, straight to the final path, so the file is seen
  // while it grows past the limit.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "Native solver failed: result file over 16 MiB, the most that is read: certificate.csv");
  EXPECT_EQ(failed.error().kind, PackingSolverError::Kind::ResultTooLarge);
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "work"))
    if (entry.path().filename().string().starts_with("box-")) {
      // The file stays in the run directory, shortened to exactly the limit.
      EXPECT_EQ(std::filesystem::file_size(entry.path() / "certificate.csv"), kCertificateByteLimit);
    }
}

TEST_F(BoxRun, AFifoInPlaceOfTheExecutableIsRefusedAtOnce) {
  // The manifest describes a proper script, so only the kind of file at the given path can be the
  // reason for the refusal.
  const auto good = dir_.write_file("box", script("put '" + kTwo + "'\n"));
  const RuntimeManifest manifest = packingsolver_test::manifest_for(RuntimeKind::Box, good, "box");
  const auto fifo = dir_.path() / "fifo";
  // Opening a FIFO for reading normally waits until a writer comes. A run that opened the path
  // before looking at its type would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0700), 0);
  bool blocked = false;
  auto result = packingsolver_test::without_fifo_writer(
      fifo,
      [&] {
        return run_packingsolver_box(manifest, fifo, dir_.path() / "work", order(), SolveProfile::Quick, 0, nullptr);
      },
      blocked);
  EXPECT_FALSE(blocked);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "PackingSolver runtime must be a regular file.");
  EXPECT_EQ(result.error().kind, PackingSolverError::Kind::NotRegularFile);
}

}  // namespace
}  // namespace nesting

namespace nesting {
namespace {

// Every certificate the run reads is reported as it is read, while the
// executable still runs: a valid layout, one that is not a certificate, and
// a better valid layout.
TEST_F(BoxRun, EachCertificateReadIsReportedWhileTheExecutableRuns) {
  // The stand-in writes its next certificate only once the test has seen
  // the report of the last one (a file the report makes), so every report
  // comes while it still runs, and none depends on the supervisor's pace.
  const std::string go = (dir_.path() / "seen-").string();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  const auto record = [&](std::uint64_t read, std::uint64_t valid) {
    // A report equal to the last one is skipped, so the file numbers count distinct reports and
    // match the numbers the script waits for.
    if (!reports.empty() && reports.back() == std::pair(read, valid)) return;
    reports.emplace_back(read, valid);
    // Opening the stream creates the file, and that alone releases the script. The first report
    // makes seen-1.
    std::ofstream(go + std::to_string(reports.size())).put('\n');
  };
  // The wait ends after 1200 rounds of 0.05 seconds, about a minute, so a missing report fails the
  // test and does not hang it.
  const std::string wait_for =
      "wait_for() { i=0; while [ ! -e '" + go + "'\"$1\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done; }\n";
  // The last wait keeps the script running until the third report is in, so that report comes from
  // a live run too.
  auto result = run(wait_for + "put '" + kOne + "'\nwait_for 1\nput 'not a certificate'\nwait_for 2\nput '" + kTwo +
                        "'\nwait_for 3\n",
                    order(), SolveProfile::Quick, 0, nullptr, record);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->result.metrics.packed_items, 2u);
  using Seen = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // Both numbers are running totals. The text that is not a certificate raises the first from 1 to
  // 2 and leaves the second at 1, and the better layout then raises both.
  EXPECT_EQ(reports, (Seen{{1, 1}, {2, 1}, {3, 2}}));
}

// Solutions the executable reports count as evaluations while its
// certificate stays the same; only the certificates that pass are feasible.
TEST_F(BoxRun, ReportedSolutionsCountAsEvaluationsBetweenCertificates) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  // Unlike the test above, repeats are kept here, so that the loop at the end can catch them.
  const auto record = [&](std::uint64_t evaluations, std::uint64_t feasible) {
    reports.emplace_back(evaluations, feasible);
  };
  auto result = run("echo 'solution 1'\nput '" + kOne + "'\necho 'solution 2'\nsleep 0.1\necho 'solution 3'\n",
                    order(), SolveProfile::Quick, 0, nullptr, record);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_FALSE(reports.empty());
  // Three solution lines against one certificate: the first number follows the lines, the second
  // the certificates that passed.
  EXPECT_EQ(reports.back(), std::pair(std::uint64_t{3}, std::uint64_t{1}));
  // From one report to the next neither number may fall and at least one must change, so (2, 1)
  // may follow (1, 1) but not another (2, 1).
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].first, reports[i - 1].first);
    EXPECT_GE(reports[i].second, reports[i - 1].second);
    EXPECT_NE(reports[i], reports[i - 1]);
  }
}

}  // namespace
}  // namespace nesting
