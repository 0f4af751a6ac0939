// The learning model: ingestion of observations, learned scores, snapshots,
// round ends with decay, the capacity limit, and folding of a worker's
// epoch into the run's shared model.
#include "refined_engine/learning.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace nesting::refined {
namespace {

// Upper bound of the live weights, which clamp_weight keeps within 0 to 512. Pending weights are
// not held to this range.
constexpr i32 kWeightMax = 512;

i32 clamp_weight(i32 v) { return std::clamp<i32>(v, 0, kWeightMax); }

// Adds w to the live weight and, when a pending map is given, to the pending one. Only the live
// value is clamped: at 510 a credit of 4 leaves 512, while pending still grows by the full 4.
template <class K>
void add_weight(std::map<K, i32>& map, std::map<K, i32>* pending, const K& key, i64 w) {
  i32& v = map[key];
  v = clamp_weight(sat_add_i32(v, w));
  if (pending) {
    i32& p = (*pending)[key];
    p = sat_add_i32(p, w);
  }
}

// What one observation adds to a tally: a trial, and a good or bad result
// when it was decided.
enum class Trial : u8 { Undecided, Good, Bad };

// Undecided raises only the trial count, so trials minus good minus bad is the number of undecided
// trials until a counter saturates.
void bump(LearningTally& t, Trial trial) {
  t.trials = saturating_add(t.trials, 1);
  if (trial == Trial::Good) t.good = saturating_add(t.good, 1);
  if (trial == Trial::Bad) t.bad = saturating_add(t.bad, 1);
}

u64 decided(const LearningTally& t) { return saturating_add(t.good, t.bad); }

// Good minus bad results in parts per million of the decided ones: 3 good and 1 bad give 2 *
// 1000000 / 4 = 500000. A missing row or one without decided trials counts as 0, the same as an
// even record.
i64 net_rate(const LearningTally* t) {
  if (t == nullptr) return 0;
  const u64 d = decided(*t);
  if (d == 0) return 0;
  const i64 diff = clamp_to_i64(static_cast<i128>(t->good) - static_cast<i128>(t->bad));
  const i64 scaled = clamp_to_i64(static_cast<i128>(diff) * 1000000);
  return static_cast<i64>(static_cast<i128>(scaled) / static_cast<i128>(d));
}

// Looks up without inserting, unlike operator[], so scoring can work on a const model and leaves
// no empty rows behind. The pointer is valid only until that row is erased.
template <class Map, class Key>
const typename Map::mapped_type* find_row(const Map& m, const Key& k) {
  auto it = m.find(k);
  return it == m.end() ? nullptr : &it->second;
}

template <class Map, class Key>
i32 weight_of(const Map& m, const Key& k) {
  auto it = m.find(k);
  return it == m.end() ? 0 : it->second;
}

// Keeps at most 32 distinct keys, oldest first. A key already listed keeps its old place rather
// than moving to the end, which matters because learning_lookup_feature turns positions into a
// signal.
void push_recent(std::vector<u64>& list, u64 key) {
  if (std::find(list.begin(), list.end(), key) != list.end()) return;
  if (list.size() >= 32) list.erase(list.begin());
  list.push_back(key);
}

// The update primitives of ingestion, bound to one model.
struct Updater {
  LearningModel& m;

  // Picks the pending map that matches a live one, or null when the model records no pending
  // weights; add_weight then updates the live map alone.
  FeatureWeights* pend(FeatureWeights LearningWeights::*f) { return m.pending_weights ? &(*m.pending_weights.*f) : nullptr; }
  OperatorWeights* pend(OperatorWeights LearningWeights::*f) {
    return m.pending_weights ? &(*m.pending_weights.*f) : nullptr;
  }
  void credit(u64 k, i64 w) { add_weight(m.feature_credit, pend(&LearningWeights::feature_credit), k, w); }
  void penalise(u64 k, i64 w) { add_weight(m.feature_penalty, pend(&LearningWeights::feature_penalty), k, w); }
  void op_credit(OperatorKind o, i64 w) { add_weight(m.operator_credit, pend(&LearningWeights::operator_credit), o, w); }
  void op_penalise(OperatorKind o, i64 w) {
    add_weight(m.operator_penalty, pend(&LearningWeights::operator_penalty), o, w);
  }
  void tally(u64 k, Trial kind) { bump(m.feature_tallies[k], kind); }
  void op_tally(OperatorKind o, Trial kind) { bump(m.operator_tallies[o], kind); }
  // Both rows are bumped before scoring, so the score already includes this trial. It also reads
  // the key's credit and penalty as they stand at the call, so weight changes made afterwards
  // count only from the next score. Contexts are only added here; learning_refresh_significance is
  // what drops them.
  void ctx(LearningContext c, FeatureRole r, u64 k, Trial kind) {
    bump(m.context_feature_tallies[{c, r, k}], kind);
    bump(m.context_role_tallies[{c, r}], kind);
    if (learning_score_by_key(m, c, r, k).score != 0) m.significant_contexts.insert(c);
  }
  // The operator counterpart of ctx: the baseline is the tally of the whole context, not that of a
  // role.
  void op_ctx(LearningContext c, OperatorKind o, Trial kind) {
    bump(m.context_operator_tallies[{c, o}], kind);
    bump(m.context_tallies[c], kind);
    if (learning_score_by_operator(m, c, o).score != 0) m.significant_contexts.insert(c);
  }

