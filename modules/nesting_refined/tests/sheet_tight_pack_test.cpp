// One sheet fewer by a tight packing: the parts of the emptiest sheets are
// packed into one sheet fewer when they fit, every part kept once and the
// layout valid; sets whose parts cannot fit give nothing. One sheet fewer by
// an overlap repacking of every sheet, where the last sheet's parts must
// spread over the gaps of more sheets than a tight packing takes.
#include "sheet_search/sheet_tight_pack.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "nesting_core/validation.hpp"
#include "sheet_fixtures.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

TEST(PackIntoFewerSheets, PacksTheEmptiestSheetsIntoOneFewer) {
  struct Case {
    const char* name;
    NestingProjectWire project;
    std::vector<SheetLayout> plan;
    std::optional<std::size_t> sheets;  // after the packing; none: nothing found
  };
  const std::vector<Case> cases{
      // Two half-full sheets of squares and one full of strips: the squares
      // go onto one sheet, the strips' sheet stays.
      {"halves", sheet_project(),
       {square_sheet({placed_part("A", "A#1", 0, 0, 50, 50), placed_part("A", "A#2", 50, 0, 50, 50)}),
        square_sheet({placed_part("B", "B#1", 0, 0, 100, 50), placed_part("B", "B#2", 0, 50, 100, 50)}),
        square_sheet({placed_part("A", "A#3", 0, 50, 50, 50), placed_part("A", "A#4", 50, 50, 50, 50)})},
       2},
      // Three 60 x 60 squares: two sheets' free area holds a whole sheet,
      // but no two squares share a sheet.
      {"squares", project({stock("s", 100, 100)}, {part("Q", 60, 60, 3)}),
       {square_sheet({placed_part("Q", "Q#1", 0, 0, 60, 60)}), square_sheet({placed_part("Q", "Q#2", 0, 0, 60, 60)}),
        square_sheet({placed_part("Q", "Q#3", 0, 0, 60, 60)})},
       std::nullopt},
      // Full sheets: no set of sheets has a whole sheet free.
      {"full", sheet_project(),
       {square_sheet({placed_part("A", "A#1", 0, 0, 50, 50), placed_part("A", "A#2", 50, 0, 50, 50),
                    placed_part("B", "B#1", 0, 50, 100, 50)}),
        square_sheet({placed_part("A", "A#3", 0, 0, 50, 50), placed_part("A", "A#4", 50, 0, 50, 50),
                    placed_part("B", "B#2", 0, 50, 100, 50)})},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SheetFixture f = sheet_fixture(c.project);
    ASSERT_TRUE(f.sheets) << c.name;
    auto state = evaluate_sheet_plan(*f.sheets, c.plan, f.sheets->base_prices());
    ASSERT_TRUE(state) << c.name;
    auto fewer = pack_into_fewer_sheets(*f.sheets, *state, TightPackBudget{4, 10000});
    ASSERT_EQ(fewer.has_value(), c.sheets.has_value()) << c.name;
    if (!fewer) continue;
    ASSERT_TRUE(fewer->layout);
    EXPECT_EQ(fewer->layout->sheets.size(), *c.sheets) << c.name;
    EXPECT_TRUE(validate_nesting_result(f.layout->project(), *fewer->layout).valid) << c.name;
    std::multiset<std::string> before, after;
    for (const SheetLayout& s : state->layout->sheets)
      for (const Placement& p : s.placements) before.insert(p.part_instance_id);
    for (const SheetLayout& s : fewer->layout->sheets)
      for (const Placement& p : s.placements) after.insert(p.part_instance_id);
    EXPECT_EQ(after, before) << c.name;
    // The sheet not emptied is kept as it was, first.
    EXPECT_EQ(fewer->layout->sheets.front().placements, state->layout->sheets[1].placements) << c.name;
  }
}

TEST(RepackIntoFewerSheets, SpreadsTheLastSheetOverEveryGap) {
  // Seven sheets of one 60 x 60 square each, and a sheet of four 40 x 40
  // squares: one of those fits beside each large square, so seven sheets
  // hold everything; no six sheets of the emptiest do.
  const NestingProjectWire wire = project({stock("s", 100, 100)}, {part("Q", 60, 60, 7), part("S", 40, 40, 4)});
  std::vector<SheetLayout> plan;
  for (int i = 1; i <= 7; ++i)
    plan.push_back(square_sheet({placed_part("Q", "Q#" + std::to_string(i), 0, 0, 60, 60)}));
  plan.push_back(square_sheet({placed_part("S", "S#1", 0, 0, 40, 40), placed_part("S", "S#2", 40, 0, 40, 40),
                               placed_part("S", "S#3", 0, 40, 40, 40), placed_part("S", "S#4", 40, 40, 40, 40)}));
  SheetFixture f = sheet_fixture(wire);
  ASSERT_TRUE(f.sheets);
  auto state = evaluate_sheet_plan(*f.sheets, plan, f.sheets->base_prices());
  ASSERT_TRUE(state);
  const TightPackBudget budget{4, 10000, 2, 20000};
  EXPECT_FALSE(pack_into_fewer_sheets(*f.sheets, *state, budget));
  auto fewer = repack_into_fewer_sheets(*f.sheets, *state, budget);
  ASSERT_TRUE(fewer);
  ASSERT_TRUE(fewer->layout);
  EXPECT_EQ(fewer->layout->sheets.size(), 7u);
  EXPECT_TRUE(validate_nesting_result(f.layout->project(), *fewer->layout).valid);
  std::multiset<std::string> parts;
  for (const SheetLayout& s : fewer->layout->sheets)
    for (const Placement& p : s.placements) parts.insert(p.part_instance_id);
  EXPECT_EQ(parts.size(), 11u);
  EXPECT_EQ(std::set<std::string>(parts.begin(), parts.end()).size(), 11u);
  // Without runs or moves nothing is tried.
  EXPECT_FALSE(repack_into_fewer_sheets(*f.sheets, *state, TightPackBudget{4, 10000, 0, 20000}));
}

}  // namespace
}  // namespace nesting::rect_refined
