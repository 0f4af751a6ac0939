// The oracle request built from a layout state and the import of an
// oracle's candidates as states, with the checks that keep proposed
// sheet indices and coordinates away from the decoder.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "layout/evaluation.hpp"
#include "oracle/external_protocol.hpp"
#include "nesting_types/rectangles/oracle_protocol_json.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

// Three 60x60 parts on 100x100 sheets: one part per sheet; B may turn.
NestingProjectWire three_sheets() {
  // Two squares in a row need 60 + 60 = 120, more than 100, so each sheet holds one part. The
  // 10x10 stock fits no part but gives stock_order a second entry. Instances are numbered 0 = A#1,
  // 1 = A#2 and 2 = B#1, and the index lists in the tests rely on that.
  return project({stock("s", 100, 100), stock("unused", 10, 10)}, {part("A", 60, 60, 2), part("B", 60, 60, 1, true)});
}

TEST(OracleRequest, ListsOrderRotationsResidualAndTheSheetsWithoutResidualParts) {
  auto problem = make_problem(three_sheets());
  ASSERT_TRUE(problem);
  LayoutState state = plain_state(*problem);
  state.order = {2, 0, 1};
  state.rotations[2] = 1;
  auto analysis = layout_analysis_of(*problem, state);
  ASSERT_TRUE(analysis);
  ASSERT_EQ(analysis->sheets.size(), 3u);

  // The part on the middle sheet is residual (index 9 names no part and is left out).
  const std::size_t residual = analysis->sheets[1].part_instances.at(0);
  // The final 0 is the candidate limit, which the request raises to 1. Index 9 lies beyond the
  // three parts, so it must be dropped before it is used to look up an id.
  const ExternalOracleRequest r =
      build_oracle_request(*problem, state, *analysis, {residual, 9}, OracleKind::PackingSolver, 0);
  EXPECT_EQ(r.current_order_part_ids, (std::vector<std::string>{"B#1", "A#1", "A#2"}));
  EXPECT_EQ(r.rotated_part_ids, std::vector<std::string>{"B#1"});
  EXPECT_EQ(r.residual_part_ids, std::vector<std::string>{problem->parts()[residual].id});
  EXPECT_EQ(r.candidate_limit, 1u);
  EXPECT_EQ(r.project, problem->project());
  ASSERT_EQ(r.fixed_sheets.size(), 2u);
  // Fixed sheets keep the order of the analysis but skip the middle one, whose only part is
  // residual, so entries 0 and 1 map to analysis sheets 0 and 2.
  for (std::size_t k : {0u, 1u}) {
    const ExternalFixedSheet& f = r.fixed_sheets[k];
    const SheetAnalysis& sheet = analysis->sheets[k == 0 ? 0 : 2];
    EXPECT_EQ(f.sheet_index, sheet.sheet_index);
    EXPECT_EQ(f.stock_type_id, "s");
    EXPECT_EQ(f.width, 100u);
    EXPECT_EQ(f.height, 100u);
    const std::string& id = problem->parts()[sheet.part_instances.at(0)].id;
    EXPECT_EQ(f.part_ids, std::vector<std::string>{id});
    ASSERT_EQ(f.placements.size(), 1u);
    EXPECT_EQ(f.placements[0].part_id, id);
    EXPECT_EQ(f.placements[0].width, 60u);
  }

  // A sheet without parts is fixed with empty lists; an unknown stock type has size 0 x 0.
  LayoutAnalysis edited = *analysis;
  edited.sheets[2].stock_type_id = "gone";
  edited.sheets[2].part_instances.clear();
  // The parts point back to their sheet, so these links are cleared together with the sheet's part
  // list; otherwise the two halves of the analysis would disagree.
  for (PartAnalysis& p : edited.parts)
    if (p.sheet == edited.sheets[2].sheet_index) p.sheet.reset();
  const ExternalOracleRequest e =
      build_oracle_request(*problem, state, edited, {residual}, OracleKind::CpSatNoOverlap2d, 3);
  ASSERT_EQ(e.fixed_sheets.size(), 2u);
  EXPECT_EQ(e.fixed_sheets[1], (ExternalFixedSheet{edited.sheets[2].sheet_index, "gone", 0, 0, {}, {}}));
  EXPECT_NE(write_oracle_request(e).find(R"("kind":"cp_sat_no_overlap2d")"), std::string::npos);
}

ExternalProgramCandidate candidate(std::vector<std::string> order) {
  ExternalProgramCandidate c;
  c.order_part_ids = std::move(order);
  return c;
}

