// The member step of a round: a population member first runs its scheduled
// operators, then spends the rest of its candidate budget on ranked moves
// (applied slot by slot by the engine, or as a whole allocation by a problem
// that does that itself); every child goes to the round's candidate list.
#pragma once

#include "refined_engine/kick.hpp"

namespace nesting::refined {

// The member budget after scaling by the plan's share (when switched on).
u64 scaled_member_budget(const RunPlan& plan);

// Perturbation strength of slot `a` of a member step.
u64 member_slot_strength(const RunPlan& plan, u64 a, u64 round, bool random_slot, bool stagnating);

namespace detail {

// Both scores are kept so that the same records can be sorted twice: by adjusted for the order to
// use, and by base to see whether learning made a difference. The pos field is the item's index
// before sorting.
struct RankEntry {
  i64 adjusted = 0;
  i64 base = 0;
  OperatorKind op;
  std::size_t pos = 0;
};

// Orders ranking records: larger score first, then larger operator, then
// earlier position. Returns the positions in order.
std::vector<std::size_t> rank_order(std::vector<RankEntry> e, bool by_base);

// What a ranking adds to the items' own scores.
struct RankRequest {
  // Null switches the bonus off, and so does an empty key set.
  const BestContext* best = nullptr;  // keys found here earn `best_bonus`
  i64 best_bonus = 0;
  // Null switches learned scores off altogether; run_member_step passes null when the plan has
  // learning off.
  const LearningModel* model = nullptr;  // learned scores count once `context` is significant
  LearningContext context = LearningContext::NeighbourMove;
  FeatureRole role = FeatureRole::NeighbourMove;  // the role the item keys are looked up under
  // The learned operator score is added without this factor.
  i64 key_weight = 1;                             // multiplies the learned key score
};

// Ranks items by score (plus a bonus for items whose bonus key is in the
// best context, plus learned values under their learning key); true when the
// learned values changed the order.
template <class Item, class KeyOf, class BonusKeyOf, class ScoreOf, class OpOf>
bool rank_items(std::vector<Item>& items, const RankRequest& request, KeyOf key_of, BonusKeyOf bonus_key_of,
                ScoreOf score_of, OpOf op_of) {
  // With fewer than two items there is no order to change, so the scoring callbacks are never
  // called.
  if (items.size() < 2) return false;
  const LearningModel* model = request.model;
  const bool learned = model != nullptr && model->significant_contexts.count(request.context) != 0;
  std::vector<RankEntry> entries;
  entries.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::optional<u64> key = key_of(items[i]);
    i64 base = score_of(items[i]);
    if (request.best != nullptr && !request.best->keys.empty()) {
      // The bonus goes into base, not only into adjusted, so it counts in both sorts and a move it
      // lifts is not reported as a learned reorder. The sum is formed in 128 bits and clamped, so
      // a score near the i64 limit saturates instead of wrapping round.
      if (const std::optional<u64> bonus_key = bonus_key_of(items[i]); bonus_key && request.best->contains(*bonus_key))
        base = clamp_to_i64(static_cast<i128>(base) + request.best_bonus);
    }
    i64 adjusted = base;
    if (learned) {
      // An item without a key still gets its operator's score. With base 10, key score 5,
      // key_weight 2 and operator score 3, add is 13 and adjusted is 23.
      i128 add = 0;
      if (key)
        add += static_cast<i128>(learning_score_by_key(*model, request.context, request.role, *key).score) *
               request.key_weight;
      add += learning_score_by_operator(*model, request.context, op_of(items[i])).score;
      adjusted = clamp_to_i64(static_cast<i128>(base) + add);
    }
    entries.push_back(RankEntry{adjusted, base, op_of(items[i]), i});
  }
  // rank_order takes its records by value, so entries is still in its original order for the
  // second sort below.
  const std::vector<std::size_t> order = rank_order(entries, false);
  bool reordered = false;
  // Without learning both scores are equal and the second sort could only agree, so it is skipped.
  // With bases 10 and 8 and adjusted scores 10 and 13, the orders are 1, 0 and 0, 1, and the
  // result is true.
  if (learned) reordered = rank_order(entries, true) != order;
  std::vector<Item> sorted;
  sorted.reserve(items.size());
  // Relies on order naming each position exactly once, since a repeated index would read an item
  // that has already been moved from.
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
  return reordered;
}

}  // namespace detail

