// Our three PackingSolver executables run through the service's own run
// functions (the selected-algorithm road: verified executable, exchange
// files, supervised child, certificate import and validation) on generated
// orders, at each profile, without a time limit: the profile's work budget
// ends the run.
//
// Per order: the sheets or containers of the run against the area or volume
// bound, against the Refined solver of the same family given the run's own
// wall time (orders of several stock types: the material cost against the
// Refined solver's; their bound is in sheets of the largest stock type), the run's wall time, and whether the imported layout passes the
// independent validator again (`revalid`; for polygons also the snapped
// coordinate count, which must be 0). A closing table sums each family and
// profile.
//
// Cancel: a strong run on a large order is cancelled after 300 ms; the
// counter `cancel_ms` is the time from setting the flag until the run
// returned, that is until the supervisor had killed and reaped the child.
//
// The default run covers quick and standard; `--full` (taken out of the
// arguments before the benchmark library reads them) adds strong and the
// larger orders. Pick parts with --benchmark_filter, e.g.
// `--benchmark_filter=Rectangle`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "box_orders.hpp"
#include "generated_projects.hpp"
#include "nesting_core/validation.hpp"
#include "nesting_irregular/result_validation.hpp"
#include "nesting_refined/solver.hpp"
#include "nesting_refined_irregular/solve.hpp"
#include "nesting_service/services/packing_solver_runtime.hpp"
#include "nesting_service/services/packingsolver_box.hpp"
#include "nesting_service/services/packingsolver_rectangle.hpp"
#include "packing_box/validation.hpp"
#include "packing_box_refined/solve.hpp"
#include "polygon_orders.hpp"

