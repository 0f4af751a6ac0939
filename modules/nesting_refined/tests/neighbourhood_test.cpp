// Neighbourhood candidates, their expansion into scored moves, the plain move
// lists and the perturbation of layout states.
#include "layout/neighbourhood.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.hpp"
#include "layout/evaluation.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;
using refined::OperatorKind;

// Builds a problem with the native flag set and takes ownership of the project. A failed build
// comes back as null, so a test has to assert the pointer before it dereferences it.
std::unique_ptr<LayoutProblem> native_problem(NestingProjectWire p) {
  auto built = build_layout_problem(std::move(p), StopToken{}, nullptr, true, false,
                                    WasteOptimization{WasteObjective::MinimumMaterial, 10, 10});
  return built ? std::move(*built) : nullptr;
}

// The type string serves as both the type id and the label, so it is copied twice while the
// instance id is moved. The sheet and stock are not set here, because they belong to the
// SheetLayout that holds the placement.
Placement placed(std::string id, std::string type, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) {
  Placement p;
  p.part_instance_id = std::move(id);
  p.part_type_id = type;
  p.label = type;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  return p;
}

bool contains(const std::vector<SequenceMove>& moves, const SequenceMove& m) {
  return std::find(moves.begin(), moves.end(), m) != moves.end();
}

TEST(FallbackSequenceMoves, DecoderChangesSkipTheCurrentDecoder) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 10, 10, 4)}));
  ASSERT_TRUE(problem);
  LayoutState s = plain_state(*problem);
  // The decoder is set explicitly so that the test knows which single change has to be absent,
  // whatever plain_state picks.
  s.decoder = DecoderKind::SkylineBottomLeft;
  const auto moves = fallback_sequence_moves(*problem, s, 64);
  EXPECT_TRUE(contains(moves, seq::ChangeDecoder{DecoderKind::MaxRectsBssf}));
  EXPECT_TRUE(contains(moves, seq::ChangeDecoder{DecoderKind::GuillotineBssf}));
  EXPECT_FALSE(contains(moves, seq::ChangeDecoder{DecoderKind::SkylineBottomLeft}));
  // The last argument is an upper bound on the list length, so a limit of 3 must cut the list that
  // was longer under 64.
  EXPECT_LE(fallback_sequence_moves(*problem, s, 3).size(), 3u);
}

TEST(FallbackSequenceMoves, TwoPartsGiveNoBlocksOfThree) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 10, 10, 2)}));
  ASSERT_TRUE(problem);
  for (const SequenceMove& m : fallback_sequence_moves(*problem, plain_state(*problem), 64)) {
    // get_if gives null for the other move kinds, which pass unchecked. Only block moves are held
    // to length 2, since a block of three cannot exist in an order of two parts.
    const auto* block = std::get_if<seq::RelocateBlock>(&m);
    EXPECT_TRUE(block == nullptr || block->length == 2) << format_sequence_move(m);
  }
}

TEST(FallbackCandidates, NarrowGapScoresBothParts) {
  NestingProjectWire p = project({stock("s", 200, 100)}, {part("A", 30, 40), part("B", 60, 40)});
  p.kerf = 3;
  auto problem = make_problem(std::move(p));
  ASSERT_TRUE(problem);
  SheetLayout sheet;
  sheet.stock_type_id = "s";
  sheet.width = 200;
  sheet.height = 100;
  // A ends at x = 30 and B starts at x = 35, so the gap is 5. That is wider than the kerf of 3,
  // which keeps the layout valid, yet narrow enough to count as pressure on both neighbours.
  sheet.placements = {placed("A#1", "A", 0, 0, 30, 40), placed("B#1", "B", 35, 0, 60, 40)};
  LayoutState s = plain_state(*problem);
  s.physical_layout = std::make_shared<const std::vector<SheetLayout>>(std::vector<SheetLayout>{sheet});
  // Evaluating first makes a rejected fixture fail here, not later as a candidate that cannot be
  // found.
  ASSERT_TRUE(layout_problem_evaluate(*problem, s).layout);
  const auto candidates = fallback_candidates(*problem, s);
  // Gap 5 along x, size min(30, 60) = 30: t = 10, g = 5 - 3 = 2, score 10 - 2 + 1 + 3500.
  for (std::uint64_t part : {0u, 1u})
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), FallbackCandidate{part, 2, 3509}), candidates.end())
        << part;
  // The opener of sheet 0 is no sheet-opening candidate.
  EXPECT_TRUE(std::none_of(candidates.begin(), candidates.end(), [](const auto& c) { return c.mode == 1; }));
}

