// Edge alignment candidates from hand-made layout analyses, their guided
// moves and the class-balanced selection, and the guided path of the
// neighbourhood, expansion, local search and perturbation.
#include "layout/edge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "fixtures.hpp"
#include "layout/evaluation.hpp"
#include "layout/local_search.hpp"
#include "layout/neighbourhood.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;
using refined::OperatorKind;

TEST(SizeCode, KeepsMagnitudeAndTopEightBits) {
  // The high byte is the position of the top set bit, the low byte the value's leading eight bits.
  // 1000 has its top bit at 9 and 1000 >> 2 = 250; 256 gives 8 and 256 >> 1 = 128. Values below
  // 256 keep their low byte whole, and 0 maps to 0.
  const std::pair<std::uint64_t, std::uint16_t> cases[] = {
      {0, 0}, {1, 1}, {200, (7 << 8) | 200}, {255, (7 << 8) | 255}, {256, (8 << 8) | 128},
      {1000, (9 << 8) | 250}, {UINT64_MAX, (63 << 8) | 255}};
  for (const auto& [v, code] : cases) EXPECT_EQ(size_code(v), code) << v;
}

SheetAnalysis sheet(std::uint64_t index, std::uint64_t utilization, std::vector<std::size_t> parts,
                    std::optional<std::size_t> opener = std::nullopt, std::string stock = "s") {
  SheetAnalysis s;
  s.sheet_index = index;
  s.utilization_ppm = utilization;
  s.part_instances = std::move(parts);
  s.opener = opener;
  s.stock_type_id = std::move(stock);
  return s;
}

// The default level 0 earns no bonus in the gap fit score, while a level of -1 does.
InsertionCandidate insertion(std::uint64_t sheet, std::uint64_t region, std::uint32_t fill, std::int32_t level = 0) {
  InsertionCandidate c;
  c.sheet_index = sheet;
  c.region_id = region;
  c.fill_ppm = fill;
  c.alone_key = level;
  // The fixed corner 40, 10 comes back in the expected TargetGap moves, which shows that they copy
  // the position from the insertion candidate.
  c.x = 40;
  c.y = 10;
  return c;
}

FreeRegion gap(std::uint64_t id, std::uint64_t sheet, std::uint64_t w, std::uint64_t h,
               std::vector<std::size_t> neighbours = {}, std::int64_t elongation = 0) {
  FreeRegion g;
  g.id = id;
  g.sheet_index = sheet;
  g.width = w;
  g.height = h;
  g.adjacent_parts = std::move(neighbours);
  g.elongation = elongation;
  return g;
}

// Parts placed one per sheet, as listed.
LayoutAnalysis analysis_of(std::vector<SheetAnalysis> sheets, std::size_t parts) {
  LayoutAnalysis a;
  a.parts.resize(parts);
  // There is one candidate list per part, so the tests can index it by instance even for parts
  // without an insertion.
  a.insertion_candidates.resize(parts);
  for (std::size_t p = 0; p < parts; ++p) a.parts[p].instance_index = p;
  // Parts take the sheet's own index, not its place in the list. This has to run before the sheets
  // are moved into the analysis below.
  for (const SheetAnalysis& s : sheets)
    for (std::size_t p : s.part_instances) a.parts[p].sheet = s.sheet_index;
  a.sheets = std::move(sheets);
  return a;
}

// Keeps the relative order, so comparing the result with a list also checks the ranking within the
// kind.
std::vector<EdgeCandidate> of_kind(const std::vector<EdgeCandidate>& all, EdgeKind kind) {
  std::vector<EdgeCandidate> out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out), [&](const EdgeCandidate& e) { return e.kind == kind; });
  return out;
}

// The meaning of a, b and c depends on the kind: part, sheet and gap for GapFit; part, source
// sheet and target sheet for Ejection; two parts for Contact and CutAlignment; part and stock
// index for SmallerStock; the part alone for Promote. The score comes before the flag here so that
// the flag and size codes can be left out.
EdgeCandidate expected(EdgeKind kind, std::uint64_t a, std::uint64_t b, std::uint64_t c, std::int64_t score,
                       std::uint8_t flag = 0, std::uint16_t w = 0, std::uint16_t h = 0) {
  return EdgeCandidate{kind, flag, w, h, a, b, c, score};
}

