// The worker's and the run entry's non-template parts in one source (one
// translation unit, so that the engine's templates are parsed once for all
// of them): elite key bounds and cells, intensification quotas, kick base
// strengths, member budgets and slot strengths, the order of ranked moves,
// band limits for the batches, settling's phase and hint booking, the
// observations of a new best, error names and display, worker seeds and the
// choice of schedule.
#include "refined_engine/run.hpp"

namespace nesting::refined {

// ---- Elite archive ----
void elite_bounds_take(std::optional<EliteBounds>& bounds, const std::vector<i64>& key) {
  if (key.empty()) return;
  // The first key that is not empty fixes the number of dimensions and serves as both minimum and
  // maximum.
  if (!bounds) {
    bounds = EliteBounds{key.size(), key, key};
    return;
  }
  // A key of another length is ignored, since indexing the bounds with it could run past their
  // end.
  if (key.size() != bounds->dims) return;
  for (std::size_t i = 0; i < key.size(); ++i) {
    bounds->min[i] = std::min(bounds->min[i], key[i]);
    bounds->max[i] = std::max(bounds->max[i], key[i]);
  }
}

// Maps a value to one of eight levels, 0 to 7. With bounds 100 and 200, 150 gives 50 * 7 / 100 =
// 3, 200 gives 7, and 250 gives 10, clamped to 7. The 128-bit arithmetic matters because hi - lo
// can exceed the i64 range.
u64 elite_level(const EliteBounds& b, std::size_t i, i64 value) {
  const i128 lo = b.min[i];
  const i128 hi = b.max[i];
  // A dimension that has not varied yet would divide by zero below.
  if (hi == lo) return 0;
  const i128 level = (static_cast<i128>(value) - lo) * 7 / (hi - lo);
  return static_cast<u64>(std::clamp<i128>(level, 0, 7));
}

std::optional<std::vector<u64>> elite_cell_of(const std::optional<EliteBounds>& bounds,
                                                     const std::vector<i64>& key) {
  // A cell is relative to the bounds at the time of the call. Once the bounds widen, the same key
  // may fall into another cell, so compare only cells taken with the same bounds.
  if (!bounds || key.size() != bounds->dims) return std::nullopt;
  std::vector<u64> levels(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) levels[i] = elite_level(*bounds, i, key[i]);
  return levels;
}

// Sums the level differences over all dimensions: {0, 7} and {3, 5} are 3 + 2 = 5 apart. y must be
// at least as long as x. The smaller level is subtracted from the larger because the type is
// unsigned.
u64 elite_cells_apart(const std::vector<u64>& x, const std::vector<u64>& y) {
  u64 d = 0;
  for (std::size_t i = 0; i < x.size(); ++i) d += x[i] > y[i] ? x[i] - y[i] : y[i] - x[i];
  return d;
}

// ---- Intensification selection ----
namespace detail {

std::array<u64, 5> selection_quotas(u64 width) {
  std::array<u64, 5> q{};
  // Base slots in the order selection, freshness, tier, spread, score.
  constexpr std::array<std::size_t, 5> base = {0, 3, 1, 2, 4};
  // Below a width of 5 this order decides which views get nothing: a width of 2 fills only indices
  // 0 and 3.
  for (std::size_t i = 0; i < base.size() && i < width; ++i) q[base[i]] += 1;
  if (width > 5) {
    // The remaining slots follow the repeating pattern 1, 1, 2, 3, 1, 4, 5
    // (view numbers from 1); counted per full cycle so that any width works.
    constexpr std::array<std::size_t, 7> pattern = {0, 0, 1, 2, 0, 3, 4};
    // The quotas add up to the width. For 20, extra is 15, which is two full cycles and one slot:
    // index 0 gets 1 + 2 * 3 + 1 = 8 and the other four get 3 each.
    const u64 extra = width - 5;
    const u64 cycles = extra / 7;
    for (std::size_t v : pattern) q[v] = saturating_add(q[v], cycles);
    for (u64 j = 0; j < extra % 7; ++j) q[pattern[j]] += 1;
  }
  return q;
}

// No value means no cap, which holds outside phase 1 and for a full share. Otherwise the share of
// the width is rounded up: a width of 10 at 250000 ppm gives 2.5 and so 3. A share of 0 counts as
// 1 ppm, and the cap is at least 1 even for a width of 0.
std::optional<u64> selection_hinted_cap(u64 width, u32 phase, u32 share_ppm) {
  if (phase != 1) return std::nullopt;
  u64 p = share_ppm == 0 ? 1 : std::min<u64>(share_ppm, 1000000);
  if (p >= 1000000) return std::nullopt;
  const u128 product = static_cast<u128>(width) * p;
  u64 cap = clamp_u64((product + 999999) / 1000000);
  cap = std::min(cap, width);
  return std::max<u64>(cap, 1);
}

}  // namespace detail

// ---- Kick rounds ----
u64 kick_member_base(const KickRound& k, u64 i) {
  // This also keeps the division below from dividing by zero.
  if (k.population <= 1) return saturating_add(k.base, 1);
  // Strength grows with the index across the spread. With population 9, spread 8, base 2 and i =
  // 4: d = 4, plus 1 is 5, plus 4 % 3 is 6, plus the base is 8.
  const u64 d = saturating_mul(i, k.spread) / (k.population - 1);
  u64 b = saturating_add(d, 1);
  if (k.population >= 9) b = saturating_add(b, i % 3);
  return saturating_add(b, k.base);
}

// ---- Member step ----
u64 scaled_member_budget(const RunPlan& plan) {
  u64 budget = std::max<u64>(plan.neighbour_samples, 1);
  if (!plan.scale_polish_allowance) return budget;
  u64 q = plan.intensify_share_ppm == 0 ? 1 : std::min<u64>(plan.intensify_share_ppm, 1000000);
  // A full share would make the divisor below zero, so the whole budget is returned first.
  if (q >= 1000000) return budget;
  const u128 r = (static_cast<u128>(budget - 1) * q + 999999) / (1000000 - q);
  if (r == 0) return 1;
  return std::min<u64>(budget, clamp_u64(r));
}

u64 member_slot_strength(const RunPlan& plan, u64 a, u64 round, bool random_slot, bool stagnating) {
  const u64 b = std::max<u64>(plan.kick_width, 1);
  const u64 m = plan.neighbour_samples;
  // The boosted slots shift with the round: slots 3 and 7 in round 0, slots 2 and 6 in round 1.
  const bool boost = random_slot || (saturating_add(a, round) % 4 == 3);
  // Returning here keeps m - 1 from being zero, or from wrapping when m is 0.
  if (m < 2) return boost ? saturating_add(b, 1) : 1;
  const u64 f = m < 13 ? (stagnating ? 3 : 2) : (stagnating ? 5 : 4);
  const u64 c = m < 13 ? 1 : 3;
  // Example with kick width 2, 10 samples, slot 5, round 1 and no stagnation: spread is max(4, 3)
  // = 4, s is 5 * 4 / 9 + 1 = 3, and 5 % 3 lifts it to 5. A random slot would add the kick width
  // and reach 7.
  const u64 spread = std::max(saturating_mul(b, f), saturating_add(b, c));
  u64 s = saturating_add(saturating_mul(a, spread) / (m - 1), 1);
  if (m >= 9) s = saturating_add(s, a % 3);
  if (boost) s = saturating_add(s, b);
  return s;
}

namespace detail {

std::vector<std::size_t> rank_order(std::vector<RankEntry> e, bool by_base) {
  // Higher scores come first, then the higher operator, then the lower position. std::sort is not
  // stable, so the last tie-break is what makes the order repeatable when positions are distinct.
  std::sort(e.begin(), e.end(), [by_base](const RankEntry& a, const RankEntry& b) {
    const i64 sa = by_base ? a.base : a.adjusted;
    const i64 sb = by_base ? b.base : b.adjusted;
    if (sa != sb) return sa > sb;
    if (a.op != b.op) return a.op > b.op;
    return a.pos < b.pos;
  });
  std::vector<std::size_t> order;
  order.reserve(e.size());
  for (const RankEntry& r : e) order.push_back(r.pos);
  return order;
}

}  // namespace detail

// ---- Main loop ----
std::optional<i64> batch_band_limit(const RunPlan& plan, const OperatorBudget& budget, u8 batch) {
  // No value means the batch gets no limit, which differs from a limit of 0.
  if (!plan.credit_candidates || !budget.recent_outcomes.has_quantiles) return std::nullopt;
  const u8 band = budget.current_band;
  // Batch 3 looks one band further: in band 2 it gets q75 where other batches get q50. Band 4
  // stays at q90.
  if (batch == 3) return detail::band_limit(budget.recent_outcomes, static_cast<u8>(std::min<u16>(band + 1, 4)));
  if (band == 0) return 0;
  return detail::band_limit(budget.recent_outcomes, std::min<u8>(band, 4));
}

// ---- Settling ----
namespace detail {

void book_phase_outcome(PhaseStats& row, bool start_beats, bool cand_beats, bool changed) {
  row.evaluated += 1;
  if (start_beats) row.start_beat_parent += 1;
  if (cand_beats) row.beat_parent += 1;
  if (changed) row.changed += 1;
}

i64 band_limit(const RecentOutcomeWindow& w, u8 level) {
  switch (level) {
    case 0: return 0;
    case 1: return w.q25;
    case 2: return w.q50;
    case 3: return w.q75;
    default: return w.q90;
  }
}

void book_hint(WorkerStatistics& s, const LearningHint& h, bool start_beats, bool cand_beats) {
  const u64 sb = start_beats ? 1 : 0;
  const u64 cb = cand_beats ? 1 : 0;
  const i64 p = h.values[LearningHint::kPrediction];
  bool nonzero = h.value32 != 0;
  // One nonzero reported value, or value32 alone, is enough to count the hint as nonzero.
  for (std::size_t i = LearningHint::kFirstReported; i < h.values.size(); ++i) nonzero = nonzero || h.values[i] != 0;
  if (nonzero) s.hint_nonzero += 1;
  s.hint_start_improved += sb;
  s.hint_improved += cb;
  s.hint_recent_count += 1;
  s.hint_recent_start_improved += sb;
  s.hint_recent_improved += cb;
  if (h.tag == LearningHint::kFlagged) {
    s.hint_recent_flagged += 1;
    s.hint_recent_flagged_improved += cb;
  }
  if (s.hint_recent_count >= 256) {
    for (u64* f : {&s.hint_recent_count, &s.hint_recent_start_improved, &s.hint_recent_improved,
                   &s.hint_recent_flagged, &s.hint_recent_flagged_improved, &s.hint_recent_pool,
                   &s.hint_recent_pool_flagged, &s.hint_recent_offered, &s.hint_recent_offered_improved})
      *f >>= 1;
  }
  if (h.values[LearningHint::kScore] != 0) {
    s.hint_scored_start_improved += sb;
    s.hint_scored_improved += cb;
  }
  // Flagged hints are booked here for good, while the recent flagged counts above fade with each
  // halving.
  if (h.tag == LearningHint::kFlagged) {
    s.hint_flagged_start_improved += sb;
    s.hint_flagged_improved += cb;
  }
  // Only the sign of p is compared with the outcomes, so p = 1 and p = 1000 are booked alike.
  if (p != 0) {
    s.hint_predictions += 1;
    if (p > 0) s.hint_predicted_gain += 1;
    ((p > 0) == start_beats ? s.hint_start_agree : s.hint_start_disagree) += 1;
    ((p > 0) == cand_beats ? s.hint_agree : s.hint_disagree) += 1;
    if (p > 0 && !cand_beats) s.hint_false_gain += 1;
    if (p < 0 && cand_beats) s.hint_missed_gain += 1;
  }
}

}  // namespace detail

// ---- Worker ----
std::vector<LearningObservation> new_best_observations(u64 fingerprint, std::optional<OperatorKind> producer) {
  return {StateReached{fingerprint, MoveGrade::NewBest}, CandidateOutcome{producer, fingerprint, true, 0, CandidateOrigin::NewBest}};
}

// ---- Run entry ----
std::string_view engine_error_name(RefinedEngineError e) {
  switch (e) {
    case RefinedEngineError::EmptySeeds: return "EmptySeeds";
    case RefinedEngineError::UnsupportedLocalSearchEvaluationLimit: return "UnsupportedLocalSearchEvaluationLimit";
    case RefinedEngineError::LocalSearchEvaluationLimitExceeded: return "LocalSearchEvaluationLimitExceeded";
  }
  // Reached only by a value outside the enumerators. Without a default case, compilers can warn
  // when a new enumerator is not handled.
  return "";
}

std::string describe(const RunError& e) { return e.message; }

u64 worker_seed(u64 seed, u64 worker_index) {
  // The + 1 keeps worker 0 from getting the bare seed. The multiplier is odd, so different workers
  // get different values here, before the zero check.
  const u64 s = seed ^ ((worker_index + 1) * 0x9E3779B97F4A7C15ULL);
  // Zero is never returned; a xorshift generator would stay stuck on it.
  return s == 0 ? 0x9E3779B97F4A7C15ULL : s;
}

// Shared schedules need at least two workers. Cooperative mode takes epochs if learning or varied
// workers are on, but relay needs learning itself. A cooperative run of 4 workers with neither
// switch stays independent.
RunSchedule choose_schedule(const RunPlan& plan) {
  if (plan.workers < 2) return RunSchedule::Independent;
  if (plan.run_mode == RunMode::Cooperative && (plan.learning || plan.vary_workers)) return RunSchedule::Epochs;
  if (is_relay(plan.run_mode) && plan.learning) return RunSchedule::Relay;
  return RunSchedule::Independent;
}

}  // namespace nesting::refined
