// The worker's phase window: in which third of the recent improvements a
// new improvement lies.
#include <algorithm>
#include <vector>

#include "refined_engine/batch_candidate.hpp"

namespace nesting::refined {

u8 note_phase_outcome(PhaseWindow& window, std::optional<i64> improvement) {
  if (!improvement || *improvement <= 0) return 0;
  const std::size_t n = window.size();
  u8 klass = 0;
  if (n >= 6) {
    // The improvement reaches the k-th smallest entry (from 0) exactly when
    // at least k + 1 entries are not above it, so one count of those
    // entries places it against both order statistics, n / 3 and 2n / 3,
    // without sorting a copy of the window.
    const std::size_t not_above = static_cast<std::size_t>(
        std::count_if(window.begin(), window.end(), [&](i64 v) { return v <= *improvement; }));
    klass = not_above > 2 * n / 3 ? 2 : (not_above > n / 3 ? 1 : 0);
  }
  if (n >= 64) window.pop_front();
  window.push_back(*improvement);
  return klass;
}

}  // namespace nesting::refined