TEST(EdgeCandidates, GapFitsAndEjectionsFollowGapsAndSheetUtilisation) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 10, 10, 3)}));
  ASSERT_TRUE(problem);
  LayoutAnalysis a = analysis_of({sheet(0, 650000, {0}), sheet(1, 649999, {1}), sheet(2, 900000, {2})}, 3);
  a.free_regions = {gap(7, 2, 300, 20)};
  // Gap 99 does not exist, so the second insertion is dropped although its fill of 9000 is the
  // higher one.
  a.insertion_candidates[0] = {insertion(2, 7, 4000, -1), insertion(2, 99, 9000)};
  a.insertion_candidates[1] = {insertion(2, 7, 8000), insertion(2, 7, 800)};  // the same fit twice
  a.insertion_candidates[2] = {insertion(0, 99, 9000)};                       // its gap is unknown
  const auto all = edge_alignment_candidates(*problem, a, 24);
  // A gap fit carries the coded size of its gap, 300 by 20, not the size of the part.
  const std::uint16_t w = size_code(300), h = size_code(20);
  // The fill enters as fill / 40: 4000 gives 100 and 8000 gives 200. Part 0 still ranks first
  // because its level of -1 adds 50000. The repeated fit of part 1 appears once, with the higher
  // fill.
  EXPECT_EQ(of_kind(all, EdgeKind::GapFit),
            (std::vector<EdgeCandidate>{expected(EdgeKind::GapFit, 0, 2, 7, 50000 + 100 + 8000, 0, w, h),
                                        expected(EdgeKind::GapFit, 1, 2, 7, 200 + 8000, 0, w, h)}));
  // Sheet 0 at exactly 650000 ppm is never ejected from; sheet 1 at 649999 is.
  EXPECT_EQ(of_kind(all, EdgeKind::Ejection),
            std::vector<EdgeCandidate>{expected(EdgeKind::Ejection, 1, 1, 2, 200 + 12000)});

  // Without gaps there are neither fits nor ejections.
  a.free_regions.clear();
  const auto without = edge_alignment_candidates(*problem, a, 24);
  EXPECT_TRUE(of_kind(without, EdgeKind::GapFit).empty());
  EXPECT_TRUE(of_kind(without, EdgeKind::Ejection).empty());
}

TEST(EdgeCandidates, ContactsAlignmentsAndPromotions) {
  NestingProjectWire p = project({stock("s", 100, 100)}, {part("A", 100, 50, 4)});
  // The kerf sets the limit for shared cuts: two kerfs make 4, so the two contacts below lie on
  // either side of it.
  p.kerf = 2;
  auto problem = make_problem(std::move(p));
  ASSERT_TRUE(problem);
  // Two sheets of equal lowest utilisation: the later one's parts are promoted.
  LayoutAnalysis a = analysis_of({sheet(0, 500000, {0, 1}, 0), sheet(1, 500000, {3, 2}, 3)}, 4);
  // The fourth field is the distance between the parts, 4 here and 5 in the next contact. Stacked
  // contacts yield flag 1 and side by side ones flag 0.
  PartContact flush{0, 1, 100, 4, 100, 2000, 0, ContactKind::Stacked};
  PartContact apart{2, 3, 100, 5, 0, 0, 0, ContactKind::SideBySide};
  a.contacts = {flush, apart};
  // Only the first gap is elongated enough to promote its neighbours. Parts 2 and 3 get a
  // candidate from it, while part 0, third in the list, gets none.
  a.free_regions = {gap(1, 0, 100, 5, {2, 3, 0}, 950000), gap(2, 0, 100, 5, {}, 800000)};
  // A Promote flag tells the reason: 2 for a neighbour of an elongated gap, 1 for the opener of
  // the weakest sheet and 0 for another part on it. Parts 2 and 3 qualify both ways and so appear
  // twice.
  const auto all = edge_alignment_candidates(*problem, a, 24);
  EXPECT_EQ(of_kind(all, EdgeKind::Contact),
            (std::vector<EdgeCandidate>{expected(EdgeKind::Contact, 0, 1, 0, 10 - 0 - 2 + 4500, 1),
                                        expected(EdgeKind::Contact, 2, 3, 0, 0 - 0 - 0 + 4500, 0)}));
  // Only the pair within two kerfs (4) may share a cut.
  EXPECT_EQ(of_kind(all, EdgeKind::CutAlignment),
            std::vector<EdgeCandidate>{expected(EdgeKind::CutAlignment, 0, 1, 0, 20 + 5500, 1)});
  // Gap neighbours of the elongated gap (1900 + 2500) rank above the weakest sheet's parts (5 + 2000 - 16 k).
  EXPECT_EQ(of_kind(all, EdgeKind::Promote),
            (std::vector<EdgeCandidate>{expected(EdgeKind::Promote, 2, 0, 0, 4400, 2),
                                        expected(EdgeKind::Promote, 3, 0, 0, 4400, 2),
                                        expected(EdgeKind::Promote, 3, 0, 0, 2005, 1),
                                        expected(EdgeKind::Promote, 2, 0, 0, 1989, 0)}));
  EXPECT_TRUE(of_kind(all, EdgeKind::SmallerStock).empty());  // a single stock type
}

