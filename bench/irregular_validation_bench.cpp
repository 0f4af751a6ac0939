// The independent polygon layout validator on dense single-sheet layouts of
// concave L parts nested pairwise with rectangles, at growing part counts.
// Every neighbouring pair sits exactly at the pair clearance, so the exact
// clearance test runs for each of them; the complexity fit shows that the
// bounding-box sweep keeps the pair work linear in the number of parts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/result_validation.hpp"

namespace {

using namespace nesting;

struct Job {
  IrregularNestingProject project;
  IrregularSolveResult result;
};

// `cells` cells in a square grid; each cell holds one L (arms 50 wide, 200
// long) and one 100 x 100 square tucked into its notch 3 units from both arms.
Job make_job(std::int64_t cells) {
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

  IrregularSolveResult& r = job.result;
  r.project_id = p.id;
  IrregularSheetLayout sheet;
  sheet.stock_type_id = "S";
  sheet.width = sheet_type.width;
  sheet.height = sheet_type.height;
  for (std::int64_t i = 0; i < cells; ++i) {
    const Point origin{(i % columns) * pitch, (i / columns) * pitch};
    const std::string n = std::to_string(i + 1);
    sheet.placements.push_back({"L#" + n, "L", 0, 0, origin, std::nullopt});
    sheet.placements.push_back({"Q#" + n, "Q", 0, 0, {origin.x + 53, origin.y + 53}, std::nullopt});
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

}  // namespace

BENCHMARK_MAIN();
