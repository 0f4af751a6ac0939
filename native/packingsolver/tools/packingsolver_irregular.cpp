// packingsolver_irregular: nests the polygons of a JSON instance on its
// rectangular bins and keeps a JSON certificate of the best layout found up
// to date while it searches; at the end it writes a short summary to the
// output file.
//
// Instance: {"objective", "parameters": {"item_item_minimum_spacing"},
// "bin_types": [{"type": "rectangle", "width", "height", "copies", "cost",
// "item_bin_minimum_spacing"}], "item_types": [{"type": "polygon", "copies",
// "vertices": [{"x", "y"}], "holes", "allowed_rotations": [{"start", "end",
// "mirror"}]}]}. Rotations are whole degrees; a range offers its two ends;
// mirrored rotations are not used. Certificate: {"bins": [{"id", "copies",
// "items": [{"id", "x", "y", "angle", "mirror"}]}]}, positions being the
// translations of the items in their bin, every bin with "copies" 1.
//
// The search: the polygon contact decoder on its own order, then on orders
// drawn from the seed, as many as the value-correction iteration option
// says. A layout replaces the certificate when it costs less, then uses
// fewer bins. The decoder places every copy or fails; a decode that fails
// leaves the certificate as it was.
#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_irregular/candidate_cache.hpp"
#include "nesting_irregular/contact_decoder.hpp"
#include "nesting_irregular/prepared_project.hpp"
#include "nesting_types/polygons/irregular_project.hpp"
#include "packingsolver_cli/csv_table.hpp"
#include "packingsolver_cli/tool.hpp"

namespace {

using namespace nesting;
using nlohmann::json;
using packingsolver_cli::CommandLine;

// With a single choice in the list, choice_option yields "not-anytime" when the option is absent
// and refuses every other value.
constexpr std::array<std::string_view, 1> kModes{"not-anytime"};
// The limit acts differently on the two sides: bin copies above it are lowered to it, item copies
// above it are refused. Either way the count fits the 32-bit quantity it is cast to.
constexpr std::uint64_t kCopiesLimit = 1'000'000;
// Bounds vertex coordinates in both directions and bin sides from above. Rotation angles also pass
// this test in member_signed before their own narrower one.
constexpr std::int64_t kCoordinateLimit = 1'000'000'000;

// Without a fallback the member is required. A fallback covers only a missing key: a member that
// is present with a wrong type is refused even then, so a mistyped count does not silently become
// the default.
std::expected<std::uint64_t, std::string> member_unsigned(const json& object, const char* key, std::string_view where,
                                                          std::optional<std::uint64_t> fallback = std::nullopt) {
  const auto it = object.find(key);
  if (it == object.end()) {
    if (fallback) return *fallback;
    return std::unexpected(std::string(where) + ": \"" + key + "\" is missing");
  }
  // The JSON library stores integers as signed or unsigned, so a non-negative value held as signed
  // is accepted too. A number with a fraction or exponent, such as 2.0, is stored as floating
  // point and refused.
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0))
    return std::unexpected(std::string(where) + ": \"" + key + "\" must be a non-negative integer");
  return it->get<std::uint64_t>();
}

std::expected<std::int64_t, std::string> member_signed(const json& object, const char* key, std::string_view where) {
  const auto it = object.find(key);
  if (it == object.end()) return std::unexpected(std::string(where) + ": \"" + key + "\" is missing");
  if (!it->is_number_integer()) return std::unexpected(std::string(where) + ": \"" + key + "\" must be an integer");
  // An unsigned value must be tested before it is read as signed: 18446744073709551615 would
  // otherwise convert to -1 and pass the range test below.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(kCoordinateLimit))
    return std::unexpected(std::string(where) + ": \"" + key + "\" is out of range");
  const std::int64_t value = it->get<std::int64_t>();
  if (value < -kCoordinateLimit || value > kCoordinateLimit)
    return std::unexpected(std::string(where) + ": \"" + key + "\" is out of range");
  return value;
}

// The ids carry the position in the instance's own array, so the third item type becomes "p2".
// index_of turns them back into numbers for the certificate, which means the one-letter prefix and
// the decimal index must stay in step with it.
std::string part_id(std::size_t index) { return "p" + std::to_string(index); }
std::string stock_id(std::size_t index) { return "b" + std::to_string(index); }

