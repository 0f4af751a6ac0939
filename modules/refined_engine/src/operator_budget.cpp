// Bookkeeping of the operator budget (statistics, outcome window, bands)
// and the allocations built on it (move slots and escape plans).
#include "refined_engine/operator_budget.hpp"

#include <algorithm>
#include <numeric>
#include <string>

namespace nesting::refined {

void add_row(OperatorKindStats& a, const OperatorKindStats& b) {
  a.applied += b.applied;
  a.start_beat_parent += b.start_beat_parent;
  a.beat_parent += b.beat_parent;
  a.scheduled += b.scheduled;
  a.credited += b.credited;
}

void add_row(PhaseStats& a, const PhaseStats& b) {
  a.elapsed_ns += b.elapsed_ns;
  a.runs += b.runs;
  a.produced += b.produced;
  a.evaluated += b.evaluated;
  a.start_beat_parent += b.start_beat_parent;
  a.beat_parent += b.beat_parent;
  a.scheduled += b.scheduled;
  a.credited += b.credited;
  a.changed += b.changed;
  a.flagged += b.flagged;
}

// All counters are halved together, so the ratios the scores are built from stay roughly the same
// while later events weigh more. The shift rounds down, so a count of 1 becomes 0.
void halve_row(OperatorKindStats& r) {
  r.applied >>= 1;
  r.start_beat_parent >>= 1;
  r.beat_parent >>= 1;
  r.scheduled >>= 1;
  r.credited >>= 1;
}

void halve_row(PhaseStats& r) {
  r.elapsed_ns >>= 1;
  r.runs >>= 1;
  r.produced >>= 1;
  r.evaluated >>= 1;
  r.start_beat_parent >>= 1;
  r.beat_parent >>= 1;
  r.scheduled >>= 1;
  r.credited >>= 1;
  r.changed >>= 1;
  r.flagged >>= 1;
}

// Only applied triggers the halving: a row that reaches 256 drops to 128. Scheduled and credited
// counts do not trigger it by themselves.
void decay_kind_recent_row(OperatorKindStats& row) {
  if (row.applied >= 256) halve_row(row);
}

void decay_phase_recent_row(PhaseStats& row) {
  if (row.runs >= 256 || row.evaluated >= 256) halve_row(row);
}

// A capacity of 0 is raised to 1 here, so the fallback of 4096 in pair_entry applies only to
// statistics whose capacity was not set through this function.
OperatorBudget new_operator_budget(u64 pair_capacity) {
  OperatorBudget b;
  b.phase_stats.pair_capacity = pair_capacity == 0 ? 1 : pair_capacity;
  return b;
}

// Keeps the last 256 positive amounts and caches four quantiles of them. Zero and negative amounts
// are dropped before they can count as a push.
void push_recent_outcome(RecentOutcomeWindow& w, i64 amount) {
  if (amount <= 0) return;
  if (w.outcomes.size() >= 256) w.outcomes.pop_front();
  w.outcomes.push_back(amount);
  w.pushes_since_refresh += 1;
  const u64 n = w.outcomes.size();
  // The first quantiles are computed at the eighth entry. After that the sort is repeated only
  // once per 16 pushes, so the cached values may lag the window by up to 15 entries.
  if (n < 8 || (w.pushes_since_refresh < 16 && w.has_quantiles)) return;
  std::vector<i64> sorted(w.outcomes.begin(), w.outcomes.end());
  std::sort(sorted.begin(), sorted.end());
  const u64 m = n - 1;
  // Indices are taken on n - 1 and rounded down, which keeps them inside the vector. With 8
  // entries, m is 7 and the four picks are sorted positions 1, 3, 5 and 6.
  w.q25 = sorted[m * 250000 / 1000000];
  w.q50 = sorted[m * 500000 / 1000000];
  w.q75 = sorted[m * 750000 / 1000000];
  w.q90 = sorted[m * 900000 / 1000000];
  w.has_quantiles = true;
  w.pushes_since_refresh = 0;
}

// Books one run in both the lasting and the recent row of the phase. Only the recent row is
// decayed, so phase_totals keeps the full sums while phase_recent follows newer behaviour.
void record_phase_run(PhaseStatistics& stats, SearchPhase phase, u64 work, bool flagged, u128 duration_ns) {
  auto book = [&](PhaseStats& r) {
    r.elapsed_ns += duration_ns;
    r.runs += 1;
    r.produced += work;
    if (flagged) r.flagged += 1;
  };
  book(stats.phase_totals[phase]);
  PhaseStats& recent = stats.phase_recent[phase];
  book(recent);
  decay_phase_recent_row(recent);
}

// Each pair of phase and step class has its own ring of at most 64 samples, the oldest leaving
// first. update_operator_budget takes medians of these rings to choose step sizes.
void push_phase_sample(PhaseStatistics& stats, SearchPhase phase, u64 step_size, u64 sample) {
  auto& ring = stats.phase_class_samples[PhaseClassKey{phase, step_class(step_size)}];
  if (ring.size() >= 64) ring.pop_front();
  ring.push_back(sample);
}

// Finds or creates the row of a signature pair. Eviction goes by age of creation, and a hit does
// not renew a row's place. A later call may evict the row, so the returned reference should be
// used at once and not kept.
PhaseStats& pair_entry(PhaseStatistics& stats, u64 parent_signature, u64 partner_signature) {
  const SignaturePair key{parent_signature, partner_signature};
  if (auto it = stats.pair_stats.find(key); it != stats.pair_stats.end()) return it->second;
  const u64 limit = stats.pair_capacity == 0 ? 4096 : stats.pair_capacity;
  // Room is made before the new key is inserted, so the row about to be returned cannot be the one
  // evicted.
  while (stats.pair_stats.size() >= limit && !stats.pair_order.empty()) {
    stats.pair_stats.erase(stats.pair_order.front());
    stats.pair_order.pop_front();
  }
  // The key enters the queue and the map together. Eviction relies on this pairing, because it
  // finds its victims only through the queue.
  stats.pair_order.push_back(key);
  return stats.pair_stats[key];
}

// Raises the count in both tables and hands back the recent row. No decay happens here; that is a
// separate step through decay_kind_recent_row.
OperatorKindStats& count_kind_scheduled(OperatorKindTable& table, OperatorKind kind) {
  table.kind_totals[kind].scheduled += 1;
  OperatorKindStats& r = table.kind_recent[kind];
  r.scheduled += 1;
  return r;
}

OperatorKindStats& count_kind_credited(OperatorKindTable& table, OperatorKind kind) {
  table.kind_totals[kind].credited += 1;
  OperatorKindStats& r = table.kind_recent[kind];
  r.credited += 1;
  return r;
}

namespace {

// Steps 1 and 2 shared by the scheduled and credited bookings.
template <class Field>
void book_phase_rows(OperatorBudget& budget, const ProvenanceKeys& p, Field field) {
  // The field argument returns a reference to the counter to raise, which lets one body serve both
  // scheduled and credited. Without a phase key nothing is booked here, though the callers have
  // already counted the operator kind.
  if (!p.phase_key) return;
  PhaseStatistics& s = budget.phase_stats;
  const PhaseClassKey ck{*p.phase_key, step_class(p.step_size)};
  field(s.phase_totals[*p.phase_key]) += 1;
  field(s.phase_recent[*p.phase_key]) += 1;
  field(s.phase_class_totals[ck]) += 1;
  field(s.phase_class_recent[ck]) += 1;
  // Pair rows and label counts are kept only for phase tag 3, and a pair row needs both
  // signatures.
  if (p.phase_key->tag == 3 && p.parent_signature && p.partner_signature) {
    field(pair_entry(s, *p.parent_signature, *p.partner_signature)) += 1;
  }
  if (p.phase_key->tag == 3 && p.label) {
    auto it = s.label_counts.find(*p.label);
    if (it == s.label_counts.end()) it = s.label_counts.emplace(std::string(*p.label), 0).first;
    it->second += 1;
  }
}

// Levels above 4 share the last band row, which keeps the index within the rows 0 to 4.
u8 band_index(u8 level) { return level > 4 ? 4 : level; }

}  // namespace

// The kind is counted in every case, the phase rows only when a phase key is present, and the band
// only for an armed operator that has an admitted band.
void credit_scheduled_operator(OperatorBudget& budget, const ProvenanceKeys& p) {
  count_kind_scheduled(budget.kind_stats, p.producer);
  book_phase_rows(budget, p, [](PhaseStats& r) -> u64& { return r.scheduled; });
  if (p.armed && p.admitted_band) budget.bands[band_index(*p.admitted_band)].scheduled += 1;
}

// Unlike the scheduled booking, a credit may reach a band without the operator being armed,
// provided it has a reference objective.
void credit_operator_outcome(OperatorBudget& budget, const ProvenanceKeys& p) {
  count_kind_credited(budget.kind_stats, p.producer);
  book_phase_rows(budget, p, [](PhaseStats& r) -> u64& { return r.credited; });
  if ((p.has_reference_objective || p.armed) && (p.admitted_band || p.reference_band)) {
    // The reference band wins when both are known, so the credit can land in a different band from
    // the one that counted the scheduling.
    const u8 level = p.reference_band ? *p.reference_band : *p.admitted_band;
    budget.bands[band_index(level)].credited += 1;
  }
}

namespace {

// The product is formed in 128 bits so that it cannot overflow before the division. The leader
// must not be zero; callers ensure this by scaling only when it exceeds the limit.
u64 scale_value(u64 v, u64 num, u64 leader) { return static_cast<u64>(static_cast<u128>(v) * num / leader); }

// Shrinks a row so that its largest leading count becomes 64, and leaves smaller rows as they are.
// With applied 640 as leader and credited 100, the result is 64 and 10.
OperatorKindStats scaled(const OperatorKindStats& r) {
  const u64 leader = std::max({r.applied, r.scheduled, r.credited});
  if (leader <= 64) return r;
  return {scale_value(r.applied, 64, leader), scale_value(r.start_beat_parent, 64, leader),
          scale_value(r.beat_parent, 64, leader), scale_value(r.scheduled, 64, leader),
          scale_value(r.credited, 64, leader)};
}

// Same scaling for phase rows. Time is divided by the same leader as the counts, so the time per
// run stays about the same.
PhaseStats scaled(const PhaseStats& r) {
  const u64 leader = std::max({r.runs, r.produced, r.evaluated, r.scheduled, r.credited});
  if (leader <= 64) return r;
  PhaseStats s;
  // elapsed * 64 saturates at the largest 128-bit value before the division.
  const u128 e = r.elapsed_ns > kU128Max / 64 ? kU128Max : r.elapsed_ns * 64;
  s.elapsed_ns = e / leader;
  s.runs = scale_value(r.runs, 64, leader);
  s.produced = scale_value(r.produced, 64, leader);
  s.evaluated = scale_value(r.evaluated, 64, leader);
  s.start_beat_parent = scale_value(r.start_beat_parent, 64, leader);
  s.beat_parent = scale_value(r.beat_parent, 64, leader);
  s.scheduled = scale_value(r.scheduled, 64, leader);
  s.credited = scale_value(r.credited, 64, leader);
  s.changed = scale_value(r.changed, 64, leader);
  s.flagged = scale_value(r.flagged, 64, leader);
  return s;
}

// Only the counters listed in kSampledLeaders decide the scale; the others are scaled along with
// them.
u64 sampled_leader(const std::array<u64, 16>& c) {
  u64 leader = 0;
  for (std::size_t i : search_counter::kSampledLeaders) leader = std::max(leader, c[i]);
  return leader;
}

}  // namespace

// The prior is added to the recent rows only, so the totals still count just what was booked.
// Scaling first limits how far an old, long history can outweigh new outcomes.
void seed_kind_stats(OperatorKindTable& table, const OperatorPrior& prior) {
  for (const auto& [k, row] : prior.prior_kinds) add_row(table.kind_recent[k], scaled(row));
}

void seed_phase_stats(PhaseStatistics& stats, const OperatorPrior& prior) {
  for (const auto& [k, row] : prior.prior_phases) add_row(stats.phase_recent[k], scaled(row));
  for (const auto& [k, row] : prior.prior_phase_classes) add_row(stats.phase_class_recent[k], scaled(row));
}

// Overwrites the target array instead of adding to it, so counts already held there are lost.
void copy_operator_counters(std::array<u64, 16>& sampled, const OperatorPrior& prior) {
  const auto& c = prior.sampled_counters;
  const u64 leader = sampled_leader(c);
  for (std::size_t i = 0; i < 16; ++i) sampled[i] = leader > 64 ? scale_value(c[i], 64, leader) : c[i];
}

std::array<u64, 16> scale_operator_counters(const SearchCounters& counters, u64 limit) {
  const auto& c = counters.sampled;
  const u64 leader = sampled_leader(c);
  // This also covers a leader of 0, since any limit is at least that, and so prevents a division
  // by zero below.
  if (limit >= leader) return c;
  std::array<u64, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) out[i] = scale_value(c[i], limit, leader);
  return out;
}

