// Member steps, kick-round operators and the restart from the elite archive,
// on the permutation test problem.
#include <gtest/gtest.h>

#include "refined_engine/member_step.hpp"
#include "refined_engine/restart.hpp"
#include "refined_engine_test_support/permutation_problem.hpp"

namespace nesting::refined {
namespace {

using testing::PermutationProblem;
using State = PermutationProblem::State;
using Worker = WorkerState<PermutationProblem>;
using Children = std::vector<BatchCandidate<PermutationProblem>>;

// Derived fields are computed once, from the values set here. Tests that change a field afterwards
// do not derive the plan again, which some of them rely on to reach unusual settings.
RunPlan base_plan() {
  RunPlan plan;
  plan.pool_capacity = 4;
  plan.first_batch_width = 4;
  plan.neighbour_samples = 5;
  plan.elite_capacity = 8;
  plan.learning = true;
  return derive_run_plan(plan);
}

// Starts from two different orders, so that the population and the archive can offer a second
// member to the operators that need a partner.
Worker make_worker(const PermutationProblem& p, const RunPlan& plan) {
  State other = p.start_state();
  std::swap(other[0], other[3]);
  return init_refined_worker(p, {p.start_state(), other}, plan, 0, MonoClock::now(), 1234, nullptr);
}

// The best-context bonus follows the bonus key, not the learning key: a
// problem whose context keys live in another space than its learning keys
// still lifts the items that match its best states.
TEST(MemberRanking, BonusFollowsTheBonusKeyNotTheLearningKey) {
  struct Item {
    u64 learning_key;
    std::optional<u64> bonus_key;
    i64 score;
  };
  BestContext best;
  // Key 7 is the learning key of the first item and the bonus key of the second, so the ranking
  // shows which of the two earns the bonus.
  best.keys = {7};
  best.updates = 1;
  const detail::RankRequest request{.best = &best, .best_bonus = 192};
  std::vector<Item> items{{7, std::nullopt, 100}, {1, 7, 10}, {2, 8, 50}};
  EXPECT_FALSE(detail::rank_items(
      items, request, [](const Item& i) { return std::optional<u64>(i.learning_key); },
      [](const Item& i) { return i.bonus_key; }, [](const Item& i) { return i.score; },
      [](const Item&) { return OperatorKind::guided(); }));
  // 10 + 192 beats 100 (its learning key 7 earns nothing), which beats 50.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].learning_key, 1u);
  EXPECT_EQ(items[1].learning_key, 7u);
  EXPECT_EQ(items[2].learning_key, 2u);
  // An empty best context gives no bonus at all.
  best.keys.clear();
  // The items still stand in the order of the first call. Key 7 returning to the front shows that
  // the raw scores 100, 50 and 10 decide now.
  EXPECT_FALSE(detail::rank_items(
      items, request, [](const Item& i) { return std::optional<u64>(i.learning_key); },
      [](const Item& i) { return i.bonus_key; }, [](const Item& i) { return i.score; },
      [](const Item&) { return OperatorKind::guided(); }));
  EXPECT_EQ(items[0].learning_key, 7u);
}

TEST(MemberBudget, ScalesByTheShareWithZeroTakenAsOnePpm) {
  RunPlan plan;
  plan.neighbour_samples = 10;
  // With scaling switched off, the sample count is the budget and the share is not applied.
  plan.scale_polish_allowance = false;
  EXPECT_EQ(scaled_member_budget(plan), 10u);
  plan.scale_polish_allowance = true;
  // At a full share the divisor 1000000 - share would be 0, so this case must give the whole
  // budget without dividing.
  plan.intensify_share_ppm = 1000000;
  EXPECT_EQ(scaled_member_budget(plan), 10u);
  plan.intensify_share_ppm = 250000;  // (9 * 250000 + 999999) / 750000 = 4
  EXPECT_EQ(scaled_member_budget(plan), 4u);
  plan.intensify_share_ppm = 0;  // 1 ppm: ceil(9 / 999999) = 1
  EXPECT_EQ(scaled_member_budget(plan), 1u);
  plan.neighbour_samples = 1;  // (1 - 1) * q rounds up to 0: budget 1
  plan.intensify_share_ppm = 1;
  EXPECT_EQ(scaled_member_budget(plan), 1u);
}

TEST(MemberBudget, SlotStrengths) {
  RunPlan plan;
  plan.kick_width = 3;
  plan.neighbour_samples = 1;
  // One sample leaves no range to spread strengths over, since samples - 1 is 0, so the base
  // strength is 1. The boost then adds the kick width: 1 + 3 = 4.
  EXPECT_EQ(member_slot_strength(plan, 0, 0, false, false), 1u);
  EXPECT_EQ(member_slot_strength(plan, 0, 0, true, false), 4u);
  plan.neighbour_samples = 5;  // spread max(3*2, 3+1) = 6; slot 2: 2*6/4 + 1 = 4
  EXPECT_EQ(member_slot_strength(plan, 2, 0, false, false), 4u);
  // The boost adds the kick width to the strength of the same slot above: 4 + 3 = 7.
  EXPECT_EQ(member_slot_strength(plan, 2, 1, false, false), 7u);  // (2 + 1) mod 4 = 3: boosted
  plan.neighbour_samples = 13;  // stagnating: spread max(3*5, 3+3) = 15; slot 4: 60/12 + 1 + 4 mod 3
  EXPECT_EQ(member_slot_strength(plan, 4, 0, false, true), 7u);
  // The largest width and slot together would overflow the product and the sum, so the result has
  // to saturate instead of wrapping to a weak kick.
  plan.kick_width = kU64Max;
  EXPECT_EQ(member_slot_strength(plan, kU64Max, 0, true, true), kU64Max);
}

TEST(MemberStep, EveryBudgetSlotBecomesAChildOfTheMember) {
  PermutationProblem p(10);
  const RunPlan plan = base_plan();
  Worker w = make_worker(p, plan);
  Children out;
  run_member_step(w, p, plan, 0, 1, out);
  // The step must fill the whole budget: a slot that finds no usable move still has to deliver a
  // child.
  ASSERT_EQ(out.size(), plan.neighbour_samples);
  const auto& member = w.population[0];
  for (const auto& c : out) {
    EXPECT_EQ(c.candidate.parent_fingerprint, member.fingerprint);
    ASSERT_TRUE(c.provenance.has_value());
    EXPECT_EQ(c.provenance->parent_signature, member.signature);
    // A difference of 0 shows that the start objective belongs to the child's own state after its
    // change, not to the parent it was made from.
    EXPECT_EQ(p.objective_delta(c.provenance->start_objective, p.objective_of(c.candidate.state)), 0);
    // The last observation names the child's fingerprint.
    ASSERT_FALSE(c.candidate.observations.empty());
    const auto* o = std::get_if<CandidateOutcome>(&c.candidate.observations.back());
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->key, p.fingerprint(c.candidate.state));
  }
}

TEST(MemberStep, ZeroPrefixLengthKeepsNoMoveSoGuidedSlotsArePerturbed) {
  PermutationProblem p(10);
  RunPlan plan = base_plan();
  // The worker is built while the plan still has its normal prefix length, so the zero set next
  // affects the member step alone.
  Worker w = make_worker(p, plan);
  plan.signature_prefix_length = 0;  // an unnormalised plan: every move is cut
  Children out;
  // Building the worker may already have moved this counter, so the check below compares the
  // difference and not the total.
  const u64 perturb_calls_before = w.statistics.loop.changes_unchanged;
  run_member_step(w, p, plan, 0, 1, out);
  EXPECT_EQ(out.size(), plan.neighbour_samples);
  // The test problem's perturb adds 1 to the second counter per call.
  EXPECT_EQ(w.statistics.loop.changes_unchanged - perturb_calls_before, plan.neighbour_samples);
  // With no move kept, there is nothing that could match the best context.
  EXPECT_EQ(w.statistics.loop.moves_matching_best, 0u);
}

TEST(MemberStep, PlanMovesAreConstructedOnAdapterSlots) {
  PermutationProblem p(10);
  // Switched on before the worker is built, so that its setup and the step see the same set of
  // operators.
  p.set_plan_operators(true);
  RunPlan plan = base_plan();
  plan.neighbour_samples = 12;
  Worker w = make_worker(p, plan);
  Children out;
  run_member_step(w, p, plan, 0, 1, out);
  ASSERT_EQ(out.size(), 12u);
  u64 constructed = 0;
  u64 adapter_children = 0;
  for (const auto& c : out) {
    if (c.provenance->producer.tag == static_cast<u16>(OperatorTag::Adapter)) ++adapter_children;
    for (const auto& o : c.candidate.observations)
      if (const auto* a = std::get_if<MoveAccepted>(&o)) {
        // Counts accepted moves among the observations, not children. The checks inside this
        // branch therefore hold only for slots whose move was really constructed.
        ++constructed;
        EXPECT_EQ(a->op.tag, static_cast<u16>(OperatorTag::Adapter));
        ASSERT_TRUE(a->move_key.has_value());
        EXPECT_GE(*a->move_key, 500000u);
        EXPECT_EQ(c.provenance->step_size, 0u);  // a constructed slot is not perturbed
      }
  }
  EXPECT_GT(adapter_children, 0u);
  EXPECT_EQ(constructed + w.statistics.loop.plan_moves_failed > 0, true);
  // Guards against an empty pass: without a constructed move, the checks in the loop above would
  // never have run.
  EXPECT_GT(constructed, 0u);
}

TEST(MemberStep, AProblemThatAppliesAllocationsGetsTheWholeBudgetInOneCall) {
  testing::AllocatingProblem p(10);
  const RunPlan plan = base_plan();
  WorkerState<testing::AllocatingProblem> w =
      init_refined_worker(p, {p.start_state()}, plan, 0, MonoClock::now(), 5, nullptr);
  std::vector<BatchCandidate<testing::AllocatingProblem>> out;
  // Read after the setup, so that the equality further down covers the member step only.
  const u64 before = w.statistics.loop.changes_unchanged;
  run_member_step(w, p, plan, 0, 1, out);
  // One call with the full budget replaces the loop over the slots. A call for each slot would
  // show up here as a count above 1.
  EXPECT_EQ(p.allocation_calls(), 1u);
  EXPECT_EQ(p.last_budget(), plan.neighbour_samples);
  EXPECT_EQ(out.size(), plan.neighbour_samples);
  EXPECT_EQ(w.statistics.loop.member_steps, 1u);
  // The step still books its children itself when the problem produces them in a single call.
  EXPECT_EQ(w.statistics.loop.member_children, out.size());
  // The problem returns finished children, so perturbing them again would alter states that it has
  // already chosen.
  EXPECT_EQ(w.statistics.loop.changes_unchanged, before);  // no per-slot perturbation
  for (const auto& c : out) {
    const auto* o = std::get_if<CandidateOutcome>(&c.candidate.observations.back());
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->key, p.fingerprint(c.candidate.state));
  }
}

