// Shared geometry of placed boxes: the oriented size of a box type under one
// of the six axis-aligned orientations, the half-open bounds of a placed box
// relative to its container's corner, and the saturating volume of a size.
#pragma once

#include <cstdint>

#include "nesting_common/checked.hpp"
#include "nesting_types/boxes/box_project.hpp"

namespace nesting {

// A placed box: it occupies [x0, x1) x [y0, y1) x [z0, z1); z is height.
struct BoxBounds {
  std::uint64_t x0 = 0;
  std::uint64_t y0 = 0;
  std::uint64_t z0 = 0;
  std::uint64_t x1 = 0;
  std::uint64_t y1 = 0;
  std::uint64_t z1 = 0;
  bool operator==(const BoxBounds&) const = default;
};

// True when two boxes share volume; boxes that only touch do not.
inline bool meets(const BoxBounds& a, const BoxBounds& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1 && a.z0 < b.z1 && b.z0 < a.z1;
}

// The bounds of a box of extents `size` whose low corner is at `origin`.
inline BoxBounds box_bounds(const Dimensions& origin, const Dimensions& size) {
  return {origin.x, origin.y, origin.z, origin.x + size.x, origin.y + size.y, origin.z + size.z};
}

// Extents along the container's X, Y and Z axes of a box of size `size`
// turned by `orientation` (the letters name the box dimension lying along X,
// Y and Z in turn).
inline Dimensions oriented_size(const Dimensions& size, BoxOrientation orientation) {
  switch (orientation) {
    case BoxOrientation::Xyz: return {size.x, size.y, size.z};
    case BoxOrientation::Yxz: return {size.y, size.x, size.z};
    case BoxOrientation::Zyx: return {size.z, size.y, size.x};
    case BoxOrientation::Yzx: return {size.y, size.z, size.x};
    case BoxOrientation::Xzy: return {size.x, size.z, size.y};
    case BoxOrientation::Zxy: return {size.z, size.x, size.y};
  }
  return size;
}

// x * y * z, saturating at the largest 64-bit value.
inline std::uint64_t saturating_volume(const Dimensions& d) { return saturating_mul(saturating_mul(d.x, d.y), d.z); }

}  // namespace nesting
