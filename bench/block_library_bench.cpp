// Speed of the maximal-spaces search's block library build alone, on the
// one-sheet knapsacks that a large furniture order's value correction hands
// to that search: the order's last `types` part types (all their parts left),
// each side grown by the kerf, on the board less its margins plus one kerf,
// profits the parts' areas times a price factor of 3 to 3.6 (as the
// corrected prices are), at the block limits of the three profiles (1024
// quick, 4096 standard, 10000 strong). Counters: the library's blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "generated_projects.hpp"
#include "maximal_spaces.hpp"
#include "packing_kit/rect_instance.hpp"

namespace {

kit::rect::Instance furniture_sheet(std::size_t types) {
  const nesting::NestingProjectWire project = nesting::bench_support::furniture_project(5000);
  const auto kerf = static_cast<kit::rect::Length>(project.kerf);
  const auto& board = project.stock.front();
  kit::rect::InstanceBuilder b;
  b.set_objective(kit::Objective::Knapsack);
  b.add_bin_type(static_cast<kit::rect::Length>(board.width - board.margins.left - board.margins.right) + kerf,
                 static_cast<kit::rect::Length>(board.height - board.margins.top - board.margins.bottom) + kerf);
  std::mt19937_64 rng(types);
  std::uniform_real_distribution<double> price(3.0, 3.6);
  const std::size_t first = project.parts.size() > types ? project.parts.size() - types : 0;
  for (std::size_t t = first; t < project.parts.size(); ++t) {
    const auto& part = project.parts[t];
    const auto w = static_cast<kit::rect::Length>(part.width) + kerf;
    const auto h = static_cast<kit::rect::Length>(part.height) + kerf;
    const auto id = b.add_item_type(w, h, !part.rotation_allowed);
    b.set_item_type_copies(id, part.quantity);
    b.set_item_type_profit(id, static_cast<double>(w * h) * price(rng));
  }
  return b.build();
}

void BM_BlockLibraryBuild(benchmark::State& state) {
  const kit::rect::Instance inst = furniture_sheet(static_cast<std::size_t>(state.range(0)));
  const auto limit = static_cast<std::int32_t>(state.range(1));
  std::size_t blocks = 0;
  for (auto _ : state) {
    const native::ms::BlockLibrary library = native::ms::build_block_library(inst, 0, limit);
    blocks = library.size();
    benchmark::DoNotOptimize(library.data());
  }
  state.counters["blocks"] = static_cast<double>(blocks);
}

BENCHMARK(BM_BlockLibraryBuild)
    ->ArgsProduct({{20, 100, 200, 330}, {1024, 4096, 10000}})
    ->ArgNames({"types", "limit"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
