// The repair operator: its entry checks, the victim-rotation fallback of
// small problems, the rebuilding moves, the sheet elimination with its beam,
// permutation and counter bookkeeping, the once-only native repair provider
// and the external oracle (a small shell script), each candidate a complete
// evaluated state whose layout the independent validator accepts, and the
// state being repaired left as it was.
#include "layout/repair.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "fixtures.hpp"
#include "nesting_core/validation.hpp"
#include "layout/engine_problem.hpp"
#include "layout/evaluation.hpp"
#include "oracle/external_oracle.hpp"
#include "layout/geometry.hpp"
#include "refined_engine/problem_hooks.hpp"
#include "layout_problem_probe.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Builds without a cancel flag or a deadline, so a test that needs a time limit sets it on the
// finished problem. A failed build gives a null pointer rather than a test failure, so each caller
// has to check the result before using it.
std::unique_ptr<LayoutProblem> build(NestingProjectWire p, bool native) {
  auto built = build_layout_problem(std::move(p), StopToken{}, nullptr, native, true,
                                    WasteOptimization{WasteObjective::MinimumMaterial, 10, 10});
  return built ? std::move(*built) : nullptr;
}

// Turns hand-made sheets into a state that decodes to them. The sheets are taken by value because
// they are renumbered and then moved from. A failed conversion is recorded as a test failure and
// yields an empty state, so the calling test runs on instead of stopping here.
LayoutState state_of(const LayoutProblem& problem, std::vector<SheetLayout> sheets) {
  // Sheets are numbered by their place in the list, and their stock instances counted per stock
  // type, before the conversion. Tests can therefore list sheets in whatever order they need
  // without setting these indexes themselves.
  renumber_sheets(sheets);
  auto c = candidate_from_sheets(problem, std::move(sheets), 0);
  EXPECT_TRUE(c);
  return c ? c->state : LayoutState{};
}

// Every candidate decodes to a complete layout that the validator accepts,
// with the objective that its evaluation reports.
void expect_complete_and_valid(const LayoutProblem& problem, const std::vector<LayoutCandidate>& out) {
  for (const LayoutCandidate& c : out) {
    EXPECT_EQ(c.state.order.size(), problem.parts().size());
    const LayoutEvaluation e = layout_problem_evaluate(problem, c.state);
    // A failed assertion leaves only this helper, not the test that called it: the remaining
    // candidates go unchecked and the test continues after the call. The layout must exist before
    // the lines below dereference it.
    ASSERT_TRUE(e.layout);
    EXPECT_EQ(c.objective, e.objective);
    EXPECT_TRUE(e.layout->unplaced_part_ids.empty());
    EXPECT_EQ(e.layout->metrics.placed_part_count, problem.parts().size());
    const ValidationReport report = validate_nesting_result(problem.project(), *e.layout);
    // An accepted layout has no error text to show, so the list is tested for empty before its
    // first entry is read.
    EXPECT_TRUE(report.valid) << (report.errors.empty() ? "" : report.errors.front());
  }
}

// Keeps the order in which the candidates were appended, so a comparison checks the sequence of
// operators as well as which ones took part.
std::vector<std::uint16_t> adapters_of(const std::vector<LayoutCandidate>& out) {
  std::vector<std::uint16_t> a;
  for (const LayoutCandidate& c : out) a.push_back(c.adapter_index);
  return a;
}

// Eight 30 x 30 parts on one sheet (a free cell at 60, 60) and a ninth alone
// on a second sheet; guillotine cuts keep the rebuilding moves out, so the
// sheet elimination runs.
struct Elimination {
  std::unique_ptr<LayoutProblem> problem;
  // Its orders, rotations and directives are indexed by the parts of the problem above, so the two
  // must be used together. It stays empty when the problem could not be built.
  LayoutState state;
};

// With a side of 30 the lone parts are further parts of type A, numbered from 9. With another side
// they form a type B of their own, numbered from 1. Either way their part indexes start at 8,
// behind the eight parts of the full sheet: seven lone parts of side 10 get the indexes 8 to 14.
Elimination elimination_fixture(int lone_parts = 1, std::uint64_t lone_side = 30) {
  NestingProjectWire p = project({stock("s", 100, 100)}, {part("A", 30, 30, 8)});
  if (lone_side == 30)
    p.parts[0].quantity = static_cast<std::uint32_t>(8 + lone_parts);
  else
    p.parts.push_back(part("B", lone_side, lone_side, static_cast<std::uint32_t>(lone_parts)));
  p.machine.require_guillotine = true;
  Elimination f{build(std::move(p), true), {}};
  // The state can only be made from a built problem. The null pointer is handed on so that the
  // test's own assertion stops it.
  if (!f.problem) return f;
  SheetLayout lone = lone_side == 30 ? grid_sheet("A", 30, 9, lone_parts) : grid_sheet("B", lone_side, 1, lone_parts);
  f.state = state_of(*f.problem, {grid_sheet("A", 30, 1, 8), lone});
  return f;
}

