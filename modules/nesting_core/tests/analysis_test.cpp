// Layout and insertion analysis on small hand-made layouts: sheets and free
// regions, contacts, ranks, insertion candidates and criticality.
#include <gtest/gtest.h>

#include "builders.hpp"

#include <algorithm>

#include "nesting_core/analysis.hpp"
#include "nesting_core/decoder.hpp"
#include "nesting_types/validation_report.hpp"

namespace nesting {
namespace {

// The analysis of a project within the instance limit (a refusal fails the test).
LayoutAnalysis analysed(std::expected<LayoutAnalysis, DecoderError> analysis) {
  // A function that returns a value cannot use ASSERT macros, so the failure is recorded without
  // stopping here. The conditional calls error() only when there is one to read.
  EXPECT_TRUE(analysis.has_value()) << (analysis ? "" : describe(analysis.error()));
  // After a refusal the caller gets an empty analysis, so the size assertions in the tests should
  // come before any indexing into it.
  return analysis ? std::move(*analysis) : LayoutAnalysis{};
}

using namespace testing_support;

using Sides = std::vector<SheetSide>;
// Side lists are compared as vectors, so the order matters: the expected lists below give the
// sides as left, right, top, bottom.
constexpr auto L = SheetSide::Left;
constexpr auto R = SheetSide::Right;
constexpr auto T = SheetSide::Top;
constexpr auto B = SheetSide::Bottom;

// Builds a placement from an instance id such as "a#1"; the type id and the label become the text
// before '#', here "a". Without a '#', find returns npos and the whole id is used as the type id.
Placement placed(std::string instance_id, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                 bool rotated = false) {
  Placement p;
  p.part_instance_id = std::move(instance_id);
  // Reads the id back from the placement, because the parameter was moved from on the line before.
  p.part_type_id = p.part_instance_id.substr(0, p.part_instance_id.find('#'));
  p.label = p.part_type_id;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  p.rotated = rotated;
  return p;
}

// Builds a sheet with the full size of its stock type, margins included. The index serves as both
// sheet index and stock instance index, so tests that check the two expect the same number.
SheetLayout sheet(std::uint64_t index, const StockSheetType& s, std::vector<Placement> placements) {
  SheetLayout l;
  l.sheet_index = index;
  l.stock_instance_index = static_cast<std::uint32_t>(index);
  l.stock_type_id = s.id;
  l.width = s.width;
  l.height = s.height;
  l.placements = std::move(placements);
  return l;
}

// With no sheets there are no contacts or regions, but parts and insertion_candidates still hold
// one entry per instance, so both can be indexed by instance number.
TEST(LayoutAnalysis, NoSheetsLeavesEveryInstanceUnplaced) {
  NestingProjectWire project;
  project.stock = {stock("s", 1000, 500)};
  project.parts = {part("a", 10, 10, 3)};
  // Position 0 names instance 2 and position 1 names instance 0, which gives them ranks 0 and 1.
  // Position 2 names instance 7, which does not exist among the three and is ignored.
  const LayoutAnalysis a = analysed(analyse_layout(project, {}, {2, 0, 7}));
  EXPECT_TRUE(a.sheets.empty());
  EXPECT_TRUE(a.contacts.empty());
  EXPECT_TRUE(a.free_regions.empty());
  ASSERT_EQ(a.parts.size(), 3u);
  ASSERT_EQ(a.insertion_candidates.size(), 3u);
  // Ranks: the order puts instance 2 first and 0 second; instance 1 keeps its own index.
  std::vector<std::size_t> ranks;
  for (const PartAnalysis& p : a.parts) {
    EXPECT_FALSE(p.sheet);
    EXPECT_FALSE(p.placement);
    EXPECT_EQ(p.criticality, 0);
    ranks.push_back(p.rank);
  }
  // Ranks need not be unique: instance 0 has rank 1 from its position in the order, and instance 1
  // has rank 1 from its own index.
  EXPECT_EQ(ranks, (std::vector<std::size_t>{1, 1, 0}));
  for (const auto& list : a.insertion_candidates) EXPECT_TRUE(list.empty());
}

TEST(LayoutAnalysis, EmptySheetIsOneRegionOfTheUsableArea) {
  NestingProjectWire project;
  // The margins are left 10, right 20, top 30 and bottom 40. The usable area therefore starts at
  // (10, 30) and measures 1000 - 30 = 970 by 500 - 70 = 430.
  project.stock = {stock("s", 1000, 500, 0, {10, 20, 30, 40})};
  project.parts = {part("a", 100, 50, 1)};
  const LayoutAnalysis a = analysed(analyse_layout(project, {sheet(3, project.stock[0], {})}, {}));
  ASSERT_EQ(a.sheets.size(), 1u);
  const SheetAnalysis& s = a.sheets[0];
  EXPECT_FALSE(s.occupied_bounds);
  EXPECT_FALSE(s.opener);
  EXPECT_EQ(s.utilization_ppm, 0u);
  // Waste is measured against the whole 1000 x 500 sheet, so it exceeds the 417100 of the free
  // region by the area of the margins.
  EXPECT_EQ(s.waste_area, 500'000u);
  EXPECT_EQ(s.sheet_index, 3u);
  EXPECT_EQ(s.stock_instance_index, 3u);
  EXPECT_EQ(s.maximal_free_rectangles, (std::vector<FreeRect>{{10, 30, 970, 430}}));
  ASSERT_EQ(a.free_regions.size(), 1u);
  const FreeRegion& r = a.free_regions[0];
  // The region touches the edges of the usable area, not of the sheet, and that counts as touching
  // all four sides.
  EXPECT_EQ(r.boundary_sides, (Sides{L, R, T, B}));
  EXPECT_TRUE(r.adjacent_parts.empty());
  EXPECT_EQ(r.area, 970u * 430u);
  EXPECT_EQ(r.squareness_ppm, 443'298u);  // 430 * 1e6 / 970, rounded down
  // Elongation is what squareness leaves of a million: 1000000 - 443298 = 556702.
  EXPECT_EQ(r.elongation, 556'702);
  // Fixes the exact id, so a change in how region ids are derived fails here even if ids stay
  // unique and consistent within one analysis.
  EXPECT_EQ(r.id, 0x30983735f18ed9e2ULL);
  EXPECT_TRUE(s.thin_region_ids.empty());

  // The unplaced instance may go to the region's corner; nothing to touch there.
  ASSERT_EQ(a.insertion_candidates[0].size(), 1u);
  const InsertionCandidate& c = a.insertion_candidates[0][0];
  EXPECT_EQ(c.region_id, r.id);
  EXPECT_EQ(c.sheet_index, 3u);
  EXPECT_EQ(c.x, 10u);
  EXPECT_EQ(c.y, 30u);
  EXPECT_EQ(c.width, 100u);
  EXPECT_EQ(c.height, 50u);
  EXPECT_EQ(c.leftover_area, 970u * 430u - 5000u);
  EXPECT_EQ(c.fill_ppm, 11'987u);  // 5000 * 1e6 / 417100
  EXPECT_EQ(c.contact_length, 0u);
  // The instance is on no sheet yet, so placing it cannot free one, and both cost_gain and
  // alone_key stay 0.
  EXPECT_EQ(c.cost_gain, 0);
  EXPECT_EQ(c.alone_key, 0);
  EXPECT_EQ(c.id, 0xbf69646c3f47cd76ULL);
  EXPECT_EQ(a.parts[0].candidate_regions, (std::vector<std::uint64_t>{r.id}));
  // One candidate region takes off 125. An unplaced instance gets nothing for opening a sheet or
  // touching an edge, so the result is negative.
  EXPECT_EQ(a.parts[0].criticality, -125);
}

// Looks up one free region per layout and checks its shape figures, its sides and the parts next
// to it. Free regions are maximal rectangles that may overlap, so a layout with one part in a
// corner yields two of them.
TEST(LayoutAnalysis, RegionShapeAndAdjacency) {
  struct Case {
    const char* name;
    std::uint64_t sheet_w, sheet_h, kerf;
    std::vector<Placement> placements;
    FreeRect region;  // the region to look at
    std::uint64_t squareness;
    std::int64_t elongation;
    bool thin;
    std::vector<std::size_t> adjacent;
    Sides sides;
  };
  // Squareness is the short side times 1000000 over the long side, rounded down: 10 x 50 gives
  // 200000 and 897 x 500 gives 557413. In the kerf case the region starts at 100 + 3 = 103, and
  // the part still counts as adjacent across that gap. In the last case the region starts at 600,
  // where a#2 ends, so a#1, which ends at 100, is left out.
  const std::vector<Case> cases = {
      {"10 x 50 is thin", 1000, 50, 0, {placed("a#1", 0, 0, 990, 50)}, {990, 0, 10, 50}, 200'000, 800'000, true, {0},
       Sides{R, T, B}},
      {"50 x 50 is square", 100, 50, 0, {placed("a#1", 0, 0, 50, 50)}, {50, 0, 50, 50}, 1'000'000, 0, false, {0},
       Sides{R, T, B}},
      {"a part one kerf away is adjacent", 1000, 500, 3, {placed("a#1", 0, 0, 100, 100)}, {103, 0, 897, 500}, 557'413,
       442'587, false, {0}, Sides{R, T, B}},
      {"a part far to the left is not adjacent", 1000, 500, 0,
       {placed("a#1", 0, 0, 100, 100), placed("a#2", 500, 0, 100, 100)}, {600, 0, 400, 500}, 800'000, 200'000, false,
       {1}, Sides{R, T, B}},
  };
  for (const Case& c : cases) {
    NestingProjectWire project;
    project.kerf = c.kerf;
    project.stock = {stock("s", c.sheet_w, c.sheet_h)};
    // Quantity 2 covers both placements of the last case. Where a single part is placed, a#2 is
    // just an unplaced instance.
    project.parts = {part("a", c.placements[0].width, c.placements[0].height, 2)};
    const LayoutAnalysis a = analysed(analyse_layout(project, {sheet(0, project.stock[0], c.placements)}, {}));
    // Finds the region by its rectangle, since regions of a sheet are ordered by id and their
    // position in the list says nothing about where they lie.
    auto it = std::find_if(a.free_regions.begin(), a.free_regions.end(), [&](const FreeRegion& r) {
      return FreeRect{r.x, r.y, r.width, r.height} == c.region;
    });
    // Must stop the test on a miss, because the lines below dereference the iterator.
    ASSERT_NE(it, a.free_regions.end()) << c.name;
    EXPECT_EQ(it->squareness_ppm, c.squareness) << c.name;
    EXPECT_EQ(it->elongation, c.elongation) << c.name;
    EXPECT_EQ(it->boundary_sides, c.sides) << c.name;
    EXPECT_EQ(it->adjacent_parts, c.adjacent) << c.name;
    const auto& thin = a.sheets[0].thin_region_ids;
    // Compares membership with the expected flag, so a region wrongly listed as thin fails just
    // like one wrongly left out.
    EXPECT_EQ(std::find(thin.begin(), thin.end(), it->id) != thin.end(), c.thin) << c.name;
  }
}

// Two parts are in contact when their gap is at most the larger of the kerf and a quarter of the
// smallest side, and their ranges overlap in the other direction. For these 100 x 100 parts the
// quarter is 25, so a gap of 26 at kerf 3 is too wide, while a gap of 40 at kerf 40 still counts.
TEST(LayoutAnalysis, Contacts) {
  struct Case {
    const char* name;
    std::uint64_t kerf;
    Placement first, second;
    std::optional<PartContact> expected;
  };
  using K = ContactKind;
  // The numbers after the two instance indices are the overlap, the gap, the shared edge length
  // and the slack. Slack is the area of the common bounding box minus both parts. Offset side by
  // side, the box is 205 x 120 = 24600, less 20000 leaves 4600. In the stacked case it is 150 x
  // 210 = 31500, which leaves 11500. The shared edge equals the overlap when the gap is 0 and is 0
  // otherwise.
  const std::vector<Case> cases = {
      {"side by side with a gap within the threshold", 3, placed("a#1", 0, 0, 100, 100), placed("a#2", 105, 0, 100, 100),
       PartContact{0, 1, 100, 5, 0, 500, 0, K::SideBySide}},
      {"touching side by side shares the edge", 3, placed("a#1", 0, 0, 100, 100), placed("a#2", 100, 0, 100, 100),
       PartContact{0, 1, 100, 0, 100, 0, 0, K::SideBySide}},
      {"offset side by side: overlap of the y ranges, slack of the common box", 0, placed("a#1", 0, 0, 100, 100),
       placed("a#2", 105, 20, 100, 100), PartContact{0, 1, 80, 5, 0, 4'600, 0, K::SideBySide}},
      {"stacked, second placed above the first", 0, placed("a#1", 0, 200, 100, 100), placed("a#2", 50, 90, 100, 100),
       PartContact{0, 1, 50, 10, 0, 11'500, 0, K::Stacked}},
      {"gap beyond a quarter of the smallest side", 3, placed("a#1", 0, 0, 100, 100), placed("a#2", 126, 0, 100, 100),
       std::nullopt},
      {"a kerf larger than the quarter side sets the threshold", 40, placed("a#1", 0, 0, 100, 100),
       placed("a#2", 140, 0, 100, 100), PartContact{0, 1, 100, 40, 0, 4'000, 0, K::SideBySide}},
      {"corner to corner is no contact", 0, placed("a#1", 0, 0, 100, 100), placed("a#2", 100, 100, 100, 100),
       std::nullopt},
      {"indices are ordered whatever the placement order", 0, placed("a#2", 0, 0, 100, 100),
       placed("a#1", 0, 100, 100, 100), PartContact{0, 1, 100, 0, 100, 0, 0, K::Stacked}},
  };
  for (const Case& c : cases) {
    NestingProjectWire project;
    project.kerf = c.kerf;
    project.stock = {stock("s", 1000, 1000)};
    project.parts = {part("a", 100, 100, 2)};
    const LayoutAnalysis a = analysed(analyse_layout(project, {sheet(0, project.stock[0], {c.first, c.second})}, {}));
    if (!c.expected) {
      EXPECT_TRUE(a.contacts.empty()) << c.name;
      EXPECT_TRUE(a.parts[0].neighbours.empty()) << c.name;
      // Without a contact there is no first element to compare, so the checks below must be
      // skipped.
      continue;
    }
    ASSERT_EQ(a.contacts.size(), 1u) << c.name;
    EXPECT_EQ(a.contacts[0], *c.expected) << c.name;
    // Neighbours are recorded on both parts, although the contact itself is listed once with the
    // lower index first.
    EXPECT_EQ(a.parts[0].neighbours, std::vector<std::size_t>{1}) << c.name;
    EXPECT_EQ(a.parts[1].neighbours, std::vector<std::size_t>{0}) << c.name;
  }
}

TEST(LayoutAnalysis, SheetSummaryRanksAndUnknownInputs) {
  NestingProjectWire project;
  project.stock = {stock("s", 1000, 500)};
  project.parts = {part("small", 10, 10, 1), part("big", 100, 100, 2)};
  // Instances: small#1 (0), big#1 (1), big#2 (2).
  std::vector<SheetLayout> sheets = {
      sheet(5, project.stock[0],
            {placed("ghost#1", 400, 300, 20, 20), placed("small#1", 10, 20, 10, 10), placed("big#2", 300, 50, 100, 100),
             placed("big#1", 600, 50, 100, 100)}),
      sheet(2, stock("other", 1000, 500), {placed("big#1", 0, 0, 100, 100)}),  // stock type not in the project
  };
  // Position 0 gives instance 0 rank 0; the 9 names no instance and is ignored.
  const LayoutAnalysis a = analysed(analyse_layout(project, sheets, {0, 9}));
  ASSERT_EQ(a.sheets.size(), 1u);
  const SheetAnalysis& s = a.sheets[0];
  EXPECT_EQ(s.sheet_index, 5u);
  // The box runs from small#1 at (10, 20) to x = 700, where big#1 ends, and y = 320, where ghost#1
  // ends: 690 wide and 300 high.
  EXPECT_EQ(s.occupied_bounds, (LayoutRect{10, 20, 690, 300}));  // the unknown placement counts
  EXPECT_FALSE(s.opener);                                      // its first placement is unknown
  EXPECT_EQ(s.utilization_ppm, 41'000u);  // 20500 placed of 500000
  EXPECT_EQ(s.waste_area, 500'000u - 20'500u);
  // small#1 has rank 0; big#1 keeps rank 1 and big#2 rank 2.
  EXPECT_EQ(s.part_instances, (std::vector<std::size_t>{0, 1, 2}));
  // big#1 appears on two sheets, so this also shows that the skipped sheet does not overwrite the
  // placement found on sheet 5.
  EXPECT_EQ(a.parts[1].sheet, 5u);  // the sheet of the unknown stock type is passed over
  EXPECT_EQ(a.parts[1].placement, (LayoutRect{600, 50, 100, 100}));
  EXPECT_FALSE(a.parts[1].opener);

  const LayoutAnalysis ranked = analysed(analyse_layout(project, sheets, {2, 1, 0}));
  EXPECT_EQ(ranked.sheets[0].part_instances, (std::vector<std::size_t>{2, 1, 0}));
  // The last position naming an instance sets its rank: small#1 gets rank 1 like big#1;
  // equal ranks fall back to the larger area.
  const LayoutAnalysis tied = analysed(analyse_layout(project, sheets, {0, 0}));
  // Instances 0 and 1 both have rank 1 here. Area 10000 beats 100, so big#1 comes before small#1,
  // and big#2 follows with rank 2.
  EXPECT_EQ(tied.sheets[0].part_instances, (std::vector<std::size_t>{1, 0, 2}));
}

// The sheets are passed in as 7, then 1, and come back in ascending order. Each holds a 50 x 50
// part in one corner of a 100 x 100 sheet, which leaves two overlapping regions, 50 x 100 and 100
// x 50, hence four in total.
TEST(LayoutAnalysis, SheetsAndRegionsAreSortedByIndex) {
  NestingProjectWire project;
  project.stock = {stock("s", 100, 100)};
  project.parts = {part("a", 50, 50, 2)};
  const LayoutAnalysis a = analysed(analyse_layout(
      project, {sheet(7, project.stock[0], {placed("a#1", 0, 0, 50, 50)}), sheet(1, project.stock[0], {placed("a#2", 0, 0, 50, 50)})},
      {}));
  ASSERT_EQ(a.sheets.size(), 2u);
  EXPECT_EQ(a.sheets[0].sheet_index, 1u);
  EXPECT_EQ(a.sheets[1].sheet_index, 7u);
  // Sheet 1 holds a#2, so its opener is instance 1: openers are instance indices, not positions on
  // the sheet.
  EXPECT_EQ(a.sheets[0].opener, 1u);
  ASSERT_EQ(a.free_regions.size(), 4u);
  for (std::size_t i = 1; i < a.free_regions.size(); ++i) {
    const FreeRegion& p = a.free_regions[i - 1];
    const FreeRegion& q = a.free_regions[i];
    // The id comparison is strict, so it also rejects two regions of one sheet with the same id.
    EXPECT_TRUE(p.sheet_index < q.sheet_index || (p.sheet_index == q.sheet_index && p.id < q.id));
  }
  EXPECT_EQ(a.parts[0].boundary_sides, (Sides{L, T}));
  EXPECT_TRUE(a.parts[0].opener);
}

// Sheet 0 holds a#1 alone; sheet 1 holds b#1 alone. m#1 needs oak, which no stock has.
struct TwoSheets {
  NestingProjectWire project;
  std::vector<SheetLayout> sheets;
  // The stock costs 7000 and b is the one part that may rotate. Tests change this layout before
  // analysing it, so instance numbers follow the quantities they set.
  TwoSheets() {
    project.stock = {stock("s", 1000, 500, 7000)};
    project.parts = {part("a", 100, 100, 1), part("b", 200, 50, 1, true), part("m", 50, 50, 1)};
    project.parts[2].material_id = "oak";
    sheets = {sheet(0, project.stock[0], {placed("a#1", 0, 0, 100, 100)}),
              sheet(1, project.stock[0], {placed("b#1", 0, 0, 200, 50)})};
  }
};

// A placed part gets candidates on other sheets only. They are ordered by leftover area, smallest
// first, and then by contact length, longest first.
TEST(InsertionCandidates, OtherSheetsOnlyRankedByLeftoverThenContact) {
  TwoSheets f;
  const LayoutAnalysis a = analysed(analyse_layout(f.project, f.sheets, {}));

  // a#1: only sheet 1's regions (200,0,800,500) and (0,50,1000,450); the smaller leftover first.
  const auto& ca = a.insertion_candidates[0];
  ASSERT_EQ(ca.size(), 2u);
  EXPECT_EQ(std::tie(ca[0].sheet_index, ca[0].x, ca[0].y), std::make_tuple(1u, 200u, 0u));
  // Region area minus part area: 800 x 500 - 100 x 100. The second region leaves 1000 x 450 -
  // 10000 = 440000 and so ranks lower.
  EXPECT_EQ(ca[0].leftover_area, 390'000u);
  EXPECT_EQ(ca[0].contact_length, 50u);  // beside b#1 over b's height
  // Minus the contact length, so that of two candidates with equal leftover the one with the
  // smaller value is the better one.
  EXPECT_EQ(ca[0].negated_contact, -50);
  EXPECT_EQ(std::tie(ca[1].x, ca[1].y), std::make_tuple(0u, 50u));
  EXPECT_EQ(ca[1].contact_length, 100u);  // under b#1 over a's width
  for (const auto& c : ca) {
    EXPECT_EQ(c.cost_gain, -7000);  // a#1 is alone: moving it frees its sheet
    // Gains are signed changes, so a saving is negative: the freed sheet takes 1000 x 500 off the
    // area in use and 7000 off the cost.
    EXPECT_EQ(c.area_gain, -500'000);
    EXPECT_EQ(c.alone_key, -1);
    EXPECT_EQ(c.fill_ppm, c.x == 200 ? 25'000u : 22'222u);
  }

  // b#1 may rotate: the 400000 region under a#1 first, upright touching more; then the
  // region right of a#1, where the rotated one touches more.
  const auto& cb = a.insertion_candidates[1];
  // Two regions times two orientations. Rotation does not change the part area of 10000, so both
  // orientations leave the same leftover in a region and contact decides between them.
  ASSERT_EQ(cb.size(), 4u);
  std::vector<std::tuple<std::uint64_t, std::uint64_t, bool, std::uint64_t>> got;
  for (const auto& c : cb) got.emplace_back(c.x, c.y, c.rotated, c.contact_length);
  // Below a#1, the contact is the shared width: 100 for the 200 wide part and 50 for the rotated
  // one. To the right of a#1 it is the shared height: 100 for the rotated part, which is 200 high,
  // and 50 otherwise.
  EXPECT_EQ(got, (std::vector<std::tuple<std::uint64_t, std::uint64_t, bool, std::uint64_t>>{
                     {0, 100, false, 100}, {0, 100, true, 50}, {100, 0, true, 100}, {100, 0, false, 50}}));
  EXPECT_EQ(cb[1].width, 50u);
  EXPECT_EQ(cb[1].height, 200u);
  EXPECT_EQ(cb[0].id ^ cb[1].id, 1u);  // same region, the rotation bit differs

  // m#1 needs oak: nothing anywhere.
  EXPECT_TRUE(a.insertion_candidates[2].empty());

  // Criticality: a#1 opens its sheet (2500), touches the left and top edges (2 x 750),
  // has two candidate regions (-2 x 125).
  EXPECT_EQ(a.parts[0].criticality, 2500 + 1500 - 250);
  EXPECT_EQ(a.parts[0].candidate_regions, (std::vector<std::uint64_t>{ca[0].region_id, ca[1].region_id}));
  // m#1 is neither placed nor insertable, so no term of the sum applies.
  EXPECT_EQ(a.parts[2].criticality, 0);
}

// With a#2 on the same sheet, moving a#1 away would leave that sheet in use, so every gain is 0.
// The candidates themselves still name sheet 1 alone, because a part's own sheet is not offered.
TEST(InsertionCandidates, SharingASheetGivesNoCostGain) {
  TwoSheets f;
  f.project.parts[0].quantity = 2;
  f.sheets[0].placements.push_back(placed("a#2", 500, 0, 100, 100));
  const LayoutAnalysis a = analysed(analyse_layout(f.project, f.sheets, {}));
  ASSERT_FALSE(a.insertion_candidates[0].empty());
  for (const auto& c : a.insertion_candidates[0]) {
    EXPECT_EQ(c.cost_gain, 0);
    EXPECT_EQ(c.area_gain, 0);
    EXPECT_EQ(c.alone_key, 0);
    EXPECT_EQ(c.sheet_index, 1u);
  }
}

TEST(InsertionCandidates, OrientationFilters) {
  struct Case {
    const char* name;
    std::uint64_t w, h;
    bool rotation;
    GrainDirection part_grain, stock_grain;
    std::uint64_t kerf;
    std::vector<bool> rotated;  // the orientations offered, in candidate order
  };
  using G = GrainDirection;
  // The part is tried against a 400 x 300 region. Rotated, 300 x 100 becomes 100 x 300 and just
  // fits, but a kerf of 1 needs 301 and rules it out. A square without grain is offered once,
  // since turning it changes nothing. With grain across the stock's, even a square must be turned,
  // because the direction matters and not the shape.
  const std::vector<Case> cases = {
      {"square with rotation: unrotated only", 300, 300, true, G::None, G::None, 0, {false}},
      {"rotation not allowed", 300, 100, false, G::None, G::None, 0, {false}},
      {"both orientations", 300, 100, true, G::None, G::None, 0, {false, true}},
      {"grain across the stock's: rotated only", 300, 100, true, G::AlongWidth, G::AlongHeight, 0, {true}},
      {"grain across without rotation: nothing", 300, 100, false, G::AlongWidth, G::AlongHeight, 0, {}},
      {"grain with the stock's: unrotated only", 300, 100, true, G::AlongHeight, G::AlongHeight, 0, {false}},
      {"stock without grain takes both", 300, 100, true, G::AlongWidth, G::None, 0, {false, true}},
      {"the kerf must fit too: the rotated one misses by the kerf", 300, 100, true, G::None, G::None, 1, {false}},
      {"square with grain across the stock's: rotated only", 200, 200, true, G::AlongWidth, G::AlongHeight, 0, {true}},
  };
  for (const Case& c : cases) {
    NestingProjectWire project;
    project.kerf = c.kerf;
    project.stock = {stock("s", 400, 300)};
    project.stock[0].grain_direction = c.stock_grain;
    project.parts = {part("p", c.w, c.h, 1, c.rotation)};
    project.parts[0].grain_direction = c.part_grain;
    // One empty sheet: one region 400 x 300.
    const LayoutAnalysis a = analysed(analyse_layout(project, {sheet(0, project.stock[0], {})}, {}));
    std::vector<bool> rotated;
    for (const auto& cand : a.insertion_candidates[0]) rotated.push_back(cand.rotated);
    // Sorting puts false before true, so the comparison checks which orientations are offered and
    // not how they rank.
    std::sort(rotated.begin(), rotated.end());
    EXPECT_EQ(rotated, c.rotated) << c.name;
  }
}

// Each position leaves 10000 - 200 = 9800 and touches no part, so leftover and contact tie and the
// id decides which 16 of the 20 are kept.
TEST(InsertionCandidates, KeepsTheBestSixteen) {
  NestingProjectWire project;
  project.stock = {stock("s", 100, 100)};
  project.parts = {part("p", 10, 20, 1, true)};
  std::vector<SheetLayout> sheets;
  for (std::uint64_t i = 0; i < 10; ++i) sheets.push_back(sheet(i, project.stock[0], {}));
  const LayoutAnalysis a = analysed(analyse_layout(project, sheets, {}));
  // 10 regions x 2 orientations = 20 fitting positions; all tie up to the id.
  const auto& c = a.insertion_candidates[0];
  ASSERT_EQ(c.size(), 16u);
  EXPECT_TRUE(std::is_sorted(c.begin(), c.end(), [](const auto& x, const auto& y) { return x.id < y.id; }));
  // Region ids are kept per candidate, without removing repeats: ten regions give 16 entries, and
  // criticality counts all 16.
  EXPECT_EQ(a.parts[0].candidate_regions.size(), 16u);
  EXPECT_EQ(a.parts[0].criticality, -125 * 16);
}

TEST(AnalyseLayout, RefusesAProjectOverTheInstanceLimitBeforeExpandingIt) {
  NestingProjectWire project;
  project.id = "huge";
  // This local and part below hide the builder functions of the same names for the rest of the
  // test.
  StockSheetType stock;
  stock.id = "s";
  stock.width = 100;
  stock.height = 100;
  project.stock.push_back(stock);
  PartType part;
  part.id = "a";
  part.width = 1;
  part.height = 1;
  // One instance over the limit, reached through the quantity of a single part type, so the
  // project itself stays tiny and the refusal has to come from the count.
  part.quantity = static_cast<std::uint32_t>(kMaxPartInstances + 1);
  project.parts.push_back(part);
  auto refused = analyse_layout(project, {}, {});
  ASSERT_FALSE(refused.has_value());
  std::vector<std::string> expected;
  // Takes the expected message from the limit check itself, so the test follows any change in its
  // wording.
  check_part_instance_limit(kMaxPartInstances + 1, expected);
  EXPECT_EQ(refused.error(), DecoderError::invalid_project(expected));
  // The same refusal as the decoders give.
  auto decoded = decode_rectangles(project, DecoderKind::MaxRectsBssf);
  ASSERT_FALSE(decoded.has_value());
  // Looks for the limit message inside the description, which may hold other text around it.
  EXPECT_NE(describe(decoded.error()).find(expected[0]), std::string::npos);
}

}  // namespace
}  // namespace nesting