// The sampled array is left out on purpose of the sums: judged_counters fills it with scaled
// values first and then calls this, which must not add the unscaled ones on top.
void add_search_counters(SearchCounters& d, const SearchCounters& s) {
  for (std::size_t i = 0; i < d.sums.size(); ++i) d.sums[i] += s.sums[i];
  for (std::size_t i = 0; i < d.counters.size(); ++i) d.counters[i] += s.counters[i];
}

void record_band_success(OperatorBudget& budget, u8 level, std::optional<u64> reference_identity) {
  if (!reference_identity) return;
  // Erasing the identity doubles as the membership test. An identity that is not open is ignored,
  // and an open one can yield only one success until it is opened again.
  if (budget.open_identities.erase(*reference_identity) == 0) return;
  budget.band_successes += 1;
  budget.bands[band_index(level)].succeeded += 1;
}

BandStatistics take_band_statistics(OperatorBudget& b) {
  // The statistics must be copied before the resets below wipe them. Kind and phase statistics are
  // not touched; the band state, the open identities and the outcome window start afresh with band
  // 2 and a target of 200000 ppm.
  BandStatistics out{b.bands, b.band_level_changes, b.band_successes, b.current_band};
  b.open_identities.clear();
  b.escalation_counter = 0;
  b.bands = {};
  b.band_level_changes = 0;
  b.band_successes = 0;
  b.band_target_ppm = 200000;
  b.current_band = 2;
  b.recent_outcomes = RecentOutcomeWindow{};
  return out;
}

