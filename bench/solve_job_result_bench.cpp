// Writing and reading stored rectangle job results (three baselines, the best
// baseline and the refined layout) as the store does, for growing numbers of
// placed parts; the complexity fit shows both directions are linear in the
// placements.
#include <benchmark/benchmark.h>

#include <string>

#include "nesting_types/rectangles/solve_job_result_json.hpp"

namespace {

// Builds a synthetic job result of a chosen size and times turning it into JSON text and back.
// make_job assembles its layouts with make_layout; the write benchmark serialises the job inside
// its loop, while the parse benchmark serialises it once beforehand, so that only reading is
// timed. The range argument is the part count of one layout and also the N of the complexity fit.
nesting::SolveResultWire make_layout(std::size_t parts, const char* decoder) {
  nesting::SolveResultWire r;
  r.project_id = "bench";
  r.decoder = decoder;
  for (std::uint64_t s = 0; s < 4; ++s) r.sheets.push_back({s, 0, "sheet", "steel", std::nullopt, 3000, 1500, {}});
  for (std::size_t i = 0; i < parts; ++i) {
    // The position repeats every 100 parts: part 99 gets x 2970 and y 1485, so at 30 x 15 it ends
    // exactly at the corner of the 3000 x 1500 sheet.
    const std::uint64_t x = (i % 100) * 30;
    r.sheets[i % 4].placements.push_back({"part-" + std::to_string(i) + "#1", "part-" + std::to_string(i), "Label",
                                          x, x / 2, 30, 15, (i % 2) == 1, std::nullopt});
  }
  for (std::uint64_t s = 0; s < 4; ++s) {
    nesting::SheetCutPlan plan{s, true, {}, 0, 0};
    // Cuts grow with the parts as well: 100 parts give 25 cuts on each of the four sheets.
    for (std::uint64_t c = 1; c <= parts / 4; ++c)
      plan.cuts.push_back({c, c % 5, nesting::CutAxis::Vertical, c * 30, 0, 1500});
    r.cut_plans.push_back(std::move(plan));
  }
  return r;
}

nesting::SolveJobResult make_job(std::size_t parts) {
  nesting::SolveJobResult j;
  j.project_id = "bench";
  j.baselines = {make_layout(parts, "maxrects_bssf"), make_layout(parts, "skyline_bottom_left"),
                 make_layout(parts, "guillotine_bssf")};
  // Copies the first baseline, so the list must be filled before this line.
  j.baseline = j.baselines[0];
  j.refined = make_layout(parts, "refined_standard+maxrects_bssf");
  return j;
}

void BM_ParseSolveJobResult(benchmark::State& state) {
  const std::string text = nesting::write_solve_job_result_json(make_job(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    nesting::json::JsonReader reader(text);
    auto r = nesting::deserialize_solve_job_result(reader);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseSolveJobResult)->RangeMultiplier(10)->Range(100, 10000)->Complexity(benchmark::oN);

void BM_WriteSolveJobResult(benchmark::State& state) {
  const auto job = make_job(static_cast<std::size_t>(state.range(0)));
  // Declared outside the loop because the throughput is worked out after it.
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = nesting::write_solve_job_result_json(job);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WriteSolveJobResult)->RangeMultiplier(10)->Range(100, 10000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
