// Generation of random box orders. One 64-bit linear congruential sequence
// per call, seeded from the options, yields every draw in a fixed order, so
// an order is reproducible from its options alone.
#include "packing_box/random_factory.hpp"

#include <algorithm>
#include <array>

#include "nesting_common/int128.hpp"
#include "nesting_common/text.hpp"
#include "packing_box/project_checks.hpp"

namespace nesting {

namespace {

// Turns a seed, counts, container size and scenario into a complete order, which must pass
// validate_box_project before it is returned. The legacy path makes one type per box, while the
// others make up to 128 types and then spread the remaining copies over them. Each path owns one
// Draws object whose state moves on with every call, so adding, dropping or reordering a draw
// shifts the values that follow. The entry function's range test must run first, since both paths
// divide by fractions of the container sides.
constexpr std::uint64_t kMaxExactCount = 9007199254740991ULL;

class Draws {
 public:
  // Widening before adding 1 keeps the largest 32-bit seed from wrapping to 0; seed 0 starts at
  // state 1.
  explicit Draws(std::uint32_t seed) : state_(std::uint64_t{seed} + 1) {}
  // The upper 32 bits of the next state.
  std::uint32_t next() {
    // Unsigned overflow is wanted here: wrapping at 2^64 is the modulus of the sequence. The low
    // bits of such a sequence repeat after short periods, which is why the upper half is returned.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 32);
  }