TEST(EdgeCandidates, SmallerStockForAnOpenerThatFits) {
  PartType a = part("A", 40, 40, 2);
  PartType turned = part("T", 80, 30, 1, true);
  turned.grain_direction = GrainDirection::AlongWidth;
  // At 40 by 90 this stock is just wide enough for A, and takes T only as 30 by 80.
  StockSheetType narrow = stock("n", 40, 90);
  narrow.grain_direction = GrainDirection::AlongHeight;
  auto problem = make_problem(project({stock("s", 100, 100), stock("t", 50, 50), stock("same", 50, 200), narrow},
                                      {a, turned}));
  ASSERT_TRUE(problem);
  // Both sheets use stock "s" and the openers are instances 0 and 2, the first A and the only T;
  // instance 1 lies on no sheet. Only openers are expected to get a candidate.
  LayoutAnalysis an = analysis_of({sheet(0, 100, {0}, 0), sheet(1, 100, {2}, 2)}, 3);
  // The leading 7 and 6 follow the area saved against the 10000 of "s": "t" saves 7500 and "n"
  // saves 6400. The second value of a candidate is the position in the stock list, 1 for "t" and 3
  // for "n".
  const auto all = of_kind(edge_alignment_candidates(*problem, an, 24), EdgeKind::SmallerStock);
  // A fits "t" (area 2500 of 10000) and "n" upright; "same" has equal area; T fits "n" only turned,
  // which its grain allows against the stock's crossing grain.
  EXPECT_EQ(all, (std::vector<EdgeCandidate>{expected(EdgeKind::SmallerStock, 0, 1, 0, 7 + 10000),
                                             expected(EdgeKind::SmallerStock, 0, 3, 0, 6 + 10000),
                                             expected(EdgeKind::SmallerStock, 2, 3, 0, 6 + 10000)}));
}

TEST(EdgeCandidates, KindCapsLeaveRoomForOtherKinds) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 10, 10, 10)}));
  ASSERT_TRUE(problem);
  LayoutAnalysis a = analysis_of({sheet(0, 900000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0)}, 10);
  a.free_regions = {gap(3, 0, 50, 50)};
  // Nine parts have a fit, one more than a limit of 9 lets through for this kind, so the cap at 8
  // becomes visible.
  for (std::size_t p = 0; p < 9; ++p) a.insertion_candidates[p] = {insertion(0, 3, 1000, -1)};
  const auto nine = edge_alignment_candidates(*problem, a, 9);
  ASSERT_EQ(nine.size(), 9u);
  EXPECT_EQ(of_kind(nine, EdgeKind::GapFit).size(), 8u);
  // The ninth place goes to another kind: part 0 as opener of its sheet, hence flag 1.
  EXPECT_EQ(nine.back(), expected(EdgeKind::Promote, 0, 0, 0, 2000, 1));
  // The overall limit still holds when it is smaller than the cap per kind.
  EXPECT_EQ(edge_alignment_candidates(*problem, a, 3).size(), 3u);
}

