// The polygon layout problem as a problem of the generic engine. States are
// layout states, objectives the twelve-value summaries, moves the weighted
// hints of the neighbourhood and plan moves the planned layout moves. Every
// operation forwards to the layout problem's own functions. Include this
// header only where an engine run over the layout problem is started.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "layout/search_hooks.hpp"
#include "refined_engine/problem.hpp"

namespace nesting::poly_refined {

// A weighted hint as an engine move.
struct HintMove {
  IrregularLayoutHint hint;
  std::int64_t score = 0;
  OperatorKind op;
  bool operator==(const HintMove&) const = default;
};

// A planned layout move as an engine plan move; booked under `op`.
struct PlanMove {
  IrregularLayoutMove move;
  std::int64_t score = 0;
  OperatorKind op;
  bool operator==(const PlanMove&) const = default;
};

class LayoutEngineProblem {
 public:
  using State = IrregularLayoutState;
  using Objective = IrregularObjectiveSummary;
  using Evaluation = EvaluationPtr;
  using Move = HintMove;
  using PlanMove = poly_refined::PlanMove;
  using Hooks = refined::OptionalHooks<refined::Hook::target_reached, refined::Hook::objective_delta,
                                       refined::Hook::learning_context, refined::Hook::distance,
                                       refined::Hook::neighbourhood, refined::Hook::move_key,
                                       refined::Hook::apply_move, refined::Hook::plan_move_key,
                                       refined::Hook::construct, refined::Hook::perturb, refined::Hook::repair,
                                       refined::Hook::recombine, refined::Hook::path_relink>;

  // `local_search_level` is the level of the candidate batches' local
  // improvement (0 switches it off there).
  LayoutEngineProblem(const IrregularLayoutProblem& problem, std::uint8_t local_search_level)
      : problem_(problem), level_(local_search_level) {}

  std::uint64_t instance_signature() const { return problem_.project_signature; }
  refined::SeedOutcome<State> seed_states(State state, const refined::SeedLimits& limits,
                                          const refined::SeedContext& context) const;
  Evaluation evaluate(const State& state) const { return irregular_layout_evaluate(problem_, state); }
  Objective objective(const Evaluation& e) const { return e->summary; }
  bool objective_better(const Objective& a, const Objective& b) const { return poly_refined::objective_better(a, b); }
  std::uint64_t fingerprint(const State& s) const;
  std::uint64_t prefix_signature(const State& s, std::uint64_t length) const;
  State clone_state(const State& s) const { return s; }
  std::vector<std::int64_t> elite_key(const State& s) const;
  std::array<std::int64_t, 3> selection_features(const State& s) const;
  std::vector<OperatorKind> operator_kinds(const State& s, const std::vector<Move>& moves) const;

  bool target_reached(const State& s) const;
  std::optional<std::int64_t> objective_delta(const Objective& a, const Objective& b) const;
  void learning_context(const State& s, std::vector<std::uint64_t>& keys) const;
  std::optional<std::uint64_t> distance(const State& a, const State& b) const;
  void neighbourhood(const State& s, std::vector<Move>& moves) const;
  std::optional<std::uint64_t> move_key(const Move& m) const { return irregular_hint_learning_key(m.hint); }
  void apply_move(State& s, OperatorKind op, const Move* move, std::vector<PlanMove>& plans,
                  const refined::SeedContext& context) const;
  std::optional<std::uint64_t> plan_move_key(const PlanMove& m) const;
  bool construct(State& s, const PlanMove& m) const { return irregular_layout_construct(problem_, s, m.move); }
  refined::PerturbOutcome<State> perturb(State s, std::uint64_t strength, std::uint64_t& rng) const;
  template <class Out, class Obj>
  bool recombine(const State& a, const State& b, Out& out, const refined::KickPartnerContext<Obj>& context) const;
  template <class Out, class Obj>
  bool path_relink(const State& s, const State& guide, Out& out, const refined::KickPartnerContext<Obj>& context) const;
  template <class Out, class Obj>
  bool repair(const State& s, Out& out, const refined::KickRepairContext<Obj>& context) const;

  const IrregularLayoutProblem& problem() const { return problem_; }

 private:
  const IrregularLayoutProblem& problem_;
  std::uint8_t level_ = 1;
};

}  // namespace nesting::poly_refined
