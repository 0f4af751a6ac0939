// Throughput of the Refined engine on the permutation test problem: runs of a
// fixed number of rounds with 1, 2, 4 and 8 workers (one thread each), under
// the independent schedule and under cooperative epochs, reporting
// evaluations per second, the share of CPU time spent outside the problem's
// evaluations (the engine's own overhead) and the share of the run's thread
// time spent waiting instead of computing.
#include <benchmark/benchmark.h>

#include <time.h>

#include <thread>
#include <vector>

#include "refined_engine_test_support/permutation_problem.hpp"
#include "refined_engine/run.hpp"

namespace {

using nesting::refined::BatchCandidate;
using nesting::refined::Hook;
using nesting::refined::OperatorKind;
using nesting::refined::PerturbOutcome;
using nesting::refined::SeedContext;
using nesting::refined::SeedLimits;
using nesting::refined::SeedOutcome;
using nesting::refined::u64;
using nesting::refined::i64;
using nesting::refined::u8;
using nesting::refined::testing::PermutationProblem;

// CPU time of the calling thread or of the whole process, in nanoseconds.
u64 cpu_ns(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<u64>(ts.tv_sec) * 1000000000u + static_cast<u64>(ts.tv_nsec);
}

// The test problem with a decoding cost per evaluation (quadratic passes
// over the order, as a layout decoder would make). Every evaluation, inside
// or outside its local search, costs the same; the time inside evaluations is
// the evaluation count times that cost, calibrated once, so that no clock
// read disturbs the run and a loaded machine does not blur the split.
class TimedProblem {
 public:
  using State = PermutationProblem::State;
  using Objective = PermutationProblem::Objective;
  using Evaluation = PermutationProblem::Evaluation;
  using Move = PermutationProblem::Move;
  using PlanMove = PermutationProblem::PlanMove;
  using Hooks = nesting::refined::OptionalHooks<Hook::objective_delta, Hook::learning_context, Hook::distance,
                                                Hook::neighbourhood, Hook::move_key, Hook::apply_move,
                                                Hook::perturb, Hook::repair, Hook::recombine>;

  TimedProblem(u64 n, u64 passes) : inner_(n), passes_(passes) {}

  u64 instance_signature() const { return inner_.instance_signature(); }
  State start_state() const { return inner_.start_state(); }
  Evaluation evaluate(const State& s) const {
    Evaluation e = inner_.evaluate(s);
    decode(s);
    return e;
  }
  SeedOutcome<State> seed_states(State s, const SeedLimits& l, const SeedContext& c) const {
    SeedOutcome<State> out = inner_.seed_states(std::move(s), l, c);
    for (u64 i = 0; i < out.evaluations; ++i) decode(out.state);
    return out;
  }
  Objective objective(const Evaluation& e) const { return inner_.objective(e); }
  bool objective_better(const Objective& a, const Objective& b) const { return inner_.objective_better(a, b); }
  std::optional<i64> objective_delta(const Objective& a, const Objective& b) const {
    return inner_.objective_delta(a, b);
  }
  u64 fingerprint(const State& s) const { return inner_.fingerprint(s); }
  u64 prefix_signature(const State& s, u64 len) const { return inner_.prefix_signature(s, len); }
  State clone_state(const State& s) const { return s; }
  std::vector<i64> elite_key(const State& s) const { return inner_.elite_key(s); }
  std::array<i64, 3> selection_features(const State& s) const { return inner_.selection_features(s); }
  std::vector<OperatorKind> operator_kinds(const State& s, const std::vector<Move>& m) const {
    return inner_.operator_kinds(s, m);
  }
  void neighbourhood(const State& s, std::vector<Move>& out) const { inner_.neighbourhood(s, out); }
  std::optional<u64> move_key(const Move& m) const { return inner_.move_key(m); }
  void learning_context(const State& s, std::vector<u64>& keys) const { inner_.learning_context(s, keys); }
  void apply_move(State& s, OperatorKind op, const Move* m, std::vector<PlanMove>& plan, const SeedContext& c) const {
    inner_.apply_move(s, op, m, plan, c);
  }
  PerturbOutcome<State> perturb(State s, u64 strength, u64& rng) const {
    return inner_.perturb(std::move(s), strength, rng);
  }
  template <class Out, class Ctx>
  bool repair(const State& s, Out& out, const Ctx& c) const {
    return inner_.repair(s, out, c);
  }
  template <class Out, class Ctx>
  bool recombine(const State& a, const State& b, Out& out, const Ctx& c) const {
    return inner_.recombine(a, b, out, c);
  }
  std::optional<u64> distance(const State& a, const State& b) const { return inner_.distance(a, b); }

  u64 evaluations() const { return inner_.evaluation_count(); }

 private:
  // A quadratic pass over the order: the cost of decoding a layout.
  void decode(const State& s) const {
    for (u64 pass = 0; pass < passes_; ++pass) {
      // Arithmetic only, so that the cost does not depend on the order.
      u64 acc = pass;
      for (std::size_t i = 0; i < s.size(); ++i)
        for (std::size_t j = i + 1; j < s.size(); ++j) acc = acc * 31 + (s[i] ^ s[j]);
      benchmark::DoNotOptimize(acc);
    }
  }