  // One feature key of a batch item: weight u for a credit, `penalty` for a penalty.
  void batch_key(u64 k, i64 u, i64 credit_w, i64 penalty_w) {
    // Only the sign of u matters here; the amounts come from credit_w and penalty_w. The weight is
    // changed before ctx runs, so the score sees this item's own credit or penalty.
    if (u > 0) {
      tally(k, Trial::Good);
      credit(k, credit_w);
      m.counters.credited_features += 1;
      ctx(LearningContext::Batch, FeatureRole::BatchItem, k, Trial::Good);
    } else {
      tally(k, Trial::Bad);
      penalise(k, penalty_w);
      m.counters.penalised_features += 1;
      ctx(LearningContext::Batch, FeatureRole::BatchItem, k, Trial::Bad);
    }
  }

  // A step touches the context tallies and the key's weight, but neither the overall feature and
  // operator tallies nor the operator weights. Since ctx runs before credit or penalise, its score
  // uses the weight from before this step.
  void apply(const OperatorStep& o) {
    if (o.improved) {
      ctx(LearningContext::NeighbourMove, FeatureRole::NeighbourMove, o.key, Trial::Good);
      op_ctx(LearningContext::NeighbourMove, o.op, Trial::Good);
      credit(o.key, 3);
    } else {
      ctx(LearningContext::NeighbourMove, FeatureRole::NeighbourMove, o.key, Trial::Bad);
      op_ctx(LearningContext::NeighbourMove, o.op, Trial::Bad);
      penalise(o.key, 1);
    }
  }
  static i64 grade_weight(MoveGrade g) {
    switch (g) {
      case MoveGrade::Better: return 3;
      case MoveGrade::Worse: return 1;
      case MoveGrade::Neutral: return 0;
      case MoveGrade::Other: return 1;
      case MoveGrade::NewBest: return 4;
    }
    // Reached only for a value outside the enumerators; it then carries no weight.
    return 0;
  }
  // Every grade but Neutral counts as a good trial, and the grade only sets the size of the
  // credit: 4 for NewBest, 3 for Better, 1 for Worse or Other. Neutral adds an undecided trial and
  // leaves weights and recent lists alone.
  void apply(const StateReached& o) {
    if (o.grade == MoveGrade::Neutral) {
      tally(o.key, Trial::Undecided);
      ctx(LearningContext::Population, FeatureRole::State, o.key, Trial::Undecided);
    } else {
      tally(o.key, Trial::Good);
      ctx(LearningContext::Population, FeatureRole::State, o.key, Trial::Good);
      credit(o.key, grade_weight(o.grade));
      push_recent(m.recent_improving, o.key);
      m.counters.credited_features += 1;
    }
    m.counters.states_reached += 1;
  }
  // A neutral move adds undecided trials for whichever keys are present and for the operator,
  // without changing a weight. Any other grade is passed to judge_move as a good result.
  void apply(const MoveAccepted& o) {
    if (o.grade == MoveGrade::Neutral) {
      if (o.move_key) {
        tally(*o.move_key, Trial::Undecided);
        ctx(LearningContext::PlanMove, FeatureRole::PlanMove, *o.move_key, Trial::Undecided);
      }
      if (o.pair_key) {
        const u64 k = mix_pair_key(o.pair_key->first, o.pair_key->second);
        tally(k, Trial::Undecided);
        ctx(LearningContext::PlanMove, FeatureRole::Pair, k, Trial::Undecided);
      }
      op_tally(o.op, Trial::Undecided);
      // Neutral operator trial: context 1 rows get a trial.
      bump(m.context_operator_tallies[{LearningContext::PlanMove, o.op}], Trial::Undecided);
      bump(m.context_tallies[LearningContext::PlanMove], Trial::Undecided);
      if (learning_score_by_operator(m, LearningContext::PlanMove, o.op).score != 0)
        m.significant_contexts.insert(LearningContext::PlanMove);
    } else {
      judge_move(o.move_key, o.pair_key, o.op, Trial::Good, grade_weight(o.grade));
    }
    m.counters.moves_accepted += 1;
  }
  void apply(const MoveRejected& o) {
    // Penalty weight by reason code: reason 1 costs 3, reason 4 costs 1. A code of 8 or above
    // gives weight 0, yet the move is still tallied as bad.
    static constexpr i64 table[] = {2, 3, 3, 2, 1, 1, 1, 2};
    judge_move(o.move_key, o.pair_key, o.op, Trial::Bad, o.reason < 8 ? table[o.reason] : 0);
    m.counters.moves_rejected += 1;
  }
  // A decided plan move: its key, its pair key and its operator are credited
  // (Good) or penalised (Bad) with weight w.
  void judge_move(const std::optional<u64>& move_key, const std::optional<KeyPair>& pair_key, OperatorKind op,
                  Trial trial, i64 w) {
    const bool good = trial == Trial::Good;
    // Tallies come before the weight change, so the significance check in ctx works with the
    // credit and penalty from before this move.
    auto judge_key = [&](u64 k, FeatureRole role) {
      tally(k, trial);
      ctx(LearningContext::PlanMove, role, k, trial);
      if (good)
        credit(k, w);
      else
        penalise(k, w);
    };
    if (move_key) {
      judge_key(*move_key, FeatureRole::PlanMove);
      push_recent(good ? m.recent_improving : m.recent_worsening, *move_key);
      (good ? m.counters.credited_features : m.counters.penalised_features) += 1;
    }
    if (pair_key) {
      judge_key(mix_pair_key(pair_key->first, pair_key->second), FeatureRole::Pair);
      (good ? m.counters.credited_features : m.counters.penalised_features) += 1;
    }
    op_tally(op, trial);
    op_ctx(LearningContext::PlanMove, op, trial);
    if (good)
      op_credit(op, w);
    else
      op_penalise(op, w);
  }
  // Goes through the public function, which checks the throttle itself. Entries in a batch that
  // was let through as the sixteenth call are therefore still dropped while the model stays
  // throttled.
  void apply(const EntryRegistered& o) { learning_register_entry(m, o.key); }
  void apply(const BatchOutcome& o) {
    // The sign decides between credit and penalty for the whole batch, and the size is the credit:
    // Changed gives 2, Improved 3. Penalties are fixed amounts passed separately.
    const i64 u = o.outcome == BatchEffect::Unchanged ? -3 : (o.outcome == BatchEffect::Changed ? 2 : 3);
    for (const BatchItem& item : o.items) {
      batch_key(item.key, u, u, 3);
      if (item.partner_key) {
        // The partner on its own gets just 1 either way, while the item's key and the mixed pair
        // key get the full credit of 2 or 3, or the penalty of 3.
        batch_key(*item.partner_key, u, 1, 1);
        batch_key(mix_pair_key(item.key, *item.partner_key), u, u, 3);
      }
      if (item.extra_key) batch_key(*item.extra_key, u, u, 3);
      if (u > 0) {
        op_tally(item.op, Trial::Good);
        op_ctx(LearningContext::Batch, item.op, Trial::Good);
        op_credit(item.op, u);
      } else {
        op_tally(item.op, Trial::Bad);
        op_ctx(LearningContext::Batch, item.op, Trial::Bad);
        op_penalise(item.op, 3);
      }
      m.counters.batch_items += 1;
    }
    // An improved batch counts as changed as well, so batch_changed includes batch_improved.
    if (o.outcome == BatchEffect::Improved) {
      m.counters.batch_changed += 1;
      m.counters.batch_improved += 1;
    } else if (o.outcome == BatchEffect::Changed) {
      m.counters.batch_changed += 1;
    } else {
      m.counters.batch_unchanged += 1;
    }
    if (o.anchor) push_recent(o.outcome == BatchEffect::Unchanged ? m.recent_worsening : m.recent_improving, *o.anchor);
  }
  void apply(const CandidateOutcome& o) {
    // An observed candidate has no result yet: it adds undecided trials and returns before any
    // weight or recent list is touched.
    if (o.origin == CandidateOrigin::Observed) {
      tally(o.key, Trial::Undecided);
      ctx(LearningContext::PlanMove, FeatureRole::State, o.key, Trial::Undecided);
      if (o.op) {
        op_tally(*o.op, Trial::Undecided);
        bump(m.context_operator_tallies[{LearningContext::PlanMove, *o.op}], Trial::Undecided);
        bump(m.context_tallies[LearningContext::PlanMove], Trial::Undecided);
        if (learning_score_by_operator(m, LearningContext::PlanMove, *o.op).score != 0)
          m.significant_contexts.insert(LearningContext::PlanMove);
      }
      m.counters.candidates_observed += 1;
      return;
    }
    LearningContext c = LearningContext::PlanMove;
    i64 w = 0;
    const i64 level = o.level;
    // The cast wraps at 256, so level 255 gives 0 here, whereas level + 1 in i64 gives 256.
    const i64 level_mod = static_cast<u8>(o.level + 1);
    // The origin selects both the context that is charged and the weight. At level 2 the weights
    // are 6 for BeatParent, 9 for BeatReference and Intensified, 12 for Pooled and 18 for the
    // default case.
    switch (o.origin) {
      case CandidateOrigin::BeatParent: c = LearningContext::PlanMove; w = 2 * level + 2; break;
      case CandidateOrigin::BeatReference: c = LearningContext::PlanMove; w = 3 * level_mod; break;
      case CandidateOrigin::Intensified: c = LearningContext::Intensify; w = 3 * level_mod; break;
      case CandidateOrigin::Pooled: c = LearningContext::Population; w = 4 * (level + 1); break;
      default: c = LearningContext::Population; w = 6 * (level + 1); break;  // a new best (and any later code)
    }
    if (o.improved) {
      tally(o.key, Trial::Good);
      ctx(c, FeatureRole::State, o.key, Trial::Good);
      credit(o.key, w);
      push_recent(m.recent_improving, o.key);
      m.counters.credited_features += 1;
      if (o.op) {
        op_tally(*o.op, Trial::Good);
        op_ctx(c, *o.op, Trial::Good);
        op_credit(*o.op, w);
      }
    } else {
      tally(o.key, Trial::Bad);
      ctx(c, FeatureRole::State, o.key, Trial::Bad);
      // Failures weigh half as much as successes, rounded down: a weight of 9 becomes a penalty of
      // 4. The operator below gets the same half.
      penalise(o.key, w / 2);
      push_recent(m.recent_worsening, o.key);
      m.counters.penalised_features += 1;
      m.counters.candidates_not_improved += 1;
      if (o.op) {
        op_tally(*o.op, Trial::Bad);
        op_ctx(c, *o.op, Trial::Bad);
        op_penalise(*o.op, w / 2);
      }
    }
    // Counts by origin whether or not the candidate improved; the ones that did not are also in
    // candidates_not_improved.
    switch (o.origin) {
      case CandidateOrigin::BeatParent: m.counters.candidates_parent_improved += 1; break;
      case CandidateOrigin::BeatReference: m.counters.candidates_reference_improved += 1; break;
      case CandidateOrigin::Intensified: m.counters.candidates_intensified += 1; break;
      case CandidateOrigin::Pooled: m.counters.candidates_pooled += 1; break;
      default: m.counters.candidates_new_best += 1; break;
    }
  }
};

}  // namespace

