// The decoder driver: stock orders, packing programs, directive ranks, the
// sheet-opening rule, the error paths of a decode and whole decodes.
#include <gtest/gtest.h>

#include "decoder_test_support.hpp"
#include "nesting_core/budget.hpp"

namespace nesting {
namespace {

using namespace testing_support;

// The loops below run each shared rule over this table, so a decoder kind missing here would go
// untested by them. A kind's own behaviour, where it differs, is selected inside the loop.
constexpr DecoderKind kAllKinds[] = {DecoderKind::MaxRectsBssf, DecoderKind::SkylineBottomLeft,
                                     DecoderKind::GuillotineBssf};

// Whole message vectors are compared, so their order counts as well as their text: the length
// mismatch first, then faults in the order the entries are walked, then omitted indexes.
TEST(Driver, StockOrderMessages) {
  struct Case {
    std::uint64_t count;
    StockOrder order;
    std::vector<std::string> messages;
  };
  // For two stock types and order {5, 0, 0}: the length is 3, not 2; 5 is out of range; the first
  // 0 is accepted and the second is a repeat; index 1 was never seen. A wrong length does not end
  // the check. An empty order is right when there is no stock.
  const std::vector<Case> cases = {
      {2, {1, 0}, {}},
      {2,
       {5, 0, 0},
       {"stock order contains 3 entries, expected 2", "stock order references invalid index 5",
        "stock order repeats index 0", "stock order omits index 1"}},
      {3, {2, 0}, {"stock order contains 2 entries, expected 3", "stock order omits index 1"}},
      {1, {}, {"stock order contains 0 entries, expected 1", "stock order omits index 0"}},
      {2, {1, 1}, {"stock order repeats index 1", "stock order omits index 0"}},
      {0, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(check_stock_order(c.count, c.order), c.messages);
}

// Gives one upright entry per instance in expansion order. Tests pick entries by index, so they
// depend on parts expanding in the order listed, with the copies of a part next to each other.
std::vector<ProgramEntry> program_of(const NestingProjectWire& proj) {
  std::vector<ProgramEntry> program;
  for (const PartInstance& inst : expand_part_instances(proj)) program.push_back(ProgramEntry{inst, false});
  return program;
}

TEST(Driver, PackingProgramMessages) {
  const NestingProjectWire proj = project({stock("s", 100, 100)}, {part("a", 10, 10, 3), part("r", 20, 10, 1, true)});
  const std::vector<ProgramEntry> base = program_of(proj);  // a#1 a#2 a#3 r#1
  // The copy differs from a#1 only in its id, so the unknown-instance message can come only from
  // the id lookup. It keeps a's ban on rotation, which the last case uses.
  PartInstance stranger = base[0].instance;
  stranger.id = "zz#1";
  struct Case {
    const char* name;
    std::vector<ProgramEntry> program;
    std::vector<std::string> messages;
  };
  // Messages follow the program entry by entry, and missing instances come last in expansion
  // order. In the last case the length is right, so there is no count message; the first zz#1 is
  // unknown and also refused its turn, the second is unknown and also a duplicate, and a#1 and a#2
  // are then missing.
  const std::vector<Case> cases = {
      {"duplicate and missing, same length",
       {base[0], base[1], base[1], base[3]},
       {"duplicate part instance a#2", "missing part instance a#3"}},
      {"duplicate and missing, shorter",
       {base[0], base[0], base[3]},
       {"program contains 3 parts, expected 4", "duplicate part instance a#1", "missing part instance a#2",
        "missing part instance a#3"}},
      {"unknown instance",
       {base[0], base[1], base[2], base[3], ProgramEntry{stranger, false}},
       {"program contains 5 parts, expected 4", "unknown part instance zz#1"}},
      {"rotation refused",
       {ProgramEntry{base[0].instance, true}, base[1], base[2], ProgramEntry{base[3].instance, true}},
       {"part instance a#1 cannot be rotated"}},
      {"unknown twice, and rotated",
       {ProgramEntry{stranger, true}, ProgramEntry{stranger, false}, base[2], base[3]},
       {"unknown part instance zz#1", "part instance zz#1 cannot be rotated", "unknown part instance zz#1",
        "duplicate part instance zz#1", "missing part instance a#1", "missing part instance a#2"}},
  };
  for (const Case& c : cases) {
    auto r = resolve_packing_program(proj, c.program, {});
    // Must be an ASSERT: the next lines read the error, which exists only when the call failed.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, DecoderError::Kind::InvalidPackingProgram) << c.name;
    EXPECT_EQ(r.error().messages, c.messages) << c.name;
  }
}

TEST(Driver, PackingProgramBecomesItems) {
  const NestingProjectWire proj = project({stock("s", 100, 100)}, {part("a", 10, 10, 2), part("r", 20, 10, 1, true)});
  std::vector<ProgramEntry> program = program_of(proj);
  // The program becomes r#1, a#2, a#1. The items must keep this order rather than return to
  // expansion order.
  std::swap(program[0], program[2]);
  program[0].rotated = true;  // r#1
  // Directives are keyed by instance id, not by program position. Only a#2 has an entry, so a#1
  // has to come out with NoDirective.
  DirectiveMap directives{{"a#2", PreferSheet{3}}};
  auto items = resolve_packing_program(proj, program, directives);
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].instance.id, "r#1");
  EXPECT_EQ((*items)[0].rotation, RotationChoice::Rotated);
  EXPECT_EQ((*items)[1].rotation, RotationChoice::Upright);
  EXPECT_EQ((*items)[1].directive, PlacementDirective(PreferSheet{3}));
  EXPECT_EQ((*items)[2].directive, PlacementDirective(NoDirective{}));
}

// Both inputs are wrong in the first call, yet only the stock order messages are expected, so the
// program is not reported on until the stock order passes. The second call repairs the order and
// the empty program then shows.
TEST(Driver, OrderedDecodeChecksStockOrderBeforeProgram) {
  const NestingProjectWire proj = project({stock("s", 100, 100), stock("t", 50, 50)}, {part("a", 10, 10, 2)});
  auto r = decode_rectangles_ordered(proj, DecoderKind::MaxRectsBssf, {}, {5, 0, 0}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(describe(r.error()),
            "invalid packing program: stock order contains 3 entries, expected 2; stock order references invalid "
            "index 5; stock order repeats index 0; stock order omits index 1");
  r = decode_rectangles_ordered(proj, DecoderKind::MaxRectsBssf, {}, {1, 0}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().messages.front(), "program contains 0 parts, expected 2");
}

TEST(Driver, DirectiveRanks) {
  // The anchor covers x from 100 to 150 and y from 100 to 140; the adjacency cases below are
  // measured from these edges.
  Placement anchor;
  anchor.part_instance_id = "a#1";
  anchor.x = 100;
  anchor.y = 100;
  anchor.width = 50;
  anchor.height = 40;
  const std::vector<Placement> placed = {anchor};
  struct Case {
    const char* name;
    PlacementDirective directive;
    std::uint64_t sheet, x, y, w, h, kerf;
    std::uint8_t rank;
  };
  // Rank 0 means the directive is met, 1 that it is missed, and 2 that the target sheet is another
  // one or the anchor is not among the placements. With kerf 3, a left edge at 153 leaves a gap of
  // 3 and still counts as touching, while 154 leaves 4 and does not. Spans must also overlap on
  // the other axis: x from 150 to 170 meets the anchor only at its corner, so it ranks 1.
  const std::vector<Case> cases = {
      {"none", NoDirective{}, 4, 7, 7, 1, 1, 0, 0},
      {"prefer this sheet", PreferSheet{0}, 0, 7, 7, 1, 1, 0, 0},
      {"prefer another sheet", PreferSheet{9}, 0, 7, 7, 1, 1, 0, 1},
      {"target exact", TargetPosition{0, 7, 8}, 0, 7, 8, 1, 1, 0, 0},
      {"target off by one", TargetPosition{0, 7, 8}, 0, 8, 8, 1, 1, 0, 1},
      {"target on another sheet", TargetPosition{1, 7, 8}, 0, 7, 8, 1, 1, 0, 2},
      {"anchor absent", AdjacentTo{"b#1", AdjacencySide::AfterX}, 0, 150, 100, 10, 10, 0, 2},
      {"after x touching", AdjacentTo{"a#1", AdjacencySide::AfterX}, 0, 150, 100, 10, 10, 0, 0},
      {"after x within kerf", AdjacentTo{"a#1", AdjacencySide::AfterX}, 0, 153, 100, 10, 10, 3, 0},
      {"after x beyond kerf", AdjacentTo{"a#1", AdjacencySide::AfterX}, 0, 154, 100, 10, 10, 3, 1},
      {"after x without vertical overlap", AdjacentTo{"a#1", AdjacencySide::AfterX}, 0, 150, 140, 10, 10, 0, 1},
      {"before x touching", AdjacentTo{"a#1", AdjacencySide::BeforeX}, 0, 90, 130, 10, 20, 0, 0},
      {"before y touching", AdjacentTo{"a#1", AdjacencySide::BeforeY}, 0, 140, 90, 20, 10, 0, 0},
      {"before y only at a corner", AdjacentTo{"a#1", AdjacencySide::BeforeY}, 0, 150, 90, 20, 10, 0, 1},
      {"after y touching", AdjacentTo{"a#1", AdjacencySide::AfterY}, 0, 100, 140, 5, 5, 0, 0},
      {"after y on the wrong side", AdjacentTo{"a#1", AdjacencySide::AfterY}, 0, 100, 60, 5, 40, 0, 1},
  };
  // The candidate is passed as plain numbers, so a rank depends only on the rectangle, its sheet,
  // the kerf and what is already placed, with no decoder involved.
  for (const Case& c : cases) {
    EXPECT_EQ(directive_rank(c.directive, c.sheet, placed, c.x, c.y, c.w, c.h, c.kerf), c.rank) << c.name;
  }
}

// The stock type id of the single sheet opened for one part.
std::string opened_stock(const NestingProjectWire& proj, const std::optional<StockOrder>& order = std::nullopt) {
  // A single decoder kind is enough here because the choice of sheet to open belongs to the shared
  // driver.
  auto r = decode_maxrects_bssf(proj, ordered_part_instances(proj), order);
  // An ASSERT cannot be used in a function that returns a value, so a failure is recorded and
  // execution goes on. The streamed text is evaluated only on failure, when there is an error to
  // read.
  EXPECT_TRUE(r.has_value()) << describe(r.error());
  // The result is tested again because the EXPECT above does not stop the helper.
  return r.has_value() && !r->sheets.empty() ? r->sheets[0].stock_type_id : std::string();
}

// The part is 50 x 50 throughout, so a stock type qualifies only if both usable sides are at least
// 50. Among those that qualify, the rule compares cost, then area, then id, unless a stock order
// overrides it.
TEST(Driver, OpeningRule) {
  auto priced = [](std::string id, std::uint64_t w, std::uint64_t h, std::uint64_t cost) {
    StockSheetType s = stock(std::move(id), w, h);
    s.cost_micros = cost;
    return s;
  };
  const PartType p = part("a", 50, 50);
  // All costs 0: the smallest sheet that takes the part.
  EXPECT_EQ(opened_stock(project({stock("big", 200, 200), stock("small", 60, 60), stock("tiny", 40, 40)}, {p})),
            "small");
  // Cost 0 competes with its area (3600) against real costs.
  EXPECT_EQ(opened_stock(project({priced("cheap", 200, 200, 1000), stock("free", 60, 60)}, {p})), "cheap");
  EXPECT_EQ(opened_stock(project({priced("dear", 200, 200, 5000), stock("free", 60, 60)}, {p})), "free");
  // Equal cost and area: id bytes, then position.
  EXPECT_EQ(opened_stock(project({stock("b", 60, 60), stock("a", 60, 60)}, {p})), "a");
  // With a stock order the earliest fitting entry wins whatever its cost.
  const NestingProjectWire ordered = project({priced("x", 60, 60, 10), priced("y", 500, 500, 99999), stock("z", 10, 10)}, {p});
  // Entry 2 is z, too small at 10 x 10, so the search moves on to y. It is taken at 99999 although
  // x would cost 10.
  EXPECT_EQ(opened_stock(ordered, StockOrder{2, 1, 0}), "y");
  EXPECT_EQ(opened_stock(ordered, StockOrder{0, 1, 2}), "x");
  // Margins shrink the usable area; a stock type used up is passed over.
  StockSheetType margined = stock("m", 60, 60);
  // 60 - 6 - 5 = 49, one short of the part's 50. Without the margins m would win, its area of 3600
  // being under the 4900 of n.
  margined.margins = Margins{6, 5, 0, 0};  // usable width 49
  EXPECT_EQ(opened_stock(project({margined, stock("n", 70, 70)}, {p})), "n");
}

TEST(Driver, RemnantAndMaterialCopiedToSheets) {
  StockSheetType s = stock("rem", 100, 100);
  s.material_id = "oak";
  s.source_remnant_id = "R-7";
  // Two parts of 60 need 120 on either axis, more than the sheet's 100, so the second part has to
  // open a second sheet.
  PartType p = part("a", 60, 60, 2);
  p.material_id = "oak";
  auto r = decode_rectangles(project({s}, {p}), DecoderKind::MaxRectsBssf);
  ASSERT_TRUE(r.has_value()) << describe(r.error());
  ASSERT_EQ(r->sheets.size(), 2u);
  // The second sheet is the one checked, since copying the stock data only to the first would
  // otherwise go unnoticed. Both indexes count from 0 and agree here because there is just one
  // stock type.
  EXPECT_EQ(r->sheets[1].sheet_index, 1u);
  EXPECT_EQ(r->sheets[1].stock_instance_index, 1u);
  EXPECT_EQ(r->sheets[1].material_id, std::optional<std::string>("oak"));
  EXPECT_EQ(r->sheets[1].source_remnant_id, std::optional<std::string>("R-7"));
}

TEST(Driver, DecodeErrors) {
  auto limited = stock("one", 100, 100);
  // Two parts of 80 cannot share a side of 100, so p#2 needs a second sheet that this limit
  // denies.
  limited.available_quantity = 1;
  // Carries two independent faults, a blank id and a part larger than the stock, to show that
  // validation collects both and joins them with a semicolon.
  NestingProjectWire invalid = project({stock("s", 10, 10)}, {part("a", 20, 20)});
  invalid.id = " ";
  struct Case {
    const char* name;
    NestingProjectWire project;
    std::string display;
  };
  // The third argument of project is the kerf, which is added to the usable size. With kU64Max -
  // 99, the width gives 100 + kU64Max - 99 = kU64Max + 1 and overflows. With kU64Max - 999 the
  // width still fits, and it is the height of 1000 that goes one past the limit.
  const std::vector<Case> cases = {
      {"available quantity used up", project({limited}, {part("p", 80, 80, 2)}),
       "part p#2 cannot be placed on available stock"},
      {"expanding width overflows", project({stock("s", 100, 1000)}, {part("a", 10, 10)}, kU64Max - 99),
       "integer overflow while expanding stock s width"},
      {"expanding height overflows", project({stock("s", 100, 1000)}, {part("a", 10, 10)}, kU64Max - 999),
       "integer overflow while expanding stock s height"},
      {"invalid project", invalid,
       "invalid project: project id must not be empty; part a cannot fit any available stock sheet"},
  };
  for (const Case& c : cases) {
    // The same text is expected from each decoder, so these errors must not depend on the packing
    // method.
    for (DecoderKind kind : kAllKinds) {
      auto r = decode_rectangles(c.project, kind);
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(describe(r.error()), c.display) << c.name << " " << decoder_id(kind);
    }
  }
}

// A quantity near the 32-bit limit must be refused before any instance is
// expanded; expanding four billion instances would exhaust memory.
TEST(Driver, HugeQuantityIsRefusedBeforeExpansion) {
  // The quantity is the largest 32-bit value, so it is still representable in the part and only
  // the instance limit can refuse it.
  const NestingProjectWire proj = project({stock("s", 100, 100)}, {part("a", 10, 10, 4294967295u)});
  for (DecoderKind kind : kAllKinds) {
    auto r = decode_rectangles(proj, kind);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, DecoderError::Kind::InvalidProject);
    EXPECT_NE(describe(r.error()).find("more than the limit of 1000000"), std::string::npos);
    // The program is empty, which alone would give InvalidPackingProgram. Getting InvalidProject
    // shows that the project is checked before the program is compared with the expanded
    // instances.
    auto ordered = decode_rectangles_ordered(proj, kind, {}, {0}, {});
    ASSERT_FALSE(ordered.has_value());
    EXPECT_EQ(ordered.error().kind, DecoderError::Kind::InvalidProject);
  }
}

TEST(Driver, StopBeforeTheFirstPart) {
  const NestingProjectWire proj = project({stock("s", 100, 100)}, {part("a", 10, 10, 3)});
  for (DecoderKind kind : kAllKinds) {
    // The flag is already set when the decode begins. The scope ends with each loop pass, so a
    // budget does not reach the next decoder.
    StopBudgetScope scope(std::make_shared<std::atomic<bool>>(true));
    auto r = decode_rectangles(proj, kind);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(describe(r.error()), "invalid packing program: decoder stopped before completion");
  }
  for (DecoderKind kind : kAllKinds) {
    // No flag this time, only a deadline that has been reached by the time the decoder looks at
    // the clock.
    StopBudgetScope scope(nullptr, BudgetClock::now());
    EXPECT_FALSE(decode_rectangles(proj, kind).has_value());
  }
  // With the scopes gone the same project decodes, so a budget must not outlast its scope.
  for (DecoderKind kind : kAllKinds) EXPECT_TRUE(decode_rectangles(proj, kind).has_value());
}

TEST(Driver, PreferSheetDirective) {
  // Two sheets of 100 x 100: a big part fills most of each; the small part
  // fits tighter on sheet 0 but is directed to sheet 1.
  const NestingProjectWire proj =
      project({stock("s", 100, 100)}, {part("big", 100, 70, 1), part("mid", 100, 80, 1), part("small", 100, 20, 1)});
  std::vector<ProgramEntry> program;
  // This order decides the layout: mid leaves a strip 20 high on sheet 0, big needs 70 and opens
  // sheet 1, leaving 30, and small, 20 high, can then go on either.
  for (const char* id : {"mid#1", "big#1", "small#1"}) {
    for (const PartInstance& inst : expand_part_instances(proj)) {
      if (inst.id == id) program.push_back(ProgramEntry{inst, false});
    }
  }
  for (DecoderKind kind : kAllKinds) {
    auto plain = decode_rectangles_ordered(proj, kind, program, {0}, {});
    ASSERT_TRUE(plain.has_value()) << describe(plain.error());
    ASSERT_EQ(plain->sheets.size(), 2u);
    // The free-list decoders fit small exactly beside mid on sheet 0; the
    // skyline prefers the nearer far edge on sheet 1.
    const std::uint64_t plain_sheet = kind == DecoderKind::SkylineBottomLeft ? 1 : 0;
    // Three parts on two sheets, so the sheet holding two is the one small chose. On sheet 0 it
    // would end at 80 + 20 = 100, on sheet 1 at 70 + 20 = 90.
    EXPECT_EQ(plain->sheets[plain_sheet].placements.size(), 2u) << decoder_id(kind);

    // The directive names the sheet that the plain run did not choose, so a decoder that ignored
    // it would fail.
    const std::uint64_t other = 1 - plain_sheet;
    auto directed = decode_rectangles_ordered(proj, kind, program, {0}, {{"small#1", PreferSheet{other}}});
    ASSERT_TRUE(directed.has_value()) << describe(directed.error());
    ASSERT_EQ(directed->sheets.size(), 2u);
    EXPECT_EQ(directed->sheets[other].placements.size(), 2u) << decoder_id(kind);

    // A sheet that does not exist: rank 1 everywhere, the plain choice stands.
    auto nowhere = decode_rectangles_ordered(proj, kind, program, {0}, {{"small#1", PreferSheet{7}}});
    ASSERT_TRUE(nowhere.has_value());
    // A directive that cannot be met must neither fail the decode nor disturb the choice, so the
    // sheets are compared whole.
    EXPECT_EQ(nowhere->sheets, plain->sheets);
  }
}

// The program by position gives the id-keyed decode's result, layouts and
// messages alike, with rotations and every kind of directive.
TEST(Driver, ProgramByPositionMatchesTheProgramById) {
  NestingProjectWire proj = project({stock("s", 100, 100), stock("t", 80, 60)},
                                    {part("a", 30, 20, 4, true), part("b", 50, 40, 3, false), part("c", 10, 60, 3, true)});
  proj.kerf = 2;
  auto prepared = prepare_nesting_project(proj);
  ASSERT_TRUE(prepared);
  // Positions follow expansion order: a takes 0 to 3, b takes 4 to 6 and c takes 7 to 9, ten in
  // all. The literal positions below rely on these quantities.
  const std::vector<PartInstance>& instances = prepared->instances();
  const std::uint32_t n = static_cast<std::uint32_t>(instances.size());
  std::vector<ProgramPosition> reversed;
  // The test and decrement in one step lets an unsigned counter run from 9 down to 0 without
  // wrapping. Turned are the even positions whose part may rotate: 8, 2 and 0.
  for (std::uint32_t i = n; i-- > 0;) reversed.push_back(ProgramPosition{i, instances[i].rotation_allowed && i % 2 == 0});
  std::vector<PlacementDirective> directed(n, NoDirective{});
  directed[0] = PreferSheet{1};
  directed[3] = TargetPosition{0, 40, 40};
  // Position 5 is adjacent to position 4, but the reversed program lists 5 first, so its anchor
  // has not been placed when its turn comes.
  directed[5] = AdjacentTo{instances[4].id, AdjacencySide::AfterX};
  std::vector<ProgramPosition> repeated = reversed;
  // The program begins 9, 8, 7, so this lists 9 twice and drops 8 while the length stays right.
  repeated[1] = repeated[0];
  std::vector<ProgramPosition> forbidden = reversed;
  // Clears the turn on the other entries too, leaving position 4 as the single fault.
  for (ProgramPosition& e : forbidden) e.rotated = e.position == 4;  // b may not turn
  struct Case {
    const char* name;
    std::vector<ProgramPosition> program;
    StockOrder stock_order;
    std::vector<PlacementDirective> directives;
    bool decodes;
  };
  const Case cases[] = {
      {"plain", reversed, {0, 1}, {}, true},
      {"directed", reversed, {1, 0}, directed, true},
      {"repeated position", repeated, {0, 1}, {}, false},
      {"forbidden turn", forbidden, {0, 1}, directed, false},
      {"bad stock order", reversed, {0, 0}, {}, false},
      {"short program", {reversed.begin(), reversed.end() - 1}, {0, 1}, {}, false},
  };
  for (const Case& c : cases) {
    std::vector<ProgramEntry> entries;
    for (const ProgramPosition& e : c.program) entries.push_back(ProgramEntry{instances[e.position], e.rotated});
    DirectiveMap by_id;
    // The by-position form has either no directives or one per instance, indexed by instance
    // position and not by program order. NoDirective entries are left out of the map because an
    // absent id means the same.
    for (std::size_t p = 0; p < c.directives.size(); ++p)
      if (!std::holds_alternative<NoDirective>(c.directives[p])) by_id.emplace(instances[p].id, c.directives[p]);
    for (DecoderKind kind : kAllKinds) {
      const DecodeResult by_position = decode_rectangles_by_position(*prepared, kind, c.program, c.stock_order, c.directives);
      const DecodeResult by_entry = decode_rectangles_ordered(*prepared, kind, entries, c.stock_order, by_id);
      // The expected outcome is checked before the two forms are compared; otherwise two decodes
      // that both failed by mistake would count as a match.
      ASSERT_EQ(by_entry.has_value(), c.decodes) << c.name << ", " << decoder_id(kind);
      ASSERT_EQ(by_position.has_value(), by_entry.has_value()) << c.name << ", " << decoder_id(kind);
      if (by_entry) {
        // Compares the complete layouts, not just the placements.
        EXPECT_EQ(*by_position, *by_entry) << c.name << ", " << decoder_id(kind);
      } else {
        EXPECT_EQ(describe(by_position.error()), describe(by_entry.error())) << c.name << ", " << decoder_id(kind);
      }
    }
  }
}

TEST(Driver, EqualCandidatesGoToTheEarlierSheet) {
  // a#1 and a#2 each open a sheet and leave equal room; b#1 fits both alike.
  const NestingProjectWire proj = project({stock("s", 100, 100)}, {part("a", 100, 60, 2), part("b", 50, 20)});
  for (DecoderKind kind : kAllKinds) {
    auto r = decode_rectangles(proj, kind);
    ASSERT_TRUE(r.has_value()) << describe(r.error());
    ASSERT_EQ(r->sheets.size(), 2u);
    EXPECT_EQ(r->sheets[0].placements.size(), 2u) << decoder_id(kind);
    // Placements are kept in the order they were made, so b#1 follows a#1.
    EXPECT_EQ(r->sheets[0].placements[1].part_instance_id, "b#1") << decoder_id(kind);
  }
}

TEST(Driver, AdjacentDirectiveFollowsTheAnchor) {
  // a#1 at the corner; b#1 asked to sit below it rather than beside it.
  const NestingProjectWire proj = project({stock("s", 100, 100)}, {part("a", 40, 40), part("b", 30, 30)});
  std::vector<ProgramEntry> program = program_of(proj);
  for (DecoderKind kind : kAllKinds) {
    auto r = decode_rectangles_ordered(proj, kind, program, {0}, {{"b#1", AdjacentTo{"a#1", AdjacencySide::AfterY}}});
    ASSERT_TRUE(r.has_value()) << describe(r.error());
    const auto& pl = r->sheets[0].placements;
    // The anchor covers 0 to 40 on both axes. Rank 0 needs y at exactly 40 with no kerf, and a
    // left edge under 40 so that the two overlap horizontally.
    EXPECT_EQ(pl[1].y, 40u) << decoder_id(kind);
    EXPECT_LT(pl[1].x, 40u) << decoder_id(kind);
  }
}

TEST(Driver, EveryDecoderGivesAValidatedLayout) {
  StockSheetType a = stock("a", 2440, 1220);
  a.margins = Margins{10, 10, 10, 10};
  StockSheetType b = stock("b", 1200, 800);
  b.available_quantity = 2;
  // Cost 1 still beats sheet a, whose zero cost is replaced by its area in the millions. The limit
  // of 2 then makes the decoders go on to a.
  b.cost_micros = 1;
  // Rotation is allowed but a grain is set on stock that has none, so the layout covers grain
  // handling without forcing a turn.
  PartType grain = part("g", 300, 200, 4, true);
  grain.grain_direction = GrainDirection::AlongWidth;
  const NestingProjectWire proj =
      project({a, b}, {part("p", 600, 400, 7, true), part("q", 250, 250, 9), grain, part("r", 900, 100, 3, true)}, 3);
  for (DecoderKind kind : kAllKinds) {
    auto r = decode_rectangles(proj, kind);
    ASSERT_TRUE(r.has_value()) << describe(r.error());
    EXPECT_EQ(r->decoder, decoder_id(kind));
    EXPECT_EQ(r->project_id, "p");
    EXPECT_TRUE(r->unplaced_part_ids.empty());
    EXPECT_TRUE(r->validation.valid);
    EXPECT_TRUE(r->validation.errors.empty());
    EXPECT_EQ(r->cut_plans.size(), r->sheets.size());
    // 7 + 9 + 4 + 3 parts.
    EXPECT_EQ(r->metrics.placed_part_count, 23u);
    // The cheap b sheets come first until both are used.
    EXPECT_EQ(r->sheets[0].stock_type_id, "b");
  }
}

}  // namespace
}  // namespace nesting

