// Decodes resumed from earlier decodes' trails against decodes from the
// first item: random walks of program changes (exchanges early, late and
// anywhere, moves, turns, directive changes), and the trails a decode must
// not resume from.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <numeric>
#include <random>

#include "decode_skeleton.hpp"
#include "decoder_test_support.hpp"
#include "nesting_core/decode_resume.hpp"

namespace nesting {
namespace {

using namespace testing_support;

// Checks that a decode resumed from the trail of an earlier one gives the same result as a decode
// from the first item. Random walks change a program or its directives a step at a time, offer the
// latest trails to the next decode and compare it with a fresh one; project, decoder kind and
// stock order stay fixed within a walk, since a trail applies only where they match. Fixed cases
// then cover trails that must be ignored, and the reuse of cut plans sheet by sheet.
constexpr DecoderKind kKinds[] = {DecoderKind::MaxRectsBssf, DecoderKind::SkylineBottomLeft,
                                  DecoderKind::GuillotineBssf};

PlacementDirective random_directive(std::mt19937_64& rng, const std::vector<PartInstance>& instances) {
  // Three of the six draws give no directive. The others pick sheets and places without looking at
  // the project, so a directive may be one that cannot be met.
  switch (rng() % 6) {
    case 0: return PreferSheet{rng() % 6};
    case 1: return TargetPosition{rng() % 4, rng() % 3 * 50, rng() % 3 * 40};
    case 2: return AdjacentTo{instances[rng() % instances.size()].id, static_cast<AdjacencySide>(rng() % 4)};
    default: return NoDirective{};
  }
}

// Exchanges two items of the program, both drawn from [from, to).
void exchange_within(std::mt19937_64& rng, std::vector<ProgramPosition>& program, std::size_t from, std::size_t to) {
  // An empty range has to return here, because the remainder by zero below would be undefined. The
  // two draws may pick the same item, which changes nothing.
  if (to <= from) return;
  std::swap(program[from + rng() % (to - from)], program[from + rng() % (to - from)]);
}

TEST(DecodeResume, RandomWalksDecodeAsFromTheFirstItem) {
  std::mt19937_64 rng(4242);
  std::size_t compared = 0;
  std::size_t resumed = 0;
  for (int trial = 0; trial < 45; ++trial) {
    auto prepared = prepare_nesting_project(random_project(rng));
    ASSERT_TRUE(prepared) << "trial " << trial;
    const std::vector<PartInstance>& instances = prepared->instances();
    const std::size_t n = instances.size();
    std::vector<ProgramPosition> program(n);
    for (std::uint32_t i = 0; i < n; ++i) program[i] = ProgramPosition{i, instances[i].rotation_allowed && rng() % 2};
    std::shuffle(program.begin(), program.end(), rng);
    StockOrder order(prepared->project().stock.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<PlacementDirective> directives;
    // Every third trial passes an empty list; these are also the trials that use the fit index
    // from the first sheet, as both follow trial % 3.
    if (trial % 3 != 0) {
      directives.resize(n);
      for (PlacementDirective& d : directives) d = random_directive(rng, instances);
    }
    // The fit index from the first sheet, from its usual count and never.
    const std::size_t fit_from[] = {0, 64, SIZE_MAX};
    const std::size_t fit_index_from = fit_from[trial % 3];
    // Dividing by 3 first makes the kind vary apart from trial % 3, so the 45 trials cover each of
    // the nine pairs of kind and fit setting five times.
    const DecoderKind kind = kKinds[(trial / 3) % 3];
    std::deque<SharedDecodeTrail> trails;
    for (int step = 0; step < 24; ++step) {
      switch (rng() % 8) {
        case 0: exchange_within(rng, program, 0, n); break;
        // With fewer than 4 items n / 4 is 0, the range is empty and the program stays as it was.
        case 1: exchange_within(rng, program, n - n / 4, n); break;  // late
        // The + 1 keeps at least one item in the range; 20 items give the range [0, 3).
        case 2: exchange_within(rng, program, 0, n / 8 + 1); break;  // early
        case 3: {
          ProgramPosition& e = program[rng() % n];
          if (instances[e.position].rotation_allowed) e.rotated = !e.rotated;
          break;
        }
        case 4:
          if (!directives.empty()) directives[rng() % n] = random_directive(rng, instances);
          break;
        case 5: {  // one item moved to another place
          const std::size_t a = rng() % n;
          const std::size_t b = rng() % n;
          // A rotation by one takes the item at a to place b and shifts those between by one
          // place; the two branches move it forwards and backwards.
          if (a < b)
            std::rotate(program.begin() + a, program.begin() + a + 1, program.begin() + b + 1);
          else
            std::rotate(program.begin() + b, program.begin() + a, program.begin() + a + 1);
          break;
        }
        case 6: {  // the last item turned
          ProgramPosition& e = program.back();
          if (instances[e.position].rotation_allowed) e.rotated = !e.rotated;
          break;
        }
        default: break;  // the same program again
      }
      const std::vector<SharedDecodeTrail> earlier(trails.begin(), trails.end());
      const ResumedDecode got = decode_rectangles_resuming_with_fit_index_from(*prepared, kind, program, order,
                                                                               directives, earlier, fit_index_from);
      const DecodeResult full = decode_rectangles_by_position(*prepared, kind, program, order, directives);
      // The plain entry takes neither trails nor a fit setting, so equality shows that neither of
      // them alters the result.
      ASSERT_EQ(got.result, full) << "trial " << trial << " step " << step << " " << decoder_id(kind)
                                  << " resumed at " << got.resumed_at;
      // A trail comes back exactly when the decode succeeded.
      EXPECT_EQ(static_cast<bool>(got.trail), static_cast<bool>(full));
      ++compared;
      if (got.resumed_at > 0) ++resumed;
      if (got.trail) trails.push_front(got.trail);
      // At most three trails are kept, newest first, so a decode can also be offered one that fits
      // better than the latest.
      if (trails.size() > 3) trails.pop_back();
    }
  }
  // Most decodes resumed, so the comparison is of resumed decodes.
  EXPECT_GT(resumed, compared / 2);
}

// A trail resumes only decodes of its own project (or a copy), decoder kind
// and stock order; the same program on anything else is decoded afresh.
TEST(DecodeResume, ResumesOnlyFromTrailsOfTheSameProjectKindAndStockOrder) {
  NestingProjectWire proj = testing_support::project({}, {}, 2);
  proj.stock = {testing_support::stock("a", 300, 200), testing_support::stock("b", 250, 250)};
  proj.parts = {testing_support::part("p", 90, 70, 30, true), testing_support::part("q", 40, 110, 20, true)};
  NestingProjectWire other = proj;
  // The quantities stay the same, so the program is as long as this project needs and only the
  // sizes tell the two apart.
  other.parts[0].width = 95;  // as many instances, other sizes
  auto prepared = prepare_nesting_project(proj);
  auto reprepared = prepare_nesting_project(proj);
  auto different = prepare_nesting_project(other);
  ASSERT_TRUE(prepared && reprepared && different);
  // A copy can use the trail while the same input prepared again cannot, so a trail is tied to the
  // prepared project it came from and not to equal contents.
  const PreparedNestingProject copy = *prepared;
  const std::size_t n = prepared->instances().size();
  std::vector<ProgramPosition> program(n);
  for (std::uint32_t i = 0; i < n; ++i) program[i] = ProgramPosition{i, false};
  const StockOrder order = {0, 1};
  const ResumedDecode first =
      decode_rectangles_resuming(*prepared, DecoderKind::MaxRectsBssf, program, order, {}, {});
  ASSERT_TRUE(first.result && first.trail);
  EXPECT_EQ(first.resumed_at, 0u);
  // With 30 + 20 = 50 instances, the first 48 items are unchanged.
  std::swap(program[n - 1], program[n - 2]);  // a late change: almost all of the trail applies
  const SharedDecodeTrail trails[] = {first.trail};

  struct Case {
    const char* name;
    const PreparedNestingProject* project;
    DecoderKind kind;
    StockOrder order;
    bool resumes;
  };
  const Case cases[] = {
      {"same project", &*prepared, DecoderKind::MaxRectsBssf, order, true},
      {"copy of the prepared project", &copy, DecoderKind::MaxRectsBssf, order, true},
      {"the project prepared again", &*reprepared, DecoderKind::MaxRectsBssf, order, false},
      {"another project", &*different, DecoderKind::MaxRectsBssf, order, false},
      {"another decoder with the same sheets", &*prepared, DecoderKind::GuillotineBssf, order, false},
      {"another decoder", &*prepared, DecoderKind::SkylineBottomLeft, order, false},
      {"another stock order", &*prepared, DecoderKind::MaxRectsBssf, {1, 0}, false},
  };
  for (const Case& c : cases) {
    const ResumedDecode got = decode_rectangles_resuming(*c.project, c.kind, program, c.order, {}, trails);
    EXPECT_EQ(got.resumed_at > 0, c.resumes) << c.name;
    // The result must match a fresh decode in every case, whether the trail was used or ignored.
    EXPECT_EQ(got.result, decode_rectangles_by_position(*c.project, c.kind, program, c.order, {})) << c.name;
  }
  // Directives that differ from the first item on leave nothing to resume.
  std::vector<PlacementDirective> directives(n, NoDirective{});
  // Directives are looked up by instance, so this one is set for the instance that the first item
  // places; the decodes then differ from item 0 and share no beginning.
  directives[program[0].position] = PreferSheet{1};
  const ResumedDecode directed =
      decode_rectangles_resuming(*prepared, DecoderKind::MaxRectsBssf, program, order, directives, trails);
  EXPECT_EQ(directed.resumed_at, 0u);
  // A faulty program gets the plain entry's messages and leaves no trail.
  program.pop_back();
  const ResumedDecode faulty =
      decode_rectangles_resuming(*prepared, DecoderKind::MaxRectsBssf, program, order, {}, trails);
  EXPECT_FALSE(faulty.trail);
  EXPECT_EQ(faulty.result, decode_rectangles_by_position(*prepared, DecoderKind::MaxRectsBssf, program, order, {}));
}

// A sheet takes the earlier decode's plan only when it has the same origin
// and the same instances, turns and places in the same order.
TEST(DecodeResume, PlansGoOnlyToSheetsEqualToTheEarlierOnes) {
  using detail::Made;
  using detail::TrailSheets;
  TrailSheets earlier;
  // placed[i] belongs to item i of the program. The first two parts lie on sheet 0 and the third
  // on sheet 1.
  earlier.placed = {Made{{0, 0, 10, 20}, false, 0}, Made{{10, 0, 5, 5}, true, 0}, Made{{0, 0, 30, 30}, false, 1}};
  earlier.origins = {{0, 0}, {0, 1}};
  // The two plans are equal in value, so the checks below tell them apart by address.
  earlier.plans = {std::make_shared<const SheetCutPlan>(), std::make_shared<const SheetCutPlan>()};
  const std::vector<ProgramPosition> earlier_program = {{5, false}, {6, true}, {7, false}};
  const SheetCutPlan* first = earlier.plans[0].get();
  const SheetCutPlan* second = earlier.plans[1].get();

  struct Case {
    const char* name;
    void (*change)(TrailSheets&, std::vector<ProgramPosition>&);
    bool first_equal;
    bool second_equal;
  };
  // Most cases alter one sheet and expect the other to keep its plan. Moving a part spoils both,
  // the sheet it left and the one it joined.
  const Case cases[] = {
      {"the same", [](TrailSheets&, std::vector<ProgramPosition>&) {}, true, true},
      {"another instance", [](TrailSheets&, std::vector<ProgramPosition>& p) { p[2].position = 8; }, true, false},
      {"another place", [](TrailSheets& t, std::vector<ProgramPosition>&) { t.placed[0].box.x = 1; }, false, true},
      {"another size", [](TrailSheets& t, std::vector<ProgramPosition>&) { t.placed[1].box.height = 6; }, false,
       true},
      {"turned", [](TrailSheets& t, std::vector<ProgramPosition>&) { t.placed[2].rotated = true; }, true, false},
      {"another stock type", [](TrailSheets& t, std::vector<ProgramPosition>&) { t.origins[1].stock_index = 1; },
       true, false},
      {"another sheet number", [](TrailSheets& t, std::vector<ProgramPosition>&) { t.origins[0].instance = 2; },
       false, true},
      {"a part moved to the other sheet", [](TrailSheets& t, std::vector<ProgramPosition>&) { t.placed[1].sheet = 1; },
       false, false},
      {"the parts of a sheet in another order",
       [](TrailSheets& t, std::vector<ProgramPosition>& p) {
         // Swapping both lists together keeps each part with its instance and place, so only the
         // order within sheet 0 differs.
         std::swap(t.placed[0], t.placed[1]);
         std::swap(p[0], p[1]);
       },
       false, true},
  };
  for (const Case& c : cases) {
    TrailSheets now = earlier;
    // The new decode has no plans of its own yet, so each pointer returned must come from the
    // earlier one.
    now.plans.clear();
    std::vector<ProgramPosition> program = earlier_program;
    c.change(now, program);
    const std::vector<const SheetCutPlan*> known = detail::equal_sheet_plans(earlier, earlier_program, now, program);
    ASSERT_EQ(known.size(), 2u) << c.name;
    // A null pointer marks a sheet whose plan has to be worked out anew.
    EXPECT_EQ(known[0], c.first_equal ? first : nullptr) << c.name;
    EXPECT_EQ(known[1], c.second_equal ? second : nullptr) << c.name;
  }
}

}  // namespace
}  // namespace nesting