TEST(EdgeCandidates, NeighbourhoodRecordsRoundTripThroughTheAnalysis) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 10, 10, 3)}));
  ASSERT_TRUE(problem);
  LayoutAnalysis a = analysis_of({sheet(0, 100, {0}), sheet(1, 100, {1, 2})}, 3);
  // The two gaps differ in size and therefore in their size codes, so an edge restored with the
  // wrong gap would not compare equal.
  a.free_regions = {gap(5, 1, 30, 30), gap(6, 1, 60, 60)};
  a.insertion_candidates[0] = {insertion(1, 5, 100), insertion(1, 6, 200)};
  for (const EdgeCandidate& e : edge_alignment_candidates(*problem, a, 24)) {
    // The analysis is passed in for the way back, so a record has to be read with the same
    // analysis it was made from.
    const auto back = from_neighbourhood_candidate(to_neighbourhood_candidate(e), a);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, e);
  }
}

TEST(GuidedMoves, MovesOfEachCandidateKind) {
  auto problem = make_problem(project({stock("s", 100, 100), stock("t", 50, 50)}, {part("A", 100, 20, 7, true)}));
  ASSERT_TRUE(problem);
  const auto& parts = problem->parts();
  LayoutState s = plain_state(*problem);
  LayoutAnalysis a = analysis_of({sheet(0, 100, {0, 1, 2, 3, 4, 5, 6})}, 7);
  a.free_regions = {gap(4, 0, 30, 10, {5, 6, 1})};
  // Part 2 has two fits in gap 4, one on sheet 1 and one on sheet 0. The GapFit below must pick
  // the second with fill 8000, the Ejection to sheet 1 the first with fill 5000.
  a.insertion_candidates[2] = {insertion(1, 4, 5000, 1), insertion(0, 4, 8000)};

  // A contact whose parts are the only ones in the order gives no block move.
  LayoutState pair = s;
  pair.order = {3, 1};
  // A move candidate is the move, its priority and its class. Flag 1, a stacked contact, turns
  // into Side::Bottom.
  EXPECT_EQ(moves_from_edge_candidate(pair, expected(EdgeKind::Contact, 1, 3, 0, 0, 1), a, parts),
            (std::vector<MoveCandidate>{{seq::PlaceAdjacent{3, 1, false, Side::Bottom}, 14000, 2}}));
  // With seven parts in the order there is room to shift the pair, so the block move comes last in
  // the list.
  EXPECT_EQ(moves_from_edge_candidate(s, expected(EdgeKind::Contact, 0, 3, 0, 0, 0), a, parts).back(),
            (MoveCandidate{seq::RelocateContactBlock{0, 3, 1}, 13000, 3}));

  // The 200 is the fill 8000 / 40. Gap 4 lists neighbours 5, 6 and 1, but only the first two get a
  // PlaceAdjacent, and the first also goes into the TargetGap move.
  EXPECT_EQ(moves_from_edge_candidate(s, expected(EdgeKind::GapFit, 2, 0, 4, 0), a, parts),
            (std::vector<MoveCandidate>{{seq::TargetGap{2, 0, 4, 40, 10, false, 5}, 200 + 20000, 0},
                                        {seq::PlaceAdjacent{2, 5, false, Side::Bottom}, 80 + 12000, 2},
                                        {seq::PlaceAdjacent{2, 6, false, Side::Bottom}, 80 + 12000, 2}}));
  // With flag 1 neither insertion of part 2 matches the fit asked for, so there is nothing to
  // build a move from.
  EXPECT_TRUE(moves_from_edge_candidate(s, expected(EdgeKind::GapFit, 2, 0, 4, 0, 1), a, parts).empty());
  // Here 125 is 5000 / 40, taken from the fit on sheet 1. The list is not sorted by priority: the
  // ejection at 28100 stands ahead of the gap move at 30125.
  EXPECT_EQ(moves_from_edge_candidate(s, expected(EdgeKind::Ejection, 2, 0, 1, 0), a, parts),
            (std::vector<MoveCandidate>{{seq::EjectFromSheet{2, 0, 1, 5}, 100 + 28000, 1},
                                        {seq::TargetGap{2, 1, 4, 40, 10, false, 5}, 125 + 30000, 0}}));
  // Either part may be aligned to the other; the second direction is offered 500 lower.
  EXPECT_EQ(moves_from_edge_candidate(s, expected(EdgeKind::CutAlignment, 1, 2, 0, 0, 1), a, parts),
            (std::vector<MoveCandidate>{{seq::AlignCut{2, 1, Axis::Vertical}, 16000, 2},
                                        {seq::AlignCut{1, 2, Axis::Vertical}, 15500, 2}}));

  // The stock type already preferred first gives nothing.
  EXPECT_TRUE(moves_from_edge_candidate(s, expected(EdgeKind::SmallerStock, 0, 0, 0, 0), a, parts).empty());
  EXPECT_EQ(moves_from_edge_candidate(s, expected(EdgeKind::SmallerStock, 0, 1, 0, 0), a, parts),
            (std::vector<MoveCandidate>{{seq::SwapStockPreference{0, 1}, 2 + 18000, 4}}));

  // A part beside an elongated gap goes to the middle of an order of 7.
  s.order = {6, 5, 4, 3, 2, 1, 0};
  // Relocate takes positions in the order, not part indices: part 1 stands at position 5 of the
  // reversed order, and 7 / 2 gives the target 3. ToggleRotation names the part itself.
  EXPECT_EQ(moves_from_edge_candidate(s, expected(EdgeKind::Promote, 1, 0, 0, 0, 2), a, parts),
            (std::vector<MoveCandidate>{{seq::Relocate{5, 3}, 2 + 4000, 6}, {seq::ToggleRotation{1}, 2 + 3500, 5}}));
}

