// Forwarding of the engine's problem operations to the layout problem.
#include "layout/engine_problem.hpp"

#include <algorithm>
#include <limits>

#include "layout/state_keys.hpp"
#include "nesting_common/checked.hpp"
#include "refined_engine/problem_hooks.hpp"
#include "refined_engine/run.hpp"

namespace nesting::poly_refined {
namespace {

std::int64_t clamp_signed(u128 v) {
  constexpr auto kMax = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(v > kMax ? kMax : v);
}

using EngineCandidates = std::vector<refined::BatchCandidate<LayoutEngineProblem>>;

// The hook's candidates as engine entries credited to their operator, with
// the parent's objective and their own as the start.
void hand_over(const IrregularLayoutProblem& p, const IrregularLayoutState& parent, std::vector<LayoutCandidate>& made,
               EngineCandidates& out) {
  if (made.empty()) return;
  const IrregularObjectiveSummary parent_objective = irregular_layout_evaluate(p, parent)->summary;
  for (LayoutCandidate& c : made) {
    refined::BatchCandidate<LayoutEngineProblem> entry;
    refined::CandidateProvenance<LayoutEngineProblem> provenance;
    provenance.parent_objective = parent_objective;
    provenance.start_objective = irregular_layout_evaluate(p, c.state)->summary;
    provenance.producer = c.op;
    entry.provenance = std::move(provenance);
    entry.candidate.state = std::move(c.state);
    out.push_back(std::move(entry));
  }
}

}  // namespace

refined::SeedOutcome<IrregularLayoutState> LayoutEngineProblem::seed_states(State state,
                                                                            const refined::SeedLimits& limits,
                                                                            const refined::SeedContext& context) const {
  // Worker set-up hands its seeds back unchanged; worker finish polishes
  // with the longest slice; the batches use the configured level.
  const std::uint8_t level = context.phase == 0 ? 0 : context.phase == 4 ? 4 : settings_.local_search_level;
  LocalImprovement improved = irregular_layout_seed_states(problem_, std::move(state), limits.evaluation_share,
                                                           std::max<u64>(limits.steps, 1), level);
  const u64 evaluations = saturating_add(improved.evaluations, settings_.seed_evaluation_surcharge);
  return refined::SeedOutcome<State>{std::move(improved.state), {}, evaluations, {}};
}

std::uint64_t LayoutEngineProblem::fingerprint(const State& s) const { return irregular_layout_fingerprint(problem_, s); }

std::uint64_t LayoutEngineProblem::prefix_signature(const State& s, std::uint64_t length) const {
  return irregular_layout_placement_signature(problem_, s, length);
}

std::vector<std::int64_t> LayoutEngineProblem::elite_key(const State& s) const {
  std::vector<u64> key;
  irregular_layout_elite_key(problem_, s, key);
  std::vector<std::int64_t> out;
  for (u64 v : key) out.push_back(clamp_signed(v));
  return out;
}

std::array<std::int64_t, 3> LayoutEngineProblem::selection_features(const State& s) const {
  const IrregularObjectiveSummary o = evaluate(s)->summary;
  return {clamp_signed(o.used_sheet_count), clamp_signed(o.utilization_ppm), clamp_signed(o.largest_reusable_rect_area_twice)};
}

std::vector<OperatorKind> LayoutEngineProblem::operator_kinds(const State&, const std::vector<Move>&) const {
  if (problem_.instance_count() > 24) return {OperatorKind::adapter(1), OperatorKind::adapter(3), OperatorKind::adapter(6)};
  return {OperatorKind::adapter(1), OperatorKind::adapter(2), OperatorKind::adapter(3),
          OperatorKind::adapter(6), OperatorKind::guided(),   OperatorKind::random()};
}

bool LayoutEngineProblem::target_reached(const State& s) const { return irregular_layout_finished(problem_, s); }

std::optional<std::int64_t> LayoutEngineProblem::objective_delta(const Objective& a, const Objective& b) const {
  const std::strong_ordering c = irregular_objective_cmp(a, b);
  return c > 0 ? 1 : c < 0 ? -1 : 0;
}

void LayoutEngineProblem::learning_context(const State& s, std::vector<std::uint64_t>& keys) const {
  irregular_layout_learning_context(problem_, s, keys);
}

std::optional<std::uint64_t> LayoutEngineProblem::distance(const State& a, const State& b) const {
  return irregular_layout_distance(problem_, a, b);
}

void LayoutEngineProblem::neighbourhood(const State& s, std::vector<Move>& moves) const {
  std::vector<WeightedHint> hints;
  irregular_layout_neighbourhood(problem_, s, hints);
  for (const WeightedHint& h : hints) moves.push_back(HintMove{h.hint, h.weight, h.op});
}

void LayoutEngineProblem::apply_move(State& s, OperatorKind op, const Move* move, std::vector<PlanMove>& plans,
                                     const refined::SeedContext&) const {
  std::vector<PlannedMove> planned;
  irregular_layout_operator_moves(problem_, s, op, move ? &move->hint : nullptr, planned);
  for (const PlannedMove& m : planned) {
    // A plan tagged Guided is booked under the operator of its move kind.
    const OperatorKind booked = m.op == OperatorKind::guided() ? irregular_move_operator(m.move.kind) : m.op;
    plans.push_back(PlanMove{m.move, m.weight, booked});
  }
}

std::optional<std::uint64_t> LayoutEngineProblem::plan_move_key(const PlanMove& m) const {
  return irregular_move_learning_key(problem_, m.move);
}

refined::PerturbOutcome<IrregularLayoutState> LayoutEngineProblem::perturb(State s, std::uint64_t strength,
                                                                           std::uint64_t& rng) const {
  Perturbation r = irregular_layout_perturb(problem_, std::move(s), strength, rng);
  return refined::PerturbOutcome<State>{std::move(r.state), r.applied, r.failed};
}

template <class Out, class Obj>
bool LayoutEngineProblem::recombine(const State& a, const State& b, Out& out,
                                    const refined::KickPartnerContext<Obj>& context) const {
  std::vector<LayoutCandidate> made;
  const bool done = irregular_layout_recombine(problem_, a, b, {context.child_limit, context.strength}, made);
  hand_over(problem_, a, made, out);
  return done;
}

template <class Out, class Obj>
bool LayoutEngineProblem::path_relink(const State& s, const State& guide, Out& out,
                                      const refined::KickPartnerContext<Obj>& context) const {
  std::vector<LayoutCandidate> made;
  irregular_layout_path_relink(problem_, s, guide, {context.child_limit, context.strength}, made);
  const bool any = !made.empty();
  hand_over(problem_, s, made, out);
  return any;
}

template <class Out, class Obj>
bool LayoutEngineProblem::repair(const State& s, Out& out, const refined::KickRepairContext<Obj>& context) const {
  std::vector<LayoutCandidate> made;
  const bool listed = irregular_layout_repair(problem_, s, {context.count, context.strength}, made);
  hand_over(problem_, s, made, out);
  return listed;
}

template bool LayoutEngineProblem::recombine<EngineCandidates, IrregularObjectiveSummary>(
    const State&, const State&, EngineCandidates&, const refined::KickPartnerContext<IrregularObjectiveSummary>&) const;
template bool LayoutEngineProblem::path_relink<EngineCandidates, IrregularObjectiveSummary>(
    const State&, const State&, EngineCandidates&, const refined::KickPartnerContext<IrregularObjectiveSummary>&) const;
template bool LayoutEngineProblem::repair<EngineCandidates, IrregularObjectiveSummary>(
    const State&, EngineCandidates&, const refined::KickRepairContext<IrregularObjectiveSummary>&) const;

static_assert(refined::OfferedHooksMatch<LayoutEngineProblem>);

std::expected<LayoutSearchCounts, std::string> run_layout_search(IrregularLayoutProblem& problem,
                                                                 std::vector<IrregularLayoutState> seeds,
                                                                 const refined::RunPlan& plan,
                                                                 LayoutEngineSettings settings) {
  problem.evaluation_limit_mode = true;
  problem.evaluation_limit_start = decode_request_count(problem);
  problem.evaluation_limit_size =
      saturating_mul(saturating_mul(plan.workers, plan.evaluation_budget.value_or(0)), kEvaluationRequestsPerShare);
  const LayoutEngineProblem engine(problem, settings);
  // Every worker ends with the final phase, as the native road's do; the
  // layout problem offers no exact rebuild, so that operator is not listed.
  refined::RunPlan own = plan;
  own.final_phase = true;
  own.exact_enabled = false;
  auto run = refined::run_refined_workers(engine, std::move(seeds), std::move(own));
  LayoutSearchCounts counts;
  if (run) {
    counts.rounds = run->statistics.main_loop_rounds;
    counts.candidate_states = run->statistics.candidate_evaluations;
    counts.local_search_evaluations = refined::evaluation_total(run->statistics);
    const refined::WorkerLoopCounters& loop = run->statistics.loop;
    counts.final_phase = FinalPhaseCounts{loop.final_phases, loop.final_candidates, loop.final_duplicates,
                                          loop.final_improvements};
  } else if (run.error().error == refined::RefinedEngineError::LocalSearchEvaluationLimitExceeded) {
    counts.evaluation_limit_overruns = 1;
  } else {
    return std::unexpected(refined::describe(run.error()));
  }
  return counts;
}

}  // namespace nesting::poly_refined
