// packingsolver_irregular: nests the polygons of a JSON instance on its
// rectangular bins with the polygon kit's sequential value correction
// (through the flat interface of native_search/polygon_native.h) and keeps a
// JSON certificate of the best layout found up to date while it searches; at
// the end it writes a short summary to the output file.
//
// Instance: the polygon instance document the polygon kit reads
// ({"objective", "parameters", "bin_types", "item_types"}), with exactly one
// bin type. Certificate: {"bins": [{"id", "copies", "items": [{"id", "x",
// "y", "angle", "mirror"}]}]}, one entry per used bin (bin type 0, "copies"
// 1), positions being the kit's translations of the items in the bin's
// usable frame.
//
// The search: one value-correction iteration per call, the prices of one
// call fed to the next. A first call with a queue of one gives a layout
// early (a wide queue can take minutes on a few hundred items, and the run
// may be stopped at any moment); then as many calls as the iteration option
// says (at least one), each with the subproblem queue size of the work
// budget. A layout replaces the certificate when it places more items, then
// uses fewer bins; every layout that places something, kept or not, is
// reported on standard output as a line "solution {n}". The kit is
// deterministic: the seed is accepted and not needed.
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_search/polygon_native.h"
#include "packingsolver_cli/csv_table.hpp"
#include "packingsolver_cli/tool.hpp"