// A capacity of 0 is raised to 1, so a model made here can hold at least one feature.
LearningModel new_learning_model(u64 feature_capacity) {
  LearningModel m;
  m.feature_capacity = feature_capacity == 0 ? 1 : feature_capacity;
  learning_enforce_capacity(m);
  return m;
}

// Starts an empty pending record and discards an earlier one. From then on weight changes by
// observations are also logged there, and fold_run_learning reads that log instead of comparing
// models.
void new_learning_tables(LearningModel& model) { model.pending_weights = LearningWeights{}; }

// The worker starts with the full tables, recent lists and any pending weights, but its counters
// begin at zero and so cover its own work only.
LearningModel copy_for_worker(const LearningModel& model) {
  LearningModel copy = model;
  copy.counters = LearningCounters{};
  return copy;
}

// Ingestion is throttled once at least 8192 decided trials have brought no significance in the
// four listed contexts; Population does not lift the throttle. Role rows and context rows are both
// summed, so one operator step counts twice and 4096 such steps reach the limit.
bool learning_is_throttled(const LearningModel& m) {
  for (LearningContext c : {LearningContext::NeighbourMove, LearningContext::PlanMove, LearningContext::Intensify,
                            LearningContext::Batch})
    if (m.significant_contexts.count(c)) return false;
  u64 sum = 0;
  for (const auto& [k, t] : m.context_role_tallies) sum = saturating_add(sum, decided(t));
  for (const auto& [k, t] : m.context_tallies) sum = saturating_add(sum, decided(t));
  return sum >= 8192;
}