// Both sheets hold one 40 x 40 part and two 20 x 20 parts, 1600 + 2 * 400 = 2400 of 10000 area
// units. Utilisation therefore ties, and only the tie rule can choose between the sheets.
TEST(WeakParts, EqualUtilisationTakesTheLaterSheetAndOrdersByArea) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 40, 40, 2), part("B", 20, 20, 4)}));
  ASSERT_TRUE(problem);
  SheetLayout first;
  first.stock_type_id = "s";
  first.width = first.height = 100;
  // The small B#1 is listed before the larger A#1, so placement order and area order differ and
  // the test can tell them apart.
  first.placements = {placed("B#1", "B", 0, 0, 20, 20), placed("A#1", "A", 20, 0, 40, 40),
                      placed("B#2", "B", 60, 0, 20, 20)};
  // The copy keeps the stock type and size. The sheet index and the stock instance must then
  // change, or both layouts would claim the same physical sheet.
  SheetLayout second = first;
  second.sheet_index = 1;
  second.stock_instance_index = 1;
  second.placements = {placed("B#3", "B", 0, 0, 20, 20), placed("A#2", "A", 20, 0, 40, 40),
                       placed("B#4", "B", 60, 0, 20, 20)};
  LayoutState s = plain_state(*problem);
  s.physical_layout = std::make_shared<const std::vector<SheetLayout>>(std::vector<SheetLayout>{first, second});
  ASSERT_TRUE(layout_problem_evaluate(*problem, s).layout);
  // Looks up part indices by instance id, so the expectations do not depend on how the problem
  // numbers its parts. The lookup is dereferenced unchecked, so the id must exist in the project.
  const auto index = [&](const char* id) { return *problem->part_index(id); };
  // A#2 leads with area 1600 although it is placed second. B#3 and B#4 tie at 400 and stay in that
  // order.
  EXPECT_EQ(weak_parts(*problem, s), (std::vector<std::uint64_t>{index("A#2"), index("B#3"), index("B#4")}));
  // The opener of the second sheet is a sheet-opening candidate.
  const auto candidates = fallback_candidates(*problem, s);
  // B#3 is the first placement of the second sheet, which makes it that sheet's opener.
  EXPECT_TRUE(std::any_of(candidates.begin(), candidates.end(),
                          [&](const FallbackCandidate& c) { return c.mode == 1 && c.part == index("B#3"); }));
}

TEST(CandidateMoves, PlainPathMovesOfAFallbackCandidate) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 10, 10, 4, true)}));
  ASSERT_TRUE(problem);
  const LayoutState s = plain_state(*problem);
  NeighbourhoodCandidate c;
  c.kind = CandidateKind::Fallback;
  // Taking the first part of the order puts the candidate at position 0, and the swap check below
  // relies on that.
  c.part = s.order[0];
  std::vector<ScoredMove> out;
  layout_problem_candidate_moves(*problem, s, &c, out);
  ASSERT_FALSE(out.empty());
  // The rotation toggle can only appear because the parts were declared rotatable, and it comes
  // ahead of the order moves.
  EXPECT_EQ(out[0].move, SequenceMove{seq::ToggleRotation{c.part}});
  EXPECT_EQ(out[1].move, (SequenceMove{seq::Relocate{0, 0}}));
  for (const ScoredMove& m : out) {
    EXPECT_EQ(m.op, OperatorKind::guided());
    // Reads as an implication: a swap whose left position is 0 must have right position 1. Swaps
    // that start elsewhere and moves of other kinds pass.
    const auto* swap = std::get_if<seq::Swap>(&m.move);
    EXPECT_TRUE(swap == nullptr || swap->left != 0 || swap->right == 1) << format_sequence_move(m.move);
  }
  // The counter goes up once for the whole call, not once for each move produced.
  EXPECT_EQ(layout_count(*problem, LayoutCounter::guided_move_batches), 1u);

  // Any other candidate kind yields nothing on the plain path; no candidate yields local moves.
  c.kind = CandidateKind::ContactPair;
  // Without clearing, the guided moves from the first call would make the emptiness check
  // meaningless.
  out.clear();
  layout_problem_candidate_moves(*problem, s, &c, out);
  EXPECT_TRUE(out.empty());
  layout_problem_candidate_moves(*problem, s, nullptr, out);
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](const ScoredMove& m) { return m.op == OperatorKind::local(); }));
}