// The instance as a polygon project with margin-free sheets of the bins' size.
std::expected<IrregularNestingProject, std::string> read_instance(const json& instance) {
  // Reading stops at the first problem and returns its message, so a project is handed back only
  // when the whole instance was accepted. Bins and items are appended in array order, which keeps
  // each id equal to its index in the project.
  if (!instance.is_object()) return std::unexpected(std::string("the instance is not a JSON object"));
  IrregularNestingProject project;
  project.id = "packingsolver-instance";
  if (const auto it = instance.find("parameters"); it != instance.end()) {
    if (!it->is_object()) return std::unexpected(std::string("\"parameters\" must be an object"));
    // An object without this member gives a clearance of 0; without "parameters" at all the
    // project keeps its default.
    auto spacing = member_unsigned(*it, "item_item_minimum_spacing", "parameters", 0);
    if (!spacing) return std::unexpected(spacing.error());
    project.item_item_clearance = *spacing;
  }
  const auto bins = instance.find("bin_types");
  if (bins == instance.end() || !bins->is_array() || bins->empty())
    return std::unexpected(std::string("\"bin_types\" must be a non-empty array"));
  for (std::size_t b = 0; b < bins->size(); ++b) {
    const json& bin = (*bins)[b];
    const std::string where = "bin type " + std::to_string(b);
    if (!bin.is_object()) return std::unexpected(where + " is not an object");
    // A missing type counts as a rectangle. A type that is not a string compares unequal and is
    // refused like any other shape.
    if (const auto type = bin.find("type"); type != bin.end() && *type != "rectangle")
      return std::unexpected(where + ": only rectangle bins are supported");
    auto width = member_unsigned(bin, "width", where);
    auto height = member_unsigned(bin, "height", where);
    auto copies = member_unsigned(bin, "copies", where, 1);
    auto cost = member_unsigned(bin, "cost", where, 0);
    auto spacing = member_unsigned(bin, "item_bin_minimum_spacing", where, 0);
    // All five members are read first and then checked through pointers, so the message is about
    // the first bad one in this order.
    for (const auto* v : {&width, &height, &copies, &cost, &spacing})
      if (!*v) return std::unexpected(v->error());
    if (*width > static_cast<std::uint64_t>(kCoordinateLimit) || *height > static_cast<std::uint64_t>(kCoordinateLimit))
      return std::unexpected(where + " is too large");
    // One boundary clearance serves the whole project: the largest asked for.
    project.item_boundary_clearance = std::max(project.item_boundary_clearance, *spacing);
    StockSheetType stock;
    stock.id = stock_id(b);
    stock.width = *width;
    stock.height = *height;
    // The minimum is taken in 64 bits before the cast; 5,000,000,000 copies become 1,000,000
    // instead of wrapping around.
    stock.available_quantity = static_cast<std::uint32_t>(std::min<std::uint64_t>(*copies, kCopiesLimit));
    stock.cost_micros = *cost;
    project.stock.push_back(std::move(stock));
  }
  const auto items = instance.find("item_types");
  if (items == instance.end() || !items->is_array()) return std::unexpected(std::string("\"item_types\" must be an array"));
  for (std::size_t k = 0; k < items->size(); ++k) {
    const json& item = (*items)[k];
    const std::string where = "item type " + std::to_string(k);
    if (!item.is_object()) return std::unexpected(where + " is not an object");
    if (const auto type = item.find("type"); type != item.end() && *type != "polygon")
      return std::unexpected(where + ": only polygon items are supported");
    // An absent member and an empty array both mean a solid polygon; anything else is refused
    // rather than dropped, since ignoring a hole would change the shape.
    if (const auto holes = item.find("holes"); holes != item.end() && !(holes->is_array() && holes->empty()))
      return std::unexpected(where + ": holes are not supported");
    auto copies = member_unsigned(item, "copies", where, 1);
    if (!copies) return std::unexpected(copies.error());
    // Item copies are demand, so they are refused rather than lowered: a smaller count would leave
    // out parts the instance asks for.
    if (*copies > kCopiesLimit) return std::unexpected(where + ": too many copies");
    IrregularPartType part;
    part.id = part_id(k);
    part.label = part.id;
    part.quantity = static_cast<std::uint32_t>(*copies);
    PolygonGeometry polygon;
    const auto vertices = item.find("vertices");
    if (vertices == item.end() || !vertices->is_array()) return std::unexpected(where + ": \"vertices\" must be an array");
    for (const json& vertex : *vertices) {
      if (!vertex.is_object()) return std::unexpected(where + ": a vertex is not an object");
      auto x = member_signed(vertex, "x", where);
      auto y = member_signed(vertex, "y", where);
      if (!x) return std::unexpected(x.error());
      if (!y) return std::unexpected(y.error());
      polygon.outer.push_back(Point{*x, *y});
    }
    part.geometry = std::move(polygon);
    const auto rotations = item.find("allowed_rotations");
    std::vector<std::int64_t> angles;
    // A missing list means the item is used only as drawn, at angle 0. An empty list is different:
    // it leaves no angle and is refused below.
    if (rotations == item.end()) {
      angles.push_back(0);
    } else {
      if (!rotations->is_array()) return std::unexpected(where + ": \"allowed_rotations\" must be an array");
      for (const json& rotation : *rotations) {
        if (!rotation.is_object()) return std::unexpected(where + ": a rotation is not an object");
        // A mirrored entry is skipped before its angles are read, so an item that has mirrored
        // entries only ends with no angle and is refused.
        if (const auto mirror = rotation.find("mirror"); mirror != rotation.end() && *mirror == true) continue;
        // Both ends are required. A range from 0 to 180 offers 0 and 180 and nothing between them;
        // a range from 90 to 90 offers 90 once, because repeated angles are dropped.
        for (const char* end : {"start", "end"}) {
          auto angle = member_signed(rotation, end, where);
          if (!angle) return std::unexpected(angle.error());
          if (*angle < -360 || *angle > 360) return std::unexpected(where + ": rotation angle out of range");
          if (std::find(angles.begin(), angles.end(), *angle) == angles.end()) angles.push_back(*angle);
        }
      }
    }
    if (angles.empty()) return std::unexpected(where + " allows no rotation");
    // The orientation id is the angle's position in the list, and the angle is stored in
    // thousandths of a degree: 90 becomes 90000. With angles held to 360 either way, the product
    // stays far inside 32 bits.
    for (std::size_t o = 0; o < angles.size(); ++o)
      part.allowed_orientations.push_back(
          OrientationSpec{static_cast<std::uint16_t>(o), static_cast<std::int32_t>(angles[o] * 1000)});
    project.parts.push_back(std::move(part));
  }
  return project;
}