// Runs one member's step and appends its children to `out`.
template <RefinedProblem P>
void run_member_step(WorkerState<P>& w, const P& p, const RunPlan& plan, u64 member_index, u64 half_stagnation,
                     std::vector<BatchCandidate<P>>& out, const MemberOperators<P>& member_operators = {}) {
  using State = typename P::State;
  using Move = typename P::Move;
  WorkerStatistics& st = w.statistics;
  // A reference into the population, used until the end of the step, so nothing called in between
  // may reorder or reallocate w.population.
  const CandidateRecord<P>& member = w.population[member_index];
  const u64 draw = xorshift_step(w.rng);
  SeedContext ctx{w.worker_index, w.round, member_index, w.stagnation_count, draw, 1};
  const MonoClock::time_point t0 = MonoClock::now();
  // Taken before the scheduled operators run, because out may already hold other members' children
  // while the operators' children belong to this member.
  const std::size_t first_child = out.size();
  const bool stagnating = w.stagnation_count >= half_stagnation;
  const LearningModel* model = plan.learning ? &w.learning : nullptr;

  const u64 budget = scaled_member_budget(plan);
  MemberOperatorsResult mo;
  // When no member_operators is given, mo keeps its default values and the step goes straight to
  // the ranked moves.
  if (member_operators)
    mo = member_operators(member, PolishRequest{.phase = 1, .stagnation = stagnating, .phase_key = 0xFFFF,
                                                .allowance = budget, .depth = plan.kick_width},
                          out);
  const u64 used = mo.used;
  // With scale_polish_allowance on, the ranked moves get all of neighbour_samples whatever the
  // operators used. Otherwise both share it: of 8 samples with 3 used, 5 remain, and with 10 used
  // the saturating subtraction gives 0 and the block below is skipped.
  const u64 remaining = plan.scale_polish_allowance ? plan.neighbour_samples : saturating_sub(plan.neighbour_samples, used);

  if (remaining > 0) {
    // Decided at compile time, so each problem type instantiates only the branch it takes and
    // needs only that branch's hooks.
    if constexpr (applies_allocation<P>) {
      const std::vector<Move> moves = problem_neighbourhood(p, member.state);
      const std::vector<OperatorKind> kinds = problem_operator_kinds(p, member.state, moves);
      const std::vector<OperatorKind> alloc =
          allocate_operator_budget(w.operators.kind_stats, kinds, remaining, stagnating);
      AllocationRequestOf<P> req;
      req.member_fingerprint = member.fingerprint;
      req.member_signature = member.signature;
      req.member_objective = p.objective(member.evaluation);
      req.remaining_budget = remaining;
      req.strength_base = plan.kick_width;
      req.stagnating = stagnating;
      req.allocation = alloc;
      req.plan_move_limit = plan.neighbour_moves;
      req.model = model;
      req.best_context = w.best_context.keys;
      req.context = ctx;
      // Unlike first_child, this is taken after the scheduled operators, so the counts and
      // observations below cover only the children of this allocation.
      const std::size_t from = out.size();
      problem_apply_allocation(p, member.state, req, out);
      st.loop.member_steps += 1;
      st.loop.member_children += out.size() - from;
      // Each child gets a trial-only record of its fingerprint, added after whatever the problem
      // has already put in its list. A child without provenance is recorded without an operator.
      for (std::size_t i = from; i < out.size(); ++i)
        out[i].candidate.observations.push_back(CandidateOutcome{
            out[i].provenance ? std::optional<OperatorKind>(out[i].provenance->producer) : std::nullopt,
            p.fingerprint(out[i].candidate.state), false, 0, CandidateOrigin::Observed});
    } else {
      std::vector<Move> moves = problem_neighbourhood(p, member.state);
      const detail::RankRequest move_ranking{.best = &w.best_context,
                                             .best_bonus = 96,
                                             .model = model,
                                             .context = LearningContext::NeighbourMove,
                                             .role = FeatureRole::NeighbourMove,
                                             .key_weight = 1};
      const auto move_key = [&](const Move& m) { return problem_move_key(p, m); };
      // The same key serves here for both the learned lookup and the best-context bonus; plan
      // moves below use two separate ones.
      if (detail::rank_items(
              moves, move_ranking, move_key, move_key, [](const Move& m) { return move_score(m); },
              [](const Move& m) { return move_operator(m); }))
        st.loop.learning_reorders += 1;
      // Cutting after the ranking keeps the highest-ranked moves. The operator kinds and the
      // budget split below are then worked out from the shortened list.
      if (moves.size() > plan.signature_prefix_length) moves.erase(moves.begin() + static_cast<std::ptrdiff_t>(plan.signature_prefix_length), moves.end());
      if (!w.best_context.keys.empty())
        for (const Move& m : moves)
          if (auto key = problem_move_key(p, m); key && w.best_context.contains(*key)) st.loop.moves_matching_best += 1;
      const std::vector<OperatorKind> kinds = problem_operator_kinds(p, member.state, moves);
      const std::vector<OperatorKind> alloc =
          allocate_operator_budget(w.operators.kind_stats, kinds, remaining, stagnating);
      const typename P::Objective member_objective = p.objective(member.evaluation);
      // Each pass appends exactly one child, since a slot whose plan moves all fail falls back to
      // perturbation. The step therefore adds remaining children here.
      for (u64 j = 0; j < remaining; ++j) {
        // Slots beyond the end of the allocation fall back to the guided kind.
        const OperatorKind kind = j < alloc.size() ? alloc[j] : OperatorKind::guided();
        const Move* move = nullptr;
        // Guided slots cycle through the ranked moves: with 3 moves, slots 0 to 3 take moves 0, 1,
        // 2 and 0. The index counts slots of every kind, so a random slot 1 passes over move 1
        // until slot 4. The pointer stays valid because moves is not changed inside the loop.
        if (kind == OperatorKind::guided() && !moves.empty()) move = &moves[j % moves.size()];
        // When the budget is shared, numbering continues after the operators' part, so with 3 used
        // the first slot here is 3.
        const u64 slot = plan.scale_polish_allowance ? j : saturating_add(j, used);
        // Each slot works on its own clone, so one slot's changes reach neither the member nor the
        // next slot.
        State copy = p.clone_state(member.state);
        std::vector<LearningObservation> observations;
        bool constructed = false;
        if (kind != OperatorKind::random()) {
          std::vector<PlanMoveT<P>> plan_moves;
          // Only this copy carries the slot number; the perturbation further down receives the
          // shared ctx together with w.rng.
          SeedContext slot_ctx = ctx;
          slot_ctx.slot = slot;
          problem_apply_move(p, copy, kind, move, plan_moves, slot_ctx);
          const detail::RankRequest plan_ranking{.best = &w.best_context,
                                                 .best_bonus = 192,
                                                 .model = model,
                                                 .context = LearningContext::PlanMove,
                                                 .role = FeatureRole::PlanMove,
                                                 .key_weight = 2};
          if (detail::rank_items(
                  plan_moves, plan_ranking,
                  [&](const PlanMoveT<P>& m) { return problem_plan_move_key(p, m); },
                  [&](const PlanMoveT<P>& m) { return problem_plan_move_bonus_key(p, m); },
                  [](const PlanMoveT<P>& m) { return move_score(m); },
                  [](const PlanMoveT<P>& m) { return move_operator(m); }))
            st.loop.learning_plan_reorders += 1;
          // Only the first neighbour_moves entries of the ranked list are tried, so the ranking
          // decides which plan moves get a chance.
          const u64 tried = std::min<u64>(plan_moves.size(), plan.neighbour_moves);
          if (!w.best_context.keys.empty())
            for (u64 i = 0; i < tried; ++i)
              if (auto key = problem_plan_move_bonus_key(p, plan_moves[i]); key && w.best_context.contains(*key))
                st.loop.plan_moves_matching_best += 1;
          // The first plan move that can be constructed ends the search; later ones are neither
          // tried nor recorded.
          for (u64 i = 0; i < tried && !constructed; ++i) {
            const PlanMoveT<P>& pm = plan_moves[i];
            // Measured on the working copy, which problem_apply_move has already been handed, so
            // the grade shows the effect of this plan move and not the distance from the member.
            const typename P::Objective before = p.objective(p.evaluate(copy));
            if (!problem_construct(p, copy, pm)) {
              st.loop.changes_unchanged += 1;
              st.loop.plan_moves_failed += 1;
              observations.push_back(MoveRejected{problem_plan_move_key(p, pm), std::nullopt, move_operator(pm), 0});
              continue;
            }
            st.loop.changes_accepted += 1;
            const typename P::Objective after = p.objective(p.evaluate(copy));
            // Comparing in both directions separates a worse result from an equal one: if neither
            // side is better the grade is Neutral, which counts as a trial without credit.
            const MoveGrade grade = p.objective_better(after, before)   ? MoveGrade::Better
                                    : p.objective_better(before, after) ? MoveGrade::Worse
                                                                        : MoveGrade::Neutral;
            observations.push_back(MoveAccepted{problem_plan_move_key(p, pm), std::nullopt, move_operator(pm), grade});
            constructed = true;
          }
        }
        u64 step = 0;
        // Reached by random slots, by slots with no plan moves and by slots whose tries all
        // failed. A constructed child keeps step 0, and that value goes on to engine_child.
        if (!constructed) {
          step = member_slot_strength(plan, slot, w.round, kind == OperatorKind::random(), stagnating);
          // The copy is moved in and comes back through po.state, so it must not be read between
          // the call and the assignment below.
          PerturbOutcome<State> po = problem_perturb(p, std::move(copy), step, w.rng, ctx);
          st.loop.changes_accepted += po.accepted;
          st.loop.changes_unchanged += po.unchanged;
          copy = std::move(po.state);
        }
        BatchCandidate<P> child = detail::engine_child(p, member, std::move(copy), kind, std::nullopt, step);
        // Only guided slots that were given a ranked move report an operator step, even when the
        // child came from the perturbation fallback. Success is judged against the member's
        // objective, not against the working copy as in the grades above.
        if (move) {
          const std::optional<u64> key = problem_move_key(p, *move);
          const bool improved = p.objective_better(child.provenance->start_objective, member_objective);
          if (key) observations.insert(observations.begin() + static_cast<std::ptrdiff_t>(observations.size()),
                                       OperatorStep{*key, kind, improved});
        }
        // The fingerprint observation comes last.
        for (auto& o : child.candidate.observations) observations.push_back(std::move(o));
        // Replaces the list just moved from. The final order is failed plan moves, the accepted
        // one, the operator step, then the observations from engine_child.
        child.candidate.observations = std::move(observations);
        out.push_back(std::move(child));
      }
    }
  }
  // Starts at first_child, so the scheduled operators' children are included and those of earlier
  // members are left alone.
  if (plan.credit_candidates) detail::arm_children_reference(w, p, member.fingerprint, out, first_child);
  st.loop.member_time += elapsed_ns(t0, MonoClock::now());
}

}  // namespace nesting::refined
