// The rectangle PackingSolver run and the import of its CSV certificates.
#include "nesting_service/services/packingsolver_rectangle.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "nesting_common/checked.hpp"
#include "nesting_common/csv_text.hpp"
#include "nesting_common/text.hpp"
#include "nesting_common/utf8.hpp"
#include "nesting_core/cutting.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/validation.hpp"
#include "nesting_service/services/packing_solver_runtime.hpp"
#include "nesting_service/services/packingsolver_process.hpp"
#include "nesting_service/store/jobs.hpp"

namespace nesting {
namespace {

// Available sheets of a stock type: its quantity, or as many as the order
// has parts when it has none.
std::uint64_t effective_availability(const StockSheetType& stock, std::uint64_t instance_count) {
  // One sheet for each part is the most a layout can need, since the import makes no sheet out of
  // an empty bin: an order of 7 parts is offered at most 7 sheets of an unlimited type.
  return stock.available_quantity ? *stock.available_quantity : instance_count;
}

// Null when no stock type has the id; the pointer refers into `project.stock`, so it lasts only as
// long as the project is left unchanged.
const StockSheetType* stock_by_id(const NestingProjectWire& project, std::string_view id) {
  for (const StockSheetType& stock : project.stock)
    if (stock.id == id) return &stock;
  return nullptr;
}

}  // namespace

std::vector<std::string_view> split_certificate_row(std::string_view line) { return csv_text::cells(line); }

// A column past the end of the row and a cell that is not accepted as a number both give none, so
// the import refuses either with a single test.
std::optional<std::uint64_t> parse_certificate_integer(const std::vector<std::string_view>& cells,
                                                       std::size_t column) {
  if (column >= cells.size()) return std::nullopt;
  return csv_text::unsigned_decimal(cells[column]);
}

// Turns bare sheets into a full result: unplaced parts, cut plans and metrics are derived first,
// because the validation at the end is given the finished result. It serves both each certificate
// that is imported during a run and the final layout of all groups.
std::expected<SolveResultWire, PackingSolverError> build_native_rectangle_layout(
    const NestingProjectWire& project, const std::vector<PartInstance>& instances, std::vector<SheetLayout> sheets) {
  std::vector<std::string_view> placed;
  for (const SheetLayout& sheet : sheets)
    for (const Placement& p : sheet.placements) placed.push_back(p.part_instance_id);
  // Sorted for the binary search below. The views borrow the ids held in `sheets`, so the
  // placements must not change until the unplaced parts are collected.
  std::sort(placed.begin(), placed.end());
  SolveResultWire result;
  result.project_id = project.id;
  result.decoder = "packingsolver_rectangle";
  for (const PartInstance& instance : instances)
    if (!std::binary_search(placed.begin(), placed.end(), std::string_view(instance.id)))
      result.unplaced_part_ids.push_back(instance.id);
  for (const SheetLayout& sheet : sheets) {
    const StockSheetType* stock = stock_by_id(project, sheet.stock_type_id);
    result.cut_plans.push_back(sheet_cut_plan(sheet, stock ? stock->margins : Margins{}, project.kerf));
  }
  result.sheets = std::move(sheets);
  result.metrics = compute_solve_metrics(project, result.sheets, result.cut_plans);
  // The validator counts every part left off the sheets against the layout.
  // Parts that no group placed (yet) are not a fault of the geometry: the
  // layout is rejected only for its other errors, and it keeps the full
  // report, so an incomplete layout is never shown as valid.
  ValidationReport report = validate_nesting_result(project, result);
  std::set<std::string> incomplete;
  for (const std::string& id : result.unplaced_part_ids) {
    // These texts are compared whole with the validator's errors. If its wording changes, these
    // two must change with it, or every layout that still lacks a part would be rejected as a
    // geometry error.
    incomplete.insert(message("part instance ", id, " is missing"));
    incomplete.insert(message("part instance ", id, " is reported as unplaced"));
  }
  std::vector<std::string> geometry;
  for (const std::string& error : report.errors)
    if (!incomplete.contains(error)) geometry.push_back(error);
  if (!geometry.empty())
    return std::unexpected(
        PackingSolverError::certificate("Native rectangle geometry rejected: " + join_messages(geometry)));
  result.validation = std::move(report);
  return result;
}

// Works in two passes: the rows are first gathered into bins by number, then each bin that holds
// parts becomes a sheet behind those of the earlier groups. Any row that does not fit the order
// gives none for the whole text, and nothing in `context` is changed, so a later text of the same
// run can be imported from the same starting point.
std::optional<RectangleCandidate> import_rectangle_certificate(std::string_view text,
                                                               const RectangleGroupContext& context) {
  const NestingProjectWire& project = *context.project;
  const std::vector<PartInstance>& instances = *context.instances;
  const std::vector<std::string_view> lines = csv_text::lines(text);
  if (lines.empty()) return std::nullopt;
  const std::vector<std::string_view> header = split_certificate_row(lines[0]);
  // Columns are found by their header name, so their order is free and further columns do no harm;
  // a missing one refuses the text.
  enum { kType, kId, kCopies, kBin, kX, kY, kLx, kLy, kColumns };
  static constexpr std::string_view kNames[kColumns] = {"TYPE", "ID", "COPIES", "BIN", "X", "Y", "LX", "LY"};
  std::size_t column[kColumns];
  for (int c = 0; c < kColumns; ++c) {
    const auto it = std::find(header.begin(), header.end(), kNames[c]);
    if (it == header.end()) return std::nullopt;
    column[c] = static_cast<std::size_t>(it - header.begin());
  }

  struct Bin {
    // An index into `project.stock`, already translated from the certificate's own numbering.
    std::size_t stock = 0;
    std::vector<Placement> placements;
  };
  // Ordered by bin number, so the sheets come out in the same order however the rows are mixed.
  std::map<std::uint64_t, Bin> bins;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (utf8::trim_white_space(lines[i]).empty()) continue;
    const std::vector<std::string_view> cells = split_certificate_row(lines[i]);
    // Besides refusing a torn row, this keeps every `column` index within `cells`, which the
    // direct access to the type cell below relies on.
    if (cells.size() != header.size()) return std::nullopt;
    const auto copies = parse_certificate_integer(cells, column[kCopies]);
    if (!copies) return std::nullopt;
    const auto bin = parse_certificate_integer(cells, column[kBin]);
    // The items file lists each part on its own row with one copy, so an id stands for exactly one
    // part; a row that stands for several copies could not be assigned to single parts or sheets.
    if (!bin || *copies != 1) return std::nullopt;
    const std::string_view type = cells[column[kType]];
    if (type == "BIN") {
      // The id is the row position in the bins file, which was written in the order of
      // `group_stock`. With `group_stock` {2, 5}, id 1 means `project.stock[5]`. A bin number that
      // appears twice refuses the text.
      const auto id = parse_certificate_integer(cells, column[kId]);
      if (!id || *id >= context.group_stock.size()) return std::nullopt;
      if (!bins.emplace(*bin, Bin{context.group_stock[*id], {}}).second) return std::nullopt;
    } else if (type == "ITEM") {
      const auto id = parse_certificate_integer(cells, column[kId]);
      if (!id || *id >= context.group_instances.size()) return std::nullopt;
      // Translated twice: the id is a position in `group_instances`, whose value is an index into
      // `instances`.
      const PartInstance& instance = instances[context.group_instances[*id]];
      const auto lx = parse_certificate_integer(cells, column[kLx]);
      if (!lx) return std::nullopt;
      const auto ly = parse_certificate_integer(cells, column[kLy]);
      if (!ly) return std::nullopt;
      // The solver was given each part enlarged by the kerf, so the sizes must match with the kerf
      // included. For a 300 x 200 part and a kerf of 3, LX 303 and LY 203 is upright, LX 203 and
      // LY 303 is rotated, and anything else is refused.
      const auto wk = checked_add(instance.width, project.kerf);
      const auto hk = checked_add(instance.height, project.kerf);
      if (!wk || !hk) return std::nullopt;
      bool rotated = false;
      // Upright is tested first, so a square part is never marked as rotated and passes even where
      // rotation is not allowed.
      if (*lx == *wk && *ly == *hk) rotated = false;
      else if (*lx == *hk && *ly == *wk && instance.rotation_allowed) rotated = true;
      else return std::nullopt;
      // A bin's own row must come before the rows of its items, as only that row tells which stock
      // type, and so which margins, apply.
      const auto found = bins.find(*bin);
      if (found == bins.end()) return std::nullopt;
      const Margins& margins = project.stock[found->second.stock].margins;
      const auto x_cell = parse_certificate_integer(cells, column[kX]);
      if (!x_cell) return std::nullopt;
      // The solver packs only the area inside the margins, with its origin at that area's corner.
      // Adding the margin gives sheet coordinates: X 303 with a left margin of 10 becomes 313.
      const auto x = checked_add(*x_cell, margins.left);
      const auto y_cell = parse_certificate_integer(cells, column[kY]);
      if (!y_cell) return std::nullopt;
      const auto y = checked_add(*y_cell, margins.top);
      if (!x || !y) return std::nullopt;
      // The placement has the part's own size, without the kerf, swapped when rotated: the 300 x
      // 200 part is stored as 200 wide and 300 high.
      found->second.placements.push_back(Placement{instance.id, instance.part_type_id, instance.label, *x, *y,
                                                   rotated ? instance.height : instance.width,
                                                   rotated ? instance.width : instance.height, rotated,
                                                   instance.order_id});
    } else {
      return std::nullopt;
    }
  }

