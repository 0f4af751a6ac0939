// Benchmarks of the guillotine cut plans, layout metrics and reusable-offcut
// search: a 200-part layout that cannot be cut by guillotine cuts (repeated
// pinwheels, and guillotine rows with one pinwheel in the last corner), and
// guillotine layouts of 1,000 and 10,000 parts spread over sheets of about a
// hundred parts each, and a sheet of 2,000 and 20,000 nested parts that needs
// one cut level per part.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "nesting_core/cutting.hpp"
#include "nesting_core/metrics.hpp"

namespace {

using namespace nesting;

constexpr std::uint64_t kSheetSide = 1000;
constexpr std::uint64_t kKerf = 3;

Placement make_part(std::size_t n, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) {
  Placement p;
  p.part_type_id = std::to_string(n);
  p.part_type_id.insert(p.part_type_id.begin(), 'p');
  p.part_instance_id = p.part_type_id;
  p.part_instance_id += "#1";
  p.label = p.part_type_id;
  p.x = x, p.y = y, p.width = w, p.height = h;
  return p;
}

SheetLayout make_sheet(std::uint64_t index, std::uint64_t w, std::uint64_t h) {
  SheetLayout s;
  s.sheet_index = index;
  s.stock_instance_index = static_cast<std::uint32_t>(index);
  s.stock_type_id.assign(1, 'S');
  s.width = w;
  s.height = h;
  return s;
}

void add_pinwheel(std::vector<Placement>& ps, std::uint64_t ox, std::uint64_t oy, std::uint64_t u) {
  ps.push_back(make_part(ps.size(), ox, oy, 2 * u, u));
  ps.push_back(make_part(ps.size(), ox + 2 * u, oy, u, 2 * u));
  ps.push_back(make_part(ps.size(), ox + u, oy + 2 * u, 2 * u, u));
  ps.push_back(make_part(ps.size(), ox, oy + u, u, 2 * u));
  ps.push_back(make_part(ps.size(), ox + u, oy + u, u, u));
}

// 40 pinwheels in 8 columns and 5 rows, one kerf apart: 200 parts.
SheetLayout pinwheel_grid_sheet() {
  SheetLayout s = make_sheet(0, kSheetSide, kSheetSide);
  for (std::uint64_t r = 0; r < 5; ++r)
    for (std::uint64_t c = 0; c < 8; ++c) add_pinwheel(s.placements, c * (90 + kKerf), r * (90 + kKerf), 30);
  return s;
}

// 195 guillotine cells of a 14 x 14 grid and a pinwheel in the last cell: 200 parts.
SheetLayout pinwheel_in_corner_sheet() {
  SheetLayout s = make_sheet(0, kSheetSide, kSheetSide);
  const std::uint64_t cell = 60;
  for (std::uint64_t r = 0; r < 14; ++r)
    for (std::uint64_t c = 0; c < 14; ++c)
      if (r < 13 || c < 13)
        s.placements.push_back(make_part(s.placements.size(), c * (cell + kKerf), r * (cell + kKerf), cell, cell));
  add_pinwheel(s.placements, 13 * (cell + kKerf), 13 * (cell + kKerf), cell / 3);
  return s;
}

// Guillotine sheets of 10 rows of 10 parts each (rows of varying height,
// parts of varying width), `parts` parts in total.
std::vector<SheetLayout> guillotine_layout(std::size_t parts) {
  std::mt19937_64 rng(42);
  std::vector<SheetLayout> sheets;
  std::size_t n = 0;
  while (n < parts) {
    SheetLayout s = make_sheet(sheets.size(), kSheetSide, kSheetSide);
    std::uint64_t y = 0;
    for (int row = 0; row < 10 && n < parts; ++row) {
      const std::uint64_t row_h = 80 + rng() % 18;
      std::uint64_t x = 0;
      for (int col = 0; col < 10 && n < parts; ++col) {
        const std::uint64_t w = 80 + rng() % 17;
        const std::uint64_t h = row_h - rng() % 10;
        s.placements.push_back(make_part(n++, x, y, w, h));
        x += w + kKerf;
      }
      y += row_h + kKerf;
    }
    sheets.push_back(std::move(s));
  }
  return sheets;
}

NestingProjectWire project_for(std::size_t parts) {
  NestingProjectWire project;
  project.id = "bench";
  project.kerf = kKerf;
  project.machine.allow_common_line = true;
  project.machine.cut_speed_units_per_minute = 6000;
  project.machine.pierce_time_ms = 200;
  StockSheetType stock;
  stock.id = "S";
  stock.width = kSheetSide;
  stock.height = kSheetSide;
  stock.cost_micros = 1'000'000;
  project.stock = {stock};
  for (std::size_t i = 0; i < parts; ++i) {
    PartType t;
    t.id = "p";
    t.id += std::to_string(i);
    t.width = 1;
    t.height = 1;
    t.quantity = 1;
    project.parts.push_back(std::move(t));
  }
  return project;
}

void BM_NonGuillotinePinwheelGrid200(benchmark::State& state) {
  const SheetLayout sheet = pinwheel_grid_sheet();
  for (auto _ : state) {
    SheetCutPlan plan = sheet_cut_plan(sheet, Margins{}, kKerf);
    if (plan.guillotine_feasible) state.SkipWithError("pinwheel grid planned as guillotine");
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_NonGuillotinePinwheelGrid200)->Unit(benchmark::kMillisecond);

void BM_NonGuillotinePinwheelInCorner200(benchmark::State& state) {
  const SheetLayout sheet = pinwheel_in_corner_sheet();
  for (auto _ : state) {
    SheetCutPlan plan = sheet_cut_plan(sheet, Margins{}, kKerf);
    if (plan.guillotine_feasible) state.SkipWithError("pinwheel layout planned as guillotine");
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_NonGuillotinePinwheelInCorner200)->Unit(benchmark::kMillisecond);

// The pinwheel grid with one zero-width part: the sheet is ill-formed, so the
// search cannot stop at the first failing side and relies on remembered regions.
void BM_FlawedPinwheelGrid200(benchmark::State& state) {
  SheetLayout sheet = pinwheel_grid_sheet();
  sheet.placements.back().width = 0;
  for (auto _ : state) {
    SheetCutPlan plan = sheet_cut_plan(sheet, Margins{}, kKerf);
    if (plan.guillotine_feasible) state.SkipWithError("flawed pinwheel grid planned as guillotine");
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_FlawedPinwheelGrid200)->Unit(benchmark::kMillisecond);

void BM_GuillotineLayoutCutPlans(benchmark::State& state) {
  const auto parts = static_cast<std::size_t>(state.range(0));
  const NestingProjectWire project = project_for(0);
  const std::vector<SheetLayout> sheets = guillotine_layout(parts);
  for (auto _ : state) {
    std::vector<SheetCutPlan> plans = layout_cut_plans(project, sheets);
    if (plans.empty() || !plans.front().guillotine_feasible) state.SkipWithError("guillotine layout not planned");
    benchmark::DoNotOptimize(plans);
  }
  state.counters["sheets"] = static_cast<double>(sheets.size());
}
BENCHMARK(BM_GuillotineLayoutCutPlans)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_LayoutMetrics(benchmark::State& state) {
  const auto parts = static_cast<std::size_t>(state.range(0));
  const NestingProjectWire project = project_for(parts);
  const std::vector<SheetLayout> sheets = guillotine_layout(parts);
  for (auto _ : state) benchmark::DoNotOptimize(layout_metrics(project, sheets));
}
BENCHMARK(BM_LayoutMetrics)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_ReusableWasteMetrics(benchmark::State& state) {
  const auto parts = static_cast<std::size_t>(state.range(0));
  const NestingProjectWire project = project_for(0);
  const std::vector<SheetLayout> sheets = guillotine_layout(parts);
  for (auto _ : state) benchmark::DoNotOptimize(compute_reusable_waste_metrics(project, sheets, 100, 50));
}
BENCHMARK(BM_ReusableWasteMetrics)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Parts nested like the layers of an onion, one unit thick and one kerf
// apart: a column along the left of what is left, then a row along its top,
// and so on. Each region has exactly one cut, which peels off one part, so
// the plan needs one cut level per part.
SheetLayout nested_peel_sheet(std::size_t parts) {
  const std::uint64_t side = static_cast<std::uint64_t>(parts) * (1 + kKerf) + 10;
  SheetLayout s = make_sheet(0, side, side);
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  for (std::size_t n = 0; n < parts; ++n) {
    if (n % 2 == 0) {
      s.placements.push_back(make_part(n, x, y, 1, side - y));
      x += 1 + kKerf;
    } else {
      s.placements.push_back(make_part(n, x, y, side - x, 1));
      y += 1 + kKerf;
    }
  }
  return s;
}

void BM_NestedPeelSheet(benchmark::State& state) {
  const SheetLayout sheet = nested_peel_sheet(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    SheetCutPlan plan = sheet_cut_plan(sheet, Margins{}, kKerf);
    if (!plan.guillotine_feasible || plan.cuts.size() + 1 != sheet.placements.size()) {
      state.SkipWithError("nested sheet not planned with one cut per part");
    }
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_NestedPeelSheet)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

// One crowded sheet: the plan's work per sheet as the part count grows.
void BM_GuillotineSingleSheet(benchmark::State& state) {
  const auto side = static_cast<std::uint64_t>(state.range(0));
  SheetLayout sheet = make_sheet(0, side * 13, side * 13);
  for (std::uint64_t r = 0; r < side; ++r)
    for (std::uint64_t c = 0; c < side; ++c)
      sheet.placements.push_back(make_part(sheet.placements.size(), c * 13, r * 13, 10, 10));
  for (auto _ : state) benchmark::DoNotOptimize(sheet_cut_plan(sheet, Margins{}, kKerf));
  state.counters["parts"] = static_cast<double>(side * side);
}
BENCHMARK(BM_GuillotineSingleSheet)->Arg(32)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
