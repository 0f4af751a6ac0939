// The box PackingSolver run and its refresh step.
#include "nesting_service/services/packingsolver_box.hpp"

#include <unistd.h>

#include <chrono>

#include "nesting_common/stop.hpp"
#include "nesting_common/utf8.hpp"
#include "nesting_service/services/packingsolver_process.hpp"
#include "nesting_service/store/jobs.hpp"
#include "packing_box/exchange.hpp"
#include "packing_box/project_checks.hpp"
#include "packing_box_refined/objective.hpp"

namespace nesting {
namespace {

// Runs the box packing executable once and returns the best layout imported from its certificate
// file, with facts about the run. The overloads taking a path or a runtime config end in the first
// one, which writes the project as CSV into a fresh run directory, builds the command line and
// gives the supervision a refresh callback. That callback re-reads the certificate and replaces
// the retained candidate when a better one appears. The counter here is shared by the runs of this
// process and keeps their directory names apart.
std::atomic<std::uint64_t> box_run_sequence{0};

// Keeps a layout with the exact text it was imported from, so the digest returned at the end
// belongs to the retained layout even if the file was overwritten later.
struct BoxCandidate {
  BoxResult result;
  std::string certificate;
};

}  // namespace

std::expected<BoxExternalRun, PackingSolverError> run_packingsolver_box(
    const RuntimeManifest& manifest, const std::filesystem::path& executable, const std::filesystem::path& work_dir,
    const BoxProject& project, std::optional<SolveProfile> profile, std::uint64_t time_limit_seconds,
    std::shared_ptr<const std::atomic<bool>> cancel, const PackingSolverProgress& progress) {
  using Clock = std::chrono::steady_clock;
  using Kind = PackingSolverError::Kind;
  if (cancel && cancel->load())
    return std::unexpected(PackingSolverError{Kind::Cancelled, "External comparison cancelled"});
  // The project is turned into CSV and may be refused before any directory is made or any
  // executable is hashed.
  auto files = write_packingsolver_box_csv(project);
  if (!files) return std::unexpected(PackingSolverError{Kind::OrderRefused, std::move(files.error())});
  // The largest certificate, in bytes, that refresh will import for this project.
  auto allowance = certificate_byte_allowance(project);
  if (!allowance) return std::unexpected(PackingSolverError{Kind::OrderRefused, std::move(allowance.error())});
  auto verified = open_verified_executable(manifest, RuntimeKind::Box, executable);
  if (!verified) return std::unexpected(std::move(verified.error()));

  auto canonical_work = prepare_work_directory(work_dir);
  if (!canonical_work) return std::unexpected(std::move(canonical_work.error()));
  // The process id separates processes, and the sequence separates runs of one process within the
  // same millisecond: the first two names end in -0 and -1.
  const std::string name = "box-" + std::to_string(::getpid()) + "-" + std::to_string(store::unix_now_ms()) + "-" +
                           std::to_string(box_run_sequence.fetch_add(1));
  auto run_dir = create_run_directory(*canonical_work, name);
  if (!run_dir) return std::unexpected(PackingSolverError::io(run_dir.error().message()));
  const std::filesystem::path items = *run_dir / "items.csv";
  const std::filesystem::path bins = *run_dir / "bins.csv";
  const std::filesystem::path certificate = *run_dir / "certificate.csv";
  for (const auto& [path, text] : {std::pair{&items, &files->items}, std::pair{&bins, &files->bins}})
    if (auto written = write_run_file(*path, *text); !written) return std::unexpected(std::move(written.error()));

  // The deadline is set after verification and the input files, so hashing and copying the
  // executable take nothing from the search time.
  const StopToken stop{cancel, deadline_after_seconds(time_limit_seconds)};
  const Clock::time_point start = Clock::now();
  // Exactly one container type selects the leftover objective and tree search; three types, for
  // example, select the variable-sized objective and no tree search argument.
  const bool one_type = project.containers.size() == 1;
  const std::string objective = one_type ? "bin-packing-with-leftovers" : "variable-sized-bin-packing";
  PreparedCommand command;
  command.program = executable;
  command.verified = *verified;
  command.working_directory = *run_dir;
  command.stdout_file = *run_dir / "run.log";
  command.stderr_file = *run_dir / "error.log";
  command.result_files = {certificate};
  command.arguments = {"--items", items.string(), "--bins", bins.string(), "--objective", objective,
                       "--certificate", certificate.string(), "--verbosity-level", "0", "--memory-limit", "1024"};
  std::string mode;
  // With a profile the time limit is not put among the arguments here and acts through the stop
  // token. Without one the program receives the same number of seconds as the token.
  if (profile) {
    append_not_anytime_arguments(command.arguments, *profile, true);
    mode = "not-anytime / profile work budget";
  } else {
    command.arguments.insert(command.arguments.end(),
                             {"--optimization-mode", "anytime", "--time-limit", std::to_string(time_limit_seconds)});
    mode = one_type ? "anytime / tree search" : "anytime / automatic portfolio";
  }
  if (one_type) command.arguments.insert(command.arguments.end(), {"--use-tree-search", "true"});
  // The log files are made before the start, so a failure is reported as
  // the file's own error rather than as a failed start.
  for (const auto& log : {*command.stdout_file, *command.stderr_file})
    if (auto made = write_run_file(log, ""); !made) return std::unexpected(std::move(made.error()));

  command.count_reported_solutions = true;

  // Outlives the single refresh call, because read_changed_certificate needs the earlier text to
  // tell a changed certificate from one already handled.
  std::string last;
  RunProgressCount count{&progress};
  // Each way out reports progress exactly once, so the reported count moves on even when there is
  // no new certificate to import.
  const auto refresh = [&](std::optional<BoxCandidate>& retained, std::uint64_t reported) {
    count.reported = reported;
    auto text = read_changed_certificate(certificate, last);
    if (!text) return tell_run_progress(count);
    ++count.certificates;
    // Both tests come before the import, so the importer gets valid UTF-8 of bounded size. A
    // refused text still counts as a certificate but leaves the retained layout alone.
    if (!utf8::is_valid(*text) || text->size() > *allowance) return tell_run_progress(count);
    auto imported = import_packingsolver_box_certificate(project, *text);
    // A layout that places nothing is no result of the run.
    if (!imported || imported->metrics.packed_items == 0) return tell_run_progress(count);
    // Failed checks do not drop a layout: it is left out of this count but still competes below
    // and can be returned as the result.
    if (imported->validation.valid) ++count.valid;
    tell_run_progress(count);
    // The retained layout is the first argument and the new one the second, the reverse of the
    // polygon comparison; true means replace.
    if (!retained || box_layout_better(retained->result, *imported))
      retained = BoxCandidate{std::move(*imported), std::move(*text)};
  };
  BoxExternalRun run;
  auto kept = supervise_packingsolver_process<BoxCandidate>(command, stop, run.time_limit_reached, refresh);
  if (!kept) return std::unexpected(std::move(kept.error()));
  // Taken once supervision has returned, so it covers the process and the refresh calls but not
  // the verification before them.
  run.runtime_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  run.result = std::move(kept->result);
  run.time_limit_seconds = time_limit_seconds;
  run.upstream_commit = verified->runtime.upstream_commit;
  run.executable_sha256 = verified->runtime.sha256;
  // Hashes the retained text, not what the file holds now.
  run.certificate_sha256 = sha256_hex(kept->certificate);
  run.support_semantics =
      "Native geometry, not repaired. Bounds, rotations, identities and collisions are validated. Selected rule: " +
      support_policy_caption(project.support) +
      ". Support is checked after search, not enforced by the native box engine. Failed checks remain "
      "inspection-only. This geometric rule does not certify package strength or transport safety.";
  run.native_objective = objective;
  run.optimization_mode = mode;
  return run;
}

std::expected<BoxExternalRun, PackingSolverError> run_packingsolver_box(
    const std::filesystem::path& executable, const std::filesystem::path& work_dir, const BoxProject& project,
    std::optional<SolveProfile> profile, std::uint64_t time_limit_seconds,
    std::shared_ptr<const std::atomic<bool>> cancel, const PackingSolverProgress& progress) {
  const auto& manifest = runtime_manifest();
  // The error is copied, not moved, since the outcome is a shared constant that later calls read
  // again.
  if (!manifest) return std::unexpected(manifest.error());
  return run_packingsolver_box(*manifest, executable, work_dir, project, profile, time_limit_seconds,
                               std::move(cancel), progress);
}

std::expected<BoxExternalRun, PackingSolverError> run_packingsolver_box(
    const BoxRuntimeConfig& runtime, const BoxProject& project, std::optional<SolveProfile> profile,
    std::uint64_t time_limit_seconds, std::shared_ptr<const std::atomic<bool>> cancel,
    const PackingSolverProgress& progress) {
  // A manifest in the config takes the place of the embedded one; without it the path overload
  // uses the embedded manifest.
  if (runtime.manifest)
    return run_packingsolver_box(*runtime.manifest, runtime.executable, runtime.work_dir, project, profile,
                                 time_limit_seconds, std::move(cancel), progress);
  return run_packingsolver_box(runtime.executable, runtime.work_dir, project, profile, time_limit_seconds,
                               std::move(cancel), progress);
}

}  // namespace nesting
