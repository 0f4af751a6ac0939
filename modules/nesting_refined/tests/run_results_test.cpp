// Copies of engine records over sheet search states: clones share layout and
// prices, and the first unseen run record is found by plan fingerprint, so
// two records whose plans differ only in sheet order count as one.
#include "nesting_refined/run_results.hpp"

#include <gtest/gtest.h>

#include "nesting_refined/sheet_search_state.hpp"

namespace nesting::rect_refined {
namespace {

// The least problem the engine accepts over sheet search states.
struct StateOnlyProblem {
  using State = SheetSearchState;
  using Objective = LayoutObjective;
  using Evaluation = LayoutObjective;
  using Move = refined::OperatorKind;
  using Hooks = refined::OptionalHooks<>;
  // A constant is enough here, as the tests build one problem each and never compare two.
  std::uint64_t instance_signature() const { return 0; }
  // Moves the given state straight into the outcome as the seed; the remaining outcome fields stay
  // empty or zero.
  refined::SeedOutcome<State> seed_states(State s, const refined::SeedLimits&, const refined::SeedContext&) const {
    return {std::move(s), {}, 0, {}};
  }
  Evaluation evaluate(const State& s) const { return s.objective; }
  Objective objective(const Evaluation& e) const { return e; }
  bool objective_better(const Objective& a, const Objective& b) const { return sheet_search_objective_cmp(a, b); }
  // Uses the sheet-search fingerprint, which the dedup test below needs to be blind to sheet
  // order. A fingerprint that depended on order would let the reversed plan through as new.
  std::uint64_t fingerprint(const State& s) const { return sheet_search_fingerprint(s); }
  std::uint64_t prefix_signature(const State& s, std::uint64_t) const { return sheet_search_fingerprint(s); }
  // The sharing assertions below check pointer identity, so this must not deep-copy the layout or
  // the prices.
  State clone_state(const State& s) const { return sheet_search_clone_state(s); }
  std::vector<std::int64_t> elite_key(const State&) const { return {}; }
  std::array<std::int64_t, 3> selection_features(const State&) const { return {}; }
  std::vector<refined::OperatorKind> operator_kinds(const State&, const std::vector<Move>&) const { return {}; }
};
// Fails the build here, with the concept named, if the stub stops meeting what the engine's
// templates ask for.
static_assert(refined::RefinedProblem<StateOnlyProblem>);

// Only x varies between calls, so two sheets from this helper are equal exactly when their x is
// equal.
SheetLayout one_part_sheet(std::uint64_t x) {
  Placement p;
  p.part_type_id = "A";
  p.x = x;
  p.width = 5;
  p.height = 5;
  SheetLayout s;
  s.placements = {p};
  return s;
}

// Each call allocates its own layout and price vector. Two states holding the same pointer can
// therefore only have got it by copying, never from this helper.
SheetSearchState state_of(std::vector<SheetLayout> sheets) {
  CandidateLayout c;
  c.sheets = std::move(sheets);
  SheetSearchState s;
  s.layout = std::make_shared<const CandidateLayout>(std::move(c));
  s.prices = std::make_shared<const std::vector<double>>(std::vector<double>{2.0});
  return s;
}

// The 5 and 9 are arbitrary non-default marks, so a clone that drops either field is noticed.
refined::BatchCandidate<StateOnlyProblem> record_of(SheetSearchState s) {
  refined::BatchCandidate<StateOnlyProblem> r;
  r.origin_signature = 5;
  r.candidate.state = std::move(s);
  r.candidate.parent_fingerprint = 9;
  return r;
}

TEST(RunResults, CopiesShareLayoutAndPrices) {
  const StateOnlyProblem p;
  std::vector<refined::CandidateRecord<StateOnlyProblem>> entries;
  // The hand-set numbers are not derived from the plans: the first of the three is the fingerprint
  // and the last the ordinal, as the checks on copies[1] show.
  entries.push_back({state_of({one_part_sheet(0)}), {}, 1, 2, 3});
  entries.push_back({state_of({one_part_sheet(1)}), {}, 4, 5, 6});
  // Measured before cloning, so the later check counts owners added by the clone without assuming
  // how many existed.
  const long before = entries[0].state.layout.use_count();
  auto copies = clone_run_states(p, entries);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[1].fingerprint, 4u);
  EXPECT_EQ(copies[1].ordinal, 6u);
  EXPECT_EQ(copies[0].state.layout.get(), entries[0].state.layout.get());
  EXPECT_EQ(entries[0].state.layout.use_count(), before + 1);
  EXPECT_EQ(copies[0].state.prices.get(), entries[0].state.prices.get());

  // The pointers are passed in reverse, so the results 4 then 1 show that the output follows the
  // pointer list, not the order of entries.
  auto collected = collect_run_results(p, {&entries[1], &entries[0]});
  ASSERT_EQ(collected.size(), 2u);
  EXPECT_EQ(collected[0].fingerprint, 4u);
  EXPECT_EQ(collected[1].fingerprint, 1u);

  const auto record = record_of(state_of({one_part_sheet(0)}));
  const auto copy = clone_run_record(p, record);
  EXPECT_EQ(copy.origin_signature, 5u);
  EXPECT_EQ(copy.candidate.parent_fingerprint, 9u);
  EXPECT_EQ(copy.candidate.state.layout.get(), record.candidate.state.layout.get());
}

TEST(RunResults, DedupSkipsSeenPlansWhateverTheirSheetOrder) {
  const StateOnlyProblem p;
  std::vector<refined::BatchCandidate<StateOnlyProblem>> records;
  records.push_back(record_of(state_of({one_part_sheet(0), one_part_sheet(1)})));
  // The same two sheets as the first record, reversed. Its fingerprint is not added to the set
  // separately; it must be skipped because it equals the first one.
  records.push_back(record_of(state_of({one_part_sheet(1), one_part_sheet(0)})));
  records.push_back(record_of(state_of({one_part_sheet(2)})));
  std::unordered_set<std::uint64_t, refined::KeyHash> seen{p.fingerprint(records[0].candidate.state)};
  auto it = records.begin();
  // The call advances the caller's iterator: it passes records 0 and 1, returns record 2 and
  // leaves the iterator at the end, so a repeated call resumes there and finds nothing.
  auto first = dedup_run_results(p, it, records.end(), seen);
  ASSERT_TRUE(first);
  EXPECT_EQ(p.fingerprint(first->candidate.state), p.fingerprint(records[2].candidate.state));
  EXPECT_EQ(it, records.end());
  EXPECT_FALSE(dedup_run_results(p, it, records.end(), seen));
  std::vector<refined::BatchCandidate<StateOnlyProblem>> none;
  auto begin = none.begin();
  EXPECT_FALSE(dedup_run_results(p, begin, none.end(), seen));
}

}  // namespace
}  // namespace nesting::rect_refined
