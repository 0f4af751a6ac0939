// The box problem as the generic engine sees it: states are programs with
// their shared layouts, objectives are the seven-part box key, and the
// hooks (local search of seed states, guided and adapter moves, kicks,
// repair windows, program crossover, distance and learning keys) all work
// through the shared physical context, so every decode goes through the
// problem's cache and budget. The engine's own loop drives it; this file
// adds no loop of its own.
//
// Each hook runs inside guard_box_hook: an exception inside a hook marks the
// calculation failed with its message and the hook answers as if nothing
// applied, so no exception reaches an engine worker.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "adapter.hpp"
#include "local_search.hpp"
#include "physical.hpp"
#include "physical_context.hpp"
#include "refined_engine/batch_candidate.hpp"
#include "refined_engine/problem.hpp"

namespace nesting {

// A neighbourhood entry (a copy to relocate) for the engine; its score is
// the guide's weight, so later placements rank first.
struct BoxEngineMove {
  BoxGuide guide;
  std::int64_t score = 0;
  OperatorKind op = OperatorKind::guided();
};

// Key of a neighbourhood move for learning and for the best-context bonus:
// FNV-1a of the byte 1 and the guided copy id.
std::uint64_t box_guide_move_key(std::uint64_t copy_id);
// Bonus key of a construction step: for an orientation change, FNV-1a of the
// byte 3, the copy id and the choice, the same value as the learning context
// key of a program holding that choice, so a step towards the orientations
// every recent best shared ranks higher. Other steps earn no bonus.
std::optional<std::uint64_t> box_step_bonus_key(const BoxMove& move);

// A candidate move for construct; the engine ranks plan moves by their
// score (the move entry's weight).
struct BoxPlanMove {
  BoxMove move;
  OperatorKind op;
  std::int64_t score = 100;
};

// The elite archive's key of a layout: packed copies, used containers, free
// volume (entrance or guaranteed), occupied extent.
std::vector<std::int64_t> box_elite_key(const BoxResult& layout);

// FNV-1a of the program fingerprint and the layout fingerprint.
std::uint64_t box_state_fingerprint(const BoxRefinedProblem& problem, const BoxState& state);
// Every box packed in one container of the cheapest type; `exactly` also asks
// for no unused volume, and then no layout can be better.
bool fills_one_cheapest_container(const BoxProject& project, const BoxResult& layout, bool exactly);
// Placement differences of two layouts, 1 when only the fingerprint differs.
std::uint64_t box_layout_distance(const BoxResult& a, const BoxResult& b);

class BoxEngineProblem {
 public:
  using State = BoxState;
  using Objective = BoxObjectiveKey;
  using Evaluation = BoxObjectiveKey;
  using Move = BoxEngineMove;
  using PlanMove = BoxPlanMove;
  using Hooks = refined::OptionalHooks<refined::Hook::target_reached, refined::Hook::learning_context,
                                       refined::Hook::distance, refined::Hook::neighbourhood, refined::Hook::move_key,
                                       refined::Hook::apply_move, refined::Hook::plan_move_key,
                                       refined::Hook::plan_move_bonus_key, refined::Hook::construct,
                                       refined::Hook::perturb, refined::Hook::repair, refined::Hook::recombine,
                                       refined::Hook::worker_scope>;

  explicit BoxEngineProblem(PhysicalBoxContext& context) : context_(&context) {}

  std::uint64_t instance_signature() const { return context_->problem.instance_signature; }
  refined::SeedOutcome<State> seed_states(State s, const refined::SeedLimits& limits,
                                          const refined::SeedContext& ctx) const;
  Evaluation evaluate(const State& s) const { return box_state_key(s); }
  Objective objective(const Evaluation& e) const { return e; }
  bool objective_better(const Objective& a, const Objective& b) const { return box_key_better(b, a); }
  std::uint64_t fingerprint(const State& s) const { return box_state_fingerprint(context_->problem, s); }
  std::uint64_t prefix_signature(const State& s, std::uint64_t length) const;
  State clone_state(const State& s) const { return s; }
  std::vector<std::int64_t> elite_key(const State& s) const;
  std::array<std::int64_t, 3> selection_features(const State& s) const;
  std::vector<OperatorKind> operator_kinds(const State& s, const std::vector<Move>& moves) const;
  // The finish test: the layout fills one cheapest container exactly, or
  // the calculation must stop (cancel, deadline, evaluation budget spent).
  // A run whose budget is spent ends here instead of idling on cache hits.
  bool target_reached(const State& s) const;

  // The calling thread charges the given worker's account (BoxWorkerAccount).
  void worker_scope(std::optional<std::uint64_t> worker) const { enter_box_worker(context_->problem, worker); }

  void learning_context(const State& s, std::vector<std::uint64_t>& keys) const;
  std::optional<std::uint64_t> distance(const State& a, const State& b) const;
  void neighbourhood(const State& s, std::vector<Move>& moves) const;
  std::optional<std::uint64_t> move_key(const Move& m) const { return box_guide_move_key(m.guide.subject); }
  void apply_move(State& s, OperatorKind op, const Move* move, std::vector<PlanMove>& plan,
                  const refined::SeedContext& ctx) const;
  std::optional<std::uint64_t> plan_move_key(const PlanMove& m) const;
  std::optional<std::uint64_t> plan_move_bonus_key(const PlanMove& m) const { return box_step_bonus_key(m.move); }
  bool construct(State& s, const PlanMove& m) const;
  refined::PerturbOutcome<State> perturb(State s, std::uint64_t strength, std::uint64_t& rng,
                                         const refined::SeedContext& ctx) const;

  template <class Out, class Obj>
  bool repair(const State& s, Out& out, const refined::KickRepairContext<Obj>& ctx) const {
    return guard(false, [&] {
      if (ctx.count == 0) return false;
      bool any = false;
      if (auto rebuilt = rebuild_support_state(s)) {
        typename Out::value_type entry;
        entry.candidate.state = std::move(*rebuilt);
        out.push_back(std::move(entry));
        any = true;
      }
      // The window programs fill the list up to the wanted count.
      if (!is_cached_decode(*context_, s) || out.size() >= ctx.count) return any;
      std::vector<BoxCandidate> made;
      window_repair_programs(context_->problem, s.program, ctx.count - out.size(),
                             std::max<std::uint64_t>(ctx.strength, 1), {}, made);
      for (BoxCandidate& c : made) {
        if (auto state = evaluate_box_program(*context_, c.program)) {
          typename Out::value_type entry;
          entry.candidate.state = std::move(*state);
          out.push_back(std::move(entry));
          any = true;
        }
      }
      return any;
    });
  }

  template <class Out, class Obj>
  bool recombine(const State& a, const State& b, Out& out, const refined::KickPartnerContext<Obj>& ctx) const {
    return guard(false, [&] {
      std::vector<BoxState> made;
      recombine_box_layouts(*context_, a, b, ctx.child_limit, ctx.member_fingerprint ^ ctx.partner_fingerprint ^ ctx.round,
                            made);
      for (BoxState& state : made) {
        typename Out::value_type entry;
        entry.candidate.state = std::move(state);
        out.push_back(std::move(entry));
      }
      return !made.empty();
    });
  }

 private:
  std::optional<BoxState> rebuild_support_state(const State& s) const;

  template <class R, class F>
  R guard(R fallback, F&& body) const {
    return guard_box_hook(context_->problem, std::forward<F>(body), fallback);
  }

  PhysicalBoxContext* context_;
};

static_assert(refined::RefinedProblem<BoxEngineProblem>);

}  // namespace nesting
