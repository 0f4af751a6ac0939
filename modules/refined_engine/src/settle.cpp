// Settling's non-template parts: phase outcome booking, band limits and
// the booking of learning hints.
#include "refined_engine/settle.hpp"

namespace nesting::refined {

namespace detail {

// Start and candidate are judged on their own, so one outcome can raise several counts. evaluated
// rises on each call, so no other count can outgrow it here.
void book_phase_outcome(PhaseStats& row, bool start_beats, bool cand_beats, bool changed) {
  row.evaluated += 1;
  if (start_beats) row.start_beat_parent += 1;
  if (cand_beats) row.beat_parent += 1;
  if (changed) row.changed += 1;
}

// Level 0 needs no sample and gives 0. The quantiles are read without asking whether they were
// computed, so the caller checks has_quantiles first, as batch_band_limit does.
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
  // All nine recent counts are halved together, so their ratios stay roughly the same while older
  // hints lose weight. A count of 256 drops to 128, so the next halving comes 128 hints later.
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
  if (h.tag == LearningHint::kFlagged) {
    s.hint_flagged_start_improved += sb;
    s.hint_flagged_improved += cb;
  }
  // A prediction of 0 takes no side and is left out. With p = -5 and a candidate that beats the
  // parent, hint_disagree and hint_missed_gain rise; had the candidate not beaten it, hint_agree
  // alone would rise for the candidate.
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

}  // namespace nesting::refined