void learning_ingest_batch(LearningModel& model, std::vector<LearningObservation> observations) {
  if (learning_is_throttled(model)) {
    model.ingest_calls += 1;
    // While throttled, one call in 16 is still taken in whole, which gives a context the chance to
    // become significant and lift the throttle. Calls made without a throttle do not advance this
    // count.
    if (model.ingest_calls % 16 != 0) return;
  }
  Updater up{model};
  for (const LearningObservation& o : observations) std::visit([&](const auto& x) { up.apply(x); }, o);
  learning_enforce_capacity(model);
}

// Adds one visit, clamped at 512 in the live table but unclamped in the pending one. Capacity is
// enforced at once, so the key just added may itself be dropped if the table overflows.
void learning_register_entry(LearningModel& model, u64 key) {
  if (learning_is_throttled(model)) return;
  i32& v = model.entry_visits[key];
  v = clamp_weight(sat_add_i32(v, 1));
  if (model.pending_weights) {
    i32& p = model.pending_weights->entry_visits[key];
    p = sat_add_i32(p, 1);
  }
  model.counters.registered_entries += 1;
  learning_enforce_capacity(model);
}

// Shrinks the signal by evidence / (evidence + prior) and scales it by the lift over the baseline.
// Signal 12 with evidence 8 and prior 8 gives 6; a lift of 500000 ppm then gives a score of 3. The
// score stays at its default unless all the gates below pass.
LearningScore learning_score(i64 signal, u64 evidence, const LearningTally* row, const LearningTally* baseline,
                             u64 min_evidence, u64 prior) {
  LearningScore s;
  s.signal = signal;
  s.evidence = evidence;
  s.min_evidence = min_evidence;
  s.lift_ppm = net_rate(row) - net_rate(baseline);
  s.baseline_decided = baseline ? decided(*baseline) : 0;
  // Weights and results must agree: a positive signal needs a lift above 2.5 percentage points, a
  // negative one a lift below minus 2.5. A signal of 0 never qualifies.
  const bool direction = (signal > 0 && s.lift_ppm > 25000) || (signal < 0 && s.lift_ppm < -25000);
  if (direction && evidence >= min_evidence && s.baseline_decided >= 16) {
    const u64 divisor = saturating_add(evidence, prior);
    // Integer division can still end in 0 after the gates pass: signal 1 with evidence 4 and prior
    // 8 gives 4 / 12 = 0, which counts as not significant.
    const i128 v = static_cast<i128>(signal) * static_cast<i128>(evidence) / static_cast<i128>(divisor);
    // The two rates can lie up to 2000000 apart, so the cap keeps the lift from enlarging the
    // signal. The sign of the score comes from the signal alone.
    const i64 lift = std::min<i64>(std::llabs(s.lift_ppm), 1000000);
    s.score = static_cast<i64>(v * lift / 1000000);
  }
  return s;
}

