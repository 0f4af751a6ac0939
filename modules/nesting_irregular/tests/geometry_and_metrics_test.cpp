// Tests of the prepared part geometry, the part instance list and the
// polygon metrics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "nesting_irregular/instances.hpp"
#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/prepared_geometry.hpp"

namespace nesting {
namespace {

using namespace irregular_fixture;

// Angles are given in thousandths of a degree, so 90000 is one quarter turn. The ids 5, 1, 3 are
// neither sorted nor in angle order, so the checks below can tell list order from any sorting, and
// an id from a position in the list.
TEST(IrregularPreparedGeometry, OrientationsAreTurnedAboutTheOriginAndNotShiftedBack) {
  IrregularNestingProject p = project();
  p.parts[0].allowed_orientations = {{5, 90000}, {1, 0}, {3, 180000}};
  const auto prepared = prepare_irregular_geometry(p);
  ASSERT_TRUE(prepared) << describe(prepared.error());
  ASSERT_EQ(prepared->parts.size(), 2u);
  EXPECT_EQ(prepared->version_stamp, (std::pair<std::uint32_t, std::uint32_t>{2, 1}));
  const PreparedPartType& rect = prepared->parts[0];
  EXPECT_EQ(rect.part_id, "rect");
  EXPECT_EQ(prepared->parts[1].part_type_index, 1u);
  ASSERT_EQ(rect.orientations.size(), 3u);  // list order kept, first one not 0

  const PreparedOrientation& quarter = rect.orientations[0];
  EXPECT_EQ(quarter.orientation_id, 5);
  EXPECT_EQ(quarter.quarter_turns, 1);
  // A quarter turn takes (x, y) to (-y, x): the corner (300, 0) becomes (0, 300) and (300, 100)
  // becomes (-100, 300). The ring therefore lies at negative x, and a placement of this
  // orientation needs a translation at least 100 larger in x to bring it back onto the sheet.
  EXPECT_EQ(quarter.polygon.points, (std::vector<Point>{{0, 0}, {0, 300}, {-100, 300}, {-100, 0}}));
  EXPECT_EQ(quarter.bounds, (BoundingBox{-100, 0, 0, 300}));
  EXPECT_TRUE(quarter.area_twice == 60'000);
  EXPECT_EQ(quarter.contour_length, 800u);
  ASSERT_NE(quarter.prepared, nullptr);
  EXPECT_EQ(quarter.prepared->polygon(), quarter.polygon);
  // A half turn takes (x, y) to (-x, -y), so the 300 x 100 box now ends at the origin instead of
  // starting there. The contour stays 2 * (300 + 100) = 800 whatever the turn.
  EXPECT_EQ(rect.orientations[2].bounds, (BoundingBox{-300, -100, 0, 0}));
  EXPECT_EQ(rect.orientations[2].contour_length, 800u);

  // Copies share one collision record.
  const PreparedIrregularGeometry copy = *prepared;
  EXPECT_EQ(copy.parts[0].orientations[0].prepared.get(), quarter.prepared.get());
}

// Two faults are planted at once, an empty unit and a zero quantity. Both must turn up in one
// message, joined by a semicolon, so validation may not stop at the first fault it meets.
TEST(IrregularPreparedGeometry, InvalidProjectCarriesAllValidationMessages) {
  IrregularNestingProject p = project();
  p.unit = "";
  p.parts[0].quantity = 0;
  const auto prepared = prepare_irregular_geometry(p);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(describe(prepared.error()),
            "invalid irregular project: project unit must not be empty; part rect must have a positive quantity");
}

// The triangle normalises without trouble, which leaves the angle of 45000, an eighth of a turn,
// as the one thing to refuse. The step is called directly here, without a whole project around it.
TEST(IrregularPreparedGeometry, OrientationStepRefusesUnsupportedAngles) {
  const auto normalized = normalize_polygon(IntegerPolygon{"p", {{0, 0}, {10, 0}, {10, 10}}});
  ASSERT_TRUE(normalized);
  const auto bad = prepare_irregular_orientation(*normalized, OrientationSpec{1, 45000});
  ASSERT_FALSE(bad);
  EXPECT_EQ(describe(bad.error()),
            "invalid irregular project: unsupported orientation angle 45000");
}

// Instance numbers start at 1 for each part type and end at its quantity. The middle part has
// quantity 0, so it adds no instance, yet it still holds its place in the project's part list.
TEST(IrregularPartInstances, ExpansionFollowsProjectOrderAndSkipsZeroQuantities) {
  IrregularNestingProject p = project();
  p.parts = {part("bracket", rectangle_ring(10, 10), 3, {{4, 0}, {2, 90000}}),
             part("plate", rectangle_ring(10, 10), 0, {{0, 0}}),
             part("rib", rectangle_ring(10, 10), 1, {{0, 0}})};
  p.parts[0].label = "Bracket";
  p.parts[0].material_id = "steel";
  p.parts[0].order_id = "o-1";
  p.parts[0].grain_direction = GrainDirection::AlongHeight;
  const auto instances = expand_irregular_part_instances(p);
  ASSERT_EQ(instances.size(), 4u);
  std::vector<std::string> ids;
  std::vector<std::size_t> indices;
  for (const auto& instance : instances) {
    ids.push_back(instance.id);
    indices.push_back(instance.part_type_index);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"bracket#1", "bracket#2", "bracket#3", "rib#1"}));
  // The rib keeps index 2, its position in the project, and does not move up to 1 because the
  // plate is skipped. The index can therefore be used directly on the project's part list.
  EXPECT_EQ(indices, (std::vector<std::size_t>{0, 0, 0, 2}));
  EXPECT_EQ(instances[1].label, "Bracket");
  EXPECT_EQ(instances[1].material_id, "steel");
  EXPECT_EQ(instances[1].order_id, "o-1");
  EXPECT_EQ(instances[1].grain_direction, GrainDirection::AlongHeight);
  // The orientation ids keep the order of the part's list, 4 before 2, and are not sorted.
  EXPECT_EQ(instances[1].orientation_ids, (std::vector<std::uint16_t>{4, 2}));
  EXPECT_EQ(instances[3].label, "rib");  // empty label falls back to the id
  EXPECT_EQ(part_instance_count(p), 4u);

