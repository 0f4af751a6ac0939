// The mains of the benchmark programs: one whose longest cases run only on
// request (without a --benchmark_filter argument the given default filter
// applies, so a plain run skips the cases that take minutes), and one that
// prints its own summary table after the cases have run.
#pragma once

#include <benchmark/benchmark.h>

#include <string_view>

namespace nesting::bench_support {

inline int run_benchmarks_with_default_filter(int argc, char** argv, const char* default_filter) {
  bool filtered = false;
  for (int i = 1; i < argc; ++i) filtered = filtered || std::string_view(argv[i]).starts_with("--benchmark_filter");
  benchmark::Initialize(&argc, argv);
  if (!filtered) benchmark::SetBenchmarkFilter(default_filter);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Runs the selected cases, then `print_summary` (the program's table over
// what the cases measured). Unknown arguments end the program with 1.
template <class PrintSummary>
int run_benchmarks_then(int argc, char** argv, PrintSummary print_summary) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_summary();
  return 0;
}

}  // namespace nesting::bench_support
