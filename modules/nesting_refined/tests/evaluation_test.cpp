// The evaluation pipeline: canonical form and cache, malformed states,
// stops, progress, certification and the best slot.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "layout/evaluation.hpp"
#include "layout_problem_probe.hpp"

namespace nesting::rect_refined {
namespace {

using namespace testing_support;

// Feeds hand-made layout states to the evaluation and reads its inner counters, cache and decode
// trails through a probe. A state is brought to canonical form and looked up in the cache; on a
// miss it is decoded into sheets, scored and remembered. Each test builds its own problem, because
// the counters, the cache and the best slot live there and would otherwise carry over. In the
// project built here, part indices 0 and 1 are the two identical A parts and index 2 is B.
NestingProjectWire two_types() {
  return project({stock("s", 100, 100)}, {part("A", 30, 30, 2), part("B", 50, 20, 1)});
}

TEST(LayoutEvaluation, ExchangingIdenticalPartsHitsTheCache) {
  auto problem = make_problem(two_types());
  ASSERT_TRUE(problem);
  LayoutState s = plain_state(*problem);
  const LayoutEvaluation first = layout_problem_evaluate(*problem, s);
  ASSERT_TRUE(first.layout);
  EXPECT_TRUE(first.objective.valid);
  std::swap(s.order[0], s.order[1]);
  // The exchange gives order 1, 0, 2. Parts 0 and 1 are identical, so the canonical form numbers
  // them by first appearance and returns to 0, 1, 2.
  EXPECT_EQ(canonical_layout_state(*problem, s), plain_state(*problem));
  const LayoutEvaluation second = layout_problem_evaluate(*problem, s);
  // The counts cover both evaluations: the first one decoded, the second was answered from the
  // cache.
  EXPECT_EQ(LayoutProblemProbe::evaluation_cache_hits(*problem).load(), 1u);
  EXPECT_EQ(LayoutProblemProbe::decoder_evaluations(*problem).load(), 1u);
  EXPECT_EQ(second.layout, first.layout);  // shared, not copied
}

TEST(LayoutEvaluation, CanonicalFormMapsAdjacentPartners) {
  auto problem = make_problem(two_types());
  ASSERT_TRUE(problem);
  LayoutState s = plain_state(*problem);
  // Part 1 is the first A met in this order, so it becomes 0, and part 0 becomes 1. B keeps index
  // 2, which turns the order 1, 2, 0 into 0, 2, 1.
  s.order = {1, 2, 0};
  // The turn belongs to the part, so it moves with the renaming: the 1 held by old part 1 ends up
  // at index 0.
  s.rotations = {0, 1, 0};
  // The directive stays with B, but the partner it names must be renamed from 1 to 0, or B would
  // be attached to the other A.
  s.directives[2] = PlacementDirective::adjacent(1, Side::Right);
  const LayoutState c = canonical_layout_state(*problem, s);
  EXPECT_EQ(c.order, (std::vector<std::uint64_t>{0, 2, 1}));
  EXPECT_EQ(c.rotations, (std::vector<std::uint8_t>{1, 0, 0}));
  EXPECT_EQ(c.directives[2], PlacementDirective::adjacent(0, Side::Right));
}

TEST(LayoutEvaluation, MalformedStateReportsEveryMessage) {
  auto problem = make_problem(two_types());
  ASSERT_TRUE(problem);
  LayoutState s = plain_state(*problem);
  // The length is right, so only the contents are reported: 0 occurs twice and 1 is missing.
  s.order = {0, 0, 2};
  auto decoded = decode_layout_state(*problem, s);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().messages,
            (std::vector<std::string>{"state repeats part index 0", "state omits part index 1"}));
  // Now both lengths are wrong as well. The messages come in a fixed sequence: the lengths, then
  // the index 7 outside 0 to 2, then the missing parts in ascending order.
  s.order = {0, 7};
  s.rotations.pop_back();
  decoded = decode_layout_state(*problem, s);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().messages,
            (std::vector<std::string>{"state order contains 2 parts, expected 3",
                                      "state rotation vector contains 2 entries, expected 3",
                                      "state references invalid part index 7", "state omits part index 1",
                                      "state omits part index 2"}));
  const LayoutEvaluation e = layout_problem_evaluate(*problem, s);
  EXPECT_EQ(e.objective, worst_layout_objective());
  // No single part is to blame for a malformed state, so none is named, unlike the case of a part
  // that finds no room.
  EXPECT_FALSE(e.failing_part);
  EXPECT_FALSE(e.layout);
}

