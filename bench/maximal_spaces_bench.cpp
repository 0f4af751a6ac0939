// Speed of the maximal-spaces search through the flat interface: one sheet,
// random rectangles small against it (classes 1, 3 and 5 of the knapsack
// orders, which the automatic request sends to this search), with and
// without rotation, at two block limits. Each run builds the block library
// and runs the beam search at width 16 (widths 1, then 16). Counters:
// children made, children per second, library size and the filled area in
// percent of the sheet.
//
// BM_MaximalSpacesWideFill: the one-sheet fills of a large order's value
// correction, where most nodes have more than 100 item types left (wide
// nodes, 32 children each): 150 or 300 types of 1 to 4 copies, sides 80 to
// 600, on a 2800 x 2070 sheet, block limit 1024, widths 1 then 64 as the
// "quick" sheet search asks. Same counters.
//
// BM_MaximalSpacesCutListFill: the one-sheet fills of a cut list's value
// correction: 500 or 1,000 types of one copy each (every line its own part),
// sides 60 to 700, priced by their area, on a 2800 x 2070 sheet, block limit
// 1024, widths 1 then 64. The library fills with one-part shapes of close
// prices, so the greedy step's bounds decide how many shapes it measures.
// Same counters.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "knapsack_orders.hpp"
#include "native_search/rect_native.h"

namespace {

using knapsack_orders::kClasses;
using knapsack_orders::knapsack_items;

// The small-item classes of the knapsack orders.
constexpr int kSmallItemClasses[] = {1, 3, 5};

// Runs the search on the instance once per iteration, frees the instance and
// sets the counters (the filled area in percent of `sheet_area`).
void run_fill(benchmark::State& state, NativeRectInstance* h, const KpSearchRequest& r,
              const std::vector<NativeRectItem>& items, int64_t sheet_area) {
  KpSearchStats stats{};
  int64_t area = 0;
  for (auto _ : state) {
    NativeRectResult* result = run_knapsack_search(h, nullptr, nullptr, &stats, r);
    if (result == nullptr) {
      state.SkipWithError(rect_native_last_error());
      break;
    }
    std::vector<NativeRectPlacement> pattern(pattern_set_count(result));
    copy_pattern_set(result, pattern.data(), pattern.size());
    free_pattern_set(result);
    area = 0;
    for (const auto& p : pattern) area += items[static_cast<size_t>(p.item_type)].width * items[static_cast<size_t>(p.item_type)].height;
  }
  free_native_instance(h);
  state.counters["nodes"] = static_cast<double>(stats.nodes_expanded);
  state.counters["nodes_per_s"] =
      benchmark::Counter(static_cast<double>(stats.nodes_expanded), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["blocks"] = static_cast<double>(stats.block_library_size);
  state.counters["area_pct"] = 100.0 * static_cast<double>(area) / static_cast<double>(sheet_area);
}

void BM_MaximalSpacesFill(benchmark::State& state) {
  const int cls = kSmallItemClasses[state.range(0)];
  const auto& c = kClasses[cls];
  const auto items = knapsack_items(cls, state.range(1) != 0, 1);
  NativeRectInstance* h = create_one_sheet_instance(c.side, c.side, items.data(), items.size(), 0, 1);
  KpSearchRequest r{};
  r.strategy = 1;
  r.queue_size = 16;
  r.maximal_spaces_queue_size = 16;
  r.block_limit = static_cast<uint64_t>(state.range(2));
  r.width_schedule = 0;
  run_fill(state, h, r, items, c.side * c.side);
}

BENCHMARK(BM_MaximalSpacesFill)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {1000, 10000}})
    ->ArgNames({"class", "rotation", "blocks"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// A one-sheet fill of `types` random part types (sides drawn from
// [min_side, max_side], 1 to `max_copies` copies each), priced by their area,
// searched with the maximal-spaces scheme's wide settings.
void run_random_fill(benchmark::State& state, int64_t min_side, int64_t max_side, int32_t max_copies) {
  constexpr int64_t kWidth = 2800, kHeight = 2070;
  std::mt19937_64 rng(static_cast<uint64_t>(state.range(0)));
  std::uniform_int_distribution<int64_t> side(min_side, max_side);
  std::uniform_int_distribution<int32_t> copies(1, max_copies);
  std::vector<NativeRectItem> items;
  for (int64_t t = 0; t < state.range(0); ++t) {
    // One copy each draws no copy count: a cut list's sides are the first
    // draws of the generator, whatever `max_copies` the other fills use.
    NativeRectItem it{side(rng), side(rng), max_copies == 1 ? 1 : copies(rng), 0, 0};
    it.profit = static_cast<double>(it.width * it.height);
    items.push_back(it);
  }
  NativeRectInstance* h = create_one_sheet_instance(kWidth, kHeight, items.data(), items.size(), 0, 1);
  KpSearchRequest r{};
  r.strategy = 1;
  r.queue_size = 64;
  r.maximal_spaces_queue_size = 64;
  r.block_limit = 1024;
  r.width_schedule = 0;
  run_fill(state, h, r, items, kWidth * kHeight);
}

void BM_MaximalSpacesWideFill(benchmark::State& state) { run_random_fill(state, 80, 600, 4); }

BENCHMARK(BM_MaximalSpacesWideFill)
    ->Arg(150)
    ->Arg(300)
    ->ArgName("types")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MaximalSpacesCutListFill(benchmark::State& state) { run_random_fill(state, 60, 700, 1); }

BENCHMARK(BM_MaximalSpacesCutListFill)
    ->Arg(500)
    ->Arg(1000)
    ->ArgName("types")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