// Credit and penalty are shared by all contexts of a key, while evidence and lift come from the
// given context and role. At least 4 decided trials are needed.
LearningScore learning_score_by_key(const LearningModel& m, LearningContext context, FeatureRole role, u64 key) {
  const i64 signal = static_cast<i64>(weight_of(m.feature_credit, key)) - weight_of(m.feature_penalty, key);
  const LearningTally* row = find_row(m.context_feature_tallies, ContextFeatureKey{context, role, key});
  const LearningTally* base = find_row(m.context_role_tallies, ContextRoleKey{context, role});
  return learning_score(signal, row ? decided(*row) : 0, row, base, 4, 8);
}

// Works like the key version but asks for more: 12 decided trials and a prior of 24, with the
// whole context as baseline.
LearningScore learning_score_by_operator(const LearningModel& m, LearningContext context, OperatorKind op) {
  const i64 signal = static_cast<i64>(weight_of(m.operator_credit, op)) - weight_of(m.operator_penalty, op);
  const LearningTally* row = find_row(m.context_operator_tallies, ContextOperatorKey{context, op});
  const LearningTally* base = find_row(m.context_tallies, context);
  return learning_score(signal, row ? decided(*row) : 0, row, base, 12, 24);
}

// Takes its signal from the recent lists instead of the weights. Positions count from 1 at the
// oldest entry and 0 means absent, so a key third in recent_improving and missing from
// recent_worsening gets +3. The tallies used are those of the State role.
LearningScore learning_lookup_feature(const LearningModel& m, LearningContext context, u64 key) {
  auto position = [key](const std::vector<u64>& list) -> i64 {
    auto it = std::find(list.begin(), list.end(), key);
    return it == list.end() ? 0 : static_cast<i64>(it - list.begin()) + 1;
  };
  const i64 signal = position(m.recent_improving) - position(m.recent_worsening);
  const LearningTally* row = find_row(m.context_feature_tallies, ContextFeatureKey{context, FeatureRole::State, key});
  const LearningTally* base = find_row(m.context_role_tallies, ContextRoleKey{context, FeatureRole::State});
  return learning_score(signal, row ? decided(*row) : 0, row, base, 4, 8);
}

// The limits, more than 3 and more than 11, match the minimum evidence of 4 and 12 used in
// scoring, but are applied to the overall tallies rather than those of one context.
void count_table_statistics(const LearningModel& m, LearningCounters& c) {
  c.features_tracked = m.feature_tallies.size();
  c.operators_tracked = m.operator_tallies.size();
  c.features_decided = 0;
  c.operators_decided = 0;
  for (const auto& [k, t] : m.feature_tallies)
    if (decided(t) > 3) c.features_decided += 1;
  for (const auto& [k, t] : m.operator_tallies)
    if (decided(t) > 11) c.operators_decided += 1;
}

namespace {

// |score| desc, evidence desc, |lift| desc, signal desc.
int compare_scores(const LearningScore& a, const LearningScore& b) {
  // Negates in unsigned arithmetic, because negating the smallest i64 as a signed value would
  // overflow.
  auto abs64 = [](i64 v) -> u64 { return v < 0 ? static_cast<u64>(0) - static_cast<u64>(v) : static_cast<u64>(v); };
  if (abs64(a.score) != abs64(b.score)) return abs64(a.score) > abs64(b.score) ? -1 : 1;
  if (a.evidence != b.evidence) return a.evidence > b.evidence ? -1 : 1;
  if (abs64(a.lift_ppm) != abs64(b.lift_ppm)) return abs64(a.lift_ppm) > abs64(b.lift_ppm) ? -1 : 1;
  if (a.signal != b.signal) return a.signal > b.signal ? -1 : 1;
  return 0;
}

}  // namespace

