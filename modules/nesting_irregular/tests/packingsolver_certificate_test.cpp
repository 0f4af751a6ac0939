// The PackingSolver polygon certificate reader: bins and copies become
// numbered sheets and instances, numbers are read exactly or snapped to a
// neighbouring integer, the snapping search keeps parts clear and inside the
// sheet, and every malformed or out-of-range value gives its message.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "nesting_irregular/packingsolver_polygon.hpp"

namespace nesting {
namespace {

using irregular_fixture::part;
using irregular_fixture::rectangle_ring;
using irregular_fixture::stock;

// Stock 1000 x 500 with margins 10, pair clearance 2, no boundary
// clearance; square A (100, quarter turns allowed) and square B (50), two
// copies each.
IrregularNestingProject certificate_project() {
  IrregularNestingProject p;
  p.id = "cert";
  p.item_item_clearance = 2;
  // The usable region runs from 10 to 990 in x and from 10 to 490 in y. Certificate positions
  // count from its corner, so a part has to stay within 0..980 by 0..480 in those numbers.
  p.stock = {stock("S", 1000, 500, 1'000'000)};
  p.parts = {part("A", rectangle_ring(100, 100), 2, {{0, 0}, {1, 90000}}),
             part("B", rectangle_ring(50, 50), 2, {{0, 0}})};
  // Part B alone carries an order id, and the first test looks for it on the placements.
  p.parts[1].order_id = "ord-B";
  return p;
}

// The text has to be well-formed JSON, because parse throws on anything else. The faults tested
// below are therefore all in the content of a certificate, not in its syntax.
std::expected<PackingSolverCertificateResult, PackingSolverPolygonError> read(const std::string& text) {
  return read_packingsolver_certificate(certificate_project(), nlohmann::json::parse(text));
}

// An unexpected success comes back as the word "read", which matches no expected message and so
// makes the comparison fail.
std::string error_of(const std::string& text) {
  auto result = read(text);
  return result ? std::string("read") : describe(result.error());
}

// A bin with the given items, copies 2, so every part's two copies are used.
std::string two_copies(const std::string& a_item, const std::string& b_item) {
  // With one A and one B in the bin, two copies use up the quantity of 2 for each part. The reader
  // validates the finished layout, so a certificate with fewer parts would be refused even if its
  // positions were good.
  return R"({"bins":[{"id":0,"copies":2,"items":[)" + a_item + "," + b_item + "]}]}";
}

const std::string kA = R"({"id":0,"x":0,"y":0,"angle":0})";
// B starts at 200, which leaves 100 free after A's right edge, far more than the pair clearance of
// 2. A test that uses both items unchanged cannot fail on spacing.
const std::string kB = R"({"id":1,"x":200,"y":0,"angle":0})";

TEST(PackingSolverCertificate, CopiesBecomeNumberedSheetsAndInstances) {
  auto result = read(two_copies(kA, kB));
  ASSERT_TRUE(result.has_value()) << describe(result.error());
  const IrregularSolveResult& r = result->result;
  EXPECT_EQ(r.decoder, "packingsolver_irregular");
  EXPECT_EQ(r.project_id, "cert");
  EXPECT_TRUE(r.validation.valid);
  EXPECT_TRUE(r.unplaced_part_ids.empty());
  ASSERT_EQ(r.sheets.size(), 2U);
  for (std::uint32_t s = 0; s < 2; ++s) {
    const IrregularSheetLayout& sheet = r.sheets[s];
    EXPECT_EQ(sheet.sheet_index, s);
    EXPECT_EQ(sheet.stock_instance_index, s);
    EXPECT_EQ(sheet.stock_type_id, "S");
    EXPECT_EQ(sheet.width, 1000U);
    ASSERT_EQ(sheet.placements.size(), 2U);
    // The instance numbers run on from one copy of the bin to the next: the first sheet holds A#1
    // and B#1, the second A#2 and B#2.
    EXPECT_EQ(sheet.placements[0].part_instance_id, "A#" + std::to_string(s + 1));
    EXPECT_EQ(sheet.placements[1].part_instance_id, "B#" + std::to_string(s + 1));
    EXPECT_EQ(sheet.placements[1].order_id, "ord-B");
    EXPECT_EQ(sheet.placements[0].sheet_index, s);
    // Certificate positions are relative to the inner corner of the margins.
    EXPECT_EQ(sheet.placements[0].translation, (Point{10, 10}));
    EXPECT_EQ(sheet.placements[1].translation, (Point{210, 10}));
  }
  EXPECT_EQ(r.metrics.placed_part_count, 4U);
  EXPECT_EQ(result->snapped_coordinate_count, 0U);
  EXPECT_EQ(result->maximum_snap_delta_microunits, 0U);
}

// The first three bins have an empty list, no items at all, and an object in place of a list; none
// of them gives a sheet, although each asks for five copies. The last two bins hold both parts,
// and their copies of -3 and "two" each count as one. That makes two sheets with the full quantity
// of both parts.
TEST(PackingSolverCertificate, EmptyBinsAndUnknownKeysAreIgnored) {
  const std::string text = R"({"solver":"x","bins":[{"id":0,"copies":5,"items":[]},{"id":0,"copies":5},)"
                           R"({"id":0,"copies":5,"items":{}},{"id":0,"copies":-3,"items":[)" +
                           kA + "," + kB + R"(]},{"id":0,"copies":"two","items":[)" + kA + "," + kB + "]}]}";
  auto result = read(text);
  ASSERT_TRUE(result.has_value()) << describe(result.error());
  EXPECT_EQ(result->result.sheets.size(), 2U);  // copies of another kind mean 1
}

TEST(PackingSolverCertificate, QuarterTurnMapsToTheAllowedOrientation) {
  // Turned a quarter, A's ring spans x -100..0, so its reference point sits
  // at its right edge; 90.0 is the integer 90.
  auto result = read(two_copies(R"({"id":0,"x":100,"y":0,"angle":90.0,"mirror":false})",
                                R"({"id":1,"x":200,"y":0,"angle":0,"mirror":"yes"})"));
  ASSERT_TRUE(result.has_value()) << describe(result.error());
  EXPECT_EQ(result->result.sheets[0].placements[0].orientation_id, 1);
  // The ring covers -100..0 after the turn, so a position of 100 puts it at 0..100 from the inner
  // corner, and the margin brings the translation to 110. The mirror values false and "yes" are
  // both accepted here; the value that is refused is the boolean true.
  EXPECT_EQ(result->result.sheets[0].placements[0].translation, (Point{110, 10}));
}

TEST(PackingSolverCertificate, CoordinatesAreReadExactlyOrGetTwoCandidates) {
  struct Case {
    std::string value;
    std::vector<CoordinateCandidate> expected;
  };
  // A candidate is an integer and its distance from the value in millionths. A distance of
  // 0.00000005 counts as zero and gives one candidate. Otherwise both neighbours are kept, the
  // nearer one first, so 12.75 gives 13 at 250,000 and then 12 at 750,000. At an exact half the
  // lower integer comes first, also below zero, where -3.5 gives -4 before -3.
  const std::vector<Case> cases{
      {"12", {{12, 0}}},
      {"-7", {{-7, 0}}},
      {"12.00000005", {{12, 0}}},
      {"11.99999995", {{12, 0}}},
      {"12.25", {{12, 250'000}, {13, 750'000}}},
      {"12.75", {{13, 250'000}, {12, 750'000}}},
      {"12.5", {{12, 500'000}, {13, 500'000}}},
      {"-3.5", {{-4, 500'000}, {-3, 500'000}}},
      {"2000000000", {{2'000'000'000, 0}}},  // integers are not range-checked here
      {"1000000000.0", {{1'000'000'000, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto read = read_certificate_coordinate(nlohmann::json::parse(R"({"x":)" + c.value + "}"), "x");
    ASSERT_TRUE(read.has_value()) << describe(read.error());
    EXPECT_EQ(*read, c.expected);
  }
}

TEST(PackingSolverCertificate, BadNumbersGiveTheirMessages) {
  const std::string missing = "invalid PackingSolver irregular certificate: field ";
  struct Case {
    std::string item_json;
    std::string expected;
  };
  // A value of the wrong kind and an absent field have different messages, and an array in place
  // of an object counts as an absent field. A number written as a float is limited to one thousand
  // million either way, so 2e9 fails although the integer 2000000000 is read in the test above.
  // The last case is an integer too large for a signed coordinate.
  const std::vector<Case> cases{
      {R"({"x":"3"})", missing + "x is not numeric"},
      {R"({"x":null})", missing + "x is not numeric"},
      {R"({"y":3})", missing + "x is missing"},
      {R"([3])", missing + "x is missing"},
      {R"({"x":2e9})", "PackingSolver coordinate 2000000000.0 is not an exact integer placement"},
      {R"({"x":-1000000000.5})", "PackingSolver coordinate -1000000000.5 is not an exact integer placement"},
      {R"({"x":1e300})", "PackingSolver coordinate 1e300 is not an exact integer placement"},
      {R"({"x":18446744073709551615})",
       "PackingSolver coordinate 18446744073709551615 is not an exact integer placement"},
  };
  for (const Case& c : cases) {
    // Every case runs through the same lines, so the trace is what tells which one failed.
    SCOPED_TRACE(c.item_json);
    auto read = read_certificate_coordinate(nlohmann::json::parse(c.item_json), "x");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(describe(read.error()), c.expected);
  }
}

TEST(PackingSolverCertificate, MalformedCertificatesGiveTheirMessages) {
  const std::string invalid = "invalid PackingSolver irregular certificate: ";
  // Wraps the given fields in one item of one bin and leaves copies out, so a case can spell out
  // just the fields it is about.
  auto item = [](const std::string& fields) { return R"({"bins":[{"id":0,"items":[{)" + fields + "}]}]}"; };
  struct Case {
    std::string certificate;
    std::string expected;
  };
  // An id has to be a non-negative integer: -1 and 0.0 are reported as missing, while a number
  // with no matching type is reported as unknown. Angles are matched as written and not reduced to
  // one turn, so -90 and 450 are refused although A allows 90. In the last two cases the
  // coordinate itself fits 64 bits and overflows when the margin of 10 is added:
  // 9223372036854775800 + 10 passes the maximum, which ends in 807.
  const std::vector<Case> cases{
      {R"([])", invalid + "bins are missing"},
      {R"({})", invalid + "bins are missing"},
      {R"({"bins":{}})", invalid + "bins are missing"},
      {R"("bins")", invalid + "bins are missing"},
      {R"({"bins":[7]})", invalid + "field id is missing"},
      {R"({"bins":[{"id":-1,"items":[]}]})", invalid + "field id is missing"},
      {R"({"bins":[{"id":0.0,"items":[]}]})", invalid + "field id is missing"},
      {R"({"bins":[{"id":1,"items":[]}]})", invalid + "unknown bin type id 1"},
      {R"({"bins":[{"id":18446744073709551615}]})", invalid + "unknown bin type id 18446744073709551615"},
      {R"({"bins":[{"id":0,"items":[null]}]})", invalid + "field id is missing"},
      {item(R"("id":2,"x":0,"y":0,"angle":0)"), invalid + "unknown item type id 2"},
      {item(R"("id":0,"x":0,"y":0,"angle":0,"mirror":true)"),
       "unsupported PackingSolver subset: mirrored certificate items"},
      {item(R"("id":0,"x":0,"y":0)"), invalid + "field angle is missing"},
      {item(R"("id":0,"x":0,"y":0,"angle":"90")"), invalid + "field angle is not numeric"},
      {item(R"("id":0,"x":0,"y":0,"angle":89.5)"),
       "PackingSolver coordinate 89.5 is not an exact integer placement"},
      {item(R"("id":0,"x":0,"y":0,"angle":1e19)"),
       "PackingSolver coordinate 1e19 is not an exact integer placement"},
      {item(R"("id":0,"x":0,"y":0,"angle":-90)"), invalid + "item type 0 uses forbidden angle -90"},
      {item(R"("id":0,"x":0,"y":0,"angle":450)"), invalid + "item type 0 uses forbidden angle 450"},
      {item(R"("id":1,"x":0,"y":0,"angle":90)"), invalid + "item type 1 uses forbidden angle 90"},
      // Angles at the edge of 64 bits convert without overflow.
      {item(R"("id":0,"x":0,"y":0,"angle":9223372036854775808)"),
       invalid + "item type 0 uses forbidden angle 9223372036854775808"},
      {item(R"("id":0,"x":0,"y":0,"angle":-9223372036854775808)"),
       invalid + "item type 0 uses forbidden angle -9223372036854775808"},
      {item(R"("id":0,"x":0,"y":0,"angle":9223372036854775808.0)"),
       invalid + "item type 0 uses forbidden angle 9223372036854775808"},
      {item(R"("id":0,"x":9223372036854775807,"y":0,"angle":0)"),
       "PackingSolver conversion overflow while converting PackingSolver X placement"},
      {item(R"("id":0,"x":0,"y":9223372036854775800,"angle":0)"),
       "PackingSolver conversion overflow while converting PackingSolver Y placement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certificate);
    EXPECT_EQ(error_of(c.certificate), c.expected);
  }
}

TEST(PackingSolverCertificate, SnappingPicksACandidateThatKeepsTheClearance) {
  // B at x 101.4 would round to 101, one unit from A's edge at 100; the pair
  // clearance is 2, so the search takes 102 (delta 0.6).
  const std::string text = R"({"bins":[{"id":0,"copies":2,"items":[{"id":0,"x":0,"y":0,"angle":0},)"
                           R"({"id":1,"x":101.4,"y":0.00000001,"angle":0}]}]})";
  auto result = read(text);
  ASSERT_TRUE(result.has_value()) << describe(result.error());
  // The candidates for 101.4 are 101 at 0.4 and 102 at 0.6. Taking 102 and adding the margin of 10
  // gives 112. The y value is so close to 0 that it has a single candidate.
  EXPECT_EQ(result->result.sheets[0].placements[1].translation, (Point{112, 10}));
  EXPECT_EQ(result->snapped_coordinate_count, 2U);  // x on each of the two sheets
  // The figure is the distance to the integer that was chosen, 0.6, and not to the nearest one.
  EXPECT_EQ(result->maximum_snap_delta_microunits, 600'000U);
}

TEST(PackingSolverCertificate, LayoutsThatCannotBeSnappedFail) {
  const std::string failed = "PackingSolver certificate failed Veltrix validation: ";
  struct Case {
    const char* name;
    std::string certificate;
    std::string expected;
  };
  // A at 901 would reach 1001, past the inner width of 980, and 900 or 901 in the second case fare
  // no better. B at 100.5 can move to 100 or 101, a gap of 0 or 1 where 2 is needed, so parts that
  // are merely too close get the same message as an overlap. The 2000000000 is an integer and
  // passes the reading, so it fails later, in the polygon arithmetic.
  const std::vector<Case> cases{
      {"across the usable edge", two_copies(R"({"id":0,"x":901,"y":0,"angle":0})", kB),
       failed + "No integer snap stays inside the sheet"},
      {"both candidates outside", two_copies(R"({"id":0,"x":900.5,"y":-0.5,"angle":0})", kB),
       failed + "No integer snap stays inside the sheet"},
      {"overlapping", two_copies(kA, R"({"id":1,"x":50,"y":50,"angle":0})"),
       failed + "No non-overlapping integer snapping exists in the bounded neighbourhood"},
      {"too close after snapping", two_copies(kA, R"({"id":1,"x":100.5,"y":0,"angle":0})"),
       failed + "No non-overlapping integer snapping exists in the bounded neighbourhood"},
      {"far outside the coordinate range",
       two_copies(R"({"id":0,"x":2000000000,"y":0,"angle":0})", kB),
       failed + "integer polygon arithmetic overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.certificate), c.expected);
  }
}

TEST(PackingSolverCertificate, MissingOrExtraCopiesFailTheValidator) {
  // One copy of each part only.
  const std::string fewer = R"({"bins":[{"id":0,"items":[)" + kA + "," + kB + "]}]}";
  // The positions are the same ones that pass in the other tests, so snapping finds nothing wrong
  // in either certificate. It is the count of parts against the project's quantities that fails:
  // one of each is too few, and three of each are too many.
  auto result = read(fewer);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, PackingSolverPolygonError::Kind::ValidationFailed);
  EXPECT_FALSE(result.error().texts.empty());
  // Three copies number A#3, beyond the quantity.
  const std::string more = R"({"bins":[{"id":0,"copies":3,"items":[)" + kA + "," + kB + "]}]}";
  result = read(more);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, PackingSolverPolygonError::Kind::ValidationFailed);
}

TEST(PackingSolverCertificate, HugeCopyCountsStopEarly) {
  // Every placement costs at least one trial of the bounded search, so a
  // certificate with more placements than the allowance is refused while it
  // is read, without building its sheets.
  EXPECT_EQ(error_of(R"({"bins":[{"id":0,"copies":18446744073709551615,"items":[)" + kA + "]}]}"),
            "unsupported PackingSolver subset: bounded local integer snapping exhausted its search allowance");
}

TEST(PackingSolverCertificate, ProjectOutsideTheSubsetIsRefusedFirst) {
  IrregularNestingProject p = certificate_project();
  p.stock.push_back(stock("S2", 100, 100, 1));
  // The empty array is a bad certificate as well and would give "bins are missing" on its own. The
  // message about the stock types shows that the project is checked before the certificate is
  // looked at.
  auto result = read_packingsolver_certificate(p, nlohmann::json::array());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(describe(result.error()),
            "unsupported PackingSolver subset: exactly one stock type is required by the first converter");
}

TEST(PackingSolverCertificate, InstanceAndCertificateRoundTrip) {
  // The reader accepts what an instance describes: item type and bin type
  // ids are part and stock type positions.
  auto instance = build_packingsolver_instance(certificate_project());
  ASSERT_TRUE(instance.has_value());
  EXPECT_EQ((*instance)["item_types"].size(), 2U);
  // The ids 0 and 1 in the two items are the positions of A and B in the project, the same two
  // types the instance lists. Two copies of each add up to the four parts requested.
  auto result = read(two_copies(kA, kB));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->result.metrics.requested_part_count, 4U);
}

}  // namespace
}  // namespace nesting
