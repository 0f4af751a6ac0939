// The usable rectangle of a stock sheet type: the sheet minus its margins,
// with its origin at the left and top margins. Every rectangle module reads
// a sheet's usable region through this one rule, so that validation, bounds,
// preparation and the Refined moves agree on it.
#pragma once

#include <cstdint>
#include <optional>

#include "nesting_common/checked.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"

namespace nesting {

struct UsableRegion {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  // The far edges: the sheet's width less its right margin, and its height
  // less its bottom margin (never above the sheet's size).
  std::uint64_t right() const { return x + width; }
  std::uint64_t bottom() const { return y + height; }
  bool operator==(const UsableRegion&) const = default;
};

// Nothing when a margin sum overflows or exceeds the sheet; a region of zero
// width or height still counts (whether it is usable is the caller's rule).
inline std::optional<UsableRegion> usable_region(const StockSheetType& stock) {
  const auto horizontal = checked_add(stock.margins.left, stock.margins.right);
  const auto vertical = checked_add(stock.margins.top, stock.margins.bottom);
  if (!horizontal || !vertical || *horizontal > stock.width || *vertical > stock.height) return std::nullopt;
  return UsableRegion{stock.margins.left, stock.margins.top, stock.width - *horizontal, stock.height - *vertical};
}

}  // namespace nesting
