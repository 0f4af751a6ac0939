// The polygon Random Factory. Part types are drawn one after another from a
// 32-bit linear congruential generator whose state carries over from one part
// type to the next, so the whole project follows from the effective options.
// Every shape is an outline of integers (L, U, rectangle, trapezoid,
// octagon); the stock is sized to hold the drawn area at about 60 %
// utilisation, with two spare sheets.
#include "nesting_irregular/random_factory.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "nesting_common/checked.hpp"
#include "nesting_common/int128.hpp"
#include "nesting_common/text.hpp"
#include "nesting_geometry/polygon.hpp"
#include "nesting_irregular/project_validation.hpp"

namespace nesting {

namespace {

// Turns a set of optional settings into a complete irregular nesting project, or an error that
// describe puts into words. The settings are resolved once by effective_options, and everything
// after that reads only the resolved values. The main loop feeds draws from one generator into
// outline and orientations, and sums area and quantity as it goes. Those two sums then decide how
// many sheets the single stock type offers. The project is handed out only after
// validate_irregular_project reports no errors.
struct PresetDefaults {
  std::uint64_t stock_width;
  std::uint64_t stock_height;
  std::uint64_t part_type_count;
  std::uint32_t quantity_min;
  std::uint32_t quantity_max;
  std::uint64_t minimum_part_size;
  std::uint64_t maximum_part_size;
  std::uint8_t concave_percent;
};

constexpr PresetDefaults preset_defaults(RandomFactoryPreset preset) {
  switch (preset) {
    case RandomFactoryPreset::Medium: return {1200, 800, 12, 3, 7, 100, 330, 45};
    case RandomFactoryPreset::Large: return {2000, 1200, 32, 6, 12, 150, 500, 55};
    // Small shares the return after the switch, so a value outside the enumeration also gets the
    // Small defaults.
    case RandomFactoryPreset::Small: break;
  }
  return {800, 500, 4, 1, 3, 60, 180, 30};
}

// The options after the preset filled the gaps and the clamps applied.
struct EffectiveOptions {
  RandomFactoryPreset preset = RandomFactoryPreset::Small;
  std::uint64_t seed = 0;
  std::uint64_t stock_width = 0;
  std::uint64_t stock_height = 0;
  std::uint64_t part_type_count = 0;
  std::uint32_t quantity_min = 0;
  std::uint32_t quantity_max = 0;
  std::uint64_t minimum_part_size = 0;
  std::uint64_t maximum_part_size = 0;
  std::uint8_t concave_percent = 0;
};

// The order of the clamps matters, because later bounds use earlier results: the stock sides limit
// the part sizes, and each minimum is the lower bound of its maximum. A requested maximum below
// its minimum is therefore raised to that minimum rather than rejected.
EffectiveOptions effective_options(const IrregularRandomFactoryOptions& options) {
  const PresetDefaults d = preset_defaults(options.preset);
  EffectiveOptions e;
  e.preset = options.preset;
  // Seed 0 stands for the default seed, and the replacement is what ends up in the project id and
  // metadata.
  e.seed = options.seed == 0 ? kDefaultRandomPolygonSeed : options.seed;
  e.stock_width = std::clamp<std::uint64_t>(options.stock_width.value_or(d.stock_width), 200, 1'000'000);
  e.stock_height = std::clamp<std::uint64_t>(options.stock_height.value_or(d.stock_height), 200, 1'000'000);
  e.part_type_count = std::clamp<std::uint64_t>(options.part_type_count.value_or(d.part_type_count), 1, 32);
  e.quantity_min = std::clamp<std::uint32_t>(options.quantity_min.value_or(d.quantity_min), 1, 20);
  e.quantity_max = std::clamp<std::uint32_t>(options.quantity_max.value_or(d.quantity_max), e.quantity_min, 20);
  // Three quarters of the shorter side, so 375 for an 800 x 500 sheet. Sides of at least 200 keep
  // this at 150 or more, above the lower bound of 10 that std::clamp needs it not to fall below.
  const std::uint64_t size_limit = 3 * std::min(e.stock_width, e.stock_height) / 4;
  e.minimum_part_size =
      std::clamp<std::uint64_t>(options.minimum_part_size.value_or(d.minimum_part_size), 10, size_limit);
  e.maximum_part_size = std::clamp<std::uint64_t>(options.maximum_part_size.value_or(d.maximum_part_size),
                                                  e.minimum_part_size, size_limit);
  e.concave_percent = std::min<std::uint8_t>(options.concave_percent.value_or(d.concave_percent), 100);
  return e;
}

// next = state * 1664525 + 1013904223 (mod 2^32); a draw returns the new state.
class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) {
    // Both halves of the seed count. Seeds with equal halves, such as 0x0000000100000001, fold to
    // 0 and all share the replacement state.
    const auto folded = static_cast<std::uint32_t>(seed >> 32) ^ static_cast<std::uint32_t>(seed);
    state_ = folded == 0 ? 2654435769U : folded;
  }
  std::uint32_t next() {
    state_ = state_ * 1664525U + 1013904223U;
    return state_;
  }
  // a + next mod (b - a + 1) for a < b; a, without a draw, when a >= b.
  std::uint64_t draw(std::uint64_t a, std::uint64_t b) {
    // A collapsed range consumes no number, so setting a minimum equal to its maximum also shifts
    // every later draw.
    if (a >= b) return a;
    return a + next() % (b - a + 1);
  }