// ---------------------------------------------------------------------------
// Allocation and rebalancing.

namespace {

// Fixed starting score of a kind, which decides alone while the kind has no recent row. The
// favour_random flag lifts Random from 48 to 78, above Local but still below Guided.
i64 base_kind_score(OperatorKind k, bool favour_random) {
  switch (static_cast<OperatorTag>(k.tag)) {
    case OperatorTag::Seed: return 24;
    case OperatorTag::Guided: return 80;
    case OperatorTag::Local: return 64;
    case OperatorTag::Random: return favour_random ? 78 : 48;
    case OperatorTag::Kick: return 92;
    case OperatorTag::Exact: return 88;
    default: return 70;
  }
}

i64 phase_base_with_row(SearchPhase p) {
  static constexpr i64 bases[] = {76, 88, 72, 68, 70, 64};
  return p.tag <= 5 ? bases[p.tag] : 64;
}

// A phase without a recent row scores 48 above its base, so that it can compete with phases that
// have already earned outcome points.
i64 phase_base_without_row(SearchPhase p) { return phase_base_with_row(p) + 48; }

i64 s64(u64 v) { return static_cast<i64>(v); }

}  // namespace

// Adds weighted outcome rates per application to the kind's base. For Local with 10 applied, 5
// beat_parent and 2 credited, and the other counts at zero, this is 24 + 19 + 64 = 107. Fewer than
// 3 applications earn 12 extra, and the floor of 8 keeps every score positive.
i64 operator_kind_score(const OperatorKindTable& table, OperatorKind kind, bool favour_random) {
  const i64 base = base_kind_score(kind, favour_random);
  auto it = table.kind_recent.find(kind);
  if (it == table.kind_recent.end()) return base;
  const OperatorKindStats& r = it->second;
  const i64 n = std::max<i64>(s64(r.applied), 1);
  const i64 score = (24 * s64(r.start_beat_parent)) / n + (48 * s64(r.beat_parent)) / n +
                    (36 * s64(r.scheduled)) / n + (96 * s64(r.credited)) / n + (r.applied < 3 ? 12 : 0) + base;
  return score < 9 ? 8 : score;
}

