// An axis-aligned integer box, as polygon geometry measures a contour and as
// the packing analysis reports it. Plain record; its JSON form is in
// irregular_packing_analysis_json.hpp.
#pragma once

#include <cstdint>

namespace nesting {

// Axis-aligned integer box from (min_x, min_y) to (max_x, max_y); not
// checked for min <= max.
struct BoundingBox {
  std::int64_t min_x = 0;
  std::int64_t min_y = 0;
  std::int64_t max_x = 0;
  std::int64_t max_y = 0;
  bool operator==(const BoundingBox&) const = default;
};

}  // namespace nesting
