// Writing and reading stored polygon job results (two layouts with their
// analyses) as the store does, for growing numbers of placed parts; the
// complexity fit shows both directions are linear in the placements.
#include <benchmark/benchmark.h>

#include <string>

#include "nesting_types/polygons/irregular_job_result_json.hpp"

namespace {

// Deals the parts out round-robin over four sheets, which must exist before the placement loop
// indexes them: part 5 lands on sheet 1, and its placement carries the same index.
nesting::IrregularSolveResult make_layout(std::size_t parts) {
  nesting::IrregularSolveResult r;
  r.project_id = "bench";
  r.decoder = "irregular_contact_v1";
  for (std::size_t s = 0; s < 4; ++s) r.sheets.push_back({s, 0, "sheet", "steel", std::nullopt, 3000, 1500, {}});
  for (std::size_t i = 0; i < parts; ++i) {
    // Runs from -15 (i = 0) to 2955 (i = 99) and then repeats; with y as -x, the stored text holds
    // coordinates of both signs.
    const auto x = static_cast<std::int64_t>(i % 100) * 30 - 15;
    r.sheets[i % 4].placements.push_back({"part-" + std::to_string(i) + "#1", "part-" + std::to_string(i), i % 4,
                                          static_cast<std::uint16_t>(i % 4), {x, -x}, std::nullopt});
  }
  // The cast comes before the shift because 2^80 does not fit in 64 bits, so both directions must
  // carry a wider number.
  r.metrics.purchased_area_twice = static_cast<unsigned __int128>(1) << 80;
  return r;
}

// Uses the part ids and sheet indices of make_layout, so the analysis matches its layout.
nesting::IrregularPackingAnalysis make_analysis(std::size_t parts) {
  nesting::IrregularPackingAnalysis a;
  for (std::size_t i = 0; i < parts; ++i) {
    const auto v = static_cast<std::int64_t>(i);
    a.parts.push_back({"part-" + std::to_string(i) + "#1", i, i % 4, 0, {v, -v, v + 10, v + 20}});
    // Links each part to the one before it, giving parts - 1 contacts; part 0 is skipped because i
    // - 1 would wrap around.
    if (i > 0) a.contacts.push_back({"part-" + std::to_string(i - 1) + "#1", "part-" + std::to_string(i) + "#1", i % 4, 2, 7});
  }
  return a;
}

// Everything is stored twice: 100 parts give 200 placements and 198 contacts.
nesting::IrregularSolveJobResult make_job(std::size_t parts) {
  nesting::IrregularSolveJobResult j;
  j.project_id = "bench";
  j.baseline = make_layout(parts);
  j.refined = make_layout(parts);
  j.baseline_analysis = make_analysis(parts);
  j.refined_analysis = make_analysis(parts);
  return j;
}

// The text is written once before the loop, so only parsing and freeing the result are timed.
void BM_ParseIrregularJobResult(benchmark::State& state) {
  const std::string text = nesting::write_irregular_solve_job_result_json(make_job(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto r = nesting::parse_irregular_solve_job_result_json(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseIrregularJobResult)->RangeMultiplier(10)->Range(100, 10000)->Complexity(benchmark::oN);

// The job is built outside the loop; each iteration writes a new string.
void BM_WriteIrregularJobResult(benchmark::State& state) {
  const auto job = make_job(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto text = nesting::write_irregular_solve_job_result_json(job);
    benchmark::DoNotOptimize(text);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WriteIrregularJobResult)->RangeMultiplier(10)->Range(100, 10000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
