// The polygon Random Factory: the fixed project of the default seed, byte for
// byte, the clamping of out-of-range options, the generator's seed folding
// and the shapes chosen by the concave percentage.
#include <gtest/gtest.h>

#include <set>
#include <variant>

#include "nesting_irregular/project_validation.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"

namespace nesting {
namespace {

// A failed generation is recorded as a non-fatal failure with its message, and the caller then
// carries on with an empty project. The conditional in the message keeps error() from being read
// on a project that was generated.
IrregularNestingProject generate(const IrregularRandomFactoryOptions& options) {
  auto project = generate_random_polygon_project(options);
  EXPECT_TRUE(project.has_value()) << (project ? "" : describe(project.error()));
  return project.value_or(IrregularNestingProject{});
}

// The reference points into the part, so the project that owns the part must outlive it; callers
// pass parts of a named project, not of a temporary. A part whose geometry is not a polygon makes
// std::get throw, which fails the test.
const std::vector<Point>& outer(const IrregularPartType& part) {
  return std::get<PolygonGeometry>(part.geometry).outer;
}

// Preset "small", seed 0: part-01 a 178 x 151 rectangle, part-02 a 64 x 69
// trapezoid (d 12), part-03 a 170 x 117 octagon (d 19), part-04 a 133 x 130
// U (t 43), one copy each; area demand 62835 fits one 790 x 490 usable
// sheet, so the stock offers 1 + 2 sheets.
TEST(RandomFactory, DefaultSeedGivesTheFixedProjectByteForByte) {
  // The literal pieces join without any added character, so breaks in the middle of a word are
  // harmless, but a stray space inside a piece would break the comparison. The demand adds up as
  // 178 x 151 = 26878, trapezoid (40 + 64) / 2 x 69 = 3588, octagon 170 x 117 - 2 x 19 x 19 =
  // 19168 and U 133 x 130 - 47 x 87 = 13201, together 62835.
  const std::string expected =
      R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"irregular","geometry_version":1)"
      R"(,"id":"random-irregular-20260904-4","unit":"mm","kerf":2,"item_item_clearance":2,"item_boundary_)"
      R"(clearance":2,"minimum_reusable_width":160,"minimum_reusable_height":100,"machine":{"require_guil)"
      R"(lotine":false,"allow_common_line":false,"cut_speed_units_per_minute":null,"pierce_time_ms":0},"i)"
      R"(mports":[],"random_factory":{"preset":"small","seed":20260904,"part_type_count":4,"quantity_min")"
      R"(:1,"quantity_max":3,"concave_percent":30,"minimum_part_size":60,"maximum_part_size":180},"stock")"
      R"(:[{"id":"stock-800x500","material_id":null,"width":800,"height":500,"available_quantity":3,"cost)"
      R"(_micros":1000000,"margins":{"left":5,"right":5,"top":5,"bottom":5},"grain_direction":"none","sou)"
      R"(rce_remnant_id":null}],"parts":[{"id":"part-01","material_id":null,"label":"Convex part 01","geo)"
      R"(metry":{"kind":"polygon","outer":[{"x":0,"y":0},{"x":178,"y":0},{"x":178,"y":151},{"x":0,"y":151)"
      R"(}],"holes":[]},"allowed_orientations":[{"id":0,"angle_mdeg":0},{"id":1,"angle_mdeg":90000},{"id")"
      R"(:2,"angle_mdeg":180000}],"quantity":1,"grain_direction":"none","order_id":"random-order-01"},{"i)"
      R"(d":"part-02","material_id":null,"label":"Convex part 02","geometry":{"kind":"polygon","outer":[{)"
      R"("x":12,"y":0},{"x":52,"y":0},{"x":64,"y":69},{"x":0,"y":69}],"holes":[]},"allowed_orientations":)"
      R"([{"id":0,"angle_mdeg":0},{"id":1,"angle_mdeg":90000},{"id":2,"angle_mdeg":180000}],"quantity":1,)"
      R"("grain_direction":"none","order_id":"random-order-02"},{"id":"part-03","material_id":null,"label)"
      R"(":"Convex part 03","geometry":{"kind":"polygon","outer":[{"x":19,"y":0},{"x":151,"y":0},{"x":170)"
      R"(,"y":19},{"x":170,"y":98},{"x":151,"y":117},{"x":19,"y":117},{"x":0,"y":98},{"x":0,"y":19}],"hol)"
      R"(es":[]},"allowed_orientations":[{"id":0,"angle_mdeg":0},{"id":1,"angle_mdeg":90000},{"id":2,"ang)"
      R"(le_mdeg":180000},{"id":3,"angle_mdeg":270000}],"quantity":1,"grain_direction":"none","order_id":)"
      R"("random-order-03"},{"id":"part-04","material_id":null,"label":"Concave part 04","geometry":{"kin)"
      R"(d":"polygon","outer":[{"x":0,"y":0},{"x":133,"y":0},{"x":133,"y":130},{"x":90,"y":130},{"x":90,")"
      R"(y":43},{"x":43,"y":43},{"x":43,"y":130},{"x":0,"y":130}],"holes":[]},"allowed_orientations":[{"i)"
      R"(d":0,"angle_mdeg":0},{"id":1,"angle_mdeg":90000}],"quantity":1,"grain_direction":"none","order_i)"
      R"(d":"random-order-01"}]})";
  IrregularRandomFactoryOptions options;
  options.preset = RandomFactoryPreset::Small;
  // Seed 0 stands for the default seed. The project records the seed really used, 20260904, and
  // not the 0 that was asked for, so both runs must write the same text.
  options.seed = 0;
  EXPECT_EQ(write_irregular_project_json(generate(options)), expected);
  options.seed = kDefaultRandomPolygonSeed;
  EXPECT_EQ(write_irregular_project_json(generate(options)), expected);
}

