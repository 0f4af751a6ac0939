// packingsolver_box: packs the boxes of an items CSV into the containers of
// a bins CSV and keeps a CSV certificate of the best packing found up to
// date while it searches.
//
// Inputs: items "X,Y,Z,COPIES,COPIES_MIN,WEIGHT,ROTATION_XYZ,ROTATION_YXZ,
// ROTATION_ZYX,ROTATION_YZX,ROTATION_XZY,ROTATION_ZXY" (a rotation column
// left out forbids that rotation, except XYZ, which is then allowed), bins
// "X,Y,Z,COPIES,COST,MAXIMUM_WEIGHT". Certificate: "TYPE,ID,COPIES,BIN,X,Y,Z,
// LX,LY,LZ,ROTATION": per used container one BIN row (container type, its
// key, origin 0,0,0 and its size), then one ITEM row per packed box (item
// type, the container's key, origin, extent after rotation and the rotation
// name); every row has COPIES 1.
//
// The search: the extreme-point decoder on a few loading orders for an
// early certificate, then the native box tree search in its six modes, in
// "anytime" mode at doubling widths until the time limit, in "not-anytime"
// mode within the work budget of the given queue size Q
// (`planned_descents`), so that a run without a time limit ends by itself. The order is read as one without a support
// rule: the reader of the certificate applies the rule itself. Rows with
// no copies take no part. A packing
// replaces the certificate when it is valid where the kept one is not, then
// packs more boxes, more volume, at less cost, in fewer containers. Every
// packing found, kept or not, is reported on standard output as a line
// "solution {n}".
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "nesting_types/boxes/box_program.hpp"
#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/boxes/box_result.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box/geometry.hpp"
#include "packing_box/program.hpp"
#include "packing_box_native/native_box_tree.hpp"
#include "packingsolver_cli/csv_table.hpp"
#include "packingsolver_cli/tool.hpp"

