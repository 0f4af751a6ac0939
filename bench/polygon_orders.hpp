// Generated polygon orders shared by the polygon benchmarks: rectangles, L,
// U and T profiles, trapezoids, triangles, octagons and random convex and
// concave shapes in quarter and half turns, clearance 2, on one 1200 x 800
// stock type, and the area bound of a layout's parts in sheets.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/polygons/irregular_solve_result.hpp"

namespace polygon_orders {

using namespace nesting;

using Ring = std::vector<Point>;

inline std::int64_t pick(std::mt19937_64& rng, std::int64_t lo, std::int64_t hi) {
  return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
}

// A star-shaped ring around (r, r): angles in order, radii between lo and r.
inline Ring radial(std::mt19937_64& rng, int corners, std::int64_t r, double inner) {
  Ring ring;
  for (int k = 0; k < corners; ++k) {
    const double a = 2.0 * 3.14159265358979 * (k + 0.2 + 0.6 * (static_cast<double>(rng() % 1000) / 1000.0)) / corners;
    const double radius = (k % 2 == 1 && inner < 1.0) ? r * inner : r * (0.85 + 0.15 * (rng() % 100) / 100.0);
    ring.push_back({r + static_cast<std::int64_t>(std::lround(radius * std::cos(a))),
                    r + static_cast<std::int64_t>(std::lround(radius * std::sin(a)))});
  }
  return ring;
}

inline Ring shape(std::mt19937_64& rng, int family) {
  const std::int64_t w = pick(rng, 60, 260), h = pick(rng, 60, 260);
  const std::int64_t t = std::max<std::int64_t>(w / 3, 12), u = std::max<std::int64_t>(h / 3, 12);
  switch (family) {
    case 0: return {{0, 0}, {w, 0}, {w, h}, {0, h}};
    case 1: return {{0, 0}, {w, 0}, {w, u}, {t, u}, {t, h}, {0, h}};                                      // L
    case 2: return {{0, 0}, {w, 0}, {w, h}, {w - t, h}, {w - t, u}, {t, u}, {t, h}, {0, h}};              // U
    case 3: return {{0, 0}, {w, 0}, {w, u}, {(w + t) / 2, u}, {(w + t) / 2, h}, {(w - t) / 2, h}, {(w - t) / 2, u}, {0, u}};  // T
    case 4: return {{0, 0}, {w, 0}, {w - t, h}, {t, h}};                                                   // trapezoid
    case 5: return {{0, 0}, {w, 0}, {pick(rng, 0, w), h}};                                                // triangle
    case 6: {                                                                                             // octagon
      const std::int64_t c = std::min(w, h) / 4;
      return {{c, 0}, {w - c, 0}, {w, c}, {w, h - c}, {w - c, h}, {c, h}, {0, h - c}, {0, c}};
    }
    case 7: return radial(rng, 7, std::min(w, h) / 2, 1.0);   // random convex-ish (star with no dents)
    default: return radial(rng, 10, std::min(w, h) / 2, 0.55);  // random concave
  }
}

inline IrregularNestingProject order(std::uint64_t parts, std::uint64_t seed) {
  std::mt19937_64 rng(seed * 1000003ULL + parts);
  IrregularNestingProject p;
  p.id = "bench-" + std::to_string(parts) + "-" + std::to_string(seed);
  p.item_item_clearance = 2;
  p.item_boundary_clearance = 2;
  StockSheetType sheet;
  sheet.id = "S";
  sheet.width = 1200;
  sheet.height = 800;
  sheet.cost_micros = 1'000'000;
  p.stock = {sheet};
  const std::uint64_t types = std::min<std::uint64_t>(parts, 9);
  for (std::uint64_t i = 0; i < types; ++i) {
    IrregularPartType t;
    t.id = "p" + std::to_string(i);
    t.label = t.id;
    t.geometry = PolygonGeometry{shape(rng, static_cast<int>((i + seed) % 9)), {}};
    t.quantity = static_cast<std::uint32_t>(parts / types + (i < parts % types ? 1 : 0));
    t.allowed_orientations = rng() % 2 == 0 ? std::vector<OrientationSpec>{{0, 0}, {2, 180000}}
                                            : std::vector<OrientationSpec>{{0, 0}, {1, 90000}, {2, 180000}, {3, 270000}};
    p.parts.push_back(std::move(t));
  }
  return p;
}

// The sheets of area that the parts need at least.
inline std::uint64_t area_bound(const IrregularSolveMetrics& m, const StockSheetType& s) {
  const unsigned __int128 sheet = static_cast<unsigned __int128>(2) * s.width * s.height;
  return static_cast<std::uint64_t>((m.placed_part_area_twice + sheet - 1) / sheet);
}

}  // namespace polygon_orders
