// Merging worker statistics blocks and accumulating problem statistics.
#include "refined_engine/statistics.hpp"

#include <algorithm>

#include "refined_engine/operator_budget.hpp"

namespace nesting::refined {

// The list macro expands REFINED_ADD once per listed name, so a counter added to that list is
// merged without an edit here.
void add_learning_counters(LearningCounters& into, const LearningCounters& from) {
#define REFINED_ADD(name) into.name += from.name;
  REFINED_LEARNING_COUNTERS(REFINED_ADD)
#undef REFINED_ADD
}

void add_count_map(std::map<u16, u64>& destination, const std::map<u16, u64>& source) {
  for (const auto& [k, v] : source) destination[k] += v;
}

// Each node is freed as soon as it is added, so the source shrinks while the destination grows,
// and it ends up empty. The two maps must be different objects: with one map, every extracted key
// would be inserted again and the loop would not end.
void add_count_map(std::map<u16, u64>& destination, std::map<u16, u64>&& source) {
  while (!source.empty()) {
    auto node = source.extract(source.begin());
    destination[node.key()] += node.mapped();
  }
}

namespace {

template <class Map, class Add>
void consume_rows(Map& destination, Map& source, Add add) {
  // A key new to the destination first gets a value-initialised row, and add then works on that
  // row. As with the rvalue overload above, the source must not be the destination.
  while (!source.empty()) {
    auto node = source.extract(source.begin());
    add(destination[node.key()], node.mapped());
  }
}

}  // namespace

// Counters are summed, peaks and elite sizes take the larger value, and the win settings are
// replaced. The maps of s are drained while its plain counters keep their values, so s must not be
// merged a second time.
void merge_worker_statistics(WorkerStatistics& d, WorkerStatistics&& s) {
#define REFINED_ADD(name) d.name += s.name;
  REFINED_WORKER_COUNTERS(REFINED_ADD)
  REFINED_WORKER_WIDE_TOTALS(REFINED_ADD)
#undef REFINED_ADD
  if (s.peak_value) d.peak_value = d.peak_value ? std::max(*d.peak_value, *s.peak_value) : *s.peak_value;
  for (std::size_t i = 0; i < d.problem_pairs.size(); ++i) d.problem_pairs[i] += s.problem_pairs[i];
  for (std::size_t i = 0; i < d.run_pair_totals.size(); ++i) d.run_pair_totals[i] += s.run_pair_totals[i];
  add_search_counters(d.search, s.search);
  add_learning_counters(d.learning_totals, s.learning_totals);
  add_worker_loop_counters(d.loop, s.loop);
  // A capacity of 0 means that s brings no win settings, and those in d stay. Otherwise all five
  // are copied together so they describe one source. The last merged block with a nonzero capacity
  // wins, which makes the merge order matter.
  if (s.win_pool_capacity != 0) {
    d.win_pool_capacity = s.win_pool_capacity;
    d.win_neighbour_samples = s.win_neighbour_samples;
    d.win_kick_width = s.win_kick_width;
    d.win_stagnation_rounds = s.win_stagnation_rounds;
    d.win_learning = s.win_learning;
  }
  // These are sizes, not counts of events, so blocks with 10, 12 and 9 members merge to 12, not
  // 31.
  d.elite_members = std::max(d.elite_members, s.elite_members);
  d.elite_distinct_signatures = std::max(d.elite_distinct_signatures, s.elite_distinct_signatures);
  d.elite_occupied_cells = std::max(d.elite_occupied_cells, s.elite_occupied_cells);
  add_count_map(d.problem_first_counts, std::move(s.problem_first_counts));
  add_count_map(d.problem_second_counts, std::move(s.problem_second_counts));
  consume_rows(d.problem_wide_counts, s.problem_wide_counts, [](u128& a, u128 b) { a += b; });
  consume_rows(d.kind_rows, s.kind_rows, [](OperatorKindStats& a, const OperatorKindStats& b) { add_row(a, b); });
  consume_rows(d.phase_rows, s.phase_rows, [](PhaseStats& a, const PhaseStats& b) { add_row(a, b); });
  consume_rows(d.phase_class_rows, s.phase_class_rows, [](PhaseStats& a, const PhaseStats& b) { add_row(a, b); });
}

void accumulate_worker_statistics(WorkerStatistics& t, const ProblemStatistics& r) {
  if (r.peak_value) t.peak_value = t.peak_value ? std::max(*t.peak_value, *r.peak_value) : *r.peak_value;
  for (std::size_t i = 0; i < 8; ++i) t.problem_pairs[i] += r.pairs[i];
  // Pairs 2 to 7 are booked twice, in the problem's totals and, shifted down by two, in the run's:
  // pairs[5] goes to problem_pairs[5] and run_pair_totals[3].
  for (std::size_t i = 0; i < 6; ++i) t.run_pair_totals[i] += r.pairs[i + 2];
  add_count_map(t.problem_first_counts, r.first_counts);
  add_count_map(t.problem_second_counts, r.second_counts);
  for (const auto& [k, v] : r.wide_counts) t.problem_wide_counts[k] += v;
}

// Saturation keeps a huge total at the top of the range. If it wrapped to a small number, an
// evaluation budget already spent would look unspent to the stop test.
u64 evaluation_total(const WorkerStatistics& s) {
  return saturating_add(saturating_add(s.first_evaluations, s.second_evaluations), s.third_evaluations);
}

void add_worker_loop_counters(WorkerLoopCounters& into, const WorkerLoopCounters& from) {
#define REFINED_ADD(name) into.name += from.name;
  REFINED_WORKER_LOOP_COUNTERS(REFINED_ADD)
  REFINED_WORKER_LOOP_WIDE(REFINED_ADD)
#undef REFINED_ADD
}

}  // namespace nesting::refined
