// Tests of the contact decoder: the initial program, every program check,
// cancellation and deadline, sheet opening (availability, cost, reusable
// strip, material and grain), first placements in the corner and beside a
// neighbour, and decodes of generated convex and concave orders with quarter
// turns that the independent validator accepts; the pair-test memo's growth
// ending at a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "fixture.hpp"
#include "nesting_irregular/contact_decoder.hpp"
#include "nesting_irregular/result_validation.hpp"

namespace nesting {
namespace {

using namespace irregular_fixture;

const std::vector<OrientationSpec> kQuarterTurns{{0, 0}, {1, 90000}, {2, 180000}, {3, 270000}};

StockSheetType bare_stock(std::string id, std::uint64_t w, std::uint64_t h, std::uint64_t cost) {
  StockSheetType s = stock(std::move(id), w, h, cost);
  s.margins = Margins{};
  return s;
}

IrregularNestingProject squares(std::uint32_t count, std::int64_t side) {
  IrregularNestingProject p;
  p.id = "squares";
  p.stock = {bare_stock("S", 1000, 1000, 1)};
  p.parts = {part("sq", rectangle_ring(side, side), count, {{0, 0}})};
  return p;
}

struct Decoded {
  std::expected<EvaluatedIrregularLayout, IrregularDecodeError> layout;
};

std::expected<EvaluatedIrregularLayout, IrregularDecodeError> decode(const IrregularNestingProject& p) {
  IrregularContactRunParameters parameters;
  parameters.project = p;
  return decode_irregular_layout(parameters);
}

std::vector<Point> translations(const IrregularSheetLayout& sheet) {
  std::vector<Point> out;
  for (const PolygonPlacement& placement : sheet.placements) out.push_back(placement.translation);
  return out;
}

TEST(ContactDecoder, InitialProgramOrdersBySizeThenIds) {
  IrregularNestingProject p = project();
  p.stock.push_back(bare_stock("S-cheap", 900, 900, 1'500'000));
  const auto prepared = prepare_irregular_project(p);
  ASSERT_TRUE(prepared);
  const IrregularDecodeProgram program = initial_irregular_order(*prepared);
  // Instances: rect#1..3 (doubled area 60000), L#1..2 (doubled area 35000).
  EXPECT_EQ(program.order, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
  // rect: 0 degrees is 100 high, 90 degrees 300 high.
  EXPECT_EQ(program.orientation_orders[0], (std::vector<std::uint16_t>{1, 2}));
  // The L is 200 x 200 either way: by id.
  EXPECT_EQ(program.orientation_orders[3], (std::vector<std::uint16_t>{7, 8}));
  // S-small and S-cheap cost 1.5; S-small (300000) is smaller than S-cheap (810000).
  EXPECT_EQ(program.stock_order, (std::vector<std::uint64_t>{1, 2, 0}));
}

TEST(ContactDecoder, ProgramChecksCollectEveryMessage) {
  const IrregularNestingProject p = project();
  const auto prepared = prepare_irregular_project(p);
  ASSERT_TRUE(prepared);
  auto cache = build_candidate_geometry_cache(p, prepared->geometry());
  ASSERT_TRUE(cache);
  const IrregularDecodeProgram good = initial_irregular_order(*prepared);

  struct Case {
    IrregularDecodeProgram program;
    std::uint64_t candidate_budget;
    std::string message;
  };
  std::vector<Case> cases;
  {
    IrregularDecodeProgram bad = good;
    bad.order = {0, 1, 1, 3, 4};  // 2 missing: only the repeat is named
    cases.push_back({bad, 10, "invalid convex placement program: order repeats instance index 1"});
  }
  {
    IrregularDecodeProgram bad = good;
    bad.order = {0, 9};
    bad.orientation_orders[3] = {7, 7};
    bad.stock_order = {0, 0};
    cases.push_back({bad, 10,
                     "invalid convex placement program: order contains 2 entries, expected 5; "
                     "order references unknown instance index 9; "
                     "orientation order for L<&>#1 is not a permutation of allowed orientations; "
                     "stock order is not a permutation of stock type indices"});
  }
  {
    IrregularDecodeProgram bad = good;
    bad.orientation_orders.pop_back();
    bad.stock_order = {1, 0, 2};
    cases.push_back({bad, 10,
                     "invalid convex placement program: orientation order contains 4 entries, expected 5; "
                     "stock order contains 3 entries, expected 2; "
                     "stock order is not a permutation of stock type indices"});
  }
  cases.push_back({good, 0, "invalid convex placement program: candidate budget must be positive"});
  for (const Case& c : cases) {
    IrregularDecodeLimits limits;
    limits.candidate_budget = c.candidate_budget;
    const auto decoded = decode_irregular_order(*prepared, c.program, limits, *cache);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(describe(decoded.error()), c.message);
  }
}

TEST(ContactDecoder, CancelAndDeadline) {
  const auto cancel = std::make_shared<std::atomic<bool>>(true);
  IrregularContactRunParameters parameters;
  parameters.project = project();
  parameters.project.unit = "";  // would fail preparation: the flag is read first
  parameters.stop.flag = cancel;
  EXPECT_EQ(describe(decode_irregular_layout(parameters).error()), "irregular decode cancelled");

  const IrregularNestingProject p = project();
  const auto prepared = prepare_irregular_project(p);
  auto cache = build_candidate_geometry_cache(p, prepared->geometry());
  IrregularDecodeLimits limits;
  limits.stop.deadline = std::chrono::steady_clock::now();
  EXPECT_EQ(describe(decode_irregular_order(*prepared, initial_irregular_order(*prepared), limits, *cache).error()),
            "irregular decode budget exceeded");
  limits.stop.deadline.reset();
  limits.stop.flag = cancel;
  EXPECT_EQ(describe(decode_irregular_order(*prepared, initial_irregular_order(*prepared), limits, *cache).error()),
            "irregular decode cancelled");
}

TEST(ContactDecoder, FirstPartInTheCornerSecondBesideIt) {
  const auto decoded = decode(squares(3, 100));
  ASSERT_TRUE(decoded) << describe(decoded.error());
  const IrregularSolveResult& r = decoded->result;
  EXPECT_EQ(r.decoder, "irregular_contact_v1");
  ASSERT_EQ(r.sheets.size(), 1u);
  // Below and beside score alike; the smaller x decides.
  EXPECT_EQ(translations(r.sheets[0]), (std::vector<Point>{{0, 0}, {0, 100}, {0, 200}}));
  EXPECT_TRUE(r.validation.valid);
  EXPECT_EQ(decoded->diagnostics.parts_placed, 3u);
  EXPECT_EQ(decoded->diagnostics.sheets_opened, 1u);
  EXPECT_EQ(decoded->analysis.contacts.size(), 2u);
  EXPECT_EQ(decoded->program.order, (std::vector<std::uint64_t>{0, 1, 2}));
}

// Each 900 x 900 square takes a 1000 x 1000 sheet of its own.
TEST(ContactDecoder, StockAvailabilityAndTheStockRanOutError) {
  IrregularNestingProject p = squares(3, 900);
  p.stock[0].available_quantity = 2;
  const auto refused = decode(p);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IrregularDecodeError::Kind::StockExhausted);
  EXPECT_EQ(describe(refused.error()), "the available sheets ran out before all parts were placed (S: 2)");

  // Every stock type that would take the part and has run out is named.
  IrregularNestingProject two = squares(4, 900);
  two.stock[0].available_quantity = 2;
  two.stock.push_back(bare_stock("T", 1000, 1000, 5));
  two.stock.back().available_quantity = 1;
  const auto short_of_two = decode(two);
  ASSERT_FALSE(short_of_two);
  EXPECT_EQ(describe(short_of_two.error()),
            "the available sheets ran out before all parts were placed (S: 2, T: 1)");

  p.stock.push_back(bare_stock("T", 1000, 1000, 5));
  const auto decoded = decode(p);
  ASSERT_TRUE(decoded) << describe(decoded.error());
  ASSERT_EQ(decoded->result.sheets.size(), 3u);
  EXPECT_EQ(decoded->result.sheets[0].stock_type_id, "S");
  EXPECT_EQ(decoded->result.sheets[0].stock_instance_index, 0u);
  EXPECT_EQ(decoded->result.sheets[1].stock_type_id, "S");
  EXPECT_EQ(decoded->result.sheets[1].stock_instance_index, 1u);
  EXPECT_EQ(decoded->result.sheets[2].stock_type_id, "T");
  EXPECT_EQ(decoded->result.sheets[2].stock_instance_index, 0u);
}

TEST(ContactDecoder, EqualCostStockWithTheLargerStripOpensFirst) {
  IrregularNestingProject p = squares(1, 100);
  // Same cost; "A" sorts first in the stock order but leaves the smaller strip.
  p.stock = {bare_stock("A", 200, 200, 7), bare_stock("B", 300, 300, 7)};
  p.minimum_reusable_width = 10;
  p.minimum_reusable_height = 10;
  const auto decoded = decode(p);
  ASSERT_TRUE(decoded) << describe(decoded.error());
  EXPECT_EQ(decoded->program.stock_order, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(decoded->result.sheets[0].stock_type_id, "B");
}

TEST(ContactDecoder, MaterialAndTurnedGrainChooseTheStock) {
  IrregularNestingProject p = squares(1, 100);
  p.parts[0].geometry = rectangle_ring(100, 50);
  p.parts[0].allowed_orientations = {{1, 90000}};
  p.parts[0].grain_direction = GrainDirection::AlongWidth;
  StockSheetType width = bare_stock("W", 1000, 1000, 1);
  width.grain_direction = GrainDirection::AlongWidth;
  StockSheetType height = bare_stock("H", 1000, 1000, 9);
  height.grain_direction = GrainDirection::AlongHeight;
  p.stock = {width, height};
  auto decoded = decode(p);
  ASSERT_TRUE(decoded) << describe(decoded.error());
  EXPECT_EQ(decoded->result.sheets[0].stock_type_id, "H");  // the cheaper sheet has the wrong grain

  p.parts[0].grain_direction = GrainDirection::None;
  decoded = decode(p);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->result.sheets[0].stock_type_id, "W");

  p.parts[0].material_id = "steel";
  p.stock[1].material_id = "steel";
  decoded = decode(p);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->result.sheets[0].stock_type_id, "H");
}

// Two 10 x 10 squares on a 100 x 100 sheet. The second instance's points on
// the open sheet are the four inner-fit corners plus the no-fit polygon's
// vertex (10, 10) and its crossings (0, 10) and (10, 0) with the rectangle's
// sides; in (x, y) order the first are (0, 0), infeasible, and (0, 10).
TEST(ContactDecoder, CandidateBudgetTakesTheSmallestPoints) {
  IrregularNestingProject p = squares(2, 10);
  p.stock[0].width = 100;
  p.stock[0].height = 100;
  const auto prepared = prepare_irregular_project(p);
  ASSERT_TRUE(prepared);
  for (std::uint64_t budget : {1u, 2u, 20000u}) {
    auto cache = build_candidate_geometry_cache(p, prepared->geometry());
    ASSERT_TRUE(cache);
    IrregularDecodeLimits limits;
    limits.candidate_budget = budget;
    const auto decoded = decode_irregular_order(*prepared, initial_irregular_order(*prepared), limits, *cache);
    ASSERT_TRUE(decoded) << describe(decoded.error());
    const IrregularDecodeDiagnostics& d = decoded->diagnostics;
    // Counted before the budget cuts the list: 4 + (7 + 4) and 7.
    EXPECT_EQ(d.raw_candidate_poses, 15u);
    EXPECT_EQ(d.deduplicated_candidate_poses, 7u);
    EXPECT_EQ(d.nfp_cache_misses, 1u);
    if (budget == 1) {
      // Only (0, 0) is scored on the open sheet: a second sheet opens.
      ASSERT_EQ(decoded->result.sheets.size(), 2u);
      EXPECT_EQ(translations(decoded->result.sheets[1]), (std::vector<Point>{{0, 0}}));
    } else {
      ASSERT_EQ(decoded->result.sheets.size(), 1u);
      EXPECT_EQ(translations(decoded->result.sheets[0]), (std::vector<Point>{{0, 0}, {0, 10}}));
    }
  }
}

// A random convex polygon (hull of random points) or a concave comb/L shape.
PolygonGeometry random_shape(std::mt19937_64& rng, bool concave) {
  std::uniform_int_distribution<std::int64_t> size(20, 90);
  const std::int64_t w = size(rng), h = size(rng);
  if (concave) {
    const std::int64_t t = std::max<std::int64_t>(w / 3, 5), u = std::max<std::int64_t>(h / 3, 5);
    if (rng() % 2 == 0) return PolygonGeometry{{{0, 0}, {w, 0}, {w, u}, {t, u}, {t, h}, {0, h}}, {}};
    return PolygonGeometry{{{0, 0}, {w, 0}, {w, h}, {w - t, h}, {w - t, u}, {t, u}, {t, h}, {0, h}}, {}};
  }
  std::uniform_int_distribution<std::int64_t> cut(1, 10);
  return PolygonGeometry{{{cut(rng), 0}, {w - cut(rng), 0}, {w, cut(rng)}, {w, h - cut(rng)}, {w - cut(rng), h},
                          {cut(rng), h}, {0, h - cut(rng)}, {0, cut(rng)}},
                         {}};
}

IrregularNestingProject generated(std::uint64_t seed, std::size_t types, std::uint64_t clearance) {
  std::mt19937_64 rng(seed);
  IrregularNestingProject p;
  p.id = "generated-" + std::to_string(seed);
  p.kerf = clearance;
  p.item_boundary_clearance = clearance;
  p.minimum_reusable_width = 50;
  p.minimum_reusable_height = 50;
  p.stock = {stock("big", 600, 400, 3'000'000), stock("small", 300, 300, 1'000'000)};
  for (std::size_t i = 0; i < types; ++i) {
    IrregularPartType t = part("p" + std::to_string(i), random_shape(rng, i % 3 == 0), 1 + rng() % 4, kQuarterTurns);
    if (i % 4 == 1) t.allowed_orientations = {{0, 0}, {2, 180000}};
    p.parts.push_back(std::move(t));
  }
  return p;
}

TEST(ContactDecoder, GeneratedConvexAndConcaveOrdersDecodeToValidLayouts) {
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    const IrregularNestingProject p = generated(seed, 12, seed % 3);
    const auto decoded = decode(p);
    ASSERT_TRUE(decoded) << seed << ": " << describe(decoded.error());
    const ValidationReport report = validate_irregular_result(p, decoded->result);
    EXPECT_TRUE(report.valid) << seed << ": " << (report.errors.empty() ? "" : report.errors.front());
    std::uint64_t requested = 0;
    for (const IrregularPartType& t : p.parts) requested += t.quantity;
    EXPECT_EQ(decoded->result.metrics.placed_part_count, requested);
    EXPECT_EQ(decoded->diagnostics.parts_placed, requested);
    EXPECT_GT(decoded->diagnostics.nfp_cache_misses, 0u) << seed;
    EXPECT_GT(decoded->diagnostics.contact_cache_misses, 0u) << seed;
    EXPECT_EQ(decoded->diagnostics.exact_collision_pairs, decoded->diagnostics.broad_phase_pairs);
    // Deterministic: the same project decodes to the same layout.
    const auto again = decode(p);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->result, decoded->result);
    EXPECT_EQ(again->analysis, decoded->analysis);
  }
}

