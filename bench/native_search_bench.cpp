// Quality and speed of the native rectangle searches on generated orders.
//
// Knapsack fills: one sheet, random rectangles of the classic classes (item
// sides drawn from a range, a square sheet of a class size), with and without
// rotation, profit = area. Each order is filled by the automatic request at
// beam width 16 and compared with the best fill of every skyline guide and
// direction at ten times the width (in the full run also the maximal-spaces
// search at that width). Both use the width schedule the solver side uses:
// schedule 0 (widths 1, then the requested width) up to 64, schedule 2 above.
// Counters: filled area in percent of the sheet, the area bound (the item
// area the sheet could hold at most) in percent, the reference fill, the gap
// to it in percent, nodes per second (wall clock: portfolios run on threads).
//
// Sequential value correction: orders made by cutting k sheets into pieces by
// random guillotine cuts, so the optimum is exactly k sheets (the area bound).
// Counters: sheets used, the bound, whether it was reached, nodes per second.
//
// The default run takes the orders that finish in about two minutes: the
// knapsack classes the dispatcher fills with skyline runs and the value
// correction orders of 2 and 3 sheets. `--full` (removed from the arguments
// before the benchmark library reads them) adds the small-item classes, which
// the dispatcher sends to the maximal-spaces search (many minutes per order at
// block limit 10000), the maximal-spaces reference, and the orders of 5
// sheets; pick parts with --benchmark_filter, e.g. `--full
// --benchmark_filter=sheets:5`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "knapsack_orders.hpp"
#include "native_search/rect_native.h"

