// The native polygon searches on generated orders: rectangles, L, U and T
// profiles, trapezoids, triangles, octagons, random convex and concave
// shapes, in quarter or half turns, clearance 2, from 5 to 120 parts, on one
// or several sheets. Per order the sequential candidate search (at strong
// settings, through the flat interface) is compared with the contact
// decoder and the area bound; every layout it returns is read back through
// the certificate reader and its independent validator. A kit-level beam
// search over the same instance reports nodes per second and the no-fit
// cache hit rate. Preparing a context and its first scheme is timed on 120
// parts of 40 vertices. After the benchmarks a table of the orders is
// printed with the totals.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_main.hpp"
#include "native_search/polygon_native.h"
#include "nesting_geometry/convex.hpp"
#include "nesting_irregular/contact_decoder.hpp"
#include "nesting_irregular/packingsolver_polygon.hpp"
#include "packing_kit/beam_search.hpp"
#include "packing_kit/irregular_scheme.hpp"

namespace {

using namespace nesting;
using Ring = std::vector<Point>;

// The rings written out here and below run counter-clockwise with y pointing up, do not repeat the
// first vertex, and fill the box from (0, 0) to (w, h).
Ring rectangle(std::int64_t w, std::int64_t h) { return {{0, 0}, {w, 0}, {w, h}, {0, h}}; }
// The arms take a third of each side: a 90 by 240 box gives an upright 30 wide and a foot 80 high.
// The minimum of 8 does not come into play for the sizes of 60 and more that shape() draws.
Ring l_profile(std::int64_t w, std::int64_t h) {
  const std::int64_t t = std::max<std::int64_t>(w / 3, 8), u = std::max<std::int64_t>(h / 3, 8);
  return {{0, 0}, {w, 0}, {w, u}, {t, u}, {t, h}, {0, h}};
}
// The opening lies between the two walls: a width of 100 gives walls of 25 and a gap of 50, into
// which smaller parts can be placed.
Ring u_profile(std::int64_t w, std::int64_t h) {
  const std::int64_t t = std::max<std::int64_t>(w / 4, 8), u = std::max<std::int64_t>(h / 3, 8);
  return {{0, 0}, {w, 0}, {w, h}, {w - t, h}, {w - t, u}, {t, u}, {t, h}, {0, h}};
}
// The bar lies along the top and the stem reaches down to y = 0; a width of 90 puts the stem
// between 30 and 60.
Ring t_profile(std::int64_t w, std::int64_t h) {
  const std::int64_t t = std::max<std::int64_t>(w / 3, 8), u = std::max<std::int64_t>(h / 3, 8);
  return {{t, 0}, {w - t, 0}, {w - t, h - u}, {w, h - u}, {w, h}, {0, h}, {0, h - u}, {t, h - u}};
}
// The top edge is half as long as the base: for a width of 100 it runs from 25 to 75.
Ring trapezoid(std::int64_t w, std::int64_t h) { return {{0, 0}, {w, 0}, {w - w / 4, h}, {w / 4, h}}; }
Ring triangle(std::int64_t w, std::int64_t h) { return {{0, 0}, {w, 0}, {0, h}}; }
Ring octagon(std::int64_t w, std::int64_t h) {
  const std::int64_t a = w / 4, b = h / 4;
  return {{a, 0}, {w - a, 0}, {w, b}, {w, h - b}, {w - a, h}, {a, h}, {0, h - b}, {0, b}};
}
// The two opposite corners added to the random points make the hull span the full w by h box,
// however the twelve points fall.
Ring random_convex(std::mt19937_64& rng, std::int64_t w, std::int64_t h) {
  std::uniform_int_distribution<std::int64_t> x(0, w), y(0, h);
  std::vector<Point> pts;
  // Braces evaluate from left to right, so x is drawn before y and a seed gives the same points
  // each time.
  for (int i = 0; i < 12; ++i) pts.push_back({x(rng), y(rng)});
  pts.push_back({0, 0});
  pts.push_back({w, h});
  return convex_hull(pts);
}
// A star-shaped ring of `n` vertices around the centre, radii between half
// and all of the half-size.
Ring random_concave(std::mt19937_64& rng, std::int64_t w, std::int64_t h, int n) {
  // Neighbouring vertices get independent radii, and a short one between two long ones forms a
  // dent. With a width of 200, the vertex at angle 0 lies between x = 150 and x = 200.
  std::uniform_real_distribution<double> r(0.5, 1.0);
  Ring ring;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    const double k = r(rng);
    const Point p{static_cast<std::int64_t>(std::lround(w / 2.0 + k * w / 2.0 * std::cos(a))),
                  static_cast<std::int64_t>(std::lround(h / 2.0 + k * h / 2.0 * std::sin(a)))};
    // Rounding can put two neighbouring vertices on the same grid point. The repeat is dropped, so
    // the ring may have fewer than `n` vertices.
    if (ring.empty() || !(ring.back() == p)) ring.push_back(p);
  }
  return ring;
}

