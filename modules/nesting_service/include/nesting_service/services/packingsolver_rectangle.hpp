// The rectangle PackingSolver run: an order split by material, one child
// run per material group against the stock of that material (the parts
// without material last, against whatever stock is left), each child's CSV
// certificate imported into sheets while it runs, and the sheets of all
// groups validated once more as one layout. Nothing the child writes is
// trusted: every certificate is rebuilt from the order's own data and must
// pass the independent validator before it is kept.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_common/stop.hpp"
#include "nesting_core/instances.hpp"
#include "nesting_service/services/packingsolver_error.hpp"
#include "nesting_service/services/packingsolver_manifest.hpp"
#include "nesting_service/services/packingsolver_process.hpp"
#include "nesting_types/jobs/job_enums.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_types/rectangles/rectangle_external_run.hpp"
#include "nesting_types/rectangles/solve_result.hpp"

namespace nesting {

// What one group's certificate is read against (all read only).
struct RectangleGroupContext {
  const std::vector<std::uint32_t>* usage = nullptr;        // sheets used per stock type before this group
  const std::vector<SheetLayout>* sheets = nullptr;         // earlier groups' sheets
  const NestingProjectWire* project = nullptr;
  const std::vector<PartInstance>* instances = nullptr;     // the whole order
  std::vector<std::size_t> group_instances;                 // item type k = instance group_instances[k]
  std::vector<std::size_t> group_stock;                     // bin type k = stock type group_stock[k]
};

// One imported certificate: the run's counters and sheets with it applied.
struct RectangleCandidate {
  std::vector<std::uint32_t> usage;
  std::vector<SheetLayout> sheets;
  // Unplaced instances, material cost, used sheets (fewer/lower is better),
  // largest reusable rectangle (larger is better).
  std::uint64_t unplaced = 0;
  std::uint64_t material_cost_micros = 0;
  std::uint64_t used_sheets = 0;
  std::uint64_t largest_reusable_area = 0;
  std::string certificate_sha256;
};

// The trimmed cells of one certificate line (split at every comma).
std::vector<std::string_view> split_certificate_row(std::string_view line);

// An unsigned decimal with an optional leading "+"; none for anything else
// or a value beyond 64 bits.
std::optional<std::uint64_t> parse_certificate_integer(const std::vector<std::string_view>& cells,
                                                       std::size_t column);

// The candidate a certificate text describes, or none when it breaks a rule,
// places nothing, or fails validation.
std::optional<RectangleCandidate> import_rectangle_certificate(std::string_view text,
                                                               const RectangleGroupContext& context);

// True when `a` ranks strictly better than `b`.
bool rectangle_candidate_better(const RectangleCandidate& a, const RectangleCandidate& b);

// The refresh step of one group: reads the certificate when it changed and
// keeps the best candidate. With a count, each certificate read and the
// solutions the child reported are counted there, and a certificate that
// gives a candidate (its geometry accepted) counts as feasible.
struct RectangleCertificateRefresh {
  std::filesystem::path certificate;
  const RectangleGroupContext* context = nullptr;
  std::string last_text;
  RunProgressCount* count = nullptr;
  void operator()(std::optional<RectangleCandidate>& retained, std::uint64_t reported = 0);
};

// The sheets as a validated layout (decoder "packingsolver_rectangle"), or a
// Certificate error "Native rectangle geometry rejected: {errors joined
// with "; "}". Parts not placed are listed as unplaced and do not reject the
// layout, but its report is valid only when every part is placed.
[[nodiscard]] std::expected<SolveResultWire, PackingSolverError> build_native_rectangle_layout(
    const NestingProjectWire& project, const std::vector<PartInstance>& instances, std::vector<SheetLayout> sheets);

struct RectangleRunOutcome {
  SolveResultWire layout;
  RectangleExternalRun native;
};

// Runs the rectangle executable at `executable` (verified again against the
// embedded manifest) in a fresh run directory under `work_dir`, removed when
// the run ends. Failures: OrderRefused for an order the run cannot take
// (check_rectangle_runtime_support's message, "Invalid margins"), the
// manifest's and the verification's errors, Io for the run directory and
// its files, the supervisor's error of a group followed by a space and the
// start of that group's error log, stopped_before_result when a stop left
// no sheet (NoValidResult with the same text when no group had stock to
// run on), and the Certificate error of the final layout. `progress` hears
// of the counts of all groups together (PackingSolverProgress) as they grow.
[[nodiscard]] std::expected<RectangleRunOutcome, PackingSolverError> run_packingsolver_rectangle(
    const NestingProjectWire& project, const std::filesystem::path& executable, const std::filesystem::path& work_dir,
    SolveProfile profile, const StopToken& stop, const PackingSolverProgress& progress = {});

// The same against a given manifest.
[[nodiscard]] std::expected<RectangleRunOutcome, PackingSolverError> run_packingsolver_rectangle(
    const RuntimeManifest& manifest, const NestingProjectWire& project, const std::filesystem::path& executable,
    const std::filesystem::path& work_dir, SolveProfile profile, const StopToken& stop,
    const PackingSolverProgress& progress = {});

// Removes `run_dir` with its content, only when its parent is exactly
// `work_dir`, its name begins with "rectangle-" and it is not a link.
// Failures are ignored.
void remove_rectangle_run_directory(const std::filesystem::path& run_dir, const std::filesystem::path& work_dir);

// The handle start-up builds over a verified rectangle executable: quick
// profile, a deadline of now plus the budget.
struct RectangleRunHandle {
  std::filesystem::path executable;
  std::filesystem::path work_dir;
};
using RectangleRuntimeHandle = std::shared_ptr<const RectangleRunHandle>;

// None when the manifest fails or the executable does not verify.
RectangleRuntimeHandle probe_rectangle_runtime(const std::filesystem::path& executable,
                                               const std::filesystem::path& work_dir);

// Start-up's handle: the executable with the work directory "refined-native"
// under the application data directory.
RectangleRuntimeHandle make_rectangle_runtime_handle(const std::filesystem::path& data_dir,
                                                     const std::filesystem::path& executable);

// A run with the handle's executable and work directory, the quick profile,
// the cancel flag and a deadline of now plus `budget`: its layout or its
// error (the run's record is not kept).
[[nodiscard]] std::expected<SolveResultWire, PackingSolverError> call_rectangle_run_handle(
    const RectangleRunHandle& handle, const NestingProjectWire& project, std::chrono::steady_clock::duration budget,
    std::shared_ptr<const std::atomic<bool>> cancel);

// The call-once form: the same run, after which `handle` is released; a
// null handle is NotInstalled "PackingSolver rectangle runtime is not
// available".
[[nodiscard]] std::expected<SolveResultWire, PackingSolverError> call_rectangle_run_handle(
    RectangleRuntimeHandle&& handle, const NestingProjectWire& project, std::chrono::steady_clock::duration budget,
    std::shared_ptr<const std::atomic<bool>> cancel);

}  // namespace nesting
