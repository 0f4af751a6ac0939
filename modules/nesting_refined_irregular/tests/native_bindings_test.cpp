// The solver's side of the native polygon interface: argument checks made
// before any native call, shared ownership of contexts and states, guides
// and modes, exports, the three searches with their stop, and the kit
// accepting every instance document the instance writer produces.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "native/bindings.hpp"
#include "native/instance.hpp"
#include "native_fixtures.hpp"
#include "nesting_geometry/import/svg_reader.hpp"
#include "nesting_geometry/import/shape_import.hpp"
#include "nesting_irregular/random_factory.hpp"

namespace nesting::poly_refined {
namespace {

using test::mixed;

// The checks here don't end the test: a gtest ASSERT can't be used in a function that returns a
// value. A failed creation is therefore recorded and the caller gets a null context. The error
// text is streamed only when the check fails, so error() isn't read on a success.
NativeContext context_of(const IrregularNestingProject& project) {
  auto c = create_exact_native_polygon_instance(test::document_text(project));
  EXPECT_TRUE(c.has_value()) << c.error();
  return c ? *c : nullptr;
}

// The first complete child of a tree search from the root of `mode`.
NativePolygonState complete_state(const NativeContext& context, std::int32_t mode, std::uint32_t items) {
  auto root = native_root_state(context, mode);
  EXPECT_TRUE(root.has_value());
  auto children = native_candidate_search(*root, native_tree_request(16), 100, NativeStopSource{}, 8);
  EXPECT_TRUE(children.has_value()) << children.error();
  // Children may be partial layouts, so each one's placed count is compared with the full item
  // count. If none matches, the test is marked failed and an empty state is returned, so that the
  // caller still gets a value.
  for (const NativePolygonState& c : children->children)
    if (c.summary.placed_items == items) return c;
  ADD_FAILURE() << "no complete child";
  return {};
}

TEST(NativeBindings, InstanceArgumentsAreCheckedBeforeTheNativeSide) {
  const std::string text = test::document_text(mixed());
  // The ratio 0.0 is a valid one, so the error can come only from the empty text.
  EXPECT_EQ(create_native_polygon_instance("", 0.0).error(), "empty native polygon instance");
  // Both ends of the accepted range are included: 0.0 and 0.2 pass, while the next loop refuses
  // -0.001 and 0.2000001. NaN needs its own case because it compares false with both bounds, so a
  // plain "below or above" test would let it through.
  for (double ratio : {0.0, 0.2, 0.05}) EXPECT_TRUE(create_native_polygon_instance(text, ratio).has_value()) << ratio;
  for (double ratio : {std::nan(""), -0.001, 0.2000001, std::numeric_limits<double>::infinity()})
    EXPECT_EQ(create_native_polygon_instance(text, ratio).error(), "invalid polygon approximation ratio") << ratio;
  // A document the native side cannot read fails with the native side's text.
  auto broken = create_exact_native_polygon_instance("{\"objective\": ");
  // This must end the test on a success, because error() is read next and holds a value only after
  // a failure.
  ASSERT_FALSE(broken.has_value());
  EXPECT_FALSE(broken.error().empty());
}

TEST(NativeBindings, StatesOutliveTheContextTheyCameFrom) {
  NativeContext context = context_of(mixed());
  auto root = native_root_state(context, 0);
  ASSERT_TRUE(root.has_value());
  // A weak reference watches the context without keeping it alive. If the root held the context
  // object itself, the watch would not expire after the reset below. The search that follows
  // therefore has to run on what the root's own holder keeps.
  std::weak_ptr<NativePolygonContext> watch = context;
  context.reset();  // the creator's reference only
  EXPECT_TRUE(watch.expired());
  auto children = native_candidate_search(*root, native_tree_request(8), 10, NativeStopSource{}, 4);
  ASSERT_TRUE(children.has_value()) << children.error();
  // back() on an empty vector is undefined, so an empty result must end the test here.
  ASSERT_FALSE(children->children.empty());
  // Children searched on another thread after the root is gone still export.
  NativePolygonState child = children->children.back();
  // The child was copied out first. Dropping the root's holder and clearing the list leaves that
  // copy as the one state the test still has, so the export depends on its own share of ownership.
  root->holder.reset();
  children->children.clear();
  NativeOutcome<std::vector<NativePolygonPlacement>> exported;
  // The join comes before the first read of the result, so the thread's write through the
  // reference is finished and visible. The assertions stay on the test's own thread.
  std::thread([&] { exported = export_native_placements(child); }).join();
  ASSERT_TRUE(exported.has_value()) << exported.error();
  EXPECT_EQ(exported->size(), child.summary.placed_items);
}

TEST(NativeBindings, GuidesFoldIntoTheModeAndRootsExportNothing) {
  NativeContext context = context_of(mixed());
  auto root = native_root_state(context, 5);
  ASSERT_TRUE(root.has_value());
  // Guides run from 0 to 3, so 4 is the first value refused.
  EXPECT_EQ(native_state_with_guide(*root, 4).error(), "invalid native guide");
  auto guided = native_state_with_guide(*root, 3);
  ASSERT_TRUE(guided.has_value());
  // The guide sits above the three low bits of the mode: 5 + 3 * 8 = 29. With 7 as the largest low
  // part and 3 as the largest guide the sum is 31, which fits with mode 32 being refused below.
  EXPECT_EQ(guided->mode, 29);
  EXPECT_EQ(root->summary.placed_items, 0u);
  // A state without placements exports an empty list, which is a success and not an error.
  EXPECT_TRUE(export_native_placements(*root)->empty());
  EXPECT_TRUE(export_native_trace(*root)->empty());
  EXPECT_FALSE(native_root_state(context, 32).has_value());
}

TEST(NativeBindings, TracesGiveOneLearningKeyPerPlacedItem) {
  NativeContext context = context_of(mixed());
  NativePolygonState full = complete_state(context, 8, 6);
  auto trace = export_native_trace(full);
  ASSERT_TRUE(trace.has_value()) << trace.error();
  ASSERT_EQ(trace->size(), 6u);
  for (std::size_t i = 0; i < trace->size(); ++i) {
    // Entry i describes the layout just after its item was placed, so the six entries count 1 to 6
    // in placement order.
    EXPECT_EQ((*trace)[i].placed_items, i + 1);
    const u64 key = native_trace_learning_key((*trace)[i], full.mode);
    // The top byte is a fixed tag that marks the kind of key. The mode also goes into the key: the
    // same entry keyed under 8 and under 9 must give two different values.
    EXPECT_EQ(key >> 56, 0xC2u);
    EXPECT_NE(key, native_trace_learning_key((*trace)[i], full.mode + 1));
  }
}

TEST(NativeBindings, FrontierChildrenTakeTheLayerMode) {
  NativeContext context = context_of(mixed());
  auto root = native_root_state(context, 13);
  ASSERT_TRUE(root.has_value());
  // An empty layer is refused with an error instead of giving an empty next layer.
  EXPECT_EQ(run_native_frontier_search({}, 10, 4).error(), "empty native frontier");
  const NativePolygonState layer[] = {*root};
  auto next = run_native_frontier_search(layer, 10, 4);
  ASSERT_TRUE(next.has_value()) << next.error();
  ASSERT_FALSE(next->empty());
  for (const NativePolygonState& s : *next) {
    EXPECT_EQ(s.mode, 13);
    // One call goes one level down: starting from the root, each returned state holds exactly one
    // placement. The tree search used in the other tests can go on to complete layouts.
    EXPECT_EQ(s.summary.placed_items, 1u);
  }
}

TEST(NativeBindings, SearchesEndOnTheStopSource) {
  NativeContext context = context_of(mixed());
  auto root = native_root_state(context, 0);
  ASSERT_TRUE(root.has_value());
  // Already stopped: no native call.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  // The three members are separate causes to stop: a shared flag, a token and a deadline. Each
  // source in this test sets just one of them, so each cause is shown to work without the others,
  // and the default source with none set doesn't stop.
  NativeStopSource cancelled{nullptr, StopToken{flag, std::nullopt}, std::nullopt};
  EXPECT_EQ(native_candidate_search(*root, native_tree_request(8), 10, cancelled, 4).error(), "stopped");
  NativeStopSource past{nullptr, StopToken{}, Clock::now() - std::chrono::seconds(1)};
  EXPECT_TRUE(native_stop_requested(past));
  auto shutdown = std::make_shared<std::atomic<bool>>(true);
  EXPECT_TRUE(native_stop_requested(NativeStopSource{shutdown, {}, std::nullopt}));
  EXPECT_FALSE(native_stop_requested(NativeStopSource{}));
  // The sequential search polls the callback: stopped from the start, it
  // reports the stop cause instead of running its correction rounds.
  auto batch = read_native_pattern_batch(context, IpSearchRequest{64, 0, 4, 0.0}, cancelled, {});
  // The two searches report a stop differently. The candidate search fails with "stopped", while
  // the batch still returns a value and puts the cause in its statistics.
  ASSERT_TRUE(batch.has_value()) << batch.error();
  EXPECT_EQ(batch->stats.stop_state, 2);
}

TEST(NativeBindings, SequentialBatchesSplitLastPatternFirst) {
  NativeContext context = context_of(mixed());
  auto batch = read_native_pattern_batch(context, IpSearchRequest{16, 0, 2, 0.0}, NativeStopSource{}, {});
  ASSERT_TRUE(batch.has_value()) << batch.error();
  ASSERT_FALSE(batch->patterns.empty());
  for (const NativePattern& p : batch->patterns) EXPECT_GE(p.bin_count, 0);
  // The sizes, the count and the prices are all read before the batch is moved into the split,
  // because its contents can't be relied on afterwards.
  const auto first = batch->patterns.front().placements.size();
  const auto last = batch->patterns.back().placements.size();
  const std::size_t count = batch->patterns.size();
  // The start value is there to be overwritten: the split hands the batch's prices back through
  // this argument, replacing what the caller had.
  std::vector<double> prices{1.0};
  const std::vector<double> batch_prices = batch->prices;
  SplitPatterns split = split_native_pattern_batch(prices, std::move(*batch));
  EXPECT_EQ(prices, batch_prices);
  ASSERT_EQ(split.placements.size(), count);
  // The order is reversed: pattern sizes a, b, c come out as c, b, a. The check compares both ends
  // and the total count.
  EXPECT_EQ(split.placements.front().size(), last);
  EXPECT_EQ(split.placements.back().size(), first);
  // Prices of the wrong length are the native side's error.
  const double wrong[] = {1.0};
  auto refused = read_native_pattern_batch(context, IpSearchRequest{16, 0, 1, 0.0}, NativeStopSource{}, wrong);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "invalid polygon SVC prices");
}

TEST(NativeBindings, PlacementCountsBeforeAndOnASheet) {
  IrregularSolveResult layout;
  layout.sheets.resize(3);
  layout.sheets[0].placements.resize(2);
  layout.sheets[1].placements.resize(9);
  layout.sheets[2].placements.resize(8);
  // Without a given count, the sheets before index 2 are added up: 2 + 9 = 11. A given count is
  // returned as it is, so the next line expects 5.
  EXPECT_EQ(placements_before_bin(std::nullopt, layout, 2), 11u);
  EXPECT_EQ(placements_before_bin(5, layout, 2), 5u);
  // Sheet 1 holds nine placements and passes; sheet 2 holds exactly eight and doesn't, so the
  // limit is strict. With 0 as the first argument the answer is false even for the sheet of nine.
  EXPECT_TRUE(bin_holds_more_than_8(1, 1, layout));
  EXPECT_FALSE(bin_holds_more_than_8(1, 2, layout));
  EXPECT_FALSE(bin_holds_more_than_8(0, 1, layout));
}

// Every document the instance writer makes from a generated or imported
// order must open as a native context whose tree search completes a layout
// that the certificate reader validates.
void expect_kit_accepts(const IrregularNestingProject& project, const std::string& what) {
  auto document = build_native_instance_json(project);
  // A failed ASSERT leaves just this helper, so the calling test goes on with its next project.
  // The label in each message tells which project failed.
  ASSERT_TRUE(document.has_value()) << what;
  const std::string text = *native_instance_text(*document);
  auto context = create_exact_native_polygon_instance(text);
  ASSERT_TRUE(context.has_value()) << what << ": " << context.error();
  EXPECT_TRUE(classify_native_portfolio(*context).has_value()) << what;
  // The same text is opened a second time with a nonzero ratio, so the document has to suit both
  // ways of creating a context. The search below uses the exact one.
  auto ratio_context = create_native_polygon_instance(text, 0.05);
  ASSERT_TRUE(ratio_context.has_value()) << what << ": " << ratio_context.error();
  std::uint32_t n = 0;
  // A layout is complete when it places every copy, not every part type: three types of nine
  // copies each make 27.
  for (const IrregularPartType& part : project.parts) n += part.quantity;
  auto root = native_root_state(*context, 0);
  ASSERT_TRUE(root.has_value()) << what;
  auto children = native_candidate_search(*root, native_tree_request(4), static_cast<std::int32_t>(n),
                                          NativeStopSource{}, 4);
  ASSERT_TRUE(children.has_value()) << what << ": " << children.error();
  bool validated = false;
  for (const NativePolygonState& child : children->children) {
    // Partial children are passed over, since the certificate is read against the whole order. One
    // complete child that validates is enough; the final check fails both when no child is
    // complete and when none of the complete ones passes.
    if (child.summary.placed_items != n) continue;
    auto layout = native_patterns_to_certificate(project, static_cast<std::int32_t>(child.summary.bins),
                                                 *export_native_placements(child));
    validated = validated || layout.has_value();
  }
  EXPECT_TRUE(validated) << what << ": no complete child passed the certificate reader";
}

TEST(NativeBindings, KitAcceptsEveryRandomFactoryPreset) {
  for (RandomFactoryPreset preset : {RandomFactoryPreset::Small, RandomFactoryPreset::Medium, RandomFactoryPreset::Large})
    for (std::uint64_t seed : {1ULL, 20260904ULL}) {
      IrregularRandomFactoryOptions options;
      options.preset = preset;
      options.seed = seed;
      auto project = generate_random_polygon_project(options);
      ASSERT_TRUE(project.has_value()) << describe(project.error());
      expect_kit_accepts(*project, "preset " + std::to_string(static_cast<int>(preset)) + " seed " +
                                       std::to_string(seed));
    }
}

TEST(NativeBindings, KitAcceptsImportedShapes) {
  // The outlines differ on purpose: the first is convex with one sloping edge, the second has an
  // inward corner at 60,20, and the third has no edge parallel to an axis.
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 400 300'>"
      "<polygon id='wedge' points='0,0 120,0 120,40 40,90 0,90'/>"
      "<polygon id='hook' points='0,0 80,0 80,80 60,80 60,20 0,20'/>"
      "<polygon id='slant' points='0,0 100,30 70,90 10,60'/></svg>";
  auto imported = read_svg_polygons(svg, default_import_limits());
  ASSERT_TRUE(imported.has_value()) << describe(imported.error());
  auto scaled = scale_imported_polygons(*imported, ImportFormat::SvgPolygon, CoordinateScale{1, 1});
  ASSERT_TRUE(scaled.has_value()) << describe(scaled.error());
  IrregularNestingProject project;
  project.id = "imported";
  project.kerf = 2;
  project.item_boundary_clearance = 1;
  project.stock = {test::bare_stock("S", 600, 400, 1000)};
  project.stock[0].margins = Margins{5, 5, 5, 5};
  // Identifiers and polygons are parallel lists, so one index serves both. Each shape is ordered
  // nine times and may take four quarter turns, with angles in thousandths of a degree.
  for (std::size_t i = 0; i < scaled->imported_polygons.size(); ++i)
    project.parts.push_back(test::part(scaled->source_identifiers[i],
                                       PolygonGeometry{scaled->imported_polygons[i].polygon.points, {}}, 9,
                                       {{0, 0}, {1, 90000}, {2, 180000}, {3, 270000}}));
  expect_kit_accepts(project, "imported shapes");
}

}  // namespace
}  // namespace nesting::poly_refined
