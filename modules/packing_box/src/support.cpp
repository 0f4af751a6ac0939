// Base support evaluation for candidate positions, and the strict
// centre-inside-hull test on contact rectangles. The hull is built by the
// monotone chain method over the rectangles' corners in doubled coordinates
// with exact cross-product signs (256-bit products), so the test is exact.
#include "packing_box/support.hpp"

#include <algorithm>
#include <compare>
#include <optional>
#include <variant>
#include <vector>

#include "nesting_common/checked.hpp"

namespace nesting {

namespace {

// Doubled coordinates reach 2^65 and their differences 2^66 in magnitude, so
// a cross product needs up to 133 bits: its sign is taken by comparing the
// two products exactly instead of subtracting them in 128 bits.

struct HullPoint {
  i128 x = 0;
  i128 y = 0;
  bool operator==(const HullPoint&) const = default;
};

// The sign of (a - o) x (b - o): positive for a left turn.
std::strong_ordering cross_sign(const HullPoint& o, const HullPoint& a, const HullPoint& b) {
  return compare_products(a.x - o.x, b.y - o.y, a.y - o.y, b.x - o.x);
}

u128 rect_area(const ContactRect& r) { return u128{r.x_hi - r.x_lo} * u128{r.y_hi - r.y_lo}; }

// Sum of areas, saturating at the largest 128-bit value (rectangles passed in
// directly may overlap, so the sum is not bounded by the base).

i128 doubled(std::uint64_t v) { return i128{static_cast<i128>(v)} * 2; }

// The contact of the base [x0, x1) x [y0, y1) with the top of `box`, when the
// box's top lies at z0 and the overlap has positive area.
std::optional<ContactRect> contact_with(const Dimensions& low, const Dimensions& high, const BoxBounds& box) {
  if (box.z1 != low.z) return std::nullopt;
  const ContactRect r{std::max(low.x, box.x0), std::min(high.x, box.x1), std::max(low.y, box.y0),
                      std::min(high.y, box.y1)};
  if (r.x_lo >= r.x_hi || r.y_lo >= r.y_hi) return std::nullopt;
  return r;
}

}  // namespace

bool evaluate_base_support(const SupportPolicy& policy, const Dimensions& low, const Dimensions& high,
                           std::span<const BoxBounds> placed) {
  if (std::holds_alternative<SupportNone>(policy)) return true;
  if (low.z == 0) return true;
  const u128 base = u128{saturating_sub(high.x, low.x)} * u128{saturating_sub(high.y, low.y)};
  if (std::holds_alternative<SupportFullBase>(policy)) {
    u128 contact_area = 0;
    for (const BoxBounds& box : placed) {
      if (const auto r = contact_with(low, high, box)) contact_area = saturating_add_u128(contact_area, rect_area(*r));
    }
    return contact_area == base;
  }
  const std::uint8_t minimum = std::get<SupportPartialBase>(policy).minimum_area_percent;
  std::vector<ContactRect> contacts;
  u128 contact_area = 0;
  for (const BoxBounds& box : placed) {
    if (const auto r = contact_with(low, high, box)) {
      contacts.push_back(*r);
      contact_area = saturating_add_u128(contact_area, rect_area(*r));
    }
  }
  if (compare_products(contact_area, u128{100}, base, u128{minimum}) < 0) return false;
  return center_inside_support_hull(low.x, low.y, high.x, high.y, contacts);
}

bool center_inside_support_hull(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1,
                                std::span<const ContactRect> contacts) {
  std::vector<HullPoint> corners;
  corners.reserve(contacts.size() * 4);
  for (const ContactRect& r : contacts) {
    corners.push_back({doubled(r.x_lo), doubled(r.y_lo)});
    corners.push_back({doubled(r.x_lo), doubled(r.y_hi)});
    corners.push_back({doubled(r.x_hi), doubled(r.y_lo)});
    corners.push_back({doubled(r.x_hi), doubled(r.y_hi)});
  }
  std::sort(corners.begin(), corners.end(),
            [](const HullPoint& a, const HullPoint& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  if (corners.size() < 3) return false;

  const auto build_chain = [](auto first, auto last) {
    std::vector<HullPoint> chain;
    for (auto it = first; it != last; ++it) {
      while (chain.size() >= 2 && cross_sign(chain[chain.size() - 2], chain.back(), *it) <= 0) chain.pop_back();
      chain.push_back(*it);
    }
    chain.pop_back();
    return chain;
  };
  std::vector<HullPoint> hull = build_chain(corners.begin(), corners.end());
  const std::vector<HullPoint> upper = build_chain(corners.rbegin(), corners.rend());
  hull.insert(hull.end(), upper.begin(), upper.end());

  const HullPoint centre{static_cast<i128>(x0) + static_cast<i128>(x1), static_cast<i128>(y0) + static_cast<i128>(y1)};
  for (std::size_t i = 0; i < hull.size(); ++i) {
    const HullPoint& a = hull[i];
    const HullPoint& b = hull[(i + 1) % hull.size()];
    if (cross_sign(a, b, centre) <= 0) return false;
  }
  return true;
}

}  // namespace nesting