// Ranks the rows with a non-zero score and lists the context totals, leaving the model unchanged.
// Scores are computed afresh from the current weights and tallies.
LearningSnapshot learning_snapshot(const LearningModel& m) {
  LearningSnapshot snap;
  for (const auto& [key, t] : m.context_feature_tallies) {
    const auto& [c, r, k] = key;
    LearningScore s = learning_score_by_key(m, c, r, k);
    if (s.score != 0) snap.top_features.push_back(FeatureRow{s, k, c, r});
  }
  // Rows that tie on score, context and key can differ only in role; the stable sort leaves those
  // in table order. Sorting must come before the cut to 128, or strong rows could be lost.
  std::stable_sort(snap.top_features.begin(), snap.top_features.end(), [](const FeatureRow& a, const FeatureRow& b) {
    if (int c = compare_scores(a.score, b.score)) return c < 0;
    if (a.context != b.context) return a.context < b.context;
    return a.key < b.key;
  });
  if (snap.top_features.size() > 128) snap.top_features.resize(128);
  for (const auto& [key, t] : m.context_operator_tallies) {
    LearningScore s = learning_score_by_operator(m, key.first, key.second);
    if (s.score != 0) snap.top_operators.push_back(OperatorRow{s, key.second, key.first});
  }
  std::stable_sort(snap.top_operators.begin(), snap.top_operators.end(),
                   [](const OperatorRow& a, const OperatorRow& b) {
                     if (int c = compare_scores(a.score, b.score)) return c < 0;
                     if (a.context != b.context) return a.context < b.context;
                     return a.op < b.op;
                   });
  if (snap.top_operators.size() > 32) snap.top_operators.resize(32);
  // Role totals come first, then the operator totals of each context, which carry no role. The
  // sort below brings the rows of one context together.
  for (const auto& [key, t] : m.context_role_tallies)
    snap.context_rows.push_back(ContextRow{t.trials, t.good, t.bad, net_rate(&t), key.second, key.first});
  for (const auto& [c, t] : m.context_tallies)
    snap.context_rows.push_back(ContextRow{t.trials, t.good, t.bad, net_rate(&t), std::nullopt, c});
  std::stable_sort(snap.context_rows.begin(), snap.context_rows.end(), [](const ContextRow& a, const ContextRow& b) {
    if (a.context != b.context) return a.context < b.context;
    return a.role < b.role;  // absent first, then ascending
  });
  snap.counters = m.counters;
  // The table figures are filled into the snapshot's copy of the counters, since the model is
  // const.
  count_table_statistics(m, snap.counters);
  return snap;
}

// Keeps three quarters of each weight, rounded toward zero, and erases rows that reach 0. A weight
// of 4 goes to 3, 2, 1 and is then gone, so keys that are not renewed leave the table.
template <class K>
void decay_feature_weights(std::map<K, i32>& weights) {
  for (auto it = weights.begin(); it != weights.end();) {
    it->second = static_cast<i32>((3 * static_cast<i64>(it->second)) / 4);
    it = it->second == 0 ? weights.erase(it) : std::next(it);
  }
}
// The template body is in this source file, so these instantiations are what other translation
// units link against.
template void decay_feature_weights(std::map<u64, i32>&);
template void decay_feature_weights(std::map<OperatorKind, i32>&);

// Decays live and pending weights alike, so that the pending record fades at the same rate as the
// live one. Tallies are not decayed and keep counting over all rounds.
void learning_end_round(LearningModel& m) {
  if (m.pending_weights) {
    LearningWeights& p = *m.pending_weights;
    decay_feature_weights(p.feature_credit);
    decay_feature_weights(p.feature_penalty);
    decay_feature_weights(p.entry_visits);
    decay_feature_weights(p.operator_credit);
    decay_feature_weights(p.operator_penalty);
  }
  decay_feature_weights(m.feature_credit);
  decay_feature_weights(m.feature_penalty);
  decay_feature_weights(m.entry_visits);
  decay_feature_weights(m.operator_credit);
  decay_feature_weights(m.operator_penalty);
  m.learning_rounds += 1;
  // Decay can bring scores down to 0, but ingestion only adds contexts. The rebuild every fourth
  // round removes those that no longer have a scoring row.
  if (m.learning_rounds % 4 == 0) learning_refresh_significance(m);
  learning_enforce_capacity(m);
}

