// Sheet import: which sheets a rebuild takes off (the greedy cover and its
// tie rules, the sheets holding the very instances, protected signatures),
// how the imported sheet is relabelled, the improvement walk along a guide
// and the recombination order, their counters, and the run records the
// engine adapter hands over.
#include "sheet_search/sheet_import.hpp"

#include <gtest/gtest.h>

#include "sheet_search/sheet_plan.hpp"
#include "sheet_search/sheet_refill_requests.hpp"
#include "sheet_search/sheet_search_engine.hpp"
#include "refined_engine/problem_hooks.hpp"
#include "sheet_fixtures.hpp"
#include "sheet_problem_probe.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;
using refined::OperatorKind;

// A 50 x 50 square of part type `type` numbered n.
Placement sq(const std::string& type, int n, std::uint64_t x, std::uint64_t y) {
  return placed_part(type, type + "#" + std::to_string(n), x, y, 50, 50);
}

struct Plan {
  SheetFixture f;
  SheetSearchState state;
  bool ok = false;
};

// 50 x 50 parts of types A and B on 100 x 100 sheets, laid out as given.
Plan plan_of(std::uint32_t a, std::uint32_t b, std::vector<SheetLayout> sheets) {
  std::vector<PartType> parts{part("A", 50, 50, a)};
  if (b > 0) parts.push_back(part("B", 50, 50, b));
  Plan r{sheet_fixture(project({stock("s", 100, 100)}, std::move(parts))), {}, false};
  if (!r.f.sheets) return r;
  auto s = evaluate_sheet_plan(*r.f.sheets, std::move(sheets), r.f.sheets->base_prices());
  if (!s) return r;
  r.state = std::move(*s);
  r.ok = true;
  return r;
}

// Another state's sheets over the same problem.
SheetSearchState other_state(const Plan& r, std::vector<SheetLayout> sheets) {
  auto s = evaluate_sheet_plan(*r.f.sheets, std::move(sheets), r.f.sheets->base_prices());
  EXPECT_TRUE(s);
  return s ? std::move(*s) : SheetSearchState{};
}

std::vector<std::string> ids_of(const SheetLayout& sheet) {
  std::vector<std::string> ids;
  for (const Placement& p : sheet.placements) ids.push_back(p.part_instance_id);
  return ids;
}

std::vector<std::uint64_t> signatures_of(const SheetSearchState& s) {
  std::vector<std::uint64_t> out;
  for (const SheetLayout& sheet : s.layout->sheets) out.push_back(sheet_signature(sheet.placements));
  return out;
}

SheetImportParams params(const SheetSearchState& s, std::uint64_t allowance, std::uint64_t import_limit) {
  return SheetImportParams{sheet_search_fingerprint(s), 11, 22, allowance, import_limit, s.objective};
}

TEST(NextOverlappingSheet, SkipsExcludedAndForeignSheets) {
  const std::vector<SheetLayout> sheets{square_sheet({sq("A", 1, 0, 0)}), square_sheet({}),
                                        square_sheet({sq("A", 2, 0, 0)}), square_sheet({sq("A", 3, 50, 0)}),
                                        square_sheet({sq("A", 4, 0, 0), sq("A", 5, 50, 0)})};
  const ExcludedSignatures excluded{sheet_signature(sheets[0].placements)};  // also sheet 2's signature
  const std::set<std::string> ids{"A#1", "A#2", "A#3", "A#5"};
  std::vector<std::size_t> yielded;
  std::size_t cursor = 0;
  while (auto i = next_overlapping_sheet(sheets, cursor, excluded, ids)) yielded.push_back(*i);
  EXPECT_EQ(yielded, (std::vector<std::size_t>{3, 4}));
  EXPECT_EQ(cursor, sheets.size());
}

