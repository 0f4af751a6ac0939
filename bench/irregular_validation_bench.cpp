// The independent polygon layout validator on dense single-sheet layouts of
// concave L parts nested pairwise with rectangles, at growing part counts.
// Every neighbouring pair sits exactly at the pair clearance, so the exact
// clearance test runs for each of them; the complexity fit shows that the
// bounding-box sweep keeps the pair work linear in the number of parts.
// The same layouts with one part type per placed part measure checking and
// drawing a layout of an order whose project work (validation and geometry
// preparation) grows with the layout, through the project entries and
// through one prepared project.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/prepared_project.hpp"
#include "nesting_irregular/result_validation.hpp"
#include "nesting_irregular/svg.hpp"

namespace {

using namespace nesting;

struct Job {
  IrregularNestingProject project;
  IrregularSolveResult result;
};

// `cells` cells in a square grid; each cell holds one L (arms 50 wide, 200
// long) and one 100 x 100 square tucked into its notch 3 units from both arms.
// With `type_per_part` every placed part is a part type of its own
// (quantity 1), otherwise two part types carry all copies.
Job make_job(std::int64_t cells, bool type_per_part = false) {
  std::int64_t columns = 1;
  while (columns * columns < cells) ++columns;
  constexpr std::int64_t pitch = 203;  // cell size 200 plus the clearance
  Job job;
  IrregularNestingProject& p = job.project;
  p.id = "bench";
  p.kerf = 3;
  StockSheetType sheet_type;
  sheet_type.id = "S";
  sheet_type.width = static_cast<std::uint64_t>(columns * pitch);
  sheet_type.height = sheet_type.width;
  p.stock = {sheet_type};
  IrregularPartType l_part;
  l_part.id = "L";
  l_part.geometry = PolygonGeometry{{{0, 0}, {200, 0}, {200, 50}, {50, 50}, {50, 200}, {0, 200}}, {}};
  l_part.quantity = static_cast<std::uint32_t>(cells);
  l_part.allowed_orientations = {{0, 0}};
  IrregularPartType square;
  square.id = "Q";
  square.geometry = PolygonGeometry{{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {}};
  square.quantity = static_cast<std::uint32_t>(cells);
  square.allowed_orientations = {{0, 0}};
  p.parts = {l_part, square};
  if (type_per_part) {
    p.parts.clear();
    for (std::int64_t i = 0; i < cells; ++i) {
      const std::string n = std::to_string(i + 1);
      for (IrregularPartType part : {l_part, square}) {
        part.id += n;
        part.quantity = 1;
        p.parts.push_back(std::move(part));
      }
    }
  }

  IrregularSolveResult& r = job.result;
  r.project_id = p.id;
  IrregularSheetLayout sheet;
  sheet.stock_type_id = "S";
  sheet.width = sheet_type.width;
  sheet.height = sheet_type.height;
  for (std::int64_t i = 0; i < cells; ++i) {
    const Point origin{(i % columns) * pitch, (i / columns) * pitch};
    const std::string n = std::to_string(i + 1);
    const std::string l_type = type_per_part ? "L" + n : "L";
    const std::string q_type = type_per_part ? "Q" + n : "Q";
    const std::string l_id = type_per_part ? l_type + "#1" : "L#" + n;
    const std::string q_id = type_per_part ? q_type + "#1" : "Q#" + n;
    sheet.placements.push_back({l_id, l_type, 0, 0, origin, std::nullopt});
    sheet.placements.push_back({q_id, q_type, 0, 0, {origin.x + 53, origin.y + 53}, std::nullopt});
  }
  r.sheets = {sheet};
  r.metrics = *compute_irregular_metrics(p, r.sheets);
  return job;
}

void BM_ValidateIrregularResult(benchmark::State& state) {
  const Job job = make_job(state.range(0));
  if (!validate_irregular_result(job.project, job.result).valid) {
    state.SkipWithError("benchmark layout is not valid");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(validate_irregular_result(job.project, job.result));
  state.SetComplexityN(2 * state.range(0));
  state.counters["parts"] = static_cast<double>(2 * state.range(0));
}
BENCHMARK(BM_ValidateIrregularResult)
    ->RangeMultiplier(4)
    ->Range(16, 4096)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// What a caller does to publish and export a layout: check it, then draw it,
// each through its project-and-result entry.
void BM_ValidateAndDrawIrregular(benchmark::State& state) {
  const Job job = make_job(state.range(0), true);
  if (!render_irregular_svg(job.project, job.result)) {
    state.SkipWithError("benchmark layout is not drawable");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(validate_irregular_result(job.project, job.result));
    benchmark::DoNotOptimize(render_irregular_svg(job.project, job.result));
  }
  state.SetComplexityN(2 * state.range(0));
  state.counters["parts"] = static_cast<double>(2 * state.range(0));
}
BENCHMARK(BM_ValidateAndDrawIrregular)
    ->RangeMultiplier(4)
    ->Range(16, 1024)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The same through one prepared project: one validation and one geometry
// preparation serve the check and the drawing.
void BM_ValidateAndDrawPreparedIrregular(benchmark::State& state) {
  const Job job = make_job(state.range(0), true);
  for (auto _ : state) {
    const auto prepared = prepare_irregular_project(job.project);
    if (!prepared) {
      state.SkipWithError("benchmark project is not valid");
      return;
    }
    benchmark::DoNotOptimize(validate_irregular_result(*prepared, job.result));
    benchmark::DoNotOptimize(render_irregular_svg(*prepared, job.result));
  }
  state.SetComplexityN(2 * state.range(0));
  state.counters["parts"] = static_cast<double>(2 * state.range(0));
}
BENCHMARK(BM_ValidateAndDrawPreparedIrregular)
    ->RangeMultiplier(4)
    ->Range(16, 1024)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
