// The optional-hook contract: a problem lists the hooks it offers, a listed
// hook whose signature drifted is refused at compile time, and a hook that is
// not listed is never called, however well its signature fits.
#include <gtest/gtest.h>

#include "refined_engine/run.hpp"
#include "refined_engine_test_support/permutation_problem.hpp"

namespace nesting::refined {
namespace {

using testing::AllocatingProblem;
using testing::PermutationProblem;
using State = PermutationProblem::State;
using Objective = PermutationProblem::Objective;
using Move = PermutationProblem::Move;

// ---- Listed hooks with a slightly different signature are refused ----

struct TargetNotConst : PermutationProblem {
  using PermutationProblem::PermutationProblem;
  using Hooks = OptionalHooks<Hook::target_reached>;
  // Only the trailing const is missing. Declaring the name here also hides the inherited version,
  // so the check cannot fall back on the matching one in the base; the same holds for the other
  // structs below.
  bool target_reached(const State&);
};
struct DeltaByValue : PermutationProblem {
  using PermutationProblem::PermutationProblem;
  using Hooks = OptionalHooks<Hook::objective_delta>;
  // A call with const references would still compile against these value parameters. The hook is
  // refused because its signature is compared, not just whether it can be called.
  std::optional<i64> objective_delta(Objective, Objective) const;
};
struct MoveKeyOfOtherWidth : PermutationProblem {
  using PermutationProblem::PermutationProblem;
  using Hooks = OptionalHooks<Hook::move_key>;
  // An optional of u32 converts silently to one of a wider integer, so a check of convertibility
  // alone could let shortened keys through.
  std::optional<u32> move_key(const Move&) const;
};
struct PerturbWithNarrowStrength : PermutationProblem {
  using PermutationProblem::PermutationProblem;
  using Hooks = OptionalHooks<Hook::perturb>;
  // A wider strength would be cut to 32 bits by an implicit conversion, and the call would still
  // compile.
  PerturbOutcome<State> perturb(State, u32, u64&) const;
};
struct RepairWithPartnerContext : PermutationProblem {
  using PermutationProblem::PermutationProblem;
  using Hooks = OptionalHooks<Hook::repair>;
  // The buffer type is a free template parameter and fits anything, so the mismatch lies in the
  // context alone: it is the partner context, while problem_repair passes a repair context.
  template <class Out>
  bool repair(const State&, Out&, const KickPartnerContext<Objective>&) const;
};
struct AllocationWithExtraContext : PermutationProblem {
  using PermutationProblem::PermutationProblem;
  using Hooks = OptionalHooks<Hook::apply_allocation>;
  // The fourth parameter is one too many for the contract, even though the first three and the
  // return type look right.
  template <class Out>
  void apply_allocation(const State&, const AllocationRequest<Objective>&, Out&, const SeedContext&) const;
};
struct ConstructOfMove : PermutationProblem {
  using PermutationProblem::PermutationProblem;
  using Hooks = OptionalHooks<Hook::construct>;
  bool construct(State&, const Move&) const;  // takes a neighbourhood move, not a plan move
};

// These ask about one member each, whether or not it is listed. The drifted members need no
// definition, since a static_assert looks only at declarations.
static_assert(!hook_signature::TargetReached<TargetNotConst>);
static_assert(!hook_signature::ObjectiveDelta<DeltaByValue>);
static_assert(!hook_signature::MoveKey<MoveKeyOfOtherWidth>);
static_assert(!hook_signature::Perturb<PerturbWithNarrowStrength>);
static_assert(!hook_signature::Repair<RepairWithPartnerContext>);
static_assert(!hook_signature::ApplyAllocation<AllocationWithExtraContext>);
static_assert(!hook_signature::Construct<ConstructOfMove>);

// The same types again, now asked through their hook lists. Each struct lists just the hook that
// drifted, so no other hook can be the reason for the refusal.
static_assert(!OfferedHooksMatch<TargetNotConst>);
static_assert(!OfferedHooksMatch<DeltaByValue>);
static_assert(!OfferedHooksMatch<MoveKeyOfOtherWidth>);
static_assert(!OfferedHooksMatch<PerturbWithNarrowStrength>);
static_assert(!OfferedHooksMatch<RepairWithPartnerContext>);
static_assert(!OfferedHooksMatch<AllocationWithExtraContext>);
static_assert(!OfferedHooksMatch<ConstructOfMove>);

// The same drifted hooks are harmless when not listed: they are never called.
struct DriftedButUnlisted : PermutationProblem {
  using PermutationProblem::PermutationProblem;
  using Hooks = OptionalHooks<>;
  // The same declaration as in DeltaByValue; the empty hook list is the only difference, and it
  // turns the refusal into a pass.
  std::optional<i64> objective_delta(Objective, Objective) const;
};
static_assert(OfferedHooksMatch<DriftedButUnlisted>);

// Exact signatures pass, whether written plainly, as member templates or inherited.
static_assert(OfferedHooksMatch<PermutationProblem>);
static_assert(OfferedHooksMatch<AllocatingProblem>);
// The perturb hook has a form with and a form without a context. This problem matches only the
// second, although problem_perturb is handed a SeedContext in either case.
static_assert(hook_signature::PerturbWithoutContext<PermutationProblem>);
static_assert(!hook_signature::PerturbWithContext<PermutationProblem>);

// Every problem declares its list; one without it is not a problem.
struct NoHookList {
  using State = int;
  using Objective = int;
  using Evaluation = int;
  using Move = OperatorKind;
  // These members suffice for a problem once a hook list is added: EmptyHookList adds only that
  // and passes. The missing list is therefore the single reason why NoHookList fails. Nothing here
  // is defined, as only declarations are examined.
  u64 instance_signature() const;
  SeedOutcome<State> seed_states(State, const SeedLimits&, const SeedContext&) const;
  Evaluation evaluate(const State&) const;
  Objective objective(const Evaluation&) const;
  bool objective_better(const Objective&, const Objective&) const;
  u64 fingerprint(const State&) const;
  u64 prefix_signature(const State&, u64) const;
  State clone_state(const State&) const;
  std::vector<i64> elite_key(const State&) const;
  std::array<i64, 3> selection_features(const State&) const;
  std::vector<OperatorKind> operator_kinds(const State&, const std::vector<Move>&) const;
};
struct EmptyHookList : NoHookList {
  using Hooks = OptionalHooks<>;
};
// A listed hook the problem does not have at all.
struct ListedButAbsent : NoHookList {
  using Hooks = OptionalHooks<Hook::distance>;
};
static_assert(!RefinedProblem<NoHookList>);
static_assert(RefinedProblem<EmptyHookList>);
static_assert(OfferedHooksMatch<EmptyHookList>);
// The two checks are separate. Being a problem needs only that a list exists; whether the listed
// hooks are really there is left to OfferedHooksMatch, which fails on the next line.
static_assert(RefinedProblem<ListedButAbsent>);
static_assert(!OfferedHooksMatch<ListedButAbsent>);

// ---- Unlisted hooks are never called ----

// The permutation problem with all its hooks in place but none listed.
struct Unlisted : PermutationProblem {
  using PermutationProblem::PermutationProblem;
  using Hooks = OptionalHooks<>;
};
static_assert(!applies_allocation<Unlisted>);

TEST(ProblemHooks, AHookThatIsNotListedGetsTheDefaultAnswerAndIsNeverCalled) {
  PermutationProblem listed(6);
  Unlisted unlisted(6);
  // The start state reaches this target, so the hook itself answers true. The default answer is
  // false, which makes the two distinguishable. Both problems get the same target, so the hook
  // list is their only difference.
  listed.set_target(1 << 20);
  unlisted.set_target(1 << 20);
  const State s = listed.start_state();
  State other = s;
  // The swap makes the second state differ from the first, so the distance hook compares two
  // distinct permutations.
  std::swap(other[0], other[1]);

  EXPECT_TRUE(problem_target_reached(listed, s));
  EXPECT_FALSE(problem_target_reached(unlisted, s));
  EXPECT_EQ(listed.target_checks(), 1u);
  // The call counter shows that the hook was not entered at all; the false above could also come
  // from a call whose answer was thrown away.
  EXPECT_EQ(unlisted.target_checks(), 0u);

  EXPECT_TRUE(problem_objective_delta(listed, Objective{true, 1}, Objective{true, 3}).has_value());
  // The default for hooks that return an optional is an empty one, which callers must read as no
  // answer and not as a delta of zero.
  EXPECT_FALSE(problem_objective_delta(unlisted, Objective{true, 1}, Objective{true, 3}).has_value());
  EXPECT_FALSE(problem_neighbourhood(listed, s).empty());
  EXPECT_TRUE(problem_neighbourhood(unlisted, s).empty());
  EXPECT_TRUE(problem_distance(listed, s, other).has_value());
  EXPECT_FALSE(problem_distance(unlisted, s, other).has_value());

  // Both generators start from the same value, so a changed value afterwards can only come from
  // draws made during the call.
  u64 rng_listed = 99;
  u64 rng_unlisted = 99;
  const PerturbOutcome<State> moved = problem_perturb(listed, s, 3, rng_listed, SeedContext{});
  const PerturbOutcome<State> kept = problem_perturb(unlisted, s, 3, rng_unlisted, SeedContext{});
  EXPECT_EQ(moved.accepted, 3u);
  EXPECT_NE(rng_listed, 99u);
  // The default perturbation hands the state back, books no steps and draws nothing. Leaving the
  // generator alone matters: an unlisted hook must not shift the random numbers used later.
  EXPECT_EQ(kept.state, s);
  EXPECT_EQ(kept.accepted + kept.unchanged, 0u);
  EXPECT_EQ(rng_unlisted, 99u);

  std::vector<BatchCandidate<PermutationProblem>> repaired;
  // The candidate type depends on the problem type, so each problem needs a buffer of its own,
  // even though Unlisted derives from the other.
  std::vector<BatchCandidate<Unlisted>> not_repaired;
  EXPECT_TRUE(problem_repair(listed, s, repaired, KickRepairContextOf<PermutationProblem>{}));
  // The false return and the empty buffer belong together: without the hook nothing is repaired
  // and no candidate is written.
  EXPECT_FALSE(problem_repair(unlisted, s, not_repaired, KickRepairContextOf<Unlisted>{}));
  EXPECT_TRUE(not_repaired.empty());
}

TEST(ProblemHooks, AWholeRunNeverCallsAnUnlistedHook) {
  RunPlan plan;
  plan.rounds = 4;
  plan.pool_capacity = 3;
  plan.neighbour_samples = 3;
  plan.stagnation_rounds = 1;
  PermutationProblem listed(10);
  Unlisted unlisted(10);
  listed.set_target(-1);  // never reached, but asked
  unlisted.set_target(-1);
  // Both runs have to succeed, since a run that failed early would also leave the target counter
  // at 0.
  ASSERT_TRUE(run_refined_workers(listed, {listed.start_state()}, plan).has_value());
  ASSERT_TRUE(run_refined_workers(unlisted, {unlisted.start_state()}, plan).has_value());
  // The count for the listed problem proves that this plan gets to the place where the target is
  // asked. Without it the 0 for the unlisted one would say nothing.
  EXPECT_GT(listed.target_checks(), 0u);
  EXPECT_EQ(unlisted.target_checks(), 0u);
}

}  // namespace
}  // namespace nesting::refined