  // With every quantity at zero the instance list is empty but the count is 1, not 0. Code that
  // needs the true number of instances must take the size of the list.
  for (auto& part_type : p.parts) part_type.quantity = 0;
  EXPECT_TRUE(expand_irregular_part_instances(p).empty());
  EXPECT_EQ(part_instance_count(p), 1u);
}

// The three rectangles take positions 0 to 2, so the two L parts are at 3 and 4. Position 5 is one
// past the end and gives no key.
TEST(IrregularPartInstances, OrderKeyMeasuresTheNormalisedRing) {
  const IrregularNestingProject p = project();
  const auto prepared = prepare_irregular_geometry(p);
  ASSERT_TRUE(prepared);
  const auto instances = expand_irregular_part_instances(p);
  const auto l1 = instance_order_key(instances, *prepared, 3);
  const auto l2 = instance_order_key(instances, *prepared, 4);
  ASSERT_TRUE(l1 && l2);
  // The L is a 200 x 50 arm plus the remaining 150 x 50 of the other arm, 17,500 in all, or 35,000
  // doubled. Both copies tie on area and longest side, so the instance id is what tells their keys
  // apart.
  EXPECT_TRUE(l1->doubled_area == 35'000);
  EXPECT_EQ(l1->max_side, 200u);
  EXPECT_EQ(l1->part_type_id, "L<&>");
  EXPECT_EQ(l1->instance_id, "L<&>#1");
  EXPECT_EQ(l2->instance_id, "L<&>#2");
  EXPECT_TRUE(l1->doubled_area == l2->doubled_area);
  EXPECT_FALSE(instance_order_key(instances, *prepared, 5));
}

// The utilization is 250,000 / 1,400,000 = 0.1785714, which rounds down to 178,571 ppm.
TEST(IrregularMetrics, FixtureLayoutMatchesTheHandWorkedFigures) {
  const IrregularSolveResult r = valid_result();
  const auto metrics = compute_irregular_metrics(project(), r.sheets);
  ASSERT_TRUE(metrics) << describe(metrics.error());
  EXPECT_EQ(*metrics, r.metrics);
}

TEST(IrregularMetrics, SingleRectangleExampleAndRoundingDown) {
  IrregularNestingProject p = project();
  p.stock = {stock("s", 1000, 500, 2'500'000)};
  p.parts = {part("r", rectangle_ring(300, 100), 1, {{0, 0}})};
  IrregularSheetLayout sheet;
  // The layout's own width and height are left unset: the bought area of 2 * 1000 * 500 comes from
  // the stock type the sheet names. The placement at (0, 0) lies inside the margin and is still
  // measured, since the metrics do not judge positions.
  sheet.stock_type_id = "s";
  sheet.placements = {placement("r#1", "r", 0, 0, {0, 0})};
  auto metrics = compute_irregular_metrics(p, {sheet});
  ASSERT_TRUE(metrics);
  EXPECT_EQ(*metrics, (IrregularSolveMetrics{1, 1, 1, 1'000'000, 60'000, 940'000, 2'500'000, 60'000, 800, 1}));

  // One third of the sheet: 333333 ppm.
  p.stock = {stock("s", 30, 10, 0)};
  // A sheet 10 high has no usable region left once 10 is taken from both edges. Margins and
  // boundary clearance go to zero so that the 10 x 10 part still fits and the project passes its
  // own check.
  p.stock[0].margins = {};
  p.item_boundary_clearance = 0;
  p.parts = {part("r", rectangle_ring(10, 10), 1, {{0, 0}})};
  metrics = compute_irregular_metrics(p, {sheet});
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->utilization_ppm, 333'333u);
}

TEST(IrregularMetrics, EmptySheetsAndEmptyLists) {
  const IrregularNestingProject p = project();
  // The requested count comes from the project, 3 + 2 = 5, even when nothing is laid out. With no
  // area bought the utilization is 0 and no division by zero takes place.
  auto metrics = compute_irregular_metrics(p, {});
  ASSERT_TRUE(metrics);
  EXPECT_EQ(*metrics, (IrregularSolveMetrics{5, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  IrregularSheetLayout empty;
  empty.stock_type_id = "S-small";
  metrics = compute_irregular_metrics(p, {empty});
  ASSERT_TRUE(metrics);
  // A sheet without placements still counts as used and paid for: 2 * 1000 * 300 = 600,000 bought,
  // and all of it is waste.
  EXPECT_EQ(*metrics, (IrregularSolveMetrics{5, 0, 1, 600'000, 0, 600'000, 1'500'000, 0, 0, 0}));
}

TEST(IrregularMetrics, Errors) {
  IrregularSolveResult r = valid_result();
  r.sheets[1].stock_type_id = "S-none";
  auto metrics = compute_irregular_metrics(project(), r.sheets);
  ASSERT_FALSE(metrics);
  EXPECT_EQ(describe(metrics.error()), "unknown stock type: S-none");

  r = valid_result();
  r.sheets[0].placements[0].part_type_id = "gear";
  metrics = compute_irregular_metrics(project(), r.sheets);
  ASSERT_FALSE(metrics);
  EXPECT_EQ(describe(metrics.error()), "unknown part type: gear");

  // Ten L parts on one small sheet: more area than was bought.
  IrregularNestingProject p = project();
  p.stock = {stock("s", 250, 250, 0)};
  p.parts[1].quantity = 10;
  IrregularSheetLayout sheet;
  sheet.stock_type_id = "s";
  // The ten placements share one name and one position, and the error is still about area: 10 *
  // 35,000 = 350,000 placed against 2 * 250 * 250 = 125,000 bought. Duplicates and overlaps are
  // not looked for here.
  for (int i = 0; i < 10; ++i) sheet.placements.push_back(placement("x", "L<&>", 0, 7, {0, 0}));
  p.stock.push_back(stock("S-big", 800, 500, 0));  // keeps the rectangle part placeable
  metrics = compute_irregular_metrics(p, {sheet});
  ASSERT_FALSE(metrics);
  EXPECT_EQ(describe(metrics.error()), "placed polygon area exceeds purchased sheet area");

  // The metrics prepare the project's geometry even for an empty sheet list, so a bad project
  // fails here too, with the preparation's message passed on unchanged.
  p = project();
  p.id = "";
  metrics = compute_irregular_metrics(p, {});
  ASSERT_FALSE(metrics);
  EXPECT_EQ(metrics.error().kind, IrregularMetricError::Kind::Geometry);
  EXPECT_EQ(describe(metrics.error()), "invalid irregular project: project id must not be empty");
}

}  // namespace
}  // namespace nesting