TEST(ExpandCandidate, RebuildAdapters) {
  std::vector<PartType> parts{part("A", 20, 20, 8)};
  auto one_stock = native_problem(project({stock("s", 100, 100)}, parts));
  auto two_stocks = native_problem(project({stock("s", 100, 100), stock("t", 80, 80)}, parts));
  auto plain = make_problem(project({stock("s", 100, 100)}, parts));
  ASSERT_TRUE(one_stock && two_stocks && plain);
  // These values feed the expected suffix and beam width below, so changing one means recomputing
  // both.
  const ExpansionContext ctx{1, 3, 2, 1};
  struct Case {
    const LayoutProblem* problem;
    std::uint16_t index;
    std::size_t expected;
  };
  // Rebuilding everything yields nothing with two stock types and four moves with one. The suffix
  // rebuild does work with two stock types, but yields nothing on a problem built without the
  // native flag.
  for (const Case& c : {Case{two_stocks.get(), kRebuildAllAdapter, 0}, Case{one_stock.get(), kRebuildAllAdapter, 4},
                        Case{two_stocks.get(), kRebuildSuffixAdapter, 4}, Case{plain.get(), kRebuildSuffixAdapter, 0}}) {
    std::vector<ScoredMove> out;
    layout_problem_expand_candidate(*c.problem, plain_state(*c.problem), OperatorKind::adapter(c.index), nullptr, out,
                                    ctx);
    // The size is asserted before the loop because the checks on each move depend on its position
    // in the list.
    ASSERT_EQ(out.size(), c.expected) << c.index;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto& rebuild = std::get<plan::Rebuild>(std::get<seq::Geometry>(out[i].move).plan);
      // For the suffix adapter this is 6 % 5 + 1 = 2. The added 1 keeps a suffix from being 0, the
      // value that marks a full rebuild.
      EXPECT_EQ(rebuild.suffix, c.index == kRebuildAllAdapter ? 0u : (3u + 2u + 1u) % 5 + 1);
      EXPECT_EQ(rebuild.choice.beam_width, 4u);  // entry (1 + 3 / 2) mod 6 of 1, 2, 4, ...
      EXPECT_TRUE(rebuild.choice.reduce_sheets);
      // The axis alternates with i while patterns switches on from i = 2, so the four moves cover
      // each pairing of the two settings exactly once.
      EXPECT_EQ(rebuild.choice.axis, i % 2);
      EXPECT_EQ(rebuild.choice.patterns, i >= 2);
      EXPECT_EQ(out[i].score, 10000);
      EXPECT_EQ(out[i].op, OperatorKind::adapter(c.index));
    }
  }
}