TEST(Kick, MemberBaseStrengths) {
  KickRound k;
  k.base = 2;
  k.spread = 6;
  k.population = 1;
  // A single member has no position in a range, and population - 1 would be a zero divisor. Only 1
  // + base = 3 remains.
  EXPECT_EQ(kick_member_base(k, 0), 3u);
  k.population = 8;  // i = 5: 30 / 7 + 1 + 2, no (i mod 3) term
  EXPECT_EQ(kick_member_base(k, 5), 7u);
  // The term i mod 3 appears at nine members but not at eight. For i = 5 this is 3 + 1 + 2 + 2 =
  // 8, although the spread part fell from 4 to 3.
  k.population = 9;  // i = 5: 30 / 8 + 1 + 2 + 2
  EXPECT_EQ(kick_member_base(k, 5), 8u);
}

TEST(Kick, EveryChildIsBookedAndNamesItsParent) {
  PermutationProblem p(10);
  p.set_repair_children(5);
  RunPlan plan = base_plan();
  plan.escalated_repair = true;
  Worker w = make_worker(p, plan);
  // Must be set before the round is prepared, because the preparation turns the kick count into
  // the repair level behind the hint checked below.
  w.kick_count = 1;
  const KickRound k = prepare_kick_round(w, plan);
  EXPECT_EQ(k.hint, 2u);  // level 1
  Children out;
  for (u64 i = 0; i < w.population.size(); ++i) run_kick_operators(w, p, plan, k, i, out);
  ASSERT_FALSE(out.empty());
  // The worker is fresh, so its counter must match the children collected over the whole loop; a
  // child appended without being booked would break the equality.
  EXPECT_EQ(w.statistics.loop.kick_children, out.size());
  std::unordered_set<u64> parents;
  for (const auto& m : w.population) parents.insert(m.fingerprint);
  for (const auto& c : out) {
    EXPECT_TRUE(parents.count(c.candidate.parent_fingerprint));
    ASSERT_TRUE(c.provenance.has_value());
    ASSERT_TRUE(c.provenance->phase_key.has_value());
  }
  // The archive offers a partner here, so the relinking probe must have been settled one way or
  // the other.
  EXPECT_NE(w.relink_available, RelinkProbe::NotProbed);
}

