// The kit's skyline search alone on large furniture orders: the work of the
// Refined rectangle solver's sheet search without the solver around it.
//
// Orders: furniture orders of 1,000 or 5,000 parts (the size mix of the
// layout benchmark's generator: sides, shelves, doors, drawer fronts, backs
// and strips, 1 to 12 copies a type, every third type keeps its orientation;
// one 2780 x 2050 board, parts and board grown by the kerf 4).
//
// BM_KitSkylineFill: the sheet search's own use, a knapsack fill of one board
// (profit = area), guide 4, both directions, widths 1 then 64.
// BM_KitSkylineSheetFill: the same fill priced as the sheet search prices a
// part (its area to the power 1.1, never a whole number).
// BM_KitSkylinePortfolioFill: the one-sheet knapsack of the value
// correction (sheet prices, widths 1 then 128) as its dispatcher runs it, a
// portfolio of guides 4 and 5 in both directions on the kit's thread budget,
// with a layer built on several threads from `parallel` expected children
// on: where smaller layers still pay for their threads. At 5,000 parts it
// stands for the first sheet of the correction's first pass on such an order.
// BM_KitSkylineSearch: every part on boards with leftovers, guide 0, both
// directions, widths 1, 4, 16 and 64 under a budget of expanded nodes.
// BM_KitSkylineWideSearch: the same at width 64 from the first layer, so the
// budget is spent on wide layers, where equal counts reached by different
// paths meet.
// Both searches are deterministic, so both sides of a comparison do exactly
// the same search. Counters: expanded nodes per second, and the best node's
// sheets and parts (or filled area).
//
// Uses the kit's own headers only, so the same file builds against an older
// kit for a before/after comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "packing_kit/beam_search.hpp"
#include "packing_kit/skyline_scheme.hpp"
#include "packing_kit/task_runner.hpp"