  RectangleCandidate candidate;
  // Copies of what the earlier groups have taken. The originals stay as they are until the group's
  // run is over, so every certificate of that run is counted from the same base.
  candidate.usage = *context.usage;
  candidate.sheets = *context.sheets;
  const std::uint64_t instance_count = instances.size();
  for (auto& [number, bin] : bins) {
    if (bin.placements.empty()) continue;  // an empty bin uses no stock
    const StockSheetType& stock = project.stock[bin.stock];
    // Checked for each sheet, with the earlier groups' use included: of a quantity of 3 with 2
    // already used, one more bin is accepted and a second one refuses the certificate.
    if (candidate.usage[bin.stock] >= effective_availability(stock, instance_count)) return std::nullopt;
    SheetLayout sheet;
    sheet.sheet_index = candidate.sheets.size();
    // The use before this sheet is counted serves as its zero-based number within the stock type,
    // so the numbering goes on across groups without a gap or a repeat.
    sheet.stock_instance_index = candidate.usage[bin.stock];
    sheet.stock_type_id = stock.id;
    sheet.material_id = stock.material_id;
    sheet.source_remnant_id = stock.source_remnant_id;
    sheet.width = stock.width;
    sheet.height = stock.height;
    sheet.placements = std::move(bin.placements);
    candidate.sheets.push_back(std::move(sheet));
    ++candidate.usage[bin.stock];
  }
  // The sheets are copied here because the candidate still needs them. The check covers the
  // earlier groups' sheets together with the new ones.
  auto layout = build_native_rectangle_layout(project, instances, candidate.sheets);
  if (!layout || layout->metrics.placed_part_count == 0) return std::nullopt;
  // This includes the parts of groups that have not run yet. Their number is the same for all
  // candidates of one run, so it does not disturb the comparison between them.
  candidate.unplaced = layout->unplaced_part_ids.size();
  candidate.material_cost_micros = layout->metrics.material_cost_micros;
  candidate.used_sheets = layout->metrics.used_sheet_count;
  candidate.largest_reusable_area =
      compute_reusable_waste_metrics(project, candidate.sheets, 0, 0).largest_reusable_rect_area;
  candidate.certificate_sha256 = sha256_hex(text);
  return candidate;
}

