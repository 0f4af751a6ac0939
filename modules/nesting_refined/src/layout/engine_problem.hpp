// The layout problem as a problem of the generic engine: states are layout
// states, objectives layout objectives, moves are neighbourhood candidates
// and plan moves the scored sequence moves they expand into. Every
// operation forwards to the layout problem's own functions, so the engine
// and the rest of the solver see one behaviour. Include this header only
// where an engine run over the layout problem is started.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "layout/layout_problem.hpp"
#include "layout/neighbourhood.hpp"
#include "refined_engine/problem.hpp"

namespace nesting::rect_refined {

// A neighbourhood candidate as an engine move, credited to its operator.
struct LayoutMove {
  NeighbourhoodCandidate candidate;
  refined::OperatorKind op = refined::OperatorKind::guided();
  std::int64_t score = 0;  // the candidate's weight
  bool operator==(const LayoutMove&) const = default;
};

struct LayoutEngineSettings {
  std::uint8_t local_search_level = 1;  // 0 switches the local search off
};

class LayoutEngineProblem {
 public:
  using State = LayoutState;
  using Objective = LayoutObjective;
  using Evaluation = LayoutEvaluation;
  using Move = LayoutMove;
  using PlanMove = ScoredMove;
  using Hooks = refined::OptionalHooks<refined::Hook::target_reached, refined::Hook::objective_delta,
                                       refined::Hook::learning_context, refined::Hook::distance,
                                       refined::Hook::neighbourhood, refined::Hook::move_key,
                                       refined::Hook::apply_move, refined::Hook::plan_move_key,
                                       refined::Hook::construct, refined::Hook::perturb,
                                       refined::Hook::repair, refined::Hook::recombine,
                                       refined::Hook::path_relink>;

  LayoutEngineProblem(const LayoutProblem& problem, LayoutEngineSettings settings);

  const LayoutProblem& layout_problem() const { return problem_; }

  // Required operations.
  std::uint64_t instance_signature() const { return instance_signature_; }
  refined::SeedOutcome<State> seed_states(State state, const refined::SeedLimits& limits,
                                          const refined::SeedContext& context) const;
  Evaluation evaluate(const State& state) const;
  Objective objective(const Evaluation& evaluation) const { return evaluation.objective; }
  bool objective_better(const Objective& a, const Objective& b) const;
  std::uint64_t fingerprint(const State& state) const;
  std::uint64_t prefix_signature(const State& state, std::uint64_t length) const;
  State clone_state(const State& state) const;
  std::vector<std::int64_t> elite_key(const State& state) const;
  std::array<std::int64_t, 3> selection_features(const State& state) const;
  std::vector<refined::OperatorKind> operator_kinds(const State& state, const std::vector<Move>& moves) const;

  // Optional hooks.
  bool target_reached(const State& state) const;
  std::optional<std::int64_t> objective_delta(const Objective& a, const Objective& b) const;
  void learning_context(const State& state, std::vector<std::uint64_t>& keys) const;
  std::optional<std::uint64_t> distance(const State& a, const State& b) const;
  void neighbourhood(const State& state, std::vector<Move>& moves) const;
  std::optional<std::uint64_t> move_key(const Move& move) const;
  void apply_move(State& state, refined::OperatorKind op, const Move* move, std::vector<PlanMove>& plan_moves,
                  const refined::SeedContext& context) const;
  std::optional<std::uint64_t> plan_move_key(const PlanMove& move) const;
  bool construct(State& state, const PlanMove& move) const;
  refined::PerturbOutcome<State> perturb(State state, std::uint64_t strength, std::uint64_t& rng) const;
  // The two-state operators: the engine's child limit is the number of
  // candidates wanted, its strength the step number that bounds a walk.
  // Out is the engine's list of batch candidates of this problem; both are
  // instantiated for it in engine_problem.cpp.
  template <class Out, class Obj>
  bool recombine(const State& a, const State& b, Out& out, const refined::KickPartnerContext<Obj>& context) const;
  template <class Out, class Obj>
  bool path_relink(const State& state, const State& guide, Out& out,
                   const refined::KickPartnerContext<Obj>& context) const;
  // The repair: the engine's count is the number of candidates wanted, its
  // strength the step number; only the escalated call (the one with an
  // operator index) may reach the native repair provider and the oracle.
  template <class Out, class Obj>
  bool repair(const State& state, Out& out, const refined::KickRepairContext<Obj>& context) const;

 private:
  const LayoutProblem& problem_;
  LayoutEngineSettings settings_;
  std::uint64_t instance_signature_ = 0;
};

}  // namespace nesting::rect_refined
