// The polygon contact decoder on the Random Factory presets and on generated
// orders of 50, 200 and 1,000 part instances, with convex shapes (cut
// rectangles) or concave shapes (L and U profiles mixed with convex ones),
// every part allowed in all four quarter turns. Each run decodes the project's
// initial program against a prepared project and a candidate geometry cache
// that lives across the iterations, as a search reuses it; the counters report
// the layout (sheets, utilisation), the work (candidates generated and tested,
// exact pair tests) and the hit rates of the no-fit polygon and contact
// caches. All-concave orders of 25 types on a 3000 x 1500 sheet show how the
// candidate budget decides when a sheet stops taking parts. The Refined
// polygon benchmark's orders of 80 and 120 parts time the whole decode that
// seeds its native road.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "nesting_irregular/contact_decoder.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "polygon_orders.hpp"

namespace {

using namespace nesting;

PolygonGeometry shape(std::mt19937_64& rng, bool concave) {
  std::uniform_int_distribution<std::int64_t> size(40, 160);
  const std::int64_t w = size(rng), h = size(rng);
  if (concave) {
    const std::int64_t t = std::max<std::int64_t>(w / 3, 8), u = std::max<std::int64_t>(h / 3, 8);
    if (rng() % 2 == 0) return PolygonGeometry{{{0, 0}, {w, 0}, {w, u}, {t, u}, {t, h}, {0, h}}, {}};
    return PolygonGeometry{{{0, 0}, {w, 0}, {w, h}, {w - t, h}, {w - t, u}, {t, u}, {t, h}, {0, h}}, {}};
  }
  std::uniform_int_distribution<std::int64_t> cut(1, 15);
  return PolygonGeometry{{{cut(rng), 0}, {w - cut(rng), 0}, {w, cut(rng)}, {w, h - cut(rng)}, {w - cut(rng), h},
                          {cut(rng), h}, {0, h - cut(rng)}, {0, cut(rng)}},
                         {}};
}

// `instances` copies spread over 20 part types; every third type concave
// when `concave` is set.
// An empty order on one 3000 x 1500 sheet type, kerf 2, boundary clearance 5.
IrregularNestingProject sheet_order(std::string id) {
  IrregularNestingProject p;
  p.id = std::move(id);
  p.kerf = 2;
  p.item_boundary_clearance = 5;
  StockSheetType sheet;
  sheet.id = "S";
  sheet.width = 3000;
  sheet.height = 1500;
  sheet.cost_micros = 1'000'000;
  p.stock = {sheet};
  return p;
}

IrregularNestingProject order(std::uint32_t instances, bool concave) {
  std::mt19937_64 rng(instances * 2 + (concave ? 1 : 0));
  IrregularNestingProject p = sheet_order("bench");
  p.minimum_reusable_width = 200;
  p.minimum_reusable_height = 200;
  constexpr std::uint32_t types = 20;
  for (std::uint32_t i = 0; i < types; ++i) {
    IrregularPartType t;
    t.id = "p" + std::to_string(i);
    t.geometry = shape(rng, concave && i % 3 == 0);
    t.quantity = instances / types + (i < instances % types ? 1 : 0);
    t.allowed_orientations = {{0, 0}, {1, 90000}, {2, 180000}, {3, 270000}};
    p.parts.push_back(std::move(t));
  }
  return p;
}

// A concave order: `instances` copies over 25 part types of L, U and T
// profiles, sides 30 to 180, on the 3000 x 1500 sheet.
IrregularNestingProject concave_order(std::uint32_t instances) {
  std::mt19937_64 rng(instances * 31 + 7);
  std::uniform_int_distribution<std::int64_t> size(30, 180);
  IrregularNestingProject p = sheet_order("concave");
  constexpr std::uint32_t types = 25;
  for (std::uint32_t i = 0; i < types; ++i) {
    const std::int64_t w = size(rng), h = size(rng);
    const std::int64_t t = std::max<std::int64_t>(w / 3, 10), u = std::max<std::int64_t>(h / 3, 10);
    IrregularPartType part;
    part.id = "c" + std::to_string(i);
    switch (i % 3) {
      case 0: part.geometry = PolygonGeometry{{{0, 0}, {w, 0}, {w, u}, {t, u}, {t, h}, {0, h}}, {}}; break;
      case 1:
        part.geometry = PolygonGeometry{{{0, 0}, {w, 0}, {w, h}, {w - t, h}, {w - t, u}, {t, u}, {t, h}, {0, h}}, {}};
        break;
      default: {
        const std::int64_t a = (w - t) / 2;
        part.geometry = PolygonGeometry{{{0, 0}, {w, 0}, {w, u}, {a + t, u}, {a + t, h}, {a, h}, {a, u}, {0, u}}, {}};
      }
    }
    part.quantity = instances / types + (i < instances % types ? 1 : 0);
    part.allowed_orientations = {{0, 0}, {1, 90000}, {2, 180000}, {3, 270000}};
    p.parts.push_back(std::move(part));
  }
  return p;
}

double rate(std::uint64_t hits, std::uint64_t misses) {
  return hits + misses == 0 ? 0.0 : static_cast<double>(hits) / static_cast<double>(hits + misses);
}

// One decode per iteration on a prepared project, the cache kept across
// iterations, with the decode's counters.
void decode_and_count(benchmark::State& state, const IrregularNestingProject& project,
                      std::uint64_t candidate_budget = kIrregularContactCandidateBudget) {
  const auto prepared = prepare_irregular_project(project);
  if (!prepared) {
    state.SkipWithError(describe(prepared.error()).c_str());
    return;
  }
  auto cache = build_candidate_geometry_cache(project, prepared->geometry());
  if (!cache) {
    state.SkipWithError(describe(cache.error()).c_str());
    return;
  }
  const IrregularDecodeProgram program = initial_irregular_order(*prepared);
  IrregularDecodeLimits limits;  // the selected run's budgets
  limits.candidate_budget = candidate_budget;
  std::optional<EvaluatedIrregularLayout> last;
  for (auto _ : state) {
    auto decoded = decode_irregular_order(*prepared, program, limits, *cache);
    if (!decoded) {
      state.SkipWithError(describe(decoded.error()).c_str());
      return;
    }
    last = std::move(*decoded);
  }
  const IrregularDecodeDiagnostics& d = last->diagnostics;
  state.counters["sheets"] = static_cast<double>(last->result.metrics.used_sheet_count);
  state.counters["first_sheet"] = static_cast<double>(last->result.sheets.front().placements.size());
  state.counters["util_ppm"] = static_cast<double>(last->result.metrics.utilization_ppm);
  state.counters["candidates"] = static_cast<double>(d.raw_candidate_poses);
  state.counters["tested"] = static_cast<double>(d.exact_collision_queries);
  state.counters["exact_pairs"] = static_cast<double>(d.exact_collision_pairs);
  // The cache outlives the first iteration; these are the rates of the last decode.
  state.counters["nfp_hit"] = rate(d.nfp_cache_hits, d.nfp_cache_misses);
  state.counters["contact_hit"] = rate(d.contact_cache_hits, d.contact_cache_misses);
  state.counters["gen_ms"] = static_cast<double>(d.candidate_generation_ns) / 1e6;
  state.counters["collision_ms"] = static_cast<double>(d.collision_ns) / 1e6;
  state.counters["scoring_ms"] = static_cast<double>(d.scoring_ns) / 1e6;
}

void BM_ContactDecode(benchmark::State& state) {
  decode_and_count(state, order(static_cast<std::uint32_t>(state.range(0)), state.range(1) != 0));
}

// The generated orders of the polygon Random Factory, per preset, seed 1.
void BM_ContactDecodePreset(benchmark::State& state) {
  IrregularRandomFactoryOptions options;
  options.preset = static_cast<RandomFactoryPreset>(state.range(0));
  options.seed = 1;
  auto project = generate_random_polygon_project(options);
  if (!project) {
    state.SkipWithError(describe(project.error()).c_str());
    return;
  }
  state.counters["instances"] = 0;
  for (const IrregularPartType& part : project->parts) state.counters["instances"] += part.quantity;
  decode_and_count(state, *project);
}

// The selected run's whole call: preparation, a fresh cache and the decode.
void BM_ContactDecodeFromProject(benchmark::State& state) {
  IrregularContactRunParameters parameters;
  parameters.project = order(static_cast<std::uint32_t>(state.range(0)), state.range(1) != 0);
  std::uint64_t misses = 0, hits = 0;
  for (auto _ : state) {
    auto decoded = decode_irregular_layout(parameters);
    if (!decoded) {
      state.SkipWithError(describe(decoded.error()).c_str());
      return;
    }
    hits = decoded->diagnostics.nfp_cache_hits;
    misses = decoded->diagnostics.nfp_cache_misses;
  }
  state.counters["nfp_hit"] = rate(hits, misses);
}

// Concave orders of 200 and 1,000 instances under the selected run's
// candidate budget, and of 200 under a budget no generation reaches;
// `first_sheet` counts the parts placed on the first sheet. Once a sheet's
// placed parts give as many contact points as the budget, later parts add
// none and only the leftmost points are scored, so the sheet stops taking
// parts while most of it is free: compare `sheets` and `first_sheet` of the
// runs at the budget and without it.
void BM_ContactDecodeConcave(benchmark::State& state) {
  const IrregularNestingProject project = concave_order(static_cast<std::uint32_t>(state.range(0)));
  decode_and_count(state, project, static_cast<std::uint64_t>(state.range(1)));
}

// The full decode that seeds the Refined polygon solver's native road on
// the Refined polygon benchmark's large orders (80 and 120 parts, seeds 1
// to 3); `sheets` is the decode's sheet count.
void BM_ContactDecodeRefinedOrder(benchmark::State& state) {
  IrregularContactRunParameters parameters;
  parameters.project =
      polygon_orders::order(static_cast<std::uint64_t>(state.range(0)), static_cast<std::uint64_t>(state.range(1)));
  std::uint64_t sheets = 0;
  for (auto _ : state) {
    auto decoded = decode_irregular_layout(parameters);
    if (!decoded) {
      state.SkipWithError(describe(decoded.error()).c_str());
      return;
    }
    sheets = decoded->result.metrics.used_sheet_count;
  }
  state.counters["sheets"] = static_cast<double>(sheets);
}

BENCHMARK(BM_ContactDecode)
    ->ArgsProduct({{50, 200, 1000}, {0, 1}})
    ->ArgNames({"instances", "concave"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContactDecodeConcave)
    ->Args({200, static_cast<std::int64_t>(kIrregularContactCandidateBudget)})
    ->Args({200, 1'000'000'000})
    ->Args({1000, static_cast<std::int64_t>(kIrregularContactCandidateBudget)})
    ->ArgNames({"instances", "budget"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContactDecodePreset)->DenseRange(0, 2)->ArgName("preset")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContactDecodeRefinedOrder)
    ->ArgsProduct({{80, 120}, {1, 2, 3}})
    ->ArgNames({"parts", "seed"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContactDecodeFromProject)
    ->ArgsProduct({{50, 200}, {0, 1}})
    ->ArgNames({"instances", "concave"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