// Shares units in proportion to the values, rounding down and then giving the leftover to the
// largest remainders. Values 5, 3, 2 with 7 units give 3, 2, 1 and remainders 5, 1, 4, so the last
// unit goes to the first: 4, 2, 1. Non-negative values with a positive sum hand out exactly all
// units.
std::vector<u64> largest_remainder_shares(const std::vector<i64>& values, u64 units) {
  const std::size_t n = values.size();
  std::vector<u64> shares(n, 0);
  if (n == 0 || units == 0) return shares;
  i128 total = 0;
  for (i64 v : values) total += v;
  // Keeps the divisor positive. If all values are 0, each position gets at most one unit, so the
  // sum can stay below units.
  if (total < 2) total = 1;
  std::vector<std::pair<i128, std::size_t>> rem(n);
  u128 given = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const i128 prod = static_cast<i128>(values[i]) * static_cast<i128>(units);
    const i128 q = prod / total;
    shares[i] = q < 0 ? 0 : static_cast<u64>(q);
    given += shares[i];
    rem[i] = {prod - q * total, i};
  }
  // Remainder descending, then position ascending (stable order).
  std::stable_sort(rem.begin(), rem.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  u128 left = given >= units ? 0 : units - given;
  for (std::size_t j = 0; j < n && left > 0; ++j, --left) shares[rem[j].second] += 1;
  return shares;
}

