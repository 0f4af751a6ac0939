// Kick-round operators: when the search stagnates, every population member
// gets a short plan of engine operators (perturbation, repair, escalated
// repair, recombination and path relinking with elite partners, the member's
// scheduled operators) whose children form one kick candidate list. The
// worker's final phase runs the same plan once over its population with its
// own settings, asking a problem's local improvement in place of repair.
#pragma once

#include <functional>

#include "refined_engine/polish.hpp"
#include "refined_engine/stamping.hpp"
#include "refined_engine/worker.hpp"

namespace nesting::refined {

// Operator slots of a kick round (tags of SearchPhase).
namespace kick_tag {
inline constexpr u16 kMembers = 0;
inline constexpr u16 kPerturb = 1;
inline constexpr u16 kRepair = 2;
inline constexpr u16 kRecombine = 3;
inline constexpr u16 kRelink = 4;
inline constexpr u16 kEscalated = 5;
}  // namespace kick_tag

inline constexpr u64 kRelinkProbeMask = 0xC6BC279692B5C323ULL;

// What the member's scheduled operators report (the polish step).
struct MemberOperatorsResult {
  bool ran = false;
  u64 used = 0;
  bool success = false;
  u128 elapsed_ns = 0;
};

// Runs a member's scheduled operators as the request says (phase, stagnation
// flag, selector, budget and strength), appending the children to the list.
// The main loop supplies it; the default runs none.
template <RefinedProblem P>
using MemberOperators =
    std::function<MemberOperatorsResult(const CandidateRecord<P>&, const PolishRequest&, std::vector<BatchCandidate<P>>&)>;

// Values fixed once per kick round (or final phase).
struct KickRound {
  std::unordered_set<u64, KeyHash> elite_signatures;
  u64 level = 0;
  u64 base = 1;
  u64 spread = 1;
  std::optional<u64> hint;
  u64 allowance = 1;
  u64 population = 0;
  // The pass's settings: most recombination children per member (0: not
  // listed), whether the indexed (exact) repair is listed, the share cap and
  // step sizing of the operator plan.
  u64 recombine_cap = 2;
  bool escalated = false;
  u32 share_ppm = 500000;
  bool step_by_class_score = true;
  // The final phase: local and exact operators go through the problem's
  // local improvement when it offers one, the relink probe only looks for a
  // partner, and the figures go to the final-phase counters.
  bool final_pass = false;
};

namespace detail {

template <RefinedProblem P>
KickRound shape_kick_round(const WorkerState<P>& w, const RunPlan& plan, u64 level, u64 base) {
  KickRound k;
  for (const auto& m : w.elite.members) k.elite_signatures.insert(m.signature);
  k.level = level;
  k.base = std::max<u64>(base, 1);
  const bool small = w.population.size() < 13;
  k.spread = std::max(saturating_mul(k.base, small ? 3 : 5), saturating_add(k.base, small ? 1 : 3));
  if (k.level == 1) k.hint = 2;
  if (k.level >= 2) k.hint = 4;
  k.allowance = std::max<u64>(plan.neighbour_samples, 1);
  k.population = w.population.size();
  return k;
}

}  // namespace detail

template <RefinedProblem P>
KickRound prepare_kick_round(const WorkerState<P>& w, const RunPlan& plan) {
  KickRound k = detail::shape_kick_round(w, plan, std::min(w.kick_count, plan.kick_repeats), plan.kick_width);
  k.recombine_cap = plan.kick_spread;
  k.escalated = plan.escalated_repair;
  k.share_ppm = plan.kick_share_ppm;
  k.step_by_class_score = plan.kick_step_by_class_score;
  return k;
}

// The final phase's pass: depth from the kicks without gain (at most the
// plan's depth limit), its own step base, recombination cap and operator
// plan settings; the exact operator is listed only for a problem that
// offers local_improve.
template <RefinedProblem P>
KickRound prepare_final_round(const WorkerState<P>& w, const RunPlan& plan) {
  KickRound k = detail::shape_kick_round(w, plan, std::min(w.kick_count, plan.depth_limit), plan.final_step_base);
  k.recombine_cap = plan.random_operator_cap;
  k.escalated = plan.exact_enabled && offers_hook<P, Hook::local_improve>;
  k.share_ppm = plan.schedule_ppm;
  k.step_by_class_score = plan.schedule_switch;
  k.final_pass = true;
  return k;
}

// Where a pass books its figures: the kick round's counters or the final
// phase's.
struct PassCounters {
  u64 WorkerLoopCounters::*children;
  u128 WorkerLoopCounters::*distance_total;
  u128 WorkerLoopCounters::*target_total;
  u64 WorkerLoopCounters::*steps_accepted;
  u64 WorkerLoopCounters::*steps_unchanged;
  u64 WorkerLoopCounters::*local_calls;
  u64 WorkerLoopCounters::*local_kept;
  u128 WorkerLoopCounters::*local_time;
  u64 WorkerLoopCounters::*recombine_calls;
  u64 WorkerLoopCounters::*recombine_kept;
  u128 WorkerLoopCounters::*recombine_time;
};

inline const PassCounters& pass_counters(const KickRound& k) {
  using C = WorkerLoopCounters;
  static constexpr PassCounters kKick{&C::kick_children,        &C::kick_distance_total,  &C::kick_target_total,
                                      &C::changes_accepted,     &C::changes_unchanged,    &C::repair_applications,
                                      &C::repair_kept,          &C::repair_time,          &C::recombination_applications,
                                      &C::recombination_kept,   &C::recombination_time};
  static constexpr PassCounters kFinal{&C::final_candidates,    &C::final_distance_total, &C::final_score_total,
                                       &C::final_steps_accepted, &C::final_steps_unchanged, &C::final_local_calls,
                                       &C::final_local_kept,    &C::final_local_time,     &C::final_random_calls,
                                       &C::final_random_kept,   &C::final_random_time};
  return k.final_pass ? kFinal : kKick;
}

// Base strength of member i among p members.
u64 kick_member_base(const KickRound& k, u64 i);

namespace detail {

// A child of `member` that the engine made itself (perturbation).
template <RefinedProblem P>
BatchCandidate<P> engine_child(const P& p, const CandidateRecord<P>& member, typename P::State state,
                               OperatorKind producer, std::optional<SearchPhase> phase, u64 step) {
  BatchCandidate<P> c;
  c.origin_signature = member.signature;
  CandidateProvenance<P> v;
  v.parent_signature = member.signature;
  v.parent_objective = p.objective(member.evaluation);
  v.start_objective = p.objective(p.evaluate(state));
  v.step_size = step;
  v.producer = producer;
  v.phase_key = phase;
  c.provenance = std::move(v);
  c.candidate.parent_fingerprint = member.fingerprint;
  c.candidate.observations.push_back(CandidateOutcome{producer, p.fingerprint(state), false, 0, CandidateOrigin::Observed});
  c.candidate.state = std::move(state);
  return c;
}

}  // namespace detail

namespace detail {

// Re-stamps the children appended since `first_child` with the reference
// objective of the member's lineage row (candidate credit).
template <RefinedProblem P>
void arm_children_reference(const WorkerState<P>& w, const P& p, u64 member_fingerprint,
                            std::vector<BatchCandidate<P>>& out, std::size_t first_child) {
  if (out.size() <= first_child) return;
  std::vector<BatchCandidate<P>> kids(std::make_move_iterator(out.begin() + static_cast<std::ptrdiff_t>(first_child)),
                                      std::make_move_iterator(out.end()));
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(first_child), out.end());
  auto it = w.member_lineage.find(member_fingerprint);
  std::optional<CandidateProvenance<P>> row;
  if (it != w.member_lineage.end()) row = it->second;
  arm_reference_objective(p, kids, row);
  for (auto& c : kids) out.push_back(std::move(c));
}

// One member's kick in named steps: the relink probe, the operator plan,
// one step per kind of planned application, the fallback perturbation and
// the candidate credit. Holds what the steps share.
template <RefinedProblem P>
class MemberKick {
 public:
  MemberKick(WorkerState<P>& w, const P& p, const RunPlan& plan, const KickRound& k, u64 member_index,
             std::vector<BatchCandidate<P>>& out, const MemberOperators<P>& member_operators)
      : w_(w),
        p_(p),
        plan_(plan),
        k_(k),
        member_index_(member_index),
        out_(out),
        member_operators_(member_operators),
        st_(w.statistics),
        loop_(w.statistics.loop),
        counters_(pass_counters(k)),
        ps_(w.operators.phase_stats),
        draw_(xorshift_step(w.rng)),
        member_(w.population[member_index]),
        base_(kick_member_base(k, member_index)),
        strength_(saturating_mul(base_, saturating_add(k.level, 1))),
        first_child_(out.size()),
        ctx_{w.worker_index, w.round, member_index, w.stagnation_count, draw_, 3},
        have_elite_(!w.elite.members.empty()) {}

