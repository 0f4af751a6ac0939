// A small deterministic permutation problem for the engine's tests: place
// n items so that item i lands near its target position. Evaluations are
// counted exactly, and the local search respects (or, when asked to, overruns)
// its evaluation share.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "refined_engine/problem.hpp"

namespace nesting::refined::testing {

struct PermObjective {
  bool feasible = true;
  i64 cost = 0;
  friend bool operator==(const PermObjective&, const PermObjective&) = default;
};

struct PermEvaluation {
  PermObjective objective;
};

// Names a pair of positions in the state. The neighbourhood fills in adjacent positions and a
// score of 0, so the moves differ by position and operator kind only.
struct PermMove {
  i64 score = 0;
  OperatorKind op;
  u64 i = 0;
  u64 j = 0;
};

class PermutationProblem {
 public:
  using State = std::vector<u16>;
  using Objective = PermObjective;
  using Evaluation = PermEvaluation;
  using Move = PermMove;

  // The salt rotates the target positions in the cost. States hold 16-bit values, so n may be at
  // most 65536 if the items are to stay distinct.
  explicit PermutationProblem(u64 n, u64 salt = 0) : n_(n), salt_(salt) {}

  u64 instance_signature() const { return 0xABC0 + n_ + salt_; }

  // Identity order reversed: a poor but valid start.
  State start_state() const {
    State s(n_);
    for (u64 i = 0; i < n_; ++i) s[i] = static_cast<u16>(n_ - 1 - i);
    return s;
  }

  Evaluation evaluate(const State& s) const {
    // Relaxed order is enough because the counter publishes no other data; only its total matters.
    evaluations_->fetch_add(1, std::memory_order_relaxed);
    return Evaluation{objective_of(s)};
  }
  Objective objective(const Evaluation& e) const { return e.objective; }
  bool objective_better(const Objective& a, const Objective& b) const {
    if (a.feasible != b.feasible) return a.feasible;
    return a.cost < b.cost;
  }
  // The sign follows b - a, so a negative delta means that b is cheaper. States of different
  // feasibility have no comparable cost and give no value.
  std::optional<i64> objective_delta(const Objective& a, const Objective& b) const {
    if (a.feasible != b.feasible) return std::nullopt;
    return b.cost - a.cost;
  }
  u64 fingerprint(const State& s) const {
    u64 h = 0xcbf29ce484222325ULL;
    for (u16 v : s) h = (h ^ v) * 0x100000001b3ULL;
    return h;
  }
  // Starts from a different constant than the fingerprint, so that a prefix covering the whole
  // state does not simply repeat it. A length beyond the state is cut at its end.
  u64 prefix_signature(const State& s, u64 len) const {
    u64 h = 0x84222325cbf29ce4ULL;
    for (u64 i = 0; i < s.size() && i < len; ++i) h = (h ^ s[i]) * 0x100000001b3ULL;
    return h;
  }
  State clone_state(const State& s) const { return s; }
  // Different states can share a key, since it holds only the cost and the number of items at
  // their own index. That number ignores the salt.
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
  std::vector<OperatorKind> operator_kinds(const State&, const std::vector<Move>& moves) const {
    std::vector<OperatorKind> out;
    for (const Move& m : moves) out.push_back(m.op);
    return out;
  }
  void neighbourhood(const State& s, std::vector<Move>& out) const {
    // Writing the bound as i + 1 < size avoids the unsigned underflow that size - 1 would have on
    // an empty state.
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
    // Without a share the search is bounded only by its steps and by running out of improving
    // swaps.
    const u64 share = limits.evaluation_share.value_or(kU64Max);
    Objective cur = objective_of(state);
    const u64 n = state.size();
    // There are n - 1 adjacent pairs. The guard avoids a modulo by zero for one item and an
    // underflow for none.
    u64 pos = n > 1 ? ctx.seed % (n - 1) : 0;
    for (u64 step = 0; step < limits.steps && n > 1; ++step) {
      bool improved = false;
      for (u64 tries = 0; tries + 1 < n; ++tries) {
        // Checked before the swap, so running out of share never leaves a half-tried swap in the
        // state.
        if (spent >= share) break;
        const u64 i = (pos + tries) % (n - 1);
        std::swap(state[i], state[i + 1]);
        spent += 1;
        evaluations_->fetch_add(1, std::memory_order_relaxed);
        const Objective cand = objective_of(state);
        if (objective_better(cand, cur)) {
          cur = cand;
          // The next step goes on behind the accepted swap. With n = 5 and i = 3 this gives 4, and
          // 4 % 4 wraps to pair 0.
          pos = i + 1;
          improved = true;
          break;
        }
        // A swap that does not improve is undone, so each try starts from the current best order.
        std::swap(state[i], state[i + 1]);
      }
      // Either no adjacent swap helps or the share is spent; further steps would change nothing.
      if (!improved) break;
    }
    // The overrun is only reported: a share of 4 returns 5, while the shared counter keeps the
    // number of swaps really tried.
    if (overrun_) spent = limits.evaluation_share ? *limits.evaluation_share + 1 : spent + 1;
    out.state = std::move(state);
    out.evaluations = spent;
    // Negated because peaks merge by maximum, whereas a lower cost is better.
    out.statistics.peak_value = -cur.cost;
    out.statistics.pairs[0] = 1;
    return out;
  }

  u64 evaluation_count() const { return evaluations_->load(); }
  void set_overrun(bool on) { overrun_ = on; }

  Objective objective_of(const State& s) const {
    Objective o;
    for (u64 i = 0; i < s.size(); ++i) {
      // Both sides are made signed before subtracting, as an unsigned difference could wrap. For n
      // = 4 without salt, the reversed order costs 9 + 1 + 1 + 9 = 20.
      const i64 d = static_cast<i64>(s[i]) - static_cast<i64>((i + salt_) % n_);
      o.cost += d * d;
    }
    return o;
  }

 private:
  u64 n_;
  u64 salt_;
  bool overrun_ = false;
  // Held by shared pointer so that copies of the problem add to one count and const methods can
  // still update it.
  std::shared_ptr<std::atomic<u64>> evaluations_ = std::make_shared<std::atomic<u64>>(0);
};

static_assert(RefinedProblem<PermutationProblem>);

}  // namespace nesting::refined::testing