// Tight budgets still give a valid layout, and a caller's cache serves many
// decodes of different programs.
TEST(ContactDecoder, TightBudgetsAndASharedCache) {
  const IrregularNestingProject p = generated(11, 8, 2);
  const auto prepared = prepare_irregular_project(p);
  ASSERT_TRUE(prepared);
  auto cache = build_candidate_geometry_cache(p, prepared->geometry());
  ASSERT_TRUE(cache);
  IrregularDecodeProgram program = initial_irregular_order(*prepared);
  for (std::uint64_t budget : {1u, 4u, 50u}) {
    IrregularDecodeLimits limits;
    limits.candidate_budget = budget;
    limits.intersection_budget = 0;
    const auto decoded = decode_irregular_order(*prepared, program, limits, *cache);
    ASSERT_TRUE(decoded) << budget << ": " << describe(decoded.error());
    EXPECT_TRUE(validate_irregular_result(p, decoded->result).valid);
    std::reverse(program.order.begin(), program.order.end());
  }
  EXPECT_GT(cache->nfp_cache_hits(), 0u);
}

}  // namespace
}  // namespace nesting

#include "crossings.hpp"

namespace nesting::irregular_detail {
namespace {

TEST(ContactDecoderCrossings, OnlyLatticePointsOnTheClosedRectangle) {
  const InnerFitEntry fit{true, 1, 0, 3, 10};
  std::vector<Point> out;
  // (0,0)-(3,2) meets x = 1 at y = 2/3 (dropped) and x = 3 at (3, 2).
  ASSERT_TRUE(boundary_crossings({0, 0}, {3, 2}, fit, out));
  // y = 0 is met at (0, 0), left of the rectangle.
  EXPECT_EQ(out, (std::vector<Point>{{3, 2}}));
  out.clear();
  ASSERT_TRUE(boundary_crossings({0, 5}, {4, 5}, fit, out));  // horizontal: only the vertical sides
  EXPECT_EQ(out, (std::vector<Point>{{1, 5}, {3, 5}}));
  out.clear();
  ASSERT_TRUE(boundary_crossings({2, -5}, {2, 20}, fit, out));  // vertical: only the horizontal sides
  EXPECT_EQ(out, (std::vector<Point>{{2, 0}, {2, 10}}));
}

TEST(ContactDecoderCrossings, EdgePairs) {
  struct Case {
    Point p, p2, q, q2;
    std::optional<Point> expected;
  };
  const std::vector<Case> cases{
      {{0, 0}, {4, 4}, {0, 4}, {4, 0}, Point{2, 2}},
      {{0, 0}, {3, 3}, {0, 1}, {3, 0}, std::nullopt},  // crosses at (0.75, 0.75)
      {{0, 0}, {4, 0}, {2, 0}, {6, 0}, std::nullopt},  // collinear overlap
      {{0, 0}, {4, 0}, {4, 0}, {4, 5}, Point{4, 0}},   // shared endpoint
      {{0, 0}, {4, 0}, {5, -1}, {5, 1}, std::nullopt},  // misses
  };
  for (const Case& c : cases) {
    const auto crossing = edge_crossing(c.p, c.p2, c.q, c.q2);
    ASSERT_TRUE(crossing);
    EXPECT_EQ(*crossing, c.expected) << c.q.x << "," << c.q.y;
  }
}

}  // namespace
}  // namespace nesting::irregular_detail

