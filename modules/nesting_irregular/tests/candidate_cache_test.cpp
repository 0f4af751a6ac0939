// Tests of the candidate geometry cache: construction checks against the
// prepared geometry, the inner-fit table, contact point sets, and the
// get-or-insert counting of no-fit polygon and contact lookups.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "nesting_irregular/candidate_cache.hpp"
#include "nesting_irregular/prepared_geometry.hpp"

namespace nesting {
namespace {

using namespace irregular_fixture;

// One stock type and the given parts, no clearances unless set.
IrregularNestingProject plain_project(std::vector<IrregularPartType> parts, StockSheetType sheet) {
  IrregularNestingProject p;
  p.id = "cache";
  p.stock = {std::move(sheet)};
  p.parts = std::move(parts);
  return p;
}

// Prepares and builds from the same project, so the two match. The checks are EXPECT because a
// fatal ASSERT cannot be used in a function that returns a value.
CandidateGeometryCache built(const IrregularNestingProject& p) {
  const auto prepared = prepare_irregular_geometry(p);
  EXPECT_TRUE(prepared) << describe(prepared.error());
  auto cache = build_candidate_geometry_cache(p, *prepared);
  EXPECT_TRUE(cache) << describe(cache.error());
  return *cache;
}

TEST(CandidateGeometryCache, InnerFitEntries) {
  StockSheetType sheet = stock("S", 1000, 500, 1);
  sheet.margins = Margins{10, 20, 5, 15};
  StockSheetType narrow = sheet;
  narrow.id = "N";
  // 110 less the side margins 10 and 20 and twice the clearance 2 leaves 76, too little for the
  // 100 wide box.
  narrow.width = 110;
  IrregularNestingProject p = plain_project({part("box", rectangle_ring(100, 50), 1, {{0, 0}, {2, 180000}})}, sheet);
  p.stock.push_back(narrow);
  p.item_boundary_clearance = 2;
  const CandidateGeometryCache cache = built(p);
  // Two stock types times one part type times two orientations; combinations that do not fit have
  // entries too.
  EXPECT_EQ(cache.inner_fit_entry_count(), 4u);
  // The range of the box's origin: x from 10 + 2 to 1000 - 20 - 2 - 100 = 878, y from 5 + 2 to 500
  // - 15 - 2 - 50 = 433.
  EXPECT_EQ(find_inner_fit_entry(cache, 0, 0, 0), (InnerFitEntry{true, 12, 7, 878, 433}));
  // Turned by 180 degrees the box runs from (-100, -50) to (0, 0).
  EXPECT_EQ(find_inner_fit_entry(cache, 0, 0, 2), (InnerFitEntry{true, 112, 57, 978, 483}));
  // An entry that says the box does not fit, unlike the lookups below, which find no entry at all.
  EXPECT_FALSE(find_inner_fit_entry(cache, 1, 0, 0)->fits);
  // The last argument is an orientation id, not a position: the part has ids 0 and 2, so 1 is
  // unknown.
  EXPECT_FALSE(find_inner_fit_entry(cache, 0, 0, 1));
  EXPECT_FALSE(find_inner_fit_entry(cache, 2, 0, 0));
  EXPECT_FALSE(find_inner_fit_entry(cache, 0, 1, 0));
}

TEST(CandidateGeometryCache, RefusesGeometryOfAnotherProject) {
  IrregularNestingProject p = project();
  auto prepared = prepare_irregular_geometry(p);
  ASSERT_TRUE(prepared);
  // Swapping keeps the part count right, so only the comparison part by part can notice it.
  std::swap(prepared->parts[0], prepared->parts[1]);
  auto swapped = build_candidate_geometry_cache(p, *prepared);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(describe(swapped.error()), "prepared geometry does not match part rect");

  // The parts are still swapped here, so the count message shows that the count is checked before
  // the single parts.
  prepared->parts.pop_back();
  EXPECT_EQ(describe(build_candidate_geometry_cache(p, *prepared).error()),
            "prepared geometry does not match part part count");

  // The count and order are still wrong as well; the version message shows that the stamp is
  // checked first.
  prepared->version_stamp = {2, 2};
  EXPECT_EQ(describe(build_candidate_geometry_cache(p, *prepared).error()), "candidate geometry version mismatch");
}

TEST(CandidateGeometryCache, ContactPointsOfUnitSquares) {
  for (std::uint64_t spacing : {0u, 1u}) {
    IrregularNestingProject p = plain_project({part("sq", rectangle_ring(1, 1), 2, {{0, 0}})}, stock("S", 100, 100, 1));
    p.kerf = spacing;
    CandidateGeometryCache cache = built(p);
    auto contact = build_contact_polygon(cache, 0, 0, 0, 0);
    ASSERT_TRUE(contact) << describe(contact.error());
    const std::vector<Point>& points = (*contact)->points;
    EXPECT_TRUE(std::is_sorted(points.begin(), points.end(),
                               [](Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }));
    if (spacing == 0) {
      std::vector<Point> grid;
      // x is the outer loop so that the grid comes out in the sorted order checked above. All nine
      // lattice points from -1 to 1 are expected, the interior (0, 0) included.
      for (std::int64_t x = -1; x <= 1; ++x)
        for (std::int64_t y = -1; y <= 1; ++y) grid.push_back({x, y});
      EXPECT_EQ(points, grid);
    } else {
      // Side 1 plus spacing 1 puts the outline at 2. Only these points are required; others may be
      // present.
      for (Point expected : {Point{-2, -2}, Point{2, 2}, Point{-2, 0}, Point{2, 0}, Point{0, -2}, Point{0, 2}})
        EXPECT_NE(std::find(points.begin(), points.end(), expected), points.end()) << expected.x << "," << expected.y;
    }
    EXPECT_EQ((*contact)->key.contact_spacing, spacing);
  }
}

TEST(CandidateGeometryCache, ContactSpacingBeyondSignedRangeIsAnOverflow) {
  IrregularNestingProject p = plain_project({part("sq", rectangle_ring(1, 1), 1, {{0, 0}})}, stock("S", 100, 100, 1));
  const auto prepared = prepare_irregular_geometry(p);
  ASSERT_TRUE(prepared);
  // 2^63 is one more than the largest signed 64-bit value. Setting it after preparation lets both
  // preparation and the cache build succeed, so the error first appears when a contact set is
  // requested.
  p.kerf = std::uint64_t{1} << 63;  // the cache takes the spacing from the project it is given
  auto cache = build_candidate_geometry_cache(p, *prepared);
  ASSERT_TRUE(cache);
  auto contact = build_contact_polygon(*cache, 0, 0, 0, 0);
  ASSERT_FALSE(contact);
  EXPECT_EQ(describe(contact.error()), "candidate geometry overflow while converting collision contact spacing");
}

TEST(CandidateGeometryCache, CountsHitsAndMissesPerTable) {
  CandidateGeometryCache cache = built(project());  // rect is convex, the L is not
  ASSERT_TRUE(cached_convex_no_fit_polygon(cache, 0, 1, 0, 2));
  auto again = cached_convex_no_fit_polygon(cache, 0, 1, 0, 2);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->id, "nfp:rect:rect:clearance:3");
  EXPECT_EQ(cache.nfp_cache_misses(), 1u);
  EXPECT_EQ(cache.nfp_cache_hits(), 1u);

