// Primary objective lower bound (128-bit, saturation reported as not
// certifiable) and the area screen for moving parts into a layout's waste.
#include <gtest/gtest.h>

#include "builders.hpp"

#include "nesting_core/bounds.hpp"
#include "nesting_common/checked.hpp"

namespace nesting {
namespace {

using namespace testing_support;

// The bound divides the total part area by what the stock can offer: the cheapest cost per unit of
// usable area for the cost, and the largest usable sheet for the sheet count. The two may come
// from different stock types.
TEST(PrimaryLowerBound, WorkedCases) {
  struct Case {
    const char* name;
    std::vector<StockSheetType> stock;
    std::vector<PartType> parts;
    // In order: whether the bound can certify, the required area, the cost bound, the sheet bound
    // and the cost granularity.
    PrimaryObjectiveLowerBound expected;
  };
  // The ULL suffix matters, because shifting a 32-bit 1 this far is undefined. A sheet with sides
  // of 2^32 has an area of 2^64, one more than 64 bits can hold, so sheet areas need the wide type
  // as well as part areas.
  const std::uint64_t p31 = 1ULL << 31;
  const std::uint64_t p32 = 1ULL << 32;
  const std::uint64_t p40 = 1ULL << 40;
  // The raw cost is rounded up to a multiple of the gcd of the non-zero costs: 1000000 with
  // granule 150000 becomes 7 x 150000 = 1050000. A stock type without usable area cannot supply
  // the cheapest rate, so "gone" at cost 0 does not pull the bound to 0, while the usable "free"
  // does. With all costs zero the granularity is 0 and must not be used as a divisor.
  const std::vector<Case> cases = {
      // 2000 x 1000 at 6e6 costs 3 per unit of area against 4 for the 1000 x 1000.
      {"cheaper per unit area wins; sheets use the largest area",
       {stock("a", 1000, 1000, 4'000'000), stock("b", 2000, 1000, 6'000'000)},
       {part("p", 1000, 1000, 3)},
       // raw cost 3e6 * 3 = 9e6, granularity gcd(4e6, 6e6) = 2e6 -> 10e6; sheets ceil(3e6 / 2e6) = 2
       {true, 3'000'000, 10'000'000, 2, 2'000'000}},
      {"cost rounded up to the granularity of all non-zero costs",
       {stock("a", 100, 30, 300'000), stock("b", 10, 10, 450'000), stock("gone", 10, 10, 0, {5, 5, 0, 0})},
       {part("p", 100, 100, 1)},
       // raw ceil(10000 * 300000 / 3000) = 1e6; g = 150000 -> 1 050 000; sheets ceil(10000 / 3000) = 4
       {true, 10'000, 1'050'000, 4, 150'000}},
      {"stock left out for zero usable area still counts in the granularity",
       {stock("a", 100, 100, 300'000), stock("flat", 10, 10, 450'000, {0, 0, 4, 6})},
       {part("p", 10, 10, 1)},
       // raw ceil(100 * 300000 / 10000) = 3000 -> one granule of 150000
       {true, 100, 150'000, 1, 150'000}},
      {"a free usable stock type makes the cost bound 0",
       {stock("a", 100, 100, 300'000), stock("free", 10, 10, 0)},
       {part("p", 50, 50, 1)},
       {true, 2'500, 0, 1, 300'000}},
      {"all costs zero",
       {stock("a", 100, 100, 0), stock("b", 50, 50, 0)},
       {part("p", 60, 60, 5)},
       {true, 18'000, 0, 2, 0}},
      {"no parts", {stock("a", 100, 100, 700)}, {}, {true, 0, 0, 0, 700}},
      {"margins shrink the usable area",
       {stock("a", 110, 120, 1'000'000, {5, 5, 10, 10})},
       {part("p", 100, 100, 2)},
       // usable 100 x 100 at 1e6: 20000 area -> raw 2e6, sheets 2
       {true, 20'000, 2'000'000, 2, 1'000'000}},
      {"required area beyond 64 bits is saturated and not certifiable",
       {stock("a", p32, p32, 1)},
       {part("p", p40, p40, 1)},
       // R = 2^80: sheets 2^80 / 2^64 = 2^16 and cost 2^16 still fit
       {false, kU64Max, 1ULL << 16, 1ULL << 16, 1}},
      {"cost bound beyond 64 bits is saturated and not certifiable",
       {stock("a", 1, 1, p40)},
       {part("p", p31, p31, 1)},
       {false, 1ULL << 62, kU64Max, 1ULL << 62, p40}},
      {"quantity multiplies in 128 bits",
       {stock("a", p32, p32, 0)},
       {part("p", p32, p32, 4)},
       // R = 2^66
       {false, kU64Max, 0, 4, 0}},
  };
  for (const Case& c : cases) {
    NestingProjectWire project;
    project.stock = c.stock;
    project.parts = c.parts;
    auto bound = primary_objective_lower_bound(project);
    // Must stop the test when there is no bound, since the next line dereferences it.
    ASSERT_TRUE(bound.has_value()) << c.name;
    EXPECT_EQ(*bound, c.expected) << c.name;
  }
}

// Without a sheet of positive usable area there is nothing to divide by, so the result is empty
// and not a bound of 0, which would read as a real value.
TEST(PrimaryLowerBound, NoBoundWithoutUsableStock) {
  struct Case {
    const char* name;
    std::vector<StockSheetType> stock;
  };
  // The margins are unsigned, so they must be checked before subtracting: 80 + 30 on a 100 wide
  // sheet would wrap to a huge usable width. The sum can wrap too: the largest 64-bit value plus 1
  // gives 0 and would look like no margins.
  const std::vector<Case> cases = {
      {"no stock types", {}},
      {"margins as large as the sheet", {stock("a", 100, 100, 5, {50, 50, 0, 0}), stock("b", 100, 100, 5, {0, 0, 60, 40})}},
      {"margins larger than the sheet", {stock("a", 100, 100, 5, {80, 30, 0, 0})}},
      {"margin sum overflows", {stock("a", 100, 100, 5, {kU64Max, 1, 0, 0})}},
      {"zero-sized sheet", {stock("a", 0, 100, 5)}},
  };
  for (const Case& c : cases) {
    NestingProjectWire project;
    project.stock = c.stock;
    project.parts = {part("p", 10, 10, 1)};
    EXPECT_FALSE(primary_objective_lower_bound(project).has_value()) << c.name;
  }
}

// A hand-made analysis with receiving sheets of the given stock types and waste areas.
SheetAnalysis analysed_sheet(std::uint64_t index, std::string stock_id, std::uint64_t waste) {
  // No size is set here; the cases rely on the stock type id to tie a sheet to its dimensions, and
  // an id unknown to the project leaves the sheet without any.
  SheetAnalysis s;
  s.sheet_index = index;
  s.stock_type_id = std::move(stock_id);
  s.waste_area = waste;
  return s;
}

// Sets the sheet index and leaves the rest at defaults, because the insertable count asks which
// sheets a part could go to and not where on them.
InsertionCandidate candidate_on(std::uint64_t sheet_index) {
  InsertionCandidate c;
  c.sheet_index = sheet_index;
  return c;
}

// Screens a move without placing anything: it compares the area of the moved parts with the waste
// of the receiving sheets, and counts how many sheets the large parts need.
TEST(AreaBounds, Screens) {
  struct Case {
    const char* name;
    std::vector<StockSheetType> stock;
    std::vector<PartType> parts;
    std::vector<SheetAnalysis> sheets;
    // Indices into the expanded instance list, not into the part types: with a quantity of 2, both
    // 0 and 1 mean the first type.
    std::vector<std::size_t> moved;
    // The sheet being emptied, which gives neither waste nor a place for the parts. Without a
    // value, every sheet receives.
    std::optional<std::uint64_t> excluded;
    // In order: moved area, receiving waste, area deficit, additional sheets for the deficit,
    // sheets needed by large parts, insertable parts and the insufficient flag. Insertable parts
    // are 0 throughout, as these analyses carry no candidates.
    AreaBounds expected;
  };
  const std::uint64_t big = 10'000'000;
  // Against the receiving size, a part weighs 1 if over half in both directions, 1/2 if exactly
  // half in one and over in the other, 1/4 if exactly half in both, and 0 if under half in either.
  // The sum is rounded up: three halves need 2 sheets. Turned, 600 x 300 is 300 wide, under half
  // of 1000, and weighs 0. In the deficit case, 1000000 - 400000 leaves 600000, and 600000 /
  // 250000 rounds up to 3.
  const std::vector<Case> cases = {
      {"no parts: only the waste is summed",
       {stock("s", 1000, 1000, 1)},
       {part("p", 600, 600, 2)},
       {analysed_sheet(0, "s", 300), analysed_sheet(1, "s", 200), analysed_sheet(2, "s", 50)},
       {},
       1,
       {0, 350, 0, 0, 0, 0, false}},
      {"two parts over half size need two sheets; one left besides the emptied one",
       {stock("s", 1000, 1000, 1)},
       {part("p", 600, 600, 2)},
       {analysed_sheet(0, "s", big), analysed_sheet(1, "s", big)},
       {0, 1},
       0,
       {720'000, big, 0, 0, 2, 0, true}},
      {"the same two parts with both sheets receiving",
       {stock("s", 1000, 1000, 1)},
       {part("p", 600, 600, 2)},
       {analysed_sheet(0, "s", big), analysed_sheet(1, "s", big)},
       {0, 1},
       std::nullopt,
       {720'000, 2 * big, 0, 0, 2, 0, false}},
      {"exactly half size in both directions: a quarter sheet each",
       {stock("s", 1000, 1000, 1)},
       {part("p", 500, 500, 2)},
       {analysed_sheet(0, "s", big)},
       {0, 1},
       std::nullopt,
       {500'000, big, 0, 0, 1, 0, false}},
      {"half size one way, over half the other: half a sheet each",
       {stock("s", 1000, 1000, 1)},
       {part("p", 500, 700, 3)},
       {analysed_sheet(0, "s", big), analysed_sheet(1, "s", big)},
       {0, 1, 2},
       std::nullopt,
       {1'050'000, 2 * big, 0, 0, 2, 0, false}},
      {"rotation that makes a part small takes the smaller weight",
       {stock("s", 1000, 500, 1)},
       {part("r", 600, 300, 1, true), part("u", 600, 300, 1, false)},
       {analysed_sheet(0, "s", big)},
       {0},
       std::nullopt,
       {180'000, big, 0, 0, 0, 0, false}},
      {"without rotation the same part is large",
       {stock("s", 1000, 500, 1)},
       {part("r", 600, 300, 1, true), part("u", 600, 300, 1, false)},
       {analysed_sheet(0, "s", big)},
       {1},
       std::nullopt,
       {180'000, big, 0, 0, 1, 0, false}},
      {"area deficit needs additional sheets of the largest usable stock",
       {stock("small", 300, 300, 1), stock("s", 520, 520, 1, {10, 10, 10, 10}), stock("bad", 5, 5, 1, {9, 0, 0, 0})},
       {part("p", 1000, 1000, 1)},
       {analysed_sheet(0, "s", 400'000), analysed_sheet(1, "s", 5'000'000)},
       {0},
       1,
       // deficit 600000 over 500 x 500 usable: 3 sheets; the part is larger than any sheet
       {1'000'000, 400'000, 600'000, 3, 1, 0, true}},
      {"area deficit with no usable stock type",
       {stock("s", 100, 100, 1, {60, 60, 0, 0})},
       {part("p", 10, 10, 1)},
       {analysed_sheet(0, "s", 50)},
       {0},
       std::nullopt,
       // the only receiving sheet has no fitting margins: receiving sizes 0, the part counts as large
       {100, 50, 50, kU64Max, 1, 0, true}},
      {"receiving sizes ignore the excluded sheet and unknown stock types",
       {stock("big", 4000, 4000, 1), stock("s", 1000, 1000, 1)},
       {part("p", 600, 600, 2)},
       {analysed_sheet(0, "big", big), analysed_sheet(1, "s", big), analysed_sheet(2, "unknown", big)},
       {0, 1},
       0,
       // against 1000 x 1000 both parts are large: two sheets, and sheets 1 and 2 remain
       {720'000, 2 * big, 0, 0, 2, 0, false}},
  };
  for (const Case& c : cases) {
    NestingProjectWire project;
    project.stock = c.stock;
    project.parts = c.parts;
    LayoutAnalysis analysis;
    analysis.sheets = c.sheets;
    // The instances are expanded from the same project, so the moved indices and the part sizes
    // belong together.
    EXPECT_EQ(area_bounds(project, expand_part_instances(project), analysis, c.moved, c.excluded), c.expected)
        << c.name;
  }
}

// A moved part counts as insertable when at least one of its candidates lies on a sheet other than
// the excluded one.
TEST(AreaBounds, InsertablePartsLookAtCandidateSheets) {
  NestingProjectWire project;
  project.stock = {stock("s", 1000, 1000, 1)};
  project.parts = {part("p", 10, 10, 6)};
  const auto instances = expand_part_instances(project);
  LayoutAnalysis analysis;
  analysis.sheets = {analysed_sheet(0, "s", 1'000'000), analysed_sheet(1, "s", 1'000'000)};
  // Instance 0: only on sheet 0; 1: on sheets 0 and 1; 2: none; 3: only on sheet 1.
  // Instances 4 and 5 lie beyond the candidate lists.
  analysis.insertion_candidates = {{candidate_on(0)}, {candidate_on(0), candidate_on(1)}, {}, {candidate_on(1)}};
  // Includes instances 4 and 5 on purpose: the candidate lists end at 3, so each index must be
  // checked against their size before it is used.
  const std::vector<std::size_t> moved = {0, 1, 2, 3, 4, 5};
  // Instances 0, 1 and 3 have a candidate. Instance 1 has two but counts once.
  EXPECT_EQ(area_bounds(project, instances, analysis, moved, std::nullopt).insertable_parts, 3u);
  // Without sheet 0, instance 0 loses its sole candidate, while instance 1 still has sheet 1.
  EXPECT_EQ(area_bounds(project, instances, analysis, moved, 0).insertable_parts, 2u);
  // Without sheet 1 it is instance 3 that drops out, and instance 1 stays through sheet 0.
  EXPECT_EQ(area_bounds(project, instances, analysis, moved, 1).insertable_parts, 2u);
  // The insertable count does not feed the flag: just 2 of 6 parts have a candidate, yet their
  // total area of 600 is far below the 1000000 of waste and none of them is large.
  EXPECT_FALSE(area_bounds(project, instances, analysis, moved, 0).insufficient);
}

}  // namespace
}  // namespace nesting
