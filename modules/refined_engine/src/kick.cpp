// Kick rounds' non-template parts: the base strength of each member.
#include "refined_engine/kick.hpp"

namespace nesting::refined {

u64 kick_member_base(const KickRound& k, u64 i) {
  if (k.population <= 1) return saturating_add(k.base, 1);
  const u64 d = saturating_mul(i, k.spread) / (k.population - 1);
  u64 b = saturating_add(d, 1);
  if (k.population >= 9) b = saturating_add(b, i % 3);
  return saturating_add(b, k.base);
}

}  // namespace nesting::refined