  PermutationProblem inner_;
  u64 passes_ = 1;
};

static_assert(nesting::refined::RefinedProblem<TimedProblem>);

// CPU nanoseconds of one evaluation with the given decoding passes, measured
// on `threads` threads at once sharing one problem, as the run's workers do:
// the cost then includes what running side by side costs (shared caches and
// memory, the shared evaluation counter, a loaded machine), so that none of
// it is charged to the engine. The mean over the threads is returned.
double evaluation_cost_ns(u64 passes, u64 threads) {
  const TimedProblem p(96, passes);
  const u64 calls = 20000 / passes;
  std::vector<u64> busy(threads, 0);
  {
    std::vector<std::jthread> pool;
    for (u64 t = 0; t < threads; ++t)
      pool.emplace_back([&p, &busy, calls, t] {
        TimedProblem::State s = p.start_state();
        const u64 t0 = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
        for (u64 i = 0; i < calls; ++i) {
          std::swap(s[i % 96], s[(i * 7 + 3 + t) % 96]);
          benchmark::DoNotOptimize(p.evaluate(s));
        }
        busy[t] = cpu_ns(CLOCK_THREAD_CPUTIME_ID) - t0;
      });
  }
  u64 total = 0;
  for (u64 b : busy) total += b;
  return static_cast<double>(total) / static_cast<double>(calls * threads);
}

// One run of the given schedule (0 independent workers, 1 cooperative
// epochs). Per iteration the evaluation cost is calibrated afresh right
// before the run, on as many threads as the run uses, so that a change in
// the machine's load between iterations does not show up as overhead.
//
// engine_overhead_pct: CPU time of the run outside its evaluations, as a
//   share of the run's CPU time. Threads blocked in a join or between epochs
//   use no CPU time, so waiting is not counted here.
// waiting_pct: the share of the run's thread time (wall time times threads)
//   in which its threads did not compute: uneven workers, epoch barriers,
//   thread starts, and on a loaded machine also time taken by other
//   programs. It is reported apart from the overhead.
void engine_run(benchmark::State& state, u8 run_mode) {
  const u64 workers = static_cast<u64>(state.range(0));
  const u64 passes = static_cast<u64>(state.range(1));
  u64 evaluations = 0;
  double evaluation_ns = 0;
  double cost_sum = 0;
  u64 run_cpu_ns = 0;
  u64 thread_wall_ns = 0;
  u64 runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double cost = evaluation_cost_ns(passes, workers);
    state.ResumeTiming();
    TimedProblem p(96, passes);
    nesting::refined::RunPlan plan;
    plan.workers = workers;
    plan.parallelism = nesting::refined::Parallelism::workers(workers);
    plan.run_mode = nesting::refined::RunMode{run_mode};
    plan.rounds = 12;
    plan.sync_rounds = 3;
    plan.vary_workers = run_mode == 1;
    plan.pool_capacity = 4;
    plan.neighbour_samples = 6;
    plan.first_batch_width = 4;
    plan.batch_width = 12;
    plan.stagnation_rounds = 3;
    plan.learning = true;
    plan.seed = 7;
    const u64 w0 = cpu_ns(CLOCK_MONOTONIC);
    const u64 t0 = cpu_ns(CLOCK_PROCESS_CPUTIME_ID);
    auto r = nesting::refined::run_refined_workers(p, {p.start_state()}, plan);
    run_cpu_ns += cpu_ns(CLOCK_PROCESS_CPUTIME_ID) - t0;
    thread_wall_ns += (cpu_ns(CLOCK_MONOTONIC) - w0) * workers;
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
    evaluations += p.evaluations();
    evaluation_ns += static_cast<double>(p.evaluations()) * cost;
    cost_sum += cost;
    runs += 1;
  }
  state.counters["evaluations_per_second"] =
      benchmark::Counter(static_cast<double>(evaluations), benchmark::Counter::kIsRate);
  state.counters["engine_overhead_pct"] =
      run_cpu_ns == 0 ? 0.0 : 100.0 * (1.0 - evaluation_ns / static_cast<double>(run_cpu_ns));
  state.counters["waiting_pct"] =
      thread_wall_ns == 0 ? 0.0 : 100.0 * (1.0 - static_cast<double>(run_cpu_ns) / static_cast<double>(thread_wall_ns));
  state.counters["evaluation_cost_us"] = runs == 0 ? 0.0 : cost_sum / static_cast<double>(runs) / 1000.0;
}

void BM_EngineRun(benchmark::State& state) { engine_run(state, 0); }
void BM_EngineEpochs(benchmark::State& state) { engine_run(state, 1); }

// Arguments: workers, and decoding passes per evaluation (1, 8 and 64: from
// a very cheap evaluation of a few microseconds to one of some tens of
// microseconds, still below a rectangle layout decode).
BENCHMARK(BM_EngineRun)
    ->ArgsProduct({{1, 2, 4, 8}, {1, 8, 64}})
    ->ArgNames({"workers", "passes"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Cooperative epochs of three rounds with the weakest workers re-seeded
// from the leader: the schedule whose threads meet at a barrier.
BENCHMARK(BM_EngineEpochs)
    ->ArgsProduct({{2, 4, 8}, {1, 8}})
    ->ArgNames({"workers", "passes"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
