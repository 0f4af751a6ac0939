// The waste objective a rectangle job is submitted with: material use only,
// or material use together with one reusable offcut of at least a minimum
// size. The solvers read it; the job snapshot and the job result carry it.
#pragma once

#include <cstdint>

namespace nesting {

enum class WasteObjective : std::uint8_t { MinimumMaterial = 0, ReusableRemnant = 1 };

struct WasteOptimization {
  WasteObjective objective = WasteObjective::MinimumMaterial;
  std::uint64_t minimum_reusable_width = 0;   // smallest offcut width that counts as reusable
  std::uint64_t minimum_reusable_height = 0;  // smallest offcut height that counts as reusable
  bool operator==(const WasteOptimization&) const = default;
};

// The objective assumed for a stored job that does not name one:
// minimum material with 200 × 200 as the reusable minimum.
constexpr WasteOptimization stored_default_waste_optimization() {
  return WasteOptimization{WasteObjective::MinimumMaterial, 200, 200};
}

}  // namespace nesting