// Rebuilds the set from nothing using feature and operator rows. Once a context is in the set, its
// remaining rows are skipped to save scoring them.
void learning_refresh_significance(LearningModel& m) {
  m.significant_contexts.clear();
  for (const auto& [key, t] : m.context_feature_tallies) {
    const auto& [c, r, k] = key;
    if (!m.significant_contexts.count(c) && learning_score_by_key(m, c, r, k).score != 0)
      m.significant_contexts.insert(c);
  }
  for (const auto& [key, t] : m.context_operator_tallies) {
    if (!m.significant_contexts.count(key.first) && learning_score_by_operator(m, key.first, key.second).score != 0)
      m.significant_contexts.insert(key.first);
  }
}

void learning_enforce_capacity(LearningModel& m) {
  const u64 w = m.feature_capacity.value_or(kDefaultFeatureCapacity);
  // Trims to three quarters of the capacity rather than just below it, so the costly pass does not
  // recur with every new key: at capacity 100, the 101st key cuts the table to 75. The floor of 1
  // covers a capacity of 0.
  auto keep = [w](u64 n) { return std::min<u64>(std::max<u64>(w - w / 4, 1), n); };
  if (m.feature_tallies.size() > w || m.feature_credit.size() > w || m.feature_penalty.size() > w) {
    // A key may be in only one of the three tables, so the ranking runs over their union, which
    // can be larger than any single table.
    std::set<u64> distinct;
    for (const auto& [k, v] : m.feature_tallies) distinct.insert(k);
    for (const auto& [k, v] : m.feature_credit) distinct.insert(k);
    for (const auto& [k, v] : m.feature_penalty) distinct.insert(k);
    struct Ranked {
      i64 weight;
      u64 decided;
      u64 key;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(distinct.size());
    for (u64 k : distinct) {
      const LearningTally* t = find_row(m.feature_tallies, k);
      ranked.push_back({static_cast<i64>(weight_of(m.feature_credit, k)) + weight_of(m.feature_penalty, k),
                        t ? decided(*t) : 0, k});
    }
    // Credit and penalty are added, not subtracted, so strongly good and strongly bad keys both
    // survive. Ties go to more decided trials, then to the lower key, which makes the result
    // repeatable.
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
      if (a.weight != b.weight) return a.weight > b.weight;
      if (a.decided != b.decided) return a.decided > b.decided;
      return a.key < b.key;
    });
    std::set<u64> removed;
    for (std::size_t i = keep(ranked.size()); i < ranked.size(); ++i) removed.insert(ranked[i].key);
    for (u64 k : removed) {
      m.feature_tallies.erase(k);
      m.feature_credit.erase(k);
      m.feature_penalty.erase(k);
      // Without this a dropped key would still be in the pending record and return with the next
      // fold.
      if (m.pending_weights) {
        m.pending_weights->feature_credit.erase(k);
        m.pending_weights->feature_penalty.erase(k);
      }
    }
    // The role and context totals are left as they are, so the baselines still include the trials
    // of the dropped keys.
    std::erase_if(m.context_feature_tallies, [&](const auto& e) { return removed.count(std::get<2>(e.first)) != 0; });
    std::erase_if(m.recent_improving, [&](u64 k) { return removed.count(k) != 0; });
    std::erase_if(m.recent_worsening, [&](u64 k) { return removed.count(k) != 0; });
    // A dropped row may have been the only one that made its context significant.
    learning_refresh_significance(m);
  }
  // Entry visits have their own trim with the same limit. The most visited entries stay, and ties
  // go to the lower key.
  if (m.entry_visits.size() > w) {
    std::vector<std::pair<i32, u64>> entries;
    entries.reserve(m.entry_visits.size());
    for (const auto& [k, v] : m.entry_visits) entries.push_back({v, k});
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      return a.second < b.second;
    });
    for (std::size_t i = keep(entries.size()); i < entries.size(); ++i) {
      m.entry_visits.erase(entries[i].second);
      if (m.pending_weights) m.pending_weights->entry_visits.erase(entries[i].second);
    }
  }
}

// Lists live minus baseline and leaves out unchanged keys. A key missing from live counts as 0, so
// decay is carried too: 5 against 8 gives -3, and a vanished weight of 4 gives -4.
template <class K>
std::map<K, i32> weight_map_difference(const std::map<K, i32>& live, const std::map<K, i32>& baseline) {
  std::map<K, i32> out;
  for (const auto& [k, v] : live) {
    const i32 b = weight_of(baseline, k);
    if (v != b) out[k] = sat_add_i32(v, -static_cast<i64>(b));
  }
  for (const auto& [k, b] : baseline)
    if (!live.count(k) && b != 0) out[k] = sat_add_i32(0, -static_cast<i64>(b));
  return out;
}
template std::map<u64, i32> weight_map_difference(const std::map<u64, i32>&, const std::map<u64, i32>&);
template std::map<OperatorKind, i32> weight_map_difference(const std::map<OperatorKind, i32>&,
                                                           const std::map<OperatorKind, i32>&);

// Returns the keys new to live in their original order, oldest first, so push_recent can replay
// them. Keys dropped from live are not reported.
std::vector<u64> recent_list_difference(const std::vector<u64>& live, const std::vector<u64>& baseline) {
  std::vector<u64> out;
  for (u64 k : live)
    if (std::find(baseline.begin(), baseline.end(), k) == baseline.end()) out.push_back(k);
  return out;
}