namespace {

using namespace nesting;
using Clock = std::chrono::steady_clock;

// Has to be final before register_all, because the order lists are built once there for their
// length and again inside each benchmark, where the order index is looked up. Both builds must
// give the same list.
bool full_run = false;

// The three macros must be defined by the build, otherwise the file does not compile.
const std::filesystem::path kRectangleExecutable = PACKINGSOLVER_RECTANGLE;
const std::filesystem::path kBoxExecutable = PACKINGSOLVER_BOX;
const std::filesystem::path kIrregularExecutable = PACKINGSOLVER_IRREGULAR;

// The directory is created on the first call and the same path is returned afterwards. The process
// id in its name keeps two benchmark processes running at once out of each other's exchange files.
// main removes it at the end.
std::filesystem::path work_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("packingsolver-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// kProfiles and kProfileNames run in parallel: the second benchmark argument, also kept in
// Row::profile, indexes both. Without `--full` only the first two entries are registered, so
// strong has to stay last.
constexpr SolveProfile kProfiles[] = {SolveProfile::Quick, SolveProfile::Standard, SolveProfile::Strong};
constexpr const char* kProfileNames[] = {"quick", "standard", "strong"};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Percentage by which `used` exceeds `reference`: 12 against 10 gives 20, 9 against 10 gives -10.
// The values become doubles before the subtraction, because the unsigned difference would wrap
// when fewer are used. A reference of 0 yields 0 instead of a division by zero.
double above(std::uint64_t used, std::uint64_t reference) {
  return reference == 0 ? 0.0
                        : 100.0 * (static_cast<double>(used) - static_cast<double>(reference)) /
                              static_cast<double>(reference);
}

// One line of the closing table.
struct Row {
  // The benchmarks initialise the first four fields by position, so family, order, profile and
  // bound must keep this order.
  std::string family;
  std::string order;
  int profile = 0;
  std::uint64_t bound = 0;
  std::uint64_t executable = 0;  // 0: the run failed
  std::uint64_t refined = 0;     // 0: the Refined solve failed
  double seconds = 0.0;
  bool revalid = false;
  // Orders of several stock types are compared by material cost (micros),
  // the first measure of both solvers there, not by their sheet counts.
  bool by_cost = false;
  // Only BM_Rectangle fills the two costs. For boxes and polygons they stay 0 and are not read,
  // since by_cost stays false there.
  std::uint64_t executable_cost = 0;
  std::uint64_t refined_cost = 0;
  // Costs of 1,100 against 1,000 give 10 percent, whatever the sheet counts are.
  double versus_refined() const {
    return by_cost ? above(executable_cost, refined_cost) : above(executable, refined);
  }
};
// A benchmark appends its row after both solvers have run. If the executable's run fails, the
// benchmark returns early and the order does not appear in the table.
std::vector<Row> rows;

// ---------------------------------------------------------------- rectangles

struct RectangleOrder {
  std::string name;
  NestingProjectWire project;
};

// The position in this list is the benchmark's `order` argument.
std::vector<RectangleOrder> rectangle_orders() {
  std::vector<RectangleOrder> orders;
  for (std::uint64_t n : {60, 119, 250}) orders.push_back({"furniture-" + std::to_string(n), bench_support::furniture_project(n)});
  for (std::uint64_t n : {60, 120, 250}) orders.push_back({"two-boards-" + std::to_string(n), bench_support::generated_project(n)});
  // The larger orders go at the end so that indices 0 to 5 mean the same order with and without
  // `--full`.
  if (full_run)
    for (std::uint64_t n : {500, 1000}) orders.push_back({"furniture-" + std::to_string(n), bench_support::furniture_project(n)});
  return orders;
}

// Sheets of the largest usable area (parts and sheets grown by the kerf)
// that the part area needs at least.
std::uint64_t rectangle_area_bound(const NestingProjectWire& p) {
  // Summed in 128 bits, because area times quantity over all parts may exceed 64 bits.
  unsigned __int128 parts = 0, sheet = 0;
  for (const PartType& part : p.parts)
    parts += static_cast<unsigned __int128>(part.width + p.kerf) * (part.height + p.kerf) * part.quantity;
  // A row of n parts needs only n - 1 kerfs, so growing each part by one kerf is balanced by
  // growing the sheet by one as well. A width of 1000 with margins of 10 on both sides and a kerf
  // of 4 counts as 984. Taking the largest sheet type keeps the result a lower bound for mixed
  // stock.
  for (const StockSheetType& s : p.stock)
    sheet = std::max<unsigned __int128>(sheet, static_cast<unsigned __int128>(s.width - s.margins.left - s.margins.right + p.kerf) *
                                                   (s.height - s.margins.top - s.margins.bottom + p.kerf));
  // Rounds up: a part area of 25 on sheets of 10 gives (25 + 9) / 10 = 3. Without any stock the
  // bound is 0.
  return sheet == 0 ? 0 : static_cast<std::uint64_t>((parts + sheet - 1) / sheet);
}

// Sheets of a complete layout that the validator accepts; 0 otherwise.
std::uint64_t complete_sheets(const NestingProjectWire& p, const SolveResultWire& r) {
  // A layout that leaves parts out could look better by using fewer sheets, so it counts as 0,
  // which print_table keeps out of the totals.
  if (!r.unplaced_part_ids.empty() || !validate_nesting_result(p, r).valid) return 0;
  return r.metrics.used_sheet_count;
}

// The Refined solve's sheets and material cost (0, 0 when it failed).
std::pair<std::uint64_t, std::uint64_t> refined_rectangle_sheets(const NestingProjectWire& p, SolveProfile profile,
                                                                 double seconds) {
  rect_refined::RefinedRectangleRequest request;
  request.project = p;
  request.profile = profile;
  request.seed = 1;
  // The deadline is a point in time, not a duration, so it is computed right before the solve. The
  // cast is needed because fractional seconds do not convert implicitly to the clock's ticks.
  request.stop.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  request.waste = WasteOptimization{WasteObjective::MinimumMaterial, 0, 0};
  auto solved = rect_refined::solve_refined_rectangles(std::move(request));
  if (!solved) return {0, 0};
  return {complete_sheets(p, solved->refined), solved->refined.metrics.material_cost_micros};
}

// The executable runs first because its wall time becomes the Refined solver's time limit. The
// Refined solve stands after the state loop, so its time does not enter the time the benchmark
// library reports.
void BM_Rectangle(benchmark::State& state) {
  const auto orders = rectangle_orders();
  const RectangleOrder& order = orders.at(static_cast<std::size_t>(state.range(0)));
  const int profile = static_cast<int>(state.range(1));
  Row row{"rectangle", order.name, profile, rectangle_area_bound(order.project)};
  for (auto _ : state) {
    const auto start = Clock::now();
    // An empty StopToken carries neither a cancel flag nor a deadline, so the profile's work
    // budget alone ends the run.
    auto run = run_packingsolver_rectangle(order.project, kRectangleExecutable, work_dir(), kProfiles[profile], StopToken{});
    // Read before the layout is validated again, so that the bench's own checks do not lengthen
    // the Refined solver's limit.
    row.seconds = seconds_since(start);
    if (!run) {
      state.SkipWithError(run.error().message.c_str());
      return;
    }
    row.revalid = validate_nesting_result(order.project, run->layout).valid;
    row.executable = complete_sheets(order.project, run->layout);
    row.executable_cost = run->layout.metrics.material_cost_micros;
  }
  // The Refined solver gets at least half a second: a run of 0.1 s still allows it 0.5 s, while a
  // run of 8 s allows it 8 s.
  std::tie(row.refined, row.refined_cost) =
      refined_rectangle_sheets(order.project, kProfiles[profile], std::max(row.seconds, 0.5));
  // Sheets of different sizes and prices cannot be compared by count, so orders with more than one
  // stock type switch to cost and are left out of the totals.
  row.by_cost = order.project.stock.size() > 1;
  state.counters["sheets"] = static_cast<double>(row.executable);
  state.counters["area_bound"] = static_cast<double>(row.bound);
  state.counters["refined"] = static_cast<double>(row.refined);
  state.counters["cost"] = static_cast<double>(row.executable_cost);
  state.counters["refined_cost"] = static_cast<double>(row.refined_cost);
  state.counters["vs_refined_pct"] = row.versus_refined();
  state.counters["revalid"] = row.revalid ? 1.0 : 0.0;
  state.counters["stock_types"] = static_cast<double>(order.project.stock.size());
  rows.push_back(row);
}

// --------------------------------------------------------------------- boxes

struct BoxOrder {
  std::string name;
  BoxProject project;
};

// Classes 2 and 3 are appended last, which keeps indices 0 to 11 (six classes, two sizes each)
// unchanged under `--full`.
std::vector<BoxOrder> box_orders() {
  std::vector<BoxOrder> orders;
  for (int cls : {1, 4, 5, 6, 7, 8})
    for (std::uint64_t n : {50, 100}) orders.push_back({"class-" + std::to_string(cls) + "-" + std::to_string(n), box_orders::generated_order(cls, n, 1)});
  if (full_run)
    for (int cls : {2, 3})
      for (std::uint64_t n : {50, 100}) orders.push_back({"class-" + std::to_string(cls) + "-" + std::to_string(n), box_orders::generated_order(cls, n, 1)});
  return orders;
}

std::uint64_t refined_box_containers(const BoxProject& p, SolveProfile profile, double seconds) {
  RefinedBoxRequest parameters;
  parameters.project = p;
  parameters.profile = profile;
  parameters.seed = 1;
  parameters.stop.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const auto result = solve_refined_box(std::move(parameters));
  // Counts only a layout that is complete and has passed validation; otherwise the 0 marks the
  // order as not solved.
  if (!result || !result->refined.validation.valid || !result->refined.complete)
    return 0;
  return result->refined.metrics.used_containers;
}

// Works in the same order as BM_Rectangle: the executable inside the timed loop, then the Refined
// solver outside it with the measured time.
void BM_Box(benchmark::State& state) {
  const auto orders = box_orders();
  const BoxOrder& order = orders.at(static_cast<std::size_t>(state.range(0)));
  const int profile = static_cast<int>(state.range(1));
  Row row{"box", order.name, profile, box_orders::lower_bound(order.project)};
  for (auto _ : state) {
    const auto start = Clock::now();
    // The flag is new and nobody sets it, so this run is not cancelled.
    auto run = run_packingsolver_box(kBoxExecutable, work_dir(), order.project, kProfiles[profile], 0,
                                     std::make_shared<std::atomic<bool>>(false));
    row.seconds = seconds_since(start);
    if (!run) {
      state.SkipWithError(run.error().message.c_str());
      return;
    }
    const BoxResult& r = run->result;
    row.revalid = validate_box_result(order.project, r, true).valid;
    // An incomplete or rejected result counts as 0 containers, so it cannot pass for a saving.
    row.executable = r.complete && row.revalid ? r.metrics.used_containers : 0;
  }
  row.refined = refined_box_containers(order.project, kProfiles[profile], std::max(row.seconds, 0.5));
  state.counters["containers"] = static_cast<double>(row.executable);
  state.counters["volume_bound"] = static_cast<double>(row.bound);
  state.counters["refined"] = static_cast<double>(row.refined);
  state.counters["vs_refined_pct"] = above(row.executable, row.refined);
  state.counters["revalid"] = row.revalid ? 1.0 : 0.0;
  rows.push_back(row);
}

// ------------------------------------------------------------------ polygons

std::vector<std::uint64_t> polygon_sizes() {
  // The extra size stands last, so indices 0 to 2 keep their meaning under `--full`.
  return full_run ? std::vector<std::uint64_t>{20, 40, 80, 120} : std::vector<std::uint64_t>{20, 40, 80};
}

void BM_Polygon(benchmark::State& state) {
  const std::uint64_t parts = polygon_sizes().at(static_cast<std::size_t>(state.range(0)));
  const int profile = static_cast<int>(state.range(1));
  const IrregularNestingProject project = polygon_orders::order(parts, 1);
  // The bound starts at 0 here, unlike in the other families, because area_bound needs the metrics
  // of a finished layout. The loop fills it in.
  Row row{"polygon", project.id, profile, 0};
  std::uint64_t snapped = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto run = run_packingsolver_irregular(kIrregularExecutable, work_dir(), project, kProfiles[profile], 1,
                                           std::make_shared<std::atomic<bool>>(false), BudgetDeadline{});
    row.seconds = seconds_since(start);
    if (!run) {
      state.SkipWithError(run.error().message.c_str());
      return;
    }
    const IrregularSolveResult& r = run->result;
    row.revalid = validate_irregular_result(project, r).valid;
    snapped = run->snapped_coordinate_count;
    row.bound = polygon_orders::area_bound(r.metrics, project.stock[0]);
    // The sheet count is used only when all ordered parts are placed and the validator accepts the
    // layout.
    row.executable = r.metrics.placed_part_count == parts && row.revalid ? r.metrics.used_sheet_count : 0;
  }
  IrregularRefinedRequest request;
  request.project = project;
  request.profile = kProfiles[profile];
  request.seed = 1;
  request.stop.deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(row.seconds, 0.5)));
  // A Refined layout that places fewer parts than ordered leaves row.refined at 0, the same mark
  // as a failed solve.
  if (auto refined = solve_refined_irregular(std::move(request));
      refined && refined->refined.result.metrics.placed_part_count == parts)
    row.refined = refined->refined.result.metrics.used_sheet_count;
  state.counters["sheets"] = static_cast<double>(row.executable);
  state.counters["area_bound"] = static_cast<double>(row.bound);
  state.counters["refined"] = static_cast<double>(row.refined);
  state.counters["vs_refined_pct"] = above(row.executable, row.refined);
  state.counters["revalid"] = row.revalid ? 1.0 : 0.0;
  state.counters["snapped"] = static_cast<double>(snapped);
  rows.push_back(row);
}