// The move depends on n alone, so two calls with the same n make duplicates whatever their class
// and priority are.
MoveCandidate in_class(std::uint64_t n, std::uint8_t cls, std::int64_t priority) {
  return MoveCandidate{seq::Swap{n, n + 100}, priority, cls};
}

TEST(GuidedMoves, SelectionSpreadsOverClassesWithinQuotas) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 10, 10, 4)}));
  ASSERT_TRUE(problem);
  const LayoutState s = plain_state(*problem);
  const LayoutAnalysis a = analysis_of({sheet(0, 100, {0, 1, 2, 3})}, 4);

  const GuidedSelection empty = select_guided_moves(s, a, {}, 8);
  EXPECT_TRUE(empty.selected.empty());
  EXPECT_EQ(empty.examined + empty.rejected, 0u);

  std::vector<MoveCandidate> many;
  // Priorities fall from 50000, so the first entry is the best of class 0.
  for (std::uint64_t i = 0; i < 20; ++i) many.push_back(in_class(i, 0, 50000 - static_cast<std::int64_t>(i)));
  for (std::uint64_t i = 0; i < 5; ++i) {
    many.push_back(in_class(100 + i, 2, 1000));
    many.push_back(in_class(200 + i, 3, 1000));
    many.push_back(in_class(300 + i, 5, 1000));
  }
  many.push_back(in_class(0, 6, 99999));  // repeats the first move: rejected, the first kept
  const GuidedSelection r = select_guided_moves(s, a, many, 8);
  // Duplicates count as examined too: 20 + 15 + 1 = 36.
  EXPECT_EQ(r.examined, many.size());
  EXPECT_EQ(r.rejected, 1u);
  // The quotas add up to 2 + 2 + 2 + 1 = 7 although 8 were asked for and more moves were on offer,
  // so a free place does not lift a class above its quota.
  std::array<std::size_t, 8> per_class{};
  for (const MoveCandidate& m : r.selected) ++per_class[move_class_of(m)];
  EXPECT_EQ(per_class[0], 2u);  // max(8 / 3, 2)
  EXPECT_EQ(per_class[2], 2u);  // 8 / 4
  EXPECT_EQ(per_class[3], 2u);
  EXPECT_EQ(per_class[5], 1u);
  // The only class 6 move was the duplicate; its priority of 99999 does not let it replace the
  // earlier one.
  EXPECT_EQ(per_class[6], 0u);
  EXPECT_EQ(r.selected.front(), many.front());  // class 1 is empty, so class 0 leads
}