namespace {

// Differences stop at 0 instead of going negative, and rows without any growth are left out.
// Unlike the weight difference, rows that exist only in the baseline are ignored.
template <class Map>
Map tally_difference(const Map& live, const Map& baseline) {
  Map out;
  for (const auto& [k, t] : live) {
    const auto* b = find_row(baseline, k);
    LearningTally d{saturating_sub(t.trials, b ? b->trials : 0), saturating_sub(t.good, b ? b->good : 0),
                    saturating_sub(t.bad, b ? b->bad : 0)};
    if (d.trials || d.good || d.bad) out.emplace(k, d);
  }
  return out;
}

template <class Map>
void add_tallies(Map& into, const Map& from) {
  for (const auto& [k, t] : from) {
    LearningTally& r = into[k];
    r.trials = saturating_add(r.trials, t.trials);
    r.good = saturating_add(r.good, t.good);
    r.bad = saturating_add(r.bad, t.bad);
  }
}

// The incoming values may be negative, so the clamp matters at both ends: 3 with a change of -5
// becomes 0, and 510 with +10 becomes 512. Pending weights are not touched.
template <class K>
void import_weights(std::map<K, i32>& into, const std::map<K, i32>& from) {
  for (const auto& [k, v] : from) {
    i32& w = into[k];
    w = clamp_weight(sat_add_i32(w, v));
  }
}

}  // namespace

// Builds a summary of changes, not a usable model: its weights can be negative. The baseline
// should be the model the worker started from, or earlier work would be counted again. Counters
// and significant contexts are not carried over.
LearningModel fold_run_learning(const LearningModel& live, const LearningModel& baseline) {
  LearningModel s;
  s.feature_capacity = live.feature_capacity;
  // Pending weights are taken as they are, without subtracting the baseline. They keep the
  // additions the live clamp cut off, which a difference of the live maps cannot show.
  if (live.pending_weights) {
    s.feature_credit = live.pending_weights->feature_credit;
    s.feature_penalty = live.pending_weights->feature_penalty;
    s.entry_visits = live.pending_weights->entry_visits;
    s.operator_credit = live.pending_weights->operator_credit;
    s.operator_penalty = live.pending_weights->operator_penalty;
  } else {
    s.feature_credit = weight_map_difference(live.feature_credit, baseline.feature_credit);
    s.feature_penalty = weight_map_difference(live.feature_penalty, baseline.feature_penalty);
    s.entry_visits = weight_map_difference(live.entry_visits, baseline.entry_visits);
    s.operator_credit = weight_map_difference(live.operator_credit, baseline.operator_credit);
    s.operator_penalty = weight_map_difference(live.operator_penalty, baseline.operator_penalty);
  }
  s.feature_tallies = tally_difference(live.feature_tallies, baseline.feature_tallies);
  s.operator_tallies = tally_difference(live.operator_tallies, baseline.operator_tallies);
  s.context_feature_tallies = tally_difference(live.context_feature_tallies, baseline.context_feature_tallies);
  s.context_operator_tallies = tally_difference(live.context_operator_tallies, baseline.context_operator_tallies);
  s.context_role_tallies = tally_difference(live.context_role_tallies, baseline.context_role_tallies);
  s.context_tallies = tally_difference(live.context_tallies, baseline.context_tallies);
  s.recent_improving = recent_list_difference(live.recent_improving, baseline.recent_improving);
  s.recent_worsening = recent_list_difference(live.recent_worsening, baseline.recent_worsening);
  return s;
}

// Adds a summary from fold_run_learning to the model. Importing the same summary twice would count
// its trials twice.
void learning_import_summary(LearningModel& m, const LearningModel& s) {
  import_weights(m.feature_credit, s.feature_credit);
  import_weights(m.feature_penalty, s.feature_penalty);
  import_weights(m.entry_visits, s.entry_visits);
  import_weights(m.operator_credit, s.operator_credit);
  import_weights(m.operator_penalty, s.operator_penalty);
  add_tallies(m.feature_tallies, s.feature_tallies);
  add_tallies(m.operator_tallies, s.operator_tallies);
  add_tallies(m.context_feature_tallies, s.context_feature_tallies);
  add_tallies(m.context_operator_tallies, s.context_operator_tallies);
  add_tallies(m.context_role_tallies, s.context_role_tallies);
  add_tallies(m.context_tallies, s.context_tallies);
  // Scores read both weights and tallies, so the refresh has to wait until both are merged.
  learning_refresh_significance(m);
  for (u64 k : s.recent_improving) push_recent(m.recent_improving, k);
  for (u64 k : s.recent_worsening) push_recent(m.recent_worsening, k);
  // Runs last so that a trim also removes dropped keys from the recent lists just extended.
  learning_enforce_capacity(m);
}

}  // namespace nesting::refined
