// The native box tree search on generated orders of the eight classic
// three-dimensional bin packing classes (one container type, boxes not
// rotated, no support rule): containers used against the lower bound
// max(ceil(total volume / container volume), boxes larger than half the
// container in every dimension), with the time spent. Each order gets a short
// time budget; the beam is widened 1, 2, 4, ... until the budget runs out and
// the best complete packing counts. Orders above 128 boxes draw n / 2 sizes
// and take each twice (an order holds at most 128 box types).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "packing_box_native/native_box_tree.hpp"

namespace nesting {
namespace {

constexpr auto kBudgetPerOrder = std::chrono::milliseconds(1000);

// xorshift64* draws, seeded per order.
struct Draws {
  std::uint64_t x;
  std::uint64_t next() {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return x * 0x2545f4914f6cdd1dULL;
  }
  std::uint64_t in(std::uint64_t lo, std::uint64_t hi) { return lo + next() % (hi - lo + 1); }
};

struct Range {
  std::uint64_t lo, hi;
};

// Box sizes of the five item kinds of classes 1 to 5 in a 100 mm cube.
Dimensions kind_size(int kind, Draws& d) {
  const Range small{1, 50};
  const Range large{67, 100};
  const Range half{50, 100};
  Range rx{}, ry{}, rz{};
  switch (kind) {
    case 1: rx = small, ry = large, rz = large; break;
    case 2: rx = large, ry = small, rz = large; break;
    case 3: rx = large, ry = large, rz = small; break;
    case 4: rx = half, ry = half, rz = half; break;
    default: rx = small, ry = small, rz = small; break;
  }
  return {d.in(rx.lo, rx.hi), d.in(ry.lo, ry.hi), d.in(rz.lo, rz.hi)};
}

BoxProject make_order(int klass, std::uint64_t n) {
  Draws d{0x9e3779b97f4a7c15ULL ^ (static_cast<std::uint64_t>(klass) * 1000003ULL + n)};
  std::uint64_t side = 100;
  if (klass == 6) side = 10;
  if (klass == 7) side = 40;
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "class-" + std::to_string(klass) + "-" + std::to_string(n);
  p.support = SupportNone{};
  // An order holds at most 128 box types: above that, each drawn size is
  // taken twice.
  const std::uint64_t copies = n > 128 ? 2 : 1;
  for (std::uint64_t i = 0; i < n / copies; ++i) {
    Dimensions size;
    if (klass <= 5) {
      // The class's own kind with probability 60%, each other kind 10%.
      const std::uint64_t draw = d.in(0, 9);
      int kind = klass;
      if (draw >= 6) {
        kind = static_cast<int>(draw - 5);  // 1..4, skipping the class's own kind
        if (kind >= klass) ++kind;
      }
      size = kind_size(kind, d);
    } else if (klass == 6) {
      size = {d.in(1, 10), d.in(1, 10), d.in(1, 10)};
    } else if (klass == 7) {
      size = {d.in(1, 35), d.in(1, 35), d.in(1, 35)};
    } else {
      size = {d.in(1, 100), d.in(1, 100), d.in(1, 100)};
    }
    p.items.push_back(BoxItem{"b" + std::to_string(i), "", size, copies, 1, {BoxOrientation::Xyz}});
  }
  p.containers = {ContainerType{"bin", {side, side, side}, n, 1000, 1000000000}};
  return p;
}

std::uint64_t lower_bound(const BoxProject& p) {
  const Dimensions c = p.containers[0].dimensions;
  const std::uint64_t container_volume = c.x * c.y * c.z;
  std::uint64_t volume = 0;
  std::uint64_t large = 0;
  for (const BoxItem& item : p.items) {
    const Dimensions s = item.dimensions;
    volume += s.x * s.y * s.z * item.quantity;
    if (2 * s.x > c.x && 2 * s.y > c.y && 2 * s.z > c.z) large += item.quantity;
  }
  return std::max((volume + container_volume - 1) / container_volume, large);
}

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
  const BoxProject order = make_order(klass, n);
  Row row{klass, n, 0, lower_bound(order), 0};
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