 private:
  std::uint32_t state_ = 0;
};

// Pads to at least two digits, so 7 gives "07", while longer numbers keep all their digits. The
// buffer holds the 20 digits of the largest 64-bit value and the terminator.
std::string two_digits(std::uint64_t k) {
  std::array<char, 24> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%02llu", static_cast<unsigned long long>(k));
  return buffer.data();
}

// Every outline starts from the box (0,0) to (w,h), touches all four of its sides and runs in the
// same direction. The index picks the shape: even and odd alternate between L and U when concave,
// and a cycle of three applies otherwise.
std::vector<Point> outline(bool concave, std::uint64_t index, std::int64_t w, std::int64_t h) {
  const std::int64_t s = std::min(w, h);
  if (concave) {
    // Arm thickness is a third of the shorter side, so the gap between the U's legs, w - 2t, stays
    // positive. For w = 100 and h = 60, t is 20 and the gap is 60.
    std::int64_t t = s / 3;
    if (t < 3) t = 2;
    if (index % 2 == 0) return {{0, 0}, {w, 0}, {w, t}, {t, t}, {t, h}, {0, h}};
    return {{0, 0}, {w, 0}, {w, h}, {w - t, h}, {w - t, t}, {t, t}, {t, h}, {0, h}};
  }
  switch (index % 3) {
    case 0: return {{0, 0}, {w, 0}, {w, h}, {0, h}};
    case 1: {
      std::int64_t d = s / 5;
      if (d < 2) d = 1;
      return {{d, 0}, {w - d, 0}, {w, h}, {0, h}};
    }
    default: {
      std::int64_t d = s / 6;
      if (d < 2) d = 1;
      return {{d, 0}, {w - d, 0}, {w, d}, {w, h - d}, {w - d, h}, {d, h}, {0, h - d}, {0, d}};
    }
  }
}

// Variant 0 allows the first two angles, 1 the first three and 2 all four. A larger variant would
// index past the table, which the caller's remainder by 3 rules out.
std::vector<OrientationSpec> orientations(std::uint32_t variant) {
  static constexpr std::array<std::int32_t, 4> angles{0, 90000, 180000, 270000};
  std::vector<OrientationSpec> list;
  for (std::uint32_t i = 0; i < variant + 2; ++i) list.push_back({static_cast<std::uint16_t>(i), angles[i]});
  return list;
}

}  // namespace

std::string describe(const RandomFactoryError& error) {
  if (error.kind == RandomFactoryError::Kind::GenerationOverflow) return "random polygon generation overflowed";
  return "random polygon project is invalid: " + join_messages(error.messages);
}