// With too few slots for all kinds, the best kind takes most of them and a rotation gives the rest
// their turn. Otherwise each kind gets one slot and the remainder is shared by score, with equal
// kinds side by side in input order.
std::vector<OperatorKind> allocate_operator_budget(OperatorKindTable& table, const std::vector<OperatorKind>& kinds,
                                                   u64 slots, bool favour_random) {
  const u64 n = kinds.size();
  std::vector<OperatorKind> out;
  if (n == 0 || slots == 0) return out;
  std::vector<i64> scores(n);
  for (u64 i = 0; i < n; ++i) scores[i] = operator_kind_score(table, kinds[i], favour_random);
  if (slots < n) {
    u64 best = 0;
    for (u64 i = 1; i < n; ++i)
      if (scores[i] >= scores[best]) best = i;
    // Claims a run of positions and moves the cursor on, so the rotation continues across calls.
    // Every fourth position goes to the next kind in turn: with 6 kinds, 4 slots and the cursor at
    // 0, position 3 yields kinds[0], and the next call yields kinds[1] at position 7.
    const u64 old = table.rotation.fetch_add(slots);
    out.reserve(slots);
    for (u64 j = 0; j < slots; ++j) {
      const u64 pos = old + j;  // wraps with the cursor, like the cursor itself
      out.push_back(pos % 4 == 3 ? kinds[(pos / 4) % n] : kinds[best]);
    }
    return out;
  }
  const std::vector<u64> extra = largest_remainder_shares(scores, slots - n);
  out.reserve(slots);
  for (u64 i = 0; i < n; ++i) out.insert(out.end(), 1 + extra[i], kinds[i]);
  return out;
}

// Rates are per evaluated candidate, each truncated separately. With 10 evaluated, 2 beat_parent
// and 1 credited the sum is 8 + 14 = 22; 5 flagged out of 10 runs take off 24, leaving -2. The
// result may therefore be negative, and phase_weight applies its own floor.
i64 outcome_score(const PhaseStats& r) {
  const i64 v = std::max<i64>(s64(r.evaluated), 1);
  i64 score = (18 * s64(r.start_beat_parent)) / v + (44 * s64(r.beat_parent)) / v + (72 * s64(r.scheduled)) / v +
              (144 * s64(r.credited)) / v + (28 * s64(r.changed)) / v;
  // Four evaluations without any kind of result count against the row, while a shorter record is
  // not yet penalised.
  if (r.evaluated >= 4 && r.start_beat_parent == 0 && r.beat_parent == 0 && r.scheduled == 0 && r.credited == 0 &&
      r.changed == 0)
    score -= 24;
  score -= std::min<i64>((48 * s64(r.flagged)) / std::max<i64>(s64(r.runs), 1), 48);
  return score;
}

i64 step_class_score(const PhaseClassRows& rows, SearchPhase phase, u8 klass) {
  auto it = rows.find(PhaseClassKey{phase, klass});
  // A class without data scores 16, which ranks an untried class above one with a poor record but
  // below one with clear results.
  if (it == rows.end()) return 16;
  const PhaseStats& r = it->second;
  if (r.runs == 0 && r.produced == 0 && r.evaluated == 0 && r.scheduled == 0 && r.credited == 0) return 16;
  return outcome_score(r);
}