namespace {

using namespace nesting;
using packingsolver_cli::CommandLine;

constexpr std::array<std::string_view, 2> kObjectives{"bin-packing-with-leftovers", "variable-sized-bin-packing"};
constexpr std::array<std::string_view, 2> kModes{"anytime", "not-anytime"};
constexpr std::array<std::string_view, 6> kRotationColumns{"ROTATION_XYZ", "ROTATION_YXZ", "ROTATION_ZYX",
                                                           "ROTATION_YZX", "ROTATION_XZY", "ROTATION_ZXY"};
constexpr std::array<std::string_view, 6> kRotationNames{"XYZ", "YXZ", "ZYX", "YZX", "XZY", "ZXY"};

constexpr std::uint64_t kLengthLimit = 1'000'000'000'000ULL;
constexpr std::uint64_t kCopiesLimit = 1'000'000;
constexpr std::uint64_t kWeightLimit = 1'000'000'000ULL;
constexpr std::uint64_t kCostLimit = 1'000'000'000'000ULL;

std::string item_id(std::size_t index) { return "i" + std::to_string(index); }
std::string container_id(std::size_t index) { return "c" + std::to_string(index); }

std::expected<BoxProject, std::string> read_order(const CommandLine& line) {
  BoxProject project{.schema_version = 1,
                     .problem_family = "box_3d",
                     .unit = "mm",
                     .id = "packingsolver-order",
                     .entrance = std::nullopt,
                     .support = SupportNone{},
                     .items = {},
                     .containers = {}};

  auto items = packingsolver_cli::read_csv_table(*line.find("--items"));
  if (!items) return std::unexpected(items.error());
  for (std::size_t r = 0; r < items->rows.size(); ++r) {
    BoxItem item;
    item.id = item_id(r);
    item.label = item.id;
    for (auto [name, into] : {std::pair{"X", &item.dimensions.x}, std::pair{"Y", &item.dimensions.y},
                              std::pair{"Z", &item.dimensions.z}}) {
      auto value = items->integer(r, name, std::nullopt, kLengthLimit);
      if (!value) return std::unexpected(value.error());
      *into = *value;
    }
    auto copies = items->integer(r, "COPIES", 1, kCopiesLimit);
    if (!copies) return std::unexpected(copies.error());
    item.quantity = *copies;
    auto weight = items->integer(r, "WEIGHT", 0, kWeightLimit);
    if (!weight) return std::unexpected(weight.error());
    item.weight_grams = *weight;
    for (std::size_t o = 0; o < kRotationColumns.size(); ++o) {
      auto allowed = items->integer(r, kRotationColumns[o], o == 0 ? 1 : 0, 1);
      if (!allowed) return std::unexpected(allowed.error());
      if (*allowed == 1) item.orientations.push_back(static_cast<BoxOrientation>(o));
    }
    if (item.orientations.empty())
      return std::unexpected(items->source + ": row " + std::to_string(r + 1) + " allows no rotation");
    if (item.quantity > 0) project.items.push_back(std::move(item));
  }

  auto bins = packingsolver_cli::read_csv_table(*line.find("--bins"));
  if (!bins) return std::unexpected(bins.error());
  for (std::size_t r = 0; r < bins->rows.size(); ++r) {
    ContainerType container;
    container.id = container_id(r);
    for (auto [name, into] : {std::pair{"X", &container.dimensions.x}, std::pair{"Y", &container.dimensions.y},
                              std::pair{"Z", &container.dimensions.z}}) {
      auto value = bins->integer(r, name, std::nullopt, kLengthLimit);
      if (!value) return std::unexpected(value.error());
      *into = *value;
    }
    auto copies = bins->integer(r, "COPIES", 1, std::numeric_limits<std::uint64_t>::max());
    auto cost = bins->integer(r, "COST", 1, kCostLimit);
    auto weight = bins->integer(r, "MAXIMUM_WEIGHT", kWeightLimit, kWeightLimit);
    for (const auto* v : {&copies, &cost, &weight})
      if (!*v) return std::unexpected(v->error());
    container.quantity = std::min(*copies, kCopiesLimit);
    container.cost_micros = std::max<std::uint64_t>(*cost, 1);  // a free container still counts
    container.max_weight_grams = *weight;
    if (container.quantity > 0) project.containers.push_back(std::move(container));
  }
  return project;
}

// True when b ranks strictly above a.
bool better(const BoxResult& a, const BoxResult& b) {
  if (a.validation.valid != b.validation.valid) return b.validation.valid;
  const PackingMetrics& x = a.metrics;
  const PackingMetrics& y = b.metrics;
  if (x.packed_items != y.packed_items) return y.packed_items > x.packed_items;
  if (x.packed_volume != y.packed_volume) return y.packed_volume > x.packed_volume;
  if (x.cost_micros != y.cost_micros) return y.cost_micros < x.cost_micros;
  if (x.used_containers != y.used_containers) return y.used_containers < x.used_containers;
  return y.unused_volume < x.unused_volume;
}

std::size_t index_of(std::string_view id) { return std::stoull(std::string(id.substr(1))); }

std::string certificate_text(const BoxProject& project, const BoxResult& result) {
  std::string text = "TYPE,ID,COPIES,BIN,X,Y,Z,LX,LY,LZ,ROTATION\n";
  const auto n = [](std::uint64_t v) { return std::to_string(v); };
  for (std::size_t k = 0; k < result.containers.size(); ++k) {
    const PackedContainer& container = result.containers[k];
    if (container.placements.empty()) continue;
    const std::size_t type = index_of(container.container_id);
    const Dimensions& size = project.containers[type].dimensions;
    text += "BIN," + n(type) + ",1," + n(k) + ",0,0,0," + n(size.x) + "," + n(size.y) + "," + n(size.z) + ",\n";
    for (const BoxPlacement& p : container.placements) {
      const std::size_t item = index_of(p.item.item_id);
      const Dimensions extent = oriented_size(project.items[item].dimensions, p.orientation);
      text += "ITEM," + n(item) + ",1," + n(k) + "," + n(p.origin.x) + "," + n(p.origin.y) + "," + n(p.origin.z) +
              "," + n(extent.x) + "," + n(extent.y) + "," + n(extent.z) + "," +
              std::string(kRotationNames[static_cast<std::size_t>(p.orientation)]) + "\n";
    }
  }
  return text;
}

class Run {
 public:
  Run(BoxProject project, std::string certificate)
      : project_(std::move(project)), certificate_(std::move(certificate)) {}

