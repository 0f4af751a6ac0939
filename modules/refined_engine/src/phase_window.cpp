// The worker's phase window: in which third of the recent improvements a
// new improvement lies.
#include <algorithm>
#include <array>
#include <vector>

#include "refined_engine/batch_candidate.hpp"

namespace nesting::refined {

u8 note_phase_outcome(PhaseWindow& window, std::optional<i64> improvement) {
  if (!improvement || *improvement <= 0) return 0;
  const std::size_t n = window.size();
  u8 klass = 0;
  if (n >= 6) {
    // Only the two order statistics are needed: select them instead of
    // sorting, in a buffer on the stack when the window has its usual size.
    std::array<i64, 64> local;
    std::vector<i64> spill;
    i64* v = local.data();
    if (n > local.size()) {
      spill.resize(n);
      v = spill.data();
    }
    std::copy(window.begin(), window.end(), v);
    std::nth_element(v, v + 2 * n / 3, v + n);
    const i64 hi = v[2 * n / 3];
    std::nth_element(v, v + n / 3, v + 2 * n / 3);
    const i64 lo = v[n / 3];
    klass = *improvement >= hi ? 2 : (*improvement >= lo ? 1 : 0);
  }
  if (n >= 64) window.pop_front();
  window.push_back(*improvement);
  return klass;
}

}  // namespace nesting::refined
