// Speed of the three rectangle decoders end to end (decode, cut plans,
// metrics, independent validation) and of the validator alone, on generated
// projects of 100 to 100,000 part instances (the validator and cut plans up
// to 10,000).
#include <benchmark/benchmark.h>

#include <random>

#include "nesting_core/cutting.hpp"
#include "nesting_core/decoder.hpp"
#include "nesting_core/validation.hpp"

#include "generated_projects.hpp"

namespace {

using namespace nesting;

using bench_support::generated_project;

// Times decode_rectangles for three decoder kinds, then validation and cut planning separately on
// a layout decoded once before the loop. run_decoder holds the loop shared by the decoders, and
// its wrappers differ only in the kind they pass. A failed decode ends the benchmark with its
// error text. Two helper functions register the problem sizes.
void run_decoder(benchmark::State& state, DecoderKind kind) {
  const NestingProjectWire project = generated_project(static_cast<std::uint64_t>(state.range(0)));
  std::uint64_t sheets = 0;
  for (auto _ : state) {
    auto result = decode_rectangles(project, kind);
    if (!result) {
      state.SkipWithError(describe(result.error()).c_str());
      // SkipWithError does not leave the function; without the return the next line would read a
      // result that holds no value.
      return;
    }
    sheets = result->sheets.size();
    benchmark::DoNotOptimize(result);
  }
  state.SetComplexityN(state.range(0));
  state.counters["sheets"] = static_cast<double>(sheets);
  // The library multiplies this value by the iterations and divides by the time: 10000 parts over
  // 5 iterations in 2 seconds gives 25000 per second.
  state.counters["parts_per_s"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MaxRectsBssf(benchmark::State& state) { run_decoder(state, DecoderKind::MaxRectsBssf); }
void BM_SkylineBottomLeft(benchmark::State& state) { run_decoder(state, DecoderKind::SkylineBottomLeft); }
void BM_GuillotineBssf(benchmark::State& state) { run_decoder(state, DecoderKind::GuillotineBssf); }

// The validator alone on a layout that MaxRects decoded beforehand.
void BM_ValidateResult(benchmark::State& state) {
  const NestingProjectWire project = generated_project(static_cast<std::uint64_t>(state.range(0)));
  // The second argument picks the decoder through a plain cast, so the numbers registered in
  // sizes_by_kind must stay in step with the values of DecoderKind.
  auto result = decode_rectangles(project, static_cast<DecoderKind>(state.range(1)));
  if (!result) {
    state.SkipWithError(describe(result.error()).c_str());
    return;
  }
  for (auto _ : state) {
    ValidationReport report = validate_nesting_result(project, *result);
    benchmark::DoNotOptimize(report);
  }
  state.SetComplexityN(state.range(0));
}

// The cut plans alone, to tell their share of the end-to-end time.
void BM_LayoutCutPlans(benchmark::State& state) {
  const NestingProjectWire project = generated_project(static_cast<std::uint64_t>(state.range(0)));
  auto result = decode_rectangles(project, static_cast<DecoderKind>(state.range(1)));
  if (!result) {
    state.SkipWithError(describe(result.error()).c_str());
    return;
  }
  for (auto _ : state) {
    auto plans = layout_cut_plans(project, result->sheets);
    benchmark::DoNotOptimize(plans);
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  // Complexity without an argument lets the library choose the best fitting curve from the N set
  // in run_decoder.
  b->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();
}
void sizes_by_kind(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < 3; ++kind) {
    // The order matters: n is read as range(0) and kind as range(1). Three kinds with three sizes
    // make nine runs.
    for (int n : {100, 1000, 10000}) b->Args({n, kind});
  }
  b->ArgNames({"n", "kind"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_MaxRectsBssf)->Apply(sizes);
BENCHMARK(BM_SkylineBottomLeft)->Apply(sizes);
BENCHMARK(BM_GuillotineBssf)->Apply(sizes);
BENCHMARK(BM_ValidateResult)->Apply(sizes_by_kind);
BENCHMARK(BM_LayoutCutPlans)->Apply(sizes_by_kind);

}  // namespace

BENCHMARK_MAIN();
