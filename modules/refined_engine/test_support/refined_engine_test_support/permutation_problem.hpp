// A small deterministic permutation problem for the engine's tests and its
// benchmark: place n items so that item i lands near its target position.
// Evaluations are counted exactly, and the local search respects (or, when
// asked to, overruns) its evaluation share.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <stdexcept>

#include "nesting_common/fnv1a.hpp"
#include "refined_engine/problem_hooks.hpp"
#include "refined_engine/learning.hpp"

namespace nesting::refined::testing {

struct PermObjective {
  bool feasible = true;
  i64 cost = 0;
  friend bool operator==(const PermObjective&, const PermObjective&) = default;
};

struct PermEvaluation {
  PermObjective objective;
};

// Sheet-plan style follow-up: reverse the segment [i, j].
struct PermPlanMove {
  i64 score = 0;
  OperatorKind op;
  u64 i = 0;
  u64 j = 0;
};

struct PermMove {
  i64 score = 0;
  OperatorKind op;
  u64 i = 0;
  u64 j = 0;
};

// The hooks the permutation problem offers, with `Extra` added: for the test
// problems that derive from it and offer one more.
template <Hook... Extra>
using PermutationHooksWith =
    OptionalHooks<Hook::target_reached, Hook::objective_delta, Hook::learning_context, Hook::distance,
                  Hook::neighbourhood, Hook::move_key, Hook::apply_move, Hook::plan_move_key,
                  Hook::construct, Hook::perturb, Hook::repair, Hook::recombine, Hook::path_relink, Extra...>;

class PermutationProblem {
 public:
  using State = std::vector<u16>;
  using Objective = PermObjective;
  using Evaluation = PermEvaluation;
  using Move = PermMove;
  using PlanMove = PermPlanMove;
  using Hooks = PermutationHooksWith<>;

  explicit PermutationProblem(u64 n, u64 salt = 0) : n_(n), salt_(salt) {}

  u64 instance_signature() const { return 0xABC0 + n_ + salt_; }

  // Identity order reversed: a poor but valid start.
  State start_state() const {
    State s(n_);
    for (u64 i = 0; i < n_; ++i) s[i] = static_cast<u16>(n_ - 1 - i);
    return s;
  }

  Evaluation evaluate(const State& s) const {
    evaluations_->fetch_add(1, std::memory_order_relaxed);
    return Evaluation{objective_of(s)};
  }
  Objective objective(const Evaluation& e) const { return e.objective; }
  bool objective_better(const Objective& a, const Objective& b) const {
    if (a.feasible != b.feasible) return a.feasible;
    return a.cost < b.cost;
  }
  std::optional<i64> objective_delta(const Objective& a, const Objective& b) const {
    if (a.feasible != b.feasible) return std::nullopt;
    return b.cost - a.cost;
  }
  u64 fingerprint(const State& s) const {
    u64 h = kFnvOffsetBasis;
    for (u16 v : s) h = (h ^ v) * kFnvPrime;
    return h;
  }
  u64 prefix_signature(const State& s, u64 len) const {
    u64 h = 0x84222325cbf29ce4ULL;
    for (u64 i = 0; i < s.size() && i < len; ++i) h = (h ^ s[i]) * kFnvPrime;
    return h;
  }
  State clone_state(const State& s) const { return s; }
  std::vector<i64> elite_key(const State& s) const {
    const Objective o = objective_of(s);
    if (!o.feasible) return {};
    i64 fixed = 0;
    for (u64 i = 0; i < s.size(); ++i) fixed += s[i] == i ? 1 : 0;
    return {o.cost, fixed};
  }
  std::array<i64, 3> selection_features(const State& s) const {
    const Objective o = objective_of(s);
    return {static_cast<i64>(s.empty() ? 0 : s[0]), o.cost, static_cast<i64>(s.empty() ? 0 : s.back())};
  }
  // The moves' operators, and two sheet-plan style operators when switched on.
  std::vector<OperatorKind> operator_kinds(const State&, const std::vector<Move>& moves) const {
    std::vector<OperatorKind> out;
    if (plan_operators_) {
      out.push_back(OperatorKind::adapter(110));
      out.push_back(OperatorKind::adapter(111));
    }
    for (const Move& m : moves) out.push_back(m.op);
    return out;
  }
  void neighbourhood(const State& s, std::vector<Move>& out) const {
    for (u64 i = 0; i + 1 < s.size(); ++i)
      out.push_back(Move{0, i % 2 == 0 ? OperatorKind::guided() : OperatorKind::local(), i, i + 1});
  }
  std::optional<u64> distance(const State& a, const State& b) const {
    if (a.size() != b.size()) return std::nullopt;
    u64 d = 0;
    for (u64 i = 0; i < a.size(); ++i) d += a[i] != b[i] ? 1 : 0;
    return d;
  }

