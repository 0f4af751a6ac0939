// Intensification selection's non-template parts: quotas per selection
// group and the cap on hinted candidates.
#include "refined_engine/intensify.hpp"

namespace nesting::refined {

namespace detail {

std::array<u64, 5> selection_quotas(u64 width) {
  std::array<u64, 5> q{};
  // Base slots in the order selection, freshness, tier, spread, score.
  constexpr std::array<std::size_t, 5> base = {0, 3, 1, 2, 4};
  for (std::size_t i = 0; i < base.size() && i < width; ++i) q[base[i]] += 1;
  if (width > 5) {
    // The remaining slots follow the repeating pattern 1, 1, 2, 3, 1, 4, 5
    // (view numbers from 1); counted per full cycle so that any width works.
    constexpr std::array<std::size_t, 7> pattern = {0, 0, 1, 2, 0, 3, 4};
    const u64 extra = width - 5;
    const u64 cycles = extra / 7;
    for (std::size_t v : pattern) q[v] = saturating_add(q[v], cycles);
    for (u64 j = 0; j < extra % 7; ++j) q[pattern[j]] += 1;
  }
  return q;
}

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

}  // namespace nesting::refined
