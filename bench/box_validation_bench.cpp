// Speed of the independent box layout validator: one container crowded with
// a cube of stacked boxes (pairwise overlap check and per-box support test
// inside one container), and many small containers.
#include <benchmark/benchmark.h>

#include <string>

#include "packing_box/svg.hpp"
#include "packing_box/validation.hpp"

namespace nesting {
namespace {

// Times the box validator and the SVG renderer on synthetic layouts. cube_layout fills containers
// with cubes, sends the placements through finalize_box_layout and returns project and result
// together, because the timed calls take both. That work is done before each timing loop. The two
// validation benchmarks look at the stored verdict first, so an invalid fixture is reported
// instead of timed.
struct Fixture {
  BoxProject project;
  BoxResult result;
};

BoxProject base_project(std::uint64_t boxes, Dimensions container, std::uint64_t containers) {
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "bench";
  p.entrance = EntranceFace::XMax;
  p.support = SupportPartialBase{75};
  p.items = {BoxItem{"cube", "Cube", {10, 10, 10}, boxes, 100, {BoxOrientation::Xyz}}};
  p.containers = {ContainerType{"c", container, containers, 1000, 1000000000}};
  return p;
}

// `containers` containers, each holding a side^3 block of 10 mm cubes, each
// cube resting fully on the one below.
Fixture cube_layout(std::uint64_t containers, std::uint64_t side) {
  Fixture f;
  const std::uint64_t per = side * side * side;
  // The demand equals the cubes placed and the container has no spare room: 2 containers with side
  // 5 give 250 cubes and inner sizes of 50 x 50 x 50.
  f.project = base_project(per * containers, {10 * side, 10 * side, 10 * side}, containers);
  std::vector<PackedContainer> packed;
  // Runs on across containers so that no two cubes share an ItemRef; with side 5 the second
  // container starts at copy 125.
  std::uint64_t copy = 0;
  for (std::uint64_t c = 0; c < containers; ++c) {
    PackedContainer pc{"c", c, {}};
    // With z outermost, a cube is appended after the one it rests on.
    for (std::uint64_t z = 0; z < side; ++z) {
      for (std::uint64_t y = 0; y < side; ++y) {
        for (std::uint64_t x = 0; x < side; ++x) {
          pc.placements.push_back(BoxPlacement{ItemRef{"cube", copy++}, BoxOrientation::Xyz, {10 * x, 10 * y, 10 * z}});
        }
      }
    }
    packed.push_back(std::move(pc));
  }
  f.result = finalize_box_layout(f.project, std::move(packed), {}, "extreme_points");
  return f;
}

void BM_ValidateOneCrowdedContainer(benchmark::State& state) {
  const Fixture f = cube_layout(1, static_cast<std::uint64_t>(state.range(0)));
  if (!f.result.validation.valid) state.SkipWithError("fixture layout is not valid");
  for (auto _ : state) benchmark::DoNotOptimize(validate_box_result(f.project, f.result, true));
  // The fit is against the number of boxes, not the side: argument 20 means 8000 placements.
  state.SetComplexityN(static_cast<std::int64_t>(f.result.containers[0].placements.size()));
}
BENCHMARK(BM_ValidateOneCrowdedContainer)->Arg(5)->Arg(10)->Arg(16)->Arg(20)->Complexity()->Unit(benchmark::kMillisecond);

void BM_ValidateManyContainers(benchmark::State& state) {
  const Fixture f = cube_layout(static_cast<std::uint64_t>(state.range(0)), 5);
  if (!f.result.validation.valid) state.SkipWithError("fixture layout is not valid");
  for (auto _ : state) benchmark::DoNotOptimize(validate_box_result(f.project, f.result, true));
  // N counts containers here; each holds 125 cubes.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ValidateManyContainers)->Arg(10)->Arg(100)->Arg(1000)->Complexity()->Unit(benchmark::kMillisecond);

void BM_RenderSvg(benchmark::State& state) {
  const Fixture f = cube_layout(static_cast<std::uint64_t>(state.range(0)), 5);
  for (auto _ : state) benchmark::DoNotOptimize(render_box_svg(f.project, f.result));
}
BENCHMARK(BM_RenderSvg)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nesting

BENCHMARK_MAIN();
