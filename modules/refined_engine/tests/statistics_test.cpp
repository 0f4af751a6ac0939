// Merging statistics blocks and accumulating problem statistics.
#include <gtest/gtest.h>

#include "refined_engine/operator_budget.hpp"
#include "refined_engine/statistics.hpp"

namespace nesting::refined {
namespace {

// Puts nonzero values into counters, arrays, keyed rows and the elite sizes, so that a merge which
// drops or doubles one of them fails a comparison of whole blocks.
WorkerStatistics sample_block() {
  WorkerStatistics s;
  s.worker_count = 1;
  s.stop_count = 2;
  s.phase1_time_ns = 77;
  s.peak_value = 5;
  s.search.sampled[0] = 9;
  s.search.sums[2] = 4;
  s.search.counters[7] = 3;
  s.learning_totals.batch_items = 6;
  s.kind_rows[OperatorKind::adapter(3)].applied = 2;
  s.phase_rows[SearchPhase::make(5, 1)].runs = 1;
  s.phase_class_rows[{SearchPhase::make(2), 1}].evaluated = 4;
  s.problem_first_counts[3] = 8;
  s.problem_wide_counts[1] = 12;
  s.elite_members = 3;
  s.elite_distinct_signatures = 2;
  s.elite_occupied_cells = 5;
  return s;
}

TEST(StatisticsMerge, ZeroedBlockIsNeutral) {
  WorkerStatistics d = sample_block();
  // The merge writes into its first argument, so the reference copy has to be taken beforehand.
  const WorkerStatistics before = d;
  merge_worker_statistics(d, WorkerStatistics{});
  EXPECT_EQ(d, before);
}

TEST(StatisticsMerge, IntoZeroedCopiesExceptSampledCounters) {
  WorkerStatistics d;
  WorkerStatistics s = sample_block();
  WorkerStatistics expect = s;
  // The merge does not carry the sampled counters over. The target's own, here zero, remain, while
  // the rest must equal the source.
  expect.search.sampled = {};
  merge_worker_statistics(d, std::move(s));
  EXPECT_EQ(d, expect);
  // The source is handed over as an rvalue, and these containers must be left empty. That is why
  // the expected block was copied before the merge.
  EXPECT_TRUE(s.kind_rows.empty());
  EXPECT_TRUE(s.problem_first_counts.empty());
}

TEST(StatisticsMerge, PeakEliteWinnersAndKeyedRows) {
  struct Case {
    // A missing peak counts as absent, not as 0: -7 and -2 give -2, and a value on one side alone
    // is kept.
    std::optional<i64> d, s, expect;
  } cases[] = {{std::nullopt, 5, 5}, {5, -2, 5}, {-7, -2, -2}, {4, std::nullopt, 4}};
  for (const auto& c : cases) {
    WorkerStatistics d, s;
    d.peak_value = c.d;
    s.peak_value = c.s;
    merge_worker_statistics(d, std::move(s));
    EXPECT_EQ(d.peak_value, c.expect);
  }
  WorkerStatistics d;
  d.elite_members = 3;
  d.elite_distinct_signatures = 2;
  d.elite_occupied_cells = 5;
  WorkerStatistics s;
  // Each elite size merges by its own maximum, not by a sum: 3 and 4 give 4, 2 and 1 give 2. The
  // merged sizes can therefore come from different blocks.
  s.elite_members = 4;
  s.elite_distinct_signatures = 1;
  s.elite_occupied_cells = 5;
  s.win_learning = true;  // no winning pool capacity: nothing replaced
  d.win_pool_capacity = 7;
  merge_worker_statistics(d, std::move(s));
  EXPECT_EQ(d.elite_members, 4u);
  EXPECT_EQ(d.elite_distinct_signatures, 2u);
  EXPECT_EQ(d.elite_occupied_cells, 5u);
  EXPECT_FALSE(d.win_learning);
  EXPECT_EQ(d.win_pool_capacity, 7u);

  // A block with a nonzero winning pool capacity replaces the winning fields together. The width 9
  // from the first block gives way to the second block's 0 instead of surviving as a maximum.
  WorkerStatistics a, b;
  a.win_pool_capacity = 2;
  a.win_kick_width = 9;
  b.win_pool_capacity = 3;
  b.win_learning = true;
  WorkerStatistics run;
  merge_worker_statistics(run, std::move(a));
  merge_worker_statistics(run, std::move(b));
  EXPECT_EQ(run.win_pool_capacity, 3u);
  EXPECT_EQ(run.win_kick_width, 0u);
  EXPECT_TRUE(run.win_learning);

  // Keys that differ in one part only must stay separate rows, so each map ends up with two.
  WorkerStatistics x, y;
  x.kind_rows[OperatorKind::adapter(3)].applied = 1;
  y.kind_rows[OperatorKind::adapter(4)].applied = 1;
  y.phase_rows[SearchPhase::make(5, 1)].runs = 1;
  x.phase_rows[SearchPhase::make(5, 2)].runs = 1;
  x.phase_class_rows[{SearchPhase::make(1), 0}].runs = 1;
  y.phase_class_rows[{SearchPhase::make(1), 1}].runs = 1;
  merge_worker_statistics(x, std::move(y));
  EXPECT_EQ(x.kind_rows.size(), 2u);
  EXPECT_EQ(x.phase_rows.size(), 2u);
  EXPECT_EQ(x.phase_class_rows.size(), 2u);
}

TEST(StatisticsMerge, WrappingAdditions) {
  WorkerStatistics d, s;
  // The 64-bit counter wraps, so its maximum plus 2 gives 1. The 128-bit time carries on to 2^64
  // instead.
  d.stop_count = kU64Max;
  s.stop_count = 2;
  d.refresh_time = static_cast<u128>(kU64Max);
  s.refresh_time = 1;
  merge_worker_statistics(d, std::move(s));
  EXPECT_EQ(d.stop_count, 1u);
  EXPECT_EQ(d.refresh_time, static_cast<u128>(1) << 64);
}

TEST(StatisticsMerge, WorkerCountAndAccumulate) {
  WorkerStatistics run;
  for (i64 peak : {3, -1, 8}) {
    WorkerStatistics w;
    w.worker_count = 1;
    ProblemStatistics r;
    r.peak_value = peak;
    r.pairs = {1, 2, 3, 4, 5, 6, 7, 8};
    r.first_counts[2] = 1;
    r.wide_counts[9] = 2;
    accumulate_worker_statistics(w, r);
    merge_worker_statistics(run, std::move(w));
  }
  EXPECT_EQ(run.worker_count, 3u);
  EXPECT_EQ(run.peak_value, 8);
  EXPECT_EQ(run.problem_pairs[7], 24u);
  // Index 0 of these totals corresponds to pairs[2], so three results of 3 give 9. Index 5
  // corresponds to pairs[7], giving 3 * 8 = 24.
  EXPECT_EQ(run.run_pair_totals[0], 9u);   // second pair, first counter
  EXPECT_EQ(run.run_pair_totals[5], 24u);  // fourth pair, second counter
  EXPECT_EQ(run.problem_first_counts[2], 3u);
  EXPECT_EQ(run.problem_wide_counts[9], 6u);
  WorkerStatistics t;
  t.peak_value = 5;
  // A default result must neither clear nor lower a peak that is already recorded.
  accumulate_worker_statistics(t, ProblemStatistics{});
  EXPECT_EQ(t.peak_value, 5);
}

}  // namespace
}  // namespace nesting::refined
