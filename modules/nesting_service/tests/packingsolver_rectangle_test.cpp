// The rectangle PackingSolver run: the import of CSV certificates against a
// small order, and whole runs of a scripted stand-in executable that packs
// its group's items side by side on one sheet.
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "nesting_core/instances.hpp"
#include "nesting_service/services/packing_solver_runtime.hpp"
#include "nesting_service/services/packingsolver_process.hpp"
#include "nesting_service/services/packingsolver_rectangle.hpp"
#include "packingsolver_test_util.hpp"

namespace nesting {
namespace {

using packingsolver_test::ExecDir;
using packingsolver_test::read_text;

// Each stock type built here costs the same 1000 micros, so in these orders the price cannot
// favour one stock type over another. A quantity of nullopt leaves the stock without a count, and
// a material of nullopt makes it stock without material.
StockSheetType stock(std::string id, std::uint64_t w, std::uint64_t h, std::optional<std::uint32_t> quantity,
                     std::optional<std::string> material = std::nullopt) {
  StockSheetType s;
  s.id = std::move(id);
  s.width = w;
  s.height = h;
  s.available_quantity = quantity;
  s.cost_micros = 1000;
  s.material_id = std::move(material);
  return s;
}

// One part type stands for quantity pieces, and the tests meet them as numbered instances such as
// a#1 or n#3. With rotate false a certificate must keep width and height as given, which the
// import cases check with part b.
PartType part(std::string id, std::uint64_t w, std::uint64_t h, std::uint32_t quantity, bool rotate,
              std::optional<std::string> material = std::nullopt) {
  PartType p;
  p.id = std::move(id);
  p.width = w;
  p.height = h;
  p.quantity = quantity;
  p.rotation_allowed = rotate;
  p.material_id = std::move(material);
  return p;
}

// The numbers are chosen so that every step of the import shows in the results. With a kerf of 3,
// a 100 by 200 part takes up 103 by 203 in a certificate, or 203 by 103 when turned. Parts a and b
// have the same size and differ in whether they may turn, and the one sheet available makes a
// second used sheet an error.
NestingProjectWire order() {
  NestingProjectWire project;
  project.id = "p";
  project.kerf = 3;
  project.stock = {stock("s", 1000, 500, 1)};
  // The first value moves placements by 10 in x and the third by 5 in y. They differ so that a
  // mix-up of the two axes would show in the expected coordinates.
  project.stock[0].margins = Margins{10, 0, 5, 0};
  project.parts = {part("a", 100, 200, 1, true), part("b", 100, 200, 1, false)};
  return project;
}

class CertificateImport : public ::testing::Test {
 protected:
  // Builds the group context afresh for each text, so a test may change the members between calls.
  // The group holds instances 0 and 1 (a#1 and b#1) and stock type 0. IDs in a certificate are
  // positions in these two lists, which is why ITEM 2 and BIN type 1 are refused.
  std::optional<RectangleCandidate> import(const std::string& text) {
    const RectangleGroupContext context{&usage_, &sheets_, &project_, &instances_, {0, 1}, {0}};
    return import_rectangle_certificate(text, context);
  }
  // The order of these members matters: instances_ is expanded from project_, so project_ has to
  // be declared, and thereby built, first.
  NestingProjectWire project_ = order();
  std::vector<PartInstance> instances_ = expand_part_instances(project_);
  // One counter per stock type, in the order of project_.stock. The context holds its address, so
  // what a test stores here counts as sheets already used by earlier groups.
  std::vector<std::uint32_t> usage_{0};
  std::vector<SheetLayout> sheets_;
};

// The text mixes CRLF and LF line ends, blank lines, padded cells and a plus sign, all of which
// must be accepted. Item 0 has the extent 203 by 103, which is part a turned with the kerf of 3
// added to both sides. Item 1 starts at 300, clear of the 203 taken by item 0.
TEST_F(CertificateImport, BuildsSheetsFromTheOrdersOwnData) {
  auto candidate = import(
      "TYPE,ID,COPIES,BIN,X,Y,LX,LY\r\n"
      "BIN,0,1,0,,,,\r\n"
      "\r\n"
      "ITEM, 0 ,+1,0,0,0,203,103\r\n"
      "  \n"
      "ITEM,1,1,0,300,0,103,203\n");
  ASSERT_TRUE(candidate);
  ASSERT_EQ(candidate->sheets.size(), 1u);
  const SheetLayout& sheet = candidate->sheets[0];
  EXPECT_EQ(sheet.stock_type_id, "s");
  EXPECT_EQ(sheet.width, 1000u);
  ASSERT_EQ(sheet.placements.size(), 2u);
  const Placement& rotated = sheet.placements[0];
  EXPECT_EQ(rotated.part_instance_id, "a#1");
  EXPECT_TRUE(rotated.rotated);
  // The kerf is taken off again: 203 - 3 = 200 and 103 - 3 = 100. The sheet therefore shows the
  // part's own size from the order, with width and height swapped.
  EXPECT_EQ(rotated.width, 200u);
  EXPECT_EQ(rotated.height, 100u);
  EXPECT_EQ(rotated.x, 10u);  // the margins offset the solver's frame
  EXPECT_EQ(rotated.y, 5u);
  // Same offset as for the first part: 300 in the solver's frame plus the margin of 10.
  EXPECT_EQ(sheet.placements[1].x, 310u);
  EXPECT_EQ(candidate->usage, std::vector<std::uint32_t>{1});
  EXPECT_EQ(candidate->unplaced, 0u);
  // A SHA-256 digest written in hex has 64 digits.
  EXPECT_EQ(candidate->certificate_sha256.size(), 64u);

  // Extra columns in another order are fine.
  auto reordered = import(
      "NOTE,LY,LX,Y,X,BIN,COPIES,ID,TYPE\n"
      "x,,,,,0,1,0,BIN\n"
      "y,203,103,0,0,0,1,1,ITEM\n");
  // Cells are found by the names in the header row, so NOTE is ignored and the reversed columns
  // still read as LX 103 and LY 203. The text places b alone, which leaves a as the one unplaced
  // instance checked below.
  ASSERT_TRUE(reordered);
  EXPECT_EQ(reordered->unplaced, 1u);
}

// Each text has one thing wrong, and the import must then give up the whole certificate instead of
// keeping the rows that were fine. Several cases place b at the origin with its right extent, so
// the fault under test is the reason for the refusal.
TEST_F(CertificateImport, AbandonsTextsThatBreakARule) {
  const std::string header = "TYPE,ID,COPIES,BIN,X,Y,LX,LY\n";
  const std::string bin = "BIN,0,1,0,,,,\n";
  // A few cases need their numbers. In the overflow case X is the largest 64-bit value, so adding
  // the margin of 10 would wrap around. In the overlap case a covers x from 0 to 103 while b
  // starts at 50. A text with just the header is refused here because no earlier group has left
  // any sheets.
  const char* cases[] = {
      "",                                                              // emptied
      "TYPE,ID,COPIES,BIN,X,Y,LX,LY\n",                                // places nothing
      "type,ID,COPIES,BIN,X,Y,LX,LY\nBIN,0,1,0,,,,\nITEM,1,1,0,0,0,103,203\n",
      "TYPE,ID,COPIES,BIN,X,Y,LX,LY\nBIN,0,2,0,,,,\nITEM,1,1,0,0,0,103,203\n",   // COPIES 2
      "TYPE,ID,COPIES,BIN,X,Y,LX,LY\nITEM,1,1,0,0,0,103,203\nBIN,0,1,0,,,,\n",   // item before its bin
      "TYPE,ID,COPIES,BIN,X,Y,LX,LY\nBIN,0,1,0,,,,\nITEM,1,1,0,0,0,203,103\n",   // b may not rotate
      "TYPE,ID,COPIES,BIN,X,Y,LX,LY\nBIN,0,1,0,,,,\nITEM,1,1,0,0,0,103,204\n",   // wrong extent
      "TYPE,ID,COPIES,BIN,X,Y,LX,LY\nBIN,0,1,0,,,,\nITEM,2,1,0,0,0,103,203\n",   // no item type 2
      "TYPE,ID,COPIES,BIN,X,Y,LX,LY\nBIN,1,1,0,,,,\nITEM,1,1,0,0,0,103,203\n",   // no bin type 1
      "TYPE,ID,COPIES,BIN,X,Y,LX,LY\nBIN,0,1,0,,,,\nBIN,0,1,0,,,,\nITEM,1,1,0,0,0,103,203\n",  // bin twice
      // Two sheets of a stock type with one available.
      "TYPE,ID,COPIES,BIN,X,Y,LX,LY\nBIN,0,1,0,,,,\nBIN,0,1,1,,,,\nITEM,0,1,0,0,0,103,203\nITEM,1,1,1,0,0,103,203\n",
      "TYPE,ID,COPIES,BIN,X,Y,LX,LY\nBIN,0,1,0,,,\nITEM,1,1,0,0,0,103,203\n",     // short row
      "TYPE,ID,COPIES,BIN,X,Y,LX,LY\nBIN,0,1,0,,,,\nITEM,1,1,0,-1,0,103,203\n",
      "TYPE,ID,COPIES,BIN,X,Y,LX,LY\nBIN,0,1,0,,,,\nSHELF,1,1,0,0,0,103,203\n",
      "TYPE,ID,COPIES,BIN,X,Y,LX,LY\nBIN,0,1,0,,,,\nITEM,1,1,0,18446744073709551615,0,103,203\n",  // overflows
      // Overlapping parts fail the independent validation.
      "TYPE,ID,COPIES,BIN,X,Y,LX,LY\nBIN,0,1,0,,,,\nITEM,0,1,0,0,0,103,203\nITEM,1,1,0,50,0,103,203\n",
  };
  // The text itself is printed on failure, since the cases carry no names.
  for (const char* text : cases) EXPECT_FALSE(import(text)) << text;
  // An empty bin adds no sheet and uses no stock.
  auto with_empty = import(header + bin + "BIN,0,1,1,,,,\nITEM,1,1,0,0,0,103,203\n");
  // Two BIN rows name a stock type with one sheet available, yet the import succeeds: bin 1 holds
  // no item and so does not count against the stock. Compare the refused case above, where both
  // bins hold an item.
  ASSERT_TRUE(with_empty);
  EXPECT_EQ(with_empty->sheets.size(), 1u);
}

// Shows how one group's result feeds the next. Group one places a, and its sheets and usage become
// the starting state of a second group that holds b alone.
TEST_F(CertificateImport, AHeaderOnlyTextKeepsEarlierSheetsAndLeavesTheGroupUnplaced) {
  auto first = import("TYPE,ID,COPIES,BIN,X,Y,LX,LY\nBIN,0,1,0,,,,\nITEM,0,1,0,0,0,103,203\n");
  ASSERT_TRUE(first);
  // The context below points at these two members, so they must be filled before the import reads
  // them.
  sheets_ = first->sheets;
  usage_ = first->usage;
  // The instance list is now {1}, so the group's item 0 would be b#1, not a#1. Part a belongs to
  // the earlier sheets and is not counted as unplaced here.
  const RectangleGroupContext context{&usage_, &sheets_, &project_, &instances_, {1}, {0}};
  auto header_only = import_rectangle_certificate("TYPE,ID,COPIES,BIN,X,Y,LX,LY\n", context);
  ASSERT_TRUE(header_only);
  // The candidate carries the earlier sheets along with its own, so a group that places nothing
  // still hands on what was there. The one unplaced instance is b#1.
  EXPECT_EQ(header_only->sheets, sheets_);
  EXPECT_EQ(header_only->unplaced, 1u);
}

// Covers both sides of the 64-bit limit: 18446744073709551615 is read as UINT64_MAX, and the
// number one higher gives nullopt rather than a wrapped value. A plus sign is allowed, but needs a
// digit after it.
TEST(CertificateInteger, AcceptsOnlyUnsignedDecimals) {
  struct Case {
    std::string_view cell;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {{"12", 12},     {"+12", 12}, {"0", 0},   {"18446744073709551615", UINT64_MAX},
                        {"18446744073709551616", {}}, {"-1", {}}, {"1.0", {}}, {"12a", {}}, {"", {}}, {"+", {}}};
  // The function takes a row of cells and a column index, so each cell is passed as a row of one
  // and read at column 0.
  for (const Case& c : cases) EXPECT_EQ(parse_certificate_integer({c.cell}, 0), c.value) << c.cell;
  // Cells are trimmed, and a comma at the end of the row still opens a last, empty cell. A row's
  // cell count therefore shows whether it is short.
  EXPECT_EQ(split_certificate_row(" 12 ,a, "), (std::vector<std::string_view>{"12", "a", ""}));
}

// Each comparison changes a copy of base, so the field that decides is known. A criterion counts
// when all those before it are equal: fewer unplaced parts, then lower cost, then fewer sheets,
// then a larger offcut.
TEST(CandidateRanking, UnplacedThenCostThenSheetsThenLargestOffcut) {
  // The base leaves 1 part unplaced, costs 100 micros, uses 2 sheets and has a largest offcut of
  // 50. The initialiser goes by position, so a new field in the struct would shift these values.
  const RectangleCandidate base{{}, {}, 1, 100, 2, 50, ""};
  auto with = [&](auto change) {
    RectangleCandidate c = base;
    change(c);
    return c;
  };
  // Placing everything wins even with 5 sheets against 2, since the unplaced count is compared
  // first.
  EXPECT_TRUE(rectangle_candidate_better(with([](auto& c) { c.unplaced = 0, c.used_sheets = 5; }), base));
  EXPECT_TRUE(rectangle_candidate_better(with([](auto& c) { c.used_sheets = 1; }), base));
  EXPECT_TRUE(rectangle_candidate_better(with([](auto& c) { c.largest_reusable_area = 60; }), base));
  // A cost of 101 against 100 loses although it saves a sheet, because cost is compared before the
  // sheet count.
  EXPECT_FALSE(rectangle_candidate_better(with([](auto& c) { c.material_cost_micros = 101, c.used_sheets = 1; }), base));
  // The comparison is strict: a candidate is not better than an equal one.
  EXPECT_FALSE(rectangle_candidate_better(base, base));
}

// Most cases come in pairs, one at a limit and one just past it, to pin where the refusal starts.
TEST(RectangleRuntimeSupport, RefusesWhatTheRunCannotCertify) {
  // Guillotine cuts and a grain direction are set together, and the table below expects the
  // guillotine message for them.
  NestingProjectWire both = order();
  both.machine.require_guillotine = true;
  both.parts[0].grain_direction = GrainDirection::AlongWidth;
  // Exactly at both limits: 4096 instances of one part type and 128 stock types.
  NestingProjectWire many = order();
  many.parts = {part("a", 10, 10, 4096, true)};
  many.stock = std::vector<StockSheetType>(128, stock("s", 1000, 500, {}));
  // The vector was filled with copies of one stock type, so each needs an id of its own.
  for (std::size_t i = 0; i < many.stock.size(); ++i) many.stock[i].id = "s" + std::to_string(i);
  NestingProjectWire too_many = many;
  too_many.parts[0].quantity = 4097;
  // A sheet 2000000000 wide passes with a kerf of 0, and the same sheet with a kerf of 1 is
  // refused. The kerf therefore counts towards the coordinate limit.
  NestingProjectWire wide = order();
  wide.kerf = 0;
  wide.stock[0].width = 2000000000;
  NestingProjectWire too_wide = wide;
  too_wide.kerf = 1;
  struct Case {
    NestingProjectWire project;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {order(), std::nullopt},
      {both, "PackingSolver rectangle does not certify guillotine cuts; select Guillotine BSSF or Refined."},
      {many, std::nullopt},
      {too_many, "PackingSolver rectangle supports at most 4096 instances and 128 stock types."},
      {wide, std::nullopt},
      {too_wide, "PackingSolver rectangle coordinate limit exceeded."},
  };
  for (const Case& c : cases) EXPECT_EQ(check_rectangle_runtime_support(c.project), c.refusal);
}

// Packs its group's items side by side on one bin of bin type 0, after
// reporting two solutions on standard output; writes
// its arguments to $FAKE_ARGS_LOG when set. GROUP_FAIL_AT names the group
// number (from the items file name) at which it writes nothing and fails
// softly; GROUP_HANG_AT the one at which it hangs. With REWRITE_SELF it
// rewrites that file (its own executable) in place with a program that
// leaves "{file}.ran" behind.
const std::string kShelfPacker = R"(#!/bin/sh
[ -n "$FAKE_ARGS_LOG" ] && echo "$@" >> "$FAKE_ARGS_LOG"
while [ $# -gt 0 ]; do
  case "$1" in
    --items) items="$2" ;;
    --certificate) cert="$2" ;;
  esac
  shift 2
done
group=$(basename "$items" .csv | sed 's/items-//')
if [ "$group" = "$GROUP_FAIL_AT" ]; then echo "nothing fits" >&2; exit 0; fi
if [ "$group" = "$GROUP_HANG_AT" ]; then sleep 30; fi
if [ -n "$REWRITE_SELF" ]; then printf '#!/bin/sh\ntouch "%s.ran"\nexit 0\n' "$REWRITE_SELF" > "$REWRITE_SELF"; fi
echo "solution 1"
echo "solution 2"
awk -F, 'NR == 1 { print "TYPE,ID,COPIES,BIN,X,Y,LX,LY"; print "BIN,0,1,0,,,,"; x = 0; next }
         { printf "ITEM,%d,1,0,%d,0,%d,%d\n", NR - 2, x, $1, $2; x += $1 }' "$items" > "$cert.tmp"
mv "$cert.tmp" "$cert"
)";

// Runs the real group loop with the shell script above as the solver. The script is steered
// through environment variables, which the child processes inherit. They belong to the whole test
// process, so they are cleared before and after each test, or one test's failure setting would
// reach the next.
class RectangleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"FAKE_ARGS_LOG", "GROUP_FAIL_AT", "GROUP_HANG_AT", "REWRITE_SELF"}) ::unsetenv(v);
    exe_ = dir_.write_file("packer", kShelfPacker);
    // The manifest records the digest of the script as just written. A test that puts other bytes
    // at exe_ must build a new manifest, unless it wants the run to refuse the file.
    manifest_ = packingsolver_test::manifest_for(RuntimeKind::Rectangle, exe_, "packer");
    // Oak parts, then parts without material; oak stock and plain stock.
    project_.id = "two-groups";
    project_.kerf = 2;
    // Plain stock is listed first although the oak group is solved first, so the sheet order in
    // the result cannot come from the stock order. The single oak sheet is used up by the first
    // group.
    project_.stock = {stock("plain", 1000, 400, {}), stock("oak", 600, 300, 1, "oak")};
    // With the kerf of 2 the two oak parts take 102 each and end at 204 on the 600 wide sheet. The
    // three others take 202 each and end at 606, which fits the plain sheet's 1000.
    project_.parts = {part("o", 100, 100, 2, true, "oak"), part("n", 200, 100, 3, false)};
  }
  void TearDown() override {
    for (const char* v : {"FAKE_ARGS_LOG", "GROUP_FAIL_AT", "GROUP_HANG_AT", "REWRITE_SELF"}) ::unsetenv(v);
  }
  std::expected<RectangleRunOutcome, PackingSolverError> run(StopToken stop = {},
                                                              const PackingSolverProgress& progress = {}) {
    // The Quick profile fixes the search options that the first test looks for in the child's
    // arguments.
    return run_packingsolver_rectangle(manifest_, project_, exe_, dir_.path() / "work", SolveProfile::Quick, stop,
                                       progress);
  }
  // is_empty throws when the directory does not exist, so this check also needs the run to have
  // created it.
  bool work_dir_empty() const { return std::filesystem::is_empty(dir_.path() / "work"); }

  ExecDir dir_;
  std::filesystem::path exe_;
  RuntimeManifest manifest_;
  NestingProjectWire project_;
};

