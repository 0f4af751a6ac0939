// The integer point of polygon geometry, in the project's unit. Kept apart
// from the polygon project so geometry code can use it alone.
#pragma once

#include <cstdint>

namespace nesting {

struct Point {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const Point&) const = default;
};

}  // namespace nesting