  // A failed lookup counts as a miss too: the unknown orientation and the unknown part index raise
  // the count from 1 to 3.
  auto unknown = cached_convex_no_fit_polygon(cache, 0, 1, 1, 9);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(describe(unknown.error()), "unknown orientation 9 for part type index 1");
  EXPECT_EQ(describe(cached_convex_no_fit_polygon(cache, 5, 1, 0, 1).error()), "unknown part type index 5");
  EXPECT_EQ(cache.nfp_cache_misses(), 3u);

  // Failures are not kept: the second round misses again, giving 5 misses, while the table still
  // holds only the rect pair.
  for (int round = 0; round < 2; ++round) {
    auto concave = cached_convex_no_fit_polygon(cache, 1, 7, 1, 8);
    ASSERT_FALSE(concave);
    EXPECT_EQ(describe(concave.error()), "candidate geometry error: polygon must be convex: L<&>");
  }
  EXPECT_EQ(cache.nfp_cache_misses(), 5u);
  EXPECT_EQ(cache.nfp_entry_count(), 1u);

  // The concave pair refused above does have a contact set. Its miss and hit go to the contact
  // counters and leave the no-fit polygon hits at 1.
  ASSERT_TRUE(build_contact_polygon(cache, 1, 7, 1, 8));
  ASSERT_TRUE(build_contact_polygon(cache, 1, 7, 1, 8));
  EXPECT_EQ(cache.contact_cache_misses(), 1u);
  EXPECT_EQ(cache.contact_cache_hits(), 1u);
  EXPECT_EQ(cache.nfp_cache_hits(), 1u);
}

}  // namespace
}  // namespace nesting