TEST(ExpandCandidate, SheetPlanAdaptersKeepTheirOwnProposals) {
  // At most 3 * 3 = 9 parts of 30 x 30 fit on one 100 x 100 sheet, so twelve parts need at least
  // two sheets.
  auto problem = native_problem(project({stock("s", 100, 100)}, {part("A", 30, 30, 12)}));
  ASSERT_TRUE(problem);
  const LayoutState s = plain_state(*problem);
  for (std::uint16_t index : {kCompactAdapter, kRepackAdapter, kEvacuateAdapter}) {
    std::vector<ScoredMove> out;
    layout_problem_expand_candidate(*problem, s, OperatorKind::adapter(index), nullptr, out, {});
    EXPECT_FALSE(out.empty()) << index;
    for (const ScoredMove& m : out) {
      const SheetPlanMove& plan = std::get<seq::Geometry>(m.move).plan;
      // The checks use the position of the alternative in the SheetPlanMove variant: 1 for
      // compact, 2 or 3 for repack, 4 or 5 for evacuate. Reordering the variant's alternatives
      // would break them.
      const std::size_t kind = plan.index();
      EXPECT_TRUE(index == kCompactAdapter ? kind == 1 : index == kRepackAdapter ? (kind == 2 || kind == 3)
                                                                                : (kind == 4 || kind == 5))
          << format_sequence_move(m.move);
    }
  }
}

TEST(Neighbourhood, SmallProblemGetsFallbackCandidatesOnly) {
  // Two 60 x 60 parts cannot share a 100 x 100 sheet, since 60 + 60 exceeds 100 on either axis, so
  // the state spans more than one sheet.
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 60, 60, 2), part("B", 30, 30, 4)}));
  ASSERT_TRUE(problem);
  std::vector<NeighbourhoodCandidate> out;
  layout_problem_neighbourhood(*problem, plain_state(*problem), out);
  ASSERT_FALSE(out.empty());
  EXPECT_LE(out.size(), 24u);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](const auto& c) { return c.kind == CandidateKind::Fallback; }));
  EXPECT_EQ(layout_count(*problem, LayoutCounter::fallback_edges), out.size());
  // The three reasons for a candidate must add up to the list size, so each candidate is counted
  // under exactly one of them.
  EXPECT_EQ(layout_count(*problem, LayoutCounter::weak_sheet_edges) + layout_count(*problem, LayoutCounter::sheet_opening_edges) +
                layout_count(*problem, LayoutCounter::gap_pressure_edges),
            out.size());
}

TEST(Perturb, StrengthZeroAndOnePartOrders) {
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 10, 10, 1)}));
  ASSERT_TRUE(problem);
  const LayoutState s = plain_state(*problem);
  std::uint64_t rng = 99;
  // Strength 0 must leave both the state and the generator untouched, because a consumed random
  // number would shift later draws.
  PerturbResult none = layout_problem_perturb(*problem, s, 0, rng);
  EXPECT_EQ(none.state, s);
  EXPECT_EQ(none.applied + none.rejected, 0u);
  EXPECT_EQ(rng, 99u);

  // With one part only decoder changes can apply; every order move is rejected.
  PerturbResult r = layout_problem_perturb(*problem, s, 40, rng);
  // Strength counts attempts, not successes, so applied and rejected moves together make 40.
  EXPECT_EQ(r.applied + r.rejected, 40u);
  EXPECT_GT(r.rejected, 0u);
  EXPECT_EQ(r.state.order, s.order);
  // The counter can equal this one result only because the earlier call with strength 0 rejected
  // nothing.
  EXPECT_EQ(layout_count(*problem, LayoutCounter::perturb_moves_rejected), r.rejected);
}

TEST(Perturb, SameGeneratorSameState) {
  auto problem = make_problem(project({stock("s", 100, 100), stock("t", 50, 50)}, {part("A", 10, 20, 6, true)}));
  ASSERT_TRUE(problem);
  const LayoutState s = plain_state(*problem);
  // The generator state is passed by reference and advanced, so the two runs need separate
  // variables with equal seeds. Comparing them afterwards shows that both runs drew equally.
  std::uint64_t a = 12345, b = 12345;
  PerturbResult first = layout_problem_perturb(*problem, s, 10, a);
  PerturbResult second = layout_problem_perturb(*problem, s, 10, b);
  EXPECT_EQ(first.state, second.state);
  EXPECT_EQ(first.applied, second.applied);
  EXPECT_EQ(a, b);
  EXPECT_GT(first.applied, 0u);
  // Applied moves could in principle cancel each other out. The fixed seed makes the outcome
  // repeatable, so this check is stable.
  EXPECT_NE(first.state, s);
}

}  // namespace
}  // namespace nesting::rect_refined
