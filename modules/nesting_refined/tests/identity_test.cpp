// Fingerprints, signatures, elite keys, learning contexts, move keys and
// the distance of layout states.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.hpp"
#include "layout/distance.hpp"
#include "layout/evaluation.hpp"
#include "layout/hashing.hpp"
#include "layout/identity.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

// Instances 0 and 1 are the A squares, 2 to 4 the smaller B parts. Two 60x60 squares do not fit on
// one 100x100 sheet, so the plain order decodes to two sheets.
NestingProjectWire mixed() {
  return project({stock("s", 100, 100)}, {part("A", 60, 60, 2), part("B", 30, 20, 3, true)});
}

LayoutState undecodable(const LayoutProblem& problem) {
  LayoutState s = plain_state(problem);
  s.order[1] = s.order[0];  // repeats a part: never decodes
  return s;
}

LayoutState pinned(const LayoutProblem& problem, std::vector<SheetLayout> sheets) {
  LayoutState s = plain_state(problem);
  s.physical_layout = std::make_shared<const std::vector<SheetLayout>>(std::move(sheets));
  return s;
}

TEST(LayoutIdentity, FingerprintFollowsGenomeDecoderOrSheets) {
  auto problem = make_problem(mixed());
  ASSERT_TRUE(problem);
  LayoutState a = plain_state(*problem);
  LayoutState b = layout_problem_clone_state(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(layout_problem_fingerprint(a), layout_problem_fingerprint(b));
  b.decoder = DecoderKind::SkylineBottomLeft;
  EXPECT_NE(layout_problem_fingerprint(a), layout_problem_fingerprint(b));
  b = a;
  b.directives[3] = PlacementDirective::on_sheet(1);
  EXPECT_NE(layout_problem_fingerprint(a), layout_problem_fingerprint(b));
  // With placed sheets only the sheets count.
  const auto layout = layout_problem_evaluate(*problem, a).layout;
  ASSERT_TRUE(layout);
  LayoutState p = pinned(*problem, layout->sheets);
  LayoutState q = pinned(*problem, layout->sheets);
  std::reverse(q.order.begin(), q.order.end());
  q.decoder = DecoderKind::GuillotineBssf;
  EXPECT_EQ(layout_problem_fingerprint(p), layout_problem_fingerprint(q));
  // p holds exactly the sheets that a decodes to, yet the fingerprints differ: placed sheets and
  // the genome that leads to them are not treated as the same state.
  EXPECT_NE(layout_problem_fingerprint(p), layout_problem_fingerprint(a));
}

TEST(LayoutIdentity, PrefixSignatureCountsSheetsAndIgnoresPlacementOrder) {
  auto problem = make_problem(mixed());
  ASSERT_TRUE(problem);
  const LayoutState s = plain_state(*problem);
  const auto layout = layout_problem_evaluate(*problem, s).layout;
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->sheets.size(), 2u);
  // The requested count is clamped to the range from 1 to the number of sheets: 0 acts like 1, and
  // 99 acts like 2 in this layout.
  EXPECT_EQ(layout_problem_prefix_signature(*problem, s, 0), layout_problem_prefix_signature(*problem, s, 1));
  EXPECT_NE(layout_problem_prefix_signature(*problem, s, 1), layout_problem_prefix_signature(*problem, s, 2));
  EXPECT_EQ(layout_problem_prefix_signature(*problem, s, 2), layout_problem_prefix_signature(*problem, s, 99));
  auto sheets = layout->sheets;
  std::reverse(sheets[0].placements.begin(), sheets[0].placements.end());
  EXPECT_EQ(layout_problem_prefix_signature(*problem, pinned(*problem, layout->sheets), 2),
            layout_problem_prefix_signature(*problem, pinned(*problem, sheets), 2));
  // The undecodable signature is the complement of the order fold.
  const LayoutState bad = undecodable(*problem);
  EXPECT_NE(layout_problem_prefix_signature(*problem, bad, 1), layout_problem_prefix_signature(*problem, bad, 2));
}