// Combines the outcome score, the phase's base and an adjustment for its record. Five runs that
// produced nothing cost 72, so tag 0 falls from 76 to 4. The floor of 4 keeps the weights
// positive, which largest_remainder_shares needs to hand out every run.
i64 phase_weight(const PhaseRows& rows, SearchPhase phase) {
  auto it = rows.find(phase);
  if (it == rows.end()) return phase_base_without_row(phase);
  const PhaseStats& r = it->second;
  const u64 m = std::max({r.runs, r.produced, r.evaluated});
  i64 adj = 0;
  if (m >= 3 && r.produced == 0)
    adj = -72;
  else if (m >= 4 && r.evaluated == 0)
    adj = -36;
  // A short record earns this bonus even beside the penalty above: 3 runs with nothing produced
  // come to -72 + 36 = -36.
  if (m < 4) adj += 36;
  const i64 w = outcome_score(r) + adj + phase_base_with_row(phase);
  return w < 5 ? 4 : w;
}

std::optional<u64> window_median(const std::deque<u64>& ring) {
  if (ring.empty()) return std::nullopt;
  std::vector<u64> v(ring.begin(), ring.end());
  std::sort(v.begin(), v.end());
  // An even count gives the upper of the two middle entries: with 4 samples, the one at sorted
  // position 2.
  return v[v.size() / 2];
}

// Turns a class into a concrete step near x while staying in that class's range: 1, 2 to 3, 4 to
// 7, or 8 and more. For x = 5 the classes 0 to 3 give 1, 3, 7 and 20.
u64 class_step_size(u8 klass, u64 x) {
  const u64 X = std::max<u64>(x, 1);
  switch (klass) {
    case 0: return 1;
    case 1: return x < 3 ? 2 : 3;
    case 2: return std::min<u64>(std::max<u64>(saturating_mul(2, X), 4), 7);
    default: return std::max<u64>(saturating_mul(4, X), 8);
  }
}