TEST(GuidedMoves, ScreeningDropsMovesThatChangeNothingOrReadOutsideTheState) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 10, 10, 4)}));
  ASSERT_TRUE(problem);
  LayoutState s = plain_state(*problem);  // order 0 1 2 3
  // Part 1 already follows part 0 in the order and sits at its right, which makes some of the
  // moves below a repetition of the present state.
  s.directives[1] = PlacementDirective::adjacent(0, Side::Right);
  LayoutAnalysis a = analysis_of({sheet(0, 100, {0, 1}), sheet(1, 100, {2, 3})}, 4);
  // This is the only insertion in the analysis, so gap moves, ejections and chains can succeed
  // only for part 2 going to sheet 0.
  a.insertion_candidates[2] = {insertion(0, 9, 10)};
  struct Case {
    SequenceMove move;
    bool kept;
  };
  // Moves are dropped for three reasons. Some change nothing: a horizontal cut alignment of 1 with
  // 0 equals its Right directive, and block 1, 2 already starts at position 1. Some name a part
  // outside 0 to 3, or a part as its own partner. Others contradict the analysis: part 2 lies on
  // sheet 1, not 0, and part 3 has no insertion.
  const Case cases[] = {
      {seq::PlaceAdjacent{1, 0, false, Side::Right}, false},  // already behind its partner, same directive
      {seq::PlaceAdjacent{1, 0, false, Side::Bottom}, true},
      {seq::PlaceAdjacent{2, 0, false, Side::Right}, true},
      {seq::PlaceAdjacent{2, 2, false, Side::Right}, false},
      {seq::PlaceAdjacent{9, 0, false, Side::Right}, false},
      {seq::TargetGap{2, 0, 9, 0, 0, false, std::nullopt}, true},
      {seq::TargetGap{2, 0, 9, 0, 0, true, std::nullopt}, false},
      {seq::TargetGap{99, 0, 9, 0, 0, false, std::nullopt}, false},
      {seq::EjectFromSheet{2, 1, 0, std::nullopt}, true},
      {seq::EjectFromSheet{2, 0, 0, std::nullopt}, false},
      {seq::EjectFromSheet{3, 1, 0, std::nullopt}, false},
      {seq::AlignCut{1, 0, Axis::Horizontal}, false},
      {seq::AlignCut{1, 0, Axis::Vertical}, true},
      {seq::AlignCut{1, 7, Axis::Horizontal}, false},
      {seq::RelocateContactBlock{1, 2, 1}, false},
      {seq::RelocateContactBlock{1, 2, 3}, true},
      {seq::EjectionChain{2, 3, 0, std::nullopt}, true},
      {seq::EjectionChain{3, 2, 0, std::nullopt}, false},
  };
  for (const Case& c : cases) {
    // Each move is screened alone, so neither a class quota nor duplicate removal can be the
    // reason for its loss.
    const GuidedSelection r = select_guided_moves(s, a, {MoveCandidate{c.move, 0, 2}}, 8);
    EXPECT_EQ(r.selected.size(), c.kept ? 1u : 0u) << format_sequence_move(c.move);
  }
}

// Returns null when the build fails, so callers must test the pointer before they use it.
std::unique_ptr<LayoutProblem> native_problem(NestingProjectWire p) {
  auto built = build_layout_problem(std::move(p), StopToken{}, nullptr, true, false,
                                    WasteOptimization{WasteObjective::MinimumMaterial, 10, 10});
  return built ? std::move(*built) : nullptr;
}

