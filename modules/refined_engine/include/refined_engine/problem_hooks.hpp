// Optional problem hooks that hand candidates back as batch entries: the
// kick-round operators (repair, recombination, path relinking) and the
// application of a member's whole operator allocation. Each wrapper gives the
// answer of a problem that does not offer the hook.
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
using AllocationRequestOf = AllocationRequest<typename P::Objective>;

// Appends repaired candidates of a state; true when any was appended.
template <RefinedProblem P>
bool problem_repair(const P& p, const typename P::State& s, std::vector<BatchCandidate<P>>& out,
                    const KickRepairContextOf<P>& ctx) {
  if constexpr (requires { { p.repair(s, out, ctx) } -> std::convertible_to<bool>; }) {
    return p.repair(s, out, ctx);
  } else {
    return false;
  }
}

// Appends children of a member and its elite partner; true when any was appended.
template <RefinedProblem P>
bool problem_recombine(const P& p, const typename P::State& a, const typename P::State& b,
                       std::vector<BatchCandidate<P>>& out, const KickPartnerContextOf<P>& ctx) {
  if constexpr (requires { { p.recombine(a, b, out, ctx) } -> std::convertible_to<bool>; }) {
    return p.recombine(a, b, out, ctx);
  } else {
    return false;
  }
}

// Appends states between a member and a guide; true when any was appended.
template <RefinedProblem P>
bool problem_path_relink(const P& p, const typename P::State& s, const typename P::State& guide,
                         std::vector<BatchCandidate<P>>& out, const KickPartnerContextOf<P>& ctx) {
  if constexpr (requires { { p.path_relink(s, guide, out, ctx) } -> std::convertible_to<bool>; }) {
    return p.path_relink(s, guide, out, ctx);
  } else {
    return false;
  }
}

// True when the problem applies a member's whole allocation itself.
template <class P>
concept AppliesAllocation =
    RefinedProblem<P> && requires(const P& p, const typename P::State& s, const AllocationRequestOf<P>& req,
                                  const std::vector<OperatorKind>& alloc, const LearningModel* model,
                                  const std::vector<u64>& context, std::vector<BatchCandidate<P>>& out,
                                  const SeedContext& ctx) {
      p.apply_allocation(s, req, alloc, u64{}, model, context, out, ctx);
    };

}  // namespace nesting::refined
