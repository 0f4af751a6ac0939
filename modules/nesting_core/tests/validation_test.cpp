// Project input validation and the independent layout validator: message
// texts and their order, the instance limit, and the per-sheet pair check
// against a brute-force reference.
#include <gtest/gtest.h>

#include "builders.hpp"

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "nesting_common/checked.hpp"
#include "nesting_core/cutting.hpp"
#include "nesting_core/decoder.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/prepared.hpp"
#include "nesting_core/validation.hpp"

namespace nesting {
namespace {

using namespace testing_support;

using Errors = std::vector<std::string>;

// Derives the type id from the instance id, so A#1 gets type A; cases that need a wrong type
// overwrite it afterwards. Without a hash sign the whole id becomes the type.
Placement place(std::string id, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                bool rotated = false) {
  Placement p;
  // Has to come before the move below, which leaves id in an unspecified state.
  p.part_type_id = id.substr(0, id.find('#'));
  p.part_instance_id = std::move(id);
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  p.rotated = rotated;
  return p;
}

// Material and remnant source are not parameters and keep their defaults, so a sheet made here
// agrees with a stock type that sets neither.
SheetLayout sheet(std::uint64_t index, std::string stock_id, std::uint32_t instance, std::uint64_t w,
                  std::uint64_t h, std::vector<Placement> placements) {
  SheetLayout s;
  s.sheet_index = index;
  s.stock_type_id = std::move(stock_id);
  s.stock_instance_index = instance;
  s.width = w;
  s.height = h;
  s.placements = std::move(placements);
  return s;
}

// proj: stock S 100 x 100; A 10 x 20 (two, may turn), B 30 x 30 (one, may not turn).
NestingProjectWire base_project() {
  NestingProjectWire p;
  p.id = "proj";
  p.stock = {stock("S", 100, 100)};
  // The quantities expand to A#1, A#2 and B#1, the ids that the expected messages below refer to.
  p.parts = {part("A", 10, 20, 2, true), part("B", 30, 30, 1, false)};
  return p;
}

// A#1 covers x 0 to 10, A#2 is turned and starts exactly at x 10, and B#1 starts at y 20 where A#1
// ends. The parts touch without a gap, which is legal only while the kerf is 0; the kerf cases
// depend on this.
std::vector<SheetLayout> base_sheets() {
  return {sheet(0, "S", 0, 100, 100,
                {place("A#1", 0, 0, 10, 20), place("A#2", 10, 0, 20, 10, true), place("B#1", 0, 20, 30, 30)})};
}

// A result whose stored cut plans and metrics are the ones recomputed from its sheets.
SolveResultWire finished(const NestingProjectWire& project, std::vector<SheetLayout> sheets) {
  SolveResultWire r;
  r.project_id = project.id;
  r.decoder = "maxrects_bssf";
  r.sheets = std::move(sheets);
  // Plans come first because the metrics are computed from them. With both recomputed, the
  // stored-field checks stay silent and a test sees just the fault that it planted.
  r.cut_plans = layout_cut_plans(project, r.sheets);
  r.metrics = compute_solve_metrics(project, r.sheets, r.cut_plans);
  return r;
}

// ---------------------------------------------------------------------------
// Project input validation

TEST(ValidateProject, BaseProjectIsValid) {
  const ValidationReport report = validate_nesting_project(base_project());
  EXPECT_TRUE(report.valid);
  EXPECT_TRUE(report.errors.empty());
}

// Each case edits a fresh copy of the base project and compares the complete list, so a missing,
// extra or reordered message fails. The two limit cases pin the boundary: 999999 + 1 instances
// pass, one more is refused.
TEST(ValidateProject, MessagesInOrder) {
  using G = GrainDirection;
  struct Case {
    const char* name;
    std::function<void(NestingProjectWire&)> edit;
    Errors expected;
  };
  const Case cases[] = {
      {"blank id, no stock, no parts",
       [](auto& p) {
         // Holds an ordinary space, a tab, an ideographic space and a no-break space, so blankness
         // covers Unicode spaces and not just ASCII. An id with an undecodable byte between
         // spaces, in the next case, is not blank.
         p.id = " \t\u3000\u00A0";
         p.stock.clear();
         p.parts.clear();
       },
       {"project id must not be empty", "project must define at least one stock sheet type",
        "project must define at least one part type"}},
      {"id with invalid utf-8 is not blank", [](auto& p) { p.id = " \xFF "; }, {}},
      {"parts but no stock",
       [](auto& p) {
         p.stock.clear();
         // A quantity of 0 does not end the checks on a part: B gets its quantity message and then
         // also the fit message.
         p.parts[1].quantity = 0;
       },
       {"project must define at least one stock sheet type", "part A cannot fit any available stock sheet",
        "part B must have a positive quantity", "part B cannot fit any available stock sheet"}},
      {"cut speed 0", [](auto& p) { p.machine.cut_speed_units_per_minute = 0; },
       {"machine cut speed must be positive when configured"}},
      {"cut speed 1", [](auto& p) { p.machine.cut_speed_units_per_minute = 1; }, {}},
      {"three equal stock ids",
       [](auto& p) { p.stock = {stock("S", 100, 100), stock("S", 100, 100), stock("S", 100, 100)}; },
       {"duplicate stock sheet id: S", "duplicate stock sheet id: S"}},
      {"ids differing by a space", [](auto& p) { p.stock.push_back(stock(" S", 100, 100)); }, {}},
      {"two empty stock ids",
       [](auto& p) { p.stock = {stock("", 100, 100), stock(" ", 100, 100)}; },
       {"stock sheet id must not be empty", "stock sheet id must not be empty"}},
      {"zero width stock",
       [](auto& p) { p.stock[0].width = 0; },
       {"stock S must have positive dimensions", "stock S margins leave no positive usable region",
        "part A cannot fit any available stock sheet", "part B cannot fit any available stock sheet"}},
      {"margins leave one unit",
       [](auto& p) {
         auto m = stock("M", 100, 100);
         // Leaves 100 - 50 - 49 = 1 unit of width, the smallest region still accepted.
         m.margins = Margins{50, 49, 0, 0};
         p.stock.push_back(m);
       },
       {}},
      {"margins leave nothing",
       [](auto& p) {
         auto m = stock("M", 100, 100);
         // Leaves a width of 0. That is an error of M alone: both parts still fit on S, so no fit
         // messages follow.
         m.margins = Margins{50, 50, 0, 0};
         p.stock.push_back(m);
       },
       {"stock M margins leave no positive usable region"}},
      {"margin sum overflows",
       [](auto& p) { p.stock[0].margins = Margins{0, 0, kU64Max, 1}; },
       {"stock S margins leave no positive usable region", "part A cannot fit any available stock sheet",
        "part B cannot fit any available stock sheet"}},
      {"zero available quantity is reported and never fits",
       [](auto& p) { p.stock[0].available_quantity = 0; },
       {"stock S has zero available quantity", "part A cannot fit any available stock sheet",
        "part B cannot fit any available stock sheet"}},
      {"empty and blank material ids",
       [](auto& p) {
         // Only an entirely empty material id is refused. The single space given to T passes,
         // unlike a stock or part id, where a space counts as empty.
         p.stock[0].material_id = "";
         p.stock.push_back(stock("T", 100, 100));
         p.stock[1].material_id = " ";
       },
       {"stock S has an empty material id"}},
      {"empty remnant without material",
       [](auto& p) { p.stock[0].source_remnant_id = ""; },
       {"stock S has an empty remnant source id", "remnant-backed stock S must define a material id"}},
      {"remnant with material", [](auto& p) {
         // A remnant source is accepted once it is not empty and the stock names a material; the
         // case before breaks both conditions.
         p.stock[0].source_remnant_id = "r1";
         p.stock[0].material_id = "oak";
       },
       {}},
      {"part checks in order",
       [](auto& p) {
         // The first A breaks several rules to fix the order: dimensions, quantity, material, then
         // fit. The second A is sound in itself and yields only the duplicate message. The fit
         // message is due to the empty material, since a part with a zero side still counts as
         // fitting, as the case with the largest quantity shows.
         p.parts = {part(" ", 10, 10, 1, false), part("A", 0, 10, 0, false), part("A", 10, 10, 1, false)};
         p.parts[1].material_id = "";
       },
       {"part type id must not be empty", "part A must have positive dimensions",
        "part A must have a positive quantity", "part A has an empty material id",
        "part A cannot fit any available stock sheet", "duplicate part type id: A"}},
      {"part and stock ids tracked apart", [](auto& p) { p.parts[0].id = "S"; }, {}},
      {"fits only turned, turning forbidden",
       [](auto& p) {
         // Unturned, 100 is wider than 60. Turned, the part is 50 x 100 and fits 60 x 120, so in
         // this case and the next the rotation flag alone decides.
         p.stock = {stock("S", 60, 120)};
         p.parts = {part("P", 100, 50, 1, false)};
       },
       {"part P cannot fit any available stock sheet"}},
      {"fits turned",
       [](auto& p) {
         p.stock = {stock("S", 60, 120)};
         p.parts = {part("P", 100, 50, 1, true)};
       },
       {}},
      {"grain across, turning forbidden",
       [](auto& p) {
         // By size the part fits easily. It is refused because its grain runs across that of the
         // stock and turning, which would bring them into line, is forbidden.
         p.stock[0].grain_direction = G::AlongHeight;
         p.parts = {part("P", 10, 20, 1, false)};
         p.parts[0].grain_direction = G::AlongWidth;
       },
       {"part P cannot fit any available stock sheet"}},
      {"grain across, turned fits",
       [](auto& p) {
         // Turning swaps the part's grain direction along with its sides, so the turned part
         // matches the stock.
         p.stock[0].grain_direction = G::AlongHeight;
         p.parts = {part("P", 10, 20, 1, true)};
         p.parts[0].grain_direction = G::AlongWidth;
       },
       {}},
      {"grain across, turned too long",
       [](auto& p) {
         // Neither way works: unturned the grain is wrong, turned the part is 20 wide on a sheet
         // of 15. Size and grain must hold for the same orientation.
         p.stock = {stock("S", 15, 100)};
         p.stock[0].grain_direction = G::AlongHeight;
         p.parts = {part("P", 10, 20, 1, true)};
         p.parts[0].grain_direction = G::AlongWidth;
       },
       {"part P cannot fit any available stock sheet"}},
      {"part material needs equal stock material",
       [](auto& p) {
         // S names no material and T names another, and neither satisfies a part that asks for
         // oak. The reverse is allowed: a part without a material goes on any stock material, as a
         // later case shows.
         p.stock.push_back(stock("T", 100, 100));
         p.stock[1].material_id = "pine";
         p.parts[0].material_id = "oak";
       },
       {"part A cannot fit any available stock sheet"}},
      {"part material found on a later stock",
       [](auto& p) {
         // S comes first and does not match, so the search has to go on to the later stock types.
         p.stock.push_back(stock("T", 100, 100));
         p.stock[1].material_id = "oak";
         p.parts[0].material_id = "oak";
       },
       {}},
      {"part without material fits stock with one",
       [](auto& p) { p.stock[0].material_id = "oak"; },
       {}},
      {"exactly the instance limit",
       [](auto& p) { p.parts = {part("A", 10, 20, 999'999, true), part("B", 30, 30, 1, false)}; },
       {}},
      {"one over the instance limit",
       [](auto& p) { p.parts = {part("A", 10, 20, 1'000'000, true), part("B", 30, 30, 1, false)}; },
       {"project requests 1000001 part instances, more than the limit of 1000000"}},
      {"largest quantity",
       [](auto& p) {
         // The total is 4294967295 + 1 + 4294967295 = 8589934591, more than 32 bits hold, so the
         // sum must be wider than the quantities. The limit message follows those of the single
         // parts.
         p.parts[0].quantity = 4294967295u;
         p.parts.push_back(part("C", 0, 1, 4294967295u, false));
       },
       {"part C must have positive dimensions",
        "project requests 8589934591 part instances, more than the limit of 1000000"}},
  };
  for (const Case& c : cases) {
    NestingProjectWire project = base_project();
    // The edit runs on a project built for this case only, so no change carries over into the
    // next.
    c.edit(project);
    const ValidationReport report = validate_nesting_project(project);
    EXPECT_EQ(report.errors, c.expected) << c.name;
    EXPECT_EQ(report.valid, c.expected.empty()) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Independent result validator

TEST(ValidateResult, ConsistentLayoutIsValid) {
  // The baseline for the cases below: since the unedited layout yields no message, whatever they
  // report comes from their edits.
  const NestingProjectWire project = base_project();
  const ValidationReport report = validate_nesting_result(project, finished(project, base_sheets()));
  EXPECT_TRUE(report.valid);
  EXPECT_EQ(report.errors, Errors{});
}

// Edits are applied before the plans and metrics are computed, so the stored fields agree with the
// faulty layout. What remains are faults of the project and of the placements themselves.
TEST(ValidateResult, MessagesInOrder) {
  using G = GrainDirection;
  struct Case {
    const char* name;
    // Edits the project and the sheets; stored cut plans and metrics are then recomputed.
    std::function<void(NestingProjectWire&, std::vector<SheetLayout>&)> edit;
    Errors expected;
  };
  const Case cases[] = {
      {"duplicate sheet index and stock instance",
       [](auto&, auto& s) { s.push_back(sheet(0, "S", 0, 100, 100, {})); },
       {"duplicate sheet index: 0", "duplicate stock instance S#0"}},
      {"unknown stock type skips the sheet",
       [](auto&, auto& s) {
         // With its stock type unknown the sheet has nothing to be measured against. The wrong
         // width and the huge unknown part Z#1 therefore go unreported, and its placements do not
         // count, so the project's parts are listed as missing.
         s[0].stock_type_id = "X";
         s[0].width = 1;
         s[0].placements.push_back(place("Z#1", 0, 0, 1000, 1000));
       },
       {"unknown stock type: X", "part instance A#1 is missing", "part instance A#2 is missing",
        "part instance B#1 is missing"}},
      {"sheet against stock",
       [](auto& p, auto& s) {
         // The sheet now differs in width, names another material and lacks the remnant source.
         // The parts ask for no material, so giving the stock one adds no fit messages.
         p.stock[0].material_id = "oak";
         p.stock[0].source_remnant_id = "r1";
         s[0].width = 101;
         s[0].material_id = "pine";
       },
       {"sheet 0 dimensions do not match stock S", "sheet 0 material does not match stock S",
        "sheet 0 remnant source does not match stock S"}},
      {"material and remnant present on sheet only",
       [](auto&, auto& s) {
         // The reverse of the case before: a value on the sheet that the stock lacks is a mismatch
         // too.
         s[0].material_id = "oak";
         s[0].source_remnant_id = "r1";
       },
       {"sheet 0 material does not match stock S", "sheet 0 remnant source does not match stock S"}},
      {"placement checks in order",
       [](auto& p, auto& s) {
         // B#1 breaks nearly every placement rule, and Q#1 follows as an unknown id. The expected
         // size stays 30x30 because the part is looked up by instance id, not by the type A
         // written on the placement. Its grain gives no message: the placement is marked as
         // turned, which brings the grain into line with the stock. Asking for oak also makes B
         // unplaceable, hence the project message in front.
         p.parts[1].material_id = "oak";
         p.parts[1].grain_direction = G::AlongWidth;
         p.stock[0].grain_direction = G::AlongHeight;
         s[0].placements[2] = place("B#1", 80, 80, 31, 30, true);
         s[0].placements[2].part_type_id = "A";
         s[0].placements.push_back(place("Q#1", 60, 60, 1, 1));
       },
       {"part B cannot fit any available stock sheet", "part instance B#1 has incorrect part type A",
        "part instance B#1 is rotated but rotation is forbidden",
        "part instance B#1 has dimensions 31x30, expected 30x30",
        "part instance B#1 material is incompatible with stock S",
        "part instance B#1 lies outside the usable region of sheet 0", "unknown part instance: Q#1"}},
      {"grain turned with the part passes, unturned fails",
       [](auto& p, auto&) {
         // A#1 lies unturned with its grain across the stock and is reported. A#2 is turned, so
         // its grain runs along the height and passes.
         p.parts[0].grain_direction = G::AlongWidth;
         p.stock[0].grain_direction = G::AlongHeight;
       },
       {"part instance A#1 violates grain direction on stock S"}},
      {"placed twice", [](auto&, auto& s) { s.push_back(sheet(1, "S", 1, 100, 100, {place("A#1", 0, 0, 10, 20)})); },
       {"part instance A#1 is placed more than once"}},
      {"unknown instance placed twice still pairs",
       [](auto&, auto& s) { s[0].placements = {place("Q#1", 50, 50, 5, 5), place("Q#1", 52, 52, 5, 5)}; },
       {"unknown part instance: Q#1", "part instance Q#1 is placed more than once", "unknown part instance: Q#1",
        "part instances Q#1 and Q#1 overlap or violate kerf on sheet 0", "part instance A#1 is missing",
        "part instance A#2 is missing", "part instance B#1 is missing"}},
      {"right edge on the usable end is inside",
       [](auto& p, auto& s) {
         // The usable region spans x 5 to 90 and y 3 to 93. A#1 ends at 80 + 10 = 90 and 73 + 20 =
         // 93, and A#2 starts at (5, 3): both limits belong to the region.
         p.stock[0].margins = Margins{5, 10, 3, 7};
         s[0].placements = {place("A#1", 80, 73, 10, 20), place("A#2", 5, 3, 20, 10, true),
                            place("B#1", 25, 13, 30, 30)};
       },
       {}},
      {"one unit further is outside",
       [](auto& p, auto& s) {
         // A#1 now ends at 91 and 94, past the right and bottom limits, while A#2 at (4, 2) lies
         // before the left and top ones.
         p.stock[0].margins = Margins{5, 10, 3, 7};
         s[0].placements = {place("A#1", 81, 74, 10, 20), place("A#2", 4, 2, 20, 10, true),
                            place("B#1", 25, 13, 30, 30)};
       },
       {"part instance A#1 lies outside the usable region of sheet 0",
        "part instance A#2 lies outside the usable region of sheet 0"}},
      {"coordinate sum overflows",
       [](auto&, auto& s) { s[0].placements[2].y = kU64Max - 5; },
       {"part instance B#1 lies outside the usable region of sheet 0",
        "part instances A#1 and B#1 overlap or violate kerf on sheet 0",
        "part instances A#2 and B#1 overlap or violate kerf on sheet 0"}},
      {"kerf makes touching parts conflict",
       [](auto& p, auto&) { p.kerf = 1; },
       {"part instances A#1 and A#2 overlap or violate kerf on sheet 0",
        "part instances A#1 and B#1 overlap or violate kerf on sheet 0"}},
      {"gap of exactly the kerf",
       [](auto& p, auto& s) {
         // Both neighbours of A#1 keep a gap of exactly 2: it ends at x 10 and A#2 starts at 12,
         // it ends at y 20 and B#1 starts at 22. A gap equal to the kerf is enough.
         p.kerf = 2;
         s[0].placements = {place("A#1", 0, 0, 10, 20), place("A#2", 12, 0, 20, 10, true),
                            place("B#1", 0, 22, 30, 30)};
       },
       {}},
      {"pairs in stored order",
       [](auto&, auto& s) {
         // All three parts overlap one another and are stored in reverse id order. The messages
         // must follow the stored order, whichever way the check visits the pairs.
         s[0].placements = {place("B#1", 5, 5, 30, 30), place("A#2", 0, 0, 20, 10, true), place("A#1", 0, 0, 10, 20)};
       },
       {"part instances B#1 and A#2 overlap or violate kerf on sheet 0",
        "part instances B#1 and A#1 overlap or violate kerf on sheet 0",
        "part instances A#2 and A#1 overlap or violate kerf on sheet 0"}},
      {"margins beyond the sheet skip its placements",
       [](auto& p, auto& s) {
         // A left margin of 101 exceeds the width of 100, so there is no region to test against
         // and the placements are passed over. Q#1 is therefore not called unknown, and the three
         // real parts count as missing.
         p.stock[0].margins.left = 101;
         s[0].placements.push_back(place("Q#1", 0, 0, 1, 1));
       },
       {"stock S margins leave no positive usable region", "part A cannot fit any available stock sheet",
        "part B cannot fit any available stock sheet", "part instance A#1 is missing", "part instance A#2 is missing",
        "part instance B#1 is missing"}},
      {"stock usage over availability",
       [](auto& p, auto& s) {
         // Usage counts sheets per stock type: three of S against 2 and two of T against 1. The
         // instance numbers on T are 0 and 3, and the message still says 2. The messages follow
         // the order of the stock list, not that of the sheets.
         p.stock[0].available_quantity = 2;
         p.stock.push_back(stock("T", 50, 50));
         p.stock[1].available_quantity = 1;
         s.push_back(sheet(1, "T", 0, 50, 50, {}));
         s.push_back(sheet(2, "S", 1, 100, 100, {}));
         s.push_back(sheet(3, "S", 2, 100, 100, {}));
         s.push_back(sheet(4, "T", 3, 50, 50, {}));
       },
       {"stock S uses 3 sheets but only 2 are available", "stock T uses 2 sheets but only 1 are available"}},
      {"project messages come first",
       [](auto& p, auto&) { p.machine.cut_speed_units_per_minute = 0; },
       {"machine cut speed must be positive when configured"}},
  };
  for (const Case& c : cases) {
    NestingProjectWire project = base_project();
    std::vector<SheetLayout> sheets = base_sheets();
    c.edit(project, sheets);
    // Plans and metrics are computed from the edited project and sheets; computing them before the
    // edit would add mismatch messages to many cases.
    const ValidationReport report = validate_nesting_result(project, finished(project, sheets));
    EXPECT_EQ(report.errors, c.expected) << c.name;
    EXPECT_EQ(report.valid, c.expected.empty()) << c.name;
  }
}

// Works the other way round from the test above: the result is finished first and edited
// afterwards, so the stored plans, metrics or ids no longer agree with what the validator works
// out from the sheets.
TEST(ValidateResult, StoredFieldsAreCheckedAgainstRecomputedOnes) {
  const NestingProjectWire project = base_project();
  struct Case {
    const char* name;
    std::function<void(SolveResultWire&)> edit;
    Errors expected;
  };
  const Case cases[] = {
      {"project id", [](auto& r) { r.project_id = "other"; }, {"result project id other does not match proj"}},
      {"empty layout",
       [](auto& r) {
         r.sheets.clear();
         r.cut_plans.clear();
         r.metrics.placed_part_count = 0;
         r.metrics.used_sheet_count = 0;
       },
       {}},  // filled below from the recomputed metrics
      {"unplaced listed",
       [](auto& r) {
         // B#1 is removed and also listed as unplaced, which gives two separate messages. An id
         // that the project does not know is reported as unplaced as well.
         r.sheets[0].placements.pop_back();
         r.unplaced_part_ids = {"B#1", "nonsense"};
       },
       {}},
      {"one metric off by one", [](auto& r) { r.metrics.pierce_count += 1; },
       {"result metrics do not match independently calculated metrics"}},
      {"last metric off by one", [](auto& r) { r.metrics.estimated_cut_time_ms += 1; },
       {"result metrics do not match independently calculated metrics"}},
      {"cut plan dropped", [](auto& r) { r.cut_plans.clear(); },
       {"result cut plans do not match independent cutting analysis"}},
      {"cut plan sheet index", [](auto& r) { r.cut_plans[0].sheet_index = 9; },
       {"result cut plans do not match independent cutting analysis"}},
      {"common line", [](auto& r) { r.cut_plans[0].common_line_length += 1; },
       {"result cut plans do not match independent cutting analysis"}},
      {"extra cut", [](auto& r) { r.cut_plans[0].cuts.push_back(GuillotineCut{99, 0, CutAxis::Vertical, 1, 0, 1}); },
       {"result cut plans do not match independent cutting analysis"}},
  };
  for (const Case& c : cases) {
    SolveResultWire result = finished(project, base_sheets());
    c.edit(result);
    Errors expected = c.expected;
    // Two cases are recognised by name, and their expected lists are set here instead of in the
    // table. Renaming such a case in only one place would leave it with an empty expected list and
    // stale metrics.
    if (std::string(c.name) == "empty layout") {
      result.metrics = compute_solve_metrics(project, {}, {});
      expected = {"part instance A#1 is missing", "part instance A#2 is missing", "part instance B#1 is missing"};
    } else if (std::string(c.name) == "unplaced listed") {
      // Taking a placement away changes the cutting analysis and the totals. Both are rebuilt,
      // plans first, so that only the missing and unplaced messages remain.
      result.cut_plans = layout_cut_plans(project, result.sheets);
      result.metrics = compute_solve_metrics(project, result.sheets, result.cut_plans);
      expected = {"part instance B#1 is missing", "part instance B#1 is reported as unplaced",
                  "part instance nonsense is reported as unplaced"};
    }
    EXPECT_EQ(validate_nesting_result(project, result).errors, expected) << c.name;
  }
}

// Plants a fault for nearly each step of the validator in one result and pins the order in which
// the steps report: project, result id, sheets with their placements, stock usage, missing and
// unplaced parts, cut plans, metrics.
TEST(ValidateResult, StepsKeepTheirOrderTogether) {
  NestingProjectWire project = base_project();
  project.machine.cut_speed_units_per_minute = 0;
  project.stock[0].available_quantity = 1;
  std::vector<SheetLayout> sheets = base_sheets();
  sheets[0].placements.pop_back();
  // Reuses index 0 and stock instance 0, has height 90 instead of 100, and places A#1 a second
  // time as 20x10 without marking it as turned. It covers the same coordinates as the first A#1
  // but causes no overlap message, because pairs are compared within one sheet entry only.
  sheets.push_back(sheet(0, "S", 0, 100, 90, {place("A#1", 0, 0, 20, 10)}));
  // Has to come before the four edits below: finished would overwrite the project id, plans and
  // metrics.
  SolveResultWire result = finished(project, sheets);
  result.project_id = "x";
  result.unplaced_part_ids = {"B#1"};
  result.cut_plans.pop_back();
  result.metrics.waste_area = 0;
  const Errors expected = {"machine cut speed must be positive when configured",
                           "result project id x does not match proj",
                           "duplicate sheet index: 0",
                           "duplicate stock instance S#0",
                           "sheet 0 dimensions do not match stock S",
                           "part instance A#1 is placed more than once",
                           "part instance A#1 has dimensions 20x10, expected 10x20",
                           "stock S uses 2 sheets but only 1 are available",
                           "part instance B#1 is missing",
                           "part instance B#1 is reported as unplaced",
                           "result cut plans do not match independent cutting analysis",
                           "result metrics do not match independently calculated metrics"};
  EXPECT_EQ(validate_nesting_result(project, result).errors, expected);
}

// Ties the decoders to the validator: what they produce must pass checks that do not rely on the
// decoders' own bookkeeping.
TEST(ValidateResult, DecodedLayoutsAreValid) {
  NestingProjectWire project = base_project();
  // The settings make several rules matter at once. Margins leave 91 x 95 on S, the kerf of 3
  // forces gaps, and T has a limit of two sheets. C has its grain along the height and T along the
  // width, so C can lie on T only when turned. In total 2 + 1 + 9 = 12 instances must be placed.
  project.kerf = 3;
  project.stock[0].margins = Margins{5, 4, 3, 2};
  project.stock.push_back(stock("T", 60, 40));
  project.stock[1].grain_direction = GrainDirection::AlongWidth;
  project.stock[1].available_quantity = 2;
  project.parts.push_back(part("C", 25, 12, 9, true));
  project.parts[2].grain_direction = GrainDirection::AlongHeight;
  project.machine.cut_speed_units_per_minute = 3000;
  project.machine.allow_common_line = true;
  for (const DecoderKind kind : {DecoderKind::MaxRectsBssf, DecoderKind::SkylineBottomLeft, DecoderKind::GuillotineBssf}) {
    const DecodeResult decoded = decode_rectangles(project, kind);
    // A failed decode has no layout to dereference, so the test stops here and names the decoder
    // and its error.
    ASSERT_TRUE(decoded.has_value()) << decoder_id(kind) << ": " << describe(decoded.error());
    const ValidationReport report = validate_nesting_result(project, *decoded);
    EXPECT_TRUE(report.valid) << decoder_id(kind);
    EXPECT_EQ(report.errors, Errors{}) << decoder_id(kind);
  }
}

TEST(ValidateResult, GuillotineRequirementUsesRebuiltPlans) {
  // A pinwheel: four parts around a centre part, none spanning a full side.
  NestingProjectWire project;
  project.id = "pin";
  project.stock = {stock("S", 30, 30)};
  project.parts = {part("L", 10, 20, 1, false), part("T", 20, 10, 1, false), part("R", 10, 20, 1, false),
                   part("B", 20, 10, 1, false), part("M", 10, 10, 1, false)};
  // The five parts fill the sheet completely, 4 * 200 + 100 = 900. A first cut at x 10 would go
  // through B#1, at x 20 through T#1, at y 10 through L#1 and at y 20 through R#1, so no straight
  // cut divides the sheet without hitting a part.
  const std::vector<SheetLayout> sheets = {
      sheet(0, "S", 0, 30, 30,
            {place("L#1", 0, 0, 10, 20), place("T#1", 10, 0, 20, 10), place("R#1", 20, 10, 10, 20),
             place("B#1", 0, 20, 20, 10), place("M#1", 10, 10, 10, 10)})};
  SolveResultWire result = finished(project, sheets);
  // Confirms that the layout really has the property under test; if the analysis found a cut
  // sequence, the checks below would prove nothing.
  ASSERT_FALSE(result.cut_plans.at(0).guillotine_feasible);
  // An infeasible layout is no fault by itself. It becomes one only when the machine asks for
  // guillotine cuts.
  EXPECT_EQ(validate_nesting_result(project, result).errors, Errors{});

  project.machine.require_guillotine = true;
  // Rebuilt after the project changed, so that the stored fields belong to the project they are
  // checked against.
  result = finished(project, sheets);
  EXPECT_EQ(validate_nesting_result(project, result).errors, Errors{"machine requires a guillotine-feasible layout"});

  // Stored plans that claim feasibility change nothing but add their own mismatch.
  result.cut_plans[0].guillotine_feasible = true;
  EXPECT_EQ(validate_nesting_result(project, result).errors,
            (Errors{"result cut plans do not match independent cutting analysis",
                    "machine requires a guillotine-feasible layout"}));
}

// A repeated instance id stands for its last instance: that one's size is
// expected, and only the other ids are missing.
TEST(ValidateResult, RepeatedInstanceIdIsItsLastInstance) {
  NestingProjectWire project = base_project();
  // The first entry expands to A#1 and the second to A#1 and A#2, so A#1 exists twice, once as 10
  // x 20 and once as 30 x 30. The later one replaces the earlier: a 30 x 30 placement passes and a
  // 10 x 20 one is reported with the wrong size.
  project.parts = {part("A", 10, 20, 1, false), part("A", 30, 30, 2, false)};
  const SolveResultWire fits_last = finished(project, {sheet(0, "S", 0, 100, 100, {place("A#1", 0, 0, 30, 30)})});
  EXPECT_EQ(validate_nesting_result(project, fits_last).errors,
            (Errors{"duplicate part type id: A", "part instance A#2 is missing"}));
  const SolveResultWire fits_first = finished(project, {sheet(0, "S", 0, 100, 100, {place("A#1", 0, 0, 10, 20)})});
  EXPECT_EQ(validate_nesting_result(project, fits_first).errors,
            (Errors{"duplicate part type id: A", "part instance A#1 has dimensions 10x20, expected 30x30",
                    "part instance A#2 is missing"}));
}

// A layout whose plans and metrics were derived from its own sheets gets the
// full validator's report without the second derivation, faults included.
TEST(ValidateResult, DerivedLayoutGetsTheFullReport) {
  NestingProjectWire pinwheel;
  pinwheel.id = "pin";
  pinwheel.stock = {stock("S", 30, 30)};
  pinwheel.parts = {part("L", 10, 20, 1, false), part("T", 20, 10, 1, false), part("R", 10, 20, 1, false),
                    part("B", 20, 10, 1, false), part("M", 10, 10, 1, false)};
  pinwheel.machine.require_guillotine = true;
  const std::vector<SheetLayout> pinwheel_sheets = {
      sheet(0, "S", 0, 30, 30,
            {place("L#1", 0, 0, 10, 20), place("T#1", 10, 0, 20, 10), place("R#1", 20, 10, 10, 20),
             place("B#1", 0, 20, 20, 10), place("M#1", 10, 10, 10, 10)})};
  std::vector<SheetLayout> overlap = base_sheets();
  // Moves A#2 from x 10 to x 0, onto A#1, so that the two share the corner from (0, 0) to (10,
  // 10).
  overlap[0].placements[1].x = 0;
  std::vector<SheetLayout> missing = base_sheets();
  missing[0].placements.pop_back();
  struct Case {
    const char* name;
    NestingProjectWire project;
    std::vector<SheetLayout> sheets;
    bool valid;
  };
  // The faults sit in the layouts, not in the projects, because preparation refuses an invalid
  // project and there would be nothing to validate. The last case is faulty only through the
  // machine's guillotine requirement.
  const Case cases[] = {
      {"consistent", base_project(), base_sheets(), true},
      {"overlap", base_project(), overlap, false},
      {"missing part", base_project(), missing, false},
      {"guillotine required", pinwheel, pinwheel_sheets, false},
  };
  for (const Case& c : cases) {
    auto prepared = prepare_nesting_project(c.project);
    ASSERT_TRUE(prepared) << c.name;
    // Provides what validate_derived_layout takes for granted: plans and metrics that were
    // computed from these very sheets. A result with altered stored fields would not suit this
    // comparison.
    const SolveResultWire result = finished(c.project, c.sheets);
    const ValidationReport full = validate_nesting_result(c.project, result);
    const ValidationReport derived = validate_derived_layout(*prepared, result);
    // Checked against the table as well as the full validator, so that two reports that are wrong
    // in the same way do not pass.
    EXPECT_EQ(derived.valid, c.valid) << c.name;
    EXPECT_EQ(derived.valid, full.valid) << c.name;
    EXPECT_EQ(derived.errors, full.errors) << c.name;
  }
}

TEST(ValidateResult, ProjectOverTheInstanceLimitIsRefusedBeforeExpansion) {
  NestingProjectWire project = base_project();
  // Together with the single B this makes 4294967296 instances, one more than 32 bits can hold; a
  // 32-bit sum would wrap to 0 and pass the limit.
  project.parts[0].quantity = 4294967295u;
  // Would need billions of instances if expanded; the check must end at once.
  const ValidationReport report = validate_nesting_result(project, finished(base_project(), base_sheets()));
  EXPECT_FALSE(report.valid);
  // The result belongs to the unchanged base project, yet nothing is said about the parts that
  // this project lacks: the limit message ends the validation.
  EXPECT_EQ(report.errors, Errors{"project requests 4294967296 part instances, more than the limit of 1000000"});
}

// Every failing pair of one sheet, in the order (0,1), (0,2), ..., (1,2), ...,
// computed over all pairs exactly as the rule is written.
Errors brute_force_pairs(const SheetLayout& s, std::uint64_t k) {
  // A plain double loop with quadratic cost, kept free of shortcuts so that it can serve as the
  // reference. Its messages are built in the validator's wording, because the test compares
  // strings.
  Errors out;
  const auto& p = s.placements;
  for (std::size_t i = 0; i < p.size(); ++i) {
    for (std::size_t j = i + 1; j < p.size(); ++j) {
      const auto& a = p[i];
      const auto& b = p[j];
      // Edges are optional: checked_add gives nothing when the sum leaves 64 bits. A part with
      // such an edge has no usable position and fails against each other part on the sheet,
      // however far away that lies.
      const auto ar = checked_add(a.x, a.width), ab = checked_add(a.y, a.height);
      const auto br = checked_add(b.x, b.width), bb = checked_add(b.y, b.height);
      bool fails = !ar || !ab || !br || !bb;
      if (!fails) {
        // An overflowing sum of edge and kerf counts as not separated on that side. Nothing can
        // start beyond the largest coordinate, so the other sides have to decide.
        const auto le = [](std::optional<std::uint64_t> lhs, std::uint64_t rhs) { return lhs && *lhs <= rhs; };
        // One side with a gap of at least k is enough. With k = 2 and a right edge at 10, a
        // neighbour at x 12 is clear and one at 11 is not, unless the two are apart in y. A part
        // of zero size strictly inside another one is not separated on any side and fails.
        const bool separated = le(checked_add(*ar, k), b.x) || le(checked_add(*br, k), a.x) ||
                               le(checked_add(*ab, k), b.y) || le(checked_add(*bb, k), a.y);
        fails = !separated;
      }
      if (fails) {
        std::string m = "part instances ";
        m.append(a.part_instance_id).append(" and ").append(b.part_instance_id);
        m.append(" overlap or violate kerf on sheet ").append(std::to_string(s.sheet_index));
        out.push_back(std::move(m));
      }
    }
  }
  return out;
}

TEST(ValidateResult, PairCheckMatchesAllPairsOnRandomSheets) {
  // A fixed seed gives the same rounds on each run, so a reported round number can be reproduced.
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 400; ++round) {
    // Parts are under 30 units a side. Within a span of 40 they collide often, within 400 more
    // rarely, so both crowded and sparse sheets occur.
    const std::uint64_t span = round % 3 == 0 ? 40 : 400;
    const std::uint64_t kerf = rng() % 4;
    // In these rounds about a third of the coordinates lie within 40 units of the 64-bit limit,
    // where adding a size or the kerf may overflow.
    const bool near_limit = round % 7 == 0;
    NestingProjectWire project;
    project.id = "r";
    project.kerf = kerf;
    // The sheet is as large as the coordinates allow and has no margins, so the sheet bounds leave
    // room for positions near the limit.
    project.stock = {stock("S", kU64Max, kU64Max)};
    SheetLayout s = sheet(0, "S", 0, kU64Max, kU64Max, {});
    // Small sheets are checked pair by pair, larger ones by a sweep: both run.
    const std::size_t n = 1 + rng() % (round % 2 == 0 ? 24 : 120);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t x = rng() % span, y = rng() % span;
      const std::uint64_t w = rng() % 30, h = rng() % 30;  // zero sizes included
      if (near_limit && rng() % 3 == 0) x = kU64Max - rng() % 40;
      if (near_limit && rng() % 3 == 0) y = kU64Max - rng() % 40;
      std::string type_id = "P";
      type_id.append(std::to_string(i));
      // The project gets a side of at least 1, since zero is not a valid part size, while the
      // placement keeps the zero. The resulting size messages are filtered out below.
      project.parts.push_back(part(type_id, w == 0 ? 1 : w, h == 0 ? 1 : h, 1, false));
      // The append changes type_id itself, so it must follow the use of the bare id in the project
      // above. The helper then cuts P0#1 back to P0 as the type.
      s.placements.push_back(place(type_id.append("#1"), x, y, w, h));
    }
    const Errors expected = brute_force_pairs(s, kerf);
    Errors got;
    // Random placements also break other rules, so only the pair messages are kept. Their order is
    // kept too, and the comparison below requires it to match that of the plain loop.
    for (const std::string& e : validate_nesting_result(project, finished(project, {s})).errors)
      if (e.find(" overlap or violate kerf ") != std::string::npos) got.push_back(e);
    ASSERT_EQ(got, expected) << "round " << round;
  }
}

}  // namespace
}  // namespace nesting