Ring shape(std::mt19937_64& rng, int kind) {
  // Width and height are drawn before the kind is looked at, so every kind uses at least these two
  // numbers from the generator. Kind 9 wraps round to the rectangle.
  std::uniform_int_distribution<std::int64_t> size(60, 260);
  const std::int64_t w = size(rng), h = size(rng);
  switch (kind % 9) {
    case 0: return rectangle(w, h);
    case 1: return l_profile(w, h);
    case 2: return u_profile(w, h);
    case 3: return t_profile(w, h);
    case 4: return trapezoid(w, h);
    case 5: return triangle(w, h);
    case 6: return octagon(w, h);
    case 7: return random_convex(rng, w, h);
    default: return random_concave(rng, w, h, 14);
  }
}

struct OrderSpec {
  std::string name;
  std::uint32_t parts;
  // Such an order gets one larger sheet and is judged by the free strip left on it, not by the
  // sheet count.
  bool single_sheet;
  bool half_turns;
  std::uint64_t seed;
};

// The position is the benchmark argument, so the DenseRange calls at the end of the file must
// cover exactly these entries. Names must differ, as table() is keyed by them.
const std::vector<OrderSpec>& specs() {
  static const std::vector<OrderSpec> all = {
      {"single-5", 5, true, false, 1},     {"single-10", 10, true, true, 2},   {"single-20", 20, true, false, 3},
      {"multi-20", 20, false, false, 4},   {"multi-40", 40, false, true, 5},   {"multi-60", 60, false, false, 6},
      {"multi-80", 80, false, true, 7},    {"multi-120", 120, false, false, 8},
  };
  return all;
}

IrregularNestingProject make_order(const OrderSpec& spec) {
  std::mt19937_64 rng(spec.seed);
  IrregularNestingProject p;
  p.id = "bench-" + spec.name;
  p.kerf = 2;
  p.item_item_clearance = 2;
  p.item_boundary_clearance = 2;
  StockSheetType sheet;
  sheet.id = "S";
  sheet.width = spec.single_sheet ? 1600 : 1000;
  sheet.height = spec.single_sheet ? 1000 : 600;
  sheet.cost_micros = 1'000'000;
  if (spec.single_sheet) sheet.available_quantity = 1;
  p.stock = {sheet};
  // At most 12 part types, and no more types than parts: an order of 5 parts has 5 types with one
  // part each.
  const std::uint32_t types = std::min<std::uint32_t>(spec.parts, 12);
  for (std::uint32_t i = 0; i < types; ++i) {
    IrregularPartType t;
    // BM_PolygonSequentialStrong reads the index back out of this id, so the one-letter prefix
    // must stay.
    t.id = "p" + std::to_string(i);
    // Adding the seed shifts which shape comes first: seed 3 starts with the T profile. Twelve
    // types in a row cover all nine kinds.
    t.geometry = PolygonGeometry{shape(rng, static_cast<int>(i + spec.seed)), {}};
    // The first types take the remainder: 20 parts over 12 types give 8 types two parts and 4
    // types one, 16 + 4 = 20.
    t.quantity = spec.parts / types + (i < spec.parts % types ? 1 : 0);
    // Angles are in thousandths of a degree. With half turns, orientation 1 means 180 degrees;
    // otherwise the id equals the number of quarter turns. The leftover computation depends on
    // both numberings.
    if (spec.half_turns) t.allowed_orientations = {{0, 0}, {1, 180000}};
    else t.allowed_orientations = {{0, 0}, {1, 90000}, {2, 180000}, {3, 270000}};
    p.parts.push_back(std::move(t));
  }
  return p;
}

