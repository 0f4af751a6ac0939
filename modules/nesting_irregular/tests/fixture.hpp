// A small polygon job shared by the tests: a 300 x 100 rectangle part and a
// concave L-shaped part, two stock types, and a hand-made valid layout on two
// sheets in which every neighbouring pair sits exactly at the pair clearance
// (one rectangle tucked into the L's notch), with its metrics worked out by hand.
#pragma once

#include <string>
#include <vector>

#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/polygons/irregular_solve_result.hpp"

namespace nesting::irregular_fixture {

inline PolygonGeometry rectangle_ring(std::int64_t w, std::int64_t h) {
  return PolygonGeometry{{{0, 0}, {w, 0}, {w, h}, {0, h}}, {}};
}

// Arms 50 wide, 200 long; the notch is the open square x > 50, y > 50.
inline PolygonGeometry l_ring() { return PolygonGeometry{{{0, 0}, {200, 0}, {200, 50}, {50, 50}, {50, 200}, {0, 200}}, {}}; }

inline StockSheetType stock(std::string id, std::uint64_t w, std::uint64_t h, std::uint64_t cost) {
  StockSheetType s;
  s.id = std::move(id);
  s.width = w;
  s.height = h;
  s.cost_micros = cost;
  s.margins = Margins{10, 10, 10, 10};
  return s;
}

inline IrregularPartType part(std::string id, PolygonGeometry ring, std::uint32_t quantity,
                              std::vector<OrientationSpec> orientations) {
  IrregularPartType p;
  p.id = std::move(id);
  p.geometry = std::move(ring);
  p.quantity = quantity;
  p.allowed_orientations = std::move(orientations);
  return p;
}

// Pair clearance max(kerf 3, item-item 2) = 3; boundary clearance 5, so the
// usable region of a sheet starts 15 in from each edge.
inline IrregularNestingProject project() {
  IrregularNestingProject p;
  p.id = "proj-1";
  p.kerf = 3;
  p.item_item_clearance = 2;
  p.item_boundary_clearance = 5;
  p.stock = {stock("S-big", 800, 500, 2'000'000), stock("S-small", 1000, 300, 1'500'000)};
  p.parts = {part("rect", rectangle_ring(300, 100), 3, {{1, 0}, {2, 90000}}),
             part("L<&>", l_ring(), 2, {{7, 0}, {8, 180000}})};
  p.parts[1].order_id = "order-9";
  return p;
}

inline PolygonPlacement placement(std::string instance, std::string type, std::uint64_t sheet,
                                  std::uint16_t orientation, Point at) {
  PolygonPlacement pl;
  pl.part_instance_id = std::move(instance);
  pl.part_type_id = std::move(type);
  pl.sheet_index = sheet;
  pl.orientation_id = orientation;
  pl.translation = at;
  return pl;
}

inline IrregularSolveResult valid_result() {
  IrregularSolveResult r;
  r.project_id = "proj-1";
  r.decoder = "hand-made";

  IrregularSheetLayout big;
  big.sheet_index = 0;
  big.stock_type_id = "S-big";
  big.width = 800;
  big.height = 500;
  big.placements = {
      placement("rect#1", "rect", 0, 1, {15, 15}),    // x 15..315, y 15..115
      placement("rect#2", "rect", 0, 2, {418, 15}),   // turned: x 318..418, y 15..315
      placement("L<&>#1", "L<&>", 0, 7, {15, 118}),   // x 15..215, y 118..318
  };
  big.placements[2].order_id = "order-9";

  IrregularSheetLayout small;
  small.sheet_index = 1;
  small.stock_type_id = "S-small";
  small.width = 1000;
  small.height = 300;
  small.placements = {
      placement("L<&>#2", "L<&>", 1, 7, {15, 15}),  // arms end at x 65 and y 65
      placement("rect#3", "rect", 1, 1, {68, 68}),  // in the notch, 3 from both arms
  };
  small.placements[0].order_id = "order-9";
  r.sheets = {big, small};

  // Worked out by hand: purchased 2*800*500 + 2*1000*300; placed 3 * 60000
  // (rectangles) + 2 * 35000 (L: 10000 + 7500, doubled); contour 3 * 800 + 2 * 800.
  r.metrics.requested_part_count = 5;
  r.metrics.placed_part_count = 5;
  r.metrics.used_sheet_count = 2;
  r.metrics.purchased_area_twice = 1'400'000;
  r.metrics.placed_part_area_twice = 250'000;
  r.metrics.waste_area_twice = 1'150'000;
  r.metrics.material_cost_micros = 3'500'000;
  r.metrics.utilization_ppm = 178'571;
  r.metrics.estimated_contour_length = 4'000;
  r.metrics.pierce_count = 5;
  return r;
}

}  // namespace nesting::irregular_fixture