  // Improves by adjacent swaps, first improvement, starting at a position
  // drawn from the seed. Spends at most the share, unless told to overrun.
  SeedOutcome<State> seed_states(State state, const SeedLimits& limits, const SeedContext& ctx) const {
    SeedOutcome<State> out;
    u64 spent = 0;
    if (throw_in_worker_ && ctx.worker == *throw_in_worker_ && ctx.phase >= throw_from_phase_)
      throw std::runtime_error("test problem failure");
    const u64 share = limits.evaluation_share.value_or(kU64Max);
    Objective cur = objective_of(state);
    const u64 n = state.size();
    u64 pos = n > 1 ? ctx.seed % (n - 1) : 0;
    for (u64 step = 0; step < limits.steps && n > 1; ++step) {
      bool improved = false;
      for (u64 tries = 0; tries + 1 < n; ++tries) {
        if (spent >= share) break;
        const u64 i = (pos + tries) % (n - 1);
        std::swap(state[i], state[i + 1]);
        spent += 1;
        evaluations_->fetch_add(1, std::memory_order_relaxed);
        local_evaluations_->fetch_add(1, std::memory_order_relaxed);
        const Objective cand = objective_of(state);
        if (objective_better(cand, cur)) {
          cur = cand;
          pos = i + 1;
          improved = true;
          break;
        }
        std::swap(state[i], state[i + 1]);
      }
      if (!improved) break;
    }
    if (overrun_) spent = limits.evaluation_share ? *limits.evaluation_share + 1 : spent + 1;
    out.state = std::move(state);
    out.evaluations = spent;
    out.statistics.peak_value = -cur.cost;
    out.statistics.pairs[0] = 1;
    return out;
  }

  u64 evaluation_count() const { return evaluations_->load(); }
  // Evaluations spent inside seed_states only (what it must report truthfully).
  u64 local_evaluation_count() const { return local_evaluations_->load(); }
  u64 target_checks() const { return target_checks_->load(); }
  void set_overrun(bool on) { overrun_ = on; }
  // A target cost: target_reached holds for states at or below it.
  void set_target(i64 cost) { target_ = cost; }
  // seed_states of the given worker throws from the given phase on (a faulty problem).
  void set_throw_in_worker(u64 worker, u8 from_phase = 0) {
    throw_in_worker_ = worker;
    throw_from_phase_ = from_phase;
  }
  // Children that repair appends per call (it may append more than asked).
  void set_repair_children(u64 n) { repair_children_ = n; }
  void set_relink(bool on) { relink_ = on; }
  void set_plan_operators(bool on) { plan_operators_ = on; }

