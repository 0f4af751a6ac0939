// Speed of the extreme-point decoder on generated orders of 1,000 and 10,000
// boxes (its time per box should follow its extreme points, not the boxes
// already placed), on 1,000, 10,000 and 100,000 mixed boxes that all go into
// one container (every copy searches that one container, so the work of one
// search must not grow with the boxes already in it), and of the independent
// validator on two layouts of
// 100,000 boxes in one container that defeat a plain sweep: a block of
// stacked cubes (every support lookup meets a full layer) and a wall of boxes
// that all share one x range (every box meets every other box's x range).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "packing_box/decoder.hpp"
#include "packing_box/program.hpp"
#include "packing_box/random_factory.hpp"
#include "packing_box/validation.hpp"

namespace nesting {
namespace {

BoxProject generated_order(std::uint64_t boxes, BoxRandomPreset scenario) {
  RandomOptions options;
  options.scenario = scenario;
  options.item_count = boxes;
  options.container = Dimensions{2400, 1200, 1200};
  options.seed = 11;
  auto project = generate_random_box_project(options);
  return project ? *project : BoxProject{};
}

// range(1) 0: the generated x_max entrance (with compaction); 1: no entrance.
void decode_generated(benchmark::State& state, BoxRandomPreset scenario) {
  const std::uint64_t boxes = static_cast<std::uint64_t>(state.range(0));
  BoxProject project = generated_order(boxes, scenario);
  if (state.range(1) == 1) project.entrance.reset();
  const auto prepared = prepare_box_project(project);
  if (!prepared) {
    state.SkipWithError(prepared.error().c_str());
    return;
  }
  const BoxDecodeParameters parameters{identity_box_program(project), {}};
  std::uint64_t containers = 0;
  for (auto _ : state) {
    auto result = decode_box_program(*prepared, parameters);
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    containers = result->containers.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["containers"] = static_cast<double>(containers);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * boxes));
}

void BM_DecodeMixed(benchmark::State& state) { decode_generated(state, BoxRandomPreset::Mixed); }
BENCHMARK(BM_DecodeMixed)->ArgsProduct({{1000, 10000}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_DecodeSmallParcels(benchmark::State& state) { decode_generated(state, BoxRandomPreset::SmallParcels); }
BENCHMARK(BM_DecodeSmallParcels)->ArgsProduct({{1000, 10000}, {0, 1}})->Unit(benchmark::kMillisecond);

// `boxes` copies of the mixed generated types, sized after a 100 mm cube, in
// one container whose volume is about 1.6 times theirs (twice as long as it is
// wide and high), full-base support, entrance x_max.
BoxProject one_container_order(std::uint64_t boxes) {
  RandomOptions options;
  options.scenario = BoxRandomPreset::Mixed;
  options.item_count = boxes;
  options.container = Dimensions{100, 100, 100};
  options.seed = 5;
  auto generated = generate_random_box_project(options);
  if (!generated) return BoxProject{};
  BoxProject project = std::move(*generated);
  double volume = 0;
  for (const BoxItem& item : project.items) {
    volume += static_cast<double>(item.quantity) * static_cast<double>(item.dimensions.x * item.dimensions.y * item.dimensions.z);
  }
  const auto side = static_cast<std::uint64_t>(std::cbrt(volume * 1.6 / 2.0)) + 1;
  project.containers = {ContainerType{"container", {2 * side, side, side}, 1, 1000000, 1000000000}};
  return project;
}

void BM_DecodeOneContainer(benchmark::State& state) {
  const std::uint64_t boxes = static_cast<std::uint64_t>(state.range(0));
  const BoxProject project = one_container_order(boxes);
  const auto prepared = prepare_box_project(project);
  if (!prepared) {
    state.SkipWithError(prepared.error().c_str());
    return;
  }
  const BoxDecodeParameters parameters{identity_box_program(project), {}};
  std::uint64_t placed = 0;
  for (auto _ : state) {
    auto result = decode_box_program(*prepared, parameters);
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    placed = boxes - result->unplaced.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["placed"] = static_cast<double>(placed);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * boxes));
}
BENCHMARK(BM_DecodeOneContainer)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One container type exactly holding nx x ny x nz cubes of 10 mm, full-base
// support, no entrance.
BoxProject cube_project(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz) {
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "cubes";
  p.support = SupportFullBase{};
  p.items = {BoxItem{"cube", "Cube", {10, 10, 10}, nx * ny * nz, 1, {BoxOrientation::Xyz}}};
  p.containers = {ContainerType{"c", {10 * nx, 10 * ny, 10 * nz}, 1, 1000, 1000000000}};
  return p;
}

// n^3 copies of a 10 mm cube filling one container exactly, entrance x_max:
// every copy lands in one container, so the extreme points and the
// compaction of that container carry the whole cost.
void BM_DecodeOneFullContainer(benchmark::State& state) {
  const std::uint64_t side = static_cast<std::uint64_t>(state.range(0));
  BoxProject project = cube_project(side, side, side);
  project.entrance = EntranceFace::XMax;
  const auto prepared = prepare_box_project(project);
  if (!prepared) {
    state.SkipWithError(prepared.error().c_str());
    return;
  }
  const BoxDecodeParameters parameters{identity_box_program(project), {}};
  for (auto _ : state) {
    auto result = decode_box_program(*prepared, parameters);
    if (!result || !result->complete) {
      state.SkipWithError("decode failed or left cubes out");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * side * side * side));
}
BENCHMARK(BM_DecodeOneFullContainer)->Arg(10)->Arg(22)->Unit(benchmark::kMillisecond);

struct Layout {
  BoxProject project;
  BoxResult result;
};

// 10 mm cubes in a grid of nx x ny x nz cubes, each resting fully on the one
// below, listed layer by layer.
Layout cube_grid(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz) {
  Layout l;
  const std::uint64_t count = nx * ny * nz;
  l.project = cube_project(nx, ny, nz);
  PackedContainer container{"c", 0, {}};
  container.placements.reserve(count);
  std::uint64_t copy = 0;
  for (std::uint64_t z = 0; z < nz; ++z) {
    for (std::uint64_t y = 0; y < ny; ++y) {
      for (std::uint64_t x = 0; x < nx; ++x) {
        container.placements.push_back(BoxPlacement{ItemRef{"cube", copy++}, BoxOrientation::Xyz, {10 * x, 10 * y, 10 * z}});
      }
    }
  }
  l.result = finalize_box_layout(l.project, {std::move(container)}, {}, "extreme_points");
  return l;
}

void validate(benchmark::State& state, const Layout& layout) {
  if (!layout.result.validation.valid) {
    state.SkipWithError("fixture layout is not valid");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(validate_box_result(layout.project, layout.result, true));
}

// 100,000 cubes: 50 x 50 per layer, 40 layers.
void BM_ValidateStackedCubes(benchmark::State& state) { validate(state, cube_grid(50, 50, 40)); }
BENCHMARK(BM_ValidateStackedCubes)->Unit(benchmark::kMillisecond);

// 100,000 cubes in a wall one cube thick: 1 x 400 x 250, all with x in [0, 10).
void BM_ValidateSharedXRange(benchmark::State& state) { validate(state, cube_grid(1, 400, 250)); }
BENCHMARK(BM_ValidateSharedXRange)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nesting

BENCHMARK_MAIN();