  void run() {
    probe_relink();
    const std::vector<PhaseAllotment> allotments = plan_allotments();
    for (const PhaseAllotment& a : allotments) {
      if (search_should_stop(w_.clock, plan_, st_)) break;
      switch (a.phase.tag) {
        case kick_tag::kMembers: run_members(a); break;
        case kick_tag::kPerturb: run_perturb(a); break;
        case kick_tag::kRepair: run_local(a, false); break;
        case kick_tag::kEscalated:
          if (a.phase.index == kIndexedRepairIndex) run_local(a, true);
          break;
        case kick_tag::kRecombine: run_recombine(a); break;
        case kick_tag::kRelink: run_relink(a); break;
        default: break;
      }
    }
    // Fallback: one perturbed copy when nothing was produced.
    if (out_.size() == first_child_ && !search_should_stop(w_.clock, plan_, st_)) {
      const u128 t = perturb_children(1, strength_, std::nullopt);
      record_phase_run(ps_, slot(kick_tag::kPerturb), 1, true, t);
    }
    if (plan_.credit_candidates) arm_children_reference(w_, p_, member_.fingerprint, out_, first_child_);
  }

 private:
  // Whether path relinking works for this worker, asked once with a scratch
  // list; the final phase only asks whether a partner exists.
  void probe_relink() {
    if (!have_elite_ || w_.relink_available != RelinkProbe::NotProbed) return;
    bool yes = false;
    if (auto partner = pick_elite_partner(p_, w_.elite, member_, draw_ ^ kRelinkProbeMask, w_.operators)) {
      if (k_.final_pass) {
        w_.relink_available = RelinkProbe::Yes;
        return;
      }
      std::vector<BatchCandidate<P>> scratch;
      yes = problem_path_relink(p_, member_.state, w_.elite.members[*partner].state, scratch,
                                partner_context(w_.elite.members[*partner], 0, k_.base));
    }
    w_.relink_available = yes ? RelinkProbe::Yes : RelinkProbe::No;
  }

