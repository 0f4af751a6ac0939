// How fast a stop ends the Refined rectangle searches on large orders: users
// press Stop and expect the best layout back at once.
//
// BM_SolveStopLatency: a "quick" or "standard" Refined solve of a furniture
// order (one 2800 x 2070 board, kerf 4) of 300, 1,000 or 5,000 parts; another
// thread sets the job's cancel flag after 0.3, 0.5, 1.5 or 5 s. Counters: the time
// from setting the flag to the solve's return (latency_ms) and the sheets of
// the layout it returned.
//
// BM_NativeStopLatency: the native entries the sheet search calls, on the
// same order's part types: value correction over every part, and one-sheet
// knapsacks of at most four copies per type (by the dispatcher, and the
// maximal-spaces search); the stop callback answers true from the given
// time on. Counters: the time from its
// first true answer to the entry's return (latency_ms) and the calls it got
// after that answer.
//
// The 5,000-part and 5 s runs are listed but filtered out by default: pass
// --benchmark_filter to run them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bench_main.hpp"
#include "generated_projects.hpp"
#include "native_search/rect_native.h"
#include "nesting_refined/solver.hpp"

namespace {

using nesting::NestingProjectWire;
using nesting::SolveProfile;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void BM_SolveStopLatency(benchmark::State& state) {
  const auto profile = state.range(0) == 0 ? SolveProfile::Quick : SolveProfile::Standard;
  const auto parts = static_cast<std::uint64_t>(state.range(1));
  const auto stop_after = std::chrono::milliseconds(state.range(2));
  const NestingProjectWire project = nesting::bench_support::furniture_project(parts);
  for (auto _ : state) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    nesting::rect_refined::RefinedRectangleRequest request;
    request.project = project;
    request.profile = profile;
    request.seed = 1;
    request.stop.flag = flag;
    std::atomic<std::int64_t> set_at{0};
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      const auto at = Clock::now() + stop_after;
      while (!done.load() && Clock::now() < at) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      set_at.store(Clock::now().time_since_epoch().count());
      flag->store(true);
    });
    auto solved = nesting::rect_refined::solve_refined_rectangles(std::move(request));
    const auto returned = Clock::now();
    done.store(true);
    stopper.join();
    const Clock::time_point flagged{Clock::duration(set_at.load())};
    if (!solved) {
      state.SkipWithError(nesting::rect_refined::describe(solved.error()).c_str());
      return;
    }
    state.counters["latency_ms"] = returned > flagged ? ms_between(flagged, returned) : 0.0;
    state.counters["sheets"] = static_cast<double>(solved->refined.metrics.used_sheet_count);
  }
}

// A stop callback that answers true from a given time on and counts the
// calls after its first true answer.
struct TimedStop {
  Clock::time_point at;
  std::atomic<std::uint64_t> calls_after{0};
  std::atomic<bool> said{false};
  std::atomic<std::int64_t> said_at{0};
  static bool ask(void* context) {
    auto& s = *static_cast<TimedStop*>(context);
    if (s.said.load()) {
      ++s.calls_after;
      return true;
    }
    const auto now = Clock::now();
    if (now < s.at) return false;
    bool expected = false;
    if (s.said.compare_exchange_strong(expected, true)) s.said_at.store(now.time_since_epoch().count());
    return true;
  }
  double latency_ms(Clock::time_point returned) const {
    if (!said.load()) return 0.0;
    return ms_between(Clock::time_point{Clock::duration(said_at.load())}, returned);
  }
};

// The order's part types with the kerf added, as the sheet search gives
// them, at most `copies` of each (0: all), priced by area.
std::vector<NativeRectItem> furniture_items(const nesting::rect_refined::SheetSearchInput& input, std::int32_t copies) {
  std::vector<NativeRectItem> items;
  for (const auto& it : input.items)
    items.push_back(NativeRectItem{it.width, it.height, copies == 0 ? it.copies : std::min(it.copies, copies),
                                   it.fixed_orientation, static_cast<double>(it.width * it.height)});
  return items;
}

KpSearchRequest profile_request(SolveProfile profile, std::int32_t strategy) {
  KpSearchRequest r{};
  r.strategy = strategy;
  r.queue_size = profile == SolveProfile::Quick ? 64 : 256;
  r.maximal_spaces_queue_size = r.queue_size;
  r.block_limit = profile == SolveProfile::Quick ? 1024 : 4096;
  r.width_schedule = r.queue_size > 64 ? 2 : 0;
  return r;
}

// range(0): 0 quick, 1 standard; range(1): parts; range(2): stop after ms;
// range(3): 0 value correction, 1 knapsack by the dispatcher, 2 maximal spaces.
void BM_NativeStopLatency(benchmark::State& state) {
  const auto profile = state.range(0) == 0 ? SolveProfile::Quick : SolveProfile::Standard;
  const auto parts = static_cast<std::uint64_t>(state.range(1));
  const auto stop_after = std::chrono::milliseconds(state.range(2));
  const auto entry = state.range(3);
  const auto input = nesting::rect_refined::sheet_search_input(nesting::bench_support::furniture_project(parts));
  if (!input) {
    state.SkipWithError("no sheet search input");
    return;
  }
  // Value correction places the whole order; a one-sheet knapsack gets at
  // most four copies of each type.
  const std::vector<NativeRectItem> items = furniture_items(*input, entry == 0 ? 0 : 4);
  for (auto _ : state) {
    TimedStop stop;
    stop.at = Clock::now() + stop_after;
    NativeRectResult* result = nullptr;
    if (entry == 0) {
      SskSolveStats stats{};
      const KpSearchRequest r = profile_request(profile, 0);
      result = rp_ssk_solve(input->bin_width, input->bin_height, static_cast<std::int32_t>(parts), items.data(),
                            items.size(), 0, r, profile == SolveProfile::Quick ? 4 : 16, r, 0, &TimedStop::ask, &stop,
                            &stats);
    } else {
      NativeRectInstance* h =
          create_one_sheet_instance(input->bin_width, input->bin_height, items.data(), items.size(), 0, 1);
      KpSearchStats stats{};
      result = run_knapsack_search(h, &TimedStop::ask, &stop, &stats, profile_request(profile, entry == 1 ? 0 : 1));
      free_native_instance(h);
    }
    const auto returned = Clock::now();
    if (result == nullptr) {
      state.SkipWithError(rect_native_last_error());
      return;
    }
    free_pattern_set(result);
    state.counters["latency_ms"] = stop.latency_ms(returned);
    state.counters["calls_after_stop"] = static_cast<double>(stop.calls_after.load());
  }
}

void solve_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"standard", "parts", "stop_ms"});
  for (std::int64_t profile : {0, 1})
    for (std::int64_t parts : {300, 1000, 5000})
      for (std::int64_t ms : {300, 500, 1500, 5000}) b->Args({profile, parts, ms});
}

void native_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"standard", "parts", "stop_ms", "entry"});
  for (std::int64_t entry : {0, 1, 2})
    for (std::int64_t profile : {0, 1})
      for (std::int64_t parts : {300, 1000, 5000})
        for (std::int64_t ms : {500, 5000}) b->Args({profile, parts, ms, entry});
}

BENCHMARK(BM_SolveStopLatency)->Apply(solve_args)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NativeStopLatency)->Apply(native_args)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return nesting::bench_support::run_benchmarks_with_default_filter(argc, argv, "-parts:5000/|stop_ms:5000/");
}