// Drops the prefix letter and reads the rest, so "p12" gives 12. Only ids made by part_id or
// stock_id may come here, as std::stoull throws when no digits follow.
std::size_t index_of(std::string_view id) { return std::stoull(std::string(id.substr(1))); }

// The project must be the one the solved ids came from, because a part is looked up by the index
// inside its id.
json certificate_of(const IrregularNestingProject& project, const IrregularSolveResult& result) {
  json bins = json::array();
  for (const IrregularSheetLayout& sheet : result.sheets) {
    json items = json::array();
    for (const PolygonPlacement& p : sheet.placements) {
      const IrregularPartType& part = project.parts[index_of(p.part_type_id)];
      std::int64_t angle = 0;
      // A placement names only its orientation id, so the angle is looked up in the part. Dividing
      // by 1000 is exact, because read_instance stored whole degrees.
      for (const OrientationSpec& o : part.allowed_orientations)
        if (o.id == p.orientation_id) angle = o.angle_mdeg / 1000;
      items.push_back(json{{"id", index_of(p.part_type_id)},
                           {"x", p.translation.x},
                           {"y", p.translation.y},
                           {"angle", angle},
                           {"mirror", false}});
    }
    // A sheet without placements gets no entry, so the certificate lists used bins only.
    if (items.empty()) continue;
    bins.push_back(json{{"id", index_of(sheet.stock_type_id)}, {"copies", 1}, {"items", std::move(items)}});
  }
  return json{{"bins", std::move(bins)}};
}

// True when b ranks strictly above a.
bool better(const IrregularSolveResult& a, const IrregularSolveResult& b) {
  // Unplaced parts are compared first, then cost, then sheets. When no bin gives a cost they all
  // count as 0 and the number of sheets decides. A full tie returns false, so the earlier layout
  // stays and the certificate is not rewritten.
  if (a.unplaced_part_ids.size() != b.unplaced_part_ids.size())
    return b.unplaced_part_ids.size() < a.unplaced_part_ids.size();
  if (a.metrics.material_cost_micros != b.metrics.material_cost_micros)
    return b.metrics.material_cost_micros < a.metrics.material_cost_micros;
  return b.metrics.used_sheet_count < a.metrics.used_sheet_count;
}