  // The operator budget's row of an operator: the kick round's operators
  // carry index 0, the final phase books all of its operators under the
  // indexed operator's index, so that its schedule learns from its own rows.
  SearchPhase slot(u16 tag) const {
    return k_.final_pass ? SearchPhase{tag, kIndexedRepairIndex} : SearchPhase::make(tag);
  }

  // The operator list, in its fixed order, planned by the operator budget.
  std::vector<PhaseAllotment> plan_allotments() {
    EscapeRequest req;
    if (k_.recombine_cap > 0 && have_elite_) req.phases.push_back(slot(kick_tag::kRecombine));
    req.phases.push_back(slot(kick_tag::kRepair));
    if (k_.escalated) req.phases.push_back(SearchPhase::make(kick_tag::kEscalated, kIndexedRepairIndex));
    req.phases.push_back(slot(kick_tag::kPerturb));
    if (plan_.polish && plan_.polish_mode != PolishMode::PhaseOne)
      req.phases.push_back(slot(kick_tag::kMembers));
    if (have_elite_ && w_.relink_available == RelinkProbe::Yes)
      req.phases.push_back(slot(kick_tag::kRelink));
    req.runs = k_.allowance;
    req.current_step = base_;
    req.base_step = strength_;
    req.boost = w_.stagnation_count;
    req.prefer_class_scores = k_.step_by_class_score;
    req.use_distance_targets = k_.hint.has_value();
    req.distance_scale = k_.hint.value_or(1);
    req.share_cap_ppm = k_.share_ppm;
    return update_operator_budget(ps_, req);
  }

