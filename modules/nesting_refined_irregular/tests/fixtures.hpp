// Small polygon orders for the layout problem's tests: squares on one bare
// sheet, an L-and-rectangle order on two stock types, and helpers that
// build a problem or a hand-made layout with its metrics computed.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "layout/layout_problem.hpp"
#include "nesting_irregular/metrics.hpp"
#include "nesting_refined_irregular/solve.hpp"

namespace nesting::poly_refined::test {

// The solve entry over `project`, with the rest of the request as given.
inline std::expected<IrregularRefinedOutcome, IrregularRefinedError> solve(IrregularNestingProject project,
                                                                          IrregularRefinedRequest request = {}) {
  // The `project` argument wins over a project already set in `request`, so callers use `request`
  // for the other settings alone.
  request.project = std::move(project);
  return solve_refined_irregular(std::move(request));
}

// The first corner sits at the origin and the others follow counter-clockwise, so a placement's
// translation is where this corner lands.
inline PolygonGeometry rectangle_ring(std::int64_t w, std::int64_t h) {
  return PolygonGeometry{{{0, 0}, {w, 0}, {w, h}, {0, h}}, {}};
}

// The right angle is at the origin, which makes the triangle half of the `w` by `h` rectangle.
inline PolygonGeometry triangle_ring(std::int64_t w, std::int64_t h) { return PolygonGeometry{{{0, 0}, {w, 0}, {0, h}}, {}}; }

// Sets the id, size and cost and leaves other fields at their defaults; a test that needs a
// limited quantity or a material sets it afterwards.
inline StockSheetType bare_stock(std::string id, std::uint64_t w, std::uint64_t h, std::uint64_t cost) {
  StockSheetType s;
  s.id = std::move(id);
  s.width = w;
  s.height = h;
  s.cost_micros = cost;
  return s;
}

// The label is copied from `p.id`, not from the parameter, because `id` has been moved from by
// then.
inline IrregularPartType part(std::string id, PolygonGeometry ring, std::uint32_t quantity,
                              std::vector<OrientationSpec> orientations = {{0, 0}}) {
  IrregularPartType p;
  p.id = std::move(id);
  p.label = p.id;
  p.geometry = std::move(ring);
  p.quantity = quantity;
  p.allowed_orientations = std::move(orientations);
  return p;
}

inline IrregularNestingProject squares(std::uint32_t count, std::int64_t side, std::uint64_t sheet = 1000) {
  IrregularNestingProject p;
  p.id = "squares";
  p.stock = {bare_stock("S", sheet, sheet, 1000)};
  p.parts = {part("sq", rectangle_ring(side, side), count)};
  return p;
}

// Three part types of different shapes, two orientations each, one stock.
inline IrregularNestingProject mixed() {
  // Six instances, numbered in part order: "rect" 0 to 2, "tri" 3 and 4, "sq" 5. Tests hard-code
  // these numbers, so changing the order or quantities here breaks them.
  IrregularNestingProject p;
  p.id = "mixed";
  p.item_item_clearance = 2;
  p.stock = {bare_stock("S", 400, 300, 5000)};
  p.parts = {part("rect", rectangle_ring(120, 60), 3, {{0, 0}, {1, 90000}}),
             part("tri", triangle_ring(100, 80), 2, {{0, 0}, {2, 180000}}),
             part("sq", rectangle_ring(50, 50), 1)};
  return p;
}

// Returns null when construction fails and drops the error; a test that checks the error calls
// `build_irregular_layout_problem` itself.
inline std::unique_ptr<IrregularLayoutProblem> build(IrregularNestingProject project,
                                                     LayoutProblemParameters extra = {}) {
  extra.project = std::move(project);
  auto built = build_irregular_layout_problem(std::move(extra));
  if (!built) return nullptr;
  return std::move(*built);
}

// Instance ids count from 1 ("sq#1"), while a state's order counts from 0. `sheet` has to match
// the index of the sheet that receives the placement.
inline PolygonPlacement placed(std::string instance, std::string type, std::uint64_t sheet, Point at,
                               std::uint16_t orientation = 0) {
  PolygonPlacement pl;
  pl.part_instance_id = std::move(instance);
  pl.part_type_id = std::move(type);
  pl.sheet_index = sheet;
  pl.orientation_id = orientation;
  pl.translation = at;
  return pl;
}

inline IrregularSheetLayout sheet_of(const StockSheetType& stock, std::uint64_t index, std::uint32_t instance,
                                     std::vector<PolygonPlacement> placements) {
  IrregularSheetLayout s;
  s.sheet_index = index;
  s.stock_instance_index = instance;
  s.stock_type_id = stock.id;
  s.width = stock.width;
  s.height = stock.height;
  s.placements = std::move(placements);
  return s;
}

// A layout of `sheets` with its metrics computed from the project.
inline IrregularSolveResult layout_of(const IrregularNestingProject& project, std::vector<IrregularSheetLayout> sheets) {
  IrregularSolveResult r;
  r.project_id = project.id;
  r.decoder = "hand-made";
  r.sheets = std::move(sheets);
  // Needs sheets whose metrics can be computed, since the result is dereferenced directly.
  r.metrics = *compute_irregular_metrics(project, r.sheets);
  // Set by hand without running the validator, so even an overlapping layout carries the flag.
  r.validation.valid = true;
  return r;
}

}  // namespace nesting::poly_refined::test
