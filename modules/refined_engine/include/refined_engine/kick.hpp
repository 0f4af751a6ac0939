// Kick-round operators: when the search stagnates, every population member
// gets a short plan of engine operators (perturbation, repair, escalated
// repair, recombination and path relinking with elite partners, the member's
// scheduled operators) whose children form one kick candidate list.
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

// Values fixed once per kick round.
struct KickRound {
  std::unordered_set<u64, KeyHash> elite_signatures;
  u64 level = 0;
  u64 base = 1;
  u64 spread = 1;
  std::optional<u64> hint;
  u64 allowance = 1;
  u64 population = 0;
};

template <RefinedProblem P>
KickRound prepare_kick_round(const WorkerState<P>& w, const RunPlan& plan) {
  KickRound k;
  for (const auto& m : w.elite.members) k.elite_signatures.insert(m.signature);
  k.level = std::min(w.kick_count, plan.kick_repeats);
  k.base = std::max<u64>(plan.kick_width, 1);
  const bool small = w.population.size() < 13;
  k.spread = std::max(saturating_mul(k.base, small ? 3 : 5), saturating_add(k.base, small ? 1 : 3));
  if (k.level == 1) k.hint = 2;
  if (k.level >= 2) k.hint = 4;
  k.allowance = std::max<u64>(plan.neighbour_samples, 1);
  k.population = w.population.size();
  return k;
}

// Base strength of member i among p members.
inline u64 kick_member_base(const KickRound& k, u64 i) {
  if (k.population <= 1) return saturating_add(k.base, 1);
  const u64 d = saturating_mul(i, k.spread) / (k.population - 1);
  u64 b = saturating_add(d, 1);
  if (k.population >= 9) b = saturating_add(b, i % 3);
  return saturating_add(b, k.base);
}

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

