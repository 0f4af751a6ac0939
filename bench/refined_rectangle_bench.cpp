// Sheets used by the Refined rectangle solver on generated orders of the ten
// classic two-dimensional bin packing classes (Berkey and Wang I to VI,
// Martello and Vigo VII to X): one square sheet type in unlimited supply,
// parts that may not rotate, no kerf. For each class and order size the
// program generates its orders from fixed seeds, runs the three decoders and
// the Refined solver under a time limit per order, and prints per class the
// sheets used against the lower bound and against the best decoder, with the
// time. A plain program (not a Google Benchmark) because its measure is
// solution quality under a fixed clock, not the speed of a loop.
//
// Usage: refined_rectangle_bench [--orders N] [--seconds S] [--sizes 20,40,...]
//                                [--classes 1,2,...] [--profile quick|standard|strong] [--seed K]
//                                [--native 0|1] [--road sheet|engine] [--repeat 0|1] [--misses 0|1]
// Defaults: 10 orders per class and size, 2 s, sizes 20 40 60 80 100, all
// ten classes, profile "strong", seed 1, native searches on and the sheet
// search attached (as the job worker runs the solver). "--road engine"
// detaches the sheet search, so that every order takes the engine road.
// "--repeat 1" solves every order a second time with the same seed and
// counts the orders whose second layout differs from the first ("differ").
// "--misses 1" prints a line for every order whose Refined result is above
// its lower bound (class, size, order number, bound, stronger bound, sheets,
// time). Beside the lower bound the table shows a stronger one ("strong")
// and the Refined result above it ("ref-str"): the part of the distance to
// the lower bound that no layout can close shows there; the lower bound
// stays the measure of "ref-gap".
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_core/decoder.hpp"
#include "nesting_core/validation.hpp"
#include "nesting_refined/solver.hpp"

namespace {

using nesting::NestingProjectWire;
using nesting::SolveProfile;

struct Item {
  std::uint64_t w = 0;
  std::uint64_t h = 0;
};

struct Order {
  std::uint64_t sheet_w = 0;
  std::uint64_t sheet_h = 0;
  std::vector<Item> items;
};

std::uint64_t uniform(std::mt19937_64& rng, std::uint64_t lo, std::uint64_t hi) {
  return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
}

// One item of the Martello-Vigo types 1 to 4 on a W x H sheet.
Item martello_vigo_item(std::mt19937_64& rng, int type, std::uint64_t W, std::uint64_t H) {
  switch (type) {
    case 1: return {uniform(rng, (2 * W + 2) / 3, W), uniform(rng, 1, H / 2)};
    case 2: return {uniform(rng, 1, W / 2), uniform(rng, (2 * H + 2) / 3, H)};
    case 3: return {uniform(rng, W / 2, W), uniform(rng, H / 2, H)};
    default: return {uniform(rng, 1, W / 2), uniform(rng, 1, H / 2)};
  }
}

Order generate(int cls, std::uint64_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed * 1000003ULL + static_cast<std::uint64_t>(cls) * 7919ULL + n);
  Order o;
  struct BerkeyWang {
    std::uint64_t side, lo, hi;
  };
  static constexpr BerkeyWang kBw[] = {{10, 1, 10}, {30, 1, 10}, {40, 1, 35}, {100, 1, 35}, {100, 1, 100}, {300, 1, 100}};
  if (cls <= 6) {
    const BerkeyWang& c = kBw[cls - 1];
    o.sheet_w = o.sheet_h = c.side;
    for (std::uint64_t i = 0; i < n; ++i) o.items.push_back({uniform(rng, c.lo, c.hi), uniform(rng, c.lo, c.hi)});
    return o;
  }
  // Classes VII to X: the type of the class with probability 70 %, each other type 10 %.
  o.sheet_w = o.sheet_h = 100;
  const int main_type = cls - 6;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t r = uniform(rng, 0, 99);
    int type = main_type;
    if (r >= 70) {
      int k = static_cast<int>((r - 70) / 10);  // 0, 1, 2: the other types in order
      type = 1;
      for (int t = 1; t <= 4; ++t) {
        if (t == main_type) continue;
        if (k-- == 0) {
          type = t;
          break;
        }
      }
    }
    o.items.push_back(martello_vigo_item(rng, type, o.sheet_w, o.sheet_h));
  }
  return o;
}

