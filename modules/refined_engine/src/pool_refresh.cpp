// Band admission bookkeeping of the pool refresh: counting admissions per
// band, moving the current band by the success rates, and forgetting band
// identities that no kept state names any more.
#include "refined_engine/pool_refresh.hpp"

#include <algorithm>
#include <vector>

namespace nesting::refined {

namespace {

void halve(BandCounters& b) {
  b.admitted >>= 1;
  b.succeeded >>= 1;
  b.scheduled >>= 1;
  b.credited >>= 1;
}

}  // namespace

u64 band_success_rate(u64 admitted, u64 succeeded) {
  if (admitted == 0) return 0;
  // Exact in 128 bits: the rate never exceeds 1e6, so it always fits.
  return static_cast<u64>(static_cast<u128>(std::min(admitted, succeeded)) * 1000000u / admitted);
}

void count_band_admission(OperatorBudget& budget, u8 level) {
  BandCounters& b = budget.bands[std::min<u8>(level, 4)];
  b.admitted += 1;
  if (b.admitted >= 64) halve(b);
}

void adjust_band_level(OperatorBudget& budget) {
  const u8 level = std::min<u8>(budget.current_band, 4);
  const u64 target = budget.band_target_ppm;
  if (level < 4) {
    BandCounters& next = budget.bands[level + 1];
    if (next.admitted >= 8 && band_success_rate(next.admitted, next.succeeded) >= target) {
      budget.current_band = static_cast<u8>(level + 1);
      budget.band_level_changes += 1;
      halve(next);
      return;
    }
  }
  if (level == 0) return;
  const std::size_t top = std::min<std::size_t>(level + 1, 4);
  u64 admitted = 0;
  u64 succeeded = 0;
  for (std::size_t i = 0; i <= top; ++i) {
    admitted = saturating_add(admitted, budget.bands[i].admitted);
    succeeded = saturating_add(succeeded, budget.bands[i].succeeded);
  }
  if (admitted < 16) return;
  if (band_success_rate(admitted, succeeded) >= target / 2) return;
  budget.current_band = static_cast<u8>(level - 1);
  budget.band_level_changes += 1;
  for (std::size_t i = 0; i <= top; ++i) halve(budget.bands[i]);
}

void prune_open_identities(OperatorBudget& budget, const std::unordered_set<u64, KeyHash>& live) {
  std::vector<u64> gone;
  for (u64 id : budget.open_identities)
    if (!live.count(id)) gone.push_back(id);
  for (u64 id : gone) budget.open_identities.erase(id);
}

}  // namespace nesting::refined