TEST(LayoutEvaluation, UnplaceablePartIsReported) {
  // One sheet in stock and two parts that cannot share it.
  StockSheetType single = stock("s", 100, 100);
  // With one sheet the second 60x60 part has nowhere to go, since 60+60 is more than 100. Further
  // down, the same two parts get two sheets when the stock is not limited this way.
  single.available_quantity = 1;
  auto problem = make_problem(project({single}, {part("A", 60, 60, 2)}));
  ASSERT_TRUE(problem);
  const LayoutEvaluation e = layout_problem_evaluate(*problem, plain_state(*problem));
  EXPECT_FALSE(e.layout);
  // The index of the part that could not be placed: part 0 took the sheet, part 1 failed.
  EXPECT_EQ(e.failing_part, 1u);
  EXPECT_EQ(e.objective, worst_layout_objective());
  EXPECT_EQ(LayoutProblemProbe::feasible_evaluations(*problem).load(), 0u);
}

TEST(LayoutEvaluation, CacheLimitFallsWithThePartCount) {
  // The expected values fit 2^26 divided by parts times the second argument, rounded down and held
  // between 16 and 32768. One part would give 262144, which is cut to the upper limit.
  EXPECT_EQ(evaluation_cache_limit(1, 256), 32768u);
  EXPECT_EQ(evaluation_cache_limit(0, 256), 32768u);
  // Here the quotient is below one, and the lower limit of 16 applies.
  EXPECT_EQ(evaluation_cache_limit(1u << 20, 256), 16u);
  // 2^26 / (100 * 256) is 2621.44; doubling the second argument to 512 halves it to 1310.72.
  EXPECT_EQ(evaluation_cache_limit(100, 256), 2621u);
  EXPECT_EQ(evaluation_cache_limit(100, 512), 1310u);
  // The product of the arguments is 2^49, more than 32 bits can hold, and must still end at the
  // lower limit.
  EXPECT_EQ(evaluation_cache_limit(std::size_t{1} << 40, 512), 16u);
}

// Evaluations that resume earlier decodes give what evaluations decoded
// from the first part give: a walk of early, late and anywhere exchanges,
// turns and directives, each state evaluated on a problem that keeps its
// trails and on one whose trails are dropped before every evaluation.
TEST(LayoutEvaluation, ResumedDecodesEvaluateAsDecodesFromTheFirstPart) {
  for (const DecoderKind decoder :
       {DecoderKind::MaxRectsBssf, DecoderKind::SkylineBottomLeft, DecoderKind::GuillotineBssf}) {
    // Two problems built from the same order, so one state means the same on both while their
    // caches and trails stay separate.
    auto resuming = make_problem(furniture_order(300));
    auto fresh = make_problem(furniture_order(300));
    ASSERT_TRUE(resuming && fresh);
    const std::uint64_t n = resuming->parts().size();
    LayoutState s = plain_state(*resuming);
    s.decoder = decoder;
    std::uint64_t rng = 99 + static_cast<std::uint64_t>(decoder);
    const auto next = [&rng](std::uint64_t below) {
      // The multiplication wraps modulo 2^64. The low bits of such a generator repeat after short
      // periods, so only the upper 31 bits are used.
      rng = rng * 6364136223846793005ULL + 1442695040888963407ULL;
      return (rng >> 33) % below;
    };
    for (int step = 0; step < 30; ++step) {
      switch (step % 5) {
        // For n = 300 both positions lie between 270 and 299, so a long unchanged beginning is
        // left for a decode to resume from.
        case 0: std::swap(s.order[n - 1 - next(n / 10)], s.order[n - 1 - next(n / 10)]); break;  // late
        // One position lies in the first tenth, which leaves little to resume. Both problems
        // evaluate the same s, so the comparison does not depend on which of the two draws is made
        // first.
        case 1: std::swap(s.order[next(n / 10)], s.order[next(n)]); break;                       // early
        case 2: {
          // The part is looked up through the order, so the turn falls in the last fifth of the
          // decode whatever the part's index is.
          const std::uint64_t p = s.order[n - 1 - next(n / 5)];
          if (resuming->parts()[p].rotation_allowed) s.rotations[p] ^= 1;
          break;
        }
        case 3: s.directives[s.order[n / 2 + next(n / 2)]] = PlacementDirective::on_sheet(next(3)); break;
        default: std::swap(s.order[next(n)], s.order[next(n)]); break;
      }
      const LayoutEvaluation got = layout_problem_evaluate(*resuming, s);
      {
        // The lock lasts only for this statement and is released before the evaluation below,
        // which uses the same trails.
        LayoutProblemProbe::decode_trails(*fresh).lock()->recent.clear();
      }
      const LayoutEvaluation want = layout_problem_evaluate(*fresh, s);
      ASSERT_EQ(got.objective, want.objective) << decoder_id(decoder) << " step " << step;
      // Both must have a layout or both must lack one before either pointer is followed.
      ASSERT_EQ(static_cast<bool>(got.layout), static_cast<bool>(want.layout));
      if (got.layout) {
        ASSERT_EQ(*got.layout, *want.layout) << decoder_id(decoder) << " step " << step;
      }
    }
    // Confirms the control: clearing the trails really forced this problem to decode from the
    // first part each time.
    EXPECT_EQ(LayoutProblemProbe::resumed_items(*fresh).load(), 0u);
    // Equal results alone would also come from a problem that never resumed, so a substantial
    // share of resumed items is required.
    EXPECT_GT(LayoutProblemProbe::resumed_items(*resuming).load(), LayoutProblemProbe::decoded_items(*resuming).load() / 3) << decoder_id(decoder);
  }
}