// The criteria apply strictly in turn, a later one only on a tie: a layout with no part left over
// at cost 500 beats one with a part left over at cost 100. Equal candidates give false both ways,
// so the one already retained stays.
bool rectangle_candidate_better(const RectangleCandidate& a, const RectangleCandidate& b) {
  if (a.unplaced != b.unplaced) return a.unplaced < b.unplaced;
  if (a.material_cost_micros != b.material_cost_micros) return a.material_cost_micros < b.material_cost_micros;
  if (a.used_sheets != b.used_sheets) return a.used_sheets < b.used_sheets;
  return a.largest_reusable_area > b.largest_reusable_area;
}

// One look at the certificate: unchanged or unreadable text only passes on the solver's own count,
// while new text is counted, imported and kept if it beats `retained`. Progress is told on every
// way out, and `tell_run_progress` stays silent when neither total has moved.
void RectangleCertificateRefresh::operator()(std::optional<RectangleCandidate>& retained, std::uint64_t reported) {
  const auto tell = [&] {
    if (count) tell_run_progress(*count);
  };
  if (count) count->reported = reported;
  auto text = read_changed_certificate(certificate, last_text);
  if (!text) return tell();
  // Every changed text counts as an evaluation, also one that the import then refuses; only an
  // accepted one adds to `valid`, whether or not it is better than the retained one.
  if (count) ++count->certificates;
  if (!utf8::is_valid(*text)) return tell();
  auto candidate = import_rectangle_certificate(*text, *context);
  if (candidate && count) ++count->valid;
  tell();
  if (candidate && (!retained || rectangle_candidate_better(*candidate, *retained))) retained = std::move(candidate);
}

