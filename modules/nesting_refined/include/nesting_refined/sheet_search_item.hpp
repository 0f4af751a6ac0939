// One part type as the sheet search and its native fills see it: its size
// grown by the kerf (exchanged when its grain runs across the stock's), its
// quantity, and 1 in fixed_orientation when it must not be turned; one per
// part type, in the layout problem's part-type order. Its own
// small header because both the solve entry, which builds the items, and the
// sheet search, which consumes them, name it.
#pragma once

#include <cstdint>

namespace nesting::rect_refined {

struct SheetSearchItem {
  std::int64_t width = 0;   // with kerf
  std::int64_t height = 0;  // with kerf
  std::int32_t copies = 0;
  std::int32_t fixed_orientation = 0;
  bool operator==(const SheetSearchItem&) const = default;
};

}  // namespace nesting::rect_refined