TEST_F(RectangleRun, SolvesGroupByGroupAndRemovesItsRunDirectory) {
  ::setenv("FAKE_ARGS_LOG", (dir_.path() / "args.log").c_str(), 1);
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().message;
  const SolveResultWire& layout = outcome->layout;
  EXPECT_TRUE(layout.validation.valid);
  EXPECT_EQ(layout.decoder, "packingsolver_rectangle");
  EXPECT_TRUE(layout.unplaced_part_ids.empty());
  ASSERT_EQ(layout.sheets.size(), 2u);
  EXPECT_EQ(layout.sheets[0].stock_type_id, "oak");
  EXPECT_EQ(layout.sheets[1].stock_type_id, "plain");
  // The sheet index runs on across groups instead of starting again at 0.
  EXPECT_EQ(layout.sheets[1].sheet_index, 1u);
  // One certificate digest per group.
  EXPECT_EQ(outcome->native.certificate_sha256.size(), 2u);
  EXPECT_EQ(outcome->native.executable_sha256, manifest_.runtimes.at("rectangle").sha256);
  // No deadline was passed in the stop token, so no limit is reported.
  EXPECT_FALSE(outcome->native.time_limit_seconds.has_value());
  EXPECT_FALSE(outcome->native.time_limit_reached);
  EXPECT_TRUE(work_dir_empty());

  // The oak group is offered the oak stock alone; the group without material
  // everything left (the one oak sheet is used up, so only the plain stock).
  const std::string args = read_text(dir_.path() / "args.log");
  // The run hands canonical paths to its children. Without the same step here the search below
  // would miss them on machines where the temporary directory is reached through a link.
  const std::string work = std::filesystem::canonical(dir_.path() / "work").string();
  EXPECT_NE(args.find("--objective bin-packing-with-leftovers --certificate "), std::string::npos) << args;
  EXPECT_NE(args.find("--verbosity-level 0 --optimization-mode not-anytime --not-anytime-tree-search-queue-size 64 "
                      "--not-anytime-sequential-single-knapsack-subproblem-tree-search-queue-size 64 "
                      "--not-anytime-sequential-value-correction-number-of-iterations 4 "
                      "--not-anytime-tree-search-maximal-spaces-queue-size 8 "
                      "--not-anytime-sequential-single-knapsack-subproblem-tree-search-maximal-spaces-queue-size 64"),
            std::string::npos)
      << args;
  EXPECT_NE(args.find("--items " + work + "/rectangle-"), std::string::npos) << args;
}