// Deletes only a direct child of `work_dir` whose name has the prefix given to run directories.
// The parent is compared as written, without looking at the disk, so both paths must have the same
// form; the run ensures this by building `run_dir` from the canonical work directory. Errors of
// the removal are dropped.
void remove_rectangle_run_directory(const std::filesystem::path& run_dir, const std::filesystem::path& work_dir) {
  if (run_dir.parent_path() != work_dir) return;
  if (!utf8::to_lossy(run_dir.filename().native()).starts_with("rectangle-")) return;
  std::error_code ec;
  // `symlink_status` looks at the entry itself, where `status` would follow a link and report the
  // type of its target.
  if (std::filesystem::symlink_status(run_dir, ec).type() == std::filesystem::file_type::symlink) return;
  std::filesystem::remove_all(run_dir, ec);
}

namespace {

// Keeps the directory names apart when one process starts several runs within the same
// millisecond.
std::atomic<std::uint64_t> rectangle_run_sequence{0};

// Parts that share a material, as indices into the instance list. Without a material the parts may
// go on any stock type.
struct MaterialGroup {
  std::optional<std::string> material;
  std::vector<std::size_t> instances;
};

// Groups with a material come first and the one without comes last, so parts that can take any
// sheet are offered what the others left. Within a group the order of `instances` is kept.
std::vector<MaterialGroup> material_groups(const std::vector<PartInstance>& instances) {
  std::map<std::string, std::vector<std::size_t>> by_material;  // ascending byte order
  MaterialGroup without;
  for (std::size_t i = 0; i < instances.size(); ++i) {
    if (instances[i].material_id) by_material[*instances[i].material_id].push_back(i);
    else without.instances.push_back(i);
  }
  std::vector<MaterialGroup> groups;
  for (auto& [material, members] : by_material) groups.push_back({material, std::move(members)});
  if (!without.instances.empty()) groups.push_back(std::move(without));
  return groups;
}

// The directory is removed on every way out.
struct RunDirectoryGuard {
  std::filesystem::path run_dir;
  std::filesystem::path work_dir;
  ~RunDirectoryGuard() { remove_rectangle_run_directory(run_dir, work_dir); }
};

}  // namespace

