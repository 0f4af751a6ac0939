// Shape import and polygon preparation at the largest sizes the import
// admits: the review of one SVG contour of 100,000 vertices (read, scale,
// normalise with its validations), and the preparation of deeply concave
// combs of 2,000, 8,000 and 100,000 vertices (validation, triangulation,
// edges), the geometry every part orientation goes through once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "nesting_geometry/polygon.hpp"
#include "nesting_irregular/import_review.hpp"

namespace {

using namespace nesting;

// A comb with teeth 1,000 high, 2 wide and 2 apart on a bar 2 high, drawn
// counter-clockwise: 4 vertices per tooth plus the bar's two bottom corners.
std::vector<Point> comb(std::int64_t vertices) {
  const std::int64_t teeth = (vertices - 2) / 4;
  std::vector<Point> pts{{0, 0}, {4 * teeth, 0}};
  for (std::int64_t i = teeth - 1; i >= 0; --i) {
    const std::int64_t x = 4 * i;
    pts.push_back({x + 4, 2});
    pts.push_back({x + 2, 2});
    pts.push_back({x + 2, 1002});
    pts.push_back({x, 1002});
  }
  return pts;
}

// The same comb drawn four ways: as made, clockwise, starting in the middle
// of the ring, and mirrored; the work must not depend on where the ring
// starts or which way it runs.
std::vector<Point> comb_variant(std::int64_t vertices, std::int64_t variant) {
  std::vector<Point> pts = comb(vertices);
  switch (variant) {
    case 1: std::reverse(pts.begin(), pts.end()); break;
    case 2: std::rotate(pts.begin(), pts.begin() + static_cast<std::ptrdiff_t>(pts.size() / 2), pts.end()); break;
    case 3:
      for (Point& p : pts) p.x = -p.x;
      std::reverse(pts.begin(), pts.end());
      break;
    default: break;
  }
  return pts;
}

void BM_TriangulateCombDrawnFourWays(benchmark::State& state) {
  const IntegerPolygon polygon{"comb", comb_variant(99'998, state.range(0))};
  for (auto _ : state) {
    auto triangles = triangulate_polygon(polygon);
    if (!triangles) state.SkipWithError(describe(triangles.error()).c_str());
    benchmark::DoNotOptimize(triangles);
  }
}
BENCHMARK(BM_TriangulateCombDrawnFourWays)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// A star of `vertices` / 2 spikes: outer points on a circle of radius
// 400,000,000, inner points on one of half that radius, every inner point
// reflex.
std::vector<Point> star(std::int64_t vertices) {
  std::vector<Point> pts;
  const double step = 2 * 3.14159265358979323846 / static_cast<double>(vertices);
  for (std::int64_t k = 0; k < vertices; ++k) {
    const double radius = k % 2 == 0 ? 400'000'000.0 : 200'000'000.0;
    const double angle = step * static_cast<double>(k);
    pts.push_back({std::llround(radius * std::cos(angle)), std::llround(radius * std::sin(angle))});
  }
  return pts;
}

void BM_PrepareStar(benchmark::State& state) {
  const IntegerPolygon polygon{"star", star(state.range(0))};
  for (auto _ : state) {
    auto prepared = prepare_polygon(polygon);
    if (!prepared) state.SkipWithError(describe(prepared.error()).c_str());
    benchmark::DoNotOptimize(prepared);
  }
}
BENCHMARK(BM_PrepareStar)->Arg(2'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_PrepareConcaveComb(benchmark::State& state) {
  const IntegerPolygon polygon{"comb", comb(state.range(0))};
  for (auto _ : state) {
    auto prepared = prepare_polygon(polygon);
    if (!prepared) state.SkipWithError(describe(prepared.error()).c_str());
    benchmark::DoNotOptimize(prepared);
  }
  state.counters["vertices"] = static_cast<double>(polygon.points.size());
}
BENCHMARK(BM_PrepareConcaveComb)->Arg(2'002)->Arg(8'002)->Arg(99'998)->Unit(benchmark::kMillisecond);

void BM_ValidateConcaveComb(benchmark::State& state) {
  const IntegerPolygon polygon{"comb", comb(state.range(0))};
  for (auto _ : state) benchmark::DoNotOptimize(validate_polygon(polygon));
}
BENCHMARK(BM_ValidateConcaveComb)->Arg(2'002)->Arg(8'002)->Arg(99'998)->Unit(benchmark::kMillisecond);

void BM_TriangulateConcaveComb(benchmark::State& state) {
  const IntegerPolygon polygon{"comb", comb(state.range(0))};
  for (auto _ : state) benchmark::DoNotOptimize(triangulate_polygon(polygon));
}
BENCHMARK(BM_TriangulateConcaveComb)->Arg(2'002)->Arg(8'002)->Arg(99'998)->Unit(benchmark::kMillisecond);

// The comb as an SVG document, drawn clockwise in SVG's y-down sense and
// away from the origin, so that normalisation reverses and moves it.
std::string comb_svg(std::int64_t vertices) {
  std::string points;
  for (const Point& p : comb(vertices)) {
    points += std::to_string(p.x + 100) + "," + std::to_string(p.y + 50) + " ";
  }
  return "<svg viewBox=\"0 0 500000 2000\" width=\"500000mm\" height=\"2000mm\"><polygon id=\"comb\" points=\"" +
         points + "\"/></svg>";
}

void BM_ReviewImport(benchmark::State& state) {
  const GeometryImportReviewRequest request{ImportFormat::SvgPolygon, comb_svg(state.range(0)), {1, 1}};
  for (auto _ : state) {
    auto review = review_geometry_import(request);
    if (!review) state.SkipWithError(describe(review.error()).c_str());
    benchmark::DoNotOptimize(review);
  }
  state.counters["bytes"] = static_cast<double>(request.content.size());
}
BENCHMARK(BM_ReviewImport)->Arg(2'002)->Arg(99'998)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