// The counts of the groups add up: each child reports two solutions and
// writes one certificate that passes, so the run ends at four evaluations
// and two feasible ones, told as they grew.
TEST_F(RectangleRun, ProgressCountsTheSolutionsAndCertificatesOfAllGroups) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  auto outcome = run({}, [&](std::uint64_t evaluations, std::uint64_t feasible) {
    // Keeps every report in order, so the steps between them can be checked as well as the final
    // figures.
    reports.emplace_back(evaluations, feasible);
  });
  ASSERT_TRUE(outcome) << outcome.error().message;
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), std::pair(std::uint64_t{4}, std::uint64_t{2}));
  // Neither count may fall from one report to the next, as would happen if the second group
  // started again at zero. A report must also differ from the one before it.
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].first, reports[i - 1].first);
    EXPECT_GE(reports[i].second, reports[i - 1].second);
    EXPECT_NE(reports[i], reports[i - 1]);
  }
  // The second group's figures come on top of the first group's.
  EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const auto& r) { return r.second == 1; }));
}

TEST_F(RectangleRun, TheSecondGroupRunsTheVerifiedBytesAfterTheFileWasRewrittenInPlace) {
  // The first group's child rewrites the executable in place (same inode)
  // before the run starts the second group's child from its one check.
  ::setenv("REWRITE_SELF", exe_.c_str(), 1);
  // The script rewrites the file through a shell redirection, which truncates and refills the same
  // inode. Comparing the inode afterwards proves that the file was not replaced by a new one.
  const ino_t inode = packingsolver_test::inode_of(exe_);
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().message;
  // The second digest shows that the original packer ran again: the rewritten program exits
  // without a certificate, which would have failed the run.
  EXPECT_EQ(outcome->native.certificate_sha256.size(), 2u);
  EXPECT_TRUE(outcome->layout.unplaced_part_ids.empty());
  EXPECT_TRUE(read_text(exe_).find("touch") != std::string::npos);  // the file was rewritten...
  EXPECT_EQ(packingsolver_test::inode_of(exe_), inode);
  EXPECT_FALSE(std::filesystem::exists(exe_.string() + ".ran"));  // ...and its bytes never ran
}

