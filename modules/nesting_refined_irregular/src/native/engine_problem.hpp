// The native problem as a problem of the generic engine. States are native
// states, which carry their own objective (the engine never evaluates one);
// moves are the operators of the native menu. What the engine is offered:
// - fingerprint, placement signature, learning context, copy, distance and
//   objective order of native states; the target test on the state's own
//   validated layout;
// - the menu (irregular_native_neighbourhood) as neighbourhood and operator
//   list, and the member's allocation applied by the candidate step
//   (irregular_native_candidate_step);
// - seed_states as the budgeted single-sheet rebuilds (worker finish as
//   Kick, the candidate batches as Local, worker set-up hands the seeds
//   back unchanged);
// - perturb as the native perturbation step; repair as the rebuild of the
//   weakest sheets; path relinking as the sheet rework toward the guide;
//   recombination as the sheet rework with the partner's sheets;
// - local_improve as the rebuild of the weakest sheets one by one, or, for
//   the exact operator of the worker's final pass, together in groups that
//   grow with the effort asked;
// - worker_scope: with several seed runs each run has a native problem of
//   its own (the first run the solve's, the others forks of it), and the
//   scope tells every operation on the calling thread whose problem it
//   serves.
// Include this header only where an engine run over the native problem starts.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "native/native_problem.hpp"
#include "refined_engine/problem.hpp"
#include "refined_engine/run_plan.hpp"
#include "refined_engine/statistics.hpp"

namespace nesting::poly_refined {

class NativeEngineProblem {
 public:
  using State = IrregularNativeState;
  using Objective = IrregularObjectiveSummary;
  using Evaluation = IrregularObjectiveSummary;
  using Move = refined::OperatorKind;
  using Hooks = refined::OptionalHooks<refined::Hook::target_reached, refined::Hook::objective_delta,
                                       refined::Hook::learning_context, refined::Hook::distance,
                                       refined::Hook::neighbourhood, refined::Hook::perturb,
                                       refined::Hook::apply_allocation, refined::Hook::repair,
                                       refined::Hook::path_relink, refined::Hook::recombine,
                                       refined::Hook::local_improve, refined::Hook::worker_scope>;

  explicit NativeEngineProblem(const IrregularNativeProblem& problem);
  // Worker i serves runs[i]; runs must not be empty.
  explicit NativeEngineProblem(std::vector<const IrregularNativeProblem*> runs);

  // The problem of the worker the calling thread serves; the first run's
  // outside any worker or for a worker without a problem of its own.
  const IrregularNativeProblem& problem() const;
  // The calling thread serves worker `worker` (none: no worker) until the next call.
  void worker_scope(std::optional<std::uint64_t> worker) const;

  std::uint64_t instance_signature() const { return signature_; }
  refined::SeedOutcome<State> seed_states(State state, const refined::SeedLimits& limits,
                                          const refined::SeedContext& context) const;
  Evaluation evaluate(const State& state) const { return state.objective; }
  Objective objective(const Evaluation& e) const { return e; }
  bool objective_better(const Objective& a, const Objective& b) const { return poly_refined::objective_better(a, b); }
  std::uint64_t fingerprint(const State& s) const { return irregular_native_fingerprint(s); }
  std::uint64_t prefix_signature(const State& s, std::uint64_t) const { return irregular_native_placement_signature(s); }
  State clone_state(const State& s) const { return irregular_native_clone_state(s); }
  std::vector<std::int64_t> elite_key(const State& s) const;
  std::array<std::int64_t, 3> selection_features(const State& s) const;
  std::vector<refined::OperatorKind> operator_kinds(const State& s, const std::vector<Move>& moves) const;

  bool target_reached(const State& s) const;
  std::optional<std::int64_t> objective_delta(const Objective& a, const Objective& b) const;
  void learning_context(const State& s, std::vector<std::uint64_t>& keys) const;
  std::optional<std::uint64_t> distance(const State& a, const State& b) const;
  void neighbourhood(const State& s, std::vector<Move>& moves) const;
  refined::PerturbOutcome<State> perturb(State s, std::uint64_t strength, std::uint64_t& rng) const;
  template <class Out>
  void apply_allocation(const State& member, const refined::AllocationRequest<Objective>& request, Out& out) const;
  template <class Out>
  bool repair(const State& s, Out& out, const refined::KickRepairContext<Objective>& context) const;
  template <class Out>
  bool local_improve(const State& s, Out& out, const refined::LocalImproveContext<Objective>& context) const;
  template <class Out, class Obj>
  bool path_relink(const State& s, const State& guide, Out& out, const refined::KickPartnerContext<Obj>& context) const;
  template <class Out, class Obj>
  bool recombine(const State& a, const State& b, Out& out, const refined::KickPartnerContext<Obj>& context) const;

 private:
  std::vector<const IrregularNativeProblem*> runs_;
  std::uint64_t signature_ = 0;
};

// What an engine run over the native problem reports back.
struct NativeRunSummary {
  refined::WorkerStatistics statistics;
  bool evaluation_limit_overrun = false;
  // The winning run's best state, then the rest of its population (empty
  // after an overrun).
  std::vector<IrregularNativeState> states;
};

// Runs the engine over the native problem from the initial states; the
// error is the engine's text. With two or more seed runs the candidate
// harvest runs first, on the calling thread, then every run after the
// first searches a fork of the problem (fork_native_seed_runs), and the
// forks are merged back in seed order when the runs end, so equal seeds
// give equal layouts however the runs are spread over threads.
[[nodiscard]] std::expected<NativeRunSummary, std::string> run_native_engine(IrregularNativeProblem& problem,
                                                                             std::vector<IrregularNativeState> seeds,
                                                                             const refined::RunPlan& plan);

}  // namespace nesting::poly_refined