// A variation of `base`: a few neighbouring instances swapped, orientation
// trial orders rotated and the stock order shuffled, all drawn from `random`.
IrregularDecodeProgram varied(const IrregularDecodeProgram& base, std::mt19937_64& random) {
  // The draws taken from the generator depend on the sizes of the lists and on earlier draws, so
  // adding, removing or reordering a draw changes every later order for the same seed.
  IrregularDecodeProgram program = base;
  auto& order = program.order;
  if (order.size() > 1) {
    // Twenty instances give 1 to 5 swaps; with two or three the quotient is 0, and the maximum
    // keeps the modulus at 1, which gives exactly one swap.
    const std::size_t swaps = 1 + random() % std::max<std::size_t>(1, order.size() / 4);
    for (std::size_t s = 0; s < swaps; ++s) {
      // The index stops at the last but one position so that its neighbour exists; the size test
      // above also keeps this modulus from being zero.
      const std::size_t i = random() % (order.size() - 1);
      std::swap(order[i], order[i + 1]);
    }
  }
  // About one list in three is rotated, and a drawn offset of 0 leaves it as it was. Rotation
  // changes which orientation is tried first but keeps the cyclic order.
  for (auto& orientations : program.orientation_orders)
    if (orientations.size() > 1 && random() % 3 == 0)
      std::rotate(orientations.begin(), orientations.begin() + static_cast<std::ptrdiff_t>(random() % orientations.size()),
                  orientations.end());
  // The size test comes first, so a single stock type consumes no draw. The result of std::shuffle
  // is left to the standard library, so a seed may give different orders on different platforms.
  if (program.stock_order.size() > 1 && random() % 4 == 0) std::shuffle(program.stock_order.begin(), program.stock_order.end(), random);
  return program;
}

// Options are checked before any file is read, and the instance is read and prepared before the
// search starts, so a refusal in those steps leaves both result files untouched.
std::expected<void, std::string> run(const CommandLine& line) {
  if (auto mode = packingsolver_cli::choice_option(line, packingsolver_cli::kOptimizationMode, kModes); !mode)
    return std::unexpected(mode.error());
  // The level is read only so that a malformed value is refused; it does not affect the search.
  if (auto verbosity = packingsolver_cli::unsigned_option(line, "--verbosity-level", 0); !verbosity)
    return std::unexpected(verbosity.error());
  const auto seed = packingsolver_cli::unsigned_option(line, "--seed", 0);
  if (!seed) return std::unexpected(seed.error());
  const auto budget = packingsolver_cli::read_work_budget(line);
  if (!budget) return std::unexpected(budget.error());

  // The result of find is dereferenced without a test because main marks this option as required,
  // as it does for the certificate and output paths.
  auto text = packingsolver_cli::read_input_file(*line.find("--input"));
  if (!text) return std::unexpected(text.error());
  // With exceptions turned off, malformed text yields a discarded value, which the next line turns
  // into a message.
  const json instance = json::parse(*text, nullptr, false);
  if (instance.is_discarded()) return std::unexpected("the instance is not valid JSON");
  auto project = read_instance(instance);
  if (!project) return std::unexpected(project.error());

  auto prepared = prepare_irregular_project(*project);
  if (!prepared) return std::unexpected(describe(prepared.error()));
  // Built once and shared by every decode below, since the attempts differ only in their program
  // and not in the geometry.
  auto cache = build_candidate_geometry_cache(prepared->project(), prepared->geometry());
  if (!cache) return std::unexpected(describe(cache.error()));

  const std::string certificate(*line.find("--certificate"));
  std::optional<IrregularSolveResult> best;
  std::string last_failure;
  const IrregularDecodeProgram initial = initial_irregular_order(*prepared);
  std::mt19937_64 random(*seed);
  IrregularDecodeProgram program = initial;
  IrregularDecodeProgram best_program = initial;
  // The bound is inclusive because attempt 0 is the decoder's own order: a budget of 0 still
  // decodes once, and a budget of 3 decodes that order and three variations.
  for (std::uint64_t attempt = 0; attempt <= budget->iterations; ++attempt) {
    auto layout = decode_irregular_order(*prepared, program, IrregularDecodeLimits{}, *cache);
    // A failed decode is not fatal. Its reason is kept for the final message, and its program is
    // dropped because the next one is drawn from the best program.
    if (!layout) {
      last_failure = describe(layout.error());
    } else if (!best || better(*best, layout->result)) {
      // The certificate is written before the result is moved into best, since it is built from
      // that result. A failed write ends the run at once.
      if (auto ok = packingsolver_cli::replace_file(certificate, certificate_of(*project, layout->result).dump()); !ok)
        return ok;
      best = std::move(layout->result);
      best_program = program;
    }
    // Each variation starts from the best program so far, not from the one just tried, so
    // unhelpful changes do not pile up.
    program = varied(best_program, random);
  }
  // Reached without a layout only when every attempt failed, so last_failure holds the latest
  // reason.
  if (!best) return std::unexpected("no layout was found: " + last_failure);
  // The figures come from the layout that the last certificate write described, so the two files
  // agree.
  const json summary{{"number_of_bins", best->metrics.used_sheet_count},
                     {"number_of_items", best->metrics.placed_part_count},
                     {"cost", best->metrics.material_cost_micros}};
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