namespace {

using kit::rect::Instance;
using kit::rect::InstanceBuilder;
using kit::rect::Length;

Instance furniture_order(std::uint64_t parts, bool one_board, bool sheet_prices = false) {
  constexpr Length kKerf = 4;
  std::mt19937_64 rng(20250302 + parts);
  const auto between = [&rng](std::uint64_t lo, std::uint64_t hi) { return lo + rng() % (hi - lo + 1); };
  InstanceBuilder b;
  b.set_objective(one_board ? kit::Objective::Knapsack : kit::Objective::BinPackingWithLeftovers);
  const auto board = b.add_bin_type(2780 + kKerf, 2050 + kKerf);
  b.set_bin_type_copies(board, one_board ? 1 : static_cast<std::int64_t>(parts / 4 + 10));
  std::uint64_t placed = 0;
  for (std::uint64_t t = 0; placed < parts; ++t) {
    std::uint64_t w = 0, h = 0;
    switch (rng() % 6) {
      case 0: w = between(280, 600); h = between(700, 2000); break;
      case 1: w = between(400, 1200); h = between(250, 600); break;
      case 2: w = between(300, 600); h = between(400, 1800); break;
      case 3: w = between(300, 900); h = between(100, 300); break;
      case 4: w = between(400, 1200); h = between(500, 1900); break;
      default: w = between(300, 1800); h = between(60, 150); break;
    }
    const std::uint64_t copies = std::min<std::uint64_t>(between(1, 12), parts - placed);
    const auto it = b.add_item_type(static_cast<Length>(w) + kKerf, static_cast<Length>(h) + kKerf, t % 3 == 0);
    b.set_item_type_copies(it, static_cast<std::int64_t>(copies));
    const auto area = static_cast<double>((w + kKerf) * (h + kKerf));
    b.set_item_type_profit(it, sheet_prices ? std::pow(area, 1.1) : area);
    placed += copies;
  }
  return b.build();
}

void knapsack_fill(benchmark::State& state, bool sheet_prices) {
  const auto parts = static_cast<std::uint64_t>(state.range(0));
  const Instance instance = furniture_order(parts, true, sheet_prices);
  std::uint64_t nodes = 0;
  for (auto _ : state) {
    const kit::rect::SkylineScheme scheme(instance, kit::rect::SkylineParameters{4, 2, false, 0, 1, {}});
    kit::tree::BeamParameters<kit::rect::SkylineScheme> p;
    p.minimum_size_of_the_queue = 1;
    p.maximum_size_of_the_queue = 64;
    p.growth_factor = 64;
    const auto out = kit::tree::iterative_beam_search_2(scheme, p);
    nodes += out.number_of_nodes;
    state.counters["filled"] = out.pool.front()->profit;
  }
  state.counters["nodes_per_s"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
}
void BM_KitSkylineFill(benchmark::State& state) { knapsack_fill(state, false); }
BENCHMARK(BM_KitSkylineFill)->Arg(1000)->Arg(5000)->ArgName("parts")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KitSkylineSheetFill(benchmark::State& state) { knapsack_fill(state, true); }
BENCHMARK(BM_KitSkylineSheetFill)->Arg(1000)->Arg(5000)->ArgName("parts")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KitSkylinePortfolioFill(benchmark::State& state) {
  const auto parts = static_cast<std::uint64_t>(state.range(0));
  const auto parallel = static_cast<std::uint64_t>(state.range(1));
  const Instance instance = furniture_order(parts, true, true);
  std::uint64_t nodes = 0;
  for (auto _ : state) {
    std::vector<std::uint64_t> expanded(4, 0);
    std::vector<double> filled(4, 0.0);
    std::vector<std::function<void()>> tasks;
    for (std::size_t g = 0; g < 4; ++g)
      tasks.push_back([&, g] {
        const kit::rect::SkylineScheme scheme(
            instance, kit::rect::SkylineParameters{static_cast<std::uint32_t>(4 + g / 2), static_cast<int>(g % 2), false, 0, 1, {}});
        const auto hold = scheme.hold_pool();
        kit::tree::BeamParameters<kit::rect::SkylineScheme> p;
        p.minimum_size_of_the_queue = 1;
        p.maximum_size_of_the_queue = 128;
        p.growth_factor = 128;
        p.parallel_children = parallel;
        const auto out = kit::tree::iterative_beam_search_2(scheme, p);
        expanded[g] = out.number_of_nodes;
        filled[g] = out.pool.front()->profit;
      });
    kit::run_portfolio_tasks(tasks, true);
    nodes += expanded[0] + expanded[1] + expanded[2] + expanded[3];
    state.counters["filled"] = *std::max_element(filled.begin(), filled.end());
    state.counters["expanded"] = static_cast<double>(expanded[0] + expanded[1] + expanded[2] + expanded[3]);
  }
  state.counters["nodes_per_s"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KitSkylinePortfolioFill)
    ->ArgsProduct({{1000}, {256, 512, 1024, 2048, 4096}})
    ->Args({5000, 2048})
    ->ArgNames({"parts", "parallel"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void leftovers_search(benchmark::State& state, std::uint64_t first_width) {
  const auto parts = static_cast<std::uint64_t>(state.range(0));
  const auto budget = static_cast<std::int64_t>(state.range(1));
  const Instance instance = furniture_order(parts, false);
  std::uint64_t nodes = 0;
  for (auto _ : state) {
    const kit::rect::SkylineScheme scheme(instance, kit::rect::SkylineParameters{0, 2, false, 0, 1, {}});
    kit::tree::BeamParameters<kit::rect::SkylineScheme> p;
    p.minimum_size_of_the_queue = first_width;
    p.maximum_size_of_the_queue = 64;
    p.growth_factor = 4;
    p.maximum_number_of_nodes = budget;
    const auto out = kit::tree::iterative_beam_search_2(scheme, p);
    nodes += out.number_of_nodes;
    state.counters["sheets"] = static_cast<double>(out.pool.front()->bins);
    state.counters["placed"] = static_cast<double>(out.pool.front()->placed_copies);
  }
  state.counters["nodes_per_s"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
}
void BM_KitSkylineSearch(benchmark::State& state) { leftovers_search(state, 1); }
BENCHMARK(BM_KitSkylineSearch)
    ->Args({1000, 4000})
    ->Args({5000, 4000})
    ->ArgNames({"parts", "nodes"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_KitSkylineWideSearch(benchmark::State& state) { leftovers_search(state, 64); }
BENCHMARK(BM_KitSkylineWideSearch)
    ->Args({1000, 1000})
    ->Args({5000, 1000})
    ->ArgNames({"parts", "nodes"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