TEST(RebuildAroundSheet, NothingWithoutACover) {
  // Both sheets hold two squares in the bottom row (one signature).
  Plan r = plan_of(4, 0, {square_sheet({sq("A", 1, 0, 0), sq("A", 2, 50, 0)}),
                          square_sheet({sq("A", 3, 0, 0), sq("A", 4, 50, 0)})});
  ASSERT_TRUE(r.ok);
  const SheetLayout column = square_sheet({sq("A", 1, 0, 0), sq("A", 2, 0, 50)});
  const ExcludedSignatures both{sheet_signature(r.state.layout->sheets[0].placements)};
  EXPECT_FALSE(rebuild_around_sheet(*r.f.sheets, r.state, square_sheet({}), {}));
  EXPECT_FALSE(rebuild_around_sheet(*r.f.sheets, r.state, square_sheet({sq("X", 1, 0, 0)}), {}));
  EXPECT_FALSE(rebuild_around_sheet(*r.f.sheets, r.state, column, both));
  // None of them got as far as a fill.
  EXPECT_EQ(read_counters(*r.f.sheets).native_repair_attempts, 0u);
  EXPECT_EQ(read_counters(*r.f.sheets).recombination_preserved_sheets, 0u);
}

TEST(RebuildAroundSheet, CoverTieRules) {
  struct Case {
    const char* name;
    std::uint32_t b;
    std::vector<SheetLayout> sheets;
    SheetLayout imported;                 // its ids sit on the sheet the cover must pick
    std::vector<std::string> copy_ids;    // the ids the imported sheet takes
    std::size_t kept;                     // the sheet that must stay
  };
  const std::vector<Case> cases = {
      {"fewer placements",
       1,
       {square_sheet({sq("A", 1, 0, 0), sq("A", 2, 50, 0), sq("B", 1, 0, 50)}),
        square_sheet({sq("A", 3, 0, 0), sq("A", 4, 50, 0)})},
       square_sheet({sq("A", 3, 0, 0), sq("A", 4, 0, 50)}),
       {"A#4", "A#3"},
       0},
      {"lower index",
       0,
       {square_sheet({sq("A", 1, 0, 0), sq("A", 2, 50, 0)}), square_sheet({sq("A", 3, 0, 0), sq("A", 4, 0, 50)})},
       square_sheet({sq("A", 1, 0, 0), sq("A", 2, 0, 50)}),
       {"A#2", "A#1"},
       1},
  };
  for (const Case& c : cases) {
    Plan r = plan_of(4, c.b, c.sheets);
    ASSERT_TRUE(r.ok) << c.name;
    auto out = rebuild_around_sheet(*r.f.sheets, r.state, c.imported, {});
    ASSERT_TRUE(out) << c.name;
    // The cover and the holders of the instances agree: a single fill.
    EXPECT_EQ(read_counters(*r.f.sheets).native_repair_attempts, 1u) << c.name;
    const auto& sheets = out->layout->sheets;
    ASSERT_EQ(sheets.size(), 2u) << c.name;
    EXPECT_EQ(ids_of(sheets[0]), c.copy_ids) << c.name;
    EXPECT_EQ(sheet_signature(sheets[0].placements), sheet_signature(c.imported.placements)) << c.name;
    EXPECT_EQ(ids_of(sheets[1]), ids_of(c.sheets[c.kept])) << c.name;
    EXPECT_EQ(read_counters(*r.f.sheets).recombination_preserved_sheets, 2u) << c.name;
  }
}

TEST(RebuildAroundSheet, IdsAreTakenInByteOrderFromTheBack) {
  Plan r = plan_of(10, 0, {grid_sheet("A", 50, 1, 4), grid_sheet("A", 50, 5, 4),
                           square_sheet({sq("A", 9, 0, 0), sq("A", 10, 50, 0)})});
  ASSERT_TRUE(r.ok);
  // "A#10" sorts before "A#9", so the first placement takes "A#9".
  const SheetLayout column = square_sheet({sq("A", 10, 0, 0), sq("A", 9, 0, 50)});
  auto out = rebuild_around_sheet(*r.f.sheets, r.state, column, {});
  ASSERT_TRUE(out);
  EXPECT_EQ(ids_of(out->layout->sheets[0]), (std::vector<std::string>{"A#9", "A#10"}));
  EXPECT_EQ(out->layout->sheets.size(), 3u);
}