TEST(Kick, EmptyArchiveOffersNoPartnerOperatorsAndLeavesTheProbe) {
  PermutationProblem p(10);
  RunPlan plan = base_plan();
  // No capacity means no archive members, hence no partner for recombining or relinking.
  plan.elite_capacity = 0;
  Worker w = make_worker(p, plan);
  const KickRound k = prepare_kick_round(w, plan);
  Children out;
  run_kick_operators(w, p, plan, k, 0, out);
  // Without a partner nothing was learned about relinking. Recording a refusal here would switch
  // it off even if a partner turned up later.
  EXPECT_EQ(w.relink_available, RelinkProbe::NotProbed);
  // An operator that was tried leaves a row in these totals, so the missing tags show that the two
  // partner operators were not even offered.
  for (const auto& [key, row] : w.operators.phase_stats.phase_totals) {
    EXPECT_NE(key.tag, kick_tag::kRecombine);
    EXPECT_NE(key.tag, kick_tag::kRelink);
  }
  // Operators that work on a single state still have to deliver children.
  EXPECT_FALSE(out.empty());
}

TEST(Kick, RelinkThatAppendsNothingSwitchesRelinkingOff) {
  PermutationProblem p(10);
  // Makes the relinking hook append nothing, which the probe has to read as relinking being
  // unsupported.
  p.set_relink(false);
  const RunPlan plan = base_plan();
  Worker w = make_worker(p, plan);
  // The probe needs a partner. With too few archive members it would stay unsettled, as in the
  // test before, and prove nothing.
  ASSERT_GE(w.elite.members.size(), 2u);
  const KickRound k = prepare_kick_round(w, plan);
  Children out;
  run_kick_operators(w, p, plan, k, 0, out);
  EXPECT_EQ(w.relink_available, RelinkProbe::No);
}