std::string instance_text(const IrregularNestingProject& p) {
  auto doc = build_packingsolver_instance(p);
  if (!doc) return {};
  // At a guard of two units the spacings in the document are replaced: with the values of
  // make_order, parts keep max(2, 2) + 2 = 4 from each other and 2 + 1 = 3 from the edge. Setting
  // only the first bin type is enough, as these orders have a single stock type.
  if (integer_grid_guard_units(p) == 2) {
    (*doc)["parameters"]["item_item_minimum_spacing"] = std::max(p.kerf, p.item_item_clearance) + 2;
    (*doc)["bin_types"][0]["item_bin_minimum_spacing"] = p.item_boundary_clearance + 1;
  }
  return doc->dump();
}

nlohmann::json certificate(const std::vector<NativePolygonPlacement>& records) {
  // Rebuilds the JSON form that the certificate reader takes from the flat records. The loop below
  // adds empty bins up to the record's index, so records may come in any bin order: a first record
  // for bin 2 creates bins 0, 1 and 2.
  nlohmann::json bins = nlohmann::json::array();
  for (const NativePolygonPlacement& r : records) {
    while (bins.size() <= r.bin) bins.push_back({{"id", 0}, {"copies", 1}, {"items", nlohmann::json::array()}});
    bins[r.bin]["items"].push_back({{"id", r.item_type}, {"x", r.x}, {"y", r.y}, {"angle", r.angle}, {"mirror", false}});
  }
  return {{"bins", bins}};
}

struct Row {
  std::uint32_t parts = 0;
  std::uint64_t area_bound = 0;
  std::uint64_t contact_sheets = 0;
  std::uint64_t native_sheets = 0;
  double leftover = 0;  // single sheet: free strip beyond the farthest part, share of the sheet
  bool valid = false;
  double seconds = 0;
};
// The map sorts by name as text, so the printed table has multi-120 before multi-20 and the
// single-sheet orders last.
std::map<std::string, Row>& table() {
  static std::map<std::string, Row> rows;
  return rows;
}

// Beam width 8, three value-correction passes; a node budget far beyond
// what the passes use keeps the subproblems on one thread.
constexpr IpSearchRequest kStrong{8, 1'000'000'000'000, 3, 0.0};

