// The member step's non-template parts: the scaled member budget, slot
// strengths and the order of ranked moves.
#include "refined_engine/member_step.hpp"

namespace nesting::refined {

// With scaling on, the result is about (budget - 1) * q / (1000000 - q), lifted by the 999999 in
// the numerator and capped at the unscaled budget. With 10 samples and a share of 250000, 3249999
// / 750000 gives 4. A full share returns early because the divisor would be zero.
u64 scaled_member_budget(const RunPlan& plan) {
  u64 budget = std::max<u64>(plan.neighbour_samples, 1);
  if (!plan.scale_polish_allowance) return budget;
  u64 q = plan.intensify_share_ppm == 0 ? 1 : std::min<u64>(plan.intensify_share_ppm, 1000000);
  if (q >= 1000000) return budget;
  const u128 r = (static_cast<u128>(budget - 1) * q + 999999) / (1000000 - q);
  if (r == 0) return 1;
  return std::min<u64>(budget, clamp_u64(r));
}

u64 member_slot_strength(const RunPlan& plan, u64 a, u64 round, bool random_slot, bool stagnating) {
  const u64 b = std::max<u64>(plan.kick_width, 1);
  const u64 m = plan.neighbour_samples;
  const bool boost = random_slot || (saturating_add(a, round) % 4 == 3);
  // The slope further down divides by m - 1, so fewer than two samples must leave here.
  if (m < 2) return boost ? saturating_add(b, 1) : 1;
  const u64 f = m < 13 ? (stagnating ? 3 : 2) : (stagnating ? 5 : 4);
  const u64 c = m < 13 ? 1 : 3;
  const u64 spread = std::max(saturating_mul(b, f), saturating_add(b, c));
  // Strength climbs with the slot. For a = 4, m = 9, b = 2, without boost or stagnation, spread is
  // 4, so 4 * 4 / 8 + 1 = 3, and the a % 3 term makes it 4.
  u64 s = saturating_add(saturating_mul(a, spread) / (m - 1), 1);
  if (m >= 9) s = saturating_add(s, a % 3);
  if (boost) s = saturating_add(s, b);
  return s;
}

namespace detail {

std::vector<std::size_t> rank_order(std::vector<RankEntry> e, bool by_base) {
  std::sort(e.begin(), e.end(), [by_base](const RankEntry& a, const RankEntry& b) {
    const i64 sa = by_base ? a.base : a.adjusted;
    const i64 sb = by_base ? b.base : b.adjusted;
    if (sa != sb) return sa > sb;
    // Ties fall to the higher op, then the lower position, so entries with distinct positions have
    // one fixed order although std::sort is not stable.
    if (a.op != b.op) return a.op > b.op;
    return a.pos < b.pos;
  });
  std::vector<std::size_t> order;
  order.reserve(e.size());
  for (const RankEntry& r : e) order.push_back(r.pos);
  return order;
}

}  // namespace detail

}  // namespace nesting::refined