TEST(OracleImport, AcceptedCandidateBecomesAStateWithTheProposedHints) {
  auto problem = make_problem(three_sheets());
  ASSERT_TRUE(problem);
  LayoutState current = plain_state(*problem);
  current.rotations = {0, 0, 1};
  // Decoder and stock order differ from plain_state, so the checks below can tell that the import
  // takes both from the current state.
  current.decoder = DecoderKind::GuillotineBssf;
  current.stock_order = {1, 0};

  ExternalProgramCandidate c = candidate({"A#2", "B#1", "A#1"});
  // B#1 is listed twice and still ends with rotation 1: a repeat sets the flag again instead of
  // flipping a fresh 0 to 1 and back.
  c.rotated_part_ids = {"B#1", "B#1"};
  // A#2 gets both a sheet and a position, A#1 a sheet alone and B#1 neither, which covers the
  // three directives checked below. At (40, 40) a 60x60 part ends exactly at 100.
  c.preferred_sheet_by_part = {{"A#1", 2}, {"A#2", 1}};
  c.preferred_position_by_part = {{"A#2", ExternalPreferredPosition{0, 40, 40}}};
  const OracleImport result = import_oracle_response({{c}, std::nullopt}, *problem, current, 5);
  EXPECT_EQ(result.imported, 1u);
  EXPECT_EQ(result.rejected, 0u);
  ASSERT_EQ(result.states.size(), 1u);
  const LayoutState& s = result.states[0];
  EXPECT_EQ(s.order, (std::vector<std::uint64_t>{1, 2, 0}));
  EXPECT_EQ(s.rotations, (std::vector<std::uint8_t>{0, 0, 1}));
  EXPECT_EQ(s.directives[0], PlacementDirective::on_sheet(2));
  EXPECT_EQ(s.directives[1], PlacementDirective::in_gap(0, 0, 40, 40));  // the position wins over the sheet
  EXPECT_EQ(s.directives[2], PlacementDirective::none());
  EXPECT_EQ(s.stock_order, current.stock_order);
  EXPECT_EQ(s.decoder, DecoderKind::GuillotineBssf);
  EXPECT_FALSE(s.physical_layout);
  EXPECT_TRUE(layout_problem_evaluate(*problem, s).layout);
}

TEST(OracleImport, FaultyCandidatesAreRejectedOneByOne) {
  auto problem = make_problem(three_sheets());
  ASSERT_TRUE(problem);
  const LayoutState current = plain_state(*problem);
  // Applies one edit to a valid candidate, so each case built with it has a single fault.
  const auto with = [](auto edit) {
    ExternalProgramCandidate c = candidate({"A#1", "A#2", "B#1"});
    edit(c);
    return c;
  };
  struct Case {
    const char* name;
    ExternalProgramCandidate candidate;
  };
  // Three parts can open at most three sheets, so sheet index 3 is the first one refused.
  // Coordinates are bounded by the largest stock: 100 passes, 101 does not. Adding to UINT64_MAX
  // wraps, for example UINT64_MAX + 60 gives 59, which would look like a small coordinate. The
  // repeated part keeps the list at three entries, so a check of length alone would miss it.
  const Case rejected[] = {
      {"omits a part", candidate({"A#1", "A#2"})},
      {"repeats a part", candidate({"A#1", "A#1", "B#1"})},
      {"unknown part", candidate({"A#1", "A#2", "C#1"})},
      {"rotation not allowed", with([](auto& c) { c.rotated_part_ids = {"A#1"}; })},
      {"unknown rotated part", with([](auto& c) { c.rotated_part_ids = {"Z#1"}; })},
      {"unknown preferred sheet part", with([](auto& c) { c.preferred_sheet_by_part = {{"Z#1", 0}}; })},
      {"unknown positioned part",
       with([](auto& c) { c.preferred_position_by_part = {{"Z#1", ExternalPreferredPosition{}}}; })},
      {"sheet beyond any layout", with([](auto& c) { c.preferred_sheet_by_part = {{"A#1", 3}}; })},
      {"huge sheet index", with([](auto& c) { c.preferred_sheet_by_part = {{"A#1", UINT64_MAX}}; })},
      {"position sheet beyond any layout",
       with([](auto& c) { c.preferred_position_by_part = {{"A#1", ExternalPreferredPosition{3, 0, 0}}}; })},
      {"huge x", with([](auto& c) { c.preferred_position_by_part = {{"A#1", {0, UINT64_MAX, 0}}}; })},
      {"y beyond every stock", with([](auto& c) { c.preferred_position_by_part = {{"A#1", {0, 0, 101}}}; })},
  };
  for (const Case& c : rejected) {
    // Each faulty candidate comes first; the good one behind it is still examined.
    const ExternalResidualResponse response{{c.candidate, with([](auto&) {})}, std::nullopt};
    const OracleImport result = import_oracle_response(response, *problem, current, 2);
    EXPECT_EQ(result.rejected, 1u) << c.name;
    EXPECT_EQ(result.imported, 1u) << c.name;
  }
  // A position at the far corner of the largest stock is still on a sheet.
  const OracleImport edge = import_oracle_response(
      {{with([](auto& c) { c.preferred_position_by_part = {{"A#1", {2, 100, 100}}}; })}, std::nullopt}, *problem,
      current, 1);
  // The hint is checked for range, not for fit: a 60x60 part cannot lie at (100, 100), yet the
  // candidate is accepted.
  EXPECT_EQ(edge.imported, 1u);
}

TEST(OracleImport, OnlyTheFirstCandidateLimitCandidatesAreExamined) {
  auto problem = make_problem(three_sheets());
  ASSERT_TRUE(problem);
  ExternalResidualResponse response;
  // Candidate 1 repeats A#1 in place of B#1; the other four are valid. With a limit of 2,
  // candidates 0 and 1 are examined and give one of each outcome. A rejected candidate uses up a
  // place in the limit, or candidate 2 would be imported as well.
  for (int i = 0; i < 5; ++i) response.candidates.push_back(candidate({"A#1", "A#2", i == 1 ? "A#1" : "B#1"}));
  const OracleImport result = import_oracle_response(response, *problem, plain_state(*problem), 2);
  EXPECT_EQ(result.imported + result.rejected, 2u);
  EXPECT_EQ(result.rejected, 1u);
}

}  // namespace
}  // namespace nesting::rect_refined