TEST(RebuildAroundSheet, TriesTheHoldersOfTheInstancesAndKeepsTheBetter) {
  // The full sheet covers the imported one alone; its very instances sit on
  // the two half sheets, whose removal saves a sheet.
  Plan r = plan_of(4, 4, {square_sheet({sq("A", 1, 0, 0), sq("B", 1, 50, 0)}),
                          square_sheet({sq("A", 2, 0, 0), sq("B", 2, 50, 0)}),
                          square_sheet({sq("A", 3, 0, 0), sq("A", 4, 50, 0), sq("B", 3, 0, 50), sq("B", 4, 50, 50)})});
  ASSERT_TRUE(r.ok);
  const SheetLayout imported =
      square_sheet({sq("A", 1, 0, 0), sq("A", 2, 50, 0), sq("B", 1, 0, 50), sq("B", 2, 50, 50)});
  auto out = rebuild_around_sheet(*r.f.sheets, r.state, imported, {});
  ASSERT_TRUE(out);
  EXPECT_EQ(read_counters(*r.f.sheets).native_repair_attempts, 2u);
  ASSERT_EQ(out->layout->sheets.size(), 2u);
  EXPECT_EQ(ids_of(out->layout->sheets[0]), (std::vector<std::string>{"A#2", "A#1", "B#2", "B#1"}));
  EXPECT_TRUE(sheet_search_objective_cmp(out->objective, r.state.objective));
  EXPECT_EQ(read_counters(*r.f.sheets).recombination_preserved_sheets, 2u);  // the winner's kept sheets
  EXPECT_EQ(read_counters(*r.f.sheets).native_recombination_improved, 1u);
}

// A full sheet and two half sheets; the guide has two full sheets, the first
// of which the state already holds (with other instances).
struct GuideCase {
  Plan r;
  SheetSearchState guide;
};
GuideCase protected_sheet_case() {
  GuideCase g{plan_of(8, 0, {grid_sheet("A", 50, 1, 4), square_sheet({sq("A", 5, 0, 0), sq("A", 6, 50, 0)}),
                             square_sheet({sq("A", 7, 0, 0), sq("A", 8, 50, 0)})}),
              {}};
  if (g.r.ok) g.guide = other_state(g.r, {grid_sheet("A", 50, 5, 4), grid_sheet("A", 50, 1, 4)});
  return g;
}

TEST(SheetSearchImprove, PresentSheetIsProtectedAndTheSecondCopyImported) {
  GuideCase g = protected_sheet_case();
  ASSERT_TRUE(g.r.ok);
  const SheetSearchProblem& p = *g.r.f.sheets;
  const std::uint64_t before = sheet_search_fingerprint(g.r.state);
  std::vector<SheetImportRecord> out;
  sheet_search_improve(p, g.r.state, g.guide, params(g.r.state, 5, 5), out);
  ASSERT_EQ(out.size(), 1u);
  // The guide's second sheet holds the ids of the state's full sheet; as that
  // sheet is protected, the two half sheets give way instead.
  const SheetSearchState& s = out[0].state;
  ASSERT_EQ(s.layout->sheets.size(), 2u);
  EXPECT_EQ(ids_of(s.layout->sheets[0]), (std::vector<std::string>{"A#8", "A#7", "A#6", "A#5"}));
  EXPECT_EQ(ids_of(s.layout->sheets[1]), ids_of(g.r.state.layout->sheets[0]));
  EXPECT_EQ(read_counters(p).native_relink_steps, 1u);
  EXPECT_EQ(read_counters(p).native_relink_improved, 1u);
  EXPECT_EQ(sheet_search_fingerprint(g.r.state), before);  // the caller's state is untouched
  // The record: Adapter 223, origin 4, the import limit as width, the parent's words.
  const SheetImportRecord& rec = out[0];
  EXPECT_EQ(rec.op, OperatorKind::adapter(kSheetImportOperator));
  EXPECT_EQ(rec.origin, kImportImprovementOrigin);
  EXPECT_EQ(rec.width, 5u);
  EXPECT_EQ(rec.parent_fingerprint, before);
  EXPECT_EQ(rec.parent_signature, 11u);
  EXPECT_EQ(rec.partner_signature, 22u);
  EXPECT_EQ(rec.parent_objective, g.r.state.objective);
  EXPECT_EQ(rec.objective, s.objective);
}

