// The main loop's non-template parts: band limits handed to the batches.
#include "refined_engine/search_loop.hpp"

namespace nesting::refined {

std::optional<i64> batch_band_limit(const RunPlan& plan, const OperatorBudget& budget, u8 batch) {
  if (!plan.credit_candidates || !budget.recent_outcomes.has_quantiles) return std::nullopt;
  const u8 band = budget.current_band;
  if (batch == 3) return detail::band_limit(budget.recent_outcomes, static_cast<u8>(std::min<u16>(band + 1, 4)));
  if (band == 0) return 0;
  return detail::band_limit(budget.recent_outcomes, std::min<u8>(band, 4));
}

}  // namespace nesting::refined
