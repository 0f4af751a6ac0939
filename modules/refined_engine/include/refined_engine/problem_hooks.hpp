// Optional problem hooks that hand candidates back as batch entries: the
// kick-round operators (repair, recombination, path relinking) and the
// application of a member's whole operator allocation. Like the hooks in
// problem.hpp, each is called only when the problem lists it in its `Hooks`,
// and then its exact signature is checked; each wrapper gives the answer of
// a problem that does not offer the hook.
#pragma once

#include <vector>

#include "refined_engine/batch_candidate.hpp"
#include "refined_engine/learning.hpp"

namespace nesting::refined {

template <RefinedProblem P>
using KickRepairContextOf = KickRepairContext<typename P::Objective>;
template <RefinedProblem P>
using KickPartnerContextOf = KickPartnerContext<typename P::Objective>;
template <RefinedProblem P>
using LocalImproveContextOf = LocalImproveContext<typename P::Objective>;
template <RefinedProblem P>
using AllocationRequestOf = AllocationRequest<typename P::Objective>;

namespace hook_signature {

template <class P>
concept Repair = requires {
  static_cast<bool (P::*)(const typename P::State&, std::vector<BatchCandidate<P>>&, const KickRepairContextOf<P>&)
                  const>(&P::repair);
};
template <class P>
concept Recombine = requires {
  static_cast<bool (P::*)(const typename P::State&, const typename P::State&, std::vector<BatchCandidate<P>>&,
                          const KickPartnerContextOf<P>&) const>(&P::recombine);
};
template <class P>
concept PathRelink = requires {
  static_cast<bool (P::*)(const typename P::State&, const typename P::State&, std::vector<BatchCandidate<P>>&,
                          const KickPartnerContextOf<P>&) const>(&P::path_relink);
};
template <class P>
concept LocalImprove = requires {
  static_cast<bool (P::*)(const typename P::State&, std::vector<BatchCandidate<P>>&, const LocalImproveContextOf<P>&)
                  const>(&P::local_improve);
};
template <class P>
concept ApplyAllocation = requires {
  static_cast<void (P::*)(const typename P::State&, const AllocationRequestOf<P>&, std::vector<BatchCandidate<P>>&)
                  const>(&P::apply_allocation);
};

// Whether hook H of P, when offered, has its exact signature.
template <class P, Hook H, bool Matches>
inline constexpr bool offered_matches = !offers_hook<P, H> || Matches;

}  // namespace hook_signature

// True when every hook the problem lists has its exact signature. A problem
// that lists a hook with any other signature fails this test (and the
// engine's own static_assert), so a drifted hook never goes uncalled.
template <class P>
concept OfferedHooksMatch =
    RefinedProblem<P> &&
    hook_signature::offered_matches<P, Hook::target_reached, hook_signature::TargetReached<P>> &&
    hook_signature::offered_matches<P, Hook::objective_delta, hook_signature::ObjectiveDelta<P>> &&
    hook_signature::offered_matches<P, Hook::learning_context, hook_signature::LearningContext<P>> &&
    hook_signature::offered_matches<P, Hook::distance, hook_signature::Distance<P>> &&
    hook_signature::offered_matches<P, Hook::neighbourhood, hook_signature::Neighbourhood<P>> &&
    hook_signature::offered_matches<P, Hook::move_key, hook_signature::MoveKey<P>> &&
    hook_signature::offered_matches<P, Hook::apply_move, hook_signature::ApplyMove<P>> &&
    hook_signature::offered_matches<P, Hook::plan_move_key, hook_signature::PlanMoveKey<P>> &&
    hook_signature::offered_matches<P, Hook::plan_move_bonus_key, hook_signature::PlanMoveBonusKey<P>> &&
    hook_signature::offered_matches<P, Hook::construct, hook_signature::Construct<P>> &&
    hook_signature::offered_matches<P, Hook::perturb, hook_signature::Perturb<P>> &&
    hook_signature::offered_matches<P, Hook::repair, hook_signature::Repair<P>> &&
    hook_signature::offered_matches<P, Hook::recombine, hook_signature::Recombine<P>> &&
    hook_signature::offered_matches<P, Hook::path_relink, hook_signature::PathRelink<P>> &&
    hook_signature::offered_matches<P, Hook::apply_allocation, hook_signature::ApplyAllocation<P>> &&
    hook_signature::offered_matches<P, Hook::worker_scope, hook_signature::WorkerScope<P>> &&
    hook_signature::offered_matches<P, Hook::local_improve, hook_signature::LocalImprove<P>>;

// Appends repaired candidates of a state; true when any was appended.
template <RefinedProblem P>
bool problem_repair(const P& p, const typename P::State& s, std::vector<BatchCandidate<P>>& out,
                    const KickRepairContextOf<P>& ctx) {
  if constexpr (offers_hook<P, Hook::repair>) {
    static_assert(hook_signature::Repair<P>,
                  "the problem offers repair, which must be bool repair(const State&, "
                  "std::vector<BatchCandidate<P>>&, const KickRepairContext<Objective>&) const");
    return p.repair(s, out, ctx);
  } else {
    return false;
  }
}

// Appends children of a member and its elite partner; true when any was appended.
template <RefinedProblem P>
bool problem_recombine(const P& p, const typename P::State& a, const typename P::State& b,
                       std::vector<BatchCandidate<P>>& out, const KickPartnerContextOf<P>& ctx) {
  if constexpr (offers_hook<P, Hook::recombine>) {
    static_assert(hook_signature::Recombine<P>,
                  "the problem offers recombine, which must be bool recombine(const State&, const State&, "
                  "std::vector<BatchCandidate<P>>&, const KickPartnerContext<Objective>&) const");
    return p.recombine(a, b, out, ctx);
  } else {
    return false;
  }
}

// Appends states between a member and a guide; true when any was appended.
template <RefinedProblem P>
bool problem_path_relink(const P& p, const typename P::State& s, const typename P::State& guide,
                         std::vector<BatchCandidate<P>>& out, const KickPartnerContextOf<P>& ctx) {
  if constexpr (offers_hook<P, Hook::path_relink>) {
    static_assert(hook_signature::PathRelink<P>,
                  "the problem offers path_relink, which must be bool path_relink(const State&, const State&, "
                  "std::vector<BatchCandidate<P>>&, const KickPartnerContext<Objective>&) const");
    return p.path_relink(s, guide, out, ctx);
  } else {
    return false;
  }
}

// Appends locally improved candidates of a state (the exact operator when
// the context asks for it); true when any was appended.
template <RefinedProblem P>
bool problem_local_improve(const P& p, const typename P::State& s, std::vector<BatchCandidate<P>>& out,
                           const LocalImproveContextOf<P>& ctx) {
  if constexpr (offers_hook<P, Hook::local_improve>) {
    static_assert(hook_signature::LocalImprove<P>,
                  "the problem offers local_improve, which must be bool local_improve(const State&, "
                  "std::vector<BatchCandidate<P>>&, const LocalImproveContext<Objective>&) const");
    return p.local_improve(s, out, ctx);
  } else {
    return false;
  }
}

// True when the problem applies a member's whole allocation itself.
template <class P>
inline constexpr bool applies_allocation = offers_hook<P, Hook::apply_allocation>;

// Lets the problem apply a member's whole allocation, appending the children.
template <RefinedProblem P>
void problem_apply_allocation(const P& p, const typename P::State& member, const AllocationRequestOf<P>& request,
                              std::vector<BatchCandidate<P>>& out) {
  static_assert(applies_allocation<P>, "only a problem that offers apply_allocation is asked to apply one");
  static_assert(hook_signature::ApplyAllocation<P>,
                "the problem offers apply_allocation, which must be void apply_allocation(const State& member, "
                "const AllocationRequest<Objective>&, std::vector<BatchCandidate<P>>&) const");
  p.apply_allocation(member, request, out);
}

}  // namespace nesting::refined
