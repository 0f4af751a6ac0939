// Forwarding of the engine's operations on sheet search states to the
// state's own identities and to the layout problem.
#include "sheet_search/sheet_search_engine.hpp"

#include <algorithm>
#include <limits>

#include "layout/hashing.hpp"
#include "layout/identity.hpp"
#include "sheet_search/sheet_import.hpp"
#include "sheet_search/sheet_refill_requests.hpp"
#include "sheet_search/sheet_repair.hpp"
#include "sheet_search/sheet_resolve.hpp"
#include "sheet_search/sheet_search_apply.hpp"
#include "refined_engine/problem_hooks.hpp"

namespace nesting::rect_refined {
namespace {

// Every hook of this adapter hands over its states through here.
using RunRecordOrigin = refined::ProducedOrigin<LayoutObjective>;

// The single way from a hook's state to an engine record, so the start objective is taken in the
// same manner for each hook.
template <class Out>
void push_run_record(Out& out, const RunRecordOrigin& origin, refined::OperatorKind op, SheetSearchState state,
                     std::vector<refined::LearningObservation> observations = {}) {
  // Copied before the call, because the state is moved in the same argument list and its objective
  // could otherwise be read after the move.
  const LayoutObjective start = state.objective;
  refined::push_produced(out, origin, op, std::move(state), start, std::move(observations));
}

// Values above the signed maximum are pinned to it; a plain cast would turn them negative and
// reverse their order.
std::int64_t clamp_signed(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

// Hashes the bin size and then width, height, copies and orientation of each item, in list order.
// The sequence is part of the result: reordering the items or the fields generally changes the
// signature.
std::uint64_t signature_of(const SheetSearchProblem& problem) {
  std::uint64_t h = kFnvOffsetBasis;
  h = fnv_word(fnv_word(h, static_cast<std::uint64_t>(problem.bin_width())),
               static_cast<std::uint64_t>(problem.bin_height()));
  for (const SheetSearchItem& item : problem.items()) {
    h = fnv_word(h, static_cast<std::uint64_t>(item.width));
    h = fnv_word(h, static_cast<std::uint64_t>(item.height));
    // Going through 32 unsigned bits stops sign extension, so -1 is hashed as 4294967295 and not
    // as a word of 64 set bits.
    h = fnv_word(h, static_cast<std::uint64_t>(static_cast<std::uint32_t>(item.copies)));
    h = fnv_word(h, static_cast<std::uint64_t>(static_cast<std::uint32_t>(item.fixed_orientation)));
  }
  return h;
}

// The engine problem and worker the calling thread serves, set by worker_scope.
thread_local const SheetSearchEngineProblem* scoped_engine = nullptr;
// Meaningful only together with `scoped_engine`. Both are per thread, so a helper thread does not
// inherit the scope of the worker that started it; hand such threads a problem reference instead
// of letting them call `problem()`.
thread_local std::uint64_t scoped_worker = 0;

}  // namespace

// With a single problem, `problem()` returns it for whichever worker asks. Only the pointer is
// kept, so the problem must outlive this object.
SheetSearchEngineProblem::SheetSearchEngineProblem(const SheetSearchProblem& problem)
    : per_worker_{&problem}, instance_signature_(signature_of(problem)) {}

// The list must not be empty, since its first entry is dereferenced at once. The signature is read
// from the member because the parameter has been moved from, and it comes from the first problem
// alone, which stands for all workers.
SheetSearchEngineProblem::SheetSearchEngineProblem(std::vector<const SheetSearchProblem*> per_worker)
    : per_worker_(std::move(per_worker)), instance_signature_(signature_of(*per_worker_.front())) {}

const SheetSearchProblem& SheetSearchEngineProblem::problem() const {
  // The comparison with `this` keeps a scope set by another engine problem on the same thread from
  // selecting an entry here. With three problems, worker 2 gets the third; worker 5, or a thread
  // without a scope, gets the first.
  if (scoped_engine == this && scoped_worker < per_worker_.size()) return *per_worker_[scoped_worker];
  return *per_worker_.front();
}

// Sets the scope of the calling thread, or clears it on an empty value. Scopes do not nest: a
// second call replaces the first, and clearing does not bring an earlier one back.
void SheetSearchEngineProblem::worker_scope(std::optional<std::uint64_t> worker) const {
  scoped_engine = worker ? this : nullptr;
  scoped_worker = worker.value_or(0);
}

refined::SeedOutcome<SheetSearchState> SheetSearchEngineProblem::seed_states(State state,
                                                                             const refined::SeedLimits& limits,
                                                                             const refined::SeedContext& context) const {
  // The local search of one state is the single-sheet re-solve: the engine's
  // evaluation share is its evaluation limit and its step allowance the
  // strength; the worker and slot pick the sheet, so workers that start from
  // one state and the slots of one batch try different sheets.
  const OperatorLimits operator_limits{limits.evaluation_share, limits.steps};
  // Worker 2 in slot 1, for example, passes 3 as the number that picks the sheet.
  const ScheduledOperator op{refined::OperatorKind::local(), context.worker + context.slot};
  // The state is moved in and the one in the outcome takes its place. The evaluations spent are
  // handed back with it, so the engine can charge them.
  OperatorOutcome outcome = sheet_search_resolve_sheet(problem(), std::move(state), operator_limits, op);
  return refined::SeedOutcome<SheetSearchState>{std::move(outcome.state), {}, outcome.evaluations, {}};
}

LayoutEvaluation SheetSearchEngineProblem::evaluate(const State& state) const {
  return layout_problem_evaluate(problem().layout_problem(), state.layout_state);
}

std::uint64_t SheetSearchEngineProblem::prefix_signature(const State& state, std::uint64_t length) const {
  return layout_problem_prefix_signature(problem().layout_problem(), state.layout_state, length);
}

// The layout problem writes unsigned words and the engine compares signed ones. Clamping preserves
// their order up to the signed maximum; larger words all become equal.
std::vector<std::int64_t> SheetSearchEngineProblem::elite_key(const State& state) const {
  std::vector<std::uint64_t> key;
  layout_problem_elite_key(problem().layout_problem(), state.layout_state, key);
  std::vector<std::int64_t> out;
  out.reserve(key.size());
  for (std::uint64_t v : key) out.push_back(clamp_signed(v));
  return out;
}

// Read from the objective stored in the state, without a new evaluation, so that objective has to
// match the layout. The position of each feature is fixed by this order.
std::array<std::int64_t, 3> SheetSearchEngineProblem::selection_features(const State& state) const {
  const LayoutObjective& o = state.objective;
  return {clamp_signed(o.used_sheet_count), clamp_signed(o.waste_area), clamp_signed(o.largest_reusable_rect_area)};
}

std::vector<refined::OperatorKind> SheetSearchEngineProblem::operator_kinds(const State& state,
                                                                            const std::vector<Move>&) const {
  // The neighbourhood of the state itself: the moves handed in may have been cut short by the engine.
  return sheet_search_neighbourhood(problem(), state);
}

// The state's own layout, not the shared best slot that parallel workers
// fill in varying order.
bool SheetSearchEngineProblem::target_reached(const State& state) const {
  // The layout is tested first because the call dereferences it; a state without one has not
  // reached the target.
  return state.layout && layout_target_reached(problem().layout_problem(), state.objective, *state.layout);
}

std::optional<std::int64_t> SheetSearchEngineProblem::objective_delta(const Objective& a, const Objective& b) const {
  return refined_objective_delta(a, b);
}

void SheetSearchEngineProblem::learning_context(const State& state, std::vector<std::uint64_t>& keys) const {
  sheet_search_collect_sheet_keys(state, keys);
}

std::optional<std::uint64_t> SheetSearchEngineProblem::distance(const State& a, const State& b) const {
  return sheet_search_distance(a, b);
}

// Appends to `moves` and leaves what the caller has already put there. The operators offered are
// the same ones that `operator_kinds` returns for this state.
void SheetSearchEngineProblem::neighbourhood(const State& state, std::vector<Move>& moves) const {
  const std::vector<refined::OperatorKind> offered = sheet_search_neighbourhood(problem(), state);
  moves.insert(moves.end(), offered.begin(), offered.end());
}

// The random state is passed by reference, so the draws made by the rebuild carry on into the
// caller's sequence.
refined::PerturbOutcome<SheetSearchState> SheetSearchEngineProblem::perturb(State state, std::uint64_t strength,
                                                                          std::uint64_t& rng,
                                                                          const refined::SeedContext& context) const {
  auto [next, rebuilt] = sheet_search_rebuild_suffix(problem(), std::move(state), strength, rng, context);
  // The last field is 1 when nothing was rebuilt and 0 otherwise, which lets the engine tell a
  // fruitless kick from a real one.
  return refined::PerturbOutcome<SheetSearchState>{std::move(next), rebuilt, rebuilt == 0 ? 1u : 0u};
}

// Translates the engine's request into the parent and schedule that `sheet_search_apply_operator`
// expects, then turns its results into run records.
template <class Out>
void SheetSearchEngineProblem::apply_allocation(const State& member,
                                                const refined::AllocationRequest<Objective>& request,
                                                Out& out) const {
  // The remaining budget becomes the candidate limit, so seed fills and operator results together
  // never exceed it.
  const SheetApplyParent parent{request.member_fingerprint, request.member_signature, request.remaining_budget,
                                request.member_objective};
  // The schedule only views the request's operators and context keys, so the request must stay
  // alive during the call. The context keys have to be ascending, because they are looked up by
  // binary search.
  const SheetApplySchedule schedule{request.allocation, request.model, request.best_context};
  std::vector<SheetApplyResult> results;
  sheet_search_apply_operator(problem(), member, parent, schedule, results, request.context);
  // One origin serves all results, as they share the same parent. There is no partner, step size
  // or phase to report for scheduled operators.
  const RunRecordOrigin origin{.parent_fingerprint = parent.fingerprint,
                               .parent_signature = parent.signature,
                               .partner_signature = std::nullopt,
                               .parent_objective = parent.objective,
                               .step_size = 0,
                               .phase = std::nullopt};
  for (SheetApplyResult& r : results) push_run_record(out, origin, r.op, std::move(r.state), std::move(r.observations));
}

// The template's body is in this source file, so each output type used elsewhere needs an
// instantiation here; without it the program does not link.
template void SheetSearchEngineProblem::apply_allocation(
    const State&, const refined::AllocationRequest<Objective>&,
    std::vector<refined::BatchCandidate<SheetSearchEngineProblem>>&) const;

// Maps the engine's kick onto the repair parameters and returns true only if at least one
// candidate came out.
template <class Out>
bool SheetSearchEngineProblem::repair(const State& state, Out& out,
                                      const refined::KickRepairContext<Objective>& context) const {
  // The names differ between the two sides: `count` limits the candidates, `strength` becomes the
  // repair width and `escalation_budget` the extra width.
  const SheetRepairParams params{.fingerprint = context.member_fingerprint,
                                 .signature = context.member_signature,
                                 .candidate_allowance = context.count,
                                 .repair_width = context.strength,
                                 .extra_width = context.escalation_budget,
                                 .objective = context.member_objective,
                                 .escalated = context.escalated};
  std::vector<SheetRepairResult> results;
  sheet_search_repair(problem(), state, params, results);
  // Counted at generation, before the engine decides which candidates to keep.
  record_count(problem(), SheetCounter::repair_candidates_generated, results.size());
  // The repair width is reported as the step size, and the phase marks these records as repairs,
  // which sets them apart from those of `apply_allocation`.
  const RunRecordOrigin origin{.parent_fingerprint = params.fingerprint,
                               .parent_signature = params.signature,
                               .partner_signature = std::nullopt,
                               .parent_objective = params.objective,
                               .step_size = params.repair_width,
                               .phase = refined::SearchPhase::make(kRepairOrigin)};
  for (SheetRepairResult& r : results) push_run_record(out, origin, r.op, std::move(r.state));
  return !results.empty();
}

template bool SheetSearchEngineProblem::repair(const State&,
                                               std::vector<refined::BatchCandidate<SheetSearchEngineProblem>>&,
                                               const refined::KickRepairContext<Objective>&) const;

namespace {

// The fields are filled by position, so their order must follow the struct. Swapping two
// neighbours of the same type, such as the member and partner signatures, would compile without
// complaint.
SheetImportParams import_params(const refined::KickPartnerContext<LayoutObjective>& context) {
  return SheetImportParams{context.member_fingerprint, context.member_signature, context.partner_signature,
                           context.child_limit,        context.strength,         context.member_objective};
}

// The import hooks' records as the engine's run records.
template <class Out>
void hand_over_imports(std::vector<SheetImportRecord>& records, Out& out) {
  // Unlike in repair, the origin is built anew for each record, because parent, partner, width and
  // phase come from the record itself.
  for (SheetImportRecord& r : records) {
    const RunRecordOrigin origin{.parent_fingerprint = r.parent_fingerprint,
                                 .parent_signature = r.parent_signature,
                                 .partner_signature = r.partner_signature,
                                 .parent_objective = r.parent_objective,
                                 .step_size = r.width,
                                 .phase = refined::SearchPhase::make(r.origin)};
    push_run_record(out, origin, r.op, std::move(r.state));
  }
}

}  // namespace

template <class Out, class Obj>
bool SheetSearchEngineProblem::path_relink(const State& state, const State& guide, Out& out,
                                           const refined::KickPartnerContext<Obj>& context) const {
  // The probe is answered with true before any search runs, and `out` stays untouched. In a real
  // call, true means that at least one record was handed over.
  if (context.child_limit == 0) return true;  // the engine's probe
  std::vector<SheetImportRecord> records;
  sheet_search_improve(problem(), state, guide, import_params(context), records);
  hand_over_imports(records, out);
  return !records.empty();
}

// Builds children from the two states through `sheet_search_recombine` and uses the same
// parameters and hand-over as `path_relink`; in addition, the number of children generated goes
// into the report.
template <class Out, class Obj>
bool SheetSearchEngineProblem::recombine(const State& a, const State& b, Out& out,
                                         const refined::KickPartnerContext<Obj>& context) const {
  std::vector<SheetImportRecord> records;
  sheet_search_recombine(problem(), a, b, import_params(context), records);
  // Has to come before the hand-over, which moves the states out of the records.
  record_count(problem(), SheetCounter::recombination_candidates_generated, records.size());
  hand_over_imports(records, out);
  return !records.empty();
}

using SheetRunRecords = std::vector<refined::BatchCandidate<SheetSearchEngineProblem>>;
// Both partner hooks are instantiated for the one record vector and objective in use; a further
// output type needs its own pair of lines.
template bool SheetSearchEngineProblem::path_relink<SheetRunRecords, LayoutObjective>(
    const State&, const State&, SheetRunRecords&, const refined::KickPartnerContext<LayoutObjective>&) const;
template bool SheetSearchEngineProblem::recombine<SheetRunRecords, LayoutObjective>(
    const State&, const State&, SheetRunRecords&, const refined::KickPartnerContext<LayoutObjective>&) const;

// Checks at compile time that the hooks offered here match what the engine looks for, so a changed
// signature fails the build and is not quietly passed over.
static_assert(refined::OfferedHooksMatch<SheetSearchEngineProblem>);

}  // namespace nesting::rect_refined