TEST(SheetSearchImprove, ChainsImportsWithinItsLimits) {
  // Four half sheets; the guide's two full sheets are imported one after the other.
  struct Case {
    std::uint64_t allowance, import_limit;
    std::size_t records;
  };
  for (const Case& c : {Case{5, 5, 2}, Case{5, 1, 1}, Case{1, 5, 1}, Case{0, 5, 0}, Case{5, 0, 0}}) {
    Plan r = plan_of(8, 0, {square_sheet({sq("A", 1, 0, 0), sq("A", 2, 50, 0)}),
                            square_sheet({sq("A", 3, 0, 0), sq("A", 4, 50, 0)}),
                            square_sheet({sq("A", 5, 0, 0), sq("A", 6, 50, 0)}),
                            square_sheet({sq("A", 7, 0, 0), sq("A", 8, 50, 0)})});
    ASSERT_TRUE(r.ok);
    const SheetSearchState guide = other_state(r, {grid_sheet("A", 50, 1, 4), grid_sheet("A", 50, 5, 4)});
    std::vector<SheetImportRecord> out(1);  // an earlier record does not count against the allowance
    sheet_search_improve(*r.f.sheets, r.state, guide, params(r.state, c.allowance, c.import_limit), out);
    ASSERT_EQ(out.size(), 1 + c.records) << c.allowance << " " << c.import_limit;
    if (c.records >= 1) {
      EXPECT_EQ(out[1].state.layout->sheets.size(), 3u);
    }
    if (c.records == 2) {
      EXPECT_EQ(out[2].state.layout->sheets.size(), 2u);  // built on the first import
    }
    EXPECT_EQ(read_counters(*r.f.sheets).native_relink_steps, c.records);
    EXPECT_EQ(read_counters(*r.f.sheets).native_relink_improved, c.records);
  }
}

TEST(SheetSearchImprove, NothingWithoutRepairBudget) {
  GuideCase g = protected_sheet_case();
  ASSERT_TRUE(g.r.ok);
  {
    Probe::native_budget(*g.r.f.sheets).lock()->remaining[static_cast<std::size_t>(BudgetKind::Repair)] = 0;
  }
  std::vector<SheetImportRecord> out;
  sheet_search_improve(*g.r.f.sheets, g.r.state, g.guide, params(g.r.state, 5, 5), out);
  sheet_search_recombine(*g.r.f.sheets, g.r.state, g.guide, params(g.r.state, 5, 5), out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(read_counters(*g.r.f.sheets).native_repair_attempts, 0u);
}

// State A: two bottom rows, an L of three and a single square. B: a left
// column, a right column, another L of three, and A's single square.
struct RecombineCase {
  Plan r;
  SheetSearchState b;
};
RecombineCase recombine_case() {
  RecombineCase c{plan_of(8, 0, {square_sheet({sq("A", 1, 0, 0), sq("A", 2, 50, 0)}),
                                 square_sheet({sq("A", 3, 0, 0), sq("A", 4, 50, 0)}),
                                 square_sheet({sq("A", 5, 0, 0), sq("A", 6, 50, 0), sq("A", 7, 0, 50)}),
                                 square_sheet({sq("A", 8, 0, 0)})}),
                  {}};
  if (c.r.ok)
    c.b = other_state(c.r, {square_sheet({sq("A", 1, 0, 0), sq("A", 2, 0, 50)}),
                            square_sheet({sq("A", 3, 50, 0), sq("A", 4, 50, 50)}),
                            square_sheet({sq("A", 5, 0, 0), sq("A", 6, 50, 0), sq("A", 7, 50, 50)}),
                            square_sheet({sq("A", 8, 0, 0)})});
  return c;
}

TEST(SheetSearchRecombine, LargestSheetsFirstAndBsOrderOnEqualArea) {
  for (std::uint64_t attempts : {5u, 2u}) {
    RecombineCase c = recombine_case();
    ASSERT_TRUE(c.r.ok);
    const auto& b = c.b.layout->sheets;
    std::vector<std::uint64_t> expected{sheet_signature(b[2].placements), sheet_signature(b[0].placements),
                                        sheet_signature(b[1].placements)};  // B's last sheet is A's own
    expected.resize(std::min<std::size_t>(expected.size(), attempts));
    std::vector<SheetImportRecord> out;
    sheet_search_recombine(*c.r.f.sheets, c.r.state, c.b, params(c.r.state, attempts, 7), out);
    ASSERT_EQ(out.size(), expected.size()) << attempts;
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Every import starts from A unchanged: its own sheet count, the import in front.
      ASSERT_EQ(out[i].state.layout->sheets.size(), 4u);
      EXPECT_EQ(signatures_of(out[i].state)[0], expected[i]) << attempts << " " << i;
      EXPECT_EQ(out[i].origin, kImportRecombinationOrigin);
      EXPECT_EQ(out[i].op, OperatorKind::adapter(kSheetImportOperator));
      EXPECT_EQ(out[i].width, 7u);
    }
    EXPECT_EQ(read_counters(*c.r.f.sheets).native_relink_steps, 0u);
  }
}

