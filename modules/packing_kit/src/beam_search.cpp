// The width schedule of the iterative beam searches.
#include "packing_kit/beam_search.hpp"

#include <algorithm>
#include <cmath>

namespace kit::tree {

// Lists widths from the minimum, raised to at least 1, up to the maximum; the first is kept even
// when it exceeds the maximum.
std::vector<std::uint64_t> beam_widths(std::uint64_t minimum, std::uint64_t maximum, double growth) {
  std::vector<std::uint64_t> widths;
  std::uint64_t w = std::max<std::uint64_t>(minimum, 1);
  widths.push_back(w);
  for (;;) {
    const double grown = std::trunc(static_cast<double>(w) * growth);
    std::uint64_t next = w + 1;
    // Small widths step by one until growth outruns that: 1.5 from 1 gives 1, 2, 3, 4, 6, 9.
    if (std::isfinite(grown) && grown > static_cast<double>(next)) {
      // As a double this literal is 2^64, which the cast below could not represent.
      if (grown >= 18446744073709551615.0) break;
      next = static_cast<std::uint64_t>(grown);
    }
    if (next > maximum) break;
    widths.push_back(next);
    w = next;
  }
  return widths;
}

}  // namespace kit::tree
