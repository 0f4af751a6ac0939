// Cost of one evaluation of the Refined rectangle layout problem as orders
// grow, and the wall time of whole "quick" and "standard" Refined rectangle
// solves and of the native seed fill calls they make.
//
// BM_LayoutEvaluation: furniture orders (one 2800 x 2070 board, kerf 4) of
// 100, 1,000 and 5,000 parts under each decoder. Every iteration evaluates a
// state the cache has not seen: the previous state with two parts of
// different types exchanged and, every other step, one part turned, as the
// search's own moves do. Counter: evaluations per second.
//
// BM_LayoutEvaluationLate: the same walk with both exchanged parts and the
// turned one drawn from the last tenth of the order, as moves on the last
// sheets are. Both also count the share of items that decodes took from an
// earlier decode instead of placing them again (resumed_share).
//
// BM_RefinedQuickSolve, BM_RefinedStandardSolve: a "quick" or "standard"
// solve of a furniture order, seed 1, no time limit unless
// VELTRIX_LAYOUT_BENCH_SECONDS is set (the 5,000-part quick run and the
// standard runs are listed but filtered out by default: pass
// --benchmark_filter to run them). Counters: the solve's wall time in
// seconds, its CPU time in core-seconds and cores busy on average (the
// process's, read with getrusage), and its sheet count.
//
// BM_RefinedQuickSolveCutList: the same "quick" solve of a cabinet maker's
// cut list (cut_list_project: every line its own part type, one part each),
// where the furniture order of as many parts has about 775 types. Its parts
// are small against the board, so the one-sheet fills of its value
// corrections are maximal-spaces searches rather than skyline ones. Run at
// 500 to 5,000 lines, it shows how a solve grows with the number of part
// types. Same counters, with the nodes of all its native searches
// (native_nodes) and, as its label, a fingerprint of the refined layout;
// listed but filtered out by default.
//
// BM_SeedFillCall: the native call of one seed fill of a "quick" (profile 0)
// or "standard" (profile 1: larger block libraries) sheet search on the
// furniture order, as the search makes it (every sheet of the validated
// baseline refilled toward the sheet limit, at the base prices):
// fill mode 2 (the knapsack search over the whole order) or 3 (the iterated
// value correction, one single-sheet knapsack search after another; `passes`
// above 0 replaces its iteration limit, so one pass of a large order can be
// timed on its own). Together these two calls are nearly all of a quick
// solve's time on such orders. Counters: the call's wall time, its CPU time
// in core-seconds and cores busy on average, the native searches it ran and
// their nodes, the sheets and parts of the packing it returned, and (as its
// label) a fingerprint of its placements. The 5,000-part calls run only
// when a filter is given.
//
// BM_SeedFillCallCutList: one value correction pass (fill mode 3, passes 1,
// "quick") of the cut list at 500 to 5,000 lines: nearly all of its fills
// are maximal-spaces searches, so its cost per line shows what each such
// fill costs as the part types grow. Also the fill the quick solve of the
// cut list makes (mode 0, queue 64) at 1,000 and 5,000 lines. Same
// counters; filtered out by default.
//
// Reading the output: the fingerprints and node counts depend on the code
// alone, so a change meant to save only time must leave them as they were;
// the times and core-seconds follow the machine and its load, so two builds
// are compared in runs interleaved on the same cores (taskset).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>

#include <sys/resource.h>

#include "bench_main.hpp"
#include "generated_projects.hpp"
#include "layout/candidate_states.hpp"
#include "layout/evaluation.hpp"
#include "layout/layout_problem.hpp"
#include "nesting_refined/candidate_import.hpp"
#include "nesting_refined/portfolio.hpp"
#include "nesting_refined/solver.hpp"
#include "sheet_search/sheet_fill.hpp"
#include "sheet_search/sheet_search_apply.hpp"