namespace {

using knapsack_orders::kClasses;
using knapsack_orders::knapsack_items;

constexpr uint64_t kWidth = 16;
constexpr uint64_t kSvcWidth = 64;
bool full_run = false;

// The request the solver side makes for a width: schedule 0 up to 64, 2 above.
KpSearchRequest request(int32_t strategy, uint64_t width, int32_t direction = 0, uint32_t guide = 0) {
  KpSearchRequest r{};
  r.strategy = strategy;
  r.direction = direction;
  r.guide = guide;
  r.queue_size = width;
  r.maximal_spaces_queue_size = width;
  r.block_limit = 10000;
  r.width_schedule = width <= 64 ? 0 : 2;
  return r;
}

int64_t filled_area(NativeRectInstance* h, const std::vector<NativeRectItem>& items, KpSearchRequest r,
                    uint64_t* nodes = nullptr) {
  KpSearchStats stats{};
  NativeRectResult* result = run_knapsack_search(h, nullptr, nullptr, &stats, r);
  if (result == nullptr) return -1;
  std::vector<NativeRectPlacement> pattern(pattern_set_count(result));
  copy_pattern_set(result, pattern.data(), pattern.size());
  free_pattern_set(result);
  int64_t area = 0;
  for (const auto& p : pattern) area += items[static_cast<size_t>(p.item_type)].width * items[static_cast<size_t>(p.item_type)].height;
  if (nodes) *nodes = stats.nodes_expanded;
  return area;
}

void BM_KnapsackFill(benchmark::State& state) {
  const int cls = static_cast<int>(state.range(0));
  const bool rotation = state.range(1) != 0;
  const auto items = knapsack_items(cls, rotation, 1);
  const int64_t side = kClasses[cls].side;
  int64_t item_area = 0;
  for (const auto& it : items) item_area += it.width * it.height * it.copies;
  NativeRectInstance* h = create_one_sheet_instance(side, side, items.data(), items.size(), 0, 1);
  // The reference: every skyline guide and direction at ten times the width,
  // each run on its own (schedule 0: widths 1 and 160).
  int64_t reference = 0;
  for (uint32_t guide = 0; guide <= 9; ++guide)
    for (int32_t d : {0, 1}) {
      KpSearchRequest r = request(2, 10 * kWidth, d, guide);
      r.width_schedule = 0;
      reference = std::max(reference, filled_area(h, items, r));
    }
  if (full_run) {
    KpSearchRequest r = request(1, 10 * kWidth);
    r.width_schedule = 0;
    reference = std::max(reference, filled_area(h, items, r));
  }
  int64_t area = 0;
  uint64_t nodes = 0;
  for (auto _ : state) area = filled_area(h, items, request(0, kWidth), &nodes);
  free_native_instance(h);
  const double sheet = static_cast<double>(side * side);
  reference = std::max(reference, area);
  state.counters["area_pct"] = 100.0 * static_cast<double>(area) / sheet;
  state.counters["bound_pct"] = 100.0 * static_cast<double>(std::min(item_area, side * side)) / sheet;
  state.counters["ref_pct"] = 100.0 * static_cast<double>(reference) / sheet;
  state.counters["gap_to_ref_pct"] = 100.0 * static_cast<double>(reference - area) / static_cast<double>(reference);
  state.counters["nodes_per_s"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate);
}

// Pieces of k sheets cut by random guillotine cuts.
std::vector<NativeRectItem> cut_sheets(int64_t w, int64_t h, int sheets, int pieces_per_sheet, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<NativeRectItem> items;
  for (int s = 0; s < sheets; ++s) {
    std::vector<std::pair<int64_t, int64_t>> parts{{w, h}};
    while (static_cast<int>(parts.size()) < pieces_per_sheet) {
      std::sort(parts.begin(), parts.end(), [](auto a, auto b) { return a.first * a.second < b.first * b.second; });
      auto [pw, ph] = parts.back();
      if (pw < 4 && ph < 4) break;
      parts.pop_back();
      if (pw >= ph) {
        const int64_t cut = 2 + static_cast<int64_t>(rng() % static_cast<uint64_t>(pw - 3));
        parts.push_back({cut, ph});
        parts.push_back({pw - cut, ph});
      } else {
        const int64_t cut = 2 + static_cast<int64_t>(rng() % static_cast<uint64_t>(ph - 3));
        parts.push_back({pw, cut});
        parts.push_back({pw, ph - cut});
      }
    }
    for (auto [pw, ph] : parts) items.push_back(NativeRectItem{pw, ph, 1, 0, static_cast<double>(pw * ph)});
  }
  return items;
}

void BM_SequentialValueCorrection(benchmark::State& state) {
  const int sheets = static_cast<int>(state.range(0));
  const auto items = cut_sheets(200, 120, sheets, 8, static_cast<uint64_t>(state.range(1)));
  SskSolveStats stats{};
  for (auto _ : state) {
    stats = SskSolveStats{};
    NativeRectResult* result = rp_ssk_solve(200, 120, sheets + 5, items.data(), items.size(), 0, request(0, kSvcWidth),
                                            30, request(0, kSvcWidth), 0, nullptr, nullptr, &stats);
    free_pattern_set(result);
  }
  state.counters["sheets"] = stats.bin_count;
  state.counters["bound"] = sheets;
  state.counters["at_bound"] = stats.bin_count == static_cast<uint32_t>(sheets) ? 1 : 0;
  state.counters["iterations"] = static_cast<double>(stats.iterations);
  state.counters["nodes_per_s"] =
      benchmark::Counter(static_cast<double>(stats.nodes_expanded), benchmark::Counter::kIsIterationInvariantRate);
}

void register_all() {
  for (int cls = 0; cls < 6; ++cls) {
    // Classes whose items are small against the sheet go to the maximal-spaces search.
    const bool small_items = cls == 1 || cls == 3 || cls == 5;
    if (small_items && !full_run) continue;
    for (int rotation : {0, 1})
      benchmark::RegisterBenchmark("BM_KnapsackFill", BM_KnapsackFill)
          ->Args({cls, rotation})
          ->ArgNames({"class", "rotation"})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
  }
  for (int sheets : {2, 3, 5}) {
    if (sheets == 5 && !full_run) continue;
    for (int seed : {1, 2, 3, 4})
      benchmark::RegisterBenchmark("BM_SequentialValueCorrection", BM_SequentialValueCorrection)
          ->Args({sheets, seed})
          ->ArgNames({"sheets", "seed"})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--full") full_run = true;
    else args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  register_all();
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