// One member's kick: plans operators with the operator budget and runs them,
// appending the children to `out`.
template <RefinedProblem P>
void run_kick_operators(WorkerState<P>& w, const P& p, const RunPlan& plan, const KickRound& k, u64 member_index,
                        std::vector<BatchCandidate<P>>& out, const MemberOperators<P>& member_operators = {}) {
  WorkerStatistics& st = w.statistics;
  PhaseStatistics& ps = w.operators.phase_stats;
  if (search_should_stop(w.clock, plan, st)) return;
  const u64 s = xorshift_step(w.rng);
  const CandidateRecord<P>& member = w.population[member_index];
  const u64 base_i = kick_member_base(k, member_index);
  const u64 strength_i = saturating_mul(base_i, saturating_add(k.level, 1));
  const std::size_t first_child = out.size();
  const SeedContext ctx{w.worker_index, w.round, member_index, w.stagnation_count, s, 3};
  const bool have_elite = !w.elite.members.empty();

  auto partner_context = [&](const CandidateRecord<P>& partner, u64 limit, u64 strength) {
    KickPartnerContextOf<P> c;
    c.member_fingerprint = member.fingerprint;
    c.member_signature = member.signature;
    c.partner_fingerprint = partner.fingerprint;
    c.partner_signature = partner.signature;
    c.best_objective = p.objective(w.best.evaluation);
    c.best_fingerprint = w.best.fingerprint;
    c.best_signature = w.best.signature;
    c.child_limit = limit;
    c.strength = strength;
    c.stagnation = w.stagnation_count;
    c.round = w.round;
    c.elite_members = w.elite.members.size();
    c.elite_signatures = &k.elite_signatures;
    return c;
  };
  auto book_distances = [&](std::size_t from, SearchPhase op, u64 strength, std::optional<u64> target) {
    for (std::size_t i = from; i < out.size(); ++i) {
      const u64 d = problem_distance(p, member.state, out[i].candidate.state).value_or(0);
      push_phase_sample(ps, op, strength, d);
      st.loop.kick_distance_total += d;
      if (target) st.loop.kick_target_total += *target;
      st.loop.kick_children += 1;
    }
  };
  auto cap = [&](std::size_t from, u64 limit) {
    if (out.size() - from > limit) out.erase(out.begin() + static_cast<std::ptrdiff_t>(from + limit), out.end());
  };
  auto stamp = [&](std::size_t from, std::optional<u64> partner_sig, u64 strength, u16 tag) {
    std::vector<BatchCandidate<P>> kids(std::make_move_iterator(out.begin() + from), std::make_move_iterator(out.end()));
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
    if (partner_sig)
      stamp_candidate_pair_origin(p, kids, member, *partner_sig, strength, tag);
    else
      stamp_candidate_origin(p, kids, member, strength, tag);
    for (auto& c : kids) out.push_back(std::move(c));
  };
  // n perturbed children with strengths m + (j mod 3); returns the elapsed time.
  auto perturb_children = [&](u64 n, u64 m, std::optional<u64> target) {
    const MonoClock::time_point t0 = MonoClock::now();
    for (u64 j = 0; j < n; ++j) {
      const u64 sj = saturating_add(m, j % 3);
      PerturbOutcome<typename P::State> po = problem_perturb(p, p.clone_state(member.state), sj, w.rng, ctx);
      st.loop.changes_accepted += po.accepted;
      st.loop.changes_unchanged += po.unchanged;
      const std::size_t at = out.size();
      out.push_back(detail::engine_child(p, member, std::move(po.state), OperatorKind::kick(),
                                         SearchPhase::make(kick_tag::kPerturb), sj));
      book_distances(at, SearchPhase::make(kick_tag::kPerturb), sj, target);
    }
    return elapsed_ns(t0, MonoClock::now());
  };
  auto repair = [&](const PhaseAllotment& a, bool escalated) {
    const SearchPhase op = a.phase;
    KickRepairContextOf<P> c;
    c.member_fingerprint = member.fingerprint;
    c.member_signature = member.signature;
    c.best_fingerprint = w.best.fingerprint;
    c.best_signature = w.best.signature;
    c.count = a.count;
    c.strength = a.step_size;
    if (escalated) {
      const u64 tier = std::min<u64>(w.stagnation_count / std::max<u64>(plan.stagnation_rounds, 1), 3);
      c.escalation_budget =
          saturating_mul(saturating_mul(std::max<u64>(plan.kick_limit, 1), std::max<u64>(a.count, 1)), tier + 1);
    }
    c.stagnation = w.stagnation_count;
    c.round = w.round;
    c.member_objective = p.objective(member.evaluation);
    c.best_objective = p.objective(w.best.evaluation);
    c.escalated = escalated;
    const std::size_t from = out.size();
    const MonoClock::time_point t0 = MonoClock::now();
    const bool appended = problem_repair(p, member.state, out, c);
    const u128 t = elapsed_ns(t0, MonoClock::now());
    st.loop.repair_time += t;
    if (!appended || out.size() == from) {
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
      record_phase_run(ps, op, 0, true, t);
      return;
    }
    st.loop.repair_applications += 1;
    cap(from, a.count);
    stamp(from, std::nullopt, a.step_size, op.tag);
    book_distances(from, op, a.step_size, a.target_distance);
    st.loop.repair_kept += out.size() - from;
    record_phase_run(ps, op, out.size() - from, false, t);
  };

  // Operator list, with the relink probe before the relink entry.
  if (have_elite && w.relink_available == RelinkProbe::NotProbed) {
    bool yes = false;
    if (auto partner = pick_elite_partner(p, w.elite, member, s ^ kRelinkProbeMask, w.operators)) {
      std::vector<BatchCandidate<P>> scratch;
      yes = problem_path_relink(p, member.state, w.elite.members[*partner].state, scratch,
                                partner_context(w.elite.members[*partner], 0, k.base));
    }
    w.relink_available = yes ? RelinkProbe::Yes : RelinkProbe::No;
  }
  EscapeRequest req;
  if (plan.kick_spread > 0 && have_elite) req.phases.push_back(SearchPhase::make(kick_tag::kRecombine));
  req.phases.push_back(SearchPhase::make(kick_tag::kRepair));
  if (plan.escalated_repair) req.phases.push_back(SearchPhase::make(kick_tag::kEscalated, kIndexedRepairIndex));
  req.phases.push_back(SearchPhase::make(kick_tag::kPerturb));
  if (plan.polish && plan.polish_mode != PolishMode::PhaseOne) req.phases.push_back(SearchPhase::make(kick_tag::kMembers));
  if (have_elite && w.relink_available == RelinkProbe::Yes) req.phases.push_back(SearchPhase::make(kick_tag::kRelink));
  req.runs = k.allowance;
  req.current_step = base_i;
  req.base_step = strength_i;
  req.boost = w.stagnation_count;
  req.prefer_class_scores = plan.kick_step_by_class_score;
  req.use_distance_targets = k.hint.has_value();
  req.distance_scale = k.hint.value_or(1);
  req.share_cap_ppm = plan.kick_share_ppm;
  const std::vector<PhaseAllotment> allotments = update_operator_budget(ps, req);

  const u64 recombine_seed = s ^ member_index;
  const u64 relink_seed = s ^ ((member_index << 17) | (member_index >> 47));
  for (const PhaseAllotment& a : allotments) {
    if (search_should_stop(w.clock, plan, st)) break;
    const u64 n = a.count;
    const u64 m = a.step_size;
    switch (a.phase.tag) {
      case kick_tag::kMembers: {
        const std::size_t from = out.size();
        MemberOperatorsResult r;
        if (member_operators)
          r = member_operators(member, PolishRequest{.phase = 3, .stagnation = true, .phase_key = 0, .allowance = n, .depth = m},
                               out);
        if (r.ran) record_phase_run(ps, a.phase, r.used, r.success, r.elapsed_ns);
        book_distances(from, a.phase, m, a.target_distance);
        if (r.success && r.used < n) {
          const u64 extra = n - r.used;
          const u128 t = perturb_children(extra, m, a.target_distance);
          record_phase_run(ps, SearchPhase::make(kick_tag::kPerturb), extra, true, t);
        }
        break;
      }
      case kick_tag::kPerturb: {
        const u128 t = perturb_children(n, m, a.target_distance);
        record_phase_run(ps, a.phase, n, false, t);
        break;
      }
      case kick_tag::kRepair: repair(a, false); break;
      case kick_tag::kEscalated:
        if (a.phase.index == kIndexedRepairIndex) repair(a, true);
        break;
      case kick_tag::kRecombine: {
        const u64 limit = std::min(plan.kick_spread, n);
        std::optional<std::size_t> partner;
        if (limit != 0) partner = pick_elite_partner(p, w.elite, member, recombine_seed, w.operators);
        if (!partner) {
          record_phase_run(ps, a.phase, 0, true, 0);
          break;
        }
        const CandidateRecord<P>& mate = w.elite.members[*partner];
        const std::size_t from = out.size();
        const MonoClock::time_point t0 = MonoClock::now();
        const bool appended = problem_recombine(p, member.state, mate.state, out, partner_context(mate, limit, m));
        const u128 t = elapsed_ns(t0, MonoClock::now());
        st.loop.recombination_time += t;
        PhaseStats& row = pair_entry(ps, member.signature, mate.signature);
        if (!appended || out.size() == from) {
          out.erase(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
          row.runs += 1;
          row.elapsed_ns += t;
          row.flagged += 1;
          record_phase_run(ps, a.phase, 0, true, t);
          break;
        }
        st.loop.recombination_applications += 1;
        cap(from, limit);
        stamp(from, mate.signature, m, a.phase.tag);
        book_distances(from, a.phase, m, a.target_distance);
        const u64 kept = out.size() - from;
        st.loop.recombination_kept += kept;
        // The pair row may have moved while stamping; look it up again.
        PhaseStats& again = pair_entry(ps, member.signature, mate.signature);
        again.runs += 1;
        again.produced += kept;
        again.elapsed_ns += t;
        record_phase_run(ps, a.phase, kept, false, t);
        break;
      }
      case kick_tag::kRelink: {
        std::optional<std::size_t> partner;
        if (n != 0) partner = pick_elite_partner(p, w.elite, member, relink_seed, w.operators);
        if (!partner) {
          record_phase_run(ps, a.phase, 0, true, 0);
          break;
        }
        const CandidateRecord<P>& mate = w.elite.members[*partner];
        const std::size_t from = out.size();
        const MonoClock::time_point t0 = MonoClock::now();
        const bool appended = problem_path_relink(p, member.state, mate.state, out, partner_context(mate, n, m));
        const u128 t = elapsed_ns(t0, MonoClock::now());
        if (!appended || out.size() == from) {
          out.erase(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
          w.relink_available = RelinkProbe::No;
          record_phase_run(ps, a.phase, 0, true, t);
          break;
        }
        cap(from, n);
        stamp(from, mate.signature, m, a.phase.tag);
        book_distances(from, a.phase, m, a.target_distance);
        record_phase_run(ps, a.phase, out.size() - from, false, t);
        break;
      }
      default: break;
    }
  }
  // Fallback: one perturbed copy when nothing was produced.
  if (out.size() == first_child && !search_should_stop(w.clock, plan, st)) {
    const u128 t = perturb_children(1, strength_i, std::nullopt);
    record_phase_run(ps, SearchPhase::make(kick_tag::kPerturb), 1, true, t);
  }
  if (plan.credit_candidates && out.size() > first_child) {
    std::vector<BatchCandidate<P>> kids(std::make_move_iterator(out.begin() + first_child),
                                        std::make_move_iterator(out.end()));
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(first_child), out.end());
    auto it = w.member_lineage.find(member.fingerprint);
    std::optional<CandidateProvenance<P>> row;
    if (it != w.member_lineage.end()) row = it->second;
    arm_reference_objective(p, kids, row);
    for (auto& c : kids) out.push_back(std::move(c));
  }
}

}  // namespace nesting::refined
