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
    std::vector<i64> sorted(window.begin(), window.end());
    std::sort(sorted.begin(), sorted.end());
    const i64 lo = sorted[n / 3];
    const i64 hi = sorted[2 * n / 3];
    klass = *improvement >= hi ? 2 : (*improvement >= lo ? 1 : 0);
  }
  if (n >= 64) window.pop_front();
  window.push_back(*improvement);
  return klass;
}

}  // namespace nesting::refined
