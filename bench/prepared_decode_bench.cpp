// Cost of one rectangle decode on a project prepared beforehand against the
// full call that validates and prepares the project itself, on 100 and 1,000
// part instances; the Refined solvers decode a prepared project in their
// inner loop.
#include <benchmark/benchmark.h>

#include <random>

#include "nesting_core/decoder.hpp"

#include "generated_projects.hpp"

namespace {

using namespace nesting;

using bench_support::generated_project;

// A shuffled packing program as a Refined solver hands it in.
std::vector<ProgramEntry> shuffled_program(const NestingProjectWire& project) {
  // The fixed seed makes the full and the prepared benchmark decode the same program for the same
  // project, so a difference in time comes from the call and not from its input.
  std::mt19937_64 rng(7);
  std::vector<ProgramEntry> program;
  for (const PartInstance& inst : expand_part_instances(project)) {
    // The && draws a random number only for an instance that may turn, so changing
    // rotation_allowed on one part also shifts the later turns and the shuffle.
    program.push_back(ProgramEntry{inst, inst.rotation_allowed && rng() % 2 == 0});
  }
  std::shuffle(program.begin(), program.end(), rng);
  return program;
}

// Project and program are built ahead of the loop, so the time holds the decode call with its
// validation and preparation but not the shuffling.
void BM_FullOrderedDecode(benchmark::State& state) {
  const NestingProjectWire project = generated_project(static_cast<std::uint64_t>(state.range(0)));
  const std::vector<ProgramEntry> program = shuffled_program(project);
  for (auto _ : state) {
    auto result = decode_rectangles_ordered(project, DecoderKind::MaxRectsBssf, program, {0, 1}, {});
    if (!result) state.SkipWithError(describe(result.error()).c_str());
    benchmark::DoNotOptimize(result);
  }
}

void BM_PreparedOrderedDecode(benchmark::State& state) {
  const NestingProjectWire project = generated_project(static_cast<std::uint64_t>(state.range(0)));
  const std::vector<ProgramEntry> program = shuffled_program(project);
  // Prepared once outside the timed loop; a failure has to return here because the loop
  // dereferences the result.
  auto prepared = prepare_nesting_project(project);
  if (!prepared) {
    state.SkipWithError(describe(prepared.error()).c_str());
    return;
  }
  for (auto _ : state) {
    // Same decoder, program and trailing arguments as BM_FullOrderedDecode, so subtracting the two
    // times at equal size estimates what validation and preparation cost.
    auto result = decode_rectangles_ordered(*prepared, DecoderKind::MaxRectsBssf, program, {0, 1}, {});
    if (!result) state.SkipWithError(describe(result.error()).c_str());
    benchmark::DoNotOptimize(result);
  }
}

void BM_FullDefaultDecode(benchmark::State& state) {
  const NestingProjectWire project = generated_project(static_cast<std::uint64_t>(state.range(0)));
  // No program is passed here, so this pair leaves out shuffled_program.
  for (auto _ : state) benchmark::DoNotOptimize(decode_rectangles(project, DecoderKind::MaxRectsBssf));
}

void BM_PreparedDefaultDecode(benchmark::State& state) {
  const NestingProjectWire project = generated_project(static_cast<std::uint64_t>(state.range(0)));
  auto prepared = prepare_nesting_project(project);
  if (!prepared) {
    state.SkipWithError(describe(prepared.error()).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(decode_rectangles(*prepared, DecoderKind::MaxRectsBssf));
}

// Each Arg reaches the function as state.range(0), the size given to generated_project; one shared
// unit keeps the four rows comparable.
BENCHMARK(BM_FullOrderedDecode)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreparedOrderedDecode)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullDefaultDecode)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreparedDefaultDecode)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