// Runs one solver child after another, one for each material group. `usage` and `sheets` carry the
// accepted result from group to group, so later groups see only the stock still left, and the
// final layout is built from all sheets together. A stop after at least one group has succeeded
// still yields a result, with the remaining parts reported as unplaced.
std::expected<RectangleRunOutcome, PackingSolverError> run_packingsolver_rectangle(
    const RuntimeManifest& manifest, const NestingProjectWire& project, const std::filesystem::path& executable,
    const std::filesystem::path& work_dir, SolveProfile profile, const StopToken& stop,
    const PackingSolverProgress& progress) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  if (auto refusal = check_rectangle_runtime_support(project))
    return std::unexpected(PackingSolverError{PackingSolverError::Kind::OrderRefused, std::move(*refusal)});
  auto verified = open_verified_executable(manifest, RuntimeKind::Rectangle, executable);
  if (!verified) return std::unexpected(std::move(verified.error()));

  // The canonical form is needed twice: `create_run_directory` refuses a work directory whose last
  // component is a link, and the cleanup compares the run directory's parent with this path.
  auto canonical_work = prepare_work_directory(work_dir);
  if (!canonical_work) return std::unexpected(std::move(canonical_work.error()));
  // The prefix must stay the one that `remove_rectangle_run_directory` looks for, or the
  // directories would be left behind. A name already in use makes the creation fail; it is never
  // shared.
  const std::string name = "rectangle-" + std::to_string(::getpid()) + "-" + std::to_string(store::unix_now_ms()) +
                           "-" + std::to_string(rectangle_run_sequence.fetch_add(1));
  auto run_dir = create_run_directory(*canonical_work, name);
  if (!run_dir) return std::unexpected(PackingSolverError::io(run_dir.error().message()));
  // From here on each return deletes the files of the run, so whatever must outlive it, such as
  // the start of the error log, has to be read into memory before.
  const RunDirectoryGuard cleanup{*run_dir, *canonical_work};

  const std::vector<PartInstance> instances = expand_part_instances(project);
  const std::uint64_t instance_count = instances.size();
  // Sheets taken so far by finished groups, by index into `project.stock`.
  std::vector<std::uint32_t> usage(project.stock.size(), 0);
  std::vector<SheetLayout> sheets;
  RectangleExternalRun native;
  if (stop.deadline) {
    // A deadline that has already passed gives a limit of zero instead of a negative one.
    const Clock::duration left = *stop.deadline > start ? *stop.deadline - start : Clock::duration::zero();
    native.time_limit_seconds = std::chrono::duration<double>(left).count();
  }

  const std::vector<MaterialGroup> groups = material_groups(instances);
  RunProgressCount count{&progress};
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (stop.stop_requested()) {
      // Groups left untried because the time ran out: the limit was reached.
      if (stop.deadline_passed()) native.time_limit_reached = true;
      break;
    }
    const MaterialGroup& group = groups[g];
    // The context points at the running `usage` and `sheets`, and the refresh reads them while the
    // child works. They may be replaced only once the supervision has returned.
    RectangleGroupContext context{&usage, &sheets, &project, &instances, group.instances, {}};
    for (std::size_t s = 0; s < project.stock.size(); ++s) {
      const StockSheetType& stock = project.stock[s];
      if (group.material && stock.material_id != group.material) continue;
      // Types used up by earlier groups are left out, so each type offered has at least one sheet
      // left. The order built here is the row order of the bins file and thereby the meaning of a
      // bin's id.
      if (usage[s] < effective_availability(stock, instance_count)) context.group_stock.push_back(s);
    }
    // With no stock left the group is passed over, not failed: its parts end up among the unplaced
    // ones.
    if (context.group_stock.empty()) continue;

    std::string items = "WIDTH,HEIGHT,COPIES,ORIENTED\n";
    // Rows must follow `group.instances` exactly, one for each part, because the import reads an
    // item's id as a position in that list.
    for (std::size_t i : group.instances) {
      const PartInstance& instance = instances[i];
      items += std::to_string(instance.width + project.kerf) + "," + std::to_string(instance.height + project.kerf) +
               ",1," + (instance.rotation_allowed ? "0" : "1") + "\n";
    }
    std::string bins = "WIDTH,HEIGHT,COPIES,COST\n";
    for (std::size_t s : context.group_stock) {
      const StockSheetType& stock = project.stock[s];
      const Margins& m = stock.margins;
      const auto across = checked_add(m.left, m.right);
      const auto down = checked_add(m.top, m.bottom);
      // This must come before the subtractions below, which would otherwise wrap around when the
      // margins together exceed the sheet.
      if (!across || *across > stock.width || !down || *down > stock.height)
        return std::unexpected(PackingSolverError{PackingSolverError::Kind::OrderRefused, "Invalid margins"});
      // The usable area grows by one kerf because every part carries one, yet the last part in a
      // row needs no cut behind it. With 1000 usable and a kerf of 5, parts of 495 and 500 count
      // as 500 + 505 = 1005, which just fits, as 495 + 5 + 500 = 1000 does in reality.
      bins += std::to_string(stock.width - *across + project.kerf) + "," +
              std::to_string(stock.height - *down + project.kerf) + "," +
              std::to_string(effective_availability(stock, instance_count) - usage[s]) + "," +
              std::to_string(stock.cost_micros) + "\n";
    }
    const std::string n = std::to_string(g);
    const std::filesystem::path items_path = *run_dir / ("items-" + n + ".csv");
    const std::filesystem::path bins_path = *run_dir / ("bins-" + n + ".csv");
    const std::filesystem::path certificate = *run_dir / ("certificate-" + n + ".csv");
    const std::filesystem::path error_log = *run_dir / ("error-" + n + ".log");
    for (const auto& [path, text] : {std::pair{&items_path, &items}, std::pair{&bins_path, &bins}})
      if (auto written = write_run_file(*path, *text); !written) return std::unexpected(std::move(written.error()));
    if (auto log = write_run_file(error_log, ""); !log) return std::unexpected(std::move(log.error()));

    PreparedCommand command;
    command.program = executable;
    // The child is executed from the descriptor that was verified, the same for all groups; the
    // path in `program` then serves only as its first argument.
    command.verified = *verified;
    command.working_directory = *run_dir;
    command.stderr_file = error_log;
    command.result_files = {certificate};
    command.arguments = {"--items", items_path.string(), "--bins", bins_path.string(), "--objective",
                         context.group_stock.size() == 1 ? "bin-packing-with-leftovers" : "variable-sized-bin-packing",
                         "--certificate", certificate.string(), "--verbosity-level", "0"};
    append_not_anytime_arguments(command.arguments, profile, true);
    // No file is set for the standard output, so it is read through a pipe, its solution lines are
    // counted and the rest is dropped.
    command.count_reported_solutions = true;

    RectangleCertificateRefresh refresh{certificate, &context, {}, &count};
    auto kept = supervise_packingsolver_process<RectangleCandidate>(command, stop, native.time_limit_reached, refresh);
    // Needed after success and failure alike: it moves this child's counts into the earlier
    // totals, so the reported progress does not fall back when the next group starts from zero.
    end_run_child(count);
    if (kept) {
      // Replaced, not added to: the candidate started from copies of both, so it already contains
      // the earlier groups.
      usage = std::move(kept->usage);
      sheets = std::move(kept->sheets);
      native.certificate_sha256.push_back(std::move(kept->certificate_sha256));
      continue;
    }
    // A stop keeps what earlier groups achieved. Any other failure, or a stop with no sheets yet,
    // ends the run with the error and up to 600 characters of the solver's error log.
    if (!sheets.empty() && stop.stop_requested()) break;
    kept.error().message += " " + read_log_start(error_log, 600);
    return std::unexpected(std::move(kept.error()));
  }
  if (sheets.empty()) {
    // The text says a stop also when no group had stock to run on.
    if (stop.stop_requested()) return std::unexpected(stopped_before_result(stop));
    return std::unexpected(
        PackingSolverError{PackingSolverError::Kind::NoValidResult, std::string(kStoppedBeforeResult)});
  }
  // Built anew because a candidate keeps only its sheets and the figures for comparison, not the
  // layout it was checked with.
  auto layout = build_native_rectangle_layout(project, instances, std::move(sheets));
  if (!layout) return std::unexpected(std::move(layout.error()));
  native.executable_sha256 = verified->runtime.sha256;
  native.upstream_commit = verified->runtime.upstream_commit;
  native.runtime_target = verified->runtime.target;
  // Measured from the entry of the function, so checking the executable and preparing the files
  // count as well.
  native.runtime_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  return RectangleRunOutcome{std::move(*layout), std::move(native)};
}