// ---- The engine adapter ----

using RunRecords = std::vector<refined::BatchCandidate<SheetSearchEngineProblem>>;

refined::KickPartnerContext<LayoutObjective> partner_context(const SheetSearchState& s, std::uint64_t limit) {
  refined::KickPartnerContext<LayoutObjective> c;
  c.member_fingerprint = sheet_search_fingerprint(s);
  c.member_signature = 31;
  c.partner_signature = 32;
  c.member_objective = s.objective;
  c.child_limit = limit;
  c.strength = 3;
  return c;
}

void expect_run_record(const refined::BatchCandidate<SheetSearchEngineProblem>& r, const SheetSearchState& parent,
                       std::uint16_t origin) {
  EXPECT_EQ(r.origin_signature, 31u);
  ASSERT_TRUE(r.provenance);
  const auto& v = *r.provenance;
  EXPECT_EQ(v.parent_signature, 31u);
  EXPECT_EQ(v.partner_signature, 32u);
  EXPECT_EQ(v.parent_objective, parent.objective);
  EXPECT_EQ(v.start_objective, r.candidate.state.objective);
  EXPECT_EQ(v.step_size, 3u);
  EXPECT_EQ(v.producer, OperatorKind::adapter(kSheetImportOperator));
  EXPECT_EQ(v.phase_key, refined::SearchPhase::make(origin));
  EXPECT_EQ(r.candidate.parent_fingerprint, sheet_search_fingerprint(parent));
  EXPECT_TRUE(r.candidate.observations.empty());
}

TEST(SheetSearchEngineImport, PathRelinkingIsTheImprovement) {
  GuideCase g = protected_sheet_case();
  ASSERT_TRUE(g.r.ok);
  const SheetSearchEngineProblem engine(*g.r.f.sheets);
  RunRecords out;
  // The engine's probe: yes, and nothing is done.
  EXPECT_TRUE(refined::problem_path_relink(engine, g.r.state, g.guide, out, partner_context(g.r.state, 0)));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(read_counters(*g.r.f.sheets).native_repair_attempts, 0u);
  EXPECT_TRUE(refined::problem_path_relink(engine, g.r.state, g.guide, out, partner_context(g.r.state, 4)));
  ASSERT_EQ(out.size(), 1u);
  expect_run_record(out[0], g.r.state, 4);
  // A guide the state equals offers nothing to import.
  RunRecords none;
  EXPECT_FALSE(refined::problem_path_relink(engine, g.r.state, g.r.state, none, partner_context(g.r.state, 4)));
  EXPECT_TRUE(none.empty());
}

TEST(SheetSearchEngineImport, RecombinationImportsThePartnersSheets) {
  RecombineCase c = recombine_case();
  ASSERT_TRUE(c.r.ok);
  const SheetSearchEngineProblem engine(*c.r.f.sheets);
  RunRecords out;
  EXPECT_TRUE(refined::problem_recombine(engine, c.r.state, c.b, out, partner_context(c.r.state, 2)));
  ASSERT_EQ(out.size(), 2u);
  for (const auto& r : out) expect_run_record(r, c.r.state, 3);
  RunRecords none;
  EXPECT_FALSE(refined::problem_recombine(engine, c.r.state, c.r.state, none, partner_context(c.r.state, 2)));
}

}  // namespace
}  // namespace nesting::rect_refined