TEST(Repair, NothingIsDoneWithoutCandidatesOrAfterTheDeadline) {
  Elimination f = elimination_fixture();
  ASSERT_TRUE(f.problem);
  std::vector<LayoutCandidate> out;
  // The context lists the number of candidates wanted, the engine step, whether outside help is
  // allowed, and how many candidates the step already has. Zero wanted must end the call at once,
  // even with outside help allowed.
  EXPECT_FALSE(layout_problem_repair(*f.problem, f.state, RepairContext{0, 1, true, 0}, out));
  EXPECT_TRUE(out.empty());
  // Counters still at zero show that the repair ended before doing any work, not that it built
  // candidates and threw them away.
  EXPECT_EQ(layout_count(*f.problem, LayoutCounter::repair_candidates_generated), 0u);
  EXPECT_EQ(layout_count(*f.problem, LayoutCounter::repair_beam_states), 0u);

  // The deadline is already one millisecond in the past, so the outcome does not depend on how
  // fast the machine is. Three candidates are wanted this time, which leaves the deadline as the
  // reason for the refusal.
  f.problem->set_deadline(BudgetClock::now() - milliseconds(1));
  EXPECT_FALSE(layout_problem_repair(*f.problem, f.state, RepairContext{3, 1, true, 0}, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(layout_count(*f.problem, LayoutCounter::repair_beam_states), 0u);
}

TEST(Repair, SmallProblemsRotateTheVictimsToTheFront) {
  // Five rotatable parts on one sheet: the victims are its parts [0..4],
  // limited to 4 at engine step 0.
  struct Case {
    bool native;
    std::uint32_t parts;
  };
  // The cases cover five and nine parts without the native setting and six parts with it. All
  // three must end in the same fallback, so only the tail of unchanged parts differs between them.
  for (const Case& c : {Case{false, 5}, Case{true, 6}, Case{false, 9}}) {
    SCOPED_TRACE(c.parts);
    auto problem = build(project({stock("s", 100, 100)}, {part("A", 10, 20, c.parts, true)}), c.native);
    ASSERT_TRUE(problem);
    const LayoutState state = plain_state(*problem);
    const LayoutState before = state;
    std::vector<LayoutCandidate> out;
    ASSERT_TRUE(layout_problem_repair(*problem, state, RepairContext{3, 0, false, 0}, out));
    EXPECT_EQ(state, before);
    ASSERT_EQ(out.size(), 3u);
    std::vector<std::uint64_t> rest;
    // Parts from index 4 on are no victims and keep their order behind them. With six parts the
    // tail is 4, 5, and the reversed candidate reads 3, 2, 1, 0, 4, 5.
    for (std::uint64_t i = 4; i < c.parts; ++i) rest.push_back(i);
    auto with_rest = [&](std::vector<std::uint64_t> front) {
      front.insert(front.end(), rest.begin(), rest.end());
      return front;
    };
    EXPECT_EQ(out[0].state.order, with_rest({0, 1, 2, 3}));
    EXPECT_EQ(out[1].state.order, with_rest({3, 2, 1, 0}));
    // The three candidates are the victims as they stand, reversed, and shifted by half their
    // number: 0, 1, 2, 3 shifted by two gives 2, 3, 0, 1.
    EXPECT_EQ(out[2].state.order, with_rest({2, 3, 0, 1}));
    EXPECT_EQ(out[0].state.rotations, state.rotations);
    // Only the shifted candidate also turns its victims; the parts behind them keep rotation 0.
    // The parts are declared rotatable in the project, without which a turned part would not be a
    // valid placement.
    for (std::uint64_t i = 0; i < c.parts; ++i) EXPECT_EQ(out[2].state.rotations[i], i < 4 ? 1 : 0) << i;
    EXPECT_EQ(adapters_of(out), (std::vector<std::uint16_t>{100, 100, 100}));
    EXPECT_EQ(layout_count(*problem, LayoutCounter::repair_candidates_generated), 3u);
    expect_complete_and_valid(*problem, out);
  }
}

TEST(Repair, VictimsAreTheUnplacedPartOrTheWeakestSheetsParts) {
  auto problem = build(project({stock("s", 100, 100)}, {part("A", 30, 30, 12)}), false);
  ASSERT_TRUE(problem);
  // Sheets of 8, 1 and 3 parts: the lone part's sheet is the weakest.
  const LayoutState state =
      state_of(*problem, {grid_sheet("A", 30, 1, 8), grid_sheet("A", 30, 12, 1), grid_sheet("A", 30, 9, 3)});
  // Part numbers start at 1 and indexes at 0, so A#12, alone on the middle sheet, is victim 11.
  // Its sheet is neither the first nor the last, so position alone cannot explain the choice.
  EXPECT_EQ(choose_repair_victims(*problem, state), (std::vector<std::uint64_t>{11}));
  // Two equally weak sheets: the later one.
  const LayoutState tie =
      state_of(*problem, {grid_sheet("A", 30, 1, 8), grid_sheet("A", 30, 9, 2), grid_sheet("A", 30, 11, 2)});
  // Both weak sheets hold two parts. The later one holds A#11 and A#12, which are the indexes 10
  // and 11.
  EXPECT_EQ(choose_repair_victims(*problem, tie), (std::vector<std::uint64_t>{10, 11}));
  // One sheet holds nine parts: the tenth cannot be placed and is the only victim.
  NestingProjectWire scarce = project({stock("s", 100, 100)}, {part("A", 30, 30, 10)});
  scarce.stock[0].available_quantity = 1;
  auto short_of_stock = build(std::move(scarce), false);
  ASSERT_TRUE(short_of_stock);
  // An unplaced part takes precedence over the sheets: none of the nine placed parts joins it as a
  // victim, although their sheet is the only one and so also the weakest.
  EXPECT_EQ(choose_repair_victims(*short_of_stock, plain_state(*short_of_stock)), (std::vector<std::uint64_t>{9}));
}

TEST(Repair, VictimOrdersAreEnumeratedDepthFirstUpToTheLimit) {
  struct Case {
    std::vector<std::uint64_t> victims;
    std::uint64_t limit;
    std::vector<std::vector<std::uint64_t>> expected;
  };
  const std::vector<Case> cases{
      {{4, 7, 9}, 4, {{4, 7, 9}, {4, 9, 7}, {7, 4, 9}, {7, 9, 4}}},
      {{4, 7}, 10, {{4, 7}, {7, 4}}},
      {{1, 2, 3}, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::uint64_t>> out;
    std::vector<std::uint64_t> working;
    // One flag for each victim, by its position in the list and not by its part index. The search
    // expects the working order empty and all flags cleared at the start; it fills the working
    // order one victim at a time and adds each complete order to the output.
    std::vector<bool> used(c.victims.size(), false);
    reinsert_repair_victims(c.victims, working, used, c.limit, out);
    EXPECT_EQ(out, c.expected);
  }
  std::vector<std::vector<std::uint64_t>> seven;
  std::vector<std::uint64_t> working;
  std::vector<bool> used(7, false);
  reinsert_repair_victims({0, 1, 2, 3, 4, 5, 6}, working, used, 8, seven);
  ASSERT_EQ(seven.size(), 8u);
  // The first six orders keep 0, 1, 2, 3 in front and run through the 3! arrangements of 4, 5, 6.
  // The seventh moves 4 into the fourth place and gives 0, 1, 2, 4, 3, 5, 6; the eighth swaps its
  // last two.
  EXPECT_EQ(seven.back(), (std::vector<std::uint64_t>{0, 1, 2, 4, 3, 6, 5}));
}

TEST(Repair, InsertionScoreCombinesTheAnalysisMeasures) {
  InsertionCandidate c;
  c.alone_key = -1;
  c.fill_ppm = 400000;
  c.contact_length = 30;
  c.leftover_area = 2500;
  // The terms are 100000 for an alone key of -1, 20000 for a fill of 400000 ppm, 6 for a contact
  // of 30, and a deduction of 2 for a leftover area of 2500: 120004 together.
  EXPECT_EQ(insertion_score(c), 100000 + 20000 + 6 - 2);
  c.alone_key = 0;
  c.contact_length = std::numeric_limits<std::uint64_t>::max();
  c.leftover_area = std::numeric_limits<std::uint64_t>::max();
  // With an alone key of 0 the large bonus is gone. Contact and leftover are each capped at 20000,
  // so even the largest 64-bit values neither overflow nor drown the other terms; here they cancel
  // out and the fill alone remains.
  EXPECT_EQ(insertion_score(c), 20000 + 20000 - 20000);
}

TEST(Repair, SheetEliminationPutsTheLonePartIntoTheFreeCell) {
  Elimination f = elimination_fixture();
  ASSERT_TRUE(f.problem);
  const LayoutProblem& problem = *f.problem;
  const LayoutState before = f.state;
  auto analysis = layout_analysis_of(problem, f.state);
  ASSERT_TRUE(analysis);
  // Index 8 is the lone part A#9. At most four of its insertion positions enter the beam, however
  // many the analysis lists, and the count of beam states below is built on this number.
  const std::uint64_t k = std::min<std::uint64_t>(analysis->insertion_candidates[8].size(), 4);
  // Without a listed position the beam would hold just the base and the appended entry, and the
  // test would say nothing about filling the free cell.
  ASSERT_GT(k, 0u);

  std::vector<LayoutCandidate> out;
  ASSERT_TRUE(layout_problem_repair(problem, f.state, RepairContext{3, 1, false, 0}, out));
  EXPECT_EQ(f.state, before);
  ASSERT_FALSE(out.empty());
  EXPECT_LE(out.size(), 3u);
  for (const LayoutCandidate& c : out) EXPECT_TRUE(c.adapter_index == 102 || c.adapter_index == 104);
  expect_complete_and_valid(problem, out);
  // The best entry reaches one sheet: it beats the two-sheet state.
  const LayoutEvaluation best = layout_problem_evaluate(problem, out.front().state);
  ASSERT_TRUE(best.layout);
  // Nine parts of 30 x 30 form a 3 x 3 grid of side 90, so a single sheet of 100 x 100 can hold
  // them all. The best entry has to come first, since the check reads only the front.
  EXPECT_EQ(best.layout->sheets.size(), 1u);
  EXPECT_GE(layout_count(problem, LayoutCounter::sheet_elimination_improvements), 1u);
  // One victim: the base entry, k positions and the appended entry; one order.
  EXPECT_EQ(layout_count(problem, LayoutCounter::repair_beam_states), 1 + k + 1);
  // A single victim can be ordered in just one way, so the permutation stage adds one candidate.
  EXPECT_EQ(layout_count(problem, LayoutCounter::exact_residual_candidates), 1u);
  EXPECT_EQ(layout_count(problem, LayoutCounter::repair_candidates_generated), out.size());
  // The other parts stay pinned to their sheet; the victim goes to a free region.
  for (std::uint64_t p = 0; p < 8; ++p) EXPECT_EQ(out.front().state.directives[p], PlacementDirective::on_sheet(0));
  EXPECT_EQ(out.front().state.directives[8].kind, DirectiveKind::Gap);
}

TEST(Repair, PermutationsOnlyForAtMostSevenVictims) {
  struct Case {
    int victims;
    std::uint64_t expected;
  };
  // Seven victims have 5040 orders, of which only eight are counted here; with eight victims the
  // permutation stage is left out altogether.
  for (const Case& c : {Case{7, 8}, Case{8, 0}}) {
    SCOPED_TRACE(c.victims);
    Elimination f = elimination_fixture(c.victims, 10);
    ASSERT_TRUE(f.problem);
    std::vector<LayoutCandidate> out;
    // The return value is left unchecked because the counters are what matters here. The output
    // may hold fewer candidates than the two wanted, and whatever it holds must still be valid.
    layout_problem_repair(*f.problem, f.state, RepairContext{2, 1, false, 0}, out);
    EXPECT_EQ(layout_count(*f.problem, LayoutCounter::exact_residual_candidates), c.expected);
    // More than the base entry was examined in both cases, so the zero for eight victims comes
    // from the limit on permutations and not from an elimination that never ran.
    EXPECT_GT(layout_count(*f.problem, LayoutCounter::repair_beam_states), 1u);
    EXPECT_LE(out.size(), 2u);
    expect_complete_and_valid(*f.problem, out);
  }
}

TEST(Repair, SwapsAVictimWithAPartThatFitsElsewhere) {
  // Sheet 0 is full of 32 x 32 parts, sheet 1 keeps a 36 x 36 corner free,
  // sheet 2 holds a lone 40 x 40 part that fits in no free region: it can
  // only take the place of a part of sheet 0 that moves to sheet 1.
  NestingProjectWire p = project({stock("s", 100, 100)}, {part("A", 32, 32, 17), part("B", 40, 40)});
  p.machine.require_guillotine = true;
  auto problem = build(std::move(p), true);
  ASSERT_TRUE(problem);
  SheetLayout lone = square_sheet({placed_part("B", "B#1", 0, 0, 40, 40)});
  // Three parts of side 32 span 96, so nine of them leave only strips 4 wide on sheet 0. Eight of
  // them on sheet 1 leave the corner from 64 to 100, which takes another 32 x 32 part but not the
  // 40 x 40 one.
  const LayoutState state = state_of(*problem, {grid_sheet("A", 32, 1, 9), grid_sheet("A", 32, 10, 8), lone});
  auto analysis = layout_analysis_of(*problem, state);
  ASSERT_TRUE(analysis);
  // The seventeen parts of type A take the indexes 0 to 16, so the only part of type B is 17.
  const std::uint64_t victim = 17;
  // With no insertion position for the victim, a plain insertion cannot produce the first
  // candidate, so the checks below really concern the swap.
  ASSERT_TRUE(analysis->insertion_candidates[victim].empty());

  std::vector<LayoutCandidate> out;
  ASSERT_TRUE(layout_problem_repair(*problem, state, RepairContext{4, 1, false, 0}, out));
  ASSERT_FALSE(out.empty());
  const LayoutCandidate& swap = out.front();  // swaps outrank the appended victim
  EXPECT_EQ(swap.adapter_index, 102);
  // This checks what the swap asks for, not where the decoder finally puts the part. That the
  // decoded layout is complete and valid is checked at the end.
  EXPECT_EQ(swap.state.directives[victim], PlacementDirective::on_sheet(0));
  std::uint64_t hosts_moved = 0;
  // Indexes 0 to 8 are the parts that started on sheet 0. Exactly one of them may be sent to a
  // free region, and that region must be on sheet 1; the others must not carry such a directive.
  for (std::uint64_t u = 0; u < 9; ++u) {
    if (swap.state.directives[u].kind != DirectiveKind::Gap) continue;
    ++hosts_moved;
    EXPECT_EQ(swap.state.directives[u].sheet, 1u);
  }
  EXPECT_EQ(hosts_moved, 1u);
  EXPECT_EQ(layout_count(*problem, LayoutCounter::exact_residual_candidates), 1u);
  expect_complete_and_valid(*problem, out);
}

TEST(Repair, OneSheetLeavesNothingToEliminate) {
  auto problem = build(
      [] {
        NestingProjectWire p = project({stock("s", 100, 100)}, {part("A", 30, 30, 8)});
        p.machine.require_guillotine = true;
        return p;
      }(),
      true);
  ASSERT_TRUE(problem);
  std::vector<LayoutCandidate> out;
  // Eight parts fit on one sheet, so no sheet can be given up. The call reports that it did not
  // apply, and the beam counter shows that not even the base entry was made.
  EXPECT_FALSE(layout_problem_repair(*problem, plain_state(*problem), RepairContext{3, 1, false, 0}, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(layout_count(*problem, LayoutCounter::repair_beam_states), 0u);
}

TEST(Repair, RebuildingMovesComeFirstAndEndTheRepair) {
  auto problem = build(project({stock("s", 100, 100)}, {part("A", 30, 30, 9)}), true);
  ASSERT_TRUE(problem);
  // Guillotine cuts are not required here, unlike in the elimination tests, which is what lets the
  // rebuilding moves run.
  const LayoutState state = state_of(*problem, {grid_sheet("A", 30, 1, 8), grid_sheet("A", 30, 9, 1)});
  // The proposals then work on the least filled sheet, whose evacuation
  // (the fifth counted proposal) moves the lone part over.
  LayoutProblemProbe::native_call_sequence(*problem).store(1);
  std::vector<LayoutCandidate> out;
  ASSERT_TRUE(layout_problem_repair(*problem, state, RepairContext{5, 1, false, 0}, out));
  ASSERT_FALSE(out.empty());
  EXPECT_LE(out.size(), 5u);
  for (const LayoutCandidate& c : out) EXPECT_TRUE(c.adapter_index == 111 || c.adapter_index == 112);
  EXPECT_EQ(out.back().adapter_index, 112);
  EXPECT_EQ(layout_count(*problem, LayoutCounter::repair_beam_states), 0u);  // no sheet elimination after them
  expect_complete_and_valid(*problem, out);

  // Earlier candidates of the same step fill every slot: nothing more is made.
  std::vector<LayoutCandidate> none;
  // Two candidates are wanted and two already exist, so no slot is left. The repair still reports
  // that it applied, whereas a request for zero candidates is refused.
  EXPECT_TRUE(layout_problem_repair(*problem, state, RepairContext{2, 1, false, 2}, none));
  EXPECT_TRUE(none.empty());
}

// A provider that counts its calls and answers as configured.
class FakeProvider : public NativeRepairProvider {
 public:
  // Error returns a message instead of a layout. Best returns the best layout the problem has
  // stored. Bogus returns the same layout with one part missing, which the repair has to reject.
  enum class Answer { Error, Best, Bogus };
  explicit FakeProvider(Answer answer, milliseconds pause = milliseconds(0)) : answer_(answer), pause_(pause) {}

  std::expected<CandidateLayout, std::string> run_native_repair(const LayoutProblem& problem, milliseconds allowance,
                                                                const std::shared_ptr<const std::atomic<bool>>& cancel,
                                                                std::string_view name) const override {
    // The counter is atomic because several workers may arrive here at once. The other recorded
    // values are plain fields, which is enough as long as a single call is made and they are read
    // after the repair has returned.
    calls.fetch_add(1);
    last_allowance = allowance;
    last_name = std::string(name);
    had_cancel_flag = cancel != nullptr && !cancel->load();
    // The pause holds the first call open so that other workers arrive while it is still running.
    std::this_thread::sleep_for(pause_);
    if (answer_ == Answer::Error) return std::unexpected(std::string("native search unavailable"));
    // The best slot must have been filled by an earlier evaluation; if it is empty, the provider
    // answers with an error instead.
    std::optional<CandidateLayout> best = snapshot_best_candidate(problem);
    if (!best) return std::unexpected(std::string("no best"));
    if (answer_ == Answer::Bogus) best->sheets.front().placements.pop_back();
    return *best;
  }

  // The overridden method is const, so whatever it records has to be mutable.
  mutable std::atomic<int> calls{0};
  mutable milliseconds last_allowance{0};
  mutable std::string last_name;
  mutable bool had_cancel_flag = false;

 private:
  Answer answer_;
  milliseconds pause_;
};

TEST(Repair, NativeProviderIsCalledOnceAndOnlyWhenAllowed) {
  struct Case {
    FakeProvider::Answer answer;
    ExternalOracleEvidence evidence;
    std::uint16_t first_adapter;
  };
  // An imported layout comes first with adapter 105. A rejected layout or an error lets the repair
  // go on to the victim rotation, adapter 100. An error counts as neither imported nor rejected,
  // and its message is kept in the evidence.
  const std::vector<Case> cases{
      {FakeProvider::Answer::Best,
       {kNativeRepairOperatorName, OracleKind::PackingSolver, 1, 0, std::nullopt, std::nullopt}, 105},
      {FakeProvider::Answer::Bogus,
       {kNativeRepairOperatorName, OracleKind::PackingSolver, 0, 1, std::nullopt, std::nullopt}, 100},
      {FakeProvider::Answer::Error,
       {kNativeRepairOperatorName, OracleKind::PackingSolver, 0, 0, std::nullopt, "native search unavailable"}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_adapter);
    auto problem = build(project({stock("s", 100, 100)}, {part("A", 10, 20, 5, true)}), false);
    ASSERT_TRUE(problem);
    auto provider = std::make_shared<FakeProvider>(c.answer);
    problem->set_native_service(provider, milliseconds(500));
    const LayoutState state = plain_state(*problem);
    layout_problem_evaluate(*problem, state);  // fills the best slot

    std::vector<LayoutCandidate> out;
    ASSERT_TRUE(layout_problem_repair(*problem, state, RepairContext{2, 0, false, 0}, out));
    EXPECT_EQ(provider->calls.load(), 0);
    // A call without permission must not use up the single run; otherwise the permitted call below
    // would find the provider already spent.
    EXPECT_FALSE(LayoutProblemProbe::native_repair_started(*problem).load());

    out.clear();
    ASSERT_TRUE(layout_problem_repair(*problem, state, RepairContext{2, 0, true, 0}, out));
    EXPECT_EQ(provider->calls.load(), 1);
    EXPECT_EQ(provider->last_name, "core_scheduled_native_repair");
    // The configured 500 ms is an upper limit on what the provider is given, and it is not started
    // with less than 100 ms.
    EXPECT_LE(provider->last_allowance, milliseconds(500));
    EXPECT_GE(provider->last_allowance, milliseconds(100));
    EXPECT_TRUE(provider->had_cancel_flag);  // a flag that is never set stands in for the missing one
    EXPECT_EQ(snapshot_oracle_evidence(*problem), std::vector<ExternalOracleEvidence>{c.evidence});
    // The request is counted whatever the answer, so it is 1 even when the provider fails.
    EXPECT_EQ(layout_count(*problem, LayoutCounter::external_oracle_requests), 1u);
    EXPECT_EQ(layout_count(*problem, LayoutCounter::external_oracle_candidates), c.evidence.imported_candidates);
    EXPECT_EQ(layout_count(*problem, LayoutCounter::external_oracle_rejections), c.evidence.rejected_candidates);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front().adapter_index, c.first_adapter);
    if (c.first_adapter == 105) {
      EXPECT_EQ(out.size(), 1u);  // the provider's candidate ends the repair
    }
    expect_complete_and_valid(*problem, out);

    out.clear();
    // The single run is spent, even if it failed. The repair still succeeds through the fallback,
    // and no second piece of evidence is recorded.
    ASSERT_TRUE(layout_problem_repair(*problem, state, RepairContext{2, 0, true, 0}, out));
    EXPECT_EQ(provider->calls.load(), 1);
    EXPECT_EQ(snapshot_oracle_evidence(*problem).size(), 1u);
  }
}

TEST(Repair, ProviderWaitsForEnoughTimeAndRunsOnceAcrossWorkers) {
  auto problem = build(project({stock("s", 100, 100)}, {part("A", 10, 20, 5, true)}), false);
  ASSERT_TRUE(problem);
  auto provider = std::make_shared<FakeProvider>(FakeProvider::Answer::Error, milliseconds(50));
  problem->set_native_service(provider, milliseconds(250));
  const LayoutState state = plain_state(*problem);

  // 99 ms before the deadline the provider is skipped and stays available.
  problem->set_deadline(BudgetClock::now() + milliseconds(99));
  std::vector<LayoutCandidate> out;
  // The result is not checked because the 99 ms may run out on a slow machine. The two checks
  // below hold in that case too.
  layout_problem_repair(*problem, state, RepairContext{1, 0, true, 0}, out);
  EXPECT_EQ(provider->calls.load(), 0);
  EXPECT_FALSE(LayoutProblemProbe::native_repair_started(*problem).load());

  // Removing the deadline leaves enough time for the provider, so the four workers now compete for
  // its single run.
  problem->set_deadline(std::nullopt);
  std::vector<std::thread> workers;
  std::atomic<int> appended{0};
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      // Each worker appends to a vector of its own; only the problem, the state and the atomic
      // counter are shared.
      std::vector<LayoutCandidate> mine;
      if (layout_problem_repair(*problem, state, RepairContext{1, 0, true, 0}, mine)) appended.fetch_add(1);
    });
  // All workers must be joined before the counters are read and before the locals they refer to go
  // out of scope.
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(provider->calls.load(), 1);
  EXPECT_TRUE(LayoutProblemProbe::native_repair_started(*problem).load());
  EXPECT_EQ(appended.load(), 4);  // the others went on to the fallback
  EXPECT_EQ(snapshot_oracle_evidence(*problem).size(), 1u);
}

// The oracle is a shell script named by the environment.
class RepairOracle : public ::testing::Test {
 protected:
  static constexpr const char* kVariables[] = {kPackingSolverOracleVariable, kPackingSolverOracleScriptVariable,
                                               kCpSatOracleVariable, kCpSatOracleScriptVariable};
  void SetUp() override {
    // Settings from the surrounding environment would otherwise make the repair consult a real
    // oracle. They are cleared again afterwards, so later tests in the same process do not inherit
    // the script.
    for (const char* v : kVariables) ::unsetenv(v);
    std::string pattern = (fs::temp_directory_path() / "repair-oracle-XXXXXX").string();
    // The call writes the generated name over the X characters in place, which is why the pattern
    // is a writable string. If it fails, the test body is skipped.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const char* v : kVariables) ::unsetenv(v);
    std::error_code ec;
    // The form with an error code reports a failed removal without throwing, so cleanup cannot
    // turn a passing test into a failing one.
    fs::remove_all(dir_, ec);
  }
  // Configures an oracle that notes each run and answers `answer`.
  void configure(const std::string& answer) {
    const fs::path script = dir_ / "oracle.sh";
    // The script adds one line to a file for each run, reads its input to the end so that the
    // writer does not hit a closed pipe, and prints the answer. The answer stands in single
    // quotes, so it must not contain one itself.
    std::ofstream(script) << "#!/bin/sh\necho run >> " << (dir_ / "runs").string() << "\ncat > /dev/null\nprintf '%s' '"
                          << answer << "'\n";
    ::chmod(script.c_str(), 0755);
    ::setenv(kPackingSolverOracleVariable, "/bin/sh", 1);
    ::setenv(kPackingSolverOracleScriptVariable, script.c_str(), 1);
  }
  int runs() const {
    // Before the first run the file does not exist. The stream then fails to open, no line is
    // read, and the count is 0.
    std::ifstream in(dir_ / "runs");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  fs::path dir_;
};

// Two complete orders: the lone part first, then last.
const std::string kOracleAnswer =
    R"({"candidates":[{"order_part_ids":["A#9","A#1","A#2","A#3","A#4","A#5","A#6","A#7","A#8"]},)"
    R"({"order_part_ids":["A#1","A#2","A#3","A#4","A#5","A#6","A#7","A#8","A#9"]}],)"
    R"("proof":{"status":"feasible","lower_bound_sheets":1}})";

TEST_F(RepairOracle, ConsultedOnlyWhenAllowedAndItsFirstStateKeepsTheLastSlot) {
  configure(kOracleAnswer);
  Elimination f = elimination_fixture();
  ASSERT_TRUE(f.problem);
  const LayoutProblem& problem = *f.problem;

  std::vector<LayoutCandidate> out;
  ASSERT_TRUE(layout_problem_repair(problem, f.state, RepairContext{1, 1, false, 0}, out));
  EXPECT_EQ(runs(), 0);
  EXPECT_TRUE(snapshot_oracle_evidence(problem).empty());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out.front().adapter_index, 105);

  // One candidate wanted: only the oracle's first state is handed over.
  out.clear();
  ASSERT_TRUE(layout_problem_repair(problem, f.state, RepairContext{1, 1, true, 0}, out));
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(adapters_of(out), std::vector<std::uint16_t>{105});
  // The oracle names its parts by id and the state by index: A#9 at the front becomes 8, followed
  // by 0 to 7.
  EXPECT_EQ(out.front().state.order, (std::vector<std::uint64_t>{8, 0, 1, 2, 3, 4, 5, 6, 7}));
  expect_complete_and_valid(problem, out);
  const std::vector<ExternalOracleEvidence> evidence = snapshot_oracle_evidence(problem);
  ASSERT_EQ(evidence.size(), 1u);
  // The oracle is asked for as many candidates as the repair wants: one.
  EXPECT_EQ(evidence[0], (ExternalOracleEvidence{"packingsolver", OracleKind::PackingSolver, 1, 0,
                                                 ExternalProof{"feasible", 1, std::nullopt}, std::nullopt}));
  EXPECT_EQ(layout_count(problem, LayoutCounter::external_oracle_requests), 1u);
  EXPECT_EQ(layout_count(problem, LayoutCounter::external_oracle_candidates), 1u);

  // Three wanted: two of the elimination's own entries, then the oracle's first.
  out.clear();
  ASSERT_TRUE(layout_problem_repair(problem, f.state, RepairContext{3, 1, true, 0}, out));
  // Unlike the native provider, the oracle may be consulted again by a later repair of the same
  // problem.
  EXPECT_EQ(runs(), 2);
  // The counter adds up over the calls: one candidate from the first request and both orders of
  // the answer from this one.
  EXPECT_EQ(layout_count(problem, LayoutCounter::external_oracle_candidates), 3u);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out.back().adapter_index, 105);
  EXPECT_LE(out.size(), 3u);
  // Every entry but the last must come from the elimination itself, so the oracle's second state
  // must not take a slot. Writing the bound as i + 1 avoids subtracting from an unsigned size.
  for (std::size_t i = 0; i + 1 < out.size(); ++i) EXPECT_NE(out[i].adapter_index, 105);
}

TEST_F(RepairOracle, NotConsultedAboutMoreThanTwelveResidualParts) {
  configure(kOracleAnswer);
  // Thirteen lone parts are one more than the limit, so the oracle stays out although it is
  // configured and allowed.
  Elimination f = elimination_fixture(13, 10);
  ASSERT_TRUE(f.problem);
  std::vector<LayoutCandidate> out;
  layout_problem_repair(*f.problem, f.state, RepairContext{2, 1, true, 0}, out);
  EXPECT_GT(layout_count(*f.problem, LayoutCounter::repair_beam_states), 0u);  // the elimination ran
  EXPECT_EQ(runs(), 0);
  EXPECT_TRUE(snapshot_oracle_evidence(*f.problem).empty());
}

TEST(Repair, EngineHookMapsItsContextAndCreditsTheCandidates) {
  auto problem = build(project({stock("s", 100, 100)}, {part("A", 10, 20, 5, true)}), false);
  ASSERT_TRUE(problem);
  auto provider = std::make_shared<FakeProvider>(FakeProvider::Answer::Error);
  problem->set_native_service(provider, milliseconds(250));
  const LayoutEngineProblem engine(*problem, LayoutEngineSettings{});
  const LayoutState state = plain_state(*problem);

  std::vector<refined::BatchCandidate<LayoutEngineProblem>> out;
  refined::KickRepairContext<LayoutObjective> context;
  // Count and strength become the first two values of the repair context, the number of candidates
  // wanted and the engine step.
  context.count = 2;
  context.strength = 0;
  ASSERT_TRUE(refined::problem_repair(engine, state, out, context));
  EXPECT_EQ(provider->calls.load(), 0);  // the plain repair never reaches the provider
  ASSERT_EQ(out.size(), 2u);
  for (const auto& entry : out) {
    ASSERT_TRUE(entry.provenance);
    EXPECT_EQ(entry.provenance->producer, refined::OperatorKind::adapter(kVictimRotationOperator));
    // The recorded start objective is that of the candidate's own state, not that of the state
    // being repaired.
    EXPECT_EQ(entry.provenance->start_objective, layout_problem_evaluate(*problem, entry.candidate.state).objective);
  }

  // Escalation is what permits the provider. It answers with an error here, so the repair still
  // succeeds through the fallback. The output was not cleared, so its size is not checked again.
  context.escalated = true;
  ASSERT_TRUE(refined::problem_repair(engine, state, out, context));
  EXPECT_EQ(provider->calls.load(), 1);
}

}  // namespace
}  // namespace nesting::rect_refined
