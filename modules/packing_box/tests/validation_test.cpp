// Independent validation of box layouts: a hand-made valid layout, a table of
// broken layouts each with its exact messages, the support messages, and the
// metrics of known layouts including saturation near the 64-bit maximum.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "box_fixture.hpp"
#include "nesting_common/checked.hpp"
#include "packing_box/validation.hpp"

namespace nesting {
namespace {

using box_fixture::at;
using box_fixture::project;
using box_fixture::valid_result;

// Checks box layouts and their metrics against values worked out by hand. finalize_box_layout
// turns a project, its filled containers and the unplaced items into a result that carries
// metrics, a completion flag and a stored report; validate_box_result then judges a result that a
// test has altered. Messages are compared as whole lists, so their order and number count. Box
// checks in list order come before unplaced items, accounting, the completion flag and finally the
// metrics. A test that moves a box and expects a valid result must therefore recompute the metrics
// first. Each test works on its own project and result.
TEST(FinalizeBoxLayout, FixtureLayoutIsValidWithProvenance) {
  const BoxResult r = valid_result();
  EXPECT_TRUE(r.validation.valid) << ::testing::PrintToString(r.validation.errors);
  EXPECT_EQ(r.schema_version, 1U);
  EXPECT_EQ(r.problem_family, "box_3d");
  EXPECT_EQ(r.project_id, "load-1");
  EXPECT_EQ(r.algorithm, "extreme_points");
  EXPECT_TRUE(r.complete);
}

// The missing tote is named as unplaced in the first call, so four placed plus one unplaced
// accounts for all five boxes: the layout is valid but not complete. The second call drops another
// tote and names neither, leaving three of five. finalize_box_layout still returns a result then,
// so callers have to read validation.valid.
TEST(FinalizeBoxLayout, StoresAFailingReport) {
  std::vector<PackedContainer> containers = box_fixture::containers();
  containers[0].placements.pop_back();
  const BoxResult r = finalize_box_layout(project(), containers, {ItemRef{"tote", 1}}, "native_box_tree");
  EXPECT_TRUE(r.validation.valid);
  EXPECT_FALSE(r.complete);

  containers[0].placements.pop_back();
  const BoxResult broken = finalize_box_layout(project(), containers, {}, "native_box_tree");
  EXPECT_FALSE(broken.validation.valid);
  EXPECT_EQ(broken.validation.errors, std::vector<std::string>{"Result does not account for every requested item"});
}

// One row of the table. change may edit the project or the result, because some messages come from
// a stricter project and others from a damaged layout. errors is the complete expected list in
// order; an empty list means that the changed layout must still be valid.
struct BrokenCase {
  // Also becomes the suffix of the generated test name, so it must be unique in the table and use
  // only letters, digits and underscores.
  std::string name;
  std::function<void(BoxProject&, BoxResult&)> change;
  std::vector<std::string> errors;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name on failure;
// without it the parameter would appear as raw bytes.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenLayouts : public ::testing::TestWithParam<BrokenCase> {};

// The assertion before the change proves that the starting layout is valid, so every message comes
// from the change itself. The validator is called directly because finalize_box_layout would build
// a new result and lose edits to the flag, metrics or provenance. r.validation predates the
// change, so only the returned report is compared.
TEST_P(BrokenLayouts, GiveExactlyTheseMessages) {
  BoxProject p = project();
  BoxResult r = valid_result();
  ASSERT_TRUE(r.validation.valid);
  GetParam().change(p, r);
  const ValidationReport report = validate_box_result(p, r, true);
  EXPECT_EQ(report.errors, GetParam().errors);
  EXPECT_EQ(report.valid, GetParam().errors.empty());
}

// Gives the placements for editing in place. Index 4 is tote 1, the last box, and nothing rests on
// it, so pop_back removes it without causing a support message. Fetch the reference anew after
// adding to r.containers, since a push_back there can move the containers.
std::vector<BoxPlacement>& truck(BoxResult& r) { return r.containers[0].placements; }

// Follows a more specific message when a box drops out of the count, as with an unknown container,
// an unknown item or a bad copy index. A box that is merely misplaced, wrongly turned or in an
// unavailable container copy still counts, so those cases expect their own message alone.
const std::string kAccounting = "Result does not account for every requested item";

// Limits are probed one step past the edge. Moving the 20-wide tote to x = 81 ends it at 101 in a
// container 100 wide; a limit of 3999 grams meets a load of 4000. Copy indices start at zero, so
// copy 2 of two totes or two trucks does not exist. A lone message in a row also asserts that no
// later check adds another.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenLayouts,
    ::testing::Values(
        BrokenCase{"invalid_project_report_returned",
                   [](BoxProject& p, BoxResult&) { p.support = SupportPartialBase{49}; },
                   {"Partial-base support requires an integer percentage from 50 to 100"}},
        BrokenCase{"other_project", [](BoxProject&, BoxResult& r) { r.project_id = "load-2"; },
                   {"Result provenance/version mismatch"}},
        BrokenCase{"schema_2", [](BoxProject&, BoxResult& r) { r.schema_version = 2; },
                   {"Result provenance/version mismatch"}},
        // The guard drops the provenance message and stops.
        BrokenCase{"more_containers_than_boxes",
                   [](BoxProject&, BoxResult& r) {
                     // The loop below makes six containers for five boxes. The wrong project id is
                     // there to show that its message is discarded, leaving only the quantity
                     // message.
                     r.project_id = "load-2";
                     for (std::uint64_t c = 1; c <= 5; ++c) r.containers.push_back(PackedContainer{"truck", c, {}});
                   },
                   {"Result exceeds requested box quantities"}},
        BrokenCase{"more_references_than_boxes",
                   [](BoxProject&, BoxResult& r) { r.unplaced.push_back(ItemRef{"tote", 0}); },
                   {"Result exceeds requested box quantities"}},
        BrokenCase{"unknown_container",
                   [](BoxProject&, BoxResult& r) { r.containers[0].container_id = "van"; },
                   {"Unknown container", kAccounting}},
        BrokenCase{"container_copy_not_available",
                   [](BoxProject&, BoxResult& r) { r.containers[0].copy_index = 2; },
                   {"Unavailable, duplicate or empty container"}},
        BrokenCase{"empty_container",
                   [](BoxProject&, BoxResult& r) { r.containers.push_back(PackedContainer{"truck", 1, {}}); },
                   {"Unavailable, duplicate or empty container"}},
        BrokenCase{"duplicate_container_copy",
                   [](BoxProject&, BoxResult& r) {
                     // Moves tote 1 into a second entry that claims truck copy 0 again. Taking it
                     // out of the first entry keeps every box placed exactly once, and the floor
                     // origin gives it support, so the repeated container copy is the only thing
                     // left to report.
                     PackedContainer second{"truck", 0, {}};
                     second.placements.push_back(truck(r).back());
                     second.placements.back().origin = {0, 0, 0};
                     truck(r).pop_back();
                     r.containers.push_back(second);
                   },
                   {"Unavailable, duplicate or empty container"}},
        BrokenCase{"unknown_item",
                   [](BoxProject&, BoxResult& r) { truck(r)[4].item.item_id = "ghost"; },
                   {"Unknown packed item", kAccounting}},
        BrokenCase{"duplicate_item_copy",
                   [](BoxProject&, BoxResult& r) { truck(r)[4].item.copy_index = 0; },
                   {"Duplicate or unavailable item copy", kAccounting}},
        BrokenCase{"item_copy_beyond_quantity",
                   [](BoxProject&, BoxResult& r) { truck(r)[4].item.copy_index = 2; },
                   {"Duplicate or unavailable item copy", kAccounting}},
        BrokenCase{"forbidden_orientation",
                   [](BoxProject&, BoxResult& r) { truck(r)[4].orientation = BoxOrientation::Yxz; },
                   {"Forbidden item orientation"}},
        BrokenCase{"coordinate_overflow",
                   [](BoxProject&, BoxResult& r) { truck(r)[4].origin.x = kU64Max - 5; },
                   {"Placement coordinate overflow"}},
        BrokenCase{"outside_by_one",
                   [](BoxProject&, BoxResult& r) { truck(r)[4].origin = {81, 5, 0}; },
                   {"Item outside container"}},
        BrokenCase{"outside_on_z",
                   [](BoxProject&, BoxResult& r) { truck(r)[4].origin = {80, 0, 41}; },
                   {"Item outside container"}},
        BrokenCase{"weight_limit",
                   [](BoxProject& p, BoxResult&) { p.containers[0].max_weight_grams = 3999; },
                   {"Container weight limit exceeded"}},
        // tote 1 sunk into crate 2; crates 0 and 1 before it are checked, then
        // the report ends with no accounting or metric message.
        BrokenCase{"overlap_ends_the_report",
                   [](BoxProject&, BoxResult& r) {
                     // The tote normally rests at z = 20 on the crate; at z = 10 it occupies the
                     // crate's upper half. The wrong flag on the next line would earn its own
                     // message if checking went on, so its absence proves that the overlap stops
                     // the report.
                     truck(r)[4].origin.z = 10;
                     r.complete = false;
                   },
                   {"Positive-volume overlap"}},
        BrokenCase{"overlap_after_earlier_messages",
                   [](BoxProject&, BoxResult& r) {
                     // Crate 0 comes first in the list, so its message is kept ahead of the
                     // overlap. The ghost would normally bring an accounting message too, but the
                     // report ends before that check. At z = 19 the tote cuts into the crate by a
                     // single unit.
                     truck(r)[0].item.item_id = "ghost";
                     truck(r)[4].origin.z = 19;
                   },
                   {"Unknown packed item", "Positive-volume overlap"}},
        BrokenCase{"full_base_unsupported",
                   [](BoxProject& p, BoxResult& r) {
                     p.support = SupportFullBase{};
                     // Only a quarter of the tote's base has contact here, 100 of 400. Under the
                     // full-base rule the message has no figures; the partial-base case that
                     // follows uses the same position and states the percentage.
                     truck(r)[4].origin = {60, 30, 20};
                   },
                   {"Item base is not fully supported"}},
        BrokenCase{"partial_base_unsupported",
                   [](BoxProject&, BoxResult& r) { truck(r)[4].origin = {60, 30, 20}; },
                   {"Container truck copy 1, box at (60,30,20): support 25.0% (minimum 75%), center inside "
                    "support polygon: false"}},
        BrokenCase{"floating_box",
                   [](BoxProject&, BoxResult& r) { truck(r)[4].origin = {75, 5, 30}; },
                   {"Container truck copy 1, box at (75,5,30): support 0.0% (minimum 75%), center inside "
                    "support polygon: false"}},
        BrokenCase{"no_support_rule_lets_it_float",
                   [](BoxProject& p, BoxResult& r) {
                     p.support = SupportNone{};
                     truck(r)[4].origin = {75, 5, 30};
                     // Raising the tote from z = 20 to z = 30 lifts the highest point from 30 to
                     // 40 and shrinks the free space above. Without new metrics the layout would
                     // fail on the metrics comparison instead of being accepted.
                     r.metrics = compute_packing_metrics(p, r.containers);
                   },
                   {}},
        BrokenCase{"invalid_unplaced",
                   [](BoxProject&, BoxResult& r) {
                     // Tote 1 leaves the layout and a nonexistent copy 2 is listed in its place,
                     // so the real box stays unaccounted for. The flag is set to false to match a
                     // list that is not empty.
                     truck(r).pop_back();
                     r.unplaced.push_back(ItemRef{"tote", 2});
                     r.complete = false;
                   },
                   {"Invalid or duplicate unplaced item", kAccounting}},
        BrokenCase{"unplaced_but_also_placed",
                   [](BoxProject&, BoxResult& r) {
                     truck(r).pop_back();
                     // Tote 0 is still in the truck, so naming it here is a duplicate, while tote
                     // 1 is now neither placed nor listed.
                     r.unplaced.push_back(ItemRef{"tote", 0});
                     r.complete = false;
                   },
                   {"Invalid or duplicate unplaced item", kAccounting}},
        BrokenCase{"missing_box", [](BoxProject&, BoxResult& r) { truck(r).pop_back(); }, {kAccounting}},
        BrokenCase{"completion_flag", [](BoxProject&, BoxResult& r) { r.complete = false; },
                   {"Incorrect completion flag"}},
        BrokenCase{"metrics_mismatch", [](BoxProject&, BoxResult& r) { r.metrics.packed_volume += 1; },
                   {"Published metrics differ from independent recomputation"}},
        BrokenCase{"entrance_free_volume_presence",
                   [](BoxProject&, BoxResult& r) { r.metrics.entrance_free_volume.reset(); },
                   {"Published metrics differ from independent recomputation"}},
        // Metrics are compared only when nothing else was found.
        BrokenCase{"metrics_not_compared_after_other_messages",
                   [](BoxProject&, BoxResult& r) {
                     r.metrics.packed_volume += 1;
                     r.complete = false;
                   },
                   {"Incorrect completion flag"}}),
    [](const auto& info) { return info.param.name; });

// The third argument switches the support test. The same floating layout is judged both ways, and
// its metrics are recomputed beforehand, so support is the only possible difference between the
// two verdicts.
TEST(ValidateBoxResult, SupportTestCanBeSkippedForImports) {
  BoxProject p = project();
  BoxResult r = valid_result();
  truck(r)[4].origin = {75, 5, 30};
  r.metrics = compute_packing_metrics(p, r.containers);
  EXPECT_FALSE(validate_box_result(p, r, true).valid);
  EXPECT_TRUE(validate_box_result(p, r, false).valid);
}

// The validator counts a point covered by several contact rectangles once.
// The top box is checked before the two slabs under it, which overlap each
// other: their areas add up to the base, their union covers only three
// quarters, so the support message comes before the overlap ends the report.
TEST(ValidateBoxResult, FullSupportUsesTheUnionOfContacts) {
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "union";
  p.support = SupportFullBase{};
  p.items = {box_fixture::item("top", "", {20, 20, 10}, 1, 0, {BoxOrientation::Xyz}),
             box_fixture::item("slab", "", {20, 10, 20}, 2, 0, {BoxOrientation::Xyz})};
  p.containers = {box_fixture::container("bin", {100, 100, 100}, 1)};
  // The slabs cover y 0 to 10 and y 5 to 15 beneath a 20 x 20 base. Their areas sum to 200 + 200 =
  // 400, the whole base, but the union is 20 x 15 = 300. A plain sum would accept the top box and
  // lose the first message.
  PackedContainer bin{"bin", 0,
                      {at("top", 0, BoxOrientation::Xyz, 0, 0, 20), at("slab", 0, BoxOrientation::Xyz, 0, 0, 0),
                       at("slab", 1, BoxOrientation::Xyz, 0, 5, 0)}};
  const BoxResult r = finalize_box_layout(p, {bin}, {}, "extreme_points");
  EXPECT_EQ(r.validation.errors,
            (std::vector<std::string>{"Item base is not fully supported", "Positive-volume overlap"}));
}

// Boxes are checked in list order, each against every later box and then for
// support; the first box in list order that overlaps a later one ends the
// report, not the first overlap along the container. Box 1 overlaps box 4 at
// the far end; boxes 2 and 3 overlap near the origin. Box 0 floats and is
// reported; box 1 floats too but its overlap comes first.
TEST(ValidateBoxResult, OverlapEndsTheReportAtTheFirstBoxInListOrder) {
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "order";
  p.support = SupportFullBase{};
  p.items = {box_fixture::item("b", "", {10, 10, 10}, 5, 0, {BoxOrientation::Xyz})};
  p.containers = {box_fixture::container("bin", {100, 100, 100}, 1)};
  // Boxes 1 and 4 share x 90 to 95, y 5 to 10 and z 5 to 10. Stopping at the pair near the origin
  // instead would let box 1 reach its support test and add a second support message, so the single
  // one expected here fixes the order.
  PackedContainer bin{"bin", 0,
                      {at("b", 0, BoxOrientation::Xyz, 50, 50, 50), at("b", 1, BoxOrientation::Xyz, 85, 0, 5),
                       at("b", 2, BoxOrientation::Xyz, 0, 0, 0), at("b", 3, BoxOrientation::Xyz, 5, 5, 0),
                       at("b", 4, BoxOrientation::Xyz, 90, 5, 0)}};
  const BoxResult r = finalize_box_layout(p, {bin}, {}, "extreme_points");
  EXPECT_EQ(r.validation.errors,
            (std::vector<std::string>{"Item base is not fully supported", "Positive-volume overlap"}));
}

TEST(ValidateBoxResult, PartialSupportMessageNamesTheContainerCopy) {
  // A 10x10 box at height 30 over a 10x4 strip along one edge: 40%, centre
  // outside; shown for container copy 2.
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "strip";
  p.support = SupportPartialBase{75};
  p.items = {box_fixture::item("top", "", {10, 10, 10}, 1, 0, {BoxOrientation::Xyz}),
             box_fixture::item("base", "", {10, 4, 30}, 1, 0, {BoxOrientation::Xyz})};
  p.containers = {box_fixture::container("bin", {10, 10, 50}, 3)};
  // Copy index 1 is written as copy 2 in the message, which counts from one. The contact is 10 x 4
  // = 40 of 100, and the centre at y = 5 lies beyond the strip's edge at y = 4.
  PackedContainer bin{"bin", 1, {at("base", 0, BoxOrientation::Xyz, 0, 0, 0), at("top", 0, BoxOrientation::Xyz, 0, 0, 30)}};
  const BoxResult r = finalize_box_layout(p, {bin}, {}, "extreme_points");
  EXPECT_EQ(r.validation.errors,
            std::vector<std::string>{"Container bin copy 2, box at (0,0,30): support 40.0% (minimum 75%), center "
                                     "inside support polygon: false"});
}

TEST(ValidateBoxResult, SupportPercentageRoundsToOneDecimal) {
  // Contact 2/3 of the base: 66.666... is written 66.7; the centre (1.5, 0.5)
  // lies inside the contact, the percentage fails.
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "thirds";
  // The centre passes, so the 75% minimum alone rejects the box: both conditions of the partial
  // rule must hold.
  p.support = SupportPartialBase{75};
  p.items = {box_fixture::item("top", "", {3, 1, 1}, 1, 0, {BoxOrientation::Xyz}),
             box_fixture::item("base", "", {2, 1, 1}, 1, 0, {BoxOrientation::Xyz})};
  p.containers = {box_fixture::container("bin", {3, 1, 2}, 1)};
  PackedContainer bin{"bin", 0, {at("base", 0, BoxOrientation::Xyz, 0, 0, 0), at("top", 0, BoxOrientation::Xyz, 0, 0, 1)}};
  const BoxResult r = finalize_box_layout(p, {bin}, {}, "extreme_points");
  EXPECT_EQ(r.validation.errors,
            std::vector<std::string>{"Container bin copy 1, box at (0,0,1): support 66.7% (minimum 75%), center "
                                     "inside support polygon: true"});
}

TEST(ValidateBoxResult, EverythingUnplacedIsValidOnlyWhenNotComplete) {
  const BoxProject p = project();
  std::vector<ItemRef> all = {{"crate", 0}, {"crate", 1}, {"crate", 2}, {"tote", 0}, {"tote", 1}};
  // With no containers at all, the five unplaced references alone satisfy the accounting.
  BoxResult r = finalize_box_layout(p, {}, all, "extreme_points");
  EXPECT_TRUE(r.validation.valid) << ::testing::PrintToString(r.validation.errors);
  EXPECT_FALSE(r.complete);
  // Set after finalizing, so only the flag contradicts the list of unplaced boxes.
  r.complete = true;
  EXPECT_EQ(validate_box_result(p, r, true).errors, std::vector<std::string>{"Incorrect completion flag"});
}

TEST(ComputePackingMetrics, FixtureLayout) {
  PackingMetrics expected;
  expected.packed_items = 5;
  expected.requested_items = 5;
  expected.used_containers = 1;
  expected.cost_micros = 5'000'000;
  expected.packed_volume = 80'000;
  expected.container_volume = 300'000;
  expected.unused_volume = 220'000;
  // The largest of the free slabs beyond the boxes: the one along x holds just 30 x 60 x 50 =
  // 90000, and along y the boxes reach the wall.
  expected.guaranteed_free_volume = 120'000;  // 100 x 60 x (50 - 30) above the highest box
  expected.entrance_free_volume = 90'000;     // (100 - 70) x 60 x 50 before the x_max face
  expected.occupied_extent_volume = 126'000;  // 70 x 60 x 30
  expected.packed_weight_grams = 4'000;
  // 80000 / 300000 in parts per million is 266666.67, cut down rather than rounded.
  expected.utilization_ppm = 266'666;
  EXPECT_EQ(compute_packing_metrics(project(), box_fixture::containers()), expected);
}

TEST(ComputePackingMetrics, EntranceFacesAndEmptyContainers) {
  // One 10x10x10 box at (10,20,0) in a 100x60x50 container, plus an empty
  // second copy (300000 each).
  struct Case {
    std::optional<EntranceFace> entrance;
    std::optional<std::uint64_t> entrance_free;
    std::uint64_t occupied;
  };
  // The box spans x 10 to 20 and y 20 to 30, so each face has a different gap: 80 before x_max, 10
  // before x_min, 30 before y_max and 20 before y_min. The empty copy adds its whole volume each
  // time. Without an entrance the value is absent, not zero, and the extent is measured from the
  // origin.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 20 * 30 * 10},                  // origin to the far corner
      {EntranceFace::XMax, 80 * 60 * 50 + 300'000, 1000},        // bounding box of the boxes
      {EntranceFace::XMin, 10 * 60 * 50 + 300'000, 1000},
      {EntranceFace::YMax, 30 * 100 * 50 + 300'000, 1000},
      {EntranceFace::YMin, 20 * 100 * 50 + 300'000, 1000},
  };
  for (const Case& c : cases) {
    BoxProject p = project();
    p.entrance = c.entrance;
    // Shrinks the tote to a 10 cube, so the expected volumes follow directly from its position.
    p.items[1].dimensions = {10, 10, 10};
    const std::vector<PackedContainer> containers = {
        PackedContainer{"truck", 0, {at("tote", 0, BoxOrientation::Xyz, 10, 20, 0)}}, PackedContainer{"truck", 1, {}}};
    const PackingMetrics m = compute_packing_metrics(p, containers);
    EXPECT_EQ(m.entrance_free_volume, c.entrance_free);
    EXPECT_EQ(m.occupied_extent_volume, c.occupied);
    EXPECT_EQ(m.used_containers, 2U);
    EXPECT_EQ(m.cost_micros, 10'000'000U);
    EXPECT_EQ(m.container_volume, 600'000U);
    EXPECT_EQ(m.guaranteed_free_volume, 240'000U + 300'000U);  // max(60*50*80, 100*50*30, 100*60*40) + empty copy
    EXPECT_EQ(m.utilization_ppm, 1666U);                        // 1000 / 600000
  }
}

// Metrics are computed even for layouts that the validator rejects. Both entries count as used
// containers, but the unknown one adds no volume and its known crate is not counted either; the
// ghost in the truck is skipped, while the truck still adds its 300000.
TEST(ComputePackingMetrics, UnknownIdsCountOnlyTheEntry) {
  const std::vector<PackedContainer> containers = {
      PackedContainer{"van", 0, {at("crate", 0, BoxOrientation::Xyz, 0, 0, 0)}},
      PackedContainer{"truck", 0, {at("ghost", 0, BoxOrientation::Xyz, 0, 0, 0)}}};
  const PackingMetrics m = compute_packing_metrics(project(), containers);
  EXPECT_EQ(m.used_containers, 2U);
  EXPECT_EQ(m.packed_items, 0U);
  EXPECT_EQ(m.container_volume, 300'000U);
  EXPECT_EQ(m.packed_volume, 0U);
}

TEST(ComputePackingMetrics, SaturatesNearTheLargestValue) {
  BoxProject p = project();
  p.entrance.reset();
  // Adding the crate's length to this x would wrap past the 64-bit maximum. The saturated end lies
  // beyond the wall, so no free space remains along x and the slab above the crate is the largest.
  // The packed volume depends on dimensions alone and stays exact.
  const std::vector<PackedContainer> containers = {
      PackedContainer{"truck", 0, {at("crate", 0, BoxOrientation::Xyz, kU64Max - 5, 0, 0)}}};
  const PackingMetrics m = compute_packing_metrics(p, containers);
  EXPECT_EQ(m.occupied_extent_volume, kU64Max);  // max x saturated, never wrapped to a small value
  EXPECT_EQ(m.guaranteed_free_volume, 100U * 60U * 30U);
  EXPECT_EQ(m.packed_volume, 24'000U);

  BoxProject entrance = project();
  entrance.entrance = EntranceFace::XMin;
  const PackingMetrics e = compute_packing_metrics(entrance, containers);
  EXPECT_EQ(e.entrance_free_volume, std::optional<std::uint64_t>{100U * 60U * 50U});  // min x stays at the wall
  // With min x held at the wall, 100, the box extent along x is still nearly the 64-bit maximum,
  // and multiplying by the other two sides saturates.
  EXPECT_EQ(e.occupied_extent_volume, kU64Max);
}

// A wall of 10 mm cubes all sharing one x range, listed layer by layer: the
// overlap check and the support lookups go through the spatial index, with
// the messages and their order of a front-to-back check.
struct Wall {
  BoxProject project;
  std::vector<PackedContainer> containers;
  std::vector<ItemRef> unplaced;
};

// Builds a valid but incomplete layout: the cubes fill the container exactly, so each one above
// the floor rests fully on the cube below. The project asks for one cube more than fits, which
// gives tests a spare copy for causing an overlap.
Wall wall(std::uint64_t side) {
  Wall w;
  w.project = project();
  w.project.entrance.reset();
  w.project.support = SupportFullBase{};
  w.project.items = {box_fixture::item("cube", "", {10, 10, 10}, side * side + 1, 0, {BoxOrientation::Xyz})};
  w.project.containers = {box_fixture::container("wall", {10, 10 * side, 10 * side}, 1, 1, 0)};
  PackedContainer c{"wall", 0, {}};
  std::uint64_t copy = 0;
  for (std::uint64_t z = 0; z < side; ++z) {
    // A cube's list index and copy number are both z * side + y, counted in cubes; the tests rely
    // on this to pick one out.
    for (std::uint64_t y = 0; y < side; ++y) c.placements.push_back(at("cube", copy++, BoxOrientation::Xyz, 0, 10 * y, 10 * z));
  }
  w.containers = {c};
  // After the loops copy equals side * side, the number of the spare.
  w.unplaced = {ItemRef{"cube", copy}};
  return w;
}

ValidationReport check(const Wall& w) {
  BoxResult r = finalize_box_layout(w.project, w.containers, w.unplaced, "extreme_points");
  return r.validation;
}

TEST(ValidateBoxResult, WallOfSharedXRangeKeepsMessageOrder) {
  const std::uint64_t side = 30;
  EXPECT_TRUE(check(wall(side)).valid);

  // The cube at (y 30, z 0) is taken out: the one above it is unsupported.
  // The spare copy then overlaps the cube at (y 70, z 90), listed later.
  Wall w = wall(side);
  auto& placed = w.containers[0].placements;
  // Taken by value before the erase, which shifts later cubes into this slot; a reference would
  // then name the wrong copy.
  const ItemRef removed = placed[3].item;
  placed.erase(placed.begin() + 3);
  // Fills the same space as cube 9 * 30 + 7 = 277. The unsupported cube, number 33, comes earlier
  // in the list, so its message precedes the overlap. The spare is now placed and the removed cube
  // takes its place in the unplaced list.
  placed.push_back(at("cube", side * side, BoxOrientation::Xyz, 0, 70, 90));
  w.unplaced = {removed};
  EXPECT_EQ(check(w).errors,
            (std::vector<std::string>{"Item base is not fully supported", "Positive-volume overlap"}));

  // An overlap with the first cube ends the report before any support test.
  Wall first = wall(side);
  // Index 33 is the cube at y 30, z 10. Removing it leaves the cube above without support, yet no
  // such message may appear, because cube 0 meets the overlap before that cube's turn. The moved
  // cube keeps its copy number.
  first.containers[0].placements.erase(first.containers[0].placements.begin() + side + 3);
  first.containers[0].placements.push_back(at("cube", side + 3, BoxOrientation::Xyz, 0, 0, 0));
  EXPECT_EQ(check(first).errors, std::vector<std::string>{"Positive-volume overlap"});
}

TEST(ValidateBoxResult, TallStackFindsTheOneUnsupportedBox) {
  BoxProject p = project();
  p.support = SupportPartialBase{75};
  p.items = {box_fixture::item("cube", "", {10, 10, 10}, 500, 0, {BoxOrientation::Xyz})};
  // The width of 20 leaves room for the shifted cube, which spans x 6 to 16. Its contact with each
  // neighbour is x 6 to 10, or 40%. The centres, at x = 11 for the shifted cube and x = 5 for the
  // one above, both fall outside that strip, so two messages follow in list order.
  p.containers = {box_fixture::container("tower", {20, 10, 5000}, 1, 1, 0)};
  PackedContainer c{"tower", 0, {}};
  for (std::uint64_t z = 0; z < 500; ++z) {
    // Box 250 is shifted by 6 along x: it rests on 40% of the box below and
    // carries only 40% of the one above it.
    c.placements.push_back(at("cube", z, BoxOrientation::Xyz, z == 250 ? 6 : 0, 0, 10 * z));
  }
  const BoxResult r = finalize_box_layout(p, {c}, {}, "extreme_points");
  EXPECT_EQ(r.validation.errors,
            (std::vector<std::string>{
                "Container tower copy 1, box at (6,0,2500): support 40.0% (minimum 75%), center inside support polygon: false",
                "Container tower copy 1, box at (0,0,2510): support 40.0% (minimum 75%), center inside support polygon: false"}));
}

}  // namespace
}  // namespace nesting