// Groups count from 0, so number 1 is the one without material. Its child exits with status 0 but
// leaves no certificate, and the missing result alone fails the whole run, although the oak group
// had already succeeded.
TEST_F(RectangleRun, AGroupWithoutAResultFailsTheRunWithTheStartOfItsLog) {
  ::setenv("GROUP_FAIL_AT", "1", 1);
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Native solver finished without a valid result. nothing fits\n");
  EXPECT_EQ(outcome.error().kind, PackingSolverError::Kind::NoValidResult);
  EXPECT_TRUE(work_dir_empty());
}

// Group 1 sleeps for 30 seconds against a deadline of 3, so the deadline ends it. Unlike a child
// that ends without a result, this keeps the oak sheet and returns a layout with the rest
// unplaced.
TEST_F(RectangleRun, TheDeadlineDuringALaterGroupKeepsTheEarlierSheets) {
  ::setenv("GROUP_HANG_AT", "1", 1);
  auto outcome = run(StopToken{nullptr, std::chrono::steady_clock::now() + std::chrono::seconds(3)});
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->native.time_limit_reached);
  ASSERT_TRUE(outcome->native.time_limit_seconds.has_value());
  // The reported limit is the time left when the run takes its measure, so it is a little under 3
  // seconds. The lower bound leaves up to a second for the work before that.
  EXPECT_LE(*outcome->native.time_limit_seconds, 3.0);
  EXPECT_GT(*outcome->native.time_limit_seconds, 2.0);
  ASSERT_EQ(outcome->layout.sheets.size(), 1u);
  EXPECT_FALSE(outcome->layout.validation.valid);  // incomplete, never shown as valid
  EXPECT_EQ(outcome->layout.unplaced_part_ids, (std::vector<std::string>{"n#1", "n#2", "n#3"}));
  EXPECT_TRUE(work_dir_empty());
}

