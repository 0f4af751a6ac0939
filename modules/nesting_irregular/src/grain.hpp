// The grain a polygon part shows on the sheet once turned: the project
// validation's fit test and the result validator's grain check must agree
// on it, so both take it from here.
#pragma once

#include <cstdint>

#include "nesting_types/rectangles/nesting_project.hpp"

namespace nesting::irregular_detail {

// An odd number of quarter turns swaps along-width and along-height.
inline GrainDirection turned_grain(GrainDirection grain, std::uint8_t quarter_turns) {
  if (quarter_turns % 2 == 0) return grain;
  if (grain == GrainDirection::AlongWidth) return GrainDirection::AlongHeight;
  if (grain == GrainDirection::AlongHeight) return GrainDirection::AlongWidth;
  return grain;
}

}  // namespace nesting::irregular_detail