  KickPartnerContextOf<P> partner_context(const CandidateRecord<P>& partner, u64 limit, u64 strength) const {
    KickPartnerContextOf<P> c;
    c.member_fingerprint = member_.fingerprint;
    c.member_signature = member_.signature;
    c.partner_fingerprint = partner.fingerprint;
    c.partner_signature = partner.signature;
    c.member_objective = p_.objective(member_.evaluation);
    c.best_objective = p_.objective(w_.best.evaluation);
    c.best_fingerprint = w_.best.fingerprint;
    c.best_signature = w_.best.signature;
    c.child_limit = limit;
    c.strength = strength;
    c.stagnation = w_.stagnation_count;
    c.round = w_.round;
    c.elite_members = w_.elite.members.size();
    c.elite_signatures = &k_.elite_signatures;
    return c;
  }

  void book_distances(std::size_t from, SearchPhase op, u64 strength, std::optional<u64> target) {
    for (std::size_t i = from; i < out_.size(); ++i) {
      const u64 d = problem_distance(p_, member_.state, out_[i].candidate.state).value_or(0);
      push_phase_sample(ps_, op, strength, d);
      loop_.*counters_.distance_total += d;
      if (target) loop_.*counters_.target_total += *target;
      loop_.*counters_.children += 1;
    }
  }

  void cap(std::size_t from, u64 limit) {
    if (out_.size() - from > limit) out_.erase(out_.begin() + static_cast<std::ptrdiff_t>(from + limit), out_.end());
  }

  void stamp(std::size_t from, std::optional<u64> partner_sig, u64 strength, u16 tag) {
    std::vector<BatchCandidate<P>> kids(std::make_move_iterator(out_.begin() + static_cast<std::ptrdiff_t>(from)),
                                        std::make_move_iterator(out_.end()));
    out_.erase(out_.begin() + static_cast<std::ptrdiff_t>(from), out_.end());
    if (partner_sig)
      stamp_candidate_pair_origin(p_, kids, member_, *partner_sig, strength, tag);
    else
      stamp_candidate_origin(p_, kids, member_, strength, tag);
    for (auto& c : kids) out_.push_back(std::move(c));
  }

  // Drops what a hook appended when it reported nothing; true when it did.
  bool drop_if_empty(std::size_t from, bool appended) {
    if (appended && out_.size() != from) return false;
    out_.erase(out_.begin() + static_cast<std::ptrdiff_t>(from), out_.end());
    return true;
  }

  // What a partner hook did: with which elite member, from which position
  // of the list its children start, whether it reported any, and its time.
  struct PartnerCall {
    const CandidateRecord<P>* mate = nullptr;
    std::size_t from = 0;
    bool appended = false;
    u128 elapsed_ns = 0;
  };

  // Picks an elite partner (none when the limit is 0) and lets the hook
  // append children of the member and the partner; without a partner the
  // application is booked as an empty run and nothing is returned.
  template <class Hook>
  std::optional<PartnerCall> call_with_partner(const PhaseAllotment& a, u64 seed, u64 limit, Hook hook) {
    std::optional<std::size_t> partner;
    if (limit != 0) partner = pick_elite_partner(p_, w_.elite, member_, seed, w_.operators);
    if (!partner) {
      record_phase_run(ps_, a.phase, 0, true, 0);
      return std::nullopt;
    }
    PartnerCall call;
    call.mate = &w_.elite.members[*partner];
    call.from = out_.size();
    const MonoClock::time_point t0 = MonoClock::now();
    call.appended = hook(p_, member_.state, call.mate->state, out_, partner_context(*call.mate, limit, a.step_size));
    call.elapsed_ns = elapsed_ns(t0, MonoClock::now());
    return call;
  }

