// The elite archive's non-template parts: bounds of the elite keys and the
// grid cells they map a key to.
#include "refined_engine/elite.hpp"

namespace nesting::refined {

// The first non-empty key fixes the number of dimensions and serves as both min and max. Later
// keys of another length are ignored; the others can only widen the range.
void elite_bounds_take(std::optional<EliteBounds>& bounds, const std::vector<i64>& key) {
  if (key.empty()) return;
  if (!bounds) {
    bounds = EliteBounds{key.size(), key, key};
    return;
  }
  if (key.size() != bounds->dims) return;
  for (std::size_t i = 0; i < key.size(); ++i) {
    bounds->min[i] = std::min(bounds->min[i], key[i]);
    bounds->max[i] = std::max(bounds->max[i], key[i]);
  }
}

// Scales the value linearly to a level from 0 to 7: with bounds 0 and 10, a value of 5 gives 5 * 7
// / 10 = 3. Values outside the bounds are clamped, and a range without width gives 0.
u64 elite_level(const EliteBounds& b, std::size_t i, i64 value) {
  const i128 lo = b.min[i];
  const i128 hi = b.max[i];
  if (hi == lo) return 0;
  const i128 level = (static_cast<i128>(value) - lo) * 7 / (hi - lo);
  return static_cast<u64>(std::clamp<i128>(level, 0, 7));
}

std::optional<std::vector<u64>> elite_cell_of(const std::optional<EliteBounds>& bounds,
                                                     const std::vector<i64>& key) {
  if (!bounds || key.size() != bounds->dims) return std::nullopt;
  std::vector<u64> levels(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) levels[i] = elite_level(*bounds, i, key[i]);
  return levels;
}

// Sums the level differences over all dimensions; y must have at least as many entries as x.
u64 elite_cells_apart(const std::vector<u64>& x, const std::vector<u64>& y) {
  u64 d = 0;
  for (std::size_t i = 0; i < x.size(); ++i) d += x[i] > y[i] ? x[i] - y[i] : y[i] - x[i];
  return d;
}

}  // namespace nesting::refined