std::expected<RectangleRunOutcome, PackingSolverError> run_packingsolver_rectangle(
    const NestingProjectWire& project, const std::filesystem::path& executable, const std::filesystem::path& work_dir,
    SolveProfile profile, const StopToken& stop, const PackingSolverProgress& progress) {
  const auto& manifest = runtime_manifest();
  if (!manifest) return std::unexpected(manifest.error());
  return run_packingsolver_rectangle(*manifest, project, executable, work_dir, profile, stop, progress);
}

// A null handle means the runtime cannot be used; the reason is not passed on. The handle holds
// only paths, and each run verifies the executable again.
RectangleRuntimeHandle probe_rectangle_runtime(const std::filesystem::path& executable,
                                               const std::filesystem::path& work_dir) {
  const auto& manifest = runtime_manifest();
  if (!manifest || !verify_packingsolver_executable(*manifest, RuntimeKind::Rectangle, executable)) return nullptr;
  return std::make_shared<const RectangleRunHandle>(RectangleRunHandle{executable, work_dir});
}

RectangleRuntimeHandle make_rectangle_runtime_handle(const std::filesystem::path& data_dir,
                                                     const std::filesystem::path& executable) {
  // Only the path is formed here; the directory is created when a run first needs it.
  return probe_rectangle_runtime(executable, data_dir / "refined-native");
}