  std::expected<void, std::string> solve(std::uint64_t queue, bool anytime, const StopToken& stop) {
    // Nothing to pack, or nothing to pack into: the empty packing.
    if (project_.items.empty() || project_.containers.empty()) return offer(BoxResult{});
    auto prepared = prepare_box_project(project_);
    if (!prepared) return std::unexpected(prepared.error());
    if (auto ok = decode_orders(*prepared, stop); !ok) return ok;
    std::uint64_t copies = 0;
    for (const BoxItem& item : project_.items) copies += item.quantity;
    std::uint64_t containers = 0;
    for (const ContainerType& c : project_.containers) containers += std::min(c.quantity, copies);
    std::string failure;
    const NativeBoxCandidateSink sink = [&](BoxResult result) {
      if (!failure.empty()) return;
      if (auto ok = offer(std::move(result)); !ok) failure = ok.error();
    };
    const packingsolver_cli::DescentPlan plan =
        anytime ? packingsolver_cli::DescentPlan{1, packingsolver_cli::kTreeModes}
                : packingsolver_cli::planned_descents(queue, copies);
    for (std::uint64_t width = plan.width; plan.modes > 0; width *= 2) {
      for (std::int32_t mode = 0; static_cast<std::uint64_t>(mode) < plan.modes && !stop.stop_requested(); ++mode) {
        auto stats = run_native_box_tree(project_, width, mode, containers, std::numeric_limits<std::uint64_t>::max(),
                                         stop, sink);
        if (!stats) return std::unexpected(stats.error());
        if (!failure.empty()) return std::unexpected(failure);
      }
      if (!anytime || stop.stop_requested() || width >= packingsolver_cli::kQueueLimit) break;
    }
    if (!written_) return std::unexpected(std::string("no packing was found"));
    return {};
  }

 private:
  std::expected<void, std::string> offer(BoxResult result) {
    packingsolver_cli::report_solution();
    if (written_ && !better(best_, result)) return {};
    if (auto ok = packingsolver_cli::replace_file(certificate_, certificate_text(project_, result)); !ok) return ok;
    best_ = std::move(result);
    written_ = true;
    return {};
  }

  // The decoder on the identity order and on the order by decreasing volume.
  std::expected<void, std::string> decode_orders(const PreparedBoxProject& prepared, const StopToken& stop) {
    BoxProgram identity = identity_box_program(project_);
    BoxProgram by_volume = identity;
    const auto& types = prepared.copy_types();
    const auto volume = [&](std::uint64_t copy) {
      const Dimensions& d = project_.items[types[copy]].dimensions;
      return static_cast<unsigned __int128>(d.x) * d.y * d.z;
    };
    std::stable_sort(by_volume.copy_order.begin(), by_volume.copy_order.end(),
                     [&](std::uint64_t a, std::uint64_t b) { return volume(a) > volume(b); });
    for (const BoxProgram* program : {&by_volume, &identity}) {
      auto result = decode_box_program(prepared, BoxDecodeParameters{*program, stop});
      if (!result) {
        if (result.error().is_interrupted()) return {};
        return std::unexpected(result.error().message);
      }
      if (auto ok = offer(std::move(*result)); !ok) return ok;
    }
    return {};
  }

  BoxProject project_;
  std::string certificate_;
  BoxResult best_;
  bool written_ = false;
};

std::expected<void, std::string> run(const CommandLine& line) {
  const auto objective = packingsolver_cli::choice_option(line, "--objective", kObjectives);
  if (!objective) return std::unexpected(objective.error());
  const auto mode = packingsolver_cli::choice_option(line, packingsolver_cli::kOptimizationMode, kModes);
  if (!mode) return std::unexpected(mode.error());
  for (const std::string_view name : {"--verbosity-level", "--memory-limit"})
    if (auto value = packingsolver_cli::unsigned_option(line, name, 0); !value) return std::unexpected(value.error());
  const auto budget = packingsolver_cli::read_work_budget(line);
  if (!budget) return std::unexpected(budget.error());
  if (auto tree = packingsolver_cli::boolean_option(line, "--use-tree-search", true); !tree)
    return std::unexpected(tree.error());
  const auto seconds = packingsolver_cli::seconds_option(line, "--time-limit", 0);
  if (!seconds) return std::unexpected(seconds.error());

  const bool anytime = *mode == "anytime";
  StopToken stop;
  if (anytime && *seconds > 0) {
    // The search ends a little before the limit, so that the run ends by
    // itself rather than being stopped at it; limits beyond a century are
    // treated as a century.
    const double capped = std::min(*seconds * 0.95, 100.0 * 366 * 24 * 3600);
    stop.deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(capped));
  }
  auto project = read_order(line);
  if (!project) return std::unexpected(project.error());
  Run run(std::move(*project), std::string(*line.find("--certificate")));
  return run.solve(budget->tree_queue, anytime, stop);
}

}  // namespace

int main(int argc, char** argv) {
  return packingsolver_cli::run_tool("packingsolver_box", argc, argv,
                                     {{"--items", true},
                                      {"--bins", true},
                                      {"--objective", true},
                                      {"--certificate", true},
                                      {"--verbosity-level", false},
                                      {"--memory-limit", false},
                                      {"--time-limit", false},
                                      {"--use-tree-search", false}},
                                     true, run);
}