  // ---- Optional hooks ----
  bool target_reached(const State& s) const {
    target_checks_->fetch_add(1, std::memory_order_relaxed);
    return target_ && objective_of(s).cost <= *target_;
  }
  // Keys of the positions already right.
  void learning_context(const State& s, std::vector<u64>& keys) const {
    for (u64 i = 0; i < s.size(); ++i)
      if (s[i] == (i + salt_) % n_) keys.push_back(i + 1);
  }
  std::optional<u64> move_key(const Move& m) const { return m.i * 1000 + m.j; }
  std::optional<u64> plan_move_key(const PlanMove& m) const { return 500000 + m.i * 1000 + m.j; }
  // Guided and Local swap the move's pair; Adapter kinds propose segment
  // reversals around a position drawn from the context.
  void apply_move(State& s, OperatorKind op, const Move* move, std::vector<PlanMove>& plan, const SeedContext& ctx) const {
    if (s.size() < 2) return;
    if (move && (op == OperatorKind::guided() || op == OperatorKind::local())) {
      std::swap(s[move->i], s[move->j]);
      return;
    }
    if (op.tag == static_cast<u16>(OperatorTag::Adapter)) {
      const u64 a = (ctx.seed + op.index) % s.size();
      for (u64 len = 1; len <= 3; ++len) {
        const u64 b = std::min<u64>(a + len, s.size() - 1);
        plan.push_back(PlanMove{static_cast<i64>(len), op, a, b});
      }
    }
  }
  // Reversal of an empty segment fails.
  bool construct(State& s, const PlanMove& m) const {
    if (m.i >= m.j || m.j >= s.size()) return false;
    std::reverse(s.begin() + static_cast<std::ptrdiff_t>(m.i), s.begin() + static_cast<std::ptrdiff_t>(m.j) + 1);
    return true;
  }
  PerturbOutcome<State> perturb(State s, u64 strength, u64& rng) const {
    const u64 n = s.size();
    if (n >= 2)
      for (u64 k = 0; k < std::min<u64>(strength, 4 * n); ++k) {
        const u64 i = xorshift_step(rng) % n;
        const u64 j = xorshift_step(rng) % n;
        std::swap(s[i], s[j]);
      }
    return PerturbOutcome<State>{std::move(s), strength, 1};
  }
  // Moves the first misplaced item home, repeated for each child.
  // (Templates, so that the batch entry type is named only once the class is
  // complete; the engine instantiates them for its exact argument types.)
  template <class Out, class Objective>
  bool repair(const State& s, Out& out, const KickRepairContext<Objective>& ctx) const {
    State cur = s;
    u64 made = 0;
    for (u64 c = 0; c < repair_children_; ++c) {
      bool changed = false;
      for (u64 i = 0; i < cur.size() && !changed; ++i) {
        const u16 want = static_cast<u16>((i + salt_) % n_);
        if (cur[i] == want) continue;
        auto it = std::find(cur.begin(), cur.end(), want);
        std::swap(cur[i], *it);
        changed = true;
      }
      if (!changed && !ctx.escalated) break;
      typename Out::value_type b;
      b.candidate.state = cur;
      out.push_back(std::move(b));
      ++made;
    }
    return made > 0;
  }
  // Order crossover: the first half of a, the rest in b's order.
  template <class Out, class Objective>
  bool recombine(const State& a, const State& b, Out& out, const KickPartnerContext<Objective>& ctx) const {
    if (ctx.child_limit == 0 || a.size() != b.size()) return false;
    for (u64 cut = 1; cut <= std::min<u64>(ctx.child_limit + 1, a.size() - 1); ++cut) {
      State child(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cut));
      for (u16 v : b)
        if (std::find(child.begin(), child.end(), v) == child.end()) child.push_back(v);
      typename Out::value_type c;
      c.candidate.state = std::move(child);
      out.push_back(std::move(c));
    }
    return true;
  }
  // One step toward the guide: the first differing position takes the guide's item.
  template <class Out, class Objective>
  bool path_relink(const State& s, const State& guide, Out& out, const KickPartnerContext<Objective>&) const {
    if (!relink_ || s.size() != guide.size()) return false;
    State cur = s;
    for (u64 i = 0; i < cur.size(); ++i) {
      if (cur[i] == guide[i]) continue;
      auto it = std::find(cur.begin(), cur.end(), guide[i]);
      std::swap(cur[i], *it);
      typename Out::value_type c;
      c.candidate.state = cur;
      out.push_back(std::move(c));
      return true;
    }
    return false;
  }

  Objective objective_of(const State& s) const {
    Objective o;
    for (u64 i = 0; i < s.size(); ++i) {
      const i64 d = static_cast<i64>(s[i]) - static_cast<i64>((i + salt_) % n_);
      o.cost += d * d;
    }
    return o;
  }

 private:
  u64 n_;
  u64 salt_;
  bool overrun_ = false;
  bool relink_ = true;
  bool plan_operators_ = false;
  std::optional<i64> target_;
  std::optional<u64> throw_in_worker_;
  u8 throw_from_phase_ = 0;
  u64 repair_children_ = 1;
  std::shared_ptr<std::atomic<u64>> local_evaluations_ = std::make_shared<std::atomic<u64>>(0);
  std::shared_ptr<std::atomic<u64>> target_checks_ = std::make_shared<std::atomic<u64>>(0);
  std::shared_ptr<std::atomic<u64>> evaluations_ = std::make_shared<std::atomic<u64>>(0);
};

static_assert(RefinedProblem<PermutationProblem>);

// The same problem applying a member's whole operator allocation itself: one
// child per allocated slot, each the member with one pair swapped.
class AllocatingProblem : public PermutationProblem {
 public:
  using PermutationProblem::PermutationProblem;
  using Hooks = PermutationHooksWith<Hook::apply_allocation>;

  template <class Out>
  void apply_allocation(const State& member, const AllocationRequest<Objective>& request, Out& out) const {
    allocation_calls_->fetch_add(1);
    last_budget_->store(request.remaining_budget);
    for (std::size_t k = 0; k < request.allocation.size() && member.size() >= 2; ++k) {
      State child = member;
      const u64 i = (request.context.seed + k) % (member.size() - 1);
      std::swap(child[i], child[i + 1]);
      typename Out::value_type c;
      c.candidate.state = std::move(child);
      out.push_back(std::move(c));
    }
  }
  u64 allocation_calls() const { return allocation_calls_->load(); }
  u64 last_budget() const { return last_budget_->load(); }

 private:
  std::shared_ptr<std::atomic<u64>> allocation_calls_ = std::make_shared<std::atomic<u64>>(0);
  std::shared_ptr<std::atomic<u64>> last_budget_ = std::make_shared<std::atomic<u64>>(0);
};

static_assert(applies_allocation<AllocatingProblem>);
static_assert(!applies_allocation<PermutationProblem>);

}  // namespace nesting::refined::testing