// The kept decode trails hold up to about 200 bytes per part each: large
// orders keep fewer of them, never none.
TEST(LayoutEvaluation, DecodeTrailLimitFallsWithThePartCount) {
  EXPECT_EQ(decode_trail_limit(0), LayoutProblem::kRecentDecodeTrails);
  EXPECT_EQ(decode_trail_limit(5000), LayoutProblem::kRecentDecodeTrails);
  // At 200 bytes per part, 100000 parts make a trail of 20 MB and three of them 60 MB. With a
  // million parts a single trail takes 200 MB, and one is still kept.
  EXPECT_EQ(decode_trail_limit(100000), 3u);
  EXPECT_EQ(decode_trail_limit(1000000), 1u);
}

TEST(LayoutEvaluation, ProgressOnFirstDecodeAndEveryTwentyFifth) {
  // Declared before the problem because the sink writes to it by reference. The fourth value the
  // sink receives is the number of decodes.
  std::vector<std::uint64_t> decodes;
  auto sink = std::make_shared<const ProgressSink>(
      [&](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t d, std::uint64_t) { decodes.push_back(d); });
  auto problem = make_problem(project({stock("s", 1000, 1000)}, {part("A", 10, 10), part("B", 20, 10),
                                                                 part("C", 30, 10), part("D", 40, 10)}),
                              true, sink);
  ASSERT_TRUE(problem);
  LayoutState s = plain_state(*problem);
  // 24 distinct orders of four distinct parts, then the three decoders: 51 distinct states.
  int evaluated = 0;
  for (int decoder = 0; decoder < 3 && evaluated < 51; ++decoder) {
    s.decoder = static_cast<DecoderKind>(decoder);
    // The permutation loop ends when it wraps round to ascending order, so it visits all 24 orders
    // only if it starts there.
    std::sort(s.order.begin(), s.order.end());
    do {
      layout_problem_evaluate(*problem, s);
      ++evaluated;
    } while (evaluated < 51 && std::next_permutation(s.order.begin(), s.order.end()));
  }
  // 24 + 24 + 3 states, none of them answered from the cache: the same order under another decoder
  // is a different state.
  EXPECT_EQ(LayoutProblemProbe::decoder_evaluations(*problem).load(), 51u);
  // The sink sees the counter after the increment: decodes number 0, 24 and 49 (1-based 1, 25, 50).
  EXPECT_EQ(decodes, (std::vector<std::uint64_t>{1, 25, 50}));
}

TEST(LayoutEvaluation, BetweenMilestonesTheSinkHearsFromTheSearchAtLeastEveryHeartbeat) {
  std::uint64_t reports = 0;
  auto sink = std::make_shared<const ProgressSink>(
      [&](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) { ++reports; });
  auto problem = make_problem(two_types(), true, sink);
  ASSERT_TRUE(problem);
  LayoutState s = plain_state(*problem);
  layout_problem_evaluate(*problem, s);  // the first decode: a milestone
  EXPECT_EQ(reports, 1u);
  layout_problem_evaluate(*problem, s);  // a cache hit right after it: no report
  EXPECT_EQ(reports, 1u);
  // The last report lies a heartbeat back: the next evaluation reports, even
  // a cache hit, and only once.
  const auto beat_ago = std::chrono::steady_clock::now() - kProgressHeartbeat;
  // Sets the time of the last report back in the problem itself, so the test need not wait for a
  // heartbeat to pass.
  LayoutProblemProbe::last_progress_report_ns(*problem).store(
      std::chrono::duration_cast<std::chrono::nanoseconds>(beat_ago.time_since_epoch()).count());
  layout_problem_evaluate(*problem, s);
  EXPECT_EQ(reports, 2u);
  // The report just made must have renewed that time, or this cache hit would report again.
  layout_problem_evaluate(*problem, s);
  EXPECT_EQ(reports, 2u);
}

