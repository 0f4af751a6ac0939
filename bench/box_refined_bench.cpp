// The Refined box solver on generated orders of the eight classic classes of
// three-dimensional bin packing (one container type, boxes not rotated,
// support rule "none", 2 s per order). Each case reports the containers the
// solver used, the extreme-point decoder's containers on the baseline
// program, and a lower bound: the larger of total volume over container
// volume and the number of boxes larger than half the container in every
// dimension (beside it the stronger row bound of chain_bound: the part of
// the distance to the first bound that no layout can close; and the slab
// bound of slab_bound, stronger still), and the cores' worth of CPU the
// solve used (CPU time of every
// thread over wall time). The native box tree search alone runs on the same orders under
// the same time (a beam widened 1, 2, 4, ... over the six modes), the
// container-by-container dense build alone reports its containers and its
// work (filter BM_DenseBuild), and a closing table sums the containers of each producer against the bound;
// a last table shows per class how far the Refined solver is above the
// stronger bounds and the decoder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include <sys/resource.h>

#include "bench_main.hpp"
#include "box_orders.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box_native/native_box_tree.hpp"
#include "dense_fill.hpp"
#include "initial_programs.hpp"
#include "packing_box_refined/solve.hpp"

namespace {

using nesting::BoxProject;

using box_orders::generated_order;
using box_orders::lower_bound;

// CPU seconds of the whole process (every thread), user and system.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Containers per order and producer, for the closing table.
struct Row {
  std::uint64_t bound = 0;
  std::uint64_t chain = 0;  // the stronger bound of chain_bound
  std::uint64_t slab = 0;   // the stronger bound of slab_bound
  std::uint64_t decoder = 0;
  std::uint64_t refined = 0;
  std::uint64_t native = 0;
  double cpu_seconds = 0.0;   // of the Refined solve
  double wall_seconds = 0.0;  // of the Refined solve
};
std::map<std::pair<int, std::uint64_t>, Row> rows;

void BM_RefinedBox(benchmark::State& state) {
  const int cls = static_cast<int>(state.range(0));
  const auto n = static_cast<std::uint64_t>(state.range(1));
  const BoxProject order = generated_order(cls, n, 1);
  const auto decoded = nesting::decode_box_program(
      order, nesting::BoxDecodeParameters{nesting::initial_box_programs(order).front(), {}});
  std::uint64_t containers = 0;
  nesting::PackingOutput last;
  double cpu = 0.0;
  double wall = 0.0;
  for (auto _ : state) {
    const double cpu0 = process_cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    nesting::RefinedBoxRequest request;
    request.project = order;
    request.profile = nesting::SolveProfile::Strong;
    request.seed = 1;
    request.stop.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    const auto result = nesting::solve_refined_box(std::move(request));
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    containers = result->refined.metrics.used_containers;
    last = *result;
    cpu += process_cpu_seconds() - cpu0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  }
  Row& row = rows[{cls, n}];
  row.bound = lower_bound(order);
  row.chain = box_orders::chain_bound(order);
  row.slab = box_orders::slab_bound(order);
  row.decoder = decoded ? decoded->metrics.used_containers : 0;
  row.refined = containers;
  state.counters["containers"] = static_cast<double>(containers);
  state.counters["decoder"] = decoded ? static_cast<double>(decoded->metrics.used_containers) : 0.0;
  state.counters["lower_bound"] = static_cast<double>(lower_bound(order));
  // Where the budget went: decodes, native rebuilds and their improvements,
  // the solver's own run time and whether the time limit ended it.
  state.counters["decodes"] = static_cast<double>(last.progress.decoder_evaluations);
  state.counters["seed_decodes"] = static_cast<double>(last.search.seed_decodes);
  state.counters["local_decodes"] = static_cast<double>(last.search.local_decodes);
  state.counters["distinct"] = static_cast<double>(last.search.distinct_layouts);
  state.counters["native_nodes"] = static_cast<double>(last.search.native_expanded_nodes);
  state.counters["native"] = static_cast<double>(last.search.native_calls);
  state.counters["native_gain"] = static_cast<double>(last.search.native_improvements);
  state.counters["runtime_ms"] = static_cast<double>(last.runtime_ms);
  state.counters["timed_out"] = last.time_limit_reached ? 1.0 : 0.0;
  // Cores' worth of CPU the solve used: CPU time of all threads over wall time.
  state.counters["cpu_cores"] = wall > 0.0 ? cpu / wall : 0.0;
  row.cpu_seconds = cpu;
  row.wall_seconds = wall;
}

// The native search alone: beams of width 1, 2, 4, ... in each of the six
// modes until 2 s have passed; the fewest containers of any complete packing.
void BM_NativeAlone(benchmark::State& state) {
  const int cls = static_cast<int>(state.range(0));
  const auto n = static_cast<std::uint64_t>(state.range(1));
  const BoxProject order = generated_order(cls, n, 1);
  std::uint64_t best = 0;
  std::uint64_t widest = 0;
  for (auto _ : state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    const nesting::StopToken stop{nullptr, deadline};
    for (std::uint64_t width = 1; std::chrono::steady_clock::now() < deadline; width *= 2) {
      for (std::int32_t mode = 0; mode < 6 && std::chrono::steady_clock::now() < deadline; ++mode) {
        const auto stats = nesting::run_native_box_tree(order, width, mode, order.containers[0].quantity, UINT64_MAX, stop,
                                                        [&](nesting::BoxResult r) {
                                                          const std::uint64_t used = r.metrics.used_containers;
                                                          if (r.validation.valid && (best == 0 || used < best)) best = used;
                                                        });
        if (!stats) {
          state.SkipWithError(stats.error().c_str());
          return;
        }
        if (stats->stop_reason == nesting::NativeBoxStopReason::Finished) widest = width;
      }
    }
  }
  rows[{cls, n}].native = best;
  state.counters["native"] = static_cast<double>(best);
  state.counters["widest_finished"] = static_cast<double>(widest);
  state.counters["lower_bound"] = static_cast<double>(lower_bound(order));
}

// The container-by-container dense build alone on the whole order (beam
// width from the second argument, a fixed work cap): its containers.
void BM_DenseBuild(benchmark::State& state) {
  const int cls = static_cast<int>(state.range(0));
  const auto n = static_cast<std::uint64_t>(state.range(1));
  const auto width = static_cast<std::uint64_t>(state.range(2));
  const BoxProject order = generated_order(cls, n, 1);
  std::vector<std::uint64_t> available;
  for (const auto& item : order.items) available.push_back(item.quantity);
  std::uint64_t containers = 0;
  std::uint64_t spent = 0;
  for (auto _ : state) {
    std::uint64_t work = std::uint64_t{1} << 34;
    const auto built = nesting::dense_build(order, available, {order.containers[0].quantity}, n, width, width > 1, 0, work);
    containers = built ? built->size() : 0;
    spent = (std::uint64_t{1} << 34) - work;
  }
  state.counters["containers"] = static_cast<double>(containers);
  state.counters["work"] = static_cast<double>(spent);
  state.counters["lower_bound"] = static_cast<double>(lower_bound(order));
}

BENCHMARK(BM_DenseBuild)
    ->ArgsProduct({{1, 2, 3, 4, 5, 6, 7, 8}, {50, 100, 150, 200}, {1, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefinedBox)
    ->ArgsProduct({{1, 2, 3, 4, 5, 6, 7, 8}, {50, 100, 150, 200}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NativeAlone)
    ->ArgsProduct({{1, 2, 3, 4, 5, 6, 7, 8}, {50, 100, 150, 200}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

double above(std::uint64_t used, std::uint64_t bound) {
  return bound == 0 ? 0.0 : 100.0 * (static_cast<double>(used) - static_cast<double>(bound)) / static_cast<double>(bound);
}

// Per class, over the orders the Refined solver ran on: its containers and
// how many of them lie above the chain and slab bounds, and the decoder's.
void print_classes() {
  std::map<int, Row> classes;
  for (const auto& [key, r] : rows) {
    if (r.refined == 0) continue;
    Row& c = classes[key.first];
    c.chain += r.chain;
    c.slab += r.slab;
    c.decoder += r.decoder;
    c.refined += r.refined;
  }
  if (classes.empty()) return;
  std::printf("\n%-5s %8s %12s %11s %8s\n", "class", "refined", "above chain", "above slab", "decoder");
  for (const auto& [cls, c] : classes) {
    std::printf("%-5d %8llu %12lld %11lld %8llu\n", cls, static_cast<unsigned long long>(c.refined),
                static_cast<long long>(c.refined) - static_cast<long long>(c.chain),
                static_cast<long long>(c.refined) - static_cast<long long>(c.slab),
                static_cast<unsigned long long>(c.decoder));
  }
}

// Containers of each producer per order and in total, against the bound; a
// producer that did not run on an order shows 0 and is left out of its total.
void print_table() {
  std::printf("\n%-5s %4s %6s %6s %6s %8s %8s %7s\n", "class", "n", "bound", "chain", "slab", "decoder", "refined", "native");
  Row total;
  Row bound_of;  // the bound summed over the orders each producer ran on
  for (const auto& [key, r] : rows) {
    total.cpu_seconds += r.cpu_seconds;
    total.wall_seconds += r.wall_seconds;
    std::printf("%-5d %4llu %6llu %6llu %6llu %8llu %8llu %7llu\n", key.first, static_cast<unsigned long long>(key.second),
                static_cast<unsigned long long>(r.bound), static_cast<unsigned long long>(r.chain),
                static_cast<unsigned long long>(r.slab), static_cast<unsigned long long>(r.decoder),
                static_cast<unsigned long long>(r.refined), static_cast<unsigned long long>(r.native));
    total.bound += r.bound;
    total.chain += r.chain;
    total.slab += r.slab;
    if (r.decoder > 0) {
      total.decoder += r.decoder;
      bound_of.decoder += r.bound;
    }
    if (r.refined > 0) {
      total.refined += r.refined;
      bound_of.refined += r.bound;
    }
    if (r.native > 0) {
      total.native += r.native;
      bound_of.native += r.bound;
    }
  }
  std::printf("total: bound %llu; decoder %llu (%.1f%% above); refined %llu (%.1f%% above); native %llu (%.1f%% above)\n",
              static_cast<unsigned long long>(total.bound), static_cast<unsigned long long>(total.decoder),
              above(total.decoder, bound_of.decoder), static_cast<unsigned long long>(total.refined),
              above(total.refined, bound_of.refined), static_cast<unsigned long long>(total.native),
              above(total.native, bound_of.native));
  if (total.chain > 0) {
    std::printf("stronger row bound %llu (%.1f%% above the bound); refined %.1f%% above it\n",
                static_cast<unsigned long long>(total.chain), above(total.chain, total.bound),
                above(total.refined, total.chain));
  }
  if (total.slab > 0) {
    std::printf("slab bound %llu (%.1f%% above the bound); refined %.1f%% above it\n",
                static_cast<unsigned long long>(total.slab), above(total.slab, total.bound),
                above(total.refined, total.slab));
  }
  print_classes();
  if (total.wall_seconds > 0.0) {
    std::printf("refined: %.1f s wall, %.1f s CPU, %.2f cores' worth during the search\n", total.wall_seconds,
                total.cpu_seconds, total.cpu_seconds / total.wall_seconds);
  }
}

}  // namespace

int main(int argc, char** argv) { return nesting::bench_support::run_benchmarks_then(argc, argv, print_table); }