std::uint64_t area_of(const Order& o) {
  std::uint64_t area = 0;
  for (const Item& it : o.items) area += it.w * it.h;
  return area;
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// The largest of: total area over sheet area; heights of parts wider than
// half the sheet stacked; widths of parts taller than half stacked; parts
// both wider and taller than half.
std::uint64_t lower_bound(const Order& o) {
  const std::uint64_t area = area_of(o);
  std::uint64_t stacked_h = 0, stacked_w = 0, big = 0;
  for (const Item& it : o.items) {
    const bool wide = 2 * it.w > o.sheet_w;
    const bool tall = 2 * it.h > o.sheet_h;
    if (wide) stacked_h += it.h;
    if (tall) stacked_w += it.w;
    if (wide && tall) ++big;
  }
  return std::max({ceil_div(area, o.sheet_w * o.sheet_h), ceil_div(stacked_h, o.sheet_h), ceil_div(stacked_w, o.sheet_w), big});
}

// Values of one side under a dual feasible function: any set of sides that
// fits side by side in `sheet` maps to values that add up to at most `scale`.
struct SideFunction {
  std::uint64_t scale = 0;
  std::vector<std::uint64_t> value;  // by side length, 0 .. sheet
};

// The identity, the functions that round sides near the sheet up to the
// sheet and short sides down to nothing (one per threshold up to half the
// sheet), and the staircase functions with k + 1 steps.
std::vector<SideFunction> side_functions(std::uint64_t sheet) {
  std::vector<SideFunction> out;
  SideFunction identity{sheet, {}};
  for (std::uint64_t s = 0; s <= sheet; ++s) identity.value.push_back(s);
  out.push_back(std::move(identity));
  for (std::uint64_t e = 1; 2 * e <= sheet; ++e) {
    SideFunction f{sheet, {}};
    for (std::uint64_t s = 0; s <= sheet; ++s) f.value.push_back(s > sheet - e ? sheet : s < e ? 0 : s);
    out.push_back(std::move(f));
  }
  for (std::uint64_t k = 1; k <= 10; ++k) {
    SideFunction f{sheet * k, {}};
    for (std::uint64_t s = 0; s <= sheet; ++s)
      f.value.push_back((k + 1) * s % sheet == 0 ? s * k : (k + 1) * s / sheet * sheet);
    out.push_back(std::move(f));
  }
  return out;
}

// A bound at least as strong as lower_bound, printed beside it: the best of
// (a) the area bound after dual feasible functions on both sides, and
// (b) for every pair of thresholds p <= W/2, q <= H/2: parts wider than
// W - p and taller than H - q share their sheet with no part at least p wide
// and q tall; parts larger than half the sheet both ways each take a sheet
// of their own, and what they leave free is all the room the parts at least
// p by q find on those sheets.
std::uint64_t strong_bound(const Order& o) {
  const std::uint64_t W = o.sheet_w, H = o.sheet_h;
  std::uint64_t best = lower_bound(o);
  const std::vector<SideFunction> fw = side_functions(W);
  const std::vector<SideFunction> fh = side_functions(H);
  for (const SideFunction& a : fw)
    for (const SideFunction& b : fh) {
      std::uint64_t sum = 0;
      for (const Item& it : o.items) sum += a.value[it.w] * b.value[it.h];
      best = std::max(best, ceil_div(sum, a.scale * b.scale));
    }
  for (std::uint64_t p = 1; 2 * p <= W; ++p)
    for (std::uint64_t q = 1; 2 * q <= H; ++q) {
      std::uint64_t own = 0, room = 0, area = 0;
      for (const Item& it : o.items) {
        const bool alone = it.w > W - p && it.h > H - q;
        const bool big = 2 * it.w > W && 2 * it.h > H;
        if (alone) ++own;
        else if (big) {
          ++own;
          room += W * H - it.w * it.h;
        } else if (it.w >= p && it.h >= q)
          area += it.w * it.h;
      }
      best = std::max(best, own + (area > room ? ceil_div(area - room, W * H) : 0));
    }
  return best;
}

NestingProjectWire project_of(const Order& o) {
  NestingProjectWire p;
  p.id = "bench";
  nesting::StockSheetType s;
  s.id = "sheet";
  s.width = o.sheet_w;
  s.height = o.sheet_h;
  p.stock.push_back(s);
  for (std::size_t i = 0; i < o.items.size(); ++i) {
    nesting::PartType part;
    part.id = "i" + std::to_string(i);
    part.label = part.id;
    part.width = o.items[i].w;
    part.height = o.items[i].h;
    part.quantity = 1;
    part.rotation_allowed = false;
    p.parts.push_back(part);
  }
  return p;
}

// Sheets of a complete, valid layout; none otherwise.
std::optional<std::uint64_t> sheets_of(const NestingProjectWire& p, const nesting::SolveResultWire& r) {
  if (!r.unplaced_part_ids.empty() || !nesting::validate_nesting_result(p, r).valid) return std::nullopt;
  return r.metrics.used_sheet_count;
}

std::vector<std::uint64_t> parse_list(const char* text) {
  std::vector<std::uint64_t> out;
  std::string s(text);
  std::size_t pos = 0;
  while (pos <= s.size()) {
    const std::size_t comma = std::min(s.find(',', pos), s.size());
    if (comma > pos) out.push_back(std::strtoull(s.substr(pos, comma - pos).c_str(), nullptr, 10));
    pos = comma + 1;
  }
  return out;
}

struct ClassTotals {
  std::uint64_t orders = 0, bound = 0, strong = 0, decoder = 0, refined = 0;
  std::uint64_t at_bound = 0, worse_than_decoder = 0, better_than_decoder = 0, failures = 0, differ = 0;
  double seconds = 0.0, max_seconds = 0.0;
};

void print_row(const char* name, const ClassTotals& t) {
  const auto pct = [](std::uint64_t a, std::uint64_t b) { return b == 0 ? 0.0 : 100.0 * (double(a) - double(b)) / double(b); };
  std::printf("%-6s %6llu %7llu %7llu %8llu %8llu %8.2f%% %8.2f%% %8.2f%% %7llu/%-4llu %6llu %6llu %5llu %6llu %8.3f %8.3f\n",
              name, (unsigned long long)t.orders, (unsigned long long)t.bound, (unsigned long long)t.strong,
              (unsigned long long)t.decoder, (unsigned long long)t.refined, pct(t.refined, t.bound),
              pct(t.refined, t.strong), pct(t.decoder, t.bound),
              (unsigned long long)t.at_bound, (unsigned long long)t.orders, (unsigned long long)t.better_than_decoder,
              (unsigned long long)t.worse_than_decoder, (unsigned long long)t.failures, (unsigned long long)t.differ,
              t.orders ? t.seconds / double(t.orders) : 0.0, t.max_seconds);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t orders = 10;
  double seconds = 2.0;
  std::vector<std::uint64_t> sizes{20, 40, 60, 80, 100};
  std::vector<std::uint64_t> classes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  SolveProfile profile = SolveProfile::Strong;
  std::uint64_t seed = 1;
  bool native = true;
  bool engine_road = false;
  bool repeat = false;
  bool misses = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--orders") orders = std::strtoull(value, nullptr, 10);
    else if (key == "--seconds") seconds = std::strtod(value, nullptr);
    else if (key == "--sizes") sizes = parse_list(value);
    else if (key == "--classes") classes = parse_list(value);
    else if (key == "--seed") seed = std::strtoull(value, nullptr, 10);
    else if (key == "--native") native = std::string_view(value) != "0";
    else if (key == "--road") engine_road = std::string_view(value) == "engine";
    else if (key == "--repeat") repeat = std::string_view(value) != "0";
    else if (key == "--misses") misses = std::string_view(value) != "0";
    else if (key == "--profile")
      profile = std::string_view(value) == "quick"      ? SolveProfile::Quick
                : std::string_view(value) == "standard" ? SolveProfile::Standard
                                                        : SolveProfile::Strong;
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::printf("Refined rectangle solver: %llu orders per class and size, sizes", (unsigned long long)orders);
  for (std::uint64_t n : sizes) std::printf(" %llu", (unsigned long long)n);
  std::printf(", %.2f s per order, profile %s, seed %llu, native %s, %s road\n", seconds,
              std::string(nesting::rect_refined::profile_text(profile)).c_str(), (unsigned long long)seed,
              native ? "on" : "off", engine_road ? "engine" : "sheet-search");
  std::printf("%-6s %6s %7s %7s %8s %8s %9s %9s %9s %12s %6s %6s %5s %6s %8s %8s\n", "class", "orders", "bound",
              "strong", "decoder", "refined", "ref-gap", "ref-str", "dec-gap", "at-bound", "better", "worse", "fail", "differ", "avg-s", "max-s");
  static const char* kNames[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X"};
  ClassTotals all;
  for (std::uint64_t cls : classes) {
    if (cls < 1 || cls > 10) continue;
    ClassTotals t;
    for (std::uint64_t n : sizes) {
      for (std::uint64_t k = 0; k < orders; ++k) {
        const Order o = generate(static_cast<int>(cls), n, k + 1);
        const NestingProjectWire p = project_of(o);
        const std::uint64_t bound = lower_bound(o);
        const std::uint64_t strong = strong_bound(o);
        std::optional<std::uint64_t> best_decoder;
        for (auto kind : {nesting::DecoderKind::MaxRectsBssf, nesting::DecoderKind::SkylineBottomLeft,
                          nesting::DecoderKind::GuillotineBssf}) {
          auto decoded = nesting::decode_rectangles(p, kind);
          if (!decoded) continue;
          if (auto s = sheets_of(p, *decoded)) best_decoder = std::min(best_decoder.value_or(*s), *s);
        }
        const auto solve = [&](std::chrono::steady_clock::time_point start) {
          nesting::rect_refined::RefinedRectangleRequest request;
          request.project = p;
          request.profile = profile;
          request.seed = seed;
          request.stop.deadline = start + std::chrono::duration_cast<nesting::BudgetClock::duration>(
                                          std::chrono::duration<double>(seconds));
          request.waste = nesting::WasteOptimization{nesting::WasteObjective::MinimumMaterial, 0, 0};
          request.native_enabled = native;
          if (engine_road) request.sheet_search = {};
          return nesting::rect_refined::solve_refined_rectangles(std::move(request));
        };
        const auto start = std::chrono::steady_clock::now();
        auto solved = solve(start);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (repeat) {
          auto again = solve(std::chrono::steady_clock::now());
          if (solved.has_value() != again.has_value() || (solved && again && solved->refined != again->refined))
            ++t.differ;
        }
        std::optional<std::uint64_t> refined;
        if (solved) refined = sheets_of(p, solved->refined);
        ++t.orders;
        t.seconds += took;
        t.max_seconds = std::max(t.max_seconds, took);
        if (!refined || !best_decoder) {
          ++t.failures;
          continue;
        }
        t.bound += bound;
        t.strong += strong;
        t.decoder += *best_decoder;
        t.refined += *refined;
        if (*refined <= bound) ++t.at_bound;
        else if (misses)
          std::printf("  miss: class %s size %llu order %llu: bound %llu (parts fill %.2f%% of it), strong %llu, refined %llu, %.3f s\n",
                      kNames[cls], (unsigned long long)n, (unsigned long long)(k + 1), (unsigned long long)bound,
                      100.0 * double(area_of(o)) / double(bound * o.sheet_w * o.sheet_h), (unsigned long long)strong,
                      (unsigned long long)*refined,
                      took);
        if (*refined > *best_decoder) ++t.worse_than_decoder;
        if (*refined < *best_decoder) ++t.better_than_decoder;
      }
    }
    print_row(kNames[cls], t);
    std::fflush(stdout);
    all.orders += t.orders;
    all.bound += t.bound;
    all.strong += t.strong;
    all.decoder += t.decoder;
    all.refined += t.refined;
    all.at_bound += t.at_bound;
    all.worse_than_decoder += t.worse_than_decoder;
    all.better_than_decoder += t.better_than_decoder;
    all.failures += t.failures;
    all.differ += t.differ;
    all.seconds += t.seconds;
    all.max_seconds = std::max(all.max_seconds, t.max_seconds);
  }
  print_row("all", all);
  std::printf("ref-gap / dec-gap: sheets of the Refined result / of the best decoder above the lower-bound total;\n"
              "strong / ref-str: a stronger lower bound (dual feasible functions, parts that share no sheet) and\n"
              "the Refined result above it;\n"
              "better / worse: orders where the Refined result uses fewer / more sheets than the best decoder;\n"
              "differ: orders whose second solve with the same seed gave another layout (--repeat 1).\n");
  return 0;
}