TEST(LayoutIdentity, UndecodableStateHasNoEliteKeyAndOrderPairFeatures) {
  auto problem = make_problem(mixed());
  ASSERT_TRUE(problem);
  std::vector<std::uint64_t> key;
  layout_problem_elite_key(*problem, undecodable(*problem), key);
  EXPECT_TRUE(key.empty());
  std::vector<std::uint64_t> features;
  LayoutState bad = undecodable(*problem);
  bad.rotations[4] = 1;
  layout_problem_learning_context(*problem, bad, features);
  // Four order pairs, one rotation, the decoder, no stock pairs, no directives.
  ASSERT_EQ(features.size(), 6u);
  // Five parts in order form four adjacent pairs, marked by the top four bits. The other two
  // features carry a tag in the top byte: 0x30 with the turned instance 4 in the low bits, then
  // 0x38 for the decoder. One stock type alone forms no pair.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(features[i] >> 60, 2u);
  EXPECT_EQ(features[4], 4u | (std::uint64_t{0x30} << 56));
  EXPECT_EQ(features[5], std::uint64_t{0x38} << 56);

  layout_problem_elite_key(*problem, plain_state(*problem), key);
  ASSERT_EQ(key.size(), 5u);
  EXPECT_EQ(key[0], 2u);  // sheets
  const auto layout = layout_problem_evaluate(*problem, plain_state(*problem)).layout;
  // Parts per million divided by 10000 is a whole percentage with the fraction dropped, so 456789
  // would become 45 and layouts with nearly equal use share this word.
  EXPECT_EQ(key[1], layout->metrics.utilization_ppm / 10000);
}

TEST(LayoutIdentity, DecodedLearningContextHasSheetFeatures) {
  auto problem = make_problem(mixed());
  ASSERT_TRUE(problem);
  std::vector<std::uint64_t> features;
  layout_problem_learning_context(*problem, plain_state(*problem), features);
  const auto analysis = layout_analysis_of(*problem, plain_state(*problem));
  ASSERT_TRUE(analysis);
  EXPECT_EQ(analysis->sheets.size(), 2u);
  // One key per contact and per sheet, then the decoder; no rotations, stock pairs or directives.
  EXPECT_EQ(features.size(), analysis->contacts.size() + analysis->sheets.size() + 1);
  EXPECT_EQ(features.back(), std::uint64_t{0x38} << 56);
  // Each call above receives a newly built plain_state, so a single build shows that the analysis
  // is found again by the state's contents, not by its address.
  EXPECT_EQ(layout_count(*problem, LayoutCounter::packing_analysis_builds), 1u);
  layout_problem_learning_context(*problem, plain_state(*problem), features);
  EXPECT_EQ(layout_count(*problem, LayoutCounter::packing_analysis_builds), 1u);  // built once per evaluation
}

TEST(LayoutIdentity, PairSignatureAndQuantisation) {
  auto problem = make_problem(mixed());
  ASSERT_TRUE(problem);
  const auto& parts = problem->parts();
  EXPECT_EQ(part_pair_signature(parts, 0, 3, 1, 77), part_pair_signature(parts, 3, 0, 1, 77));
  EXPECT_EQ(part_signature(parts[2]), part_signature(parts[3]));  // identical parts
  EXPECT_NE(part_signature(parts[0]), part_signature(parts[2]));
  EXPECT_EQ(quantise_measure(0), 0u);
  EXPECT_EQ(quantise_measure(1), 1u);
  // The highest bit of 300 is at position 8 (256), and 300 >> 1 = 150 keeps its leading eight
  // bits. The expected word is 8 * 256 + 150 = 2198.
  EXPECT_EQ(quantise_measure(300), (std::uint64_t{8} << 8) | 150u);
}

TEST(LayoutIdentity, MoveKeys) {
  auto problem = make_problem(mixed());
  ASSERT_TRUE(problem);
  // Moves that only rearrange the order have no key, so a caller has to handle an empty result.
  for (const SequenceMove& m : {SequenceMove(seq::Swap{0, 1}), SequenceMove(seq::Relocate{0, 1}),
                                SequenceMove(seq::RelocateBlock{0, 1, 2}), SequenceMove(seq::Reverse{0, 2})})
    EXPECT_FALSE(layout_problem_sequence_move_key(*problem, m));
  // The sheet index, 0 or 3, is left out of the key, while the axis 1 ends up in the low bits.
  EXPECT_EQ(layout_problem_sequence_move_key(*problem, seq::Geometry{plan::Compact{0, 1}}),
            layout_problem_sequence_move_key(*problem, seq::Geometry{plan::Compact{3, 1}}));
  EXPECT_EQ(layout_problem_sequence_move_key(*problem, seq::Geometry{plan::Compact{0, 1}}),
            (std::uint64_t{0x91} << 56) + 1);
  EXPECT_EQ(layout_problem_sequence_move_key(*problem, seq::ToggleRotation{4}), (std::uint64_t{0x60} << 56) | 4u);
  // Moves on identical parts share keys.
  EXPECT_EQ(layout_problem_sequence_move_key(*problem, seq::ClearDirective{2}),
            layout_problem_sequence_move_key(*problem, seq::ClearDirective{4}));
  NeighbourhoodCandidate c;
  c.kind = CandidateKind::Fallback;
  c.part = 2;
  // The top four bits hold the enumerator value plus one, so kinds 0 to 5 give 1 to 6 and never 0.
  // The keys therefore depend on the numeric values of CandidateKind.
  for (std::uint8_t kind = 0; kind < 6; ++kind) {
    c.kind = static_cast<CandidateKind>(kind);
    EXPECT_EQ(layout_problem_candidate_key(*problem, c) >> 60, kind + 1u);
  }
}

