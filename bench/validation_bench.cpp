// Speed of the independent layout validator on large layouts: many sheets of
// a hundred parts each, and one sheet crowded with parts, where the per-sheet
// overlap check must stay near n log n.
#include <benchmark/benchmark.h>

#include <string>

#include "nesting_core/cutting.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/validation.hpp"

namespace nesting {
namespace {

struct Fixture {
  NestingProjectWire project;
  SolveResultWire result;
};

// `sheets` sheets, each holding a side x side grid of 10 x 10 parts with a
// one-unit kerf between them; one part type per sheet.
Fixture grid_layout(std::uint64_t sheets, std::uint64_t side) {
  Fixture f;
  f.project.id = "bench";
  f.project.kerf = 1;
  StockSheetType stock;
  stock.id = "S";
  stock.width = side * 11;
  stock.height = side * 11;
  f.project.stock = {stock};
  f.result.project_id = "bench";
  for (std::uint64_t s = 0; s < sheets; ++s) {
    PartType part;
    part.id = "part";
    part.id.append(std::to_string(s));
    part.width = 10;
    part.height = 10;
    part.quantity = static_cast<std::uint32_t>(side * side);
    f.project.parts.push_back(part);
    SheetLayout sheet;
    sheet.sheet_index = s;
    sheet.stock_instance_index = static_cast<std::uint32_t>(s);
    sheet.stock_type_id = "S";
    sheet.width = stock.width;
    sheet.height = stock.height;
    for (std::uint64_t n = 0; n < side * side; ++n) {
      Placement p;
      p.part_type_id = part.id;
      p.part_instance_id = part.id;
      p.part_instance_id.append("#").append(std::to_string(n + 1));
      p.label = part.id;
      p.x = (n % side) * 11;
      p.y = (n / side) * 11;
      p.width = 10;
      p.height = 10;
      sheet.placements.push_back(std::move(p));
    }
    f.result.sheets.push_back(std::move(sheet));
  }
  f.result.cut_plans = layout_cut_plans(f.project, f.result.sheets);
  f.result.metrics = compute_solve_metrics(f.project, f.result.sheets, f.result.cut_plans);
  return f;
}

void BM_ValidateManySheets(benchmark::State& state) {
  const Fixture f = grid_layout(static_cast<std::uint64_t>(state.range(0)), 10);
  if (!validate_nesting_result(f.project, f.result).valid) state.SkipWithError("fixture layout is not valid");
  for (auto _ : state) benchmark::DoNotOptimize(validate_nesting_result(f.project, f.result));
  state.SetItemsProcessed(state.iterations() * state.range(0) * 100);
}
// 10,000 placements on 100 sheets must validate well under a second.
BENCHMARK(BM_ValidateManySheets)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_ValidateOneCrowdedSheet(benchmark::State& state) {
  const Fixture f = grid_layout(1, static_cast<std::uint64_t>(state.range(0)));
  if (!validate_nesting_result(f.project, f.result).valid) state.SkipWithError("fixture layout is not valid");
  for (auto _ : state) benchmark::DoNotOptimize(validate_nesting_result(f.project, f.result));
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
BENCHMARK(BM_ValidateOneCrowdedSheet)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nesting

BENCHMARK_MAIN();