TEST_F(RectangleRun, ACertificatePastTheReadableSizeFailsTheRun) {
  // Never ends by itself: the size watch alone ends the run.
  exe_ = dir_.write_file("flooder", "#!/bin/sh\n"
                                    "while [ $# -gt 0 ]; do [ \"$1\" = --certificate ] && cert=\"$2\"; shift; done\n"
                                    "head -c " + std::to_string(kCertificateByteLimit + 1024 * 1024) +
                                    " /dev/zero | tr '\\0' c > \"$cert\"\nexec sleep 100000\n");
  // The executable is a different script now, so its digest has to be recorded anew or the run
  // would stop at verification. The script writes 1 MiB more than the limit and then sleeps in
  // place of the shell, so no normal exit can end the run.
  manifest_ = packingsolver_test::manifest_for(RuntimeKind::Rectangle, exe_, "flooder");
  auto outcome = run();
  ASSERT_FALSE(outcome);
  // The empty start of the group's error log follows the space.
  EXPECT_EQ(outcome.error().message,
            "Native solver failed: result file over 16 MiB, the most that is read: certificate-0.csv ");
  EXPECT_EQ(outcome.error().kind, PackingSolverError::Kind::ResultTooLarge);
  EXPECT_TRUE(work_dir_empty());
}

