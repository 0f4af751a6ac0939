// Tests of the independent polygon layout validator: the hand-made fixture
// layout passes, and each broken variant gives exactly its messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "nesting_irregular/result_validation.hpp"

namespace nesting {
namespace {

using namespace irregular_fixture;

// The broken cases below start from this same layout, so their messages can be put down to the
// edit only while this test passes.
TEST(IrregularResultValidation, HandMadeLayoutIsValid) {
  const ValidationReport report = validate_irregular_result(project(), valid_result());
  EXPECT_TRUE(report.valid);
  EXPECT_EQ(report.errors, std::vector<std::string>{});
}

// The edit receives both the project and the result, because some faults need the two changed
// together. The expected list is complete and in order, so a message too many fails the case as
// surely as one missing.
struct BrokenCase {
  const char* name;
  std::function<void(IrregularNestingProject&, IrregularSolveResult&)> edit;
  std::vector<std::string> expected;
};

// The validator recalculates the metrics from the layout. An edit that changes what is placed or
// which sheets are used therefore adds this message, while merely moving a part does not.
constexpr const char* kMetricsMismatch = "result metrics do not match independently calculated metrics";

// Returns a reference into the result, so an edit changes the layout itself; it must not be kept
// across changes to the placement list. An unknown id throws, so that a mistyped id cannot turn an
// edit into a silent no-op.
PolygonPlacement& find(IrregularSolveResult& r, const std::string& id) {
  for (auto& sheet : r.sheets)
    for (auto& pl : sheet.placements)
      if (pl.part_instance_id == id) return pl;
  throw std::logic_error("fixture has no " + id);
}

// The list is built once and shared by the tests of both validator overloads. The positions are
// chosen at the limit: rect#1 ends at x 315 and rect#2 starts at 318, so one unit less leaves 2
// where 3 is required. The turned rect#2 is 300 high, so at y 186 it ends at 486, one past the
// usable 485 of the 500 high sheet.
const std::vector<BrokenCase>& broken_cases() {
  static const std::vector<BrokenCase> cases = {
      {"one unit closer than the pair clearance",
       [](auto&, auto& r) { find(r, "rect#2").translation.x -= 1; },
       {"part instances rect#1 and rect#2 overlap or violate required spacing on sheet 0"}},
      {"rectangle pushed against the inner corner of the concave part",
       [](auto&, auto& r) { find(r, "rect#3").translation = {67, 68}; },
       {"part instances L<&>#2 and rect#3 overlap or violate required spacing on sheet 1"}},
      {"parts overlapping",
       [](auto&, auto& r) { find(r, "rect#3").translation = {20, 20}; },
       {"part instances L<&>#2 and rect#3 overlap or violate required spacing on sheet 1"}},
      {"vertex one unit into the boundary clearance",
       [](auto&, auto& r) { find(r, "rect#1").translation.x = 14; },
       {"part instance rect#1 lies outside the usable region of sheet 0"}},
      {"turned part reaching past the bottom edge",
       [](auto&, auto& r) { find(r, "rect#2").translation = {500, 186}; },
       {"part instance rect#2 lies outside the usable region of sheet 0"}},
      {"unknown part instance",
       [](auto&, auto& r) { find(r, "rect#3").part_instance_id = "rect#4"; },
       {"unknown part instance: rect#4", "part instance rect#3 is missing"}},
      {"orientation the part type does not allow",
       [](auto&, auto& r) { find(r, "rect#1").orientation_id = 7; },
       {"part instance rect#1 uses forbidden orientation id 7"}},
      {"placement names another part type",
       [](auto&, auto& r) { find(r, "rect#1").part_type_id = "L<&>"; },
       {"part instance rect#1 has incorrect part type L<&>", kMetricsMismatch}},
      {"order metadata dropped",
       [](auto&, auto& r) { find(r, "L<&>#1").order_id.reset(); },
       {"part instance L<&>#1 does not preserve order metadata"}},
      {"placement refers to another sheet index",
       [](auto&, auto& r) { find(r, "rect#1").sheet_index = 5; },
       {"part instance rect#1 references sheet 5, expected 0"}},
      {"copy left unplaced and reported",
       [](auto&, auto& r) {
         // rect#3 is the last placement on sheet 1. Listing it as unplaced does not excuse its
         // absence: the validator reports both facts, and the claimed metrics still count the
         // part.
         r.sheets[1].placements.pop_back();
         r.unplaced_part_ids = {"rect#3"};
       },
       {"part instance rect#3 is missing", "part instance rect#3 is reported as unplaced", kMetricsMismatch}},
      {"copy placed twice",
       [](auto&, auto& r) { r.sheets[1].placements.push_back(placement("rect#1", "rect", 1, 1, {600, 100})); },
       {"part instance rect#1 is placed more than once", kMetricsMismatch}},
      {"claimed utilisation off by one",
       [](auto&, auto& r) { r.metrics.utilization_ppm += 1; },
       {kMetricsMismatch}},
      {"unknown stock type",
       [](auto&, auto& r) { r.sheets[1].stock_type_id = "S-none"; },
       {"unknown stock type: S-none", "part instance rect#3 is missing", "part instance L<&>#2 is missing",
        "cannot independently calculate metrics: unknown stock type: S-none"}},
      {"sheet size differs from its stock type",
       [](auto&, auto& r) { r.sheets[1].width = 999; },
       {"sheet 1 dimensions do not match stock S-small"}},
      {"sheet without placements",
       [](auto&, auto& r) {
         IrregularSheetLayout empty = r.sheets[1];
         // A new sheet index and a new stock instance keep the duplicate checks quiet, so the
         // empty sheet is the only layout fault.
         empty.sheet_index = 2;
         empty.stock_instance_index = 1;
         empty.placements.clear();
         r.sheets.push_back(empty);
       },
       {"sheet 2 contains no placements", kMetricsMismatch}},
      {"duplicate sheet index and stock instance",
       [](auto&, auto& r) {
         r.sheets[1].sheet_index = 0;
         // The placements follow their sheet's new index; otherwise each of them would add a
         // message about referring to the wrong sheet.
         for (auto& pl : r.sheets[1].placements) pl.sheet_index = 0;
         r.sheets[1].stock_type_id = "S-big";
         // The sheet takes the size of S-big as well, so the dimension check stays quiet and the
         // clash with the first sheet remains.
         r.sheets[1].width = 800;
         r.sheets[1].height = 500;
       },
       {"duplicate sheet index: 0", "duplicate stock instance S-big#0", kMetricsMismatch}},
      {"more sheets than the stock type has",
       [](auto& p, auto& r) {
         // With one sheet available the valid instance indices end at 0, so instance 1 is out of
         // range and the count of 2 is too high; both are reported.
         p.stock[1].available_quantity = 1;
         IrregularSheetLayout extra = r.sheets[1];
         extra.sheet_index = 2;
         extra.stock_instance_index = 1;
         extra.placements = {placement("rect#3", "rect", 2, 1, {15, 15})};
         // rect#3 moves to the extra sheet. Leaving it here too would add a message that it is
         // placed more than once.
         r.sheets[1].placements.pop_back();
         r.sheets.push_back(extra);
       },
       {"stock instance S-small#1 exceeds the available index range",
        "stock S-small uses 2 sheets but only 1 are available", kMetricsMismatch}},
      {"grain across the sheet's grain",
       [](auto& p, auto&) {
         // Only rect#1 is reported although rect#2 has the same part type and sheet: rect#2 is
         // turned by 90 degrees, which brings its grain along the height.
         p.parts[0].grain_direction = GrainDirection::AlongWidth;
         p.stock[0].grain_direction = GrainDirection::AlongHeight;
       },
       {"part instance rect#1 violates grain direction on stock S-big"}},
      {"material the stock does not have",
       [](auto& p, auto& r) {
         // The L type, the small stock and its sheet all become steel, so L<&>#2 on sheet 1 still
         // matches and only L<&>#1 on the big sheet is at fault.
         p.parts[1].material_id = "steel";
         p.stock[1].material_id = "steel";
         r.sheets[1].material_id = "steel";
       },
       {"part instance L<&>#1 material is incompatible with stock S-big"}},
      {"sheet material differs from its stock type",
       [](auto&, auto& r) { r.sheets[0].material_id = "oak"; },
       {"sheet 0 material does not match stock S-big"}},
      {"translation overflows",
       [](auto&, auto& r) { find(r, "rect#1").translation.x = std::numeric_limits<std::int64_t>::max(); },
       {"part instance rect#1 transform overflows"}},
      {"translation beyond the safe coordinate range",
       [](auto&, auto& r) { find(r, "rect#1").translation.x = 2'000'000'000; },
       {"part instance rect#1 transform exceeds the safe coordinate range"}},
      {"boundary clearance swallows the sheet",
       [](auto& p, auto& r) {
         // The margin and clearance take 15 from both sides, and 30 - 15 - 15 leaves a width of 0.
         // The message names the stock, and the part on that sheet gets no second message for
         // lying outside.
         p.stock.push_back(stock("S-thin", 30, 400, 0));  // usable x from 15 to 15
         IrregularSheetLayout thin;
         thin.sheet_index = 2;
         thin.stock_type_id = "S-thin";
         thin.width = 30;
         thin.height = 400;
         thin.placements = {placement("rect#3", "rect", 2, 1, {15, 15})};
         r.sheets[1].placements.pop_back();
         r.sheets.push_back(thin);
       },
       {"stock S-thin: boundary clearance leaves no positive usable region", kMetricsMismatch}},
      {"result header",
       [](auto&, auto& r) {
         // All five header fields are wrong at once, which shows that the validator collects
         // header messages and does not stop at the first.
         r.schema_version = 3;
         r.problem_family = ProblemFamily::Box3d;
         r.geometry_mode = GeometryMode::Rectangular;
         r.geometry_version = 2;
         r.project_id = "other";
       },
       {"unsupported result schema version 3; expected 2", "irregular result requires problem_family sheet_2d",
        "irregular result requires geometry_mode irregular", "unsupported result geometry version 2; expected 1",
        "result project id other does not match proj-1"}},
      {"project that fails its own validation",
       [](auto& p, auto&) { p.unit = " \t"; },
       {"project unit must not be empty",
        "cannot independently calculate metrics: invalid irregular project: project unit must not be empty"}},
  };
  return cases;
}

TEST(IrregularResultValidation, BrokenLayoutsGiveTheirExactMessages) {
  for (const BrokenCase& c : broken_cases()) {
    // Both objects are made anew for each case, so edits do not add up.
    IrregularNestingProject p = project();
    IrregularSolveResult r = valid_result();
    c.edit(p, r);
    const ValidationReport report = validate_irregular_result(p, r);
    EXPECT_FALSE(report.valid) << c.name;
    EXPECT_EQ(report.errors, c.expected) << c.name;
  }
}

TEST(IrregularResultValidation, PreparedProjectGivesTheSameMessages) {
  const auto prepared = prepare_irregular_project(project());
  ASSERT_TRUE(prepared);
  EXPECT_TRUE(validate_irregular_result(*prepared, valid_result()).valid);
  for (const BrokenCase& c : broken_cases()) {
    IrregularNestingProject p = project();
    IrregularSolveResult r = valid_result();
    c.edit(p, r);
    // Preparation has to come after the edit, because a prepared project made earlier would not
    // contain the changes to stock, grain or material.
    const auto edited = prepare_irregular_project(p);
    if (!edited) continue;  // only a project that fails validation cannot be prepared
    const ValidationReport report = validate_irregular_result(*edited, r);
    EXPECT_FALSE(report.valid) << c.name;
    EXPECT_EQ(report.errors, c.expected) << c.name;
  }
}

TEST(IrregularResultValidation, PairClearanceIsTheLargerOfKerfAndItemClearance) {
  // rect#1 and rect#2 sit exactly 3 apart: kerf 3 governs, item-item 2 does not.
  IrregularNestingProject p = project();
  // The two values swap roles: now the item clearance of 3 governs and the kerf is 0, so the same
  // layout must still pass.
  p.kerf = 0;
  p.item_item_clearance = 3;
  EXPECT_TRUE(validate_irregular_result(p, valid_result()).valid);
  // At 4, the pairs that sit exactly 3 apart fail. rect#1 ends at y 115 with L<&>#1 starting at
  // 118, and rect#3 starts at 68 beside the inner corner of L<&>#2 at 65.
  p.item_item_clearance = 4;
  const ValidationReport report = validate_irregular_result(p, valid_result());
  EXPECT_EQ(report.errors, (std::vector<std::string>{
                               "part instances rect#1 and rect#2 overlap or violate required spacing on sheet 0",
                               "part instances rect#1 and L<&>#1 overlap or violate required spacing on sheet 0",
                               "part instances L<&>#2 and rect#3 overlap or violate required spacing on sheet 1",
                           }));
}

TEST(IrregularResultValidation, TouchingPartsAreAcceptedWithoutClearance) {
  IrregularNestingProject p = project();
  p.kerf = 0;
  p.item_item_clearance = 0;
  IrregularSolveResult r = valid_result();
  // The turned rectangle extends 100 to the left of its translation, so 415 puts it at x 315 to
  // 415.
  find(r, "rect#2").translation.x = 415;  // shares the edge x = 315 with rect#1
  find(r, "rect#3").translation = {65, 65};  // lies in the L's inner corner
  // The streamed text is evaluated only when the check fails, so front() is not called on the
  // empty list of a valid result.
  EXPECT_TRUE(validate_irregular_result(p, r).valid) << validate_irregular_result(p, r).errors.front();
}

TEST(IrregularResultValidation, HugeQuantitiesAreRefusedWithoutExpandingThem) {
  // Four billion copies would exhaust memory if expanded one by one.
  IrregularNestingProject p = project();
  // The value still fits in 32 bits. With the two copies of the L the total becomes 4000000002,
  // and the limit message stands alone, without one for each missing copy.
  p.parts[0].quantity = 4'000'000'000u;
  const ValidationReport report = validate_irregular_result(p, valid_result());
  EXPECT_FALSE(report.valid);
  EXPECT_EQ(report.errors,
            std::vector<std::string>{"project requests 4000000002 part instances, more than the limit of 1000000"});
}

TEST(IrregularResultValidation, ManyPartsOnOneSheetAreCheckedPairwise) {
  // A grid of 40 small squares 1 apart on one sheet; one extra square dropped
  // onto the middle collides with exactly the squares it covers.
  IrregularNestingProject p;
  p.id = "grid";
  p.stock = {stock("S", 1000, 1000, 0)};
  // Without margins the first square may lie at 0, 0.
  p.stock[0].margins = {};
  p.parts = {part("sq", rectangle_ring(10, 10), 41, {{0, 0}})};
  IrregularSolveResult r;
  r.project_id = "grid";
  IrregularSheetLayout sheet;
  sheet.stock_type_id = "S";
  sheet.width = 1000;
  sheet.height = 1000;
  // Eight squares to a row at a pitch of 11, so i = 9 is sq#10 in column 1 of row 1, at 11 to 21
  // on both axes.
  for (int i = 0; i < 40; ++i)
    sheet.placements.push_back(
        placement("sq#" + std::to_string(i + 1), "sq", 0, 0, {(i % 8) * 11, (i / 8) * 11}));
  // It spans 16 to 26 on both axes and so reaches into columns 1 and 2 (11 to 21 and 22 to 32) of
  // rows 1 and 2.
  sheet.placements.push_back(placement("sq#41", "sq", 0, 0, {16, 16}));  // covers squares 10, 11, 18, 19
  r.sheets = {sheet};
  // The metrics must be right, or a mismatch message would join the list. Areas are doubled: 2 x
  // 1000 x 1000 = 2000000 for the sheet and 2 x 41 x 100 = 8200 for the parts, which gives 4100
  // ppm; the outlines add up to 41 x 40 = 1640.
  r.metrics = {41, 41, 1, 2'000'000, 8'200, 1'991'800, 0, 4'100, 1'640, 41};
  EXPECT_EQ(validate_irregular_result(p, r).errors,
            (std::vector<std::string>{
                "part instances sq#10 and sq#41 overlap or violate required spacing on sheet 0",
                "part instances sq#11 and sq#41 overlap or violate required spacing on sheet 0",
                "part instances sq#18 and sq#41 overlap or violate required spacing on sheet 0",
                "part instances sq#19 and sq#41 overlap or violate required spacing on sheet 0",
            }));
}

}  // namespace
}  // namespace nesting