  // n perturbed children with strengths m + (j mod 3); returns the elapsed time.
  u128 perturb_children(u64 n, u64 m, std::optional<u64> target) {
    const MonoClock::time_point t0 = MonoClock::now();
    for (u64 j = 0; j < n; ++j) {
      const u64 sj = saturating_add(m, j % 3);
      PerturbOutcome<typename P::State> po = problem_perturb(p_, p_.clone_state(member_.state), sj, w_.rng, ctx_);
      loop_.*counters_.steps_accepted += po.accepted;
      loop_.*counters_.steps_unchanged += po.unchanged;
      const std::size_t at = out_.size();
      out_.push_back(engine_child(p_, member_, std::move(po.state), OperatorKind::kick(),
                                  SearchPhase::make(kick_tag::kPerturb), sj));
      book_distances(at, slot(kick_tag::kPerturb), sj, target);
    }
    return elapsed_ns(t0, MonoClock::now());
  }

  void run_perturb(const PhaseAllotment& a) {
    const u128 t = perturb_children(a.count, a.step_size, a.target_distance);
    record_phase_run(ps_, a.phase, a.count, false, t);
  }

  // The member's scheduled operators in phase 3, topped up by perturbed
  // children when they succeeded with budget to spare.
  void run_members(const PhaseAllotment& a) {
    const u64 n = a.count;
    const u64 m = a.step_size;
    const std::size_t from = out_.size();
    MemberOperatorsResult r;
    if (member_operators_)
      r = member_operators_(
          member_, PolishRequest{.phase = 3, .stagnation = true, .phase_key = 0, .allowance = n, .depth = m}, out_);
    if (r.ran) record_phase_run(ps_, a.phase, r.used, r.success, r.elapsed_ns);
    book_distances(from, a.phase, m, a.target_distance);
    if (r.success && r.used < n) {
      const u64 extra = n - r.used;
      const u128 t = perturb_children(extra, m, a.target_distance);
      record_phase_run(ps_, slot(kick_tag::kPerturb), extra, true, t);
    }
  }

  void run_repair(const PhaseAllotment& a, bool escalated) {
    KickRepairContextOf<P> c;
    c.member_fingerprint = member_.fingerprint;
    c.member_signature = member_.signature;
    c.best_fingerprint = w_.best.fingerprint;
    c.best_signature = w_.best.signature;
    c.count = a.count;
    c.strength = a.step_size;
    if (escalated) {
      const u64 tier = std::min<u64>(w_.stagnation_count / std::max<u64>(plan_.stagnation_rounds, 1), 3);
      c.escalation_budget =
          saturating_mul(saturating_mul(std::max<u64>(plan_.kick_limit, 1), std::max<u64>(a.count, 1)), tier + 1);
    }
    c.stagnation = w_.stagnation_count;
    c.round = w_.round;
    c.member_objective = p_.objective(member_.evaluation);
    c.best_objective = p_.objective(w_.best.evaluation);
    c.escalated = escalated;
    const std::size_t from = out_.size();
    const MonoClock::time_point t0 = MonoClock::now();
    const bool appended = problem_repair(p_, member_.state, out_, c);
    book_local(a, from, appended, elapsed_ns(t0, MonoClock::now()));
  }

  // The final phase's local and exact operators: the problem's local
  // improvement of the member, at most the allotment's count of candidates,
  // the exact one with an effort that grows with the worker's stagnation.
  // The kick round, and a problem without local_improve, repair instead.
  void run_local(const PhaseAllotment& a, bool exact) {
    if constexpr (offers_hook<P, Hook::local_improve>) {
      if (k_.final_pass) {
        LocalImproveContextOf<P> c = local_improve_request(p_, member_, w_.best);
        c.budget = a.count;
        c.effort = exact ? exact_pass_effort(plan_, a.count, w_.stagnation_count) : 0;
        c.stagnation = w_.stagnation_count;
        c.round = w_.round;
        c.position = member_index_;
        c.exact = exact;
        const std::size_t from = out_.size();
        const MonoClock::time_point t0 = MonoClock::now();
        const bool appended = problem_local_improve(p_, member_.state, out_, c);
        book_local(a, from, appended, elapsed_ns(t0, MonoClock::now()));
        return;
      }
    }
    run_repair(a, exact);
  }

