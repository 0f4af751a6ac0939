// Forwarding of the engine's problem operations to the native hooks, and the
// engine run over the native problem (see engine_problem.hpp).
#include "native/engine_problem.hpp"

#include <algorithm>
#include <limits>

#include "native/candidate_step.hpp"
#include "native/moves.hpp"
#include "native/perturbation.hpp"
#include "native/stagnation.hpp"
#include "nesting_common/siphash.hpp"
#include "refined_engine/problem_hooks.hpp"
#include "refined_engine/run.hpp"

namespace nesting::poly_refined {
namespace {

using Engine = NativeEngineProblem;
using EngineCandidates = std::vector<refined::BatchCandidate<Engine>>;

std::int64_t clamp_signed(u128 v) {
  constexpr auto kMax = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(v > kMax ? kMax : v);
}

using Origin = refined::ProducedOrigin<IrregularObjectiveSummary>;

template <class Out>
void push_candidate(Out& out, const Origin& origin, refined::OperatorKind op, IrregularNativeState state,
                    std::vector<refined::LearningObservation> observations = {}) {
  const IrregularObjectiveSummary start = state.objective;
  refined::push_produced(out, origin, op, std::move(state), start, std::move(observations));
}

// A stagnation-phase hook's candidates carry the hook's origin code (4
// rework, 3 recombination, 2 rebuild) into their provenance; the engine's
// stagnation step then stamps the slot it ran them under.
template <class Out>
void hand_over(Out& out, Origin origin, std::vector<NativeStagnationCandidate>& made) {
  for (NativeStagnationCandidate& c : made) {
    origin.phase = refined::SearchPhase::make(c.origin);
    push_candidate(out, origin, c.op, std::move(c.state));
  }
}

// The job's progress observer sees the native counters after every
// candidate step, seed step, repair, rework and recombination, so a user
// follows the native search as it goes.
void report_native_progress(const IrregularNativeProblem& p) {
  const IrregularLayoutProblem& layout = *p.layout;
  if (!layout.progress_callback) return;
  IrregularSearchDiagnostics d = snapshot_layout_statistics(layout);
  fill_native_diagnostics(p, d);
  layout.progress_callback(d);
}

Origin origin_of(const IrregularNativeState& s) {
  return Origin{irregular_native_fingerprint(s), irregular_native_placement_signature(s), std::nullopt, s.objective, 0, std::nullopt};
}

// The operator kind the seed-states hook acts for: worker set-up hands its
// seeds back, worker finish kicks, the candidate batches search locally.
refined::OperatorKind seed_kind(std::uint8_t phase) {
  if (phase == 0) return refined::OperatorKind::seed();
  if (phase == 4) return refined::OperatorKind::kick();
  return refined::OperatorKind::local();
}

// The engine problem and worker the calling thread serves.
struct NativeScope {
  const NativeEngineProblem* engine = nullptr;
  u64 worker = 0;
};
thread_local NativeScope current_scope;

}  // namespace

NativeEngineProblem::NativeEngineProblem(const IrregularNativeProblem& problem)
    : NativeEngineProblem(std::vector<const IrregularNativeProblem*>{&problem}) {}

NativeEngineProblem::NativeEngineProblem(std::vector<const IrregularNativeProblem*> runs) : runs_(std::move(runs)) {
  SipHasher13 h;
  h.write_text(runs_.front()->instance_document);
  h.write_u64(runs_.front()->item_count);
  signature_ = h.finish();
}

const IrregularNativeProblem& NativeEngineProblem::problem() const {
  if (current_scope.engine == this && current_scope.worker < runs_.size()) return *runs_[current_scope.worker];
  return *runs_.front();
}

void NativeEngineProblem::worker_scope(std::optional<std::uint64_t> worker) const {
  current_scope = worker ? NativeScope{this, *worker} : NativeScope{};
}

refined::SeedOutcome<IrregularNativeState> NativeEngineProblem::seed_states(State state,
                                                                            const refined::SeedLimits& limits,
                                                                            const refined::SeedContext& context) const {
  NativeSeedStep step;
  step.attempts = std::max<u64>(limits.steps, 1);
  step.evaluation_limit = limits.evaluation_share;
  step.round = context.round;
  step.position = context.slot;
  step.kind = seed_kind(context.phase);
  // A seed's native part is the root of the first run's context; a later
  // run starts from the same root of its own context, so that its searches
  // do not queue on the first run's context lock.
  if (context.phase == 0 && &problem() != runs_.front() && state.native.summary.placed_items == 0)
    if (auto root = native_root_state(problem().context, state.native.mode)) state.native = std::move(*root);
  NativeSeedResult r = irregular_native_seed_states(problem(), std::move(state), step);
  report_native_progress(problem());
  refined::ProblemStatistics statistics;
  statistics.peak_value = r.statistics.best_gain;
  statistics.pairs[0] = r.statistics.attempts;
  statistics.pairs[1] = r.statistics.improvements;
  statistics.pairs[2] = r.statistics.failures;
  return refined::SeedOutcome<State>{std::move(r.state), {}, r.statistics.attempts, std::move(statistics)};
}

std::vector<std::int64_t> NativeEngineProblem::elite_key(const State& s) const {
  // The layout problem's four elite components, read from the state's own
  // evaluation: sheets, utilisation band, offcut band, contacts.
  const IrregularObjectiveSummary& o = s.objective;
  return {clamp_signed(o.used_sheet_count), clamp_signed(o.utilization_ppm / 25000),
          clamp_signed(o.largest_reusable_rect_area_twice / 50000),
          clamp_signed(s.validated ? s.validated->analysis.contacts.size() : 0)};
}

std::array<std::int64_t, 3> NativeEngineProblem::selection_features(const State& s) const {
  const IrregularObjectiveSummary& o = s.objective;
  return {clamp_signed(o.used_sheet_count), clamp_signed(o.utilization_ppm), clamp_signed(o.largest_reusable_rect_area_twice)};
}

std::vector<refined::OperatorKind> NativeEngineProblem::operator_kinds(const State&, const std::vector<Move>& moves) const {
  return moves;
}

bool NativeEngineProblem::target_reached(const State& s) const {
  if (native_problem_should_stop(problem())) return true;
  const IrregularLayoutProblem& layout = *problem().layout;
  return s.validated && meets_primary_target(layout, *s.validated) && layout.target_sheet_count == 1 &&
         s.validated->analysis.waste.largest_reusable_rect_certified;
}

std::optional<std::int64_t> NativeEngineProblem::objective_delta(const Objective& a, const Objective& b) const {
  const std::strong_ordering c = irregular_objective_cmp(a, b);
  return c > 0 ? 1 : c < 0 ? -1 : 0;
}

void NativeEngineProblem::learning_context(const State& s, std::vector<std::uint64_t>& keys) const {
  irregular_native_learning_context(s, keys);
}

std::optional<std::uint64_t> NativeEngineProblem::distance(const State& a, const State& b) const {
  return irregular_native_distance(a, b);
}

void NativeEngineProblem::neighbourhood(const State& s, std::vector<Move>& moves) const {
  const std::vector<refined::OperatorKind> menu = irregular_native_neighbourhood(problem(), s);
  moves.insert(moves.end(), menu.begin(), menu.end());
}

refined::PerturbOutcome<IrregularNativeState> NativeEngineProblem::perturb(State s, std::uint64_t strength,
                                                                           std::uint64_t& rng) const {
  NativeStepResult r = irregular_native_step(problem(), std::move(s), strength, rng);
  return refined::PerturbOutcome<State>{std::move(r.state), r.accepted, r.unchanged};
}

template <class Out>
void NativeEngineProblem::apply_allocation(const State& member, const refined::AllocationRequest<Objective>& request,
                                           Out& out) const {
  NativeStepRequest step;
  step.budget = request.remaining_budget;
  for (refined::OperatorKind k : request.allocation)
    if (std::find(step.operators.begin(), step.operators.end(), k) == step.operators.end()) step.operators.push_back(k);
  step.model = request.model;
  step.elite_keys = request.best_context;
  step.context = request.context;
  std::vector<NativeStepCandidate> made;
  irregular_native_candidate_step(problem(), member, step, made);
  const Origin origin{request.member_fingerprint, request.member_signature, std::nullopt, request.member_objective, 0, std::nullopt};
  for (NativeStepCandidate& c : made) push_candidate(out, origin, c.op, std::move(c.state), std::move(c.observations));
  report_native_progress(problem());
}

template <class Out>
bool NativeEngineProblem::repair(const State& s, Out& out, const refined::KickRepairContext<Objective>& context) const {
  NativeRebuildParams params;
  params.wanted = context.count;
  params.group_size = context.strength;
  params.group_rebuilds = context.strength > 0;
  params.rotation = context.round;
  std::vector<NativeStagnationCandidate> made;
  irregular_native_rebuild_candidates(problem(), s, params, made);
  const bool any = !made.empty();
  hand_over(out, origin_of(s), made);
  report_native_progress(problem());
  return any;
}

// The exact operator rebuilds the weakest sheets together, in a group of
// two sheets at the base effort and up to eight as the effort per candidate
// grows; the plain operator rebuilds single sheets.
template <class Out>
bool NativeEngineProblem::local_improve(const State& s, Out& out,
                                        const refined::LocalImproveContext<Objective>& context) const {
  if (context.budget == 0 || !s.validated) return false;
  NativeRebuildParams params;
  params.wanted = context.budget;
  params.group_rebuilds = context.exact;
  params.group_size = context.exact ? std::clamp<u64>(context.effort / context.budget / 8, 2, 8) : 0;
  params.rotation = context.round + context.position;
  std::vector<NativeStagnationCandidate> made;
  irregular_native_rebuild_candidates(problem(), s, params, made);
  const bool any = !made.empty();
  Origin origin{context.state_fingerprint, context.state_signature, std::nullopt, context.state_objective, 0, std::nullopt};
  for (NativeStagnationCandidate& c : made) {
    origin.phase = refined::SearchPhase::make(c.origin);
    push_candidate(out, origin, context.exact ? refined::OperatorKind::exact() : refined::OperatorKind::local(),
                   std::move(c.state));
  }
  report_native_progress(problem());
  return any;
}

template <class Out, class Obj>
bool NativeEngineProblem::path_relink(const State& s, const State& guide, Out& out,
                                      const refined::KickPartnerContext<Obj>& context) const {
  std::vector<NativeStagnationCandidate> made;
  const bool done = irregular_native_rework_candidates(problem(), s, guide, {context.child_limit, context.strength}, made);
  Origin origin = origin_of(s);
  origin.partner_signature = context.partner_signature;
  hand_over(out, origin, made);
  report_native_progress(problem());
  return done;
}

template <class Out, class Obj>
bool NativeEngineProblem::recombine(const State& a, const State& b, Out& out,
                                    const refined::KickPartnerContext<Obj>& context) const {
  std::vector<NativeStagnationCandidate> made;
  const bool any = irregular_native_recombine(problem(), a, b, {context.child_limit}, made);
  Origin origin = origin_of(a);
  origin.partner_signature = context.partner_signature;
  hand_over(out, origin, made);
  report_native_progress(problem());
  return any;
}

template void NativeEngineProblem::apply_allocation(const State&, const refined::AllocationRequest<Objective>&,
                                                    EngineCandidates&) const;
template bool NativeEngineProblem::repair(const State&, EngineCandidates&,
                                          const refined::KickRepairContext<Objective>&) const;
template bool NativeEngineProblem::local_improve(const State&, EngineCandidates&,
                                                 const refined::LocalImproveContext<Objective>&) const;
template bool NativeEngineProblem::path_relink<EngineCandidates, IrregularObjectiveSummary>(
    const State&, const State&, EngineCandidates&, const refined::KickPartnerContext<IrregularObjectiveSummary>&) const;
template bool NativeEngineProblem::recombine<EngineCandidates, IrregularObjectiveSummary>(
    const State&, const State&, EngineCandidates&, const refined::KickPartnerContext<IrregularObjectiveSummary>&) const;

static_assert(refined::OfferedHooksMatch<NativeEngineProblem>);

std::expected<NativeRunSummary, std::string> run_native_engine(IrregularNativeProblem& problem,
                                                               std::vector<IrregularNativeState> seeds,
                                                               const refined::RunPlan& plan) {
  std::vector<std::unique_ptr<IrregularNativeProblem>> forks;
  if (plan.workers > 1) {
    // The harvest runs once, before the runs start, so that every run
    // starts from the same pool whatever the threads do.
    run_native_harvest(problem, refined::SeedContext{});
    auto made = fork_native_seed_runs(problem, plan.workers);
    if (!made) return std::unexpected(std::move(made.error()));
    forks = std::move(*made);
  }
  std::vector<const IrregularNativeProblem*> runs{&problem};
  for (const auto& fork : forks) runs.push_back(fork.get());
  const NativeEngineProblem engine(std::move(runs));
  // Every worker ends with the final phase: its population passes once more
  // through the operators, with the exact rebuilds of local_improve listed.
  refined::RunPlan own = plan;
  own.final_phase = true;
  own.exact_enabled = true;
  auto run = refined::run_refined_workers(engine, std::move(seeds), std::move(own));
  // Seed order: a later run's best is taken only when strictly better.
  for (const auto& fork : forks) merge_native_seed_run(problem, *fork);
  if (run) {
    NativeRunSummary summary{std::move(run->statistics), false, {}};
    summary.states.push_back(std::move(run->best.state));
    for (auto& member : run->population)
      if (member.fingerprint != run->best.fingerprint) summary.states.push_back(std::move(member.state));
    return summary;
  }
  // A run that spent a little more than its share still published layouts;
  // the shared best holds the best of them.
  if (run.error().error == refined::RefinedEngineError::LocalSearchEvaluationLimitExceeded)
    return NativeRunSummary{{}, true, {}};
  return std::unexpected(refined::describe(run.error()));
}

}  // namespace nesting::poly_refined