TEST(LayoutEvaluation, AfterTheDeadlineOnlyCachedStatesKeepTheirObjective) {
  auto problem = make_problem(two_types());
  ASSERT_TRUE(problem);
  LayoutState cached = plain_state(*problem);
  const LayoutObjective before = layout_problem_evaluate(*problem, cached).objective;
  // The deadline is the present moment and has therefore passed when the next evaluation starts.
  problem->set_deadline(BudgetClock::now());
  LayoutState fresh = cached;
  // Another decoder makes another cache entry, so this state cannot be answered from the one
  // already stored.
  fresh.decoder = DecoderKind::GuillotineBssf;
  EXPECT_EQ(layout_problem_evaluate(*problem, fresh).objective, worst_layout_objective());
  EXPECT_EQ(layout_problem_evaluate(*problem, cached).objective, before);
  // The count is still that of the first evaluation: the stopped one ended before it was counted
  // as a decode.
  EXPECT_EQ(LayoutProblemProbe::decoder_evaluations(*problem).load(), 1u);
  // The stopped evaluation was not cached.
  EXPECT_EQ(LayoutProblemProbe::evaluation_cache(*problem).lock()->size(), 1u);
}

TEST(LayoutEvaluation, OneSheetAboveTheBoundNeverCertifies) {
  // Part area fits one sheet, but the two 60x60 parts need two sheets.
  auto problem = make_problem(project({stock("s", 100, 100)}, {part("A", 60, 60, 2)}));
  ASSERT_TRUE(problem);
  const LayoutEvaluation e = layout_problem_evaluate(*problem, plain_state(*problem));
  ASSERT_TRUE(e.layout);
  EXPECT_EQ(e.objective.used_sheet_count, 2u);
  // Zero means that no evaluation has been certified. The parts cover 7200 of 10000, so the area
  // bound is one sheet, and a layout of two sheets does not reach it.
  EXPECT_EQ(LayoutProblemProbe::first_certified_evaluation(*problem).load(), 0u);
  EXPECT_FALSE(LayoutProblemProbe::primary_certified(*problem).load());
}

TEST(LayoutEvaluation, EqualObjectivesKeepTheFirstOffered) {
  auto problem = make_problem(two_types());
  ASSERT_TRUE(problem);
  LayoutObjective o = worst_layout_objective();
  o.valid = true;
  CandidateLayout named;
  named.project_id = "first";
  // Copies the candidate, so renaming it for the second layout leaves the first one alone.
  auto first = std::make_shared<const CandidateLayout>(named);
  named.project_id = "second";
  auto second = std::make_shared<const CandidateLayout>(named);
  offer_best_candidate(*problem, o, first);
  offer_best_candidate(*problem, o, second);
  EXPECT_EQ(snapshot_best_candidate(*problem)->project_id, "first");
  // One more placed part makes the objective strictly better, and only then does the second layout
  // replace the first.
  o.placed_part_count = 1;
  offer_best_candidate(*problem, o, second);
  EXPECT_EQ(snapshot_best_candidate(*problem)->project_id, "second");
}

TEST(LayoutEvaluation, PhysicalLayoutDecodesToItsOwnSheets) {
  auto problem = make_problem(two_types());
  ASSERT_TRUE(problem);
  const LayoutEvaluation decoded = layout_problem_evaluate(*problem, plain_state(*problem));
  ASSERT_TRUE(decoded.layout);
  LayoutState pinned = plain_state(*problem);
  // With a physical layout attached, decoding checks and returns these sheets and does not place
  // the parts anew; the decoder name below shows which way was taken.
  pinned.physical_layout = std::make_shared<const std::vector<SheetLayout>>(decoded.layout->sheets);
  auto layout = decode_layout_state(*problem, pinned);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->sheets, decoded.layout->sheets);
  EXPECT_EQ(layout->decoder, "physical_geometry");
  // Two parts on one spot is not a layout.
  auto broken = decoded.layout->sheets;
  // All three parts fit on one sheet, so the first sheet has a second placement to move. The
  // sheets are a copy, and the decoded layout stays as it was.
  broken[0].placements[1].x = broken[0].placements[0].x;
  broken[0].placements[1].y = broken[0].placements[0].y;
  pinned.physical_layout = std::make_shared<const std::vector<SheetLayout>>(broken);
  auto refused = decode_layout_state(*problem, pinned);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().messages, std::vector<std::string>{"invalid physical layout"});
}

}  // namespace
}  // namespace nesting::rect_refined
