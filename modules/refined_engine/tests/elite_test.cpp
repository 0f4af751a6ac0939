// Elite archive: bounds, cells, selection with and without bounds, the
// diversity-first order and partner choice.
#include <gtest/gtest.h>

#include "refined_engine/elite.hpp"
#include "refined_engine_test_support/permutation_problem.hpp"

namespace nesting::refined {
namespace {

// States carry their objective, elite key, fingerprint and signature.
struct Keyed {
  // Cost decides the rank and `key` decides the cell. Both are set independently, so a test can
  // put a poor state in a cell of its own or crowd good ones into one.
  i64 cost = 0;
  // May be empty; such a state has no cell and leaves the archive's bounds as they are.
  std::vector<i64> key;
  u64 id = 0;
  u64 sig = 0;
};

// Reads every answer the archive asks for straight from the state's fields. The local search hands
// its state back unchanged and operator_kinds is empty, since these tests need only ranking, cells
// and signatures.
struct KeyedProblem {
  using State = Keyed;
  using Objective = i64;
  using Hooks = OptionalHooks<>;
  struct Evaluation {
    i64 cost;
  };
  struct Move {
    OperatorKind op;
  };
  u64 instance_signature() const { return 1; }
  SeedOutcome<State> seed_states(State s, const SeedLimits&, const SeedContext&) const { return {std::move(s), {}, 0, {}}; }
  Evaluation evaluate(const State& s) const { return {s.cost}; }
  Objective objective(const Evaluation& e) const { return e.cost; }
  bool objective_better(i64 a, i64 b) const { return a < b; }
  u64 fingerprint(const State& s) const { return s.id; }
  u64 prefix_signature(const State& s, u64) const { return s.sig; }
  State clone_state(const State& s) const { return s; }
  std::vector<i64> elite_key(const State& s) const { return s.key; }
  std::array<i64, 3> selection_features(const State&) const { return {0, 0, 0}; }
  std::vector<OperatorKind> operator_kinds(const State&, const std::vector<Move>&) const { return {}; }
};
// Fails at compile time if the problem interface changes, before any archive template gives a
// harder error.
static_assert(RefinedProblem<KeyedProblem>);

using Rec = CandidateRecord<KeyedProblem>;
const KeyedProblem kP;

// Builds records through the engine's own helper, with evaluation and fingerprint computed from
// the state. KeyedProblem ignores the second argument of prefix_signature, so the signature is
// `sig` itself.
Rec rec(u64 id, i64 cost, std::vector<i64> key, u64 sig) {
  return make_best_record(kP, Keyed{cost, std::move(key), id, sig}, 8, 0);
}

// Keeps the archive's own order, so comparing the result checks the ranking as well as the
// membership.
std::vector<u64> ids(const EliteArchive<KeyedProblem>& a) {
  std::vector<u64> out;
  for (const auto& m : a.members) out.push_back(m.fingerprint);
  return out;
}

// With no places, single and batch offers are both ignored, and the order and the partner choice
// must cope with an empty archive.
TEST(Elite, CapacityZeroDiscardsEverything) {
  auto a = new_elite_archive<KeyedProblem>(0);
  offer_elite(a, kP, rec(1, 5, {1}, 1));
  const std::vector<Rec> batch{rec(2, 3, {1}, 2)};
  offer_elite_batch(a, kP, std::span<const Rec>(batch));
  EXPECT_TRUE(a.members.empty());
  EXPECT_TRUE(diverse_elite_order(a, kP).empty());
  EXPECT_FALSE(pick_elite_partner(kP, a, batch[0], 7, OperatorBudget{}));
}

TEST(Elite, CapacityOneKeepsBestAndDuplicatesOnce) {
  auto a = new_elite_archive<KeyedProblem>(1);
  offer_elite(a, kP, rec(1, 5, {1}, 1));
  offer_elite(a, kP, rec(2, 3, {2}, 2));
  // Cost 3 has already replaced cost 5; the worse cost 9 must not displace it.
  offer_elite(a, kP, rec(3, 9, {3}, 3));
  EXPECT_EQ(ids(a), (std::vector<u64>{2}));
  auto b = new_elite_archive<KeyedProblem>(4);
  offer_elite(b, kP, rec(1, 5, {1}, 1));
  // The same fingerprint is offered again while three places are free, so only the duplicate check
  // can keep it out.
  offer_elite(b, kP, rec(1, 5, {1}, 1));
  EXPECT_EQ(b.members.size(), 1u);
}

TEST(Elite, LevelsAndBounds) {
  auto a = new_elite_archive<KeyedProblem>(8);
  // These two offers set the bounds to 0 and 100 in the first component, and to 4 and 4 in the
  // second.
  for (i64 v : {0, 100}) offer_elite(a, kP, rec(static_cast<u64>(v) + 1, v, {v, 4}, 0));
  const i64 values[] = {0, 50, 99, 100};
  // A level is the value's position in the bounds scaled to 0..7 and rounded down: 50 * 7 / 100 =
  // 3.5 gives 3, 99 gives 6.93 and so 6, and only the maximum reaches 7. The second component has
  // a range of zero, which must give level 0 and not a division by zero.
  const u64 expect[] = {0, 3, 6, 7};
  for (int i = 0; i < 4; ++i) {
    const auto cell = elite_entry_key(a, kP, rec(99, 0, {values[i], 4}, 0));
    ASSERT_TRUE(cell);
    EXPECT_EQ((*cell)[0], expect[i]);
    EXPECT_EQ((*cell)[1], 0u);  // all keys agree on this component
  }
  EXPECT_FALSE(elite_entry_key(a, kP, rec(99, 0, {}, 0)));
  // An empty key changes no bounds.
  offer_elite(a, kP, rec(50, 1000, {}, 0));
  EXPECT_EQ(a.bounds->max[0], 100);
  // Levels 0 and 7 in the first component, none apart in the second.
  EXPECT_EQ(*elite_cell_distance(a, kP, rec(7, 0, {0, 4}, 0), rec(8, 0, {100, 4}, 0)), 7u);
}

TEST(Elite, WithoutBoundsOnePerSignatureFirst) {
  auto a = new_elite_archive<KeyedProblem>(2);
  const std::vector<Rec> batch{rec(1, 1, {}, 10), rec(2, 2, {}, 10), rec(3, 3, {}, 20)};
  offer_elite_batch(a, kP, std::span<const Rec>(batch));
  // Record 2 has the better cost but repeats signature 10, so the second place goes to record 3
  // with signature 20.
  EXPECT_EQ(ids(a), (std::vector<u64>{1, 3}));
  // Without keys there are no bounds, and so no cells to count.
  EXPECT_EQ(a.occupied_cells, 0u);
}

TEST(Elite, WithBoundsQuarterThenCellsThenRank) {
  auto a = new_elite_archive<KeyedProblem>(4);
  // Cells: A, B, C share one; D alone; E and F share a third.
  const std::vector<Rec> batch{rec(1, 1, {0, 0}, 1),  rec(2, 2, {0, 0}, 2),  rec(3, 3, {0, 0}, 3),
                               rec(4, 4, {70, 0}, 4), rec(5, 5, {0, 70}, 5), rec(6, 6, {0, 70}, 6)};
  offer_elite_batch(a, kP, std::span<const Rec>(batch));
  // A quarter of 4 places is one, taken by rank: record 1, which also covers the first cell. The
  // two open cells then bring in their best, 4 and 5, and the last place goes by rank to 2.
  EXPECT_EQ(ids(a), (std::vector<u64>{1, 2, 4, 5}));
  EXPECT_EQ(a.occupied_cells, 3u);
  const auto before = ids(a);
  // Selecting again from the survivors must change nothing, or the archive would drift with each
  // update.
  update_elite_archive(a, kP);
  EXPECT_EQ(ids(a), before);
  // Diversity-first order: best of each cell, then the rest.
  std::vector<u64> order;
  // The order is a list of indices into `members`, so they are turned into fingerprints for the
  // comparison.
  for (std::size_t i : diverse_elite_order(a, kP)) order.push_back(a.members[i].fingerprint);
  EXPECT_EQ(order, (std::vector<u64>{1, 4, 5, 2}));
}

TEST(Elite, MoreCellsThanPlacesKeepsHigherRankedCells) {
  auto a = new_elite_archive<KeyedProblem>(3);
  const std::vector<Rec> batch{rec(1, 1, {0, 0}, 1),   rec(2, 2, {0, 0}, 2),   rec(3, 3, {10, 0}, 3),
                               rec(4, 4, {20, 0}, 4), rec(5, 5, {30, 70}, 5), rec(6, 6, {70, 70}, 6)};
  offer_elite_batch(a, kP, std::span<const Rec>(batch));
  // The batch covers five cells for three places. Record 2 loses to 3 and 4 despite its better
  // cost, because record 1 already stands for its cell; the cells of 5 and 6 rank too low.
  EXPECT_EQ(ids(a), (std::vector<u64>{1, 3, 4}));
}

TEST(Elite, PartnerFarthestThenPairScoreThenStart) {
  auto a = new_elite_archive<KeyedProblem>(8);
  const std::vector<Rec> batch{rec(1, 1, {0, 0}, 1), rec(2, 2, {70, 70}, 2), rec(3, 3, {70, 70}, 3),
                               rec(4, 4, {0, 0}, 4)};
  offer_elite_batch(a, kP, std::span<const Rec>(batch));
  // Has the fingerprint of member 1, so that member is the current state itself and no partner for
  // it.
  const Rec current = rec(1, 1, {0, 0}, 1);
  OperatorBudget budget;
  auto pick = pick_elite_partner(kP, a, current, 0, budget);
  ASSERT_TRUE(pick);
  EXPECT_EQ(a.members[*pick].fingerprint, 2u);  // farthest; first from start 0
  PhaseStats good;
  good.credited = 1;
  // Members 2 and 3 are equally far away. The row is keyed by the signatures of the current state
  // and the partner, and its credit moves the choice to 3 although the start position is still 0.
  budget.phase_stats.pair_stats[SignaturePair{1, 3}] = good;
  pick = pick_elite_partner(kP, a, current, 0, budget);
  EXPECT_EQ(a.members[*pick].fingerprint, 3u);
  // Equal distances, no pair rows: the start position wins.
  auto flat = new_elite_archive<KeyedProblem>(8);
  // Empty keys give no cells, so distance cannot separate these members.
  const std::vector<Rec> same{rec(1, 1, {}, 1), rec(2, 2, {}, 2), rec(3, 3, {}, 3)};
  offer_elite_batch(flat, kP, std::span<const Rec>(same));
  // Candidates are members 2 and 3; the start is random % 2.
  pick = pick_elite_partner(kP, flat, current, 4, OperatorBudget{});
  EXPECT_EQ(flat.members[*pick].fingerprint, 2u);
  // 5 % 2 = 1 starts at the second candidate, where 4 % 2 = 0 started at the first.
  pick = pick_elite_partner(kP, flat, current, 5, OperatorBudget{});
  EXPECT_EQ(flat.members[*pick].fingerprint, 3u);
}

TEST(Elite, PartnerFallsBackToSameSignatureAndNoneForSelf) {
  auto a = new_elite_archive<KeyedProblem>(8);
  offer_elite(a, kP, rec(1, 1, {}, 9));
  // The only member is the current state itself, so there is no partner.
  EXPECT_FALSE(pick_elite_partner(kP, a, rec(1, 1, {}, 9), 3, OperatorBudget{}));
  // Another state with the same signature is accepted once no member with a different signature
  // exists.
  offer_elite(a, kP, rec(2, 2, {}, 9));
  auto pick = pick_elite_partner(kP, a, rec(1, 1, {}, 9), 3, OperatorBudget{});
  ASSERT_TRUE(pick);
  EXPECT_EQ(a.members[*pick].fingerprint, 2u);
}

TEST(Elite, WorksOnThePermutationProblem) {
  testing::PermutationProblem p(6);
  auto a = new_elite_archive<testing::PermutationProblem>(4);
  auto s = p.start_state();
  for (u64 i = 0; i < 5; ++i) {
    // The swaps carry the first element one place further each time, which gives five different
    // arrangements for four places.
    std::swap(s[i], s[i + 1]);
    offer_elite(a, p, make_best_record(p, s, 3, i));
  }
  EXPECT_EQ(a.members.size(), 4u);
  for (std::size_t i = 1; i < a.members.size(); ++i)
    EXPECT_LE(p.objective(a.members[i - 1].evaluation).cost, p.objective(a.members[i].evaluation).cost);
}

}  // namespace
}  // namespace nesting::refined
