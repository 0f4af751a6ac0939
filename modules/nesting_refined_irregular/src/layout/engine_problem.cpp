// Forwarding of the engine's problem operations to the layout problem.
#include "layout/engine_problem.hpp"

#include <algorithm>
#include <limits>
#include <memory>

#include "layout/state_keys.hpp"
#include "nesting_common/checked.hpp"
#include "refined_engine/problem_hooks.hpp"
#include "refined_engine/run.hpp"

namespace nesting::poly_refined {
namespace {

// Values above the signed maximum are capped there, so 2^63 becomes 2^63 - 1; a bare cast would
// turn it negative and sort it below every ordinary value. Order is kept, except that all capped
// values become equal.
std::int64_t clamp_signed(u128 v) {
  constexpr auto kMax = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(v > kMax ? kMax : v);
}

using EngineCandidates = std::vector<refined::BatchCandidate<LayoutEngineProblem>>;

// The hook's candidates as engine entries credited to their operator, with
// the parent's objective and their own as the start.
void hand_over(const IrregularLayoutProblem& p, const IrregularLayoutState& parent, std::vector<LayoutCandidate>& made,
               EngineCandidates& out) {
  // An empty batch returns before the parent is evaluated, so an operator that made nothing costs
  // no evaluation here.
  if (made.empty()) return;
  const IrregularObjectiveSummary parent_objective = irregular_layout_evaluate(p, parent)->summary;
  for (LayoutCandidate& c : made) {
    refined::BatchCandidate<LayoutEngineProblem> entry;
    refined::CandidateProvenance<LayoutEngineProblem> provenance;
    provenance.parent_objective = parent_objective;
    // The candidate is evaluated while it still holds its state; the move into the entry further
    // down empties it, so the two steps cannot be swapped.
    provenance.start_objective = irregular_layout_evaluate(p, c.state)->summary;
    provenance.producer = c.op;
    entry.provenance = std::move(provenance);
    entry.candidate.state = std::move(c.state);
    out.push_back(std::move(entry));
  }
}

// The engine problem and worker the calling thread serves.
struct LayoutScope {
  // Null means the thread serves no engine, and lp() then falls back to the first run.
  const LayoutEngineProblem* engine = nullptr;
  u64 worker = 0;
};
// Each thread has one slot, shared by all engine objects it touches. That is why the engine's
// address is stored beside the worker number and compared in lp().
thread_local LayoutScope current_scope;

}  // namespace

// Binds the calling thread to a worker, or clears the binding when no worker is given. A new call
// overwrites the old binding; nothing is stacked or restored.
void LayoutEngineProblem::worker_scope(std::optional<std::uint64_t> worker) const {
  current_scope = worker ? LayoutScope{this, *worker} : LayoutScope{};
}

// Picks the layout problem that the hooks on this thread work on. With four runs, worker 2 gets
// runs_[2]; with a single run, worker 2 fails the range test and shares the first. A thread bound
// to another engine, or to none, also gets the first, so runs_ must never be empty.
const IrregularLayoutProblem& LayoutEngineProblem::lp() const {
  if (current_scope.engine == this && current_scope.worker < runs_.size()) return *runs_[current_scope.worker];
  return *runs_.front();
}

refined::SeedOutcome<IrregularLayoutState> LayoutEngineProblem::seed_states(State state,
                                                                            const refined::SeedLimits& limits,
                                                                            const refined::SeedContext& context) const {
  // Worker set-up hands its seeds back unchanged; worker finish polishes
  // with the longest slice; the batches use the configured level.
  const std::uint8_t level = context.phase == 0 ? 0 : context.phase == 4 ? 4 : settings_.local_search_level;
  // A step limit of 0 is raised to 1, so the local search is always given at least one step.
  LocalImprovement improved = irregular_layout_seed_states(lp(), std::move(state), limits.evaluation_share,
                                                           std::max<u64>(limits.steps, 1), level);
  // The surcharge is added to what the local search reports, even if the state did not improve.
  // The sum saturates, since a wrapped total would look like a cheap seed.
  const u64 evaluations = saturating_add(improved.evaluations, settings_.seed_evaluation_surcharge);
  return refined::SeedOutcome<State>{std::move(improved.state), {}, evaluations, {}};
}

std::uint64_t LayoutEngineProblem::fingerprint(const State& s) const { return irregular_layout_fingerprint(lp(), s); }

std::uint64_t LayoutEngineProblem::prefix_signature(const State& s, std::uint64_t length) const {
  return irregular_layout_placement_signature(lp(), s, length);
}

// The key is built as unsigned words and each is clamped in place, so word order, and with it the
// priority between words, is unchanged.
std::vector<std::int64_t> LayoutEngineProblem::elite_key(const State& s) const {
  std::vector<u64> key;
  irregular_layout_elite_key(lp(), s, key);
  std::vector<std::int64_t> out;
  for (u64 v : key) out.push_back(clamp_signed(v));
  return out;
}

std::array<std::int64_t, 3> LayoutEngineProblem::selection_features(const State& s) const {
  const IrregularObjectiveSummary o = evaluate(s)->summary;
  return {clamp_signed(o.used_sheet_count), clamp_signed(o.utilization_ppm), clamp_signed(o.largest_reusable_rect_area_twice)};
}

// The choice depends on the part count alone: an order of 24 parts still gets all six operators,
// one of 25 gets three. The state and the moves are ignored.
std::vector<OperatorKind> LayoutEngineProblem::operator_kinds(const State&, const std::vector<Move>&) const {
  if (lp().instance_count() > 24) return {OperatorKind::adapter(1), OperatorKind::adapter(3), OperatorKind::adapter(6)};
  return {OperatorKind::adapter(1), OperatorKind::adapter(2), OperatorKind::adapter(3),
          OperatorKind::adapter(6), OperatorKind::guided(),   OperatorKind::random()};
}

bool LayoutEngineProblem::target_reached(const State& s) const { return irregular_layout_finished(lp(), s); }

// Gives only the sign of the comparison, 1, 0 or -1, and never an empty result; callers cannot
// read from it how far apart two objectives are.
std::optional<std::int64_t> LayoutEngineProblem::objective_delta(const Objective& a, const Objective& b) const {
  const std::strong_ordering c = irregular_objective_cmp(a, b);
  return c > 0 ? 1 : c < 0 ? -1 : 0;
}

void LayoutEngineProblem::learning_context(const State& s, std::vector<std::uint64_t>& keys) const {
  irregular_layout_learning_context(lp(), s, keys);
}

std::optional<std::uint64_t> LayoutEngineProblem::distance(const State& a, const State& b) const {
  return irregular_layout_distance(lp(), a, b);
}

void LayoutEngineProblem::neighbourhood(const State& s, std::vector<Move>& moves) const {
  std::vector<WeightedHint> hints;
  irregular_layout_neighbourhood(lp(), s, hints);
  for (const WeightedHint& h : hints) moves.push_back(HintMove{h.hint, h.weight, h.op});
}

// Turns one operator call into plans appended to the list. A null move is passed on as a null
// hint; otherwise only the hint is used, and the move's own weight and operator are not.
void LayoutEngineProblem::apply_move(State& s, OperatorKind op, const Move* move, std::vector<PlanMove>& plans,
                                     const refined::SeedContext&) const {
  std::vector<PlannedMove> planned;
  irregular_layout_operator_moves(lp(), s, op, move ? &move->hint : nullptr, planned);
  for (const PlannedMove& m : planned) {
    // A plan tagged Guided is booked under the operator of its move kind.
    const OperatorKind booked = m.op == OperatorKind::guided() ? irregular_move_operator(m.move.kind) : m.op;
    plans.push_back(PlanMove{m.move, m.weight, booked});
  }
}

// The key comes from the move alone, so the same move planned with another weight or booked under
// another operator shares its key.
std::optional<std::uint64_t> LayoutEngineProblem::plan_move_key(const PlanMove& m) const {
  return irregular_move_learning_key(lp(), m.move);
}

refined::PerturbOutcome<IrregularLayoutState> LayoutEngineProblem::perturb(State s, std::uint64_t strength,
                                                                           std::uint64_t& rng) const {
  Perturbation r = irregular_layout_perturb(lp(), std::move(s), strength, rng);
  return refined::PerturbOutcome<State>{std::move(r.state), r.applied, r.failed};
}

// Candidates are credited to the first state as parent, the second being only the partner. The
// return value is the hook's own answer, not whether candidates were made.
template <class Out, class Obj>
bool LayoutEngineProblem::recombine(const State& a, const State& b, Out& out,
                                    const refined::KickPartnerContext<Obj>& context) const {
  std::vector<LayoutCandidate> made;
  const bool done = irregular_layout_recombine(lp(), a, b, {context.child_limit, context.strength}, made);
  hand_over(lp(), a, made, out);
  return done;
}

// Unlike the other two batch hooks, this one reports success exactly when at least one candidate
// was made.
template <class Out, class Obj>
bool LayoutEngineProblem::path_relink(const State& s, const State& guide, Out& out,
                                      const refined::KickPartnerContext<Obj>& context) const {
  std::vector<LayoutCandidate> made;
  irregular_layout_path_relink(lp(), s, guide, {context.child_limit, context.strength}, made);
  const bool any = !made.empty();
  hand_over(lp(), s, made, out);
  return any;
}

template <class Out, class Obj>
bool LayoutEngineProblem::repair(const State& s, Out& out, const refined::KickRepairContext<Obj>& context) const {
  std::vector<LayoutCandidate> made;
  const bool listed = irregular_layout_repair(lp(), s, {context.count, context.strength}, made);
  hand_over(lp(), s, made, out);
  return listed;
}

// The template bodies live in this source file, so other sources can link only to the combinations
// instantiated here. Another container or objective type needs its own lines.
template bool LayoutEngineProblem::recombine<EngineCandidates, IrregularObjectiveSummary>(
    const State&, const State&, EngineCandidates&, const refined::KickPartnerContext<IrregularObjectiveSummary>&) const;
template bool LayoutEngineProblem::path_relink<EngineCandidates, IrregularObjectiveSummary>(
    const State&, const State&, EngineCandidates&, const refined::KickPartnerContext<IrregularObjectiveSummary>&) const;
template bool LayoutEngineProblem::repair<EngineCandidates, IrregularObjectiveSummary>(
    const State&, EngineCandidates&, const refined::KickRepairContext<IrregularObjectiveSummary>&) const;

static_assert(refined::OfferedHooksMatch<LayoutEngineProblem>);

// Gives each worker its own problem, sets the evaluation limits, runs the engine and merges the
// forks' results back into the caller's problem, which serves as worker 0.
std::expected<LayoutSearchCounts, std::string> run_layout_search(IrregularLayoutProblem& problem,
                                                                 std::vector<IrregularLayoutState> seeds,
                                                                 const refined::RunPlan& plan,
                                                                 LayoutEngineSettings settings) {
  // Every run after the first searches a fork of the problem: its own
  // tables, caches, best slot and evaluation limit.
  std::vector<std::unique_ptr<IrregularLayoutProblem>> forks;
  // Four workers need three forks, because the caller's problem is the first run. A failed fork
  // ends the call before any search starts.
  for (u64 i = 1; i < plan.workers; ++i) {
    auto fork = fork_irregular_layout_problem(problem);
    if (!fork) return std::unexpected(fork.error().message);
    forks.push_back(std::move(*fork));
  }
  // A position in this list is the worker number that lp() looks up. The pointers do not own the
  // forks, so the fork list must outlive the engine.
  std::vector<const IrregularLayoutProblem*> runs{&problem};
  const u64 share = saturating_mul(plan.evaluation_budget.value_or(0), kEvaluationRequestsPerShare);
  // With forks, each run gets one share: at 1000 per share, four workers have 1000 each. Without
  // forks, the one problem carries the shares of all workers.
  const u64 own_size = forks.empty() ? saturating_mul(plan.workers, share) : share;
  const auto limit = [&](IrregularLayoutProblem& run) {
    run.evaluation_limit_mode = true;
    // The start is the count already reached, so requests made before this search are not charged
    // to its limit.
    run.evaluation_limit_start = decode_request_count(run);
    run.evaluation_limit_size = own_size;
  };
  limit(problem);
  for (const auto& fork : forks) {
    limit(*fork);
    runs.push_back(fork.get());
  }
  const LayoutEngineProblem engine(std::move(runs), settings);
  // Every worker ends with the final phase, as the native road's do; the
  // layout problem offers no exact rebuild, so that operator is not listed.
  refined::RunPlan own = plan;
  own.final_phase = true;
  own.exact_enabled = false;
  auto run = refined::run_refined_workers(engine, std::move(seeds), std::move(own));
  // Seed order: a later run's best is taken only when strictly better.
  for (const auto& fork : forks) merge_forked_layout_problem(problem, *fork);
  // The forks are merged before the outcome is examined, so what they found is kept even when the
  // run ended in an error.
  LayoutSearchCounts counts;
  if (run) {
    counts.rounds = run->statistics.main_loop_rounds;
    counts.candidate_states = run->statistics.candidate_evaluations;
    counts.local_search_evaluations = refined::evaluation_total(run->statistics);
    const refined::WorkerLoopCounters& loop = run->statistics.loop;
    // The fields are filled by position and share one integer type, so a swapped pair would still
    // compile.
    counts.final_phase = FinalPhaseCounts{loop.final_phases, loop.final_candidates, loop.final_duplicates,
                                          loop.final_improvements};
  } else if (run.error().error == refined::RefinedEngineError::LocalSearchEvaluationLimitExceeded) {
    // Running out of evaluations counts as a finished search, with one overrun recorded and the
    // other counters left at their initial values.
    counts.evaluation_limit_overruns = 1;
  } else {
    return std::unexpected(refined::describe(run.error()));
  }
  return counts;
}

}  // namespace nesting::poly_refined
