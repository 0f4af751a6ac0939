// Reading and writing large rectangle project documents through the JSON
// layer, in text and tree form; the complexity fit shows reading is linear
// in the number of part types.
#include <benchmark/benchmark.h>

#include <string>

#include "nesting_types/rectangles/nesting_project_json.hpp"

namespace {

// Every value comes from the index, so equal sizes give identical documents and runs stay
// comparable. The stock stays at 20 entries whatever the argument, which leaves the parts as the
// only thing that grows with N.
nesting::NestingProjectWire make_project(std::size_t part_types) {
  nesting::NestingProjectWire p;
  p.id = "bench";
  p.kerf = 2;
  for (std::size_t i = 0; i < 20; ++i) {
    p.stock.push_back({"sheet-" + std::to_string(i), "steel", 3000 + i, 1500, std::nullopt, 1000 * i,
                       nesting::Margins{5, 5, 5, 5}, nesting::GrainDirection::None, std::nullopt});
  }
  for (std::size_t i = 0; i < part_types; ++i) {
    // The quotes inside the label make the writer escape and the parser unescape on every part.
    // Sizes wrap by modulo: i = 1000 gives 100 + 100 = 200 and 50 + 200 = 250, with "order-100".
    p.parts.push_back({"part-" + std::to_string(i), std::nullopt, "Label \"" + std::to_string(i) + "\"", 100 + i % 900,
                       50 + i % 400, static_cast<std::uint32_t>(1 + i % 5), i % 2 == 0,
                       nesting::GrainDirection::AlongWidth, "order-" + std::to_string(i / 10)});
  }
  return p;
}

void BM_ParseProjectText(benchmark::State& state) {
  // Built once before the loop, so writing the text is not timed.
  const std::string text = nesting::write_nesting_project_json(make_project(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto p = nesting::parse_nesting_project_json(text);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(state.range(0));
}
// Runs at 100, 1000 and 10000 part types; the fit uses the N each run sets.
BENCHMARK(BM_ParseProjectText)->RangeMultiplier(10)->Range(100, 10000)->Complexity(benchmark::oN);

void BM_WriteProjectText(benchmark::State& state) {
  const auto project = make_project(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The string is created and destroyed inside the loop, so its allocation counts towards the
    // time.
    auto text = nesting::write_nesting_project_json(project);
    benchmark::DoNotOptimize(text);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WriteProjectText)->RangeMultiplier(10)->Range(100, 10000)->Complexity(benchmark::oN);

void BM_ProjectTreeRoundTrip(benchmark::State& state) {
  const auto project = make_project(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Times both directions together, through the value tree without producing text.
    auto p = nesting::deserialize_nesting_project_wire_from_value(nesting::nesting_project_to_value(project));
    benchmark::DoNotOptimize(p);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ProjectTreeRoundTrip)->RangeMultiplier(10)->Range(100, 10000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
