// A problem for the tests of the worker's round services (selection, pool
// refresh, polish, candidate batches): every state carries its own
// fingerprint, signature, cost and selection features, so a test can set up
// exactly the ties and orders it needs. Its local search lowers the cost by
// a per-state rate per step, logs every call, can be told to throw, and
// reaches its target when a cost falls to the configured value.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "refined_engine/batch_candidate.hpp"
#include "refined_engine/problem.hpp"

namespace nesting::refined::testing {

struct Item {
  u64 fp = 0;
  u64 sig = 0;
  i64 cost = 0;
  i64 spread = 0;
  i64 feat_cost = 0;
  i64 group = 0;
  i64 rate = 1;        // cost lost per local-search step
  bool throws = false;  // the local search throws on this state
};

struct TableEvaluation {
  i64 cost = 0;
};

struct TableMove {
  i64 score = 0;
  OperatorKind op;
};

// One call of the local search as the problem saw it.
struct SeedCall {
  u64 fp = 0;
  SeedLimits limits;
  SeedContext context;
  std::thread::id thread;
};

class TableProblem {
 public:
  using State = Item;
  using Objective = i64;
  using Evaluation = TableEvaluation;
  using Move = TableMove;
  using Hooks = OptionalHooks<Hook::target_reached, Hook::objective_delta>;

  u64 instance_signature() const { return 7; }
  Evaluation evaluate(const State& s) const {
    shared_->evaluations.fetch_add(1, std::memory_order_relaxed);
    return {s.cost};
  }
  Objective objective(const Evaluation& e) const { return e.cost; }
  bool objective_better(i64 a, i64 b) const { return a < b; }
  std::optional<i64> objective_delta(const i64& a, const i64& b) const { return b - a; }
  u64 fingerprint(const State& s) const { return s.fp; }
  u64 prefix_signature(const State& s, u64) const { return s.sig; }
  State clone_state(const State& s) const { return s; }
  std::vector<i64> elite_key(const State& s) const { return {s.cost, s.spread}; }
  std::array<i64, 3> selection_features(const State& s) const { return {s.spread, s.feat_cost, s.group}; }
  std::vector<OperatorKind> operator_kinds(const State&, const std::vector<Move>&) const { return {}; }

  SeedOutcome<State> seed_states(State s, const SeedLimits& limits, const SeedContext& ctx) const {
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->calls.push_back(SeedCall{s.fp, limits, ctx, std::this_thread::get_id()});
      if (shared_->cancel && shared_->calls.size() == shared_->cancel_after) shared_->cancel->store(true);
    }
    if (s.throws) throw std::runtime_error("local search failed");
    SeedOutcome<State> out;
    const u64 steps = limits.evaluation_share ? std::min(limits.steps, *limits.evaluation_share) : limits.steps;
    s.cost -= static_cast<i64>(steps) * s.rate;
    out.evaluations = steps + shared_->overrun;
    out.observations.push_back(StateReached{s.fp, MoveGrade::Worse});
    out.statistics.pairs[0] = 1;
    out.state = s;
    return out;
  }

  bool target_reached(const State& s) const {
    shared_->target_tests.fetch_add(1, std::memory_order_relaxed);
    return s.cost <= shared_->target;
  }

  // Test controls and observations.
  void set_target(i64 cost) { shared_->target = cost; }
  void set_overrun(u64 extra) { shared_->overrun = extra; }
  // Sets the flag during the n-th local search call.
  void cancel_after(u64 n, std::shared_ptr<std::atomic<bool>> flag) {
    shared_->cancel_after = n;
    shared_->cancel = std::move(flag);
  }
  std::vector<SeedCall> calls() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->calls;
  }
  void clear_calls() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->calls.clear();
  }
  u64 evaluation_count() const { return shared_->evaluations.load(); }

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<SeedCall> calls;
    std::atomic<u64> evaluations{0};
    std::atomic<u64> target_tests{0};
    i64 target = kI64Min;
    u64 overrun = 0;
    u64 cancel_after = 0;
    std::shared_ptr<std::atomic<bool>> cancel;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

static_assert(RefinedProblem<TableProblem>);

// An item with distinct fingerprint and signature derived from its id.
inline Item item(u64 id, i64 cost) {
  Item it;
  it.fp = 1000 + id;
  it.sig = 5000 + id;
  it.cost = cost;
  it.group = static_cast<i64>(id);
  return it;
}

inline BatchCandidate<TableProblem> entry_of(const Item& it) {
  BatchCandidate<TableProblem> b;
  b.candidate.state = it;
  b.candidate.parent_fingerprint = it.fp + 77;
  return b;
}

inline BatchResult<TableProblem> result_of(const Item& it) { return BatchResult<TableProblem>{entry_of(it), 0}; }

}  // namespace nesting::refined::testing