TEST(RandomFactory, EveryPresetIsDeterministicValidAndWithinItsLimits) {
  for (auto preset : {RandomFactoryPreset::Small, RandomFactoryPreset::Medium, RandomFactoryPreset::Large}) {
    IrregularRandomFactoryOptions options;
    options.preset = preset;
    options.seed = 77;
    const IrregularNestingProject a = generate(options);
    // A second call with equal options must give an equal project, which would fail if the
    // generator kept state from one call to the next.
    EXPECT_EQ(a, generate(options));
    EXPECT_TRUE(validate_irregular_project(a).valid);
    ASSERT_TRUE(a.random_factory.has_value());
    // The limits are read from the metadata stored in the project, so the test follows the
    // preset's own values and does not repeat them here.
    const auto& meta = *a.random_factory;
    EXPECT_EQ(a.parts.size(), meta.part_type_count);
    for (const auto& part : a.parts) {
      EXPECT_GE(part.quantity, meta.quantity_min);
      EXPECT_LE(part.quantity, meta.quantity_max);
      // Taking the largest coordinate as the part's extent relies on outlines that start at 0 on
      // both axes, as those of the fixed project do. A shifted outline would be measured too
      // large.
      std::int64_t max_x = 0, max_y = 0;
      for (const Point& p : outer(part)) max_x = std::max(max_x, p.x), max_y = std::max(max_y, p.y);
      // The limits are unsigned, hence the cast; it cannot wrap, because the maximum starts at 0
      // and so is not negative.
      EXPECT_GE(static_cast<std::uint64_t>(max_x), meta.minimum_part_size);
      EXPECT_LE(static_cast<std::uint64_t>(max_x), meta.maximum_part_size);
      EXPECT_GE(static_cast<std::uint64_t>(max_y), meta.minimum_part_size);
      EXPECT_LE(static_cast<std::uint64_t>(max_y), meta.maximum_part_size);
    }
  }
  IrregularRandomFactoryOptions one, two;
  one.seed = 1;
  two.seed = 2;
  // The parts are compared and not the whole projects, which would differ through the recorded
  // seed alone.
  EXPECT_NE(generate(one).parts, generate(two).parts);
}

TEST(RandomFactory, SeedHalvesFoldIntoTheGeneratorState) {
  // Halves that are equal fold to 0, which takes the fallback state
  // 2654435769; a seed whose halves fold to that value starts the same way.
  IrregularRandomFactoryOptions equal_halves, folded_fallback;
  // Both 32-bit halves are 7, the simplest non-zero seed of this kind. A seed of plain 0 would not
  // do, since it is replaced by the default seed.
  equal_halves.seed = (std::uint64_t{7} << 32) | 7;
  // The value is below 2^32, so its upper half is 0 and folding leaves it as it is.
  folded_fallback.seed = std::uint64_t{2654435769};
  EXPECT_EQ(generate(equal_halves).parts, generate(folded_fallback).parts);
}

