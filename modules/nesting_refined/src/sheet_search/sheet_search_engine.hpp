// The sheet search as a problem of the generic engine. States are sheet
// search states; evaluation, prefix signature, elite key and target are the
// layout problem's own operations applied to a state's layout state, so both
// searches judge a layout alike.
//
// What the engine is offered today, and only that:
// - fingerprint, clone, learning context, distance and objective order of
//   sheet search states;
// - evaluation, prefix signature, elite key and target test through the
//   layout problem;
// - the neighbourhood hook (sheet_search_neighbourhood): for a state, at
//   most the operators Guided (refill one sheet), Adapter 221 (refill a
//   sheet with its neighbour) and Adapter 222 (refill again the sheets the
//   state's own fill emptied); operator_kinds offers the same operators, so
//   the engine schedules them;
// - operator application as the allocation hook (sheet_search_apply_operator):
//   the member step hands over a member and its scheduled operators and gets
//   back the seed fills of a worker's first round and one carried-out refill
//   request per operator, each with its learning observations;
// - the perturb hook as the rebuild-suffix step
//   (sheet_search_rebuild_suffix), used by the kick rounds: a refill of a
//   neighbouring pair of sheets, extended by sheets drawn at random to the
//   engine's strength + 1, carried out by the sheet fill or the obstacle
//   refills; a refill that yields nothing hands the state back unchanged
//   (counted as unchanged);
// - the local search of one state (seed_states, called when a worker starts,
//   when it finishes and for the slots of a candidate batch) as the
//   single-sheet re-solve (sheet_search_resolve_sheet): one sheet, picked
//   by its free area from the worker and slot, is placed again by a refill,
//   the tree search behind a fixed prefix and one-sheet knapsack searches;
//   the engine's evaluation share is its evaluation limit and its step
//   allowance its strength;
// - the repair hook (sheet_search_repair), called by the kick rounds in a
//   light and an escalated strength: the worst-filled sheets and the last
//   sheet go through five refills in a fixed order, and every one that
//   changes the layout comes back credited to its operator, with the
//   repair's origin and the repair width as its step;
// - improvement and recombination by sheet import as the path-relinking and
//   recombination hooks (sheet_search_improve, sheet_search_recombine):
//   guide or partner sheets that the state lacks are put into it whole, as
//   run records of Adapter 223 with origin 4 (improvement) or 3
//   (recombination); the engine's relinking probe (child limit 0) is
//   answered yes, since every state can take a guide's sheets.
// - the worker scope: every hook works on the problem of the worker the
//   calling thread serves, so each worker has its own memories, budgets,
//   allowances and counters (the driver builds one problem per worker).
// The repair and recombination hooks count the records they hand over in
// the problem's repair_candidates_generated and
// recombination_candidates_generated.
// Include this header only where an engine run over the sheet search starts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "layout/evaluation.hpp"
#include "sheet_search/sheet_search_problem.hpp"
#include "refined_engine/problem.hpp"

namespace nesting::rect_refined {

class SheetSearchEngineProblem {
 public:
  using State = SheetSearchState;
  using Objective = LayoutObjective;
  using Evaluation = LayoutEvaluation;
  using Move = refined::OperatorKind;
  using Hooks = refined::OptionalHooks<refined::Hook::target_reached, refined::Hook::objective_delta,
                                       refined::Hook::learning_context, refined::Hook::distance,
                                       refined::Hook::neighbourhood, refined::Hook::perturb,
                                       refined::Hook::apply_allocation, refined::Hook::repair,
                                       refined::Hook::path_relink, refined::Hook::recombine,
                                       refined::Hook::worker_scope>;

  // One problem serves every worker.
  explicit SheetSearchEngineProblem(const SheetSearchProblem& problem);
  // Problem i serves worker i: each worker has its own memories, budgets,
  // allowances and counters, so what it tries, skips or may still spend
  // never depends on how far the other workers, on other threads, have got.
  // The problems share the same inputs; the list is not empty.
  explicit SheetSearchEngineProblem(std::vector<const SheetSearchProblem*> per_worker);

  // The problem of the worker the calling thread serves (the first one outside a worker).
  const SheetSearchProblem& problem() const;
  // The engine names the worker the calling thread serves from now on (none: no worker).
  void worker_scope(std::optional<std::uint64_t> worker) const;

  std::uint64_t instance_signature() const { return instance_signature_; }
  refined::SeedOutcome<State> seed_states(State state, const refined::SeedLimits& limits,
                                          const refined::SeedContext& context) const;
  Evaluation evaluate(const State& state) const;
  Objective objective(const Evaluation& evaluation) const { return evaluation.objective; }
  bool objective_better(const Objective& a, const Objective& b) const { return sheet_search_objective_cmp(a, b); }
  std::uint64_t fingerprint(const State& state) const { return sheet_search_fingerprint(state); }
  std::uint64_t prefix_signature(const State& state, std::uint64_t length) const;
  State clone_state(const State& state) const { return sheet_search_clone_state(state); }
  std::vector<std::int64_t> elite_key(const State& state) const;
  std::array<std::int64_t, 3> selection_features(const State& state) const;
  std::vector<refined::OperatorKind> operator_kinds(const State& state, const std::vector<Move>& moves) const;

  bool target_reached(const State& state) const;
  std::optional<std::int64_t> objective_delta(const Objective& a, const Objective& b) const;
  void learning_context(const State& state, std::vector<std::uint64_t>& keys) const;
  std::optional<std::uint64_t> distance(const State& a, const State& b) const;
  void neighbourhood(const State& state, std::vector<Move>& moves) const;
  refined::PerturbOutcome<State> perturb(State state, std::uint64_t strength, std::uint64_t& rng,
                                         const refined::SeedContext& context) const;
  // Out is the engine's list of batch candidates of this problem; defined
  // (and instantiated for that list) where the engine's records are known.
  template <class Out>
  void apply_allocation(const State& member, const refined::AllocationRequest<Objective>& request, Out& out) const;
  // Out as for apply_allocation; true when a repaired state was appended.
  template <class Out>
  bool repair(const State& state, Out& out, const refined::KickRepairContext<Objective>& context) const;
  // Sheet import: path relinking is the improvement toward the elite guide
  // (sheet_search_improve), recombination imports the partner's sheets
  // (sheet_search_recombine). The engine's child limit is the candidate
  // allowance, its strength the import limit; defined (and instantiated for
  // the engine's list) where the engine's records are known.
  template <class Out, class Obj>
  bool path_relink(const State& state, const State& guide, Out& out,
                   const refined::KickPartnerContext<Obj>& context) const;
  template <class Out, class Obj>
  bool recombine(const State& a, const State& b, Out& out, const refined::KickPartnerContext<Obj>& context) const;

 private:
  std::vector<const SheetSearchProblem*> per_worker_;
  std::uint64_t instance_signature_ = 0;
};

}  // namespace nesting::rect_refined