// -------------------------------------------------------------------- cancel

// Runs `start` on a thread with a fresh flag, sets the flag after 300 ms and
// reports the milliseconds from then until the run returned.
template <class Start>
void measure_cancel(benchmark::State& state, Start start) {
  // Keeps the slowest cancel over all iterations rather than the average. It starts at 0, so a run
  // that returns before the flag is set, which gives a negative difference, reports 0.
  double worst = 0.0;
  for (auto _ : state) {
    // Each iteration needs its own flag, since the previous one is already set and would stop the
    // next run at once.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // Written by the thread and read here only after join, which orders the two accesses without a
    // lock.
    Clock::time_point returned{};
    std::thread run([&] {
      start(flag);
      returned = Clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Taken before the store, so the measured time includes setting the flag.
    const auto cancelled = Clock::now();
    flag->store(true);
    run.join();
    worst = std::max(worst, std::chrono::duration<double, std::milli>(returned - cancelled).count());
  }
  state.counters["cancel_ms"] = worst;
}

void BM_CancelRectangle(benchmark::State& state) {
  // The order must be large enough to be still running after 300 ms, otherwise there is nothing
  // left to cancel. The project is captured by reference, which holds because measure_cancel joins
  // its thread before it returns.
  const NestingProjectWire project = bench_support::furniture_project(1000);
  measure_cancel(state, [&](std::shared_ptr<std::atomic<bool>> flag) {
    (void)run_packingsolver_rectangle(project, kRectangleExecutable, work_dir(), SolveProfile::Strong,
                                      StopToken{flag, std::nullopt});
  });
}

void BM_CancelBox(benchmark::State& state) {
  const BoxProject project = box_orders::generated_order(5, 200, 1);
  measure_cancel(state, [&](std::shared_ptr<std::atomic<bool>> flag) {
    (void)run_packingsolver_box(kBoxExecutable, work_dir(), project, SolveProfile::Strong, 0, flag);
  });
}

void BM_CancelPolygon(benchmark::State& state) {
  const IrregularNestingProject project = polygon_orders::order(120, 1);
  measure_cancel(state, [&](std::shared_ptr<std::atomic<bool>> flag) {
    (void)run_packingsolver_irregular(kIrregularExecutable, work_dir(), project, SolveProfile::Strong, 1, flag,
                                      BudgetDeadline{});
  });
}

void register_all() {
  const int profiles = full_run ? 3 : 2;
  // One iteration per benchmark, as each is a whole solve and adds one row to the table. Real time
  // is reported because the work happens in a child process, which this process's CPU time would
  // miss.
  const auto add = [](const char* name, auto fn, std::size_t orders, int profiles) {
    for (int profile = 0; profile < profiles; ++profile)
      for (std::size_t k = 0; k < orders; ++k)
        benchmark::RegisterBenchmark(name, fn)
            ->Args({static_cast<std::int64_t>(k), profile})
            ->ArgNames({"order", "profile"})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
  };
  // The lists are built here only for their length; each benchmark builds its list again and picks
  // its order by index.
  add("BM_Rectangle", BM_Rectangle, rectangle_orders().size(), profiles);
  add("BM_Box", BM_Box, box_orders().size(), profiles);
  add("BM_Polygon", BM_Polygon, polygon_sizes().size(), profiles);
  using Fn = void (*)(benchmark::State&);
  // The cancel benchmarks are registered with or without `--full`, and always use the strong
  // profile.
  const std::pair<const char*, Fn> cancels[] = {
      {"BM_CancelRectangle", BM_CancelRectangle}, {"BM_CancelBox", BM_CancelBox}, {"BM_CancelPolygon", BM_CancelPolygon}};
  for (const auto& [name, fn] : cancels)
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

void print_table() {
  // There are no rows when the filter selects only cancel benchmarks or when every selected run
  // failed.
  if (rows.empty()) return;
  std::printf("\n%-9s %-18s %-8s %6s %6s %7s %8s %8s %7s\n", "family", "order", "profile", "bound", "exe", "refined",
              "exe-gap", "vs-ref", "secs");
  // Keyed by family and profile, so the closing lines come out sorted by family name and then from
  // quick to strong.
  std::map<std::pair<std::string, int>, Row> totals;
  for (const Row& r : rows) {
    std::printf("%-9s %-18s %-8s %6llu %6llu %7llu %7.1f%% %7.1f%% %7.2f%s%s\n", r.family.c_str(), r.order.c_str(),
                kProfileNames[r.profile], static_cast<unsigned long long>(r.bound),
                static_cast<unsigned long long>(r.executable), static_cast<unsigned long long>(r.refined),
                above(r.executable, r.bound), r.versus_refined(), r.seconds, r.by_cost ? " (vs-ref by cost)" : "",
                r.revalid ? "" : " INVALID");
    // Totals over orders both solved completely, in sheets, of one stock type.
    if (r.executable == 0 || r.refined == 0 || r.by_cost) continue;
    // The first access creates a zeroed row, to which only the bound, the two counts and the
    // seconds are added.
    Row& t = totals[{r.family, r.profile}];
    t.bound += r.bound;
    t.executable += r.executable;
    t.refined += r.refined;
    t.seconds += r.seconds;
  }
  // The percentages below are taken from the sums, so large orders weigh more: 2 against 1 and 10
  // against 10 sheets give 12 against 11, about 9 percent, not the mean of 100 and 0.
  std::printf("\ntotals over orders of one stock type that both solved completely:\n");
  for (const auto& [key, t] : totals)
    std::printf("%-9s %-8s bound %5llu  executable %5llu (%.1f%% above bound, %+.1f%% against Refined %llu)  %.1f s\n",
                key.first.c_str(), kProfileNames[key.second], static_cast<unsigned long long>(t.bound),
                static_cast<unsigned long long>(t.executable), above(t.executable, t.bound),
                above(t.executable, t.refined), static_cast<unsigned long long>(t.refined), t.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  // Starts with argv[0], because the benchmark library expects the program name in first place.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--full") full_run = true;
    else args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  // Must follow the loop above, since registration reads full_run, and must precede the run below.
  register_all();
  // Initialize removes the library's own options and lowers `count`. Anything left over is an
  // unknown argument and ends the program before a benchmark has run or the work directory exists.
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_table();
  // If no benchmark has asked for the directory, this call creates it and removes it again.
  std::filesystem::remove_all(work_dir());
  return 0;
}
