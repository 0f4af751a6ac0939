// The box problem's engine hooks (see engine_problem.hpp).
#include "engine_problem.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>

#include "hashing.hpp"
#include "physical.hpp"

namespace nesting {
namespace {

// Saturates instead of wrapping: a plain cast would turn a value above the signed maximum negative
// and reverse its rank. 2^64 - 1 becomes 2^63 - 1, while 5 stays 5. The result is never negative,
// so a caller may negate it without overflow.
std::int64_t clamp_i64(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

// The native rebuild is offered while the calculation runs, has budget and
// native nodes left.
bool may_rebuild_natively(PhysicalBoxContext& context) {
  BoxRefinedProblem& problem = context.problem;
  if (problem.failed.load() || problem.stop.cancel_requested()) return false;
  // Without a deadline only the budget and node checks below decide. Reaching the deadline exactly
  // already counts as past it.
  const auto deadline = effective_box_deadline(problem);
  if (deadline && BoxClock::now() >= *deadline) return false;
  return !box_budget_exhausted(problem) && native_nodes_left(context) > 0;
}

}  // namespace

std::uint64_t box_guide_move_key(std::uint64_t copy_id) {
  Fnv64 f;
  // The leading byte differs from the 3 that opens the orientation keys below, so a copy id hashed
  // here does not feed the same input as a step key.
  f.byte(1);
  f.word(copy_id);
  return f.h;
}

std::optional<std::uint64_t> box_step_bonus_key(const BoxMove& move) {
  if (move.tag != BoxMoveTag::SetOrientation) return std::nullopt;
  Fnv64 f;
  f.byte(3);
  f.word(move.a);
  f.word(move.b);
  return f.h;
}

std::uint64_t box_state_fingerprint(const BoxRefinedProblem& problem, const BoxState& state) {
  Fnv64 f;
  f.word(hash_box_program(problem, state.program));
  // A missing layout hashes as the word 0. Because the layout takes part, two states with one
  // program but different layouts count as different, which construct relies on to notice a
  // rebuild.
  f.word(state.layout ? hash_box_layout(*state.layout) : 0);
  return f.h;
}

bool fills_one_cheapest_container(const BoxProject& project, const BoxResult& layout, bool exactly) {
  if (project.containers.empty() || !layout.complete || layout.metrics.used_containers != 1) return false;
  if (exactly && layout.metrics.unused_volume != 0) return false;
  // The early return for a project without containers matters here: otherwise the minimum would
  // stay at this start value.
  std::uint64_t cheapest = std::numeric_limits<std::uint64_t>::max();
  for (const ContainerType& c : project.containers) cheapest = std::min(cheapest, c.cost_micros);
  // With one container in use, comparing the total cost is enough and its type need not be looked
  // up. If several types share the lowest cost, each of them qualifies.
  return layout.metrics.cost_micros == cheapest;
}

// Compares the layouts as multisets of placements. The signature holds the item id but not which
// copy it is, so swapping two copies of one type adds nothing. A box moved to a new spot adds 2:
// one for the signature that vanished and one for the new one.
std::uint64_t box_layout_distance(const BoxResult& a, const BoxResult& b) {
  using Signature = std::tuple<std::string, std::string, std::uint64_t, std::uint64_t, std::uint64_t, std::uint8_t>;
  const auto count = [](const BoxResult& layout) {
    std::map<Signature, std::uint64_t> counts;
    for (const PackedContainer& c : layout.containers) {
      for (const BoxPlacement& p : c.placements) {
        ++counts[{c.container_id, p.item.item_id, p.origin.x, p.origin.y, p.origin.z,
                  static_cast<std::uint8_t>(p.orientation)}];
      }
    }
    return counts;
  };
  const auto ca = count(a);
  const auto cb = count(b);
  std::uint64_t d = 0;
  for (const auto& [sig, n] : ca) {
    const auto it = cb.find(sig);
    const std::uint64_t m = it == cb.end() ? 0 : it->second;
    // The counts are unsigned, so the smaller is taken from the larger. With 3 in `a` and 1 in `b`
    // this adds 2.
    d += n > m ? n - m : m - n;
  }
  // Signatures present in both were settled above; only those missing from `a` are still
  // uncounted.
  for (const auto& [sig, m] : cb) {
    if (!ca.contains(sig)) d += m;
  }
  // Keeps 0 for layouts whose fingerprints agree as well, so a difference the signatures cannot
  // express still shows.
  if (d == 0 && hash_box_layout(a) != hash_box_layout(b)) return 1;
  return d;
}

refined::SeedOutcome<BoxState> BoxEngineProblem::seed_states(State s, const refined::SeedLimits& limits,
                                                             const refined::SeedContext& ctx) const {
  refined::SeedOutcome<BoxState> out;
  // Set before the guarded body, so an exception, a skipped search or a result that is no better
  // hands back the input state.
  out.state = s;
  guard(0, [&] {
    // The local search starts from the program, which describes the state only while the layout is
    // its cached decode.
    if (!is_cached_decode(*context_, s)) return 0;
    BoxLocalSearchLimits local{limits.evaluation_share, limits.steps};
    const BoxLocalSearchResult found =
        local_search_box_program(context_->problem, s.program, local, BoxLocalSearchContext{ctx.round, ctx.slot, ctx.phase});
    out.evaluations = found.closing_values[0];
    for (const auto& [family, n] : found.family_evaluations) out.statistics.first_counts[family] += n;
    if (auto better = evaluate_box_program(*context_, found.best_program)) {
      // The current layout goes first and the challenger second, the same order in which
      // objective_better passes its arguments to box_key_better.
      if (box_layout_better(*s.layout, *better->layout)) out.state = std::move(*better);
    }
    return 0;
  });
  return out;
}

std::uint64_t BoxEngineProblem::prefix_signature(const State& s, std::uint64_t length) const {
  Fnv64 f;
  // A length beyond the order is cut to the whole order. The placement rule is hashed even for
  // length 0, while orientation choices are left out, so programs differing only in those share a
  // signature.
  const std::uint64_t n = std::min<std::uint64_t>(length, s.program.copy_order.size());
  for (std::uint64_t i = 0; i < n; ++i) f.word(s.program.copy_order[i]);
  f.byte(s.program.placement_rule);
  return f.h;
}

// The elite archive spreads its members over four measures of the layout,
// read from the metrics whether or not the layout is valid: packed copies,
// used containers, free volume (at the entrance when the order names one)
// and occupied extent. Only their buckets between the archive's running
// bounds matter, so the values keep their own sign and direction.
std::vector<std::int64_t> box_elite_key(const BoxResult& layout) {
  const PackingMetrics& m = layout.metrics;
  return {clamp_i64(m.packed_items), clamp_i64(m.used_containers),
          clamp_i64(m.entrance_free_volume ? *m.entrance_free_volume : m.guaranteed_free_volume),
          clamp_i64(m.occupied_extent_volume)};
}

std::vector<std::int64_t> BoxEngineProblem::elite_key(const State& s) const {
  if (!s.layout) return {};
  return box_elite_key(*s.layout);
}

std::array<std::int64_t, 3> BoxEngineProblem::selection_features(const State& s) const {
  const BoxObjectiveKey k = box_state_key(s);
  // The negation comes after the clamp: the lowest result is -(2^63 - 1), which fits, and a larger
  // first word gives a smaller feature.
  return {clamp_i64(k.words[3]), clamp_i64(k.words[4]), -clamp_i64(k.words[0])};
}

std::vector<OperatorKind> BoxEngineProblem::operator_kinds(const State& s, const std::vector<Move>&) const {
  return guard(std::vector<OperatorKind>{}, [&] {
    BoxRefinedProblem& problem = context_->problem;
    box_stop_requested(problem);  // books a passed time limit
    // Here the program does not describe the layout, so the guided and most adapter moves are
    // withheld. The native rebuild works from the state itself and is offered first while it may
    // run.
    if (!is_cached_decode(*context_, s)) {
      if (may_rebuild_natively(*context_)) {
        return std::vector<OperatorKind>{OperatorKind::adapter(kNativeRebuildOperator), OperatorKind::random()};
      }
      return std::vector<OperatorKind>{OperatorKind::random()};
    }
    std::vector<OperatorKind> kinds{OperatorKind::guided(), OperatorKind::adapter(2), OperatorKind::adapter(1),
                                    OperatorKind::adapter(3), OperatorKind::random()};
    if (problem.project().containers.size() >= 2) kinds.push_back(OperatorKind::adapter(5));
    if (may_rebuild_natively(*context_)) kinds.push_back(OperatorKind::adapter(kNativeRebuildOperator));
    return kinds;
  });
}

bool BoxEngineProblem::target_reached(const State& s) const {
  return guard(false, [&] {
    // A state without a layout can still end the run through the stop test below.
    if (s.layout && fills_one_cheapest_container(context_->problem.project(), *s.layout, true)) return true;
    return box_search_should_stop(context_->problem);
  });
}

// Only a state whose layout is still the cached decode of its program adds
// keys: a physical state's program does not describe its layout, so its keys
// would steer the best-context bonus towards choices the layout never made.
void BoxEngineProblem::learning_context(const State& s, std::vector<std::uint64_t>& keys) const {
  guard(0, [&] {
    if (is_cached_decode(*context_, s)) box_learning_context(s.program, keys);
    return 0;
  });
}

std::optional<std::uint64_t> BoxEngineProblem::distance(const State& a, const State& b) const {
  if (!a.layout || !b.layout) return std::nullopt;
  return box_layout_distance(*a.layout, *b.layout);
}

void BoxEngineProblem::neighbourhood(const State& s, std::vector<Move>& moves) const {
  if (!s.layout) return;
  // Walks containers and placements from the last backwards and yields at most 12 moves, weighted
  // 100, 99 and so on down to 89. The counter advances only for a copy found in `copy_ids`, so an
  // unknown one uses up neither a place nor a weight.
  std::uint64_t i = 0;
  for (auto c = s.layout->containers.rbegin(); c != s.layout->containers.rend() && i < 12; ++c) {
    for (auto p = c->placements.rbegin(); p != c->placements.rend() && i < 12; ++p) {
      const auto id = context_->problem.copy_ids.find(p->item);
      if (id == context_->problem.copy_ids.end()) continue;
      moves.push_back(Move{BoxGuide{id->second, 100 - i, 1}, clamp_i64(100 - i), OperatorKind::guided()});
      ++i;
    }
  }
}

void BoxEngineProblem::apply_move(State& s, OperatorKind op, const Move* move, std::vector<PlanMove>& plan,
                                  const refined::SeedContext& ctx) const {
  guard(0, [&] {
    // Tested again because budget, time or nodes may have run out since operator_kinds offered the
    // rebuild; the plan then gains nothing.
    if (op == OperatorKind::adapter(kNativeRebuildOperator)) {
      // The rebuild is one move of its own, keyed by a fixed learning key.
      if (may_rebuild_natively(*context_)) plan.push_back(PlanMove{BoxMove{BoxMoveTag::NativeRebuild, 0, 0, 0, 0}, op, 100});
      return 0;
    }
    std::optional<BoxGuide> guide;
    // A move passed along with any other operator is ignored.
    if (move && op == OperatorKind::guided()) guide = move->guide;
    std::vector<BoxMoveEntry> entries;
    apply_box_move(context_->problem, s.program, op, guide, entries, BoxStepWords{ctx.round, ctx.slot});
    for (const BoxMoveEntry& e : entries) plan.push_back(PlanMove{e.move, e.kind, clamp_i64(e.weight)});
    return 0;
  });
}

std::optional<std::uint64_t> BoxEngineProblem::plan_move_key(const PlanMove& m) const {
  if (m.move.tag == BoxMoveTag::NativeRebuild) return kNativeRebuildMoveKey;
  return box_move_context_key(context_->problem, m.move);
}

bool BoxEngineProblem::construct(State& s, const PlanMove& m) const {
  return guard(false, [&] {
    std::optional<BoxState> next;
    if (m.move.tag == BoxMoveTag::NativeRebuild) {
      next = rebuild_support_containers(*context_, s);
    } else {
      // The move is tried on a copy, so a move that does not apply or a failed decode leaves `s`
      // as it was.
      BoxProgram program = s.program;
      if (!apply_move_to_program(context_->problem, program, m.move)) return false;
      next = evaluate_box_program(*context_, program);
    }
    // A result with the same fingerprint is refused, so a step that changes nothing is not
    // reported as built.
    if (!next || box_state_fingerprint(context_->problem, *next) == box_state_fingerprint(context_->problem, s)) return false;
    s = std::move(*next);
    return true;
  });
}

refined::PerturbOutcome<BoxState> BoxEngineProblem::perturb(State s, std::uint64_t strength, std::uint64_t& rng,
                                                            const refined::SeedContext& ctx) const {
  // Starts from the input state, which remains the answer if the kicked program yields no state.
  refined::PerturbOutcome<BoxState> out{s, 0, 0};
  guard(0, [&] {
    // A zero seed is replaced by a fixed non-zero constant, so the generator does not start from
    // zero and equal inputs still start alike.
    BoxGenerator generator{rng == 0 ? 0x9e3779b97f4a7c15ULL : rng};
    KickedProgram kicked = kick_box_program(context_->problem, s.program, strength, generator,
                                            BoxStepWords{ctx.round, ctx.slot});
    // Written back before the decode, so the random stream moves on even when the decode yields
    // nothing.
    rng = generator.state;
    if (auto next = evaluate_box_program(*context_, kicked.program)) out.state = std::move(*next);
    // Tells whether the kick changed the program, independently of whether its decode gave a
    // state.
    out.accepted = kicked.changed ? 1 : 0;
    return 0;
  });
  return out;
}

}  // namespace nesting

namespace nesting {

// Has no guard of its own; repair calls it from inside its guarded body.
std::optional<BoxState> BoxEngineProblem::rebuild_support_state(const State& s) const {
  return rebuild_support_containers(*context_, s);
}

}  // namespace nesting
