// The native box tree search on generated orders of the eight classic
// three-dimensional bin packing classes (one container type, boxes not
// rotated, no support rule): containers used against the lower bound
// max(ceil(total volume / container volume), boxes larger than half the
// container in every dimension), with the time spent. Each order gets a short
// time budget; the beam is widened 1, 2, 4, ... until the budget runs out and
// the best complete packing counts. The orders are the box benchmarks' shared
// generated orders (box_orders.hpp, seed 1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "box_orders.hpp"
#include "packing_box_native/native_box_tree.hpp"

namespace nesting {
namespace {

constexpr auto kBudgetPerOrder = std::chrono::milliseconds(1000);

struct Row {
  int klass = 0;
  std::uint64_t n = 0;
  std::uint64_t containers = 0;  // 0: no complete packing in time
  std::uint64_t bound = 0;
  double ms = 0;
};
std::vector<Row> rows;

// Widening beam search under one budget; the fewest containers of any
// complete packing found.
std::uint64_t best_containers(const BoxProject& p) {
  const auto deadline = std::chrono::steady_clock::now() + kBudgetPerOrder;
  const StopToken stop{nullptr, deadline};
  std::uint64_t best = 0;
  for (std::uint64_t queue = 1; std::chrono::steady_clock::now() < deadline; queue *= 2) {
    for (std::int32_t mode = 0; mode < 6 && std::chrono::steady_clock::now() < deadline; mode += 2) {
      const auto stats = run_native_box_tree(p, queue, mode, p.containers[0].quantity, UINT64_MAX, stop, [&](BoxResult r) {
        if (r.validation.valid && (best == 0 || r.containers.size() < best)) best = r.containers.size();
      });
      if (!stats) {
        std::fprintf(stderr, "%s: %s\n", p.id.c_str(), stats.error().c_str());
        return 0;
      }
    }
  }
  return best;
}

void BM_NativeBoxTreeClass(benchmark::State& state) {
  const int klass = static_cast<int>(state.range(0));
  const auto n = static_cast<std::uint64_t>(state.range(1));
  const BoxProject order = box_orders::generated_order(klass, n, 1);
  Row row{klass, n, 0, box_orders::lower_bound(order), 0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    row.containers = best_containers(order);
    row.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["containers"] = static_cast<double>(row.containers);
  state.counters["lower_bound"] = static_cast<double>(row.bound);
  rows.push_back(row);
}

BENCHMARK(BM_NativeBoxTreeClass)
    ->ArgsProduct({{1, 2, 3, 4, 5, 6, 7, 8}, {50, 100, 150, 200}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void print_table() {
  std::printf("\n%-6s %5s %10s %11s %7s %9s\n", "class", "n", "containers", "lower_bound", "gap_%", "time_ms");
  std::uint64_t used = 0;
  std::uint64_t bound = 0;
  std::uint64_t missing = 0;
  for (const Row& r : rows) {
    const double gap = r.containers == 0 ? 0.0 : 100.0 * (static_cast<double>(r.containers) - static_cast<double>(r.bound)) / static_cast<double>(r.bound);
    std::printf("%-6d %5llu %10llu %11llu %7.1f %9.0f\n", r.klass, static_cast<unsigned long long>(r.n),
                static_cast<unsigned long long>(r.containers), static_cast<unsigned long long>(r.bound), gap, r.ms);
    if (r.containers == 0) {
      ++missing;
    } else {
      used += r.containers;
      bound += r.bound;
    }
  }
  if (bound > 0) {
    std::printf("total: %llu containers against a lower bound of %llu (%.1f%% above); %llu orders without a packing\n",
                static_cast<unsigned long long>(used), static_cast<unsigned long long>(bound),
                100.0 * (static_cast<double>(used) - static_cast<double>(bound)) / static_cast<double>(bound),
                static_cast<unsigned long long>(missing));
  }
}

}  // namespace
}  // namespace nesting

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  nesting::print_table();
  return 0;
}