TEST(LayoutDistance, DecodedCountsPlacementsOfTheFirst) {
  auto problem = make_problem(mixed());
  ASSERT_TRUE(problem);
  const auto layout = layout_problem_evaluate(*problem, plain_state(*problem)).layout;
  ASSERT_TRUE(layout);
  const LayoutState a = pinned(*problem, layout->sheets);
  EXPECT_EQ(layout_problem_distance(*problem, a, a), 0u);
  // Move one part that has room to its right by one unit.
  auto moved = layout->sheets;
  bool done = false;
  for (auto& sheet : moved)
    for (auto& p : sheet.placements)
      if (!done && p.x + p.width < 100) {
        auto trial = moved;
        p.x += 1;
        // The geometry is built for the whole layout, and a shift it refuses is undone. After the
        // first success, done blocks further shifts, so exactly one placement has changed.
        if (build_physical_geometry(problem->project(), moved)) {
          done = true;
        } else {
          p.x -= 1;
        }
        (void)trial;
      }
  ASSERT_TRUE(done);
  // One place is gone and a new one has appeared, but only placements of the first state are
  // counted, so the result is 1 and not 2.
  EXPECT_EQ(layout_problem_distance(*problem, a, pinned(*problem, moved)), 1u);
}

TEST(LayoutDistance, GenomeDistanceWhenAStateDoesNotDecode) {
  auto problem = make_problem(mixed());
  ASSERT_TRUE(problem);
  const LayoutState bad = undecodable(*problem);
  LayoutState other = bad;
  other.decoder = DecoderKind::GuillotineBssf;
  EXPECT_EQ(layout_problem_distance(*problem, bad, other), 1u);
  other.rotations[3] = 1;
  // The differences add up: decoder, one rotation and one directive make 3. A directive counts
  // once, however many of its values differ.
  other.directives[0] = PlacementDirective::in_gap(0, 1, 2, 3);
  EXPECT_EQ(layout_problem_distance(*problem, bad, other), 3u);
  other.order.pop_back();
  EXPECT_FALSE(layout_problem_distance(*problem, bad, other));
  // One undecodable state is enough to fall back to the genome. The orders 0, 0, 2, 3, 4 and 0, 1,
  // 2, 3, 4 differ at one place.
  EXPECT_EQ(layout_problem_distance(*problem, bad, plain_state(*problem)), 1u);
}

TEST(SipHasher, KnownAnswersWithZeroKeys) {
  // One byte is shorter than an 8 byte word and is hashed as a tail alone; the 17 bytes below make
  // two full words and a tail of one.
  SipHasher13 one;
  one.write("a", 1);
  EXPECT_EQ(one.finish(), 4644417185603328019ULL);
  SipHasher13 many;
  many.write("abcdefghijklmnopq", 17);
  EXPECT_EQ(many.finish(), 7044894726457044172ULL);
}

TEST(SipHasher, PieceByPieceEqualsOneWrite) {
  SipHasher13 whole;
  whole.write("abcdefghijklmnopq", 17);
  SipHasher13 pieces;
  // The cuts after 3 and 13 bytes fall inside 8 byte words, so the hasher has to carry a partial
  // word from one write to the next.
  pieces.write("abc", 3);
  pieces.write("defghijklm", 10);
  pieces.write("nopq", 4);
  EXPECT_EQ(whole.finish(), pieces.finish());
  SipHasher13 other;
  other.write("abcdefghijklmnopr", 17);
  EXPECT_NE(whole.finish(), other.finish());
}

}  // namespace
}  // namespace nesting::rect_refined