std::expected<SolveResultWire, PackingSolverError> call_rectangle_run_handle(
    const RectangleRunHandle& handle, const NestingProjectWire& project, std::chrono::steady_clock::duration budget,
    std::shared_ptr<const std::atomic<bool>> cancel) {
  // The budget starts at this call, so it also has to cover verification and preparation, not just
  // the solver.
  const StopToken stop{std::move(cancel), std::chrono::steady_clock::now() + budget};
  auto run = run_packingsolver_rectangle(project, handle.executable, handle.work_dir, SolveProfile::Quick, stop);
  if (!run) return std::unexpected(std::move(run.error()));
  return std::move(run->layout);
}

std::expected<SolveResultWire, PackingSolverError> call_rectangle_run_handle(
    RectangleRuntimeHandle&& handle, const NestingProjectWire& project, std::chrono::steady_clock::duration budget,
    std::shared_ptr<const std::atomic<bool>> cancel) {
  // Taking the handle over leaves the caller's empty and keeps the paths alive until the run has
  // ended.
  const RectangleRuntimeHandle held = std::move(handle);
  if (!held)
    return std::unexpected(
        PackingSolverError{PackingSolverError::Kind::NotInstalled, "PackingSolver rectangle runtime is not available"});
  return call_rectangle_run_handle(*held, project, budget, std::move(cancel));
}

}  // namespace nesting
