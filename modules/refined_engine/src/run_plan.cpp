// Normalisation of run plans and the seeded variation of worker plans.
#include "refined_engine/run_plan.hpp"

#include <algorithm>
#include <cmath>

namespace nesting::refined {
namespace {

u64 at_least_one(u64 v) { return v == 0 ? 1 : v; }
u32 clamp_share(u32 v) { return std::clamp<u32>(v, 1, 1000000); }

}  // namespace

// Returns a copy with its fields brought into range, leaving the caller's settings unchanged.
// Applying it again changes nothing, so derive_worker_plan can use it on a plan already
// normalised.
RunPlan derive_run_plan(const RunPlan& settings) {
  RunPlan p = settings;  // deep-copies operator_prior, shares the handles
  for (u64* f : {&p.workers, &p.rounds, &p.stagnation_rounds, &p.pool_capacity, &p.neighbour_samples,
                 &p.neighbour_moves, &p.signature_prefix_length, &p.reserve_a, &p.batch_width, &p.kick_width,
                 &p.sync_rounds, &p.polish_width, &p.polish_depth, &p.reserve_b, &p.reserve_c, &p.reserve_d,
                 &p.reserve_e, &p.signature_capacity, &p.learning_capacity, &p.pair_capacity, &p.kick_limit}) {
    *f = at_least_one(*f);
  }
  // Leaves at least one slot that is not elite. The loop above must run first, since a capacity of
  // 0 would wrap round in the subtraction.
  p.pool_elite_slots = std::min(p.pool_elite_slots, p.pool_capacity - 1);
  if (p.stage_count < 3) p.stage_count = 2;
  // NaN fails every ordered comparison, so it needs its own test.
  if (std::isnan(p.local_search_fraction) || p.local_search_fraction < 0.0) p.local_search_fraction = 0.0;
  p.batch_share_ppm = clamp_share(p.batch_share_ppm);
  p.band_threshold_ppm = clamp_share(p.band_threshold_ppm);
  p.intensify_share_ppm = clamp_share(p.intensify_share_ppm);
  p.kick_share_ppm = clamp_share(p.kick_share_ppm);
  return p;
}

// Epoch and worker index use different multipliers, so swapping the two does not simply repeat a
// seed.
u64 worker_plan_seed(u64 seed, u64 epoch, u64 worker_index) {
  u64 s = seed ^ ((epoch + 1) * 0xA0761D6478BD642FULL) ^ ((worker_index + 1) * 0xE7037ED1A0B428DBULL);
  return s == 0 ? 0x9E3779B97F4A7C15ULL : s;
}

// The same plan, epoch and worker give the same variation. Every draw advances the one state x, so
// adding, removing or reordering draws changes all later choices.
RunPlan derive_worker_plan(const RunPlan& plan, u64 epoch, u64 worker_index, bool learning_allowed) {
  u64 x = worker_plan_seed(plan.seed, epoch, worker_index);
  RunPlan w = plan;
  const u64 jitter = plan.plan_jitter;
  for (u64* f : {&w.pool_capacity, &w.neighbour_samples, &w.kick_width}) {
    if (jitter > 0) {
      // m = 2J + 1, or 2^64 - 1 when that does not fit.
      const u64 m = jitter > (kU64Max - 1) / 2 ? kU64Max : 2 * jitter + 1;
      // The offset runs from -jitter to +jitter. A jitter of 2 gives m = 5, so a value of 10 ends
      // between 8 and 12; signed 128-bit arithmetic lets it dip below zero before it is clamped.
      const i128 offset = static_cast<i128>(xorshift_step(x) % m) - static_cast<i128>(jitter);
      const i128 v = static_cast<i128>(*f) + offset;
      *f = v < 0 ? 0 : clamp_u64(static_cast<u128>(v));
    }
    *f = at_least_one(*f);
  }
  switch (xorshift_step(x) % 3) {
    // Halves with rounding up, so 7 becomes 4.
    case 0: w.stagnation_rounds = at_least_one(w.stagnation_rounds - w.stagnation_rounds / 2); break;
    case 1: break;
    default:
      w.stagnation_rounds = w.stagnation_rounds >= (u64{1} << 63) ? kU64Max : at_least_one(w.stagnation_rounds * 2);
  }
  if (learning_allowed) {
    xorshift_step(x);
    w.learning = (x & 1) == 0;
  } else {
    w.learning = false;
  }
  xorshift_step(x);
  // Two zero bits flip the setting for about one worker plan in four.
  if ((x & 3) == 0) w.band_admission = !w.band_admission;
  // Normalising again matters because the jitter may have cut pool_capacity to or below
  // pool_elite_slots.
  return derive_run_plan(w);
}

// Truncates to whole ppm, so 0.25 gives 250000. Large values are capped first because converting
// an out-of-range double to an integer is undefined.
u32 fraction_ppm(double f) {
  if (std::isnan(f) || f <= 0.0) return 0;
  const double v = f * 1000000.0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<u32>(v);
}

u64 worker_thread_limit(const RunPlan& plan) {
  using K = Parallelism::Kind;
  if (plan.parallelism.kind == K::Workers || plan.parallelism.kind == K::WorkersAndCandidates) {
    return std::min(at_least_one(plan.workers), at_least_one(plan.parallelism.n));
  }
  return 1;
}

u64 batch_thread_count(const RunPlan& plan, u64 tasks) {
  using K = Parallelism::Kind;
  u64 limit;
  switch (plan.parallelism.kind) {
    case K::Candidates: limit = plan.parallelism.n; break;
    case K::WorkersAndCandidates: limit = plan.parallelism.m; break;
    default: return 1;
  }
  // There are never more threads than tasks, and zero on either side counts as one.
  return std::min(at_least_one(tasks), at_least_one(limit));
}

}  // namespace nesting::refined