// The refusals share one fixture, so each step puts right what the one before it broke and then
// adds its own fault.
TEST_F(RectangleRun, StopsBeforeAnyChildAndRefusesWhatItCannotRun) {
  // The flag is already set when the run begins, so it must end before a solver starts. The second
  // field of the token, the deadline, stays empty.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  auto stopped = run(StopToken{cancel, std::nullopt});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "Stopped before a valid native result was available.");
  EXPECT_EQ(stopped.error().kind, PackingSolverError::Kind::Cancelled);
  EXPECT_TRUE(work_dir_empty());

  // 600 on each side makes 1200, more than the plain sheet's width of 1000.
  project_.stock[0].margins.left = 600;
  project_.stock[0].margins.right = 600;
  auto margins = run();
  ASSERT_FALSE(margins);
  EXPECT_EQ(margins.error().message, "stock plain margins leave no positive usable region");
  EXPECT_EQ(margins.error().kind, PackingSolverError::Kind::OrderRefused);
  // Without this reset the next run would be refused for its margins and would not reach the check
  // of the executable.
  project_.stock[0].margins = Margins{};

  // The bytes change while manifest_ keeps the digest of the first script, so the two no longer
  // agree.
  dir_.write_file("packer", "#!/bin/sh\nexit 0\n");
  auto tampered = run();
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error().message,
            "PackingSolver rectangle executable does not match the trusted linux-x64 SHA-256.");
  EXPECT_EQ(tampered.error().kind, PackingSolverError::Kind::NotVerified);

  // A FIFO in place of the executable: refused at once, no writer needed.
  std::filesystem::remove(exe_);
  // Opening a FIFO for reading normally waits until someone opens it for writing. A run that
  // opened it that way would hang here instead of reporting an error.
  ASSERT_EQ(::mkfifo(exe_.c_str(), 0700), 0);
  bool blocked = false;
  auto fifo = packingsolver_test::without_fifo_writer(exe_, [&] { return run(); }, blocked);
  EXPECT_FALSE(blocked);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message, "PackingSolver runtime must be a regular file.");
}

}  // namespace
}  // namespace nesting