std::expected<IrregularNestingProject, RandomFactoryError> generate_random_polygon_project(
    const IrregularRandomFactoryOptions& options) {
  const EffectiveOptions e = effective_options(options);
  Lcg random(e.seed);

  IrregularNestingProject project;
  std::uint32_t total_quantity = 0;
  u128 area_demand = 0;
  // The draws run in a fixed order: width, height, concavity, quantity, orientation variant.
  // Reordering, adding or dropping one changes the projects that existing seeds produce.
  for (std::uint64_t i = 0; i < e.part_type_count; ++i) {
    const std::uint64_t k = i + 1;
    // Sizes stay below 750,000 (three quarters of the largest stock side).
    const auto w = static_cast<std::int64_t>(random.draw(e.minimum_part_size, e.maximum_part_size));
    const auto h = static_cast<std::int64_t>(random.draw(e.minimum_part_size, e.maximum_part_size));
    // The remainder is 0 to 99, so 0 percent never gives a concave part and 100 percent always
    // does.
    const bool concave = random.next() % 100 < e.concave_percent;
    PolygonGeometry geometry{outline(concave, i, w, h), {}};
    const auto quantity = static_cast<std::uint32_t>(random.draw(e.quantity_min, e.quantity_max));
    const std::uint32_t variant = random.next() % 3;

    const u128 doubled = doubled_polygon_area(IntegerPolygon{"", geometry.outer});
    // Working with the doubled area keeps the sum in integers; adding 1 before halving rounds up.
    // A doubled area of 7 with quantity 3 gives (21 + 1) / 2 = 11.
    area_demand = saturating_add_u128(area_demand, saturating_add_u128(saturating_mul_u128(doubled, quantity), 1) / 2);
    total_quantity = quantity > std::numeric_limits<std::uint32_t>::max() - total_quantity
                         ? std::numeric_limits<std::uint32_t>::max()
                         : total_quantity + quantity;

    IrregularPartType part;
    part.id = "part-" + two_digits(k);
    part.label = std::string(concave ? "Concave" : "Convex") + " part " + two_digits(k);
    // The area has to be computed before this move, which gives the outline away.
    part.geometry = std::move(geometry);
    part.allowed_orientations = orientations(variant);
    part.quantity = quantity;
    part.order_id = "random-order-" + two_digits(i % 3 + 1);
    part.grain_direction = GrainDirection::None;
    project.parts.push_back(std::move(part));
  }

  const std::uint64_t width = e.stock_width;
  const std::uint64_t height = e.stock_height;
  // One percent of the shorter side, rounded down: 5 for 800 x 500, leaving 790 x 490 usable.
  const std::uint64_t margin = std::min(width, height) / 100;
  const std::uint64_t usable_width = width > 2 * margin ? width - 2 * margin : 0;
  const std::uint64_t usable_height = height > 2 * margin ? height - 2 * margin : 0;
  const u128 usable_area = static_cast<u128>(usable_width) * usable_height;
  u128 sheets = 1;
  if (usable_area > 0 && area_demand > 0) {
    const u128 demand = saturating_mul_u128(area_demand, 5);
    const u128 capacity = usable_area * 3;
    // Rounds area / (0.6 * usable area) up without fractions. With 387,100 usable and a demand of
    // 300,000, 1,500,000 / 1,161,300 leaves a remainder, giving 2 sheets.
    sheets = std::max<u128>(demand / capacity + (demand % capacity != 0 ? 1 : 0), 1);
  }
  // More sheets than pieces could not all be used, so the piece count caps the estimate.
  sheets = std::min<u128>(sheets, std::max<std::uint32_t>(total_quantity, 1));
  // Must precede the narrowing to 32 bits below, which would otherwise drop high bits silently.
  if (sheets + 2 > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(RandomFactoryError{RandomFactoryError::Kind::GenerationOverflow, {}});
  }

  StockSheetType stock;
  stock.id = message("stock-", width, "x", height);
  stock.width = width;
  stock.height = height;
  stock.available_quantity = static_cast<std::uint32_t>(sheets + 2);
  stock.cost_micros = 1'000'000;
  stock.margins = Margins{margin, margin, margin, margin};
  stock.grain_direction = GrainDirection::None;

  project.schema_version = 2;
  project.problem_family = ProblemFamily::Sheet2d;
  project.geometry_mode = GeometryMode::Irregular;
  project.geometry_version = 1;
  project.id = message("random-irregular-", e.seed, "-", e.part_type_count);
  project.unit = "mm";
  project.kerf = 2;
  project.item_item_clearance = 2;
  project.item_boundary_clearance = std::min(width, height) / 200;
  project.minimum_reusable_width = width / 5;
  project.minimum_reusable_height = height / 5;
  project.machine = MachineConfig{false, false, std::nullopt, 0};
  // Records the resolved values, not the requested ones. Passed back as options they resolve to
  // themselves, so they reproduce the same project.
  project.random_factory = IrregularRandomFactoryMetadata{e.preset,           e.seed,           e.part_type_count,
                                                          e.quantity_min,     e.quantity_max,   e.concave_percent,
                                                          e.minimum_part_size, e.maximum_part_size};
  project.stock = {std::move(stock)};

  // Runs last because it judges the whole project, stock and header fields included.
  const ValidationReport report = validate_irregular_project(project);
  if (!report.errors.empty()) {
    return std::unexpected(RandomFactoryError{RandomFactoryError::Kind::InvalidProject, report.errors});
  }
  return project;
}

}  // namespace nesting