// Records the partner context of every two-state hook call.
struct PartnerContextRecorder : PermutationProblem {
  using PermutationProblem::PermutationProblem;
  // Mutable because the hooks are const. The vector has no lock, so the recorder suits only calls
  // from one thread.
  mutable std::vector<KickPartnerContext<Objective>> contexts;
  // Hides the base template by name; nothing here is virtual. The engine reaches it only when it
  // is instantiated with the recorder type itself.
  template <class Out, class Obj>
  bool recombine(const State& a, const State& b, Out& out, const KickPartnerContext<Obj>& ctx) const {
    contexts.push_back(ctx);
    return PermutationProblem::recombine(a, b, out, ctx);
  }
  template <class Out, class Obj>
  bool path_relink(const State& s, const State& guide, Out& out, const KickPartnerContext<Obj>& ctx) const {
    contexts.push_back(ctx);
    return PermutationProblem::path_relink(s, guide, out, ctx);
  }
};

TEST(Kick, PartnerHooksReceiveTheMembersIdentityAndObjective) {
  PartnerContextRecorder p(10);
  const RunPlan plan = base_plan();
  State other = p.start_state();
  std::swap(other[0], other[3]);
  // Built directly and not through make_worker, which takes the base type and would return a
  // worker whose calls bypass the recorder.
  WorkerState<PartnerContextRecorder> w =
      init_refined_worker(p, {p.start_state(), other}, plan, 0, MonoClock::now(), 1234, nullptr);
  ASSERT_FALSE(w.elite.members.empty());
  const KickRound k = prepare_kick_round(w, plan);
  std::vector<BatchCandidate<PartnerContextRecorder>> out;
  ASSERT_GE(w.population.size(), 2u);
  const u64 last = w.population.size() - 1;  // a member other than the worker's best
  run_kick_operators(w, p, plan, k, last, out);
  // Without this check the loop below would pass even if no hook had been called.
  ASSERT_FALSE(p.contexts.empty());  // the relinking probe at least
  const auto& member = w.population[last];
  for (const auto& c : p.contexts) {
    EXPECT_EQ(c.member_fingerprint, member.fingerprint);
    EXPECT_EQ(c.member_signature, member.signature);
    EXPECT_EQ(c.member_objective, p.objective(member.evaluation));
  }
}

