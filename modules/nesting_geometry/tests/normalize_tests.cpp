// Tests of polygon normalisation: each repair and its warning, the fixed
// warning order, the canonical start vertex and winding, and every failure
// (too few vertices left, coordinates out of range before and after the move
// to the origin, invalid contours).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "nesting_geometry/normalize.hpp"

namespace nesting {
namespace {

using Pts = std::vector<Point>;
using Warnings = std::vector<NormalizationWarning>;

// Gives every contour the same id, so rows spell out only vertices; the row that tests a blank id
// builds its IntegerPolygon directly.
IntegerPolygon poly(Pts points) { return IntegerPolygon{"part-1", std::move(points)}; }

struct RepairCase {
  const char* name;
  Pts input;
  Pts output;
  Warnings warnings;
  // The offset added to the input vertices: a square whose lowest corner is (5, 7) expects (-5,
  // -7), which puts that corner on (0, 0).
  Point translation;
};

TEST(NormalizePolygon, RepairsAndWarnings) {
  const Pts square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // In "all repairs" the closing (15, 17) goes, then one copy of (15, 7), then (15, 12), which
  // lies between (15, 17) and (15, 7). The four corners left run down, left, up and right, so they
  // are reversed, and (-5, -7) moves them to the origin. Several closing copies give a single
  // warning without a count, while duplicates are counted: one extra (0, 0) and two extra (10, 0)
  // make 3. Rotating the start vertex gives no warning.
  const std::vector<RepairCase> cases{
      {"already canonical", square, square, {}, {0, 0}},
      {"closing vertex", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, square, {ClosingVertexRemoved{}}, {0, 0}},
      {"three closing copies",
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {0, 0}, {0, 0}},
       square,
       {ClosingVertexRemoved{}},
       {0, 0}},
      {"duplicate", {{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}}, square, {DuplicateAdjacentVerticesRemoved{1}}, {0, 0}},
      {"runs of duplicates",
       {{0, 0}, {0, 0}, {10, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}},
       square,
       {DuplicateAdjacentVerticesRemoved{3}},
       {0, 0}},
      {"collinear", {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, square, {CollinearVerticesRemoved{1}}, {0, 0}},
      {"collinear at the start", {{5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, square, {CollinearVerticesRemoved{1}},
       {0, 0}},
      {"clockwise", {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, square, {WindingReversed{}}, {0, 0}},
      {"moved square", {{5, 7}, {15, 7}, {15, 17}, {5, 17}}, square, {OriginTranslated{{-5, -7}}}, {-5, -7}},
      {"negative corner", {{-3, -4}, {7, -4}, {7, 6}, {-3, 6}}, square, {OriginTranslated{{3, 4}}}, {3, 4}},
      {"start rotated to the lowest vertex", {{10, 10}, {0, 10}, {0, 0}, {10, 0}}, square, {}, {0, 0}},
      {"lowest x wins, then lowest y",
       {{0, 10}, {0, 0}, {10, 0}, {20, 10}},
       {{0, 0}, {10, 0}, {20, 10}, {0, 10}},
       {},
       {0, 0}},
      // Everything at once, recorded in declared order whatever the order of repair.
      {"all repairs",
       {{15, 17}, {15, 12}, {15, 7}, {15, 7}, {5, 7}, {5, 17}, {15, 17}},
       square,
       {ClosingVertexRemoved{}, DuplicateAdjacentVerticesRemoved{1}, CollinearVerticesRemoved{1}, WindingReversed{},
        OriginTranslated{{-5, -7}}},
       {-5, -7}},
  };
  for (const auto& c : cases) {
    const auto r = normalize_polygon(poly(c.input));
    // Stops before r is dereferenced below. The streamed text is evaluated only on failure, so
    // error() is not called on a result that holds a value.
    ASSERT_TRUE(r) << c.name << ": " << describe(r.error());
    EXPECT_EQ(r->polygon.id, "part-1") << c.name;
    EXPECT_EQ(r->polygon.points, c.output) << c.name;
    // Compares whole vectors, so the order of the warnings and their counts must match as well as
    // their kinds.
    EXPECT_EQ(r->warnings, c.warnings) << c.name;
    EXPECT_EQ(r->translation, c.translation) << c.name;
  }
}

TEST(NormalizePolygon, ResultIsCanonical) {
  // A concave contour given clockwise, away from the origin, with a collinear
  // vertex: check the promised invariants rather than one vertex list.
  const auto r = normalize_polygon(poly({{30, 40}, {30, 60}, {40, 60}, {40, 50}, {50, 50}, {60, 50}, {60, 40}}));
  // Input with seven vertices loses (50, 50), the middle of a straight run, which leaves the six
  // checked below.
  ASSERT_TRUE(r);
  const Pts& p = r->polygon.points;
  EXPECT_EQ(p.front(), (Point{0, 0}));
  EXPECT_EQ(p.size(), 6u);
  EXPECT_TRUE(require_valid_polygon(r->polygon));
  // The L is a 30 by 10 bar (300) with a 10 by 10 block on top (100), so 400 before doubling.
  EXPECT_EQ(doubled_polygon_area(r->polygon), 2u * 400u);
  // Counter-clockwise in a y-up frame: the next vertex after (0,0) is along +x.
  EXPECT_EQ(p[1], (Point{30, 0}));
}

TEST(NormalizePolygon, KeepsSpikesForValidationToReject) {
  // The contour runs out to (15, 0) and back to (10, 0). All three points lie on one line, yet the
  // direction reverses at the tip; dropping the tip as an ordinary collinear vertex would turn a
  // folded contour into a valid square.
  const auto r = normalize_polygon(poly({{0, 0}, {10, 0}, {15, 0}, {10, 0}, {10, 10}, {0, 10}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PolygonNormalizationError::Kind::Invalid);
}

struct FailureCase {
  const char* name;
  // A whole polygon rather than a point list, so that a row can also vary the id.
  IntegerPolygon input;
  std::string message;
};

TEST(NormalizePolygon, Failures) {
  const std::int64_t lim = SAFE_COORDINATE_LIMIT;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::string few = "polygon must retain at least three vertices";
  // The rows also fix which failure wins: a lone vertex beyond the limit reports its range, not
  // the vertex count, and the bad y of the first vertex comes before the bad x of the second. In
  // "too wide after the move" each input is within the limit, but moving -600'000'000 to 0 carries
  // the right side to 1'200'000'000. The messages spell out the digits, so changing
  // SAFE_COORDINATE_LIMIT means changing these rows.
  const std::vector<FailureCase> cases{
      {"no vertex", poly({}), few},
      {"one vertex", poly({{1, 1}}), few},
      {"one vertex out of range", poly({{lim + 1, 0}}),
       "polygon coordinate 1000000001 exceeds the safe absolute limit 1000000000"},
      {"first out-of-range coordinate, x before y", poly({{0, -lim - 5}, {lim + 7, 0}, {0, 1}}),
       "polygon coordinate -1000000005 exceeds the safe absolute limit 1000000000"},
      {"smallest 64-bit value", poly({{kMin, 0}, {0, 1}, {1, 0}}),
       "polygon coordinate -9223372036854775808 exceeds the safe absolute limit 1000000000"},
      {"too wide after the move", poly({{-600'000'000, 0}, {600'000'000, 0}, {600'000'000, 10}, {-600'000'000, 10}}),
       "polygon coordinate 1200000000 exceeds the safe absolute limit 1000000000"},
      {"all copies of one point", poly({{0, 0}, {0, 0}, {0, 0}}), few},
      {"triangle with a repeated vertex", poly({{0, 0}, {5, 0}, {5, 0}, {0, 0}}), few},
      {"collinear down to two", poly({{0, 0}, {5, 0}, {10, 0}}), few},
      {"crossed quadrilateral", poly({{0, 0}, {4, 4}, {4, 0}, {0, 2}}), "invalid polygon: polygon edges self-intersect"},
      {"empty id", IntegerPolygon{" ", {{0, 0}, {10, 0}, {10, 10}}}, "invalid polygon: polygon id must not be empty"},
  };
  for (const auto& c : cases) {
    const auto r = normalize_polygon(c.input);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(describe(r.error()), c.message) << c.name;
  }
}

TEST(NormalizePolygon, LimitsAreInclusive) {
  const std::int64_t lim = SAFE_COORDINATE_LIMIT;
  // The square touches the limit twice: its lowest corner is at -lim before the move, and its far
  // corner is at lim after it.
  const auto r = normalize_polygon(poly({{-lim, -lim}, {0, -lim}, {0, 0}, {-lim, 0}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->polygon.points, (Pts{{0, 0}, {lim, 0}, {lim, lim}, {0, lim}}));
  EXPECT_EQ(r->translation, (Point{lim, lim}));
}

}  // namespace
}  // namespace nesting
