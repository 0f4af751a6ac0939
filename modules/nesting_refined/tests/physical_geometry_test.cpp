// The physical geometry of a search's own sheets: cut plans from the first
// stock type of the sheet's id, metrics, and the independent validator's
// verdict deciding whether the layout exists at all.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "nesting_core/cutting.hpp"
#include "layout/construction.hpp"
#include "layout/evaluation.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

SheetLayout sheet(std::uint64_t index, std::string stock_id, std::vector<Placement> placements) {
  SheetLayout s;
  s.sheet_index = index;
  s.stock_instance_index = static_cast<std::uint32_t>(index);
  s.stock_type_id = std::move(stock_id);
  s.width = 100;
  s.height = 100;
  s.placements = std::move(placements);
  return s;
}

// Two 60x60 parts: one per sheet.
NestingProjectWire two_sheets_project() { return project({stock("s", 100, 100)}, {part("A", 60, 60, 2)}); }

std::vector<SheetLayout> two_sheets() {
  return {sheet(0, "s", {placed_part("A", "A#1", 0, 0, 60, 60)}), sheet(1, "s", {placed_part("A", "A#2", 0, 0, 60, 60)})};
}

TEST(PhysicalGeometry, AcceptedLayoutKeepsItsSheetsWithOneCutPlanEach) {
  const NestingProjectWire p = two_sheets_project();
  auto layout = build_physical_geometry(p, two_sheets());
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->decoder, "physical_geometry");
  EXPECT_EQ(layout->project_id, p.id);
  EXPECT_EQ(layout->sheets, two_sheets());
  EXPECT_TRUE(layout->unplaced_part_ids.empty());
  ASSERT_EQ(layout->cut_plans.size(), 2u);
  EXPECT_EQ(layout->cut_plans[1], sheet_cut_plan(layout->sheets[1], p.stock[0].margins, p.kerf));
  EXPECT_TRUE(layout->validation.valid);
  EXPECT_EQ(layout->metrics.used_sheet_count, 2u);
}

TEST(PhysicalGeometry, RefusalsAreNone) {
  const NestingProjectWire p = two_sheets_project();
  std::vector<SheetLayout> unknown = two_sheets();
  unknown[1].stock_type_id = "missing";
  EXPECT_FALSE(build_physical_geometry(p, unknown));
  NestingProjectWire no_stock = p;
  no_stock.stock.clear();
  EXPECT_FALSE(build_physical_geometry(no_stock, two_sheets()));
  std::vector<SheetLayout> overlapping = {
      sheet(0, "s", {placed_part("A", "A#1", 0, 0, 60, 60), placed_part("A", "A#2", 30, 30, 60, 60)})};
  EXPECT_FALSE(build_physical_geometry(p, overlapping));
  // No sheets: no stock lookup at all, and the validator refuses a layout that places nothing.
  EXPECT_FALSE(build_physical_geometry(no_stock, {}));
}

TEST(PhysicalGeometry, CheckedVariantDropsTheUnplacedList) {
  const NestingProjectWire p = two_sheets_project();
  auto layout = build_physical_geometry_checked(p, DecodedSheets{two_sheets(), {0, 1}});
  ASSERT_TRUE(layout);
  EXPECT_TRUE(layout->unplaced_part_ids.empty());
  EXPECT_EQ(layout->sheets, two_sheets());
  // The validator judges the sheets as the whole layout: one sheet misses a part.
  EXPECT_FALSE(build_physical_geometry_checked(p, DecodedSheets{{two_sheets()[0]}, {1}}));
}

}  // namespace
}  // namespace nesting::rect_refined