TEST(Kick, StopBeforeTheMemberProducesNothing) {
  PermutationProblem p(10);
  RunPlan plan = base_plan();
  Worker w = make_worker(p, plan);
  // Raised only after the worker exists, so its setup runs normally and the stop is first met by
  // the kick operators.
  plan.cancel_flag = std::make_shared<std::atomic<bool>>(true);
  const KickRound k = prepare_kick_round(w, plan);
  Children out;
  // Taken after the round is prepared. An unchanged generator shows that the stop test comes
  // before the first random draw, so a cancelled member does not shift the sequence.
  const u64 rng = w.rng;
  run_kick_operators(w, p, plan, k, 0, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(w.rng, rng);
}

TEST(Restart, SinglePlacePopulationKeepsOnlyTheBest) {
  PermutationProblem p(10);
  RunPlan plan = base_plan();
  // The best record takes the only place in the population.
  plan.pool_capacity = 1;
  Worker w = make_worker(p, plan);
  const u64 best = w.best.fingerprint;
  restart_from_elite(w, p, plan);
  ASSERT_EQ(w.population.size(), 1u);
  EXPECT_EQ(w.population[0].fingerprint, best);
  EXPECT_EQ(w.best.fingerprint, best);
  EXPECT_EQ(w.statistics.restarts, 1u);
  // With no free place left, the restart must not spend a single perturbation on archive members.
  EXPECT_EQ(w.statistics.loop.restart_changes_unchanged, 0u);
}

TEST(Restart, AttemptLimitFollowsTheArchiveSize) {
  // The test problem's perturb adds 1 to the second counter per call.
  for (const u64 members : {1u, 3u}) {
    PermutationProblem p(10);
    RunPlan plan = base_plan();
    plan.pool_capacity = 10;
    Worker w = make_worker(p, plan);
    // Fills the archive with clones of one record, which the loop below turns into different
    // states. The archive size then is the only thing that varies between the two passes.
    w.elite.members.resize(members, clone_record(p, w.population[0]));
    for (u64 i = 1; i < members; ++i) {
      // Each clone swaps a different pair, 1 with 5 and 2 with 6, so the states stay distinct and
      // within the ten positions.
      std::swap(w.elite.members[i].state[i], w.elite.members[i].state[i + 4]);
      // The clone still carries the fingerprint of its source, so it has to be computed again
      // after the swap or the members would pass for duplicates.
      w.elite.members[i].fingerprint = p.fingerprint(w.elite.members[i].state);
    }
    w.stagnation_count = 5;
    // Puts an entry into the map so that the check for an empty lineage really tests the clearing.
    w.member_lineage[w.best.fingerprint] = CandidateProvenance<PermutationProblem>{};
    restart_from_elite(w, p, plan);
    // One archive member allows 4 attempts and three allow 6. The limit ends the restart before
    // the ten places are full, even if attempts yield duplicates.
    EXPECT_EQ(w.statistics.loop.restart_changes_unchanged, members == 1 ? 4u : 6u);
    // The kept best plus at most 6 accepted attempts gives 7.
    EXPECT_LE(w.population.size(), 7u);
    EXPECT_EQ(w.stagnation_count, 0u);
    EXPECT_TRUE(w.member_lineage.empty());
    // The restarted population must be in record order, with ties allowed, and not in the order of
    // the attempts.
    for (std::size_t i = 1; i < w.population.size(); ++i)
      EXPECT_TRUE(compare_records(p, w.population[i - 1], w.population[i]) <= 0);
  }
}

TEST(Restart, StrengthSaturates) {
  PermutationProblem p(10);
  RunPlan plan = base_plan();
  plan.pool_capacity = 2;
  // With the repeats at the maximum, adding anything to them would wrap to a small strength unless
  // the sum saturates.
  plan.kick_repeats = kU64Max;
  Worker w = make_worker(p, plan);
  // Cuts the archive down to one member, so the single attempt has one possible source.
  w.elite.members.resize(1);
  restart_from_elite(w, p, plan);
  // One attempt fills the second place; its strength is the saturated maximum.
  EXPECT_EQ(w.statistics.loop.restart_changes_unchanged, 1u);
  // This counter adds up the strengths passed to the perturb calls. After exactly one call it
  // equals that strength, which is why the attempt count is checked first.
  EXPECT_EQ(w.statistics.loop.restart_changes_accepted, kU64Max);
}

TEST(Restart, DiverseEliteKeysComeFirst) {
  PermutationProblem p(6);
  EliteArchive<PermutationProblem> a = new_elite_archive<PermutationProblem>(8);
  // Builds a record whose evaluation and fingerprint really belong to the state, since the
  // ordering is checked through fingerprints.
  auto rec = [&](State s) { return CandidateRecord<PermutationProblem>{s, p.evaluate(s), p.fingerprint(s), 0, 0}; };
  // Two states with equal elite keys (cost and fixed count), then a third.
  a.members.push_back(rec({1, 0, 2, 3, 4, 5}));
  a.members.push_back(rec({0, 2, 1, 3, 4, 5}));
  a.members.push_back(rec({5, 4, 3, 2, 1, 0}));
  // The first member of each distinct key comes first, in archive order, and repeats follow. The
  // reversed state therefore moves ahead of the second one, which shares its key with the first.
  const auto order = elite_members_in_order(a, p);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0].fingerprint, a.members[0].fingerprint);
  EXPECT_EQ(order[1].fingerprint, a.members[2].fingerprint);
  EXPECT_EQ(order[2].fingerprint, a.members[1].fingerprint);
}

}  // namespace
}  // namespace nesting::refined