// Splits the requested runs over the phases in stages: one run for each unexplored phase while
// runs last, the rest by weight, then a cap with redistribution, and last a step size per phase.
// The counts add up to rq.runs, and phases left with none get no entry.
std::vector<PhaseAllotment> update_operator_budget(const PhaseStatistics& stats, const EscapeRequest& rq) {
  const std::vector<SearchPhase>& phases = rq.phases;
  const u64 n = phases.size();
  const u64 a = rq.runs;
  std::vector<PhaseAllotment> out;
  if (n == 0 || a == 0) return out;
  std::vector<u64> c(n, 0);
  u64 given = 0;
  // Exploration: unexplored phases get one run each.
  for (u64 i = 0; i < n && given < a; ++i) {
    auto it = stats.phase_recent.find(phases[i]);
    const bool unexplored = it == stats.phase_recent.end() ||
                            (it->second.evaluated <= 1 && it->second.runs <= 2 && it->second.produced <= 2);
    if (unexplored) {
      c[i] += 1;
      given += 1;
    }
  }
  std::vector<i64> weights(n);
  for (u64 i = 0; i < n; ++i) weights[i] = phase_weight(stats.phase_recent, phases[i]);
  if (a > given) {
    const std::vector<u64> shares = largest_remainder_shares(weights, a - given);
    for (u64 i = 0; i < n; ++i) c[i] += shares[i];
  }
  // Share cap.
  if (n > 1) {
    const u64 f = rq.share_cap_ppm;
    const u64 W = f == 0 ? 1 : (f > 1000000 ? 1000000 : f);
    if (W < 1000000) {
      // The cap is the share of all runs, rounded up. For 10 runs, 4 phases and 300000 ppm both
      // by_share and by_count are 3, so counts of 6, 2, 1, 1 lose 3 runs from the first.
      const u64 by_share = clamp_u64((static_cast<u128>(a) * W + 999999) / 1000000);
      // An even split rounded up is the lowest usable cap: n phases at this cap can hold all runs,
      // so the excess always finds a place.
      const u64 by_count = a / n + (a % n != 0 ? 1 : 0);
      const u64 cap = std::max({by_share, by_count, u64{1}});
      u64 excess = 0;
      for (u64 i = 0; i < n; ++i) {
        if (c[i] > cap) {
          excess = saturating_add(excess, c[i] - cap);
          c[i] = cap;
        }
      }
      if (excess > 0) {
        std::vector<u64> below;
        for (u64 i = 0; i < n; ++i)
          if (c[i] < cap) below.push_back(i);
        // Heavier phases come first, but each pass gives only one run per phase. Excess 3 over
        // counts of 3, 2, 1, 1 with cap 3 ends as 3, 3, 2, 2.
        std::stable_sort(below.begin(), below.end(), [&](u64 x, u64 y) { return weights[x] > weights[y]; });
        while (excess > 0) {
          bool gave = false;
          for (u64 i : below) {
            if (excess == 0) break;
            if (c[i] < cap) {
              c[i] += 1;
              excess -= 1;
              gave = true;
            }
          }
          if (!gave) break;
        }
      }
    }
  }
  // Step sizes.
  const u8 current_class = step_class(rq.current_step);
  for (u64 i = 0; i < n; ++i) {
    if (c[i] == 0) continue;
    const SearchPhase p = phases[i];
    PhaseAllotment al;
    al.count = c[i];
    al.phase = p;
    bool done = false;
    // Three ways to pick a step follow in order of preference, and each later one runs only if the
    // earlier did not settle it. This one also needs samples for the phase in the class of the
    // current step; otherwise it falls through.
    if (rq.use_distance_targets && !stats.phase_class_samples.empty()) {
      auto own = stats.phase_class_samples.find(PhaseClassKey{p, current_class});
      std::optional<u64> med = own == stats.phase_class_samples.end() ? std::nullopt : window_median(own->second);
      if (med) {
        // The target is the typical distance at the current step times the scale. The class whose
        // own median lies nearest to it is chosen.
        const u64 target = saturating_mul(*med, std::max<u64>(rq.distance_scale, 1));
        int chosen = -1;
        u64 best_d = 0;
        i64 best_sigma = 0;
        for (u8 k = 0; k < 4; ++k) {
          auto ring = stats.phase_class_samples.find(PhaseClassKey{p, k});
          if (ring == stats.phase_class_samples.end() || ring->second.empty()) continue;
          const u64 m = *window_median(ring->second);
          const u64 d = m > target ? m - target : target - m;
          const i64 sigma = step_class_score(stats.phase_class_recent, p, k);
          // Equal distances are settled by the class score, and equal scores by the larger class,
          // because of the >= comparison.
          if (chosen < 0 || d < best_d || (d == best_d && sigma >= best_sigma)) {
            chosen = k;
            best_d = d;
            best_sigma = sigma;
          }
        }
        al.step_size = class_step_size(static_cast<u8>(chosen), rq.current_step);
        al.target_distance = target;
        done = true;
      }
    }
    if (!done && rq.prefer_class_scores) {
      u8 best = 0;
      i64 best_score = step_class_score(stats.phase_class_recent, p, 0);
      for (u8 k = 1; k < 4; ++k) {
        const i64 s = step_class_score(stats.phase_class_recent, p, k);
        // The strict comparison leaves a tie with the smaller class, the opposite of the distance
        // search above.
        if (s > best_score) {
          best = k;
          best_score = s;
        }
      }
      al.step_size = class_step_size(best, rq.base_step);
      done = true;
    }
    if (!done) {
      u64 rate = 0;
      if (auto it = stats.phase_recent.find(p); it != stats.phase_recent.end()) {
        rate = saturating_mul(it->second.beat_parent, 1000000) / std::max<u64>(it->second.evaluated, 1);
      }
      // Fallback without class data: start from the base step and add small increments. Base 2
      // with boost 20 gives 4, a phase tag other than 1 makes it 5, and 3 beat_parent out of 10
      // evaluated, a rate of 300000, makes it 6.
      u64 step = std::max<u64>(rq.base_step, 1);
      step = saturating_add(step, std::min<u64>(rq.boost / 8, 3));
      if (p.tag != 1) step = saturating_add(step, 1);
      if (rate >= 250000) step = saturating_add(step, 1);
      al.step_size = step;
    }
    out.push_back(al);
  }
  return out;
}

}  // namespace nesting::refined
