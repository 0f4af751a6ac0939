// Decoding a prepared project: the same results and errors as the plain
// entries, however often one prepared project is decoded.
#include <gtest/gtest.h>

#include <random>

#include "decoder_test_support.hpp"
#include "instance_support.hpp"

namespace nesting {
namespace {

using namespace testing_support;

// The equality test below runs its whole body once per entry, so a decoder kind that is not listed
// here is not compared by it.
constexpr DecoderKind kAllKinds[] = {DecoderKind::MaxRectsBssf, DecoderKind::SkylineBottomLeft,
                                     DecoderKind::GuillotineBssf};

// Mixes the features that can steer a decode: uneven margins on a, a limit of two sheets and a
// grain on b, turnable and fixed parts, and a kerf of 3. The quantities 6, 7, 5 and 4 expand to 22
// instances. Part g has its grain across that of b, so it has to be turned to go there.
NestingProjectWire mixed_project() {
  StockSheetType a = stock("a", 1000, 600, 0, Margins{5, 7, 3, 9});
  StockSheetType b = stock("b", 700, 500, 2);
  b.available_quantity = 2;
  b.grain_direction = GrainDirection::AlongWidth;
  PartType g = part("g", 120, 80, 5, true);
  g.grain_direction = GrainDirection::AlongHeight;
  return project({a, b}, {part("p", 300, 200, 6, true), part("q", 150, 150, 7), g, part("r", 400, 60, 4, true)}, 3);
}

// Makes one entry per expanded instance, so the program is complete and free of repeats, then
// shuffles it. One generator drives both the turns and the shuffle, so the seed fixes the outcome
// for a given standard library.
std::vector<ProgramEntry> shuffled_program(const NestingProjectWire& proj, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<ProgramEntry> program;
  for (const PartInstance& inst : expand_part_instances(proj)) {
    // The flag is tested first, so a part that may not turn is never asked to, and no random
    // number is drawn for it.
    program.push_back(ProgramEntry{inst, inst.rotation_allowed && rng() % 2 == 0});
  }
  std::shuffle(program.begin(), program.end(), rng);
  return program;
}

TEST(Prepared, DecodesLikeThePlainEntries) {
  const NestingProjectWire proj = mixed_project();
  auto prepared = prepare_nesting_project(proj);
  ASSERT_TRUE(prepared.has_value()) << describe(prepared.error());
  // Keys are instance ids, made of the type id, a hash sign and a number from 1. The three entries
  // use three different kinds of directive.
  const DirectiveMap directives = {{"q#3", PreferSheet{1}},
                                   {"p#2", TargetPosition{0, 5, 3}},
                                   {"g#1", AdjacentTo{"p#1", AdjacencySide::AfterX}}};
  for (DecoderKind kind : kAllKinds) {
    // Twice on the same prepared project: nothing of one decode leaks into the next.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(decode_rectangles(*prepared, kind), decode_rectangles(proj, kind)) << decoder_id(kind);
    }
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
      const std::vector<ProgramEntry> program = shuffled_program(proj, seed);
      // Odd seeds try stock b before a, even seeds a before b, so both sheet orders occur for each
      // decoder.
      const StockOrder order = seed % 2 ? StockOrder{1, 0} : StockOrder{0, 1};
      auto plain = decode_rectangles_ordered(proj, kind, program, order, directives);
      // Must hold before the comparison: two equal errors would also compare equal and hide that
      // nothing was placed.
      ASSERT_TRUE(plain.has_value()) << describe(plain.error());
      EXPECT_EQ(decode_rectangles_ordered(*prepared, kind, program, order, directives), plain) << seed;
    }
  }
}

TEST(Prepared, ErrorsMatchThePlainEntries) {
  const NestingProjectWire proj = mixed_project();
  auto prepared = prepare_nesting_project(proj);
  ASSERT_TRUE(prepared.has_value());
  std::vector<ProgramEntry> program = shuffled_program(proj, 9);
  std::vector<ProgramEntry> duplicated = program;
  // Overwriting the second entry keeps the length at 22 while one instance appears twice and
  // another is gone, so a check of the count alone would not notice.
  duplicated[1] = duplicated[0];
  struct Case {
    const char* name;
    std::vector<ProgramEntry> program;
    StockOrder order;
  };
  // One fault per case. The first keeps the good program but gives a stock order that repeats 0
  // and names index 5 although only types 0 and 1 exist. The last keeps 3 of the 22 entries.
  const std::vector<Case> cases = {
      {"stock order", program, {0, 0, 5}},
      {"duplicate and missing", duplicated, {0, 1}},
      {"short program", std::vector<ProgramEntry>(program.begin(), program.begin() + 3), {1, 0}},
  };
  for (const Case& c : cases) {
    auto plain = decode_rectangles_ordered(proj, DecoderKind::GuillotineBssf, c.program, c.order, {});
    ASSERT_FALSE(plain.has_value()) << c.name;
    EXPECT_EQ(decode_rectangles_ordered(*prepared, DecoderKind::GuillotineBssf, c.program, c.order, {}), plain)
        << c.name;
  }
}

TEST(Prepared, InvalidProjectIsRefusedWithEveryMessage) {
  // A 20 x 20 part on a 10 x 10 sheet and a blank id give two independent faults. Both must appear
  // in one error, joined by a semicolon.
  NestingProjectWire proj = project({stock("s", 10, 10)}, {part("a", 20, 20)});
  proj.id = " ";
  auto prepared = prepare_nesting_project(proj);
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(describe(prepared.error()),
            "invalid project: project id must not be empty; part a cannot fit any available stock sheet");
  // The plain ordered entry still judges the program of an invalid project first.
  auto r = decode_rectangles_ordered(proj, DecoderKind::MaxRectsBssf, {}, {0}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(describe(r.error()), "invalid packing program: program contains 0 parts, expected 1; missing part instance a#1");
}

TEST(Prepared, HoldsInstancesAndTheirOrder) {
  const NestingProjectWire proj = mixed_project();
  auto prepared = prepare_nesting_project(proj);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->instances(), expand_part_instances(proj));
  std::vector<DecodeItem> expected = ordered_part_instances(proj);
  // Stops the test on a length mismatch, since the loop below indexes both lists with the same
  // counter.
  ASSERT_EQ(prepared->default_order().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The default order holds positions into instances(), not instances, so each one is resolved
    // before it is compared.
    EXPECT_EQ(prepared->instances()[prepared->default_order()[i]], expected[i].instance);
  }
  // The lookup needs the instance list and its id index together, and yields a position or
  // nothing.
  const auto find = [&](std::string_view id) {
    return detail::find_by_id(prepared->instances(), prepared->instances_by_id(), id);
  };
  for (std::size_t i = 0; i < prepared->instances().size(); ++i) EXPECT_EQ(find(prepared->instances()[i].id), i);
  // Numbering starts at 1, so p#0 is a near miss in form but no instance.
  EXPECT_FALSE(find("p#0").has_value());
  EXPECT_FALSE(find("").has_value());
}

}  // namespace
}  // namespace nesting