namespace {

using nlohmann::json;
using packingsolver_cli::CommandLine;

constexpr std::array<std::string_view, 1> kModes{"not-anytime"};
constexpr std::uint64_t kPatternLimit = 256;  // layouts one call may return

struct ContextDeleter {
  void operator()(NativePolygonContext* context) const { free_polygon_context(context); }
};
struct BatchDeleter {
  void operator()(IPatternBatch* batch) const { free_polygon_batch(batch); }
};

std::string kit_error(std::string_view what) {
  const char* text = polygon_native_last_error();
  return std::string(what) + ": " + (text != nullptr && *text != '\0' ? text : "no reason given");
}

// The number of item copies the instance asks for, or a message when the
// instance is not of the shape this executable certifies.
std::expected<std::uint64_t, std::string> requested_items(const json& instance) {
  if (!instance.is_object()) return std::unexpected(std::string("the instance is not a JSON object"));
  const auto bins = instance.find("bin_types");
  if (bins == instance.end() || !bins->is_array() || bins->size() != 1)
    return std::unexpected(std::string("\"bin_types\" must hold exactly one bin type"));
  const auto items = instance.find("item_types");
  if (items == instance.end() || !items->is_array()) return std::unexpected(std::string("\"item_types\" must be an array"));
  std::uint64_t total = 0;
  for (const json& item : *items) {
    std::uint64_t copies = 1;
    if (item.is_object())
      if (const auto c = item.find("copies"); c != item.end() && c->is_number_unsigned()) copies = c->get<std::uint64_t>();
    if (copies > std::numeric_limits<std::uint64_t>::max() - total)
      return std::unexpected(std::string("too many item copies"));
    total += copies;
  }
  return total;
}

struct Layout {
  std::vector<NativePolygonPlacement> placements;
  std::int32_t bins = 0;
};

// True when `b` ranks strictly above `a`.
bool better(const Layout& a, const Layout& b) {
  if (a.placements.size() != b.placements.size()) return b.placements.size() > a.placements.size();
  return b.bins < a.bins;
}

json certificate_of(const Layout& layout) {
  json bins = json::array();
  for (const NativePolygonPlacement& p : layout.placements) {
    while (bins.size() <= p.bin) bins.push_back(json{{"id", 0}, {"copies", 1}, {"items", json::array()}});
    bins[p.bin]["items"].push_back(
        json{{"id", p.item_type}, {"x", p.x}, {"y", p.y}, {"angle", p.angle}, {"mirror", p.mirror != 0}});
  }
  // A bin number the kit skipped stays without items; it is not a used bin.
  json used = json::array();
  for (json& bin : bins)
    if (!bin["items"].empty()) used.push_back(std::move(bin));
  return json{{"bins", std::move(used)}};
}

std::expected<void, std::string> run(const CommandLine& line) {
  if (auto mode = packingsolver_cli::choice_option(line, packingsolver_cli::kOptimizationMode, kModes); !mode)
    return std::unexpected(mode.error());
  if (auto verbosity = packingsolver_cli::unsigned_option(line, "--verbosity-level", 0); !verbosity)
    return std::unexpected(verbosity.error());
  if (auto seed = packingsolver_cli::unsigned_option(line, "--seed", 0); !seed) return std::unexpected(seed.error());
  const auto budget = packingsolver_cli::read_work_budget(line);
  if (!budget) return std::unexpected(budget.error());

  auto text = packingsolver_cli::read_input_file(*line.find("--input"));
  if (!text) return std::unexpected(text.error());
  const json instance = json::parse(*text, nullptr, false);
  if (instance.is_discarded()) return std::unexpected("the instance is not valid JSON");
  const auto requested = requested_items(instance);
  if (!requested) return std::unexpected(requested.error());

  const std::unique_ptr<NativePolygonContext, ContextDeleter> context(
      create_polygon_context(text->data(), text->size(), 0.0));
  if (!context) return std::unexpected(kit_error("the instance was refused"));

  const std::string certificate(*line.find("--certificate"));
  const auto queue = static_cast<std::int64_t>(budget->subproblem_queue);
  std::optional<Layout> best;
  std::vector<double> prices;
  const std::uint64_t calls = 1 + (budget->iterations == 0 ? 1 : budget->iterations);
  for (std::uint64_t call = 0; call < calls; ++call) {
    const IpSearchRequest request{call == 0 ? 1 : queue, 0, 1, 0.0};
    IpSearchStats stats{};
    const std::unique_ptr<IPatternBatch, BatchDeleter> batch(run_polygon_sequential_search(
        context.get(), request, nullptr, nullptr, &stats, kPatternLimit, prices.empty() ? nullptr : prices.data(),
        prices.size()));
    if (!batch) return std::unexpected(kit_error("the search failed"));
    for (std::uint64_t k = 0; k < polygon_batch_pattern_count(batch.get()); ++k) {
      Layout layout;
      layout.placements.resize(polygon_pattern_placement_count(batch.get(), k));
      copy_polygon_pattern(batch.get(), k, layout.placements.data());
      layout.bins = polygon_pattern_bin_count(batch.get(), k);
      if (layout.placements.empty()) continue;
      packingsolver_cli::report_solution();
      if (best && !better(*best, layout)) continue;
      if (auto ok = packingsolver_cli::replace_file(certificate, certificate_of(layout).dump()); !ok) return ok;
      best = std::move(layout);
    }
    // Without a complete price vector there is nothing to feed the next call.
    if (polygon_batch_prices_complete(batch.get()) == 0) break;
    prices.assign(polygon_batch_price_count(batch.get()), 0.0);
    copy_polygon_batch_prices(batch.get(), prices.data());
    if (best && best->placements.size() == *requested && best->bins <= 1) break;  // nothing left to improve
  }
  if (!best) return std::unexpected(std::string("no layout was found"));
  const json summary{{"number_of_bins", best->bins},
                     {"number_of_items", best->placements.size()},
                     {"number_of_requested_items", *requested}};
  return packingsolver_cli::replace_file(std::string(*line.find("--output")), summary.dump());
}

}  // namespace

int main(int argc, char** argv) {
  return packingsolver_cli::run_tool("packingsolver_irregular", argc, argv,
                                     {{"--input", true},
                                      {"--output", true},
                                      {"--certificate", true},
                                      {"--seed", false},
                                      {"--verbosity-level", false}},
                                     false, run);
}