#include "pair_test_memo.hpp"

namespace nesting::irregular_detail {
namespace {

PairTestKey memo_key(std::int64_t k) { return PairTestKey{k % 3, k % 5, 0, 1, k, -k}; }

// Fills a memo with `n` outcomes (every third one blocked) while `stop`
// may cut a grow short.
template <class Stop>
std::size_t fill_memo(PairTestMemo& memo, std::int64_t n, Stop&& stop) {
  std::size_t cut = 0;
  for (std::int64_t k = 0; k < n; ++k)
    if (!memo.insert(memo_key(k), k % 3 != 0, stop)) ++cut;
  return cut;
}

// The table grows from 16384 to 32768 slots while the 8193rd outcome goes
// in, moving 8192 kept ones: two strides of moving between questions to the
// stop. A stop that answers true at its first question ends the grow after
// one stride; the outcomes moved and the new one stay right, the rest are
// forgotten, never answered wrongly.
TEST(ContactDecoderPairTestMemo, GrowthAsksTheStopBetweenStridesAndEndsAtIt) {
  constexpr std::int64_t kGrown = 8193;
  static_assert(kGrown - 1 == 2 * kPairTestMemoStopStride);
  struct Case {
    std::uint64_t stop_at_question;  // 0: never
    std::size_t questions;
    std::size_t kept;
    std::size_t cut;
  };
  for (const Case c : {Case{0, 1, kGrown, 0}, Case{1, 1, kPairTestMemoStopStride + 1, 1}}) {
    PairTestMemo memo;
    std::uint64_t questions = 0;
    const auto stop = [&] { return ++questions == c.stop_at_question; };
    EXPECT_EQ(fill_memo(memo, kGrown, stop), c.cut) << c.stop_at_question;
    EXPECT_EQ(questions, c.questions) << c.stop_at_question;
    EXPECT_EQ(memo.size(), c.kept) << c.stop_at_question;
    std::size_t found = 0;
    for (std::int64_t k = 0; k < kGrown; ++k) {
      const std::optional<bool> known = memo.find(memo_key(k));
      if (!known) continue;
      ++found;
      EXPECT_EQ(*known, k % 3 != 0) << k;
    }
    EXPECT_EQ(found, c.kept) << c.stop_at_question;
    EXPECT_EQ(memo.find(memo_key(kGrown - 1)), std::optional<bool>{(kGrown - 1) % 3 != 0});
    EXPECT_FALSE(memo.find(memo_key(kGrown)));
  }
}

// A memo at its limit drops everything before keeping the next outcome and
// keeps answering from the fresh table.
TEST(ContactDecoderPairTestMemo, DropsEverythingAtItsLimit) {
  PairTestMemo memo;
  const auto never = [] { return false; };
  const auto limit = static_cast<std::int64_t>(kPairTestMemoLimit);
  EXPECT_EQ(fill_memo(memo, limit, never), 0u);
  EXPECT_EQ(memo.size(), kPairTestMemoLimit);
  EXPECT_EQ(memo.find(memo_key(limit - 1)), std::optional<bool>{(limit - 1) % 3 != 0});
  ASSERT_TRUE(memo.insert(memo_key(limit), false, never));
  EXPECT_EQ(memo.size(), 1u);
  EXPECT_FALSE(memo.find(memo_key(0)));
  EXPECT_EQ(memo.find(memo_key(limit)), std::optional<bool>{false});
}

}  // namespace
}  // namespace nesting::irregular_detail