TEST(RandomFactory, OutOfRangeOptionsAreClamped) {
  // The expected columns hold the values after clamping, as they must appear in the stock, the
  // part list and the recorded metadata.
  struct Case {
    const char* name;
    IrregularRandomFactoryOptions options;
    std::uint64_t width, part_types;
    std::uint32_t quantity_min, quantity_max;
  };
  // Applies a change to otherwise default options, so the columns a case leaves alone show the
  // defaults: width 800, 4 part types, quantities 1 to 3.
  auto with = [](auto set) {
    IrregularRandomFactoryOptions o;
    set(o);
    return o;
  };
  // The cases pin these ranges: width 200 to 1000000, part types 1 to 32, quantities 1 to 20. A
  // maximum below the minimum is raised to it, so 5 and 2 become 5 and 5, while 0 and 90 become 1
  // and 20.
  const std::vector<Case> cases{
      {"narrow stock", with([](auto& o) { o.stock_width = 50; }), 200, 4, 1, 3},
      {"huge stock", with([](auto& o) { o.stock_width = 5'000'000; }), 1'000'000, 4, 1, 3},
      {"no part types", with([](auto& o) { o.part_type_count = 0; }), 800, 1, 1, 3},
      {"too many part types", with([](auto& o) { o.part_type_count = 40; }), 800, 32, 1, 3},
      {"maximum below minimum", with([](auto& o) { o.quantity_min = 5, o.quantity_max = 2; }), 800, 4, 5, 5},
      {"quantities above 20", with([](auto& o) { o.quantity_min = 0, o.quantity_max = 90; }), 800, 4, 1, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IrregularNestingProject p = generate(c.options);
    // Guards the access to stock[0]. An ASSERT leaves the whole test, so the cases after a failing
    // one are not run.
    ASSERT_EQ(p.stock.size(), 1U);
    EXPECT_EQ(p.stock[0].width, c.width);
    EXPECT_EQ(p.parts.size(), c.part_types);
    ASSERT_TRUE(p.random_factory.has_value());
    EXPECT_EQ(p.random_factory->quantity_min, c.quantity_min);
    EXPECT_EQ(p.random_factory->quantity_max, c.quantity_max);
    for (const auto& part : p.parts) EXPECT_GE(part.quantity, c.quantity_min);
  }
}

TEST(RandomFactory, FixedSizeGivesSquaresWithoutSizeDraws) {
  IrregularRandomFactoryOptions fixed, fixed_other_size;
  // Equal limits leave nothing to draw for width or height, and concave_percent 0 makes the first
  // part a rectangle, here a square of 100.
  fixed.minimum_part_size = fixed.maximum_part_size = 100;
  fixed.concave_percent = 0;
  fixed_other_size = fixed;
  fixed_other_size.minimum_part_size = fixed_other_size.maximum_part_size = 120;
  const IrregularNestingProject a = generate(fixed);
  const IrregularNestingProject b = generate(fixed_other_size);
  EXPECT_EQ(outer(a.parts[0]), (std::vector<Point>{{0, 0}, {100, 0}, {100, 100}, {0, 100}}));
  // No size draws: the rest of the stream (quantities, orientations) does not
  // depend on the size.
  for (std::size_t i = 0; i < a.parts.size(); ++i) {
    // Both projects use the same seed, so a size draw that consumed a different amount of the
    // stream for 100 than for 120 would show up here as shifted quantities or orientations.
    EXPECT_EQ(a.parts[i].quantity, b.parts[i].quantity);
    EXPECT_EQ(a.parts[i].allowed_orientations, b.parts[i].allowed_orientations);
  }
  // A size below 10 is raised to 10; one above three quarters of the
  // shorter stock side is lowered to it.
  IrregularRandomFactoryOptions tiny, giant;
  tiny.minimum_part_size = tiny.maximum_part_size = 1;
  // The default stock is 800 x 500, so the upper limit is 500 x 3 / 4 = 375.
  giant.minimum_part_size = giant.maximum_part_size = 10'000;
  EXPECT_EQ(generate(tiny).random_factory->maximum_part_size, 10U);
  EXPECT_EQ(generate(giant).random_factory->minimum_part_size, 375U);
}

TEST(RandomFactory, ConcavePercentSelectsTheShapeFamilies) {
  IrregularRandomFactoryOptions convex, concave;
  // Six parts run through the three convex shapes twice and the two concave ones three times,
  // which shows that the shapes repeat by part index.
  convex.part_type_count = concave.part_type_count = 6;
  convex.concave_percent = 0;
  concave.concave_percent = 200;  // clamped to 100
  const IrregularNestingProject a = generate(convex);
  const IrregularNestingProject b = generate(concave);
  const std::vector<std::size_t> convex_sizes{4, 4, 8, 4, 4, 8};  // rectangle, trapezoid, octagon
  const std::vector<std::size_t> concave_sizes{6, 8, 6, 8, 6, 8};  // L, U
  std::set<std::string> order_ids;
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(outer(a.parts[i]).size(), convex_sizes[i]);
    EXPECT_TRUE(a.parts[i].label.starts_with("Convex part "));
    EXPECT_EQ(outer(b.parts[i]).size(), concave_sizes[i]);
    EXPECT_TRUE(b.parts[i].label.starts_with("Concave part "));
    // Order ids repeat after three parts: index 0 gives random-order-01, index 2 gives
    // random-order-03 and index 3 gives random-order-01 again.
    EXPECT_EQ(*a.parts[i].order_id, "random-order-0" + std::to_string(i % 3 + 1));
  }
  // The metadata records the percentage after clamping, not the 200 that was passed in.
  EXPECT_EQ(b.random_factory->concave_percent, 100);
}

TEST(RandomFactory, ErrorsDisplayTheirMessages) {
  EXPECT_EQ(describe(RandomFactoryError{RandomFactoryError::Kind::GenerationOverflow, {}}),
            "random polygon generation overflowed");
  // The messages of an invalid project are joined with a semicolon and a space, in list order.
  EXPECT_EQ(describe(RandomFactoryError{RandomFactoryError::Kind::InvalidProject, {"a", "b"}}),
            "random polygon project is invalid: a; b");
}

}  // namespace
}  // namespace nesting
