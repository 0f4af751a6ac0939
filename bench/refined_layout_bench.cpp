// Cost of one evaluation of the Refined rectangle layout problem as orders
// grow, and the wall time of whole "quick" and "standard" Refined rectangle
// solves.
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
// cut list (cut_list_project: every line its own part type, one part each;
// the quick solve lays 5,000 lines on 143 boards), where the furniture order
// of as many parts has about 775 types. Its parts are small against the board, so the
// one-sheet fills of its value corrections are maximal-spaces searches
// rather than skyline ones. Run at 500 to 5,000 lines, it shows how a solve
// grows with the number of part types. Same counters, with the nodes of all
// its native searches (native_nodes) and, as its label, a fingerprint of the
// refined layout; listed but filtered out by default.
//
// Figures (three cores by taskset, on a shared 8-core machine at load
// average 8 to 15): 1,000 lines 53-64 s, 152-182 core-s, 31 sheets, 1.97
// million native nodes, layout e5572781b6afcf4d; 5,000 lines 707-774 s,
// 2,029-2,173 core-s, 143 sheets, 11.1 million native nodes, layout
// 72fda1e5fd9c27bc. Per node that is about 80 core-us at 1,000 lines and
// 195 at 5,000: 5.7 times the nodes and 2.4 times the cost of a node for 5
// times the lines. Nearly all of it is the maximal-spaces searches of the
// seed fill, one value correction pass at queue 64 (BM_SeedFillCallCutList,
// mode 0): at 1,000 lines 1.71 million nodes in 31 searches, 132-145
// core-s. What grows with the lines is the node count and the work of a
// greedy step, not the reads of per-type data (a node's copies placed, the
// reachable-length tables and their checks stay within a few percent of the
// time):
//  - one search per sheet, and the searches of the last sheets, which the
//    correction leaves the small parts, place more blocks and so make more
//    nodes and longer completions; once a node has at most 100 types left
//    every candidate has its child: at 1,000 lines the search of the last
//    157 types alone makes 338,000 nodes of 60 greedy steps each, a third
//    of the time;
//  - a greedy step bounds every live shape that fits its space with a key
//    of at least the best score over (1/2)^alpha, and with more types the
//    1,024-block library holds only one-part blocks of many small shapes:
//    per step (mode 3 passes) the scan by key meets 49 shapes at 1,000
//    lines, 111 at 2,000 and 173 at 5,000 (up to 270 in the searches of its
//    middle sheets) and bounds 33, 72 and 133 of them; with the final best
//    score known from the start a step would still bound 45 of the 52
//    fitting shapes it bounds at 2,000 lines.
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
// label) a fingerprint of its placements, equal before and after a change
// that must not alter the packing. The
// 5,000-part calls run only when a filter is given.
//
// BM_SeedFillCallCutList: one value correction pass (fill mode 3, passes 1,
// "quick") of the cut list at 500 to 5,000 lines: nearly all of its fills
// are maximal-spaces searches, so its cost per line shows what each such
// fill costs as the part types grow. Also the fill the quick solve of the
// cut list makes (mode 0, queue 64) at 1,000 and 5,000 lines. Same
// counters; filtered out by default. Fingerprints and nodes: mode 3 at 500
// lines 90fa55da0f34f632 / 177,664, 1,000 4e4d50d524ed1b60 / 479,880, 2,000
// 6150587a8128b94c / 1,046,530; mode 0 at 1,000 lines 271b5462c5adaa88 /
// 1.71 million (46-50 s, 132-145 core-s on three cores at load 12 to 18;
// once the greedy step read its places in the lists of shapes from tables
// by length, 132-160 core-s, mean 143, on two cores at load 7 to 14,
// against 134-174, mean 152, before on the same cores). Mode 3 at 500
// lines makes 5.4 million greedy steps: 58 % scan the shapes by key (met
// 36, bounded 20, measured 7 a step), 42 % are small spaces taken by width
// (27 fitting shapes a step, 2.5 measured). Once a small space's shapes
// were bounded first by their keys alone (only those that may still win
// then bounded by contact and usable area), and the powers' fractional
// parts by Bernoulli's inequality: shape bounds 122 to 97 million,
// usable-area bounds 85 to 48 million, shapes weighed 21.8 to 17.8
// million; one core each, side by side, swapped, four rounds at load 5 to
// 13: 500 lines 11.0-14.7 core-s, mean 12.7, against 11.7-14.8, mean 13.3
// (-5 %); 1,000 lines 25.8-33.9, mean 30.0, against 26.5-35.5, mean 31.2
// (-4 %). The 1,000-line quick solve did not change within the noise
// (68-71 s, 133-139 core-s on two cores either way): its fills (mode 0)
// are mostly large spaces scanned by key, where the shape bounds (22 % of
// the time) and the scan by key (17 %) carry the cost, and neither the
// order in which a step measures its shapes (with the final best score
// known from the start it bounds nearly as many) nor where the bounds'
// facts lie in memory changes that. Counted per greedy step of the search's
// own thread in the mode-0 fill at 1,000 lines: 52 shapes met in the scan by
// key, 20 of them fitting, 32 shapes bounded (2/3 of them turned away by the
// contact part of the bound alone, 1.7 more by the usable area), 8 measured,
// 4 weighed; the walk over the shapes that span the space (once no other
// can win) passes 30 shapes a step but bounds only 8 (107 of 418 million
// bounds), so narrowing that walk cannot help much. Once a greedy
// completion's placements kept the columns of their spaces' corners from
// one placement to the next (prune_spaces keeping them in step) instead of
// filling them again from the list, and the bound of a shape read its
// phase's tables and the step's reachable lengths from the step (and was
// inlined into the scans): callgrind, one core, mode 3 at 500 lines, 89.9
// to 84.0 billion instructions for the whole program (-6.6 %): the scans
// and bounds 25.6 to 22.5 billion, placing blocks (place_rectangle,
// place_block, prune_spaces) 19.0 to 16.0; BM_MaximalSpacesCutListFill at
// 1,000 types 8.96 to 8.73 billion (-2.6 %; its reachable-length tables,
// rebuilt for random sides, take a fifth of it). Fingerprints and nodes
// unchanged. Wall time of mode 0 at 1,000 lines was within the noise: 38-46
// s, 110-128 core-s on three cores at load 3 to 7 before and after. The
// 5,000-line quick solve (BM_RefinedQuickSolveCutList, three cores, load 7
// to 13): 596 s, 1,743 core-s before; 517 and 542 s, 1,508 and 1,579 core-s
// after; 143 sheets, 11.14 million native nodes and layout 72fda1e5fd9c27bc
// either way.
//
// Tried and not kept: greedy steps that repeat. Keyed by the step's space,
// phase, reachable-length tables and contact profile, 25 % of the steps of
// mode 3 at 500 lines on three cores met a key seen before on their thread
// (49 % in BM_MaximalSpacesFill's class 0), and most had the same answer. A
// per-thread memo of such steps' answers (with the node's admissible blocks,
// a later step scoring only the blocks admissible now but not then), children
// made by their parent's first greedy placement taking the rest of its
// completion, and expand_ahead's helpers taking siblings four at a time
// kept every fingerprint and node count and gave, side by side: mode 3 at
// 1,000 lines on one core -20 %, at 2,000 lines on three cores -10 %; mode 0
// at 1,000 lines -2.5 % (within the noise); the 5,000-line quick solve 475 s
// against 490 s (-4 %, one run each). But BM_MaximalSpacesFill's generic
// orders became 12 to 18 % slower on one core (class 0 and 2, 1,000 blocks:
// 723-757 and 658-714 ms against 634-691 and 594-644) and up to 25 % on
// three (class 0, 10,000 blocks): a hit there costs the key, the hash and the
// scores of the newly admissible blocks, about what the scan it replaces
// costs. The quick solve's own fills (mode 0) gained least, so the memo was
// taken out again.
//
// Tried and not kept: the child made by its parent's first greedy placement
// taking the rest of its parent's completion, alone (no memo of steps). A
// node kept its completion's first placement, block count and the serials of
// the reachable-length tables it read; the child made by that placement and
// completed with tables of the same serials took the parent's greedy value
// and ids without a completion of its own. With a serial per table object it
// skipped 0.25 % of the children of mode 0 at 1,000 lines and 0.3-0.4 % of
// mode 3's: the cut list's tables are built again after most placements.
// With a table built again with the lengths of the one it replaced keeping
// that one's serial, and a child that went on finding its own first
// placement by one greedy step when listed (so that the line of first
// children goes on), it skipped, at most one child per expanded node: mode 0
// at 1,000 lines 34,275 of 1.70 million children (2.0 %) but 442,000 of 41.6
// million greedy placements (1.1 %: those completions place 13 blocks
// against 25 on average); mode 3 at 1,000 lines 2.3 % of the children and
// 1.3 % of the placements, at 500 lines 0.7 % and 0.3 % (callgrind, one
// core: 83.95 to 83.81 billion instructions); BM_MaximalSpacesFill 0.07 %
// and 0.05 % (hundreds of children a node). Fingerprints and nodes
// unchanged. Side by side, interleaved, at load 1 to 3: mode 3 at 1,000
// lines on one core 24.3-24.8 s, mean 24.6, against 24.7-25.3, mean 25.0
// (-1.6 %), on three cores 9.2-9.9 s against 9.2-9.5; mode 0 at 1,000 lines
// on three cores 38.7-40.1 s, mean 39.5, against 36.8-44.0, mean 39.4, on
// one 94, 98 and 118 s against 100 s three times; the 1,000-line quick solve
// 40.2 and 42.1 s against 40.5 and 41.6 s (e5572781b6afcf4d, 1.97 million
// nodes either way). BM_MaximalSpacesFill within the noise but for class 0
// at 10,000 blocks, 2 to 5 % slower on average in eight runs each, on one
// core and on three (without rotation, one core: 15.98-16.94 s against
// 15.25-16.46) at the same instruction count (135.3 billion either way): the
// code's layout rather than work. Keeping a completion's whole list of
// placements instead of its first (an allocation a completion) made three of
// the 1,000-block fills 3 to 6 % slower on one core. A saving of at most 1 %
// of the greedy placements does not show beside the noise of these runs.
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
