// The polygon PackingSolver run: the instance from the polygon core (with
// the integer-grid guard applied), the verified executable supervised, and
// its JSON certificate snapped, validated and analysed whenever it changes.
#include <chrono>

#include "nesting_common/utf8.hpp"
#include "nesting_irregular/packing_analysis.hpp"
#include "nesting_irregular/packingsolver_polygon.hpp"
#include "nesting_service/services/packing_solver_runtime.hpp"
#include "nesting_service/services/packingsolver_process.hpp"
#include "nesting_types/json/writer.hpp"

namespace nesting {
namespace {

// Packs polygons with one supervised run of the irregular executable and returns the best
// certificate that passed import and analysis. The project becomes a JSON instance in a run
// directory of its own, and the program is started on it with a seed and a profile. During the
// run, refresh takes a changed certificate through parsing, import and analysis, and
// polygon_candidate_better decides whether it replaces the one kept. Helper errors are mostly
// rewrapped by stage, keeping their message. The sequence is shared by the runs of this process
// and advances with each directory attempt.
std::atomic<std::uint64_t> irregular_run_sequence{0};

// Holds everything the run returns from one certificate, so result, analysis and snap figures
// cannot come from different ones.
struct PolygonCandidate {
  IrregularSolveResult result;
  IrregularPackingAnalysis analysis;
  std::uint64_t snapped_coordinate_count = 0;
  std::uint64_t maximum_snap_delta_microunits = 0;
};

// Fewer unplaced parts, lower cost, fewer sheets, then a larger offcut.
bool polygon_candidate_better(const PolygonCandidate& a, const PolygonCandidate& b) {
  // Tuples compare from left to right and the smaller key wins, so 0 unplaced parts at cost 900
  // beat 1 unplaced part at cost 500. The complement reverses the order of the last member: of the
  // areas 10 and 4, ~10 is the smaller, so the larger offcut wins.
  const auto key = [](const PolygonCandidate& c) {
    return std::tuple{c.result.unplaced_part_ids.size(), c.result.metrics.material_cost_micros,
                      c.result.metrics.used_sheet_count, ~c.analysis.waste.largest_reusable_rect_area_twice};
  };
  return key(a) < key(b);
}

}  // namespace

std::expected<IrregularPackingSolverRun, PackingSolverError> run_packingsolver_irregular(
    const RuntimeManifest& manifest, const std::filesystem::path& executable, const std::filesystem::path& work_dir,
    const IrregularNestingProject& project, SolveProfile profile, std::uint64_t seed,
    std::shared_ptr<const std::atomic<bool>> stop, BudgetDeadline deadline, const PackingSolverProgress& progress) {
  using Clock = std::chrono::steady_clock;
  // Taken on entry, so runtime_ms includes building the instance, verifying the executable and
  // writing files. The deadline is the caller's, so this preparation uses up part of it.
  const Clock::time_point start = Clock::now();
  IrregularPackingSolverRun run;
  // With no deadline, or one already past, the requested limit keeps its initial value. Fractions
  // of a millisecond are cut off.
  if (deadline && *deadline > start)
    run.requested_time_limit_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - start).count());
  run.time_limit_seconds = comparison_time_limit_seconds(run.requested_time_limit_ms);
  if (stop && stop->load()) return std::unexpected(PackingSolverError::cancelled());

  auto instance = build_packingsolver_instance(project);
  if (!instance)
    return std::unexpected(PackingSolverError::certificate(describe(instance.error())));
  run.integer_grid_guard_units = integer_grid_guard_units(project);
  // Widens the spacing by one unit for each item edge involved: two edges face each other between
  // items, one faces the bin border. Spacings of 10 and 5 become 12 and 6. The project itself is
  // unchanged, so certificates are read against its original spacing.
  if (run.integer_grid_guard_units != 0) {
    nlohmann::json& parameters = (*instance)["parameters"];
    parameters["item_item_minimum_spacing"] = parameters["item_item_minimum_spacing"].get<std::uint64_t>() + 2;
    nlohmann::json& bin = (*instance)["bin_types"][0];
    bin["item_bin_minimum_spacing"] = bin["item_bin_minimum_spacing"].get<std::uint64_t>() + 1;
  }
  // An instance without a textual objective leaves the run's field at its initial value.
  if (const auto objective = instance->find("objective"); objective != instance->end() && objective->is_string())
    run.objective = objective->get<std::string>();

  auto verified = open_verified_executable(manifest, RuntimeKind::Irregular, executable);
  if (!verified) return std::unexpected(PackingSolverError::unavailable(verified.error().message));

  std::error_code ec;
  // The directory must exist before canonical() can resolve it. The result is absolute, so the
  // paths passed as arguments do not depend on the child's working directory.
  std::filesystem::create_directories(work_dir, ec);
  if (ec) return std::unexpected(PackingSolverError::stage("working directory creation failed", ec.message()));
  const std::filesystem::path canonical_work = std::filesystem::canonical(work_dir, ec);
  if (ec) return std::unexpected(PackingSolverError::stage("working directory resolution failed", ec.message()));
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // A system clock set before the epoch gives 0 here instead of a negative number.
  const std::string stamp = std::to_string(nanos < 0 ? 0 : nanos);
  std::optional<std::filesystem::path> run_dir;
  // Up to 32 names are tried. The stamp stays the same but the sequence moves on, so each attempt
  // has a new name; only an existing directory leads to another attempt, and other errors end the
  // run at once.
  for (int attempt = 0; attempt < 32 && !run_dir; ++attempt) {
    auto made = create_run_directory(canonical_work,
                                     "run-" + stamp + "-" + std::to_string(irregular_run_sequence.fetch_add(1)));
    if (made) run_dir = *made;
    else if (made.error() != std::errc::file_exists)
      return std::unexpected(PackingSolverError::stage("run directory creation failed", made.error().message()));
  }
  if (!run_dir) return std::unexpected(PackingSolverError::unavailable("could not allocate a unique run directory"));

  std::string text;
  // Serialization can throw, and the exception is turned into an error value here like the other
  // failures.
  try {
    text = json::write_json_tree(*instance);
  } catch (const std::exception& e) {
    return std::unexpected(PackingSolverError::json_serialization(e.what()));
  }
  const std::filesystem::path input = *run_dir / "input.json";
  const std::filesystem::path certificate = *run_dir / "certificate.json";
  if (auto written = write_run_file(input, text); !written)
    return std::unexpected(PackingSolverError::stage("input write failed", written.error().message));
  if (auto made = write_run_file(*run_dir / "stdout.txt", ""); !made)
    return std::unexpected(PackingSolverError::stage("stdout capture creation failed", made.error().message));
  if (auto made = write_run_file(*run_dir / "stderr.txt", ""); !made)
    return std::unexpected(PackingSolverError::stage("stderr capture creation failed", made.error().message));

  PreparedCommand command;
  command.program = executable;
  command.verified = *verified;
  command.stdout_file = *run_dir / "stdout.txt";
  command.stderr_file = *run_dir / "stderr.txt";
  command.result_files = {certificate};
  // No time limit is among these arguments; the deadline acts through the stop token below.
  command.arguments = {"--input",       input.string(),       "--output", (*run_dir / "output.json").string(),
                       "--certificate", certificate.string(), "--seed",   std::to_string(seed),
                       "--verbosity-level", "0"};
  append_not_anytime_arguments(command.arguments, profile, false);
  command.count_reported_solutions = true;

  std::string last;
  RunProgressCount count{&progress};
  // A text that fails at some step leaves the retained candidate as it was but still reports
  // progress. The difference between certificates and valid is therefore the number of texts
  // turned down.
  const auto refresh = [&](std::optional<PolygonCandidate>& retained, std::uint64_t reported) {
    count.reported = reported;
    auto read = read_changed_certificate(certificate, last);
    if (!read) return tell_run_progress(count);
    ++count.certificates;
    if (!utf8::is_valid(*read)) return tell_run_progress(count);
    // With exceptions off, text that is not complete JSON, such as one that stops midway, gives a
    // discarded value instead of a throw.
    const nlohmann::json value = nlohmann::json::parse(*read, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return tell_run_progress(count);
    auto imported = read_packingsolver_certificate(project, value);
    if (!imported) return tell_run_progress(count);
    // The analysis must come before the comparison, because the largest reusable area is part of
    // the key.
    auto analysis = analyze_validated_irregular_result(project, imported->result);
    if (!analysis) return tell_run_progress(count);
    ++count.valid;
    tell_run_progress(count);
    PolygonCandidate candidate{std::move(imported->result), std::move(*analysis), imported->snapped_coordinate_count,
                               imported->maximum_snap_delta_microunits};
    // The new candidate is the first argument here. The comparison is strict, so on equal keys the
    // earlier candidate stays.
    if (!retained || polygon_candidate_better(candidate, *retained)) retained = std::move(candidate);
  };
  const StopToken token{stop, deadline};
  // The time limit flag is handed over from `run`, which is why the run object is filled in around
  // this call.
  auto kept = supervise_packingsolver_process<PolygonCandidate>(command, token, run.time_limit_reached, refresh);
  if (!kept) return std::unexpected(PackingSolverError::unavailable(kept.error().message));
  run.runtime_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  run.result = std::move(kept->result);
  run.analysis = std::move(kept->analysis);
  run.snapped_coordinate_count = kept->snapped_coordinate_count;
  run.maximum_snap_delta_microunits = kept->maximum_snap_delta_microunits;
  return run;
}

std::expected<IrregularPackingSolverRun, PackingSolverError> run_packingsolver_irregular(
    const std::filesystem::path& executable, const std::filesystem::path& work_dir,
    const IrregularNestingProject& project, SolveProfile profile, std::uint64_t seed,
    std::shared_ptr<const std::atomic<bool>> stop, BudgetDeadline deadline, const PackingSolverProgress& progress) {
  const auto& manifest = runtime_manifest();
  if (!manifest) return std::unexpected(PackingSolverError::unavailable(manifest.error().message));
  return run_packingsolver_irregular(manifest.value(), executable, work_dir, project, profile, seed, stop, deadline,
                                     progress);
}

}  // namespace nesting
