// Writing list replies of the command layer straight into the reply buffer:
// the remnant inventory and a project list, against building the same
// remnant reply through a JSON tree first; the complexity fits show the
// direct writers are linear in the list length.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "nesting_types/json/writer.hpp"
#include "nesting_types/commands/project_replies_json.hpp"
#include "nesting_types/rectangles/remnant_json.hpp"

namespace {

// Compares writing a remnant list directly through JsonWriter with converting it to a tree and
// then to text, and times the direct writer for project lists. Input is built once before each
// timing loop, while the output string starts empty in each iteration, so its growth is part of
// the measured time. Both remnant benchmarks use make_remnants and the same sizes, which keeps
// their figures comparable.
std::vector<nesting::Remnant> make_remnants(std::size_t n) {
  std::vector<nesting::Remnant> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The values vary with i: 301 gives id rem-301, then 1301, 501 and 2, with rack 1. The quotes
    // inside the note force the writers to escape characters.
    out.push_back({"rem-" + std::to_string(i), "oak", 1000 + i, 500 + i % 300, static_cast<std::uint32_t>(1 + i % 4),
                   nesting::GrainDirection::AlongWidth,
                   nlohmann::json::object({{"rack", i % 12}, {"note", "shelf \"" + std::to_string(i) + "\""}})});
  }
  return out;
}

void BM_RemnantListReply(benchmark::State& state) {
  const auto remnants = make_remnants(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out;
    nesting::json::JsonWriter writer(out);
    nesting::json::write(writer, remnants);
    benchmark::DoNotOptimize(out);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RemnantListReply)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oN);

void BM_RemnantListThroughTree(benchmark::State& state) {
  const auto remnants = make_remnants(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Built inside the loop because the cost of the tree is what this benchmark adds to the direct
    // one.
    auto tree = nesting::json::Vec<nesting::json::Record<nesting::Remnant>>::to_value(remnants);
    std::string out = nesting::json::write_json_tree(tree);
    benchmark::DoNotOptimize(out);
  }
  state.SetComplexityN(state.range(0));
}
// Runs 10, 100, 1000 and 10000, the same steps as the direct writer.
BENCHMARK(BM_RemnantListThroughTree)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oN);

void BM_ProjectListReply(benchmark::State& state) {
  std::vector<nesting::NestingProjectWire> projects(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < projects.size(); ++i) {
    projects[i].id = "project-" + std::to_string(i);
    // One part per project, so the reply grows only with the number of projects.
    projects[i].parts = {{"p", std::nullopt, "", 100, 50, 2, true, nesting::GrainDirection::None, std::nullopt}};
  }
  for (auto _ : state) {
    std::string out;
    nesting::write_nesting_project_list_json(projects, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ProjectListReply)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
