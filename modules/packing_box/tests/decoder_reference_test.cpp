// The decoder against a plain reference: every extreme point kept, every
// position checked against every placed box, no cache. The decoder's grid
// index, its dropping of unusable points and its cache must not change a
// single placement, whatever the rule, entrance, support rule or order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "packing_box/compact.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box/program.hpp"
#include "packing_box/random_factory.hpp"
#include "packing_box/support.hpp"
#include "packing_box/validation.hpp"

namespace nesting {
namespace {

// State of one open container. The bounds, used extents, weight and volume all describe the boxes
// in placements and must be updated together. The points start with the origin, so an empty
// container offers one place to try.
struct RefContainer {
  std::size_t type = 0;
  std::uint64_t copy = 0;
  std::vector<BoxPlacement> placements;
  std::vector<BoxBounds> bounds;
  std::vector<std::array<std::uint64_t, 3>> points{{0, 0, 0}};
  std::uint64_t weight = 0, volume = 0, ex = 0, ey = 0, ez = 0;
};

// A code of -1 means no position was found; otherwise it is the orientation's enum value, and the
// key and point are valid.
struct RefCandidate {
  PlacementKey key{};
  std::array<std::uint64_t, 3> at{};
  int code = -1;
};

// Builds the sort key of one candidate position, where the smaller key wins. The box must already
// be known to fit, since the differences from the container size are unsigned and would wrap.
PlacementKey reference_key(const RefContainer& c, const Dimensions& cs, std::optional<EntranceFace> entrance, int rule,
                           std::uint64_t trial, const std::array<std::uint64_t, 3>& p, const Dimensions& d) {
  const std::uint64_t px = p[0], py = p[1], pz = p[2];
  const std::uint64_t z1 = pz + d.z;
  // Extents the load would have with this box added, measured from the origin. V is the volume of
  // the block they span.
  const std::uint64_t EX = std::max(c.ex, px + d.x), EY = std::max(c.ey, py + d.y), EZ = std::max(c.ez, z1);
  const std::uint64_t V = EX * EY * EZ;
  // The largest slab left free beyond the load on one side. For an empty 10 x 10 x 10 container
  // and a 2 x 3 x 4 box at the origin the slabs are 800, 700 and 600, so F is 800 and V is 24.
  const std::uint64_t F = std::max({(cs.x - EX) * cs.y * cs.z, (cs.y - EY) * cs.x * cs.z, (cs.z - EZ) * cs.x * cs.y});
  const bool along_x = entrance && (*entrance == EntranceFace::XMax || *entrance == EntranceFace::XMin);
  std::array<std::uint64_t, 5> k;
  switch (rule % 3) {
    // Inverting F makes a larger free slab sort first. With an entrance, the reach along its axis
    // leads instead. Low entrances use the same measure, because the finished layout is mirrored
    // afterwards.
    case 0: k = !entrance ? std::array<std::uint64_t, 5>{~F, V, pz, px, py}
                          : along_x ? std::array<std::uint64_t, 5>{EX, V, pz, py, z1}
                                    : std::array<std::uint64_t, 5>{EY, V, pz, px, z1};
      break;
    case 1: k = !entrance ? std::array<std::uint64_t, 5>{pz, V, px, py, z1}
                          : along_x ? std::array<std::uint64_t, 5>{EX, pz, V, py, z1}
                                    : std::array<std::uint64_t, 5>{EY, pz, V, px, z1};
      break;
    default: k = (!entrance || along_x) ? std::array<std::uint64_t, 5>{EX, EZ, EY, pz, py}
                                        : std::array<std::uint64_t, 5>{EY, EZ, EX, pz, px};
  }
  // The trial number is the orientation's place in the order of preference. Rules 0-2 and 6-8 put
  // it first, so an earlier orientation wins wherever it fits; rules 3-5 and 9-11 use it only to
  // break ties. The zero fills the slot left over.
  if (rule % 6 < 3) return {trial, k[0], k[1], k[2], k[3], k[4], 0};
  return {0, k[0], k[1], k[2], k[3], k[4], trial};
}

RefCandidate reference_place(const BoxProject& p, const BoxItem& item, std::uint64_t choice, const RefContainer& c,
                             int rule) {
  const Dimensions& cs = p.containers[c.type].dimensions;
  const std::size_t n = item.orientations.size();
  std::vector<std::tuple<std::uint64_t, int, Dimensions>> trials;
  for (std::size_t i = 0; i < n; ++i) {
    // The choice picks the orientation to start from, and the rest follow cyclically. With two
    // orientations, choice 5 starts at index 1 and then tries index 0. The list must not be empty,
    // or the modulo would divide by zero.
    const BoxOrientation o = item.orientations[(choice % n + i) % n];
    const Dimensions d = oriented_size(item.dimensions, o);
    // Orientations that give the same size, as for a cube, are tried once under the earliest. The
    // trial number stays the original index, so numbers may have gaps.
    if (std::none_of(trials.begin(), trials.end(), [&](const auto& t) { return std::get<2>(t) == d; })) {
      trials.emplace_back(i, static_cast<int>(o), d);
    }
  }
  RefCandidate best;
  for (const auto& pt : c.points) {
    for (const auto& [index, code, d] : trials) {
      const BoxBounds b{pt[0], pt[1], pt[2], pt[0] + d.x, pt[1] + d.y, pt[2] + d.z};
      // The fit check has to come before the key, which relies on it to avoid unsigned wrap.
      // Touching the container's walls is allowed.
      if (b.x1 > cs.x || b.y1 > cs.y || b.z1 > cs.z) continue;
      const PlacementKey key = reference_key(c, cs, p.entrance, rule, index, pt, d);
      // On equal keys the candidate found first stays. Worse keys are dropped before the overlap
      // and support checks, which cannot change the winner.
      if (best.code >= 0 && !(key < best.key)) continue;
      const bool overlaps = std::any_of(c.bounds.begin(), c.bounds.end(), [&](const BoxBounds& o) {
        return b.x0 < o.x1 && o.x0 < b.x1 && b.y0 < o.y1 && o.y0 < b.y1 && b.z0 < o.z1 && o.z0 < b.z1;
      });
      if (overlaps) continue;
      if (!evaluate_base_support(p.support, {b.x0, b.y0, b.z0}, {b.x1, b.y1, b.z1}, c.bounds)) continue;
      best = RefCandidate{key, pt, code};
    }
  }
  return best;
}

// Packs the copies one at a time in program order: first into an open container, then into a new
// one, and otherwise onto the unplaced list. Ids in copy_order index both the expanded copies and
// the orientation choices.
BoxResult reference_decode(const BoxProject& p, const BoxProgram& program) {
  const std::vector<ItemRef> copies = expand_box_copies(p);
  std::vector<RefContainer> open;
  std::vector<std::uint64_t> opened(p.containers.size(), 0);
  std::vector<ItemRef> unplaced;
  const int rule = program.placement_rule;
  for (const std::uint64_t id : program.copy_order) {
    const ItemRef& ref = copies[id];
    const BoxItem& item = *std::find_if(p.items.begin(), p.items.end(), [&](const BoxItem& i) { return i.id == ref.item_id; });
    const std::uint64_t vol = item.dimensions.x * item.dimensions.y * item.dimensions.z;
    RefCandidate best;
    std::size_t where = 0;
    for (std::size_t k = 0; k < open.size(); ++k) {
      const ContainerType& t = p.containers[open[k].type];
      const std::uint64_t cap = t.dimensions.x * t.dimensions.y * t.dimensions.z;
      // Containers without enough weight or volume left are passed over. Landing exactly on either
      // limit is allowed, and the comparison before the subtraction keeps the free volume from
      // wrapping.
      if (open[k].weight + item.weight_grams > t.max_weight_grams || vol > (cap > open[k].volume ? cap - open[k].volume : 0)) {
        continue;
      }
      const RefCandidate c = reference_place(p, item, program.orientation_choices[id], open[k], rule);
      if (c.code < 0) continue;
      // The strict comparison gives ties to the container opened earlier.
      if (best.code < 0 || c.key < best.key) {
        best = c;
        where = k;
      }
      // Rules 6 to 11 are first fit and stop at the first open container that takes the box. Rules
      // 0 to 5 are best fit and compare the keys of all open containers.
      if (rule >= 6) break;
    }
    if (best.code < 0) {
      // A new container is opened only when no open one takes the copy. Types are tried in program
      // order, skipping those used up or too weak for the item.
      for (const std::uint64_t t : program.container_order) {
        if (opened[t] >= p.containers[t].quantity || p.containers[t].max_weight_grams < item.weight_grams) continue;
        RefContainer fresh;
        fresh.type = t;
        fresh.copy = opened[t];
        const RefCandidate c = reference_place(p, item, program.orientation_choices[id], fresh, rule);
        if (c.code < 0) continue;
        // Counted only after the box has fitted, so a failed attempt uses up neither a container
        // nor a copy number.
        ++opened[t];
        open.push_back(fresh);
        best = c;
        where = open.size() - 1;
        break;
      }
    }
    if (best.code < 0) {
      unplaced.push_back(ref);
      continue;
    }
    // The reference is taken after any push_back above, which could have moved the vector's
    // elements.
    RefContainer& c = open[where];
    const Dimensions d = oriented_size(item.dimensions, static_cast<BoxOrientation>(best.code));
    const auto [px, py, pz] = best.at;
    const BoxBounds b{px, py, pz, px + d.x, py + d.y, pz + d.z};
    c.placements.push_back(BoxPlacement{ref, static_cast<BoxOrientation>(best.code), {px, py, pz}});
    c.bounds.push_back(b);
    c.ex = std::max(c.ex, b.x1);
    c.ey = std::max(c.ey, b.y1);
    c.ez = std::max(c.ez, b.z1);
    // Three points lie at the box's far x, far y and top, two are the side points dropped to the
    // floor, and one is at the origin's corner at top height. A box 2 x 3 x 4 at (5, 0, 6) adds
    // (7,0,6), (5,3,6), (5,0,10), (7,0,0), (5,3,0) and (0,0,10).
    for (const auto& q : {std::array<std::uint64_t, 3>{b.x1, py, pz}, {px, b.y1, pz}, {px, py, b.z1}, {b.x1, py, 0},
                          {px, b.y1, 0}, {0, 0, b.z1}}) {
      c.points.push_back(q);
    }
    // Sorting fixes the order in which points are tried, and so which one wins a tie. Duplicates
    // are common: for a box on the floor, the dropped points equal the side points.
    std::sort(c.points.begin(), c.points.end());
    c.points.erase(std::unique(c.points.begin(), c.points.end()), c.points.end());
    c.weight += item.weight_grams;
    c.volume += d.x * d.y * d.z;
  }
  // Ordering by item id and then copy index makes the list independent of the order in which
  // copies were tried.
  std::sort(unplaced.begin(), unplaced.end(), [](const ItemRef& a, const ItemRef& b) {
    return a.item_id != b.item_id ? a.item_id < b.item_id : a.copy_index < b.copy_index;
  });
  std::vector<PackedContainer> packed;
  for (RefContainer& c : open) packed.push_back(PackedContainer{p.containers[c.type].id, c.copy, c.placements});
  // Boxes were placed as if the back wall were at 0, so low entrances are mirrored first.
  // Compaction works on real coordinates and would otherwise push toward the wrong wall.
  mirror_entrance_layout(p, packed);
  EXPECT_TRUE(compact_box_layout(p, packed, {}).has_value());
  return finalize_box_layout(p, std::move(packed), std::move(unplaced), "extreme_points");
}

// An xorshift generator that advances the caller's state. The state must not be zero, since shifts
// and xors would keep it there. Fixed seeds make a failing case repeatable.
std::uint64_t next(std::uint64_t& x) {
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return x * 0x2545f4914f6cdd1dULL;
}

// A random copy order and random first orientations under the given rule.
BoxProgram shuffled_program(const BoxProject& p, std::uint8_t rule, std::uint64_t& random) {
  BoxProgram program = identity_box_program(p);
  program.placement_rule = rule;
  // A Fisher-Yates shuffle from the back, swapping each slot with one at or before it, so the
  // order remains a permutation and every copy is tried once.
  for (std::size_t i = program.copy_order.size(); i > 1; --i) {
    std::swap(program.copy_order[i - 1], program.copy_order[next(random) % i]);
  }
  // Choices are raw 64-bit numbers and may far exceed the number of orientations; they are reduced
  // by modulo where they are used.
  for (std::uint64_t& choice : program.orientation_choices) choice = next(random);
  return program;
}

TEST(DecoderAgainstReference, SamePlacementsForEveryRuleEntranceAndSupport) {
  const std::optional<EntranceFace> entrances[] = {std::nullopt, EntranceFace::XMax, EntranceFace::XMin,
                                                   EntranceFace::YMax, EntranceFace::YMin};
  const SupportPolicy supports[] = {SupportFullBase{}, SupportNone{}, SupportPartialBase{60}};
  const BoxRandomPreset scenarios[] = {BoxRandomPreset::Mixed, BoxRandomPreset::Repeated, BoxRandomPreset::SmallParcels,
                                       BoxRandomPreset::Legacy};
  // The state runs on through all the loops, so each combination gets its own shuffled program.
  std::uint64_t random = 0x9e3779b97f4a7c15ULL;
  int compared = 0;
  for (std::uint32_t seed = 0; seed < 4; ++seed) {
    RandomOptions options;
    options.scenario = scenarios[seed % 4];
    options.item_count = 60;
    options.type_count = options.scenario == BoxRandomPreset::Legacy ? std::nullopt : std::optional<std::uint64_t>{6};
    options.container = Dimensions{500, 400, 300};
    options.seed = seed;
    auto generated = generate_random_box_project(options);
    ASSERT_TRUE(generated.has_value()) << generated.error();
    for (const auto& entrance : entrances) {
      for (const SupportPolicy& support : supports) {
        BoxProject p = *generated;
        p.entrance = entrance;
        p.support = support;
        p.containers[0].quantity = 3;  // leaves copies unplaced
        // One prepared project serves all twelve rules, so the test also covers decoding different
        // programs from the same prepared data.
        const auto prepared = prepare_box_project(p);
        ASSERT_TRUE(prepared.has_value());
        for (std::uint8_t rule = 0; rule < 12; ++rule) {
          const BoxProgram program = shuffled_program(p, rule, random);
          const auto decoded = decode_box_program(*prepared, BoxDecodeParameters{program, {}});
          ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
          const BoxResult expected = reference_decode(p, program);
          ASSERT_EQ(decoded->containers, expected.containers) << "seed " << seed << " rule " << int{rule};
          ASSERT_EQ(decoded->unplaced, expected.unplaced);
          ++compared;
        }
      }
    }
  }
  // Four scenarios, five entrances, three support rules and twelve placement rules make 720
  // layouts.
  EXPECT_EQ(compared, 4 * 5 * 3 * 12);
}

// A generated order of `copies` boxes of `types` types (its containers are
// replaced by each test).
std::expected<BoxProject, std::string> generated_order(BoxRandomPreset scenario, std::uint64_t copies,
                                                       std::uint64_t types, std::uint32_t seed) {
  RandomOptions options;
  options.scenario = scenario;
  options.item_count = copies;
  options.type_count = types;
  options.container = Dimensions{100, 100, 100};
  options.seed = seed;
  return generate_random_box_project(options);
}

// Decodes `base` under each entrance and support rule, with a shuffled
// program per placement rule, and compares every layout with the plain
// reference's; each decode uses between `least` and `most` containers.
void compare_with_reference(const BoxProject& base, std::initializer_list<std::optional<EntranceFace>> entrances,
                            std::initializer_list<SupportPolicy> supports, std::initializer_list<std::uint8_t> rules,
                            std::uint64_t random, std::size_t least, std::size_t most) {
  for (const auto& entrance : entrances) {
    for (const SupportPolicy& support : supports) {
      BoxProject p = base;
      p.entrance = entrance;
      p.support = support;
      const auto prepared = prepare_box_project(p);
      ASSERT_TRUE(prepared.has_value());
      for (const std::uint8_t rule : rules) {
        const BoxProgram program = shuffled_program(p, rule, random);
        const auto decoded = decode_box_program(*prepared, BoxDecodeParameters{program, {}});
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
        // The container limits confirm that the case reaches the load the test was built for; a
        // change in the generator could otherwise make it trivial.
        EXPECT_GE(decoded->containers.size(), least);
        EXPECT_LE(decoded->containers.size(), most);
        const BoxResult expected = reference_decode(p, program);
        ASSERT_EQ(decoded->containers, expected.containers) << "rule " << int{rule};
        ASSERT_EQ(decoded->unplaced, expected.unplaced);
      }
    }
  }
}

// Hundreds of copies of mixed sizes (one tiny type among them) in a single
// container: the decoder's dropped points, its record of blocked sizes per
// point, its grid of points searched best first (the container soon holds
// too many points for a plain scan) and, under full-base support, its
// points set aside until a box top carries them carry most of the search
// here, and must leave every placement as the plain reference makes it.
TEST(DecoderAgainstReference, OneContainerOfManyMixedBoxes) {
  auto generated = generated_order(BoxRandomPreset::Mixed, 260, 12, 3);
  ASSERT_TRUE(generated.has_value()) << generated.error();
  generated->items.push_back(BoxItem{"tiny", "Tiny", {3, 4, 5}, 40, 100, {BoxOrientation::Xyz, BoxOrientation::Zyx}});
  // One copy and a very high weight limit leave space as the only constraint, and all boxes share
  // one growing set of points.
  generated->containers = {ContainerType{"hold", {420, 260, 200}, 1, 1000000, 1000000000}};
  // With a single container first fit and best fit choose alike, so rules 6 and 11 differ from the
  // others only through their keys.
  compare_with_reference(*generated, {std::nullopt, EntranceFace::XMax, EntranceFace::YMin},
                         {SupportFullBase{}, SupportNone{}, SupportPartialBase{60}}, {0, 1, 2, 4, 6, 11},
                         0x51ed270b27a1f3c5ULL, 1, 1);
}

// Small parcels spread over several containers, some of which come to hold
// more points than a plain scan takes: best fit and first fit visit the
// same containers copy after copy, with their cached answers, lists and
// grids, and must still place every copy as the plain reference does.
TEST(DecoderAgainstReference, ManyContainersOfManyPoints) {
  auto generated = generated_order(BoxRandomPreset::SmallParcels, 300, 8, 7);
  ASSERT_TRUE(generated.has_value()) << generated.error();
  std::uint64_t volume = 0;
  for (const BoxItem& item : generated->items) {
    volume += item.quantity * item.dimensions.x * item.dimensions.y * item.dimensions.z;
  }
  // About a third of the copies fill one container.
  const auto side = static_cast<std::uint64_t>(std::cbrt(static_cast<double>(volume) / 3.0 * 1.2 / 2.0)) + 1;
  // The bay measures 2 x 1 x 1 sides and has 1.2 times a third of the total volume, the extra
  // allowing for gaps. For a total of 30,000,000 the cube root of 6,000,000 is about 181.7, so
  // side is 182 and the bay 364 x 182 x 182.
  generated->containers = {ContainerType{"bay", {2 * side, side, side}, 6, 1000000, 1000000000}};
  // Rules 0 and 4 are best fit and rule 8 is first fit, so both ways of visiting open containers
  // are compared while three to six bays are in use.
  compare_with_reference(*generated, {std::nullopt, EntranceFace::XMax}, {SupportFullBase{}, SupportNone{}}, {0, 4, 8},
                         0x2545f4914f6cdd1dULL, 3, 6);
}

}  // namespace
}  // namespace nesting
