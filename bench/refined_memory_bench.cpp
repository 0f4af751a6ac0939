// Memory of a "quick" Refined rectangle solve of a large furniture order
// (5,000 parts on 2800 x 2070 boards, kerf 4), as the job worker runs it:
// the peak growth of the resident set during the solve, the resident growth
// left once the outcome is dropped, and what is left after the worker's
// release step (release_free_memory). Counters in MiB, against the resident
// size before the solve; the solve's wall time in seconds.
//
// The solve has a time limit (VELTRIX_MEMORY_BENCH_SECONDS, default 60; 0
// runs the profile to its end), because the quick profile does not finish a
// 5,000-part order in any reasonable time. VELTRIX_MEMORY_BENCH_PARTS changes
// the order size. One iteration per run: the figures are per solve.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "generated_projects.hpp"
#include "nesting_common/process_memory.hpp"
#include "nesting_refined/solver.hpp"

namespace {

std::uint64_t env_or(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text == nullptr || *text == '\0' ? fallback : std::strtoull(text, nullptr, 10);
}

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

double growth_mib(std::optional<std::uint64_t> now, std::optional<std::uint64_t> base) {
  if (!now || !base) return 0.0;
  return *now >= *base ? mib(*now - *base) : -mib(*base - *now);
}

// Resets the kernel's peak resident size (VmHWM) to the current size, so the
// peak read after the solve is the solve's own.
void reset_peak_resident() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

void BM_RefinedQuickSolveMemory(benchmark::State& state) {
  const std::uint64_t parts = env_or("VELTRIX_MEMORY_BENCH_PARTS", static_cast<std::uint64_t>(state.range(0)));
  const std::uint64_t seconds = env_or("VELTRIX_MEMORY_BENCH_SECONDS", 60);
  const nesting::NestingProjectWire project = nesting::bench_support::furniture_project(parts);
  for (auto _ : state) {
    nesting::release_free_memory();
    const auto before = nesting::process_resident_bytes();
    reset_peak_resident();
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t sheets = 0;
    bool sheet_road = false;
    {
      nesting::rect_refined::RefinedRectangleRequest request;
      request.project = project;
      request.profile = nesting::SolveProfile::Quick;
      request.seed = 1;
      if (seconds != 0) request.stop.deadline = nesting::BudgetClock::now() + std::chrono::seconds(seconds);
      auto solved =
          nesting::rect_refined::solve_refined_rectangles(std::move(request));
      if (!solved) {
        state.SkipWithError(nesting::rect_refined::describe(solved.error()).c_str());
        return;
      }
      sheets = solved->refined.metrics.used_sheet_count;
      sheet_road = solved->sheet_search_road;
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto peak = nesting::process_peak_resident_bytes();
    const auto after_solve = nesting::process_resident_bytes();
    nesting::release_free_memory();
    const auto after_release = nesting::process_resident_bytes();
    state.counters["parts"] = static_cast<double>(parts);
    state.counters["sheets"] = static_cast<double>(sheets);
    state.counters["sheet_road"] = sheet_road ? 1.0 : 0.0;
    state.counters["solve_s"] = took;
    state.counters["peak_growth_MiB"] = growth_mib(peak, before);
    state.counters["after_solve_MiB"] = growth_mib(after_solve, before);
    state.counters["after_release_MiB"] = growth_mib(after_release, before);
  }
}
BENCHMARK(BM_RefinedQuickSolveMemory)->Arg(5000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