  // Books what a one-parent operator appended since `from`: capped to the
  // allotment, stamped, distances and the operator's run booked.
  void book_local(const PhaseAllotment& a, std::size_t from, bool appended, u128 t) {
    const SearchPhase op = a.phase;
    loop_.*counters_.local_time += t;
    if (drop_if_empty(from, appended)) {
      record_phase_run(ps_, op, 0, true, t);
      return;
    }
    loop_.*counters_.local_calls += 1;
    cap(from, a.count);
    stamp(from, std::nullopt, a.step_size, op.tag);
    book_distances(from, op, a.step_size, a.target_distance);
    loop_.*counters_.local_kept += out_.size() - from;
    record_phase_run(ps_, op, out_.size() - from, false, t);
  }

  void run_recombine(const PhaseAllotment& a) {
    const u64 m = a.step_size;
    const u64 limit = std::min(k_.recombine_cap, a.count);
    const std::optional<PartnerCall> call = call_with_partner(a, draw_ ^ member_index_, limit, problem_recombine<P>);
    if (!call) return;
    const CandidateRecord<P>& mate = *call->mate;
    const std::size_t from = call->from;
    const bool appended = call->appended;
    const u128 t = call->elapsed_ns;
    loop_.*counters_.recombine_time += t;
    PhaseStats& row = pair_entry(ps_, member_.signature, mate.signature);
    if (drop_if_empty(from, appended)) {
      row.runs += 1;
      row.elapsed_ns += t;
      row.flagged += 1;
      record_phase_run(ps_, a.phase, 0, true, t);
      return;
    }
    loop_.*counters_.recombine_calls += 1;
    cap(from, limit);
    stamp(from, mate.signature, m, a.phase.tag);
    book_distances(from, a.phase, m, a.target_distance);
    const u64 kept = out_.size() - from;
    loop_.*counters_.recombine_kept += kept;
    // The pair row may have moved while the children were booked; look it up again.
    PhaseStats& again = pair_entry(ps_, member_.signature, mate.signature);
    again.runs += 1;
    again.produced += kept;
    again.elapsed_ns += t;
    record_phase_run(ps_, a.phase, kept, false, t);
  }

  void run_relink(const PhaseAllotment& a) {
    const u64 n = a.count;
    const u64 m = a.step_size;
    const u64 relink_seed = draw_ ^ ((member_index_ << 17) | (member_index_ >> 47));
    const std::optional<PartnerCall> call = call_with_partner(a, relink_seed, n, problem_path_relink<P>);
    if (!call) return;
    const CandidateRecord<P>& mate = *call->mate;
    const std::size_t from = call->from;
    const bool appended = call->appended;
    const u128 t = call->elapsed_ns;
    if (drop_if_empty(from, appended)) {
      w_.relink_available = RelinkProbe::No;
      record_phase_run(ps_, a.phase, 0, true, t);
      return;
    }
    cap(from, n);
    stamp(from, mate.signature, m, a.phase.tag);
    book_distances(from, a.phase, m, a.target_distance);
    record_phase_run(ps_, a.phase, out_.size() - from, false, t);
  }

  WorkerState<P>& w_;
  const P& p_;
  const RunPlan& plan_;
  const KickRound& k_;
  u64 member_index_;
  std::vector<BatchCandidate<P>>& out_;
  const MemberOperators<P>& member_operators_;
  WorkerStatistics& st_;
  WorkerLoopCounters& loop_;
  const PassCounters& counters_;
  PhaseStatistics& ps_;
  u64 draw_;
  const CandidateRecord<P>& member_;
  u64 base_;
  u64 strength_;
  std::size_t first_child_;
  SeedContext ctx_;
  bool have_elite_;
};

}  // namespace detail

// One member's kick: plans operators with the operator budget and runs them,
// appending the children to `out`.
template <RefinedProblem P>
void run_kick_operators(WorkerState<P>& w, const P& p, const RunPlan& plan, const KickRound& k, u64 member_index,
                        std::vector<BatchCandidate<P>>& out, const MemberOperators<P>& member_operators = {}) {
  if (search_should_stop(w.clock, plan, w.statistics)) return;
  detail::MemberKick<P>(w, p, plan, k, member_index, out, member_operators).run();
}

}  // namespace nesting::refined