namespace nesting {
namespace {

using namespace testing_support;

// A square whose grain runs across the stock's grain fits only turned; with
// rotation allowed every decoder places it turned and the validator agrees.
TEST(Driver, SquareIsTurnedWhenItsGrainAsksForIt) {
  // The turn exchanges the square's grain direction, not its size, so a decoder that skipped
  // turning equal sides as pointless would find no place for it.
  StockSheetType board = stock("s", 100, 60);
  board.grain_direction = GrainDirection::AlongWidth;
  PartType square = part("sq", 50, 50, 2, true);
  square.grain_direction = GrainDirection::AlongHeight;
  // The counterpart: this part may also rotate, but its grain already matches the board, so it has
  // to stay upright.
  PartType aligned = part("al", 20, 20, 1, true);
  aligned.grain_direction = GrainDirection::AlongWidth;
  const NestingProjectWire proj = project({board}, {square, aligned}, 2);
  for (DecoderKind kind : kAllKinds) {
    auto r = decode_rectangles(proj, kind);
    ASSERT_TRUE(r.has_value()) << describe(r.error()) << " " << decoder_id(kind);
    EXPECT_TRUE(r->validation.valid);
    for (const SheetLayout& sheet : r->sheets) {
      for (const Placement& p : sheet.placements) {
        // Checks both directions at once: sq must be turned and al must not be.
        EXPECT_EQ(p.rotated, p.part_type_id == "sq") << p.part_instance_id << " " << decoder_id(kind);
      }
    }
  }
  // A packing program that keeps the square upright still cannot place it.
  std::vector<ProgramEntry> upright = program_of(proj);
  for (DecoderKind kind : kAllKinds) {
    auto r = decode_rectangles_ordered(proj, kind, upright, {0}, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(describe(r.error()), "part sq#1 cannot be placed on available stock");
  }
}

TEST(Driver, UnknownDecoderKindIsRefused) {
  const NestingProjectWire proj = project({stock("s", 100, 100)}, {part("a", 10, 10)});
  auto prepared = prepare_nesting_project(proj);
  ASSERT_TRUE(prepared.has_value());
  // Values outside the enumerators can still arrive through a cast, so they must give an error
  // instead of falling through to some decoder.
  for (const int raw : {3, 7, 255}) {
    const auto kind = static_cast<DecoderKind>(raw);
    const std::string expected = "invalid packing program: unknown decoder kind " + std::to_string(raw);
    // Covers the raw and the prepared project, each with and without a program. The project and
    // program are valid, leaving the kind as the only reason to refuse.
    const std::vector<DecodeResult> results = {
        decode_rectangles(proj, kind),
        decode_rectangles(*prepared, kind),
        decode_rectangles_ordered(proj, kind, program_of(proj), {0}, {}),
        decode_rectangles_ordered(*prepared, kind, program_of(proj), {0}, {}),
    };
    for (const DecodeResult& r : results) {
      ASSERT_FALSE(r.has_value()) << raw;
      EXPECT_EQ(r.error().kind, DecoderError::Kind::InvalidPackingProgram);
      EXPECT_EQ(describe(r.error()), expected);
      // A caller that treats a stop as running out of time must not mistake this input error for
      // one.
      EXPECT_FALSE(is_stop(r.error()));
    }
  }
}

// The stop is told from input errors by its type, not by its text.
TEST(Driver, StopIsTypedAndKeepsItsText) {
  const NestingProjectWire proj = project({stock("s", 100, 100)}, {part("a", 10, 10, 3)});
  for (DecoderKind kind : kAllKinds) {
    StopBudgetScope scope(std::make_shared<std::atomic<bool>>(true));
    auto r = decode_rectangles(proj, kind);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(is_stop(r.error()));
    EXPECT_EQ(describe(r.error()), "invalid packing program: decoder stopped before completion");
  }
  // Has the same message and the same displayed text as a real stop, so only the type can tell
  // them apart.
  const DecoderError lookalike = DecoderError::invalid_packing_program({"decoder stopped before completion"});
  EXPECT_FALSE(is_stop(lookalike));
  EXPECT_EQ(describe(lookalike), describe(DecoderError::stop()));
  // The empty program yields a genuine input error with no budget in force, which must not be
  // taken for a stop either.
  auto bad_program = decode_rectangles_ordered(proj, DecoderKind::MaxRectsBssf, {}, {0}, {});
  ASSERT_FALSE(bad_program.has_value());
  EXPECT_FALSE(is_stop(bad_program.error()));
}

}  // namespace
}  // namespace nesting