TEST(GuidedPath, GeometryAwareProblemsSearchWithEdgeCandidates) {
  // Guillotine cuts keep the sheet-plan moves out, so the local search takes the geometry moves.
  NestingProjectWire p =
      project({stock("s", 100, 100), stock("t", 60, 60)}, {part("A", 45, 30, 5, true), part("B", 30, 20, 4)});
  // The flag has to be set before the project is moved into the build.
  p.machine.require_guillotine = true;
  auto problem = native_problem(std::move(p));
  ASSERT_TRUE(problem);
  const LayoutState s = plain_state(*problem);
  auto analysis = layout_analysis_of(*problem, s);
  ASSERT_TRUE(analysis);

  std::vector<NeighbourhoodCandidate> neighbourhood;
  layout_problem_neighbourhood(*problem, s, neighbourhood);
  ASSERT_FALSE(neighbourhood.empty());
  EXPECT_LE(neighbourhood.size(), 24u);
  std::vector<NeighbourhoodCandidate> expected_candidates;
  // The limit of 24 matches the bound checked above; with another limit the two lists could differ
  // in length.
  for (const EdgeCandidate& e : edge_alignment_candidates(*problem, *analysis, 24))
    expected_candidates.push_back(to_neighbourhood_candidate(e));
  // Equality covers the order as well, so the neighbourhood must keep the ranking of the edge
  // candidates.
  EXPECT_EQ(neighbourhood, expected_candidates);

  // Expanding without a candidate: screened guided moves first, then at most four plain ones.
  std::vector<ScoredMove> moves;
  layout_problem_candidate_moves(*problem, s, nullptr, moves);
  ASSERT_FALSE(moves.empty());
  // The first local move marks the end of the guided ones. If there is none, the search returns
  // the end and every move counts as guided.
  const auto first_local = std::find_if(moves.begin(), moves.end(),
                                        [](const ScoredMove& m) { return m.op == OperatorKind::local(); });
  const std::size_t guided = static_cast<std::size_t>(first_local - moves.begin());
  EXPECT_GT(guided, 0u);
  EXPECT_LE(guided, 8u);
  EXPECT_LE(moves.size() - guided, 4u);
  // Nothing guided may follow the first local move; otherwise the count taken from its position
  // would be too low.
  EXPECT_TRUE(std::all_of(first_local, moves.end(), [](const ScoredMove& m) { return m.op == OperatorKind::local(); }));
  // The counters add up over the life of the problem, so these two checks must come before the
  // loop below, which expands further candidates.
  EXPECT_EQ(layout_count(*problem, LayoutCounter::guided_move_batches), 1u);
  // Each shortlisted move must reach the output, so none is lost between selection and scoring.
  EXPECT_EQ(layout_count(*problem, LayoutCounter::shortlisted_moves), guided);

  // Each neighbourhood candidate expands into its own guided moves.
  for (const NeighbourhoodCandidate& c : neighbourhood) {
    std::vector<ScoredMove> own;
    layout_problem_candidate_moves(*problem, s, &c, own);
    const auto generated = sequence_move_generator(s, c, *analysis, problem->parts());
    // Only containment is checked: screening and quotas may drop generated moves, but expansion
    // must not invent guided ones. Moves with another operator are skipped, as they do not come
    // from the candidate.
    for (const ScoredMove& m : own) {
      if (m.op != OperatorKind::guided()) continue;
      EXPECT_TRUE(std::any_of(generated.begin(), generated.end(),
                              [&](const MoveCandidate& g) { return g.move == m.move; }))
          << format_sequence_move(m.move);
    }
  }

  // The perturbation draws mostly screened geometry moves and stays reproducible.
  std::uint64_t x = 777, y = 777;
  // The generator state is passed by reference and advanced, so each run needs its own copy of the
  // seed.
  const PerturbResult p1 = layout_problem_perturb(*problem, s, 12, x);
  const PerturbResult p2 = layout_problem_perturb(*problem, s, 12, y);
  EXPECT_EQ(p1.state, p2.state);
  // Equal end states show that both runs drew the same random numbers, not just that they reached
  // the same layout.
  EXPECT_EQ(x, y);
  // Each of the 12 steps is counted once, as applied or as rejected.
  EXPECT_EQ(p1.applied + p1.rejected, 12u);

  // The expansions above may already have raised this counter, so the search is judged by the
  // increase and not by the total.
  const std::uint64_t before = layout_count(*problem, LayoutCounter::targeted_moves_generated);
  const LocalSearchOutcome searched = layout_problem_local_search(*problem, s, {true, 20, true}, 1);
  EXPECT_GT(searched.evaluations, 0u);
  EXPECT_GT(layout_count(*problem, LayoutCounter::targeted_moves_generated), before);
}

}  // namespace
}  // namespace nesting::rect_refined
