// The problem interface of the engine: the operations every problem must
// supply (a C++ concept), the optional hooks with their defaults, and the
// records the engine exchanges with a problem's local searches.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "refined_engine/learning_types.hpp"
#include "refined_engine/statistics.hpp"

namespace nesting::refined {

struct LearningModel;

// Limits of one call of a problem's seed_states.
struct SeedLimits {
  std::optional<u64> evaluation_share;  // evaluations the call may spend
  std::optional<i64> band_limit;        // band worsening limit, handed through
  std::optional<u64> further_limit;     // never set by the candidate batches
  u64 steps = 0;
  u64 extra_steps = 0;
  u32 fraction_ppm = 0;
};

// Context of one call: 0 worker set-up, 1 to 3 batch phases, 4 worker finish.
struct SeedContext {
  u64 worker = 0;
  u64 round = 0;
  u64 slot = 0;
  u64 stagnation = 0;
  u64 seed = 0;
  u8 phase = 0;
};

template <class State>
struct SeedOutcome {
  State state;
  std::vector<LearningObservation> observations;
  u64 evaluations = 0;
  ProblemStatistics statistics;
};

// The optional hooks a problem can offer. A problem lists the ones it offers,
// and only those, in `using Hooks = OptionalHooks<Hook::..., ...>;` (an empty
// list for none). The engine calls a listed hook and refuses to compile when
// its signature is not the exact one below (or in problem_hooks.hpp); a hook
// that is not listed is never called, whatever its signature, and the engine
// uses the default answer written next to each wrapper.
enum class Hook : u8 {
  target_reached,
  objective_delta,
  learning_context,
  distance,
  neighbourhood,
  move_key,
  apply_move,
  plan_move_key,
  plan_move_bonus_key,
  construct,
  perturb,
  repair,
  recombine,
  path_relink,
  apply_allocation,
  worker_scope,
  local_improve,
};

template <Hook... Offered>
struct OptionalHooks {
  static constexpr bool offers(Hook h) { return ((h == Offered) || ... || false); }
};

// True when problem P lists hook H among the hooks it offers.
template <class P, Hook H>
inline constexpr bool offers_hook = P::Hooks::offers(H);

// Required operations. One problem object serves a whole run and is shared
// read-only by all threads, so every operation must accept concurrent calls.
// A Move carries its signed score in `score` and its operator in `op` (a
// move that is a bare OperatorKind scores 0); a problem with plan moves names
// their type `PlanMove`, with the operator in `op`. Every problem declares
// its list of optional hooks as `Hooks` (see above).
template <class P>
concept RefinedProblem = requires(const P& p, const typename P::State& s, typename P::State moved,
                                  const typename P::Objective& a, const typename P::Evaluation& e, u64 len,
                                  const SeedLimits& lim, const SeedContext& ctx,
                                  const std::vector<typename P::Move>& moves) {
  typename P::State;
  typename P::Objective;
  typename P::Evaluation;
  typename P::Move;
  { P::Hooks::offers(Hook::target_reached) } -> std::same_as<bool>;
  { p.instance_signature() } -> std::convertible_to<u64>;
  { p.seed_states(std::move(moved), lim, ctx) } -> std::same_as<SeedOutcome<typename P::State>>;
  { p.evaluate(s) } -> std::convertible_to<typename P::Evaluation>;
  { p.objective(e) } -> std::convertible_to<typename P::Objective>;
  { p.objective_better(a, a) } -> std::convertible_to<bool>;
  { p.fingerprint(s) } -> std::convertible_to<u64>;
  { p.prefix_signature(s, len) } -> std::convertible_to<u64>;
  { p.clone_state(s) } -> std::same_as<typename P::State>;
  { p.elite_key(s) } -> std::convertible_to<std::vector<i64>>;
  { p.selection_features(s) } -> std::convertible_to<std::array<i64, 3>>;
  { p.operator_kinds(s, moves) } -> std::convertible_to<std::vector<OperatorKind>>;
};

// Score and operator of a move or plan move.
template <class M>
i64 move_score(const M& m) {
  if constexpr (requires { { m.score } -> std::convertible_to<i64>; }) {
    return static_cast<i64>(m.score);
  } else {
    return 0;
  }
}
template <class M>
OperatorKind move_operator(const M& m) {
  if constexpr (requires { { m.op } -> std::convertible_to<OperatorKind>; }) {
    return m.op;
  } else if constexpr (std::convertible_to<M, OperatorKind>) {
    return m;
  } else {
    return OperatorKind::guided();
  }
}

// ---- Optional hooks, with the answer of a problem that does not offer them ----

// What `perturb` hands back besides the state: how many of its changes were
// accepted and how many left the state unchanged; the engine adds both to
// the worker statistics.
template <class State>
struct PerturbOutcome {
  State state;
  u64 accepted = 0;
  u64 unchanged = 0;
};

// Plan moves: follow-up actions proposed by apply_move. A problem without
// them has none; each plan move names its operator in `op`.
template <class P>
struct PlanMoveOf {
  struct None {
    OperatorKind op;
  };
  using type = None;
};
template <class P>
  requires requires { typename P::PlanMove; }
struct PlanMoveOf<P> {
  using type = typename P::PlanMove;
};
template <class P>
using PlanMoveT = typename PlanMoveOf<P>::type;

// The exact signature of each hook, checked by taking the hook's address as
// a pointer to a const member function of that type (a hook written as a
// member template is instantiated for it). A parameter or result of another
// type, a missing const, or an extra parameter makes the check false.
namespace hook_signature {

template <class P>
concept TargetReached = requires {
  static_cast<bool (P::*)(const typename P::State&) const>(&P::target_reached);
};
template <class P>
concept ObjectiveDelta = requires {
  static_cast<std::optional<i64> (P::*)(const typename P::Objective&, const typename P::Objective&) const>(
      &P::objective_delta);
};
template <class P>
concept LearningContext = requires {
  static_cast<void (P::*)(const typename P::State&, std::vector<u64>&) const>(&P::learning_context);
};
template <class P>
concept Distance = requires {
  static_cast<std::optional<u64> (P::*)(const typename P::State&, const typename P::State&) const>(&P::distance);
};
template <class P>
concept Neighbourhood = requires {
  static_cast<void (P::*)(const typename P::State&, std::vector<typename P::Move>&) const>(&P::neighbourhood);
};
template <class P>
concept MoveKey = requires {
  static_cast<std::optional<u64> (P::*)(const typename P::Move&) const>(&P::move_key);
};
template <class P>
concept ApplyMove = requires {
  static_cast<void (P::*)(typename P::State&, OperatorKind, const typename P::Move*, std::vector<PlanMoveT<P>>&,
                          const SeedContext&) const>(&P::apply_move);
};
template <class P>
concept PlanMoveKey = requires {
  static_cast<std::optional<u64> (P::*)(const PlanMoveT<P>&) const>(&P::plan_move_key);
};
template <class P>
concept PlanMoveBonusKey = requires {
  static_cast<std::optional<u64> (P::*)(const PlanMoveT<P>&) const>(&P::plan_move_bonus_key);
};
template <class P>
concept WorkerScope = requires {
  static_cast<void (P::*)(std::optional<u64>) const>(&P::worker_scope);
};
template <class P>
concept Construct = requires {
  static_cast<bool (P::*)(typename P::State&, const PlanMoveT<P>&) const>(&P::construct);
};
// perturb takes the expansion context as a fourth parameter or not at all.
template <class P>
concept PerturbWithContext = requires {
  static_cast<PerturbOutcome<typename P::State> (P::*)(typename P::State, u64, u64&, const SeedContext&) const>(
      &P::perturb);
};
template <class P>
concept PerturbWithoutContext = requires {
  static_cast<PerturbOutcome<typename P::State> (P::*)(typename P::State, u64, u64&) const>(&P::perturb);
};
template <class P>
concept Perturb = PerturbWithContext<P> || PerturbWithoutContext<P>;

}  // namespace hook_signature

// True when the problem's target is met; a problem without a target never stops a worker.
template <RefinedProblem P>
bool problem_target_reached(const P& p, const typename P::State& s) {
  if constexpr (offers_hook<P, Hook::target_reached>) {
    static_assert(hook_signature::TargetReached<P>,
                  "the problem offers target_reached, which must be bool target_reached(const State&) const");
    return p.target_reached(s);
  } else {
    return false;
  }
}

// Signed improvement of a over b; absent when not comparable or not offered.
template <RefinedProblem P>
std::optional<i64> problem_objective_delta(const P& p, const typename P::Objective& a, const typename P::Objective& b) {
  if constexpr (offers_hook<P, Hook::objective_delta>) {
    static_assert(hook_signature::ObjectiveDelta<P>,
                  "the problem offers objective_delta, which must be "
                  "std::optional<i64> objective_delta(const Objective&, const Objective&) const");
    return p.objective_delta(a, b);
  } else {
    return std::nullopt;
  }
}

// Learning context keys of a state, sorted ascending without duplicates.
template <RefinedProblem P>
std::vector<u64> problem_learning_context(const P& p, const typename P::State& s) {
  std::vector<u64> keys;
  if constexpr (offers_hook<P, Hook::learning_context>) {
    static_assert(hook_signature::LearningContext<P>,
                  "the problem offers learning_context, which must be "
                  "void learning_context(const State&, std::vector<u64>&) const");
    p.learning_context(s, keys);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Distance between two states; absent when not comparable or not offered.
template <RefinedProblem P>
std::optional<u64> problem_distance(const P& p, const typename P::State& a, const typename P::State& b) {
  if constexpr (offers_hook<P, Hook::distance>) {
    static_assert(hook_signature::Distance<P>,
                  "the problem offers distance, which must be "
                  "std::optional<u64> distance(const State&, const State&) const");
    return p.distance(a, b);
  } else {
    return std::nullopt;
  }
}

// The moves of a state; none when not offered.
template <RefinedProblem P>
std::vector<typename P::Move> problem_neighbourhood(const P& p, const typename P::State& s) {
  std::vector<typename P::Move> moves;
  if constexpr (offers_hook<P, Hook::neighbourhood>) {
    static_assert(hook_signature::Neighbourhood<P>,
                  "the problem offers neighbourhood, which must be "
                  "void neighbourhood(const State&, std::vector<Move>&) const");
    p.neighbourhood(s, moves);
  }
  return moves;
}

// The learning key of a move; absent when not offered.
template <RefinedProblem P>
std::optional<u64> problem_move_key(const P& p, const typename P::Move& m) {
  if constexpr (offers_hook<P, Hook::move_key>) {
    static_assert(hook_signature::MoveKey<P>,
                  "the problem offers move_key, which must be std::optional<u64> move_key(const Move&) const");
    return p.move_key(m);
  } else {
    return std::nullopt;
  }
}

// The operators offered for a state, duplicates removed in order of first
// appearance; Guided alone when the problem offers none.
template <RefinedProblem P>
std::vector<OperatorKind> problem_operator_kinds(const P& p, const typename P::State& s,
                                                 const std::vector<typename P::Move>& moves) {
  std::vector<OperatorKind> raw = p.operator_kinds(s, moves);
  std::vector<OperatorKind> out;
  for (OperatorKind k : raw)
    if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
  if (out.empty()) out.push_back(OperatorKind::guided());
  return out;
}

// Perturbs a copy of a state with a strength of 1 or more, drawing from the
// worker's generator. A problem may take the expansion context as a fourth
// argument. Without the hook the state comes back unchanged.
template <RefinedProblem P>
PerturbOutcome<typename P::State> problem_perturb(const P& p, typename P::State s, u64 strength, u64& rng,
                                                  const SeedContext& ctx) {
  if constexpr (offers_hook<P, Hook::perturb>) {
    static_assert(hook_signature::Perturb<P>,
                  "the problem offers perturb, which must be PerturbOutcome<State> perturb(State, u64 strength, "
                  "u64& rng, const SeedContext&) const, or the same without the context");
    if constexpr (hook_signature::PerturbWithContext<P>) {
      return p.perturb(std::move(s), strength, rng, ctx);
    } else {
      return p.perturb(std::move(s), strength, rng);
    }
  } else {
    return PerturbOutcome<typename P::State>{std::move(s), 0, 0};
  }
}

// Applies one operator to a copy of a member in place; may propose plan moves.
template <RefinedProblem P>
void problem_apply_move(const P& p, typename P::State& s, OperatorKind op, const typename P::Move* move,
                        std::vector<PlanMoveT<P>>& plan_moves, const SeedContext& ctx) {
  if constexpr (offers_hook<P, Hook::apply_move>) {
    static_assert(hook_signature::ApplyMove<P>,
                  "the problem offers apply_move, which must be void apply_move(State&, OperatorKind, const Move*, "
                  "std::vector<PlanMove>&, const SeedContext&) const");
    p.apply_move(s, op, move, plan_moves, ctx);
  }
}

// The learning key of a plan move; absent when not offered.
template <RefinedProblem P>
std::optional<u64> problem_plan_move_key(const P& p, const PlanMoveT<P>& m) {
  if constexpr (offers_hook<P, Hook::plan_move_key>) {
    static_assert(hook_signature::PlanMoveKey<P>,
                  "the problem offers plan_move_key, which must be "
                  "std::optional<u64> plan_move_key(const PlanMove&) const");
    return p.plan_move_key(m);
  } else {
    return std::nullopt;
  }
}

// The key under which a plan move earns the bonus of the worker's best
// context (the learning context keys every new best shared). A problem whose
// context keys live in another space than its learning keys offers it;
// without it the plan move's learning key is used.
template <RefinedProblem P>
std::optional<u64> problem_plan_move_bonus_key(const P& p, const PlanMoveT<P>& m) {
  if constexpr (offers_hook<P, Hook::plan_move_bonus_key>) {
    static_assert(hook_signature::PlanMoveBonusKey<P>,
                  "the problem offers plan_move_bonus_key, which must be "
                  "std::optional<u64> plan_move_bonus_key(const PlanMove&) const");
    return p.plan_move_bonus_key(m);
  } else {
    return problem_plan_move_key(p, m);
  }
}

// Tells the problem which worker the calling thread serves from now on (none:
// no worker). A problem that keeps per-worker accounts (budgets, memories
// whose contents steer the search) offers it, so that what a worker sees does
// not depend on how far workers on other threads have come.
template <RefinedProblem P>
void problem_worker_scope(const P& p, std::optional<u64> worker) {
  if constexpr (offers_hook<P, Hook::worker_scope>) {
    static_assert(hook_signature::WorkerScope<P>,
                  "the problem offers worker_scope, which must be void worker_scope(std::optional<u64>) const");
    p.worker_scope(worker);
  }
}

// The calling thread serves one worker for the guard's lifetime: set-up,
// each search segment, finish, and each candidate-batch thread. Scopes do
// not nest; the guard ends with no worker.
template <RefinedProblem P>
class WorkerScopeGuard {
 public:
  WorkerScopeGuard(const P& p, u64 worker) : p_(p) { problem_worker_scope(p_, worker); }
  ~WorkerScopeGuard() { problem_worker_scope(p_, std::nullopt); }
  WorkerScopeGuard(const WorkerScopeGuard&) = delete;
  WorkerScopeGuard& operator=(const WorkerScopeGuard&) = delete;

 private:
  const P& p_;
};

// Rebuilds a state according to a plan move; false when not done or not offered.
template <RefinedProblem P>
bool problem_construct(const P& p, typename P::State& s, const PlanMoveT<P>& m) {
  if constexpr (offers_hook<P, Hook::construct>) {
    static_assert(hook_signature::Construct<P>,
                  "the problem offers construct, which must be bool construct(State&, const PlanMove&) const");
    return p.construct(s, m);
  } else {
    return false;
  }
}

// The request of `repair` in a kick round.
template <class Objective>
struct KickRepairContext {
  u64 member_fingerprint = 0;
  u64 member_signature = 0;
  u64 best_fingerprint = 0;
  u64 best_signature = 0;
  u64 count = 0;
  u64 strength = 0;
  u64 escalation_budget = 0;
  u64 stagnation = 0;
  u64 round = 0;
  Objective member_objective{};
  Objective best_objective{};
  bool escalated = false;
};

// The request of `recombine` and `path_relink` in a kick round.
template <class Objective>
struct KickPartnerContext {
  u64 member_fingerprint = 0;
  u64 member_signature = 0;
  u64 partner_fingerprint = 0;
  u64 partner_signature = 0;
  Objective member_objective{};
  Objective best_objective{};
  u64 best_fingerprint = 0;
  u64 best_signature = 0;
  u64 child_limit = 0;
  u64 strength = 0;
  u64 stagnation = 0;
  u64 round = 0;
  u64 elite_members = 0;
  const std::unordered_set<u64, KeyHash>* elite_signatures = nullptr;
};

// The request of `local_improve` in the worker's final pass: the state and
// the worker's best with their identities, how many candidates the call may
// append (`budget`), how hard it may work (`effort`, growing with the
// worker's stagnation) and whether the problem's exact operator is asked for.
template <class Objective>
struct LocalImproveContext {
  u64 state_fingerprint = 0;
  u64 state_signature = 0;
  u64 best_fingerprint = 0;
  u64 best_signature = 0;
  Objective state_objective{};
  Objective best_objective{};
  u64 budget = 0;
  u64 effort = 0;
  u64 stagnation = 0;
  u64 round = 0;
  u64 position = 0;  // the state's position in the final pass
  bool exact = false;
};

// The request of `apply_allocation` for one member: the member's identity
// and objective, its budget, the operators allocated to its slots, and what
// the problem may use to rank its moves.
template <class Objective>
struct AllocationRequest {
  u64 member_fingerprint = 0;
  u64 member_signature = 0;
  Objective member_objective{};
  u64 remaining_budget = 0;
  u64 strength_base = 0;
  bool stagnating = false;
  std::span<const OperatorKind> allocation;  // one operator per slot
  u64 plan_move_limit = 0;                   // most plan moves tried per slot
  const LearningModel* model = nullptr;      // the worker's learning model, when learning is on
  std::span<const u64> best_context;         // learning context keys of the worker's best, ascending
  SeedContext context;                       // worker, round, member index, stagnation, draw, phase 1
};

// ---- Records of evaluated states ----

// One evaluated state as the engine keeps it.
template <RefinedProblem P>
struct CandidateRecord {
  typename P::State state;
  typename P::Evaluation evaluation;
  u64 fingerprint = 0;
  u64 signature = 0;
  u64 ordinal = 0;
};

template <RefinedProblem P>
CandidateRecord<P> make_best_record(const P& p, const typename P::State& state, u64 prefix_length, u64 ordinal) {
  return CandidateRecord<P>{p.clone_state(state), p.evaluate(state), p.fingerprint(state),
                            p.prefix_signature(state, prefix_length), ordinal};
}

template <RefinedProblem P>
CandidateRecord<P> clone_record(const P& p, const CandidateRecord<P>& r) {
  return CandidateRecord<P>{p.clone_state(r.state), r.evaluation, r.fingerprint, r.signature, r.ordinal};
}

// The engine's three-way objective order: Less when a is better.
template <RefinedProblem P>
std::weak_ordering compare_objectives(const P& p, const typename P::Objective& a, const typename P::Objective& b) {
  if (p.objective_better(a, b)) return std::weak_ordering::less;
  if (p.objective_better(b, a)) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// Total order of records: better first, then ordinal, then fingerprint.
template <RefinedProblem P>
std::weak_ordering compare_records(const P& p, const CandidateRecord<P>& a, const CandidateRecord<P>& b) {
  if (auto c = compare_objectives(p, p.objective(a.evaluation), p.objective(b.evaluation)); c != 0) return c;
  if (a.ordinal != b.ordinal) return a.ordinal <=> b.ordinal;
  return a.fingerprint <=> b.fingerprint;
}

}  // namespace nesting::refined