// Computes the area bound and the contact decoder's sheets first, then times the native search,
// and finally reads its layout back through the certificate reader. Only what that reader returns
// enters the sheet count.
void BM_PolygonSequentialStrong(benchmark::State& state) {
  const OrderSpec& spec = specs()[static_cast<std::size_t>(state.range(0))];
  const IrregularNestingProject project = make_order(spec);
  const std::string text = instance_text(project);
  Row row;
  row.parts = spec.parts;
  double area = 0;
  for (const auto& part : project.parts)
    area += static_cast<double>(doubled_polygon_area(IntegerPolygon{"p", std::get<PolygonGeometry>(part.geometry).outer})) / 2.0 * part.quantity;
  // The clearance of 2 on both sides takes 4 off each dimension: 1000 by 600 leaves 996 by 596 =
  // 593,616. Parts with an area of 1,200,000 then need at least 3 sheets. The spacing between
  // parts is not counted, so the bound stays on the low side.
  const double usable = static_cast<double>(project.stock[0].width - 4) * static_cast<double>(project.stock[0].height - 4);
  row.area_bound = static_cast<std::uint64_t>(std::ceil(area / usable));
  IrregularContactRunParameters contact;
  contact.project = project;
  // When the decoder fails, the contact count stays 0.
  if (auto decoded = decode_irregular_layout(contact)) row.contact_sheets = decoded->result.metrics.used_sheet_count;

  std::vector<NativePolygonPlacement> best;
  for (auto _ : state) {
    // A new context per iteration, created before the clock starts, so row.seconds holds the
    // search alone.
    NativePolygonContext* context = create_polygon_context(text.data(), text.size(), 0.05);
    if (context == nullptr) {
      state.SkipWithError(polygon_native_last_error());
      return;
    }
    IpSearchStats stats{};
    const auto start = std::chrono::steady_clock::now();
    IPatternBatch* batch = run_polygon_sequential_search(context, kStrong, nullptr, nullptr, &stats, 4, nullptr, 0);
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // No batch exists on this path, so the context is all that has to be released before leaving.
    if (batch == nullptr) {
      state.SkipWithError(polygon_native_last_error());
      free_polygon_context(context);
      return;
    }
    const std::uint64_t count = polygon_batch_pattern_count(batch);
    // Takes the last pattern of the batch. The buffer must have its full size before the copy,
    // because the copy call receives only a pointer and no length. A batch without patterns leaves
    // `best` empty.
    best.assign(count == 0 ? 0 : polygon_pattern_placement_count(batch, count - 1), NativePolygonPlacement{});
    if (count > 0) copy_polygon_pattern(batch, count - 1, best.data());
    state.counters["svc_iterations"] = static_cast<double>(stats.svc_iterations);
    state.counters["nodes"] = static_cast<double>(stats.nodes_expanded);
    // The placements have been copied into `best` by now, so batch and context can go, the batch
    // first.
    free_polygon_batch(batch);
    free_polygon_context(context);
  }
  const auto read = read_packingsolver_certificate(project, certificate(best));
  // Valid means three things together: the reader accepted the layout, no coordinate had to be
  // snapped, and all ordered parts are placed.
  row.valid = read.has_value() && read->snapped_coordinate_count == 0 &&
              read->result.metrics.placed_part_count == spec.parts;
  if (read) {
    row.native_sheets = read->result.sheets.size();
    if (spec.single_sheet && row.native_sheets == 1) {
      // Finds the largest x that any placed part reaches, by turning and moving each ring the way
      // its placement says.
      std::int64_t far = 0;
      for (const auto& p : read->result.sheets[0].placements) {
        const auto& ring = std::get<PolygonGeometry>(project.parts[std::stoul(p.part_type_id.substr(1))].geometry).outer;
        const std::uint16_t k = static_cast<std::uint16_t>(p.orientation_id);
        // Converts the orientation id to quarter turns: in half-turn orders id 1 becomes 2, in the
        // others the id already is that number.
        const std::uint8_t turns = spec.half_turns ? static_cast<std::uint8_t>(k * 2) : static_cast<std::uint8_t>(k);
        if (auto turned = orient_and_translate_polygon(IntegerPolygon{"p", ring}, turns, p.translation.x, p.translation.y))
          for (const Point& q : turned->points) far = std::max(far, q.x);
      }
      // On the 1600 wide sheet, parts reaching x = 1200 leave 400 / 1600, a quarter of the sheet.
      row.leftover = static_cast<double>(static_cast<std::int64_t>(project.stock[0].width) - far) /
                     static_cast<double>(project.stock[0].width);
    }
  } else {
    state.counters["invalid"] = 1;
  }
  state.counters["sheets"] = static_cast<double>(row.native_sheets);
  state.counters["contact_sheets"] = static_cast<double>(row.contact_sheets);
  state.counters["area_bound"] = static_cast<double>(row.area_bound);
  table()[spec.name] = row;
}