 private:
  std::uint64_t state_;
};

struct PercentRange {
  std::uint64_t low;
  std::uint64_t high;
};
using AxisRanges = std::array<PercentRange, 3>;

// Gives percentages of the matching container side, both ends included. The index k matters only
// when neither of the first two scenarios applies; types then cycle through four shapes, such as
// flat ones for k = 1 and tall ones for k = 2.
AxisRanges ranges_for(BoxRandomPreset scenario, std::uint64_t k) {
  if (scenario == BoxRandomPreset::Repeated) return {{{15, 40}, {15, 40}, {15, 40}}};
  if (scenario == BoxRandomPreset::SmallParcels) return {{{6, 18}, {8, 20}, {10, 28}}};
  switch (k % 4) {
    case 0: return {{{25, 50}, {25, 50}, {20, 50}}};
    case 1: return {{{25, 50}, {20, 50}, {8, 18}}};
    case 2: return {{{12, 25}, {12, 25}, {30, 65}}};
    default: return {{{12, 30}, {12, 30}, {12, 30}}};
  }
}

const std::vector<BoxOrientation> kAllOrientations = {BoxOrientation::Xyz, BoxOrientation::Yxz, BoxOrientation::Zyx,
                                                      BoxOrientation::Yzx, BoxOrientation::Xzy, BoxOrientation::Zxy};

BoxProject order_frame(const RandomOptions& options) {
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.entrance = options.entrance;
  p.support = SupportFullBase{};
  return p;
}

std::expected<BoxProject, std::string> legacy_order(const RandomOptions& options) {
  const std::uint64_t n = options.item_count;
  // An explicit type count is refused here even when it equals the box count.
  if (n > 128 || options.type_count) {
    return std::unexpected(std::string("Legacy factory supports at most 128 unique boxes; choose a new scenario"));
  }
  const Dimensions& c = options.container;
  Draws draws(options.seed);
  BoxProject p = order_frame(options);
  p.id = "packing-" + std::to_string(options.seed) + "-" + std::to_string(n);
  for (std::uint64_t i = 1; i <= n; ++i) {
    BoxItem item;
    // Each side is a fifth of the container side plus a draw below a third of it: a side of 100
    // gives 20 + 0..32. The order x, y, z, then weight is part of what a seed reproduces.
    item.dimensions.x = c.x / 5 + draws.next() % (c.x / 3);
    item.dimensions.y = c.y / 5 + draws.next() % (c.y / 3);
    item.dimensions.z = c.z / 5 + draws.next() % (c.z / 3);
    item.id = "box-" + std::to_string(i);
    item.label = "Box " + std::to_string(i);
    item.weight_grams = 500 + draws.next() % 5000;
    item.quantity = 1;
    item.orientations = kAllOrientations;
    p.items.push_back(std::move(item));
  }
  p.containers = {ContainerType{"container", c, n, 1000000, 100000000}};
  return p;
}

std::expected<BoxProject, std::string> scenario_order(const RandomOptions& options) {
  const std::uint64_t n = options.item_count;
  const std::uint64_t types = options.type_count.value_or(std::min<std::uint64_t>(n, 32));
  // Every type starts with one copy, so more types than boxes cannot work, and n - types below
  // would wrap.
  if (types < 1 || types > 128 || types > n) {
    return std::unexpected(std::string("SKU count must be 1..128 and no larger than the box count"));
  }
  const Dimensions& c = options.container;
  const std::array<std::uint64_t, 3> dims = {c.x, c.y, c.z};
  Draws draws(options.seed);
  BoxProject p = order_frame(options);
  for (std::uint64_t k = 0; k < types; ++k) {
    const AxisRanges ranges = ranges_for(options.scenario, k);
    std::array<std::uint64_t, 3> size{};
    for (int axis = 0; axis < 3; ++axis) {
      const std::uint64_t d = dims[axis];
      const std::uint64_t percent = ranges[axis].low + draws.next() % (ranges[axis].high - ranges[axis].low + 1);
      std::uint64_t v = percent * d / 100;
      if (options.scenario == BoxRandomPreset::Repeated) {
        // Snapping to a twentieth of the side makes equal sizes likely: for d = 1000 and 37
        // percent, v = 370, grid = 50 and the result is 7 * 50 = 350. Sides of at least 100 keep
        // grid from being 0.
        const std::uint64_t grid = d / 20;
        v = std::max<std::uint64_t>(1, v / grid) * grid;
      } else {
        v = std::max<std::uint64_t>(1, v);
      }
      size[axis] = v;
    }
    BoxItem item;
    item.id = "sku-" + std::to_string(k + 1);
    item.label = "SKU " + std::to_string(k + 1);
    item.dimensions = Dimensions{size[0], size[1], size[2]};
    item.quantity = 1;
    // A 200 mm cube weighs 8000000 / 5000 = 1600 g. The largest possible size, half of each 20000
    // mm side, gives 200000000 g, below the validator's item limit.
    item.weight_grams = std::max<std::uint64_t>(100, size[0] * size[1] * size[2] / 5000);
    // Only k is tested, so in each scenario handled here the types with k = 2, 6, 10 and so on get
    // two orientations.
    item.orientations = k % 4 == 2 ? std::vector<BoxOrientation>{BoxOrientation::Xyz, BoxOrientation::Yxz}
                                   : kAllOrientations;
    p.items.push_back(std::move(item));
  }

  const std::uint64_t extra = n - types;
  // Up to 4096 extra copies are dealt out with one draw each. Above that, one draw per type sets a
  // share, so the work no longer grows with the box count.
  if (extra <= 4096) {
    for (std::uint64_t e = 0; e < extra; ++e) ++p.items[draws.next() % types].quantity;
  } else {
    std::vector<std::uint64_t> weights(types);
    std::uint64_t total_weight = 0;
    for (std::uint64_t k = 0; k < types; ++k) {
      weights[k] = 75 + draws.next() % 51;
      total_weight += weights[k];
    }
    std::uint64_t given = 0;
    for (std::uint64_t k = 0; k < types; ++k) {
      const std::uint64_t share = static_cast<std::uint64_t>(u128{extra} * weights[k] / total_weight);
      p.items[k].quantity += share;
      given += share;
    }
    // Rounding down loses less than one copy per type, so the rest is smaller than the type count
    // and k stays in range. With extra = 5000 and weights 100, 75 and 125 the shares are 1666,
    // 1250 and 2083, and the one copy left goes to the first type.
    for (std::uint64_t k = 0; given < extra; ++k, ++given) ++p.items[k].quantity;
  }

  const char* word = options.scenario == BoxRandomPreset::Mixed      ? "mixed"
                     : options.scenario == BoxRandomPreset::Repeated ? "repeated"
                                                                      : "parcels";
  p.id = std::string("packing-") + word + "-" + std::to_string(options.seed) + "-" + std::to_string(n) + "-" +
         std::to_string(types);
  if (!p.entrance) p.entrance = EntranceFace::XMax;
  // A 1000 mm cube gives 1000000. The result is held to 1000..10^9 below, so the 8 * 10^9 of a
  // 20000 mm cube is cut.
  const std::uint64_t volume_share = c.x * c.y * c.z / 1000;
  p.containers = {ContainerType{"container", c, n / 4 + (n % 4 != 0 ? 1 : 0), 1000000,
                                std::min<std::uint64_t>(1000000000, std::max<std::uint64_t>(1000, volume_share))}};
  return p;
}

}  // namespace

std::expected<BoxProject, std::string> generate_random_box_project(const RandomOptions& options) {
  const Dimensions& c = options.container;
  const auto in_range = [](std::uint64_t v) { return v >= 100 && v <= 20000; };
  if (options.item_count < 1 || options.item_count > kMaxExactCount || !in_range(c.x) || !in_range(c.y) ||
      !in_range(c.z)) {
    return std::unexpected(
        std::string("Random Factory requires a positive exact integer box count and container dimensions of 100..20000 mm"));
  }
  auto order = options.scenario == BoxRandomPreset::Legacy ? legacy_order(options) : scenario_order(options);
  if (!order) return order;
  // A box count within the limit can still fail here, because total volume, weight and container
  // metrics must stay below 2^63.
  const ValidationReport report = validate_box_project(*order);
  if (!report.valid) return std::unexpected(join_messages(report.errors));
  return order;
}

}  // namespace nesting