namespace {

using nesting::BaselinePortfolioSettings;
using nesting::BudgetClock;
using nesting::DecoderKind;
using nesting::NestingProjectWire;
using nesting::SolveProfile;
using nesting::StopToken;
using nesting::WasteObjective;
using nesting::WasteOptimization;
namespace bench_support = nesting::bench_support;
using namespace nesting::rect_refined;

// Evaluates states of a walk from the identity order: each the previous one
// with two parts of different types at positions from `from_tenth` tenths of
// the order on exchanged and, every other step, the part at such a position
// turned.
void layout_evaluation_walk(benchmark::State& state, std::uint64_t from_tenth) {
  const auto parts = static_cast<std::uint64_t>(state.range(0));
  const auto decoder = static_cast<DecoderKind>(state.range(1));
  auto built = build_layout_problem(bench_support::furniture_project(parts), StopToken{}, nullptr, false, true,
                                    WasteOptimization{WasteObjective::MinimumMaterial, 10, 10});
  if (!built) {
    state.SkipWithError("the order did not build");
    return;
  }
  const LayoutProblem& problem = **built;
  const std::uint64_t n = problem.parts().size();
  LayoutState s;
  s.order.resize(n);
  std::iota(s.order.begin(), s.order.end(), 0);
  s.rotations.assign(n, 0);
  s.directives.assign(n, PlacementDirective::none());
  s.stock_order = {0};
  s.decoder = decoder;
  std::mt19937_64 rng(7);
  std::uint64_t step = 0;
  std::uint64_t placed = 0;
  const std::uint64_t first = n * from_tenth / 10;
  const auto draw = [&] { return first + rng() % (n - first); };
  for (auto _ : state) {
    std::uint64_t a = draw();
    std::uint64_t b = draw();
    while (problem.part_group_of()[s.order[a]] == problem.part_group_of()[s.order[b]]) b = draw();
    std::swap(s.order[a], s.order[b]);
    if (++step % 2 == 0) {
      const std::uint64_t p = from_tenth == 0 ? rng() % n : s.order[draw()];
      if (problem.parts()[p].rotation_allowed) s.rotations[p] ^= 1;
    }
    const LayoutEvaluation e = layout_problem_evaluate(problem, s);
    placed += e.objective.placed_part_count;
    benchmark::DoNotOptimize(e.objective);
  }
  state.counters["evaluations_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
  const LayoutEvaluationCounts counts = layout_evaluation_counts(problem);
  state.counters["decodes"] = static_cast<double>(counts.decoder_evaluations);
  state.counters["placed_mean"] =
      state.iterations() == 0 ? 0.0 : static_cast<double>(placed) / static_cast<double>(state.iterations());
  const std::uint64_t decoded = counts.decoded_items;
  state.counters["resumed_share"] =
      decoded == 0 ? 0.0 : static_cast<double>(counts.resumed_items) / static_cast<double>(decoded);
  // The memory of a kept trail, its shared sheets counted in full.
  std::size_t trail_bytes = 0;
  for (const auto& trail : recent_decode_trails(problem))
    trail_bytes = std::max(trail_bytes, decode_trail_bytes(*trail));
  state.counters["trail_kib_max"] = static_cast<double>(trail_bytes) / 1024.0;
}

void BM_LayoutEvaluation(benchmark::State& state) { layout_evaluation_walk(state, 0); }
BENCHMARK(BM_LayoutEvaluation)
    ->ArgsProduct({{100, 1000, 5000}, {0, 1, 2}})
    ->ArgNames({"parts", "decoder"})
    ->Unit(benchmark::kMillisecond);

void BM_LayoutEvaluationLate(benchmark::State& state) { layout_evaluation_walk(state, 9); }
BENCHMARK(BM_LayoutEvaluationLate)
    ->ArgsProduct({{100, 1000, 5000}, {0, 1, 2}})
    ->ArgNames({"parts", "decoder"})
    ->Unit(benchmark::kMillisecond);

// A fingerprint of placements (FNV-1a over their values, in order), shown
// as a run's label: equal fingerprints before and after a speed-up show the
// same packing.
struct Fingerprint {
  std::uint64_t value = 0xcbf29ce484222325ULL;
  void mix(std::uint64_t v) {
    for (int k = 0; k < 8; ++k) {
      value ^= (v >> (8 * k)) & 0xffU;
      value *= 0x100000001b3ULL;
    }
  }
  void label(benchmark::State& state) const {
    char text[32];
    std::snprintf(text, sizeof text, "layout %016llx", static_cast<unsigned long long>(value));
    state.SetLabel(text);
  }
};

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void refined_solve(benchmark::State& state, SolveProfile profile,
                   NestingProjectWire (*make_project)(std::uint64_t) = bench_support::furniture_project) {
  const auto parts = static_cast<std::uint64_t>(state.range(0));
  const char* limit = std::getenv("VELTRIX_LAYOUT_BENCH_SECONDS");
  const std::uint64_t seconds = limit == nullptr || *limit == '\0' ? 0 : std::strtoull(limit, nullptr, 10);
  const NestingProjectWire project = make_project(parts);
  for (auto _ : state) {
    RefinedRectangleRequest request;
    request.project = project;
    request.profile = profile;
    request.seed = 1;
    if (seconds != 0) request.stop.deadline = BudgetClock::now() + std::chrono::seconds(seconds);
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    auto solved = solve_refined_rectangles(std::move(request));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = process_cpu_seconds() - cpu_start;
    if (!solved) {
      state.SkipWithError(describe(solved.error()).c_str());
      return;
    }
    state.counters["solve_s"] = took;
    state.counters["cpu_s"] = cpu;
    state.counters["cores"] = took > 0.0 ? cpu / took : 0.0;
    state.counters["sheets"] = static_cast<double>(solved->refined.metrics.used_sheet_count);
    state.counters["sheet_road"] = solved->sheet_search_road ? 1.0 : 0.0;
    state.counters["native_nodes"] = static_cast<double>(solved->diagnostics.native_knapsack_nodes);
    // Of the refined layout: sheet, part, corner, size and turn.
    Fingerprint fingerprint;
    for (const nesting::SheetLayout& sheet : solved->refined.sheets)
      for (const nesting::Placement& p : sheet.placements) {
        fingerprint.mix(sheet.sheet_index);
        for (const char c : p.part_instance_id) fingerprint.mix(static_cast<unsigned char>(c));
        for (const std::uint64_t v : {p.x, p.y, p.width, p.height, static_cast<std::uint64_t>(p.rotated)})
          fingerprint.mix(v);
      }
    fingerprint.label(state);
  }
}

void BM_RefinedQuickSolve(benchmark::State& state) { refined_solve(state, SolveProfile::Quick); }
void BM_RefinedStandardSolve(benchmark::State& state) { refined_solve(state, SolveProfile::Standard); }
BENCHMARK(BM_RefinedQuickSolve)->Arg(1000)->Arg(5000)->ArgName("parts")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RefinedStandardSolve)->Arg(1000)->Arg(5000)->ArgName("parts")->Iterations(1)->Unit(benchmark::kSecond);

void BM_RefinedQuickSolveCutList(benchmark::State& state) {
  refined_solve(state, SolveProfile::Quick, bench_support::cut_list_project);
}
BENCHMARK(BM_RefinedQuickSolveCutList)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->ArgName("lines")->Iterations(1)->Unit(benchmark::kSecond);

void seed_fill_call(benchmark::State& state, NestingProjectWire (*make_project)(std::uint64_t)) {
  const auto mode = static_cast<SheetFillMode>(state.range(0));
  const auto parts = static_cast<std::uint64_t>(state.range(1));
  const auto passes = static_cast<std::uint64_t>(state.range(2));
  const SolveProfile profile = state.range(3) == 0 ? SolveProfile::Quick : SolveProfile::Standard;
  const NestingProjectWire project = make_project(parts);
  const std::optional<SheetSearchInput> input = sheet_search_input(project);
  const RefinedRectangleRequest defaults;
  BaselinePortfolioSettings portfolio_settings;
  portfolio_settings.stop_at_first_success = true;
  const std::optional<CandidateLayout> baseline =
      best_baseline(nesting::run_baseline_portfolio(project, portfolio_settings).baselines, project,
                    defaults.waste.minimum_reusable_width, defaults.waste.minimum_reusable_height);
  auto built = build_layout_problem(project, StopToken{}, nullptr, true, true, defaults.waste);
  if (!input || !baseline || !built) {
    state.SkipWithError("the order did not build");
    return;
  }
  const LayoutProblem& layout_problem = **built;
  const std::optional<ImportedState> imported = validate_candidate_layout(layout_problem, *baseline);
  if (!imported || !imported->second.layout) {
    state.SkipWithError("the baseline did not validate");
    return;
  }
  std::vector<std::uint8_t> flips;
  for (const bool turned : input->turned) flips.push_back(turned ? 1 : 0);
  const std::size_t sheets = imported->second.layout->sheets.size();
  const auto problem = make_sheet_search_problem(layout_problem, input->items, std::move(flips), input->bin_width,
                                                 input->bin_height, profile, sheets, std::nullopt);
  const SheetSearchState seed{imported->first, std::nullopt, imported->second.objective, imported->second.layout,
                              std::make_shared<const std::vector<double>>(problem->base_prices())};
  std::optional<FillNativeCall> call = fill_native_call(*problem, seed, seed_fill_request(*problem, mode, sheets));
  if (!call) {
    state.SkipWithError("the seed fill was refused");
    return;
  }
  if (passes != 0 && mode == SheetFillMode::IteratedCorrection) call->iteration_limit = passes;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    const FillNativeAnswer answer = answer_fill_call(*problem, *call);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = process_cpu_seconds() - cpu_start;
    if (!answer.result) {
      state.SkipWithError(answer.failure.c_str());
      return;
    }
    std::uint32_t bins = 0;
    // Of the placements: bin, item type, corner and turn.
    Fingerprint fingerprint;
    for (const NativeRectPlacement& p : answer.result->patterns) {
      bins = std::max(bins, p.bin + 1);
      for (const std::int64_t v : {static_cast<std::int64_t>(p.bin), static_cast<std::int64_t>(p.item_type), p.x, p.y,
                                   static_cast<std::int64_t>(p.rotated)})
        fingerprint.mix(static_cast<std::uint64_t>(v));
    }
    state.counters["call_s"] = took;
    state.counters["cpu_s"] = cpu;
    state.counters["cores"] = took > 0.0 ? cpu / took : 0.0;
    state.counters["searches"] = static_cast<double>(answer.result->calls);
    state.counters["nodes"] = static_cast<double>(answer.result->nodes);
    state.counters["sheets"] = static_cast<double>(bins);
    state.counters["placed"] = static_cast<double>(answer.result->patterns.size());
    fingerprint.label(state);
  }
}
void BM_SeedFillCall(benchmark::State& state) { seed_fill_call(state, bench_support::furniture_project); }
BENCHMARK(BM_SeedFillCall)
    ->Args({2, 1000, 0, 0})
    ->Args({3, 1000, 0, 0})
    ->Args({2, 5000, 0, 0})
    ->Args({3, 5000, 1, 0})
    ->Args({3, 5000, 1, 1})
    ->ArgNames({"mode", "parts", "passes", "profile"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_SeedFillCallCutList(benchmark::State& state) { seed_fill_call(state, bench_support::cut_list_project); }
BENCHMARK(BM_SeedFillCallCutList)
    ->Args({0, 1000, 0, 0})
    ->Args({0, 5000, 0, 0})
    ->Args({3, 500, 1, 0})
    ->Args({3, 1000, 1, 0})
    ->Args({3, 2000, 1, 0})
    ->Args({3, 5000, 1, 0})
    ->ArgNames({"mode", "lines", "passes", "profile"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // The solves take minutes: the 5,000-part quick one, the standard ones,
  // the cut lists and the 5,000-part and cut-list seed fill calls run only
  // when a filter is given.
  return nesting::bench_support::run_benchmarks_with_default_filter(
      argc, argv,
      "-BM_RefinedQuickSolve/parts:5000|BM_RefinedStandardSolve|BM_RefinedQuickSolveCutList|BM_SeedFillCall/mode:./"
      "parts:5000|BM_SeedFillCallCutList");
}