// One kit beam search from the root: nodes per second and the no-fit cache.
void BM_PolygonKitBeam(benchmark::State& state) {
  const OrderSpec& spec = specs()[static_cast<std::size_t>(state.range(0))];
  const std::string text = instance_text(make_order(spec));
  kit::irregular::InstanceBuilder builder;
  builder.read_json(nlohmann::json::parse(text));
  const kit::irregular::Instance instance = builder.build();
  std::uint64_t nodes = 0, hits = 0, misses = 0;
  double seconds = 0;
  for (auto _ : state) {
    // A new scheme per iteration keeps its cache counters from carrying over from one search to
    // the next.
    const kit::irregular::BranchingScheme scheme(instance, {0, 0, 0.05});
    kit::tree::BeamParameters<kit::irregular::BranchingScheme> p;
    // Equal minimum and maximum keep the search at the one queue size of 16.
    p.minimum_size_of_the_queue = 16;
    p.maximum_size_of_the_queue = 16;
    const auto start = std::chrono::steady_clock::now();
    const auto out = kit::tree::iterative_beam_search_2(scheme, p);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    nodes += out.number_of_nodes;
    // The cache counts are those of the latest scheme, while nodes and seconds add up over the
    // iterations.
    hits = scheme.nfp_hits();
    misses = scheme.nfp_misses();
  }
  state.counters["nodes_per_s"] = seconds > 0 ? static_cast<double>(nodes) / seconds : 0;
  // 30 hits and 10 misses give 0.75; without any lookup the rate is 0.
  state.counters["nfp_hit"] = hits + misses == 0 ? 0 : static_cast<double>(hits) / static_cast<double>(hits + misses);
}

// A context and its first scheme for 120 parts of 40 vertices.
void BM_PolygonPrepare120x40(benchmark::State& state) {
  std::mt19937_64 rng(40);
  // Borrowed for its sheet, kerf and clearances; its single part is thrown away and replaced by
  // the 120 below.
  IrregularNestingProject p = make_order(OrderSpec{"prep", 1, false, false, 9});
  p.parts.clear();
  for (int i = 0; i < 120; ++i) {
    IrregularPartType t;
    t.id = "q" + std::to_string(i);
    t.geometry = PolygonGeometry{random_concave(rng, 200, 160, 40), {}};
    t.quantity = 1;
    t.allowed_orientations = {{0, 0}, {1, 90000}, {2, 180000}, {3, 270000}};
    p.parts.push_back(std::move(t));
  }
  const std::string text = instance_text(p);
  for (auto _ : state) {
    NativePolygonContext* context = create_polygon_context(text.data(), text.size(), 0.05);
    // Asking for the root state is what makes the context build its first scheme, so both steps
    // fall into the timed loop.
    IState* root = context ? polygon_root_state(context, 0) : nullptr;
    if (root == nullptr) {
      state.SkipWithError(polygon_native_last_error());
      free_polygon_context(context);
      return;
    }
    // The state came from the context, so it is released first.
    free_polygon_state(root);
    free_polygon_context(context);
  }
}

void print_table() {
  if (table().empty()) return;
  std::printf("\n%-10s %5s %6s %8s %7s %9s %6s %8s\n", "order", "parts", "bound", "contact", "native", "leftover", "valid", "seconds");
  std::uint64_t contact = 0, native = 0;
  bool never_more = true, all_valid = true;
  for (const auto& [name, r] : table()) {
    std::printf("%-10s %5u %6llu %8llu %7llu %8.1f%% %6s %8.2f\n", name.c_str(), r.parts,
                static_cast<unsigned long long>(r.area_bound), static_cast<unsigned long long>(r.contact_sheets),
                static_cast<unsigned long long>(r.native_sheets), 100 * r.leftover, r.valid ? "yes" : "NO", r.seconds);
    contact += r.contact_sheets;
    native += r.native_sheets;
    never_more = never_more && r.native_sheets <= r.contact_sheets;
    all_valid = all_valid && r.valid;
  }
  // The percentage compares the sums: 20 contact sheets against 18 native ones print as 10.0%
  // fewer, and a negative number means the native search used more in total.
  std::printf("total sheets: contact %llu, native %llu (%.1f%% fewer); no order more: %s; all valid: %s\n",
              static_cast<unsigned long long>(contact), static_cast<unsigned long long>(native),
              contact == 0 ? 0.0 : 100.0 * (static_cast<double>(contact) - static_cast<double>(native)) / static_cast<double>(contact),
              never_more ? "yes" : "NO", all_valid ? "yes" : "NO");
}

}  // namespace

BENCHMARK(BM_PolygonPrepare120x40)->Unit(benchmark::kMillisecond);
// One iteration, as each search is a complete measurement; the preparation benchmark above leaves
// the number of repeats to the library.
BENCHMARK(BM_PolygonKitBeam)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PolygonSequentialStrong)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) { return nesting::bench_support::run_benchmarks_then(argc, argv, print_table); }
