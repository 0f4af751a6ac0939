// Forwarding of the engine's problem operations to the layout problem.
#include "layout/engine_problem.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "layout/distance.hpp"
#include "layout/evaluation.hpp"
#include "layout/hashing.hpp"
#include "layout/identity.hpp"
#include "layout/layout_moves.hpp"
#include "layout/local_search.hpp"
#include "layout/recombination.hpp"
#include "layout/relinking.hpp"
#include "layout/repair.hpp"
#include "refined_engine/problem_hooks.hpp"

namespace nesting::rect_refined {
namespace {

using refined::OperatorKind;

// Values above the signed maximum become that maximum instead of wrapping to a negative number, so
// a larger input never compares below a smaller one. For instance 2^63 gives 2^63 - 1, and so does
// every greater value; such values then tie.
std::int64_t clamp_signed(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

// The instance's identity: the part signatures in expansion order and the stock sheet sizes.
std::uint64_t signature_of(const LayoutProblem& problem) {
  // The hash is chained word by word, so it depends on order: the same stock types listed in
  // another order can be expected to give another signature.
  std::uint64_t h = kFnvOffsetBasis;
  for (const PartInstance& p : problem.parts()) h = fnv_word(h, part_signature(p));
  for (const StockSheetType& s : problem.project().stock) {
    // Of a stock type only the id, width and height enter. Its margins are not read here, nor is
    // the project's kerf.
    h = fnv1a_bytes(h, s.id);
    h = fnv_word(fnv_word(h, s.width), s.height);
  }
  return h;
}

// earlier_candidates is the size of the engine's list before the operator runs. It has to be
// handed over because the operator writes into a fresh, empty list and cannot see the entries
// already there.
TwoStateContext two_state_context(const refined::KickPartnerContext<LayoutObjective>& context,
                                  std::size_t earlier_candidates) {
  return TwoStateContext{context.child_limit, context.strength, earlier_candidates};
}

using EngineCandidates = std::vector<refined::BatchCandidate<LayoutEngineProblem>>;

// The operator's candidates as engine entries credited to their adapter
// index, with the parent's objective and their own as the start.
void hand_over(const LayoutProblem& problem, const LayoutState& parent, std::vector<LayoutCandidate>& made,
               EngineCandidates& out) {
  // Leaving before the evaluation below means that an operator that made nothing costs no
  // evaluation of the parent.
  if (made.empty()) return;
  // Evaluated once and shared by all entries. A parent that is still in the evaluation cache is
  // not decoded again.
  const LayoutObjective parent_objective = layout_problem_evaluate(problem, parent).objective;
  for (LayoutCandidate& c : made) {
    refined::BatchCandidate<LayoutEngineProblem> entry;
    refined::CandidateProvenance<LayoutEngineProblem> provenance;
    provenance.parent_objective = parent_objective;
    // The operator's own objective is taken over as it stands; the candidate is not evaluated
    // here.
    provenance.start_objective = c.objective;
    provenance.producer = OperatorKind::adapter(c.adapter_index);
    entry.provenance = std::move(provenance);
    // States are moved, not copied, so `made` holds only spent entries afterwards. The callers
    // drop it right after this call.
    entry.candidate.state = std::move(c.state);
    out.push_back(std::move(entry));
  }
}

}  // namespace

// Only a reference to the layout problem is kept, so that problem must outlive this object. The
// signature is computed once here and would not follow a later change of the parts or the stock.
LayoutEngineProblem::LayoutEngineProblem(const LayoutProblem& problem, LayoutEngineSettings settings)
    : problem_(problem), settings_(settings), instance_signature_(signature_of(problem)) {}

refined::SeedOutcome<LayoutState> LayoutEngineProblem::seed_states(State state, const refined::SeedLimits& limits,
                                                                    const refined::SeedContext&) const {
  LocalSearchSettings settings;
  // The flag keeps a share of zero apart from no share at all: both give a limit of 0, but only
  // the first sets `limited`.
  settings.limited = limits.evaluation_share.has_value();
  settings.evaluation_limit = limits.evaluation_share.value_or(0);
  LocalSearchOutcome outcome =
      layout_problem_local_search(problem_, std::move(state), settings, settings_.local_search_level);
  // Only the state and the evaluation count are filled in; the other two members stay empty. The
  // outcome's state is moved out, so it must not be read after this line.
  refined::SeedOutcome<LayoutState> out{std::move(outcome.state), {}, outcome.evaluations, {}};
  return out;
}

LayoutEvaluation LayoutEngineProblem::evaluate(const State& state) const {
  return layout_problem_evaluate(problem_, state);
}

bool LayoutEngineProblem::objective_better(const Objective& a, const Objective& b) const {
  return layout_objective_better(a, b);
}

std::uint64_t LayoutEngineProblem::fingerprint(const State& state) const { return layout_problem_fingerprint(state); }

std::uint64_t LayoutEngineProblem::prefix_signature(const State& state, std::uint64_t length) const {
  return layout_problem_prefix_signature(problem_, state, length);
}

LayoutState LayoutEngineProblem::clone_state(const State& state) const { return layout_problem_clone_state(state); }

// The key's entries keep their order and count, only their type changes. Two entries beyond the
// signed range become equal, see clamp_signed.
std::vector<std::int64_t> LayoutEngineProblem::elite_key(const State& state) const {
  std::vector<std::uint64_t> key;
  layout_problem_elite_key(problem_, state, key);
  std::vector<std::int64_t> out;
  out.reserve(key.size());
  for (std::uint64_t v : key) out.push_back(clamp_signed(v));
  return out;
}

std::array<std::int64_t, 3> LayoutEngineProblem::selection_features(const State& state) const {
  // This is a full evaluation, decoding the state if it is not cached. A state without a layout
  // yields the features of a default objective.
  const LayoutObjective o = evaluate(state).objective;
  return {clamp_signed(o.used_sheet_count), clamp_signed(o.waste_area), clamp_signed(o.largest_reusable_rect_area)};
}

// The answer depends on the problem alone, not on the state or the moves. Guided and local are
// offered in every case. A geometry-aware problem without the guillotine requirement adds four
// adapters, and a fifth if it has exactly one stock type, so the list has 2, 6 or 7 entries.
std::vector<OperatorKind> LayoutEngineProblem::operator_kinds(const State&, const std::vector<Move>&) const {
  std::vector<OperatorKind> kinds{OperatorKind::guided(), OperatorKind::local()};
  if (geometry_aware(problem_) && !problem_.project().machine.require_guillotine) {
    for (std::uint16_t index : {kCompactAdapter, kRepackAdapter, kEvacuateAdapter, kRebuildSuffixAdapter})
      kinds.push_back(OperatorKind::adapter(index));
    if (problem_.project().stock.size() == 1) kinds.push_back(OperatorKind::adapter(kRebuildAllAdapter));
  }
  return kinds;
}

bool LayoutEngineProblem::target_reached(const State& state) const {
  return layout_state_target_reached(problem_, state);
}

std::optional<std::int64_t> LayoutEngineProblem::objective_delta(const Objective& a, const Objective& b) const {
  return refined_objective_delta(a, b);
}

void LayoutEngineProblem::learning_context(const State& state, std::vector<std::uint64_t>& keys) const {
  layout_problem_learning_context(problem_, state, keys);
}

std::optional<std::uint64_t> LayoutEngineProblem::distance(const State& a, const State& b) const {
  return layout_problem_distance(problem_, a, b);
}

void LayoutEngineProblem::neighbourhood(const State& state, std::vector<Move>& moves) const {
  std::vector<NeighbourhoodCandidate> candidates;
  layout_problem_neighbourhood(problem_, state, candidates);
  // Moves are appended and entries already in the list stay. Each move's score repeats its
  // candidate's weight, so the two must be kept equal if either is changed later.
  for (const NeighbourhoodCandidate& c : candidates) moves.push_back(LayoutMove{c, OperatorKind::guided(), c.weight});
}

// Only the candidate enters the key: moves that differ just in operator or in the move's own score
// share one.
std::optional<std::uint64_t> LayoutEngineProblem::move_key(const Move& move) const {
  return layout_problem_candidate_key(problem_, move.candidate);
}

void LayoutEngineProblem::apply_move(State& state, OperatorKind op, const Move* move,
                                     std::vector<PlanMove>& plan_moves, const refined::SeedContext& context) const {
  // The members are filled by position, so their order here must match the declaration of
  // ExpansionContext. A null move is passed on as a null candidate, for an operator that runs
  // without a hint.
  const ExpansionContext expansion{context.worker, context.round, context.slot, context.stagnation};
  layout_problem_expand_candidate(problem_, state, op, move ? &move->candidate : nullptr, plan_moves, expansion);
}

std::optional<std::uint64_t> LayoutEngineProblem::plan_move_key(const PlanMove& move) const {
  return layout_problem_sequence_move_key(problem_, move.move);
}

// The score of the plan move plays no part in applying it.
bool LayoutEngineProblem::construct(State& state, const PlanMove& move) const {
  return layout_problem_construct(problem_, state, move.move);
}

refined::PerturbOutcome<LayoutState> LayoutEngineProblem::perturb(State state, std::uint64_t strength,
                                                                  std::uint64_t& rng) const {
  // The generator state goes in by reference, so whatever is drawn there carries over to the
  // caller's next use of it.
  PerturbResult r = layout_problem_perturb(problem_, std::move(state), strength, rng);
  return refined::PerturbOutcome<LayoutState>{std::move(r.state), r.applied, r.rejected};
}

template <class Out, class Obj>
bool LayoutEngineProblem::recombine(const State& a, const State& b, Out& out,
                                    const refined::KickPartnerContext<Obj>& context) const {
  std::vector<LayoutCandidate> made;
  const bool applied = layout_problem_recombine(problem_, a, b, two_state_context(context, out.size()), made);
  // The first state counts as the parent of every child, though both states feed the operator. The
  // returned flag is the operator's own answer and is not derived from whether `made` holds
  // anything.
  hand_over(problem_, a, made, out);
  return applied;
}

template <class Out, class Obj>
bool LayoutEngineProblem::path_relink(const State& state, const State& guide, Out& out,
                                      const refined::KickPartnerContext<Obj>& context) const {
  std::vector<LayoutCandidate> made;
  const bool applies =
      layout_problem_path_relink(problem_, state, guide, two_state_context(context, out.size()), made);
  // Children are measured against the state the walk starts from, not against the guide.
  hand_over(problem_, state, made, out);
  return applies;
}

template <class Out, class Obj>
bool LayoutEngineProblem::repair(const State& state, Out& out, const refined::KickRepairContext<Obj>& context) const {
  // out.size() is read before hand_over appends, so the repair sees the number of candidates that
  // came before its own.
  const RepairContext repair_context{context.count, context.strength, context.escalated, out.size()};
  std::vector<LayoutCandidate> made;
  const bool listed = layout_problem_repair(problem_, state, repair_context, made);
  hand_over(problem_, state, made, out);
  return listed;
}

// The template bodies exist only in this unit. A caller with another list or objective type would
// compile against the header and then fail to link, so such a type needs its own instantiation
// here.
template bool LayoutEngineProblem::recombine<EngineCandidates, LayoutObjective>(
    const State&, const State&, EngineCandidates&, const refined::KickPartnerContext<LayoutObjective>&) const;
template bool LayoutEngineProblem::path_relink<EngineCandidates, LayoutObjective>(
    const State&, const State&, EngineCandidates&, const refined::KickPartnerContext<LayoutObjective>&) const;

template bool LayoutEngineProblem::repair<EngineCandidates, LayoutObjective>(
    const State&, EngineCandidates&, const refined::KickRepairContext<LayoutObjective>&) const;

// Checked at compile time, so a class that the trait rejects stops the build here.
static_assert(refined::OfferedHooksMatch<LayoutEngineProblem>);

}  // namespace nesting::rect_refined
