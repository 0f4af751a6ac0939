// The polygon layout problem as a problem of the generic engine. States are
// layout states, objectives the twelve-value summaries, moves the weighted
// hints of the neighbourhood and plan moves the planned layout moves. Every
// operation forwards to the layout problem's own functions. With several
// seed runs each run has a layout problem of its own (the first run the
// search's own, the others forks of it); the worker scope tells every
// operation on the calling thread whose problem it serves. Include this
// header only where an engine run over the layout problem is started.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "layout/search_hooks.hpp"
#include "nesting_refined_irregular/solve.hpp"
#include "refined_engine/problem.hpp"
#include "refined_engine/run_plan.hpp"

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

// Settings of the engine instance. `local_search_level` is the level of the
// candidate batches' local improvement (0 switches it off there);
// `seed_evaluation_surcharge` is added to the evaluations every local
// improvement reports (0 in a solve; a test sets it to make every run
// overspend its evaluation share).
struct LayoutEngineSettings {
  std::uint8_t local_search_level = 1;
  std::uint64_t seed_evaluation_surcharge = 0;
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
                                       refined::Hook::recombine, refined::Hook::path_relink,
                                       refined::Hook::worker_scope>;

  LayoutEngineProblem(const IrregularLayoutProblem& problem, LayoutEngineSettings settings)
      : runs_{&problem}, settings_(settings) {}
  // Worker i serves runs[i]; runs must not be empty.
  LayoutEngineProblem(std::vector<const IrregularLayoutProblem*> runs, LayoutEngineSettings settings)
      : runs_(std::move(runs)), settings_(settings) {}

  // The calling thread serves worker `worker` (none: no worker) until the next call.
  void worker_scope(std::optional<std::uint64_t> worker) const;

  std::uint64_t instance_signature() const { return lp().project_signature; }
  refined::SeedOutcome<State> seed_states(State state, const refined::SeedLimits& limits,
                                          const refined::SeedContext& context) const;
  Evaluation evaluate(const State& state) const { return irregular_layout_evaluate(lp(), state); }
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
  bool construct(State& s, const PlanMove& m) const { return irregular_layout_construct(lp(), s, m.move); }
  refined::PerturbOutcome<State> perturb(State s, std::uint64_t strength, std::uint64_t& rng) const;
  template <class Out, class Obj>
  bool recombine(const State& a, const State& b, Out& out, const refined::KickPartnerContext<Obj>& context) const;
  template <class Out, class Obj>
  bool path_relink(const State& s, const State& guide, Out& out, const refined::KickPartnerContext<Obj>& context) const;
  template <class Out, class Obj>
  bool repair(const State& s, Out& out, const refined::KickRepairContext<Obj>& context) const;

  const IrregularLayoutProblem& problem() const { return lp(); }

 private:
  // The problem of the worker the calling thread serves; the first run's
  // outside any worker or for a worker without a problem of its own.
  const IrregularLayoutProblem& lp() const;

  std::vector<const IrregularLayoutProblem*> runs_;
  LayoutEngineSettings settings_;
};

// What one engine run over the layout problem counted.
struct LayoutSearchCounts {
  std::uint64_t rounds = 0;
  std::uint64_t candidate_states = 0;
  std::uint64_t local_search_evaluations = 0;
  // 1 when a run spent more evaluations than its share: the engine then
  // reports no counts, but the problem's shared best still holds the best
  // validated layout, so the search is not failed for it.
  std::uint64_t evaluation_limit_overruns = 0;
  FinalPhaseCounts final_phase;
};

// Evaluation requests one run may make per evaluation of its local-search
// share before the search's evaluation limit ends it: a safety net far
// above what a run ended by its other budgets asks for.
inline constexpr std::uint64_t kEvaluationRequestsPerShare = 64;

// Runs the engine over the problem from `seeds` under `plan`, with the
// problem's evaluation limit counting this run's requests. With two or more
// seed runs, every run after the first searches a fork of the problem with
// its own share of the evaluation limit, and the forks are merged back in
// seed order when the runs end, so equal seeds give equal layouts however
// the runs are spread over threads. The error is the engine's text for any
// failure but an overrun.
[[nodiscard]] std::expected<LayoutSearchCounts, std::string> run_layout_search(IrregularLayoutProblem& problem,
                                                                               std::vector<IrregularLayoutState> seeds,
                                                                               const refined::RunPlan& plan,
                                                                               LayoutEngineSettings settings);

}  // namespace nesting::poly_refined
