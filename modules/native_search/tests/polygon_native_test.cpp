// The polygon entries of the flat interface: contexts, states, summaries,
// prefixes, traces and exports, child sets, the frontier and the candidate
// search, the sequential search under both price rules, with the layouts
// they return read back through the polygon certificate reader and its
// independent validator, and searches run at once on one context.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <latch>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_search/polygon_native.h"
#include "nesting_irregular/packingsolver_polygon.hpp"
#include "polygon_internal.hpp"

namespace {

using nlohmann::json;

// Copies the text into a string, so an expected message can still be compared after later calls.
// Each thread has its own text, so read it on the thread whose call failed.
std::string last_error() { return polygon_native_last_error(); }

// Owns one context and frees it at scope end, also when creation failed and the pointer is null.
// It is built in place and not copied, because a copy would free the same context twice.
struct Ctx {
  NativePolygonContext* p = nullptr;
  ~Ctx() { free_polygon_context(p); }
};
// Owns one state handle. A move empties the source, so just one holder frees the handle. Declaring
// the move constructor also removes copying, which lets a vector of these grow without a double
// free.
struct State {
  IState* p = nullptr;
  explicit State(IState* s = nullptr) : p(s) {}
  State(State&& o) noexcept : p(o.p) { o.p = nullptr; }
  ~State() { free_polygon_state(p); }
};
// Owns a child set. A child taken out of the set belongs to its own State from then on and is
// freed apart from the set.
struct Children {
  IChildSet* p = nullptr;
  ~Children() { free_polygon_children(p); }
};

// The text is destroyed when this returns, so the created context cannot depend on the buffer it
// was given. A refused document comes back as null, with the reason in last_error().
NativePolygonContext* make_context(const json& doc, double ratio = 0.0) {
  const std::string text = doc.dump();
  return create_polygon_context(text.data(), text.size(), ratio);
}

nesting::IrregularPartType part(std::string id, std::vector<nesting::Point> ring, std::uint32_t quantity,
                                std::vector<std::int32_t> angles_mdeg) {
  nesting::IrregularPartType p;
  p.id = std::move(id);
  p.geometry = nesting::PolygonGeometry{std::move(ring), {}};
  p.quantity = quantity;
  // Orientation ids count from 1 in the order of the listed angles, which are in thousandths of a
  // degree: {0, 180000} becomes id 1 at 0 degrees and id 2 at 180 degrees.
  std::uint16_t oid = 1;
  for (std::int32_t a : angles_mdeg) p.allowed_orientations.push_back(nesting::OrientationSpec{oid++, a});
  return p;
}

// A small polygon order: an L, a right triangle and a rectangle on 300 × 200
// sheets with margins 10, pair clearance 3 and boundary clearance 2.
nesting::IrregularNestingProject project(std::uint32_t sheets = 3) {
  nesting::IrregularNestingProject p;
  p.id = "kit-proj";
  // The larger of kerf and item clearance counts, not their sum: max(3, 1) = 3, as instance_of()
  // computes it for the guarded document.
  p.kerf = 3;
  p.item_item_clearance = 1;
  p.item_boundary_clearance = 2;
  nesting::StockSheetType s;
  s.id = "S";
  s.width = 300;
  s.height = 200;
  s.available_quantity = sheets;
  s.cost_micros = 1'000'000;
  s.margins = nesting::Margins{10, 10, 10, 10};
  p.stock = {s};
  const std::vector<std::int32_t> all{0, 90000, 180000, 270000};
  // The order of the parts fixes the item type numbers the tests check: L is 0, T is 1, R is 2.
  // The quantities 4 + 6 + 3 give the 13 placed items of a complete layout, so changing one breaks
  // counts throughout this suite.
  p.parts = {part("L", {{0, 0}, {90, 0}, {90, 30}, {30, 30}, {30, 90}, {0, 90}}, 4, all),
             part("T", {{0, 0}, {70, 0}, {0, 50}}, 6, {0, 180000}), part("R", {{0, 0}, {60, 0}, {60, 40}, {0, 40}}, 3, {90000, 270000})};
  return p;
}

// With `guarded` the search must keep more distance than the project asks for: 3 + 2 = 5 between
// items and 2 + 1 = 3 to the border. The project itself is unchanged, so the validator still
// measures against 3 and 2. Only the first bin type is adjusted, which is enough for a project
// with one stock sheet.
json instance_of(const nesting::IrregularNestingProject& p, bool guarded) {
  auto doc = nesting::build_packingsolver_instance(p);
  EXPECT_TRUE(doc.has_value());
  if (guarded) {
    (*doc)["parameters"]["item_item_minimum_spacing"] = std::max(p.kerf, p.item_item_clearance) + 2;
    (*doc)["bin_types"][0]["item_bin_minimum_spacing"] = p.item_boundary_clearance + 1;
  }
  return *doc;
}

// The fields are queue width, node budget, iterations and approximation ratio, in that order. A
// budget of 0 sets no limit: searches made with it end with stop state 0.
IpSearchRequest request(std::int64_t queue = 8, std::int64_t budget = 0) { return IpSearchRequest{queue, budget, 1, 0.0}; }

// Starts from a zeroed record, so a field that the call leaves alone reads as 0 rather than as
// stack contents.
NativePolygonSummary summary(const IState* s) {
  NativePolygonSummary out{};
  polygon_state_summary(&out, s);
  return out;
}

// The buffer is sized from the summary's placed item count, the smallest capacity the export
// accepts.
std::vector<NativePolygonPlacement> exported(const IState* s) {
  std::vector<NativePolygonPlacement> out(summary(s).placed_items);
  EXPECT_EQ(export_polygon_state(s, out.data(), out.size()), 0) << last_error();
  return out;
}

// The exported records as a certificate: one bin entry per exported bin.
json certificate(const std::vector<NativePolygonPlacement>& records) {
  // Bins are appended until the record's index exists, so records may come in any bin order: a
  // first record with bin 2 creates entries 0, 1 and 2, and a bin no record names stays as an
  // empty entry. Each entry has stock id 0 because the project has a single sheet type.
  json bins = json::array();
  for (const NativePolygonPlacement& r : records) {
    while (bins.size() <= r.bin) bins.push_back({{"id", 0}, {"copies", 1}, {"items", json::array()}});
    bins[r.bin]["items"].push_back({{"id", r.item_type}, {"x", r.x}, {"y", r.y}, {"angle", r.angle}, {"mirror", r.mirror != 0}});
  }
  return json{{"bins", bins}};
}

// The first complete state of a candidate search from the root of `mode`.
State complete_state(NativePolygonContext* ctx, std::uint32_t mode, std::int32_t max_bins = 100) {
  // The root and the child set are freed on return, while the returned state lives on by itself.
  // The default limit of 100 bins lies well above the project's three sheets, so it does not bind.
  State root(polygon_root_state(ctx, mode));
  EXPECT_NE(root.p, nullptr) << last_error();
  IpSearchStats stats{};
  Children set{run_polygon_candidate_search(root.p, request(), max_bins, nullptr, nullptr, &stats, 4)};
  EXPECT_NE(set.p, nullptr) << last_error();
  // EXPECT does not end the function, so a null or empty set has to be caught here. Callers get an
  // empty State and assert on its pointer.
  if (set.p == nullptr || polygon_children_count(set.p) == 0) return State();
  // The last child is the one to take: the bin count of the set's last node is the one the
  // statistics report as best_bins.
  return State(take_polygon_child(set.p, polygon_children_count(set.p) - 1));
}

// Callers of the flat interface read these records as raw bytes, so a changed size shifts every
// following record in an array. The sizes do not reveal two swapped fields of equal width.
TEST(PolygonContext, RecordLayoutsMatchTheWire) {
  EXPECT_EQ(sizeof(NativePolygonPlacement), 40u);
  EXPECT_EQ(sizeof(NativePolygonSummary), 48u);
  EXPECT_EQ(sizeof(IpSearchRequest), 32u);
  EXPECT_EQ(sizeof(IpSearchStats), 56u);
}

TEST(PolygonContext, ChecksTextAndRatioBeforeReading) {
  const std::string text = instance_of(project(), false).dump();
  // Both ends of the range 0 to 0.2 are accepted; the refused values below lie just outside them.
  // NaN needs its own case because every ordered comparison with it is false, so a test of the
  // form "below 0 or above 0.2" would let it through.
  for (double ok : {0.0, 0.2, 0.05}) {
    Ctx c{create_polygon_context(text.data(), text.size(), ok)};
    EXPECT_NE(c.p, nullptr) << ok;
  }
  for (double bad : {0.2000001, -0.0000001, std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_EQ(create_polygon_context(text.data(), text.size(), bad), nullptr);
    EXPECT_EQ(last_error(), "invalid polygon approximation ratio");
  }
  // A null pointer with a length and a real pointer with length 0 both count as empty, so neither
  // argument is trusted alone.
  EXPECT_EQ(create_polygon_context(nullptr, 10, 0), nullptr);
  EXPECT_EQ(last_error(), "empty polygon instance");
  EXPECT_EQ(create_polygon_context(text.data(), 0, 0), nullptr);
  EXPECT_EQ(last_error(), "empty polygon instance");
  // The JSON library reports bad text by throwing, and the flat interface has to turn that into
  // null and an error text. Only the word "parse" is checked, because the rest of the wording
  // belongs to the library.
  const std::string broken = "{\"objective\": ";
  EXPECT_EQ(create_polygon_context(broken.data(), broken.size(), 0), nullptr);
  EXPECT_NE(last_error().find("parse"), std::string::npos) << last_error();
  json other = instance_of(project(), false);
  other["objective"] = "open-dimension-y";
  Ctx c{make_context(other)};
  EXPECT_EQ(c.p, nullptr);
  EXPECT_EQ(last_error(), "unsupported irregular objective 'open-dimension-y'");
}

TEST(PolygonContext, ErrorTextsArePerThread) {
  EXPECT_EQ(create_polygon_context(nullptr, 0, 0), nullptr);
  // The starting value proves that the thread really wrote its result: a new thread must report an
  // empty text, not "unset". The join comes before the comparison, so `seen` is not read while it
  // is being written.
  std::string seen = "unset";
  std::thread([&] { seen = last_error(); }).join();
  EXPECT_EQ(seen, "");
  EXPECT_EQ(last_error(), "empty polygon instance");
}

TEST(PolygonContext, ModesGuidesAndRootSummary) {
  Ctx c{make_context(instance_of(project(), false))};
  ASSERT_NE(c.p, nullptr);
  // Modes run from 0 to 31, so 31 is the last one accepted and 32 the first refused.
  State r31(polygon_root_state(c.p, 31));
  EXPECT_NE(r31.p, nullptr);
  EXPECT_EQ(polygon_root_state(c.p, 32), nullptr);
  EXPECT_EQ(last_error(), "invalid polygon geometry mode");

  State r13(polygon_root_state(c.p, 13));
  // A mode is direction + 8 × guide, with directions 0 to 7 and guides 0 to 3. Mode 13 is
  // direction 5 with guide 1; setting guide 2 gives 5 + 16 = 21. The new state shares the node of
  // the old one, whose own mode stays 13.
  State g(polygon_state_with_guide(r13.p, 2));
  ASSERT_NE(g.p, nullptr);
  EXPECT_EQ(g.p->mode, 21u);
  EXPECT_EQ(g.p->node, r13.p->node);
  EXPECT_EQ(r13.p->mode, 13u);
  EXPECT_EQ(polygon_state_with_guide(r13.p, 4), nullptr);
  EXPECT_EQ(last_error(), "invalid native guide");

  const NativePolygonSummary s = summary(r13.p);
  EXPECT_EQ(s.placed_items, 0u);
  EXPECT_EQ(s.bins, 0u);
  // The root was reached without inserting anything, so item type and variant hold the all-ones
  // value for "none". Zero would not do, as it is a real item type.
  EXPECT_EQ(s.inserted_item_type, 0xFFFFFFFFu);
  EXPECT_EQ(s.variant, 0xFFFFFFFFu);
  EXPECT_EQ(s.x, 0.0);
  EXPECT_EQ(s.y, 0.0);
  const std::uint8_t zero[16] = {};
  EXPECT_EQ(std::memcmp(s.reserved, zero, 16), 0);
}

TEST(PolygonContext, PrefixesAndTracesWalkThePath) {
  Ctx c{make_context(instance_of(project(), false))};
  State full = complete_state(c.p, 8);
  ASSERT_NE(full.p, nullptr);
  const std::uint32_t n = summary(full.p).placed_items;
  ASSERT_EQ(n, 13u);

  // A prefix at full depth is the very same node, not a copy, and depth 0 is the node without a
  // parent. Everything outside 0 to 13 is refused rather than clamped.
  State same(polygon_state_prefix(full.p, static_cast<std::int32_t>(n)));
  EXPECT_EQ(same.p->node, full.p->node);
  State root(polygon_state_prefix(full.p, 0));
  EXPECT_EQ(summary(root.p).placed_items, 0u);
  EXPECT_EQ(root.p->node->parent, nullptr);
  for (std::int32_t bad : {-1, static_cast<std::int32_t>(n) + 1}) {
    EXPECT_EQ(polygon_state_prefix(full.p, bad), nullptr);
    EXPECT_EQ(last_error(), "invalid polygon prefix depth");
  }

  // The trace has one record per insertion and leaves the root out, so n records are enough and
  // index depth - 1 holds the state at that depth: trace[0] describes the first placed item.
  std::vector<NativePolygonSummary> trace(n);
  EXPECT_EQ(export_polygon_trace(full.p, trace.data(), n - 1), -1);
  EXPECT_EQ(last_error(), "trace buffer too small");
  ASSERT_EQ(export_polygon_trace(full.p, trace.data(), n), 0);
  for (std::int32_t depth = 1; depth <= static_cast<std::int32_t>(n); ++depth) {
    State at(polygon_state_prefix(full.p, depth));
    const NativePolygonSummary s = summary(at.p);
    EXPECT_EQ(std::memcmp(&trace[depth - 1], &s, sizeof s), 0) << depth;
    EXPECT_EQ(s.placed_items, static_cast<std::uint32_t>(depth));
    EXPECT_LT(s.inserted_item_type, 3u);
    EXPECT_EQ(s.variant, static_cast<std::uint32_t>(at.p->node->variant));
  }
  // A root has no insertions, so capacity 0 is enough and the call succeeds. The marker 77 shows
  // that the buffer was not written to.
  NativePolygonSummary untouched{};
  untouched.bins = 77;
  EXPECT_EQ(export_polygon_trace(root.p, &untouched, 0), 0);
  EXPECT_EQ(untouched.bins, 77u);
}

TEST(PolygonContext, ExportsNeedTheExactCapacity) {
  Ctx c{make_context(instance_of(project(), false))};
  State full = complete_state(c.p, 0);
  ASSERT_NE(full.p, nullptr);
  const std::uint32_t n = summary(full.p).placed_items;
  std::vector<NativePolygonPlacement> buffer(n);
  EXPECT_EQ(export_polygon_state(full.p, buffer.data(), n - 1), -1);
  EXPECT_EQ(last_error(), "polygon buffer too small");
  // Fills the buffer with a known byte after the refused call and before the accepted one, so that
  // any byte the export skips can be recognised: four bytes of 0xAB read as 0xABABABAB.
  std::memset(buffer.data(), 0xAB, buffer.size() * sizeof(NativePolygonPlacement));
  ASSERT_EQ(export_polygon_state(full.p, buffer.data(), n), 0);
  for (const NativePolygonPlacement& r : buffer) {
    EXPECT_EQ(r.padding, 0xABABABABu);  // never written
    EXPECT_EQ(r.mirror, 0u);
    EXPECT_LT(r.bin, summary(full.p).bins);
  }
}

TEST(PolygonContext, CompleteLayoutsReadBackExactly) {
  // Every complete layout in every mode, with and without the integer grid
  // guard and under the construction and the full-document ratios, passes the
  // certificate reader and its validator without snapping a coordinate.
  const nesting::IrregularNestingProject p = project();
  for (bool guarded : {false, true}) {
    for (double ratio : {0.0, 0.05, 0.2}) {
      Ctx c{make_context(instance_of(p, guarded), ratio)};
      ASSERT_NE(c.p, nullptr) << last_error();
      // These modes cover all four guides and seven of the eight directions: 9 is guide 1 with
      // direction 1, 18 is guide 2 with direction 2, and 31 is guide 3 with direction 7. With two
      // spacings and three ratios the loops check 48 layouts.
      for (std::uint32_t mode : {0u, 3u, 5u, 6u, 9u, 15u, 18u, 31u}) {
        State full = complete_state(c.p, mode);
        ASSERT_NE(full.p, nullptr) << mode;
        // The layout is read against the unguarded project even when the search ran on the guarded
        // document, since the project's clearances are the ones that must hold.
        const auto read = nesting::read_packingsolver_certificate(p, certificate(exported(full.p)));
        ASSERT_TRUE(read.has_value()) << mode << " " << guarded << " " << ratio << ": " << nesting::describe(read.error());
        // A snapped coordinate would mean that the reader had to move an item onto its grid, and
        // the layout checked would then differ from the one exported.
        EXPECT_EQ(read->snapped_coordinate_count, 0u);
        EXPECT_EQ(read->result.metrics.placed_part_count, 13u);
        EXPECT_EQ(read->result.sheets.size(), summary(full.p).bins);
      }
    }
  }
}

TEST(PolygonContext, TakenChildSlotsStayEmpty) {
  Ctx c{make_context(instance_of(project(), false))};
  State root(polygon_root_state(c.p, 0));
  // The search borrows the handles in the layer: `root` still owns its state afterwards and frees
  // it.
  IState* layer[] = {root.p};
  Children set{run_polygon_frontier_search(layer, 1, 10, 2)};
  ASSERT_NE(set.p, nullptr);
  ASSERT_EQ(polygon_children_count(set.p), 2u);
  State first(take_polygon_child(set.p, 0));
  EXPECT_NE(first.p, nullptr);
  // A taken slot is refused like an index past the end, with the same text. The count stays at 2,
  // so a loop that takes children by index can keep using it as its bound.
  EXPECT_EQ(take_polygon_child(set.p, 0), nullptr);
  EXPECT_EQ(last_error(), "invalid polygon child index");
  EXPECT_EQ(take_polygon_child(set.p, 2), nullptr);
  EXPECT_EQ(polygon_children_count(set.p), 2u);
}

TEST(PolygonContext, PortfolioClassification) {
  json one = instance_of(project(1), false);
  one["objective"] = "knapsack";
  Ctx single{make_context(one)};
  // The class depends on the number of sheets as well as the objective: a knapsack on one sheet is
  // class 1, while the same knapsack on two sheets is refused. The value 0 stands for refusal and
  // comes with an error text, as it does for a null context.
  EXPECT_EQ(classify_polygon_portfolio(single.p), 1u);
  json two = instance_of(project(2), false);
  two["objective"] = "knapsack";
  Ctx knapsack{make_context(two)};
  EXPECT_EQ(classify_polygon_portfolio(knapsack.p), 0u);
  EXPECT_EQ(last_error(), "unsupported polygon portfolio objective");
  EXPECT_EQ(classify_polygon_portfolio(nullptr), 0u);
  EXPECT_EQ(last_error(), "invalid polygon portfolio session");
  // 300 × 200 = 60000 over a mean item area of (4·4500 + 6·1750 + 3·2400)/13
  // ≈ 2746: ratio ≈ 21.8 > 16, mean copies 13/3 ≤ ratio.
  Ctx leftovers{make_context(instance_of(project(3), false))};
  EXPECT_EQ(classify_polygon_portfolio(leftovers.p), 3u);
}

TEST(PolygonContext, StatesOutliveTheirContextAndAnyThread) {
  Ctx c{make_context(instance_of(project(), false))};
  State root(polygon_root_state(c.p, 2));
  State other(polygon_root_state(c.p, 10));
  // Freeing the context only gives up the caller's hold on it. The states must keep what they need
  // alive, because the frontier search below still expands one of them. Clearing the pointer stops
  // the holder from freeing the context a second time.
  free_polygon_context(c.p);
  c.p = nullptr;
  IState* layer[] = {root.p};
  Children set{run_polygon_frontier_search(layer, 1, 10, 3)};
  ASSERT_NE(set.p, nullptr) << last_error();
  ASSERT_GT(polygon_children_count(set.p), 0u);
  State child(take_polygon_child(set.p, 0));
  EXPECT_EQ(exported(child.p).size(), 1u);
  // Both raw handles are taken out of their holders before the thread starts, so only the thread
  // frees them. The child goes first and its root second, on a thread that created neither.
  IState* moved = root.p;
  root.p = nullptr;
  IState* moved_child = child.p;
  child.p = nullptr;
  std::thread([moved, moved_child] {
    free_polygon_state(moved_child);
    free_polygon_state(moved);
  }).join();
  // A state of another mode made from the same context has to stay readable after those frees.
  EXPECT_EQ(summary(other.p).placed_items, 0u);
}

TEST(PolygonFrontier, KeepsTheBestOpenChildrenThenEveryCompleteOne) {
  Ctx c{make_context(instance_of(project(), false))};
  State root(polygon_root_state(c.p, 8));
  IState* layer[] = {root.p};
  // With the largest possible width nothing is cut, so the set shows every child of the root in
  // rank order. No child is complete yet, because only one of 13 items has been placed.
  Children all{run_polygon_frontier_search(layer, 1, 10, std::numeric_limits<std::uint64_t>::max())};
  ASSERT_NE(all.p, nullptr);
  // The L in four distinct turns, the triangle in two, the rectangle in one
  // (its turns by 90 and 270 degrees differ only by a translation).
  const std::uint64_t n = polygon_children_count(all.p);
  EXPECT_EQ(n, 7u);
  const kit::irregular::BranchingScheme& scheme = *all.p->context->schemes[8];
  // Each neighbouring pair must be strictly ordered under the scheme of mode 8, the mode of the
  // root; a tie between two children would fail here.
  for (std::uint64_t i = 1; i < n; ++i) EXPECT_TRUE(scheme.ordered_before(all.p->nodes[i - 1], all.p->nodes[i]));

  Children one{run_polygon_frontier_search(layer, 1, 10, 1)};
  ASSERT_EQ(polygon_children_count(one.p), 1u);
  // The first-ranked child, made again by the second call.
  EXPECT_EQ(one.p->nodes[0]->variant, all.p->nodes[0]->variant);
  EXPECT_EQ(one.p->nodes[0]->position, all.p->nodes[0]->position);

  // With -1 as the limit no child qualifies. That is a valid result, an empty set, and not an
  // error with a null pointer.
  Children none{run_polygon_frontier_search(layer, 1, -1, 5)};
  ASSERT_NE(none.p, nullptr);
  EXPECT_EQ(polygon_children_count(none.p), 0u);
}

TEST(PolygonFrontier, CompleteChildrenAreNeverCut) {
  // One triangle left to place: both of its turns give a complete child.
  json doc = instance_of(project(), false);
  // Cuts the order down to item type 1 with one copy, so any first placement completes the layout.
  // The width below is 1 but both children come back, since the width limits open children only.
  doc["item_types"] = json::array({doc["item_types"][1]});
  doc["item_types"][0]["copies"] = 1;
  Ctx c{make_context(doc)};
  State root(polygon_root_state(c.p, 0));
  IState* layer[] = {root.p};
  Children set{run_polygon_frontier_search(layer, 1, 10, 1)};
  ASSERT_EQ(polygon_children_count(set.p), 2u);
  State child(take_polygon_child(set.p, 0));
  IState* done[] = {child.p};
  // A complete state has nothing left to insert, so expanding it gives an empty set rather than an
  // error.
  Children after{run_polygon_frontier_search(done, 1, 10, 1)};
  ASSERT_NE(after.p, nullptr);
  EXPECT_EQ(polygon_children_count(after.p), 0u);
}

TEST(PolygonFrontier, RefusesMixedOrEmptyLayers) {
  const json doc = instance_of(project(), false);
  Ctx a{make_context(doc)};
  Ctx b{make_context(doc)};
  State ra(polygon_root_state(a.p, 0));
  State rb(polygon_root_state(b.p, 0));
  State ra1(polygon_root_state(a.p, 1));
  IState* layer[] = {ra.p};
  Children set{run_polygon_frontier_search(layer, 1, 10, 1)};
  State deeper(take_polygon_child(set.p, 0));
  // Each second state breaks one rule: `rb` belongs to another context, `ra1` has another mode,
  // and `deeper` has one more item placed. Contexts are compared by identity, since `a` and `b`
  // were built from the same document.
  for (IState* second : {rb.p, ra1.p, deeper.p}) {
    IState* mixed[] = {ra.p, second};
    EXPECT_EQ(run_polygon_frontier_search(mixed, 2, 10, 4), nullptr);
    EXPECT_EQ(last_error(), "incompatible native frontier states");
  }
  EXPECT_EQ(run_polygon_frontier_search(layer, 0, 10, 4), nullptr);
  EXPECT_EQ(last_error(), "empty native layer or zero width");
  EXPECT_EQ(run_polygon_frontier_search(layer, 1, 10, 0), nullptr);
  EXPECT_EQ(run_polygon_frontier_search(nullptr, 1, 10, 4), nullptr);
  EXPECT_EQ(summary(ra.p).placed_items, 0u);  // the states stay usable
}

// Asks for a stop at the first poll, which ends a search before it has expanded a node.
bool stop_now(void*) { return true; }

TEST(PolygonCandidateSearch, ChecksItsArgumentsInOrder) {
  Ctx c{make_context(instance_of(project(), false))};
  State root(polygon_root_state(c.p, 0));
  IpSearchStats stats{};
  // A marker value that shows whether a refused call has written to the statistics.
  stats.tree_searches = 99;
  // Nearly every argument is wrong here, so the text shows which check comes first: the request is
  // judged before the bin limit and the child limit.
  EXPECT_EQ(run_polygon_candidate_search(nullptr, request(0), 0, nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(last_error(), "invalid polygon search request");
  // Each request breaks one field: a negative budget, zero iterations, a ratio above 0.2, and a
  // queue of 2^31, one more than a signed 32-bit integer can hold.
  for (IpSearchRequest bad : {IpSearchRequest{1, -1, 1, 0}, IpSearchRequest{1, 0, 0, 0}, IpSearchRequest{1, 0, 1, 0.3},
                              IpSearchRequest{std::int64_t{1} << 31, 0, 1, 0}}) {
    EXPECT_EQ(run_polygon_candidate_search(root.p, bad, 3, nullptr, nullptr, &stats, 4), nullptr);
    EXPECT_EQ(last_error(), "invalid polygon search request");
  }
  // At least one bin is needed, and the child limit runs from 1 to 256: 0 and 257 are refused
  // here, while the last call of this test passes with 256.
  for (auto [bins, children] : {std::pair<std::int32_t, std::uint64_t>{0, 4}, {3, 0}, {3, 257}}) {
    EXPECT_EQ(run_polygon_candidate_search(root.p, request(), bins, nullptr, nullptr, &stats, children), nullptr);
    EXPECT_EQ(last_error(), "invalid polygon candidate search");
  }
  EXPECT_EQ(run_polygon_candidate_search(root.p, request(), 3, nullptr, nullptr, nullptr, 4), nullptr);
  EXPECT_EQ(stats.tree_searches, 99u);  // untouched by failed calls
  Children ok{run_polygon_candidate_search(root.p, request(2), 3, nullptr, nullptr, &stats, 256)};
  EXPECT_NE(ok.p, nullptr);
}

TEST(PolygonCandidateSearch, CollectsCompletionsWithinTheLimits) {
  Ctx c{make_context(instance_of(project(), false))};
  State root(polygon_root_state(c.p, 1));
  // The limit is an upper bound and not a target: with 5, fewer completions may come back, but at
  // least one must.
  for (std::uint64_t limit : {1u, 5u}) {
    IpSearchStats stats{};
    Children set{run_polygon_candidate_search(root.p, request(16), 3, nullptr, nullptr, &stats, limit)};
    ASSERT_NE(set.p, nullptr) << last_error();
    const std::uint64_t n = polygon_children_count(set.p);
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, limit);
    for (const auto& node : set.p->nodes) {
      EXPECT_EQ(node->placed_items, 13);
      EXPECT_LE(node->bins, 3);
    }
    EXPECT_EQ(stats.tree_searches, 1u);
    // A single tree search runs at the full queue width, so started and completed width both equal
    // the requested 16. They differ when a budget ends the search early.
    EXPECT_EQ(stats.width_started, 16u);
    EXPECT_EQ(stats.width_completed, 16u);
    EXPECT_EQ(stats.stop_state, 0);
    // The masks have one bit per direction and per guide used. Mode 1 is direction 1 with guide 0,
    // giving 1 << 1 = 2 and 1 << 0 = 1.
    EXPECT_EQ(stats.direction_mask, 2u);
    EXPECT_EQ(stats.guide_mask, 1u);
    EXPECT_GT(stats.nodes_expanded, 0u);
    EXPECT_EQ(stats.best_bins, static_cast<std::int32_t>(set.p->nodes.back()->bins));
  }
}

TEST(PolygonCandidateSearch, EqualCallsGiveEqualChildSets) {
  Ctx c{make_context(instance_of(project(), false))};
  State root(polygon_root_state(c.p, 12));
  // Both calls use the same root and context, so the second starts with whatever the first left
  // behind in the scheme. Equal results show that those leftovers do not change the outcome.
  // Coordinates are compared exactly, without a tolerance.
  std::vector<std::vector<NativePolygonPlacement>> layouts[2];
  for (auto& out : layouts) {
    IpSearchStats stats{};
    Children set{run_polygon_candidate_search(root.p, request(8), 3, nullptr, nullptr, &stats, 6)};
    ASSERT_NE(set.p, nullptr);
    for (std::uint64_t i = 0; i < polygon_children_count(set.p); ++i) {
      State s(take_polygon_child(set.p, i));
      out.push_back(exported(s.p));
    }
  }
  ASSERT_EQ(layouts[0].size(), layouts[1].size());
  for (std::size_t i = 0; i < layouts[0].size(); ++i) {
    ASSERT_EQ(layouts[0][i].size(), layouts[1][i].size());
    for (std::size_t k = 0; k < layouts[0][i].size(); ++k) {
      EXPECT_EQ(layouts[0][i][k].bin, layouts[1][i][k].bin);
      EXPECT_EQ(layouts[0][i][k].x, layouts[1][i][k].x);
      EXPECT_EQ(layouts[0][i][k].y, layouts[1][i][k].y);
      EXPECT_EQ(layouts[0][i][k].angle, layouts[1][i][k].angle);
    }
  }
}

TEST(PolygonCandidateSearch, StopsAndBudgets) {
  Ctx c{make_context(instance_of(project(), false))};
  State root(polygon_root_state(c.p, 0));
  IpSearchStats stats{};
  Children stopped{run_polygon_candidate_search(root.p, request(), 3, stop_now, nullptr, &stats, 4)};
  ASSERT_NE(stopped.p, nullptr);
  EXPECT_EQ(polygon_children_count(stopped.p), 0u);
  // Stop state 2 means that the callback ended the run. The set is empty but not null, so a stop
  // cannot be mistaken for an error.
  EXPECT_EQ(stats.stop_state, 2);
  EXPECT_EQ(stats.tree_searches, 0u);
  EXPECT_EQ(stats.nodes_expanded, 0u);

  // The budget is exact: one node may be expanded and one is. The tree search counts as started,
  // but its width does not count as completed, and stop state 1 names the budget as the reason.
  Children budget{run_polygon_candidate_search(root.p, request(8, 1), 3, nullptr, nullptr, &stats, 4)};
  ASSERT_NE(budget.p, nullptr);
  EXPECT_EQ(stats.nodes_expanded, 1u);
  EXPECT_EQ(stats.stop_state, 1);
  EXPECT_EQ(stats.width_completed, 0u);
  EXPECT_EQ(stats.tree_searches, 1u);
}

TEST(PolygonCandidateSearch, OneBinThatCannotHoldEverythingGivesNothing) {
  Ctx c{make_context(instance_of(project(), false))};
  State root(polygon_root_state(c.p, 0));
  IpSearchStats stats{};
  Children set{run_polygon_candidate_search(root.p, request(4), 1, nullptr, nullptr, &stats, 8)};
  ASSERT_NE(set.p, nullptr);
  // Finding no complete layout is a normal result with an empty set. The statistics still report
  // one bin, so best_bins alone does not tell that a complete layout was found; the child count
  // does.
  EXPECT_EQ(polygon_children_count(set.p), 0u);
  EXPECT_EQ(stats.best_bins, 1);
}

TEST(PolygonCandidateSearch, SubInstanceKeepsFixedItemsAndNumbersBinsByType) {
  // Two chosen sheets: the first holds a fixed L turned by 90 degrees and a
  // fixed rectangle, the second nothing; the free copies are placed around
  // them and exported bins are the sheets' bin type indices.
  json doc = instance_of(project(), false);
  json sheet = doc["bin_types"][0];
  sheet["copies"] = 1;
  json fixed_sheet = sheet;
  fixed_sheet["copies_min"] = 1;
  // The position is where the item's local origin lands after the turn. Turned by 90 degrees, the
  // L reaches from x = 92 - 90 = 2 to 92, and the 60 × 40 rectangle from 140 - 40 = 100 to 140.
  // Both keep 2 to the border, and the gap of 8 between them exceeds the required 3.
  fixed_sheet["fixed_items"] = json::array(
      {{{"item_type_id", 0}, {"bl_corner", {{"x", 92}, {"y", 2}}}, {"angle", 90}, {"mirror", false}},
       {{"item_type_id", 2}, {"bl_corner", {{"x", 140}, {"y", 2}}}, {"angle", 90}, {"mirror", false}}});
  sheet["copies_min"] = 0;
  // Each chosen sheet becomes a bin type of its own with one copy, so a bin type index names
  // exactly one sheet.
  doc["bin_types"] = json::array({fixed_sheet, sheet});
  Ctx c{make_context(doc)};
  ASSERT_NE(c.p, nullptr) << last_error();
  for (std::uint32_t mode : {0u, 7u, 26u}) {
    State root(polygon_root_state(c.p, mode));
    // Fixed items count as placed from the start, and their sheet as opened, so the root begins at
    // two items and one bin instead of zero.
    EXPECT_EQ(summary(root.p).placed_items, 2u);
    EXPECT_EQ(summary(root.p).bins, 1u);
    State full = complete_state(c.p, mode, 2);
    ASSERT_NE(full.p, nullptr) << mode;
    // A depth below the fixed items stops at the root.
    State below(polygon_state_prefix(full.p, 1));
    ASSERT_NE(below.p, nullptr);
    State root_again(polygon_state_prefix(full.p, 0));
    EXPECT_EQ(below.p->node, root_again.p->node);
    EXPECT_EQ(summary(below.p).placed_items, 2u);
    const auto records = exported(full.p);
    // The 13 records include the two fixed items: their copies come out of the order's quantities
    // and leave 11 to place. The fixed items lead the export in the order in which the document
    // lists them.
    ASSERT_EQ(records.size(), 13u);
    EXPECT_EQ(records[0].bin, 0u);
    EXPECT_EQ(records[0].item_type, 0);
    EXPECT_EQ(records[0].x, 92.0);
    EXPECT_EQ(records[0].y, 2.0);
    EXPECT_EQ(records[0].angle, 90.0);
    EXPECT_EQ(records[1].item_type, 2);
    EXPECT_EQ(records[1].x, 140.0);
    for (const auto& r : records) EXPECT_LT(r.bin, 2u);
    // The layout is valid for the whole project: every exported bin is a sheet.
    const auto read = nesting::read_packingsolver_certificate(project(), certificate(records));
    ASSERT_TRUE(read.has_value()) << mode << ": " << nesting::describe(read.error());
    EXPECT_EQ(read->snapped_coordinate_count, 0u);
  }
}

}  // namespace

namespace {

// Owns the result of a sequential search. The helpers below copy patterns and prices into vectors,
// which remain valid after the batch is freed.
struct Batch {
  IPatternBatch* p = nullptr;
  ~Batch() { free_polygon_batch(p); }
};

// The copy call takes no capacity, so the buffer must be sized by the placement count of the same
// pattern index.
std::vector<NativePolygonPlacement> pattern(const IPatternBatch* batch, std::uint64_t index) {
  std::vector<NativePolygonPlacement> out(polygon_pattern_placement_count(batch, index));
  copy_polygon_pattern(batch, index, out.data());
  return out;
}

// There is one price per item type, or none at all when the run ended without a price update; the
// result is then an empty vector.
std::vector<double> prices(const IPatternBatch* batch) {
  std::vector<double> out(polygon_batch_price_count(batch));
  copy_polygon_batch_prices(batch, out.data());
  return out;
}

// Keeps the queue at 4 so that the many tree searches of each pass stay short. The iteration count
// limits the number of passes.
IpSearchRequest svc_request(std::int64_t iterations, std::int64_t budget = 0) {
  return IpSearchRequest{4, budget, iterations, 0.0};
}

// The rotation range runs from 0 to 0 without mirroring, so a square has one orientation and the
// bin counts and prices below can be worked out by hand.
json square_type(std::int64_t side, std::int64_t copies) {
  return {{"type", "polygon"},
          {"copies", copies},
          {"vertices", json::array({{{"x", 0}, {"y", 0}}, {{"x", side}, {"y", 0}}, {{"x", side}, {"y", side}}, {{"x", 0}, {"y", side}}})},
          {"holes", json::array()},
          {"allowed_rotations", json::array({{{"start", 0}, {"end", 0}, {"mirror", false}}})}};
}

// Squares of `side` on 100 × 100 bins: four of 50 to a bin, one of 60.
json squares(std::int64_t copies, std::int64_t bins, const char* objective, std::int64_t side = 50) {
  nesting::IrregularNestingProject p = project(static_cast<std::uint32_t>(bins));
  json doc = instance_of(p, false);
  doc["objective"] = objective;
  // Four squares of 50 fill a bin of 100 exactly, 50 + 50 = 100 each way. Any spacing between
  // items or to the border would therefore break the count of four to a bin.
  doc["parameters"]["item_item_minimum_spacing"] = 0;
  doc["bin_types"][0]["width"] = 100;
  doc["bin_types"][0]["height"] = 100;
  doc["bin_types"][0]["item_bin_minimum_spacing"] = 0;
  doc["item_types"] = json::array({square_type(side, copies)});
  return doc;
}

TEST(PolygonSequentialSearch, ChecksItsArgumentsAndPrices) {
  Ctx c{make_context(instance_of(project(), false))};
  IpSearchStats stats{};
  stats.svc_iterations = 42;
  // Zero iterations are refused by the same request check that the candidate search uses.
  EXPECT_EQ(run_polygon_sequential_search(c.p, IpSearchRequest{1, 0, 0, 0}, nullptr, nullptr, &stats, 4, nullptr, 0), nullptr);
  EXPECT_EQ(last_error(), "invalid polygon search request");
  for (std::uint64_t bad : {0u, 257u}) {
    EXPECT_EQ(run_polygon_sequential_search(c.p, svc_request(1), nullptr, nullptr, &stats, bad, nullptr, 0), nullptr);
    EXPECT_EQ(last_error(), "invalid polygon sequential candidate search");
  }
  EXPECT_EQ(run_polygon_sequential_search(c.p, svc_request(1), nullptr, nullptr, nullptr, 4, nullptr, 0), nullptr);
  EXPECT_EQ(last_error(), "invalid polygon sequential candidate search");
  EXPECT_EQ(run_polygon_sequential_search(nullptr, svc_request(1), nullptr, nullptr, &stats, 4, nullptr, 0), nullptr);
  // An initial price must be positive and finite: one zero or one infinity among valid prices is
  // enough to refuse them all.
  const std::vector<double> zero{1.0, 0.0, 2.0};
  EXPECT_EQ(run_polygon_sequential_search(c.p, svc_request(1), nullptr, nullptr, &stats, 4, zero.data(), 3), nullptr);
  EXPECT_EQ(last_error(), "invalid SVC initial price");
  const std::vector<double> inf{1.0, std::numeric_limits<double>::infinity(), 2.0};
  EXPECT_EQ(run_polygon_sequential_search(c.p, svc_request(1), nullptr, nullptr, &stats, 4, inf.data(), 3), nullptr);
  EXPECT_EQ(last_error(), "invalid SVC initial price");
  // The number of prices must equal the number of item types, three here. A null pointer is
  // accepted only with a count of 0, which means that no initial prices are given.
  const std::vector<double> four{1.0, 1.0, 1.0, 1.0};
  EXPECT_EQ(run_polygon_sequential_search(c.p, svc_request(1), nullptr, nullptr, &stats, 4, four.data(), 4), nullptr);
  EXPECT_EQ(last_error(), "invalid polygon SVC prices");
  EXPECT_EQ(run_polygon_sequential_search(c.p, svc_request(1), nullptr, nullptr, &stats, 4, nullptr, 3), nullptr);
  EXPECT_EQ(last_error(), "invalid polygon SVC prices");
  EXPECT_EQ(stats.svc_iterations, 42u);  // untouched by failed calls
  Batch ok{run_polygon_sequential_search(c.p, svc_request(1), nullptr, nullptr, &stats, 256, nullptr, 0)};
  EXPECT_NE(ok.p, nullptr) << last_error();
}

TEST(PolygonSequentialSearch, OnePassGivesItsLayoutTwiceAndFiniteFeedback) {
  const nesting::IrregularNestingProject p = project();
  Ctx c{make_context(instance_of(p, true))};
  IpSearchStats stats{};
  Batch batch{run_polygon_sequential_search(c.p, svc_request(1), nullptr, nullptr, &stats, 8, nullptr, 0)};
  ASSERT_NE(batch.p, nullptr) << last_error();
  EXPECT_EQ(stats.svc_iterations, 1u);
  EXPECT_EQ(stats.stop_state, 0);
  EXPECT_EQ(polygon_batch_prices_complete(batch.p), 1u);
  // What comes out must meet the rules for what goes in: one price per item type, each finite and
  // positive. The second call of this test relies on that.
  const std::vector<double> fed = prices(batch.p);
  ASSERT_EQ(fed.size(), 3u);
  for (double price : fed) EXPECT_TRUE(std::isfinite(price) && price > 0);
  // A batch lists the layouts of its passes first and the best layout last. After a single pass
  // both are the same layout, hence two patterns with equal coordinates.
  ASSERT_EQ(polygon_batch_pattern_count(batch.p), 2u);
  const auto first = pattern(batch.p, 0);
  const auto best = pattern(batch.p, 1);
  ASSERT_EQ(first.size(), 13u);
  ASSERT_EQ(best.size(), first.size());
  EXPECT_EQ(polygon_pattern_bin_count(batch.p, 1), stats.best_bins);
  for (std::size_t i = 0; i < best.size(); ++i) EXPECT_EQ(first[i].x, best[i].x);
  const auto read = nesting::read_packingsolver_certificate(p, certificate(best));
  ASSERT_TRUE(read.has_value()) << nesting::describe(read.error());
  EXPECT_EQ(read->snapped_coordinate_count, 0u);
  EXPECT_EQ(read->result.sheets.size(), static_cast<std::size_t>(stats.best_bins));

  // The prices fed back are accepted and drive the next call.
  IpSearchStats again{};
  Batch next{run_polygon_sequential_search(c.p, svc_request(2), nullptr, nullptr, &again, 8, fed.data(), fed.size())};
  ASSERT_NE(next.p, nullptr) << last_error();
  EXPECT_EQ(again.svc_iterations, 2u);
  // A run started from the fed prices and given two passes must not need more bins than the single
  // pass before it.
  EXPECT_LE(again.best_bins, stats.best_bins);
}

TEST(PolygonSequentialSearch, RepeatedPatternsNumberEveryBinCopy) {
  // Twelve squares, four to a bin: one pattern repeated on three bins.
  Ctx c{make_context(squares(12, 5, "bin-packing-with-leftovers"))};
  IpSearchStats stats{};
  Batch batch{run_polygon_sequential_search(c.p, svc_request(1), nullptr, nullptr, &stats, 4, nullptr, 0)};
  ASSERT_NE(batch.p, nullptr) << last_error();
  EXPECT_EQ(stats.best_bins, 3);
  const auto best = pattern(batch.p, polygon_batch_pattern_count(batch.p) - 1);
  ASSERT_EQ(best.size(), 12u);
  EXPECT_EQ(polygon_pattern_bin_count(batch.p, 0), 3);
  // A repeated pattern must not reuse one bin number. The records come grouped by bin, four at a
  // time: records 0 to 3 are in bin 0, 4 to 7 in bin 1 and 8 to 11 in bin 2.
  for (std::size_t i = 0; i < best.size(); ++i) EXPECT_EQ(best[i].bin, i / 4);
  // A knapsack sub-instance runs 8 tree searches, the leftovers re-solve 16.
  EXPECT_EQ(stats.tree_searches, 24u);
}

TEST(PolygonSequentialSearch, AKnapsackFilledAtOnceEndsWithoutAPriceUpdate) {
  Ctx c{make_context(squares(3, 1, "knapsack"))};
  IpSearchStats stats{};
  Batch batch{run_polygon_sequential_search(c.p, svc_request(5), nullptr, nullptr, &stats, 4, nullptr, 0)};
  ASSERT_NE(batch.p, nullptr) << last_error();
  // The first pass places all three squares, so the run ends before its price update although five
  // passes were allowed. The counter counts completed updates, which is why it stays at 0 and no
  // prices exist.
  EXPECT_EQ(stats.svc_iterations, 0u);
  EXPECT_EQ(polygon_batch_price_count(batch.p), 0u);
  EXPECT_EQ(polygon_batch_prices_complete(batch.p), 0u);
  EXPECT_EQ(stats.tree_searches, 8u);
  // Bits 4 and 5 stand for guides 4 and 5, which the mode numbers 0 to 31 cannot express. With
  // directions 0, 3, 4 and 7 they make the 2 × 4 = 8 tree searches counted above.
  EXPECT_EQ(stats.guide_mask, 0x30u);
  EXPECT_EQ(stats.direction_mask, (1u << 0) | (1u << 4) | (1u << 3) | (1u << 7));
  ASSERT_EQ(polygon_batch_pattern_count(batch.p), 1u);
  EXPECT_EQ(polygon_pattern_placement_count(batch.p, 0), 3u);
}

// The stop rules after a complete pass under both price rules. The plain
// rule ends the run early only when the best holds every item (knapsack) or
// every item in at most two bins (bin packing); aiming below the best also
// ends it, after the pass's price update, once the best reaches the area
// bound. Without a price update the batch holds no prices.
TEST(PolygonSequentialSearch, StopRulesOfBothPriceRules) {
  struct Case {
    const char* objective;
    std::int64_t copies;  // squares of 50, four to a bin
    bool aim_below_best;
    // The number of price updates expected from the three passes allowed: 0 when the run ends
    // before the first update, 3 when no rule ends it early.
    std::uint64_t iterations;
    std::int32_t bins;
  };
  // Eight squares cover 8 × 2,500 = 20,000, exactly two bins, and twelve cover three, so the first
  // layout already reaches the area bound. Twelve squares thus end after one update when aiming
  // below the best but run all three passes otherwise. Eight squares end before any update only
  // under plain bin packing.
  const Case cases[] = {
      {"knapsack", 3, false, 0, 1},
      {"knapsack", 3, true, 0, 1},
      {"bin-packing", 8, false, 0, 2},
      {"bin-packing", 8, true, 0, 2},
      {"bin-packing", 12, false, 3, 3},
      {"bin-packing", 12, true, 1, 3},
      {"bin-packing-with-leftovers", 8, false, 3, 2},
      {"bin-packing-with-leftovers", 8, true, 1, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.objective) + " " + std::to_string(k.copies) + (k.aim_below_best ? " aim" : " plain"));
    Ctx c{make_context(squares(k.copies, k.objective == std::string("knapsack") ? 1 : 5, k.objective))};
    IpSearchStats stats{};
    // Calls the inner function directly, because the price rule is a parameter there and not in
    // the flat entry.
    Batch batch{native::polygon::run_sequential_search(c.p, svc_request(3), nullptr, nullptr, &stats, 8, nullptr, 0,
                                                       k.aim_below_best)};
    ASSERT_NE(batch.p, nullptr) << last_error();
    EXPECT_EQ(stats.svc_iterations, k.iterations);
    EXPECT_EQ(stats.best_bins, k.bins);
    EXPECT_EQ(polygon_batch_price_count(batch.p), k.iterations == 0 ? 0u : 1u);
    EXPECT_EQ(polygon_batch_prices_complete(batch.p), k.iterations == 0 ? 0u : 1u);
    // One pattern per price update (every pass here places every copy), then the best.
    EXPECT_EQ(polygon_batch_pattern_count(batch.p), k.iterations + 1);
  }
}

// The price update: every copy a pass leaves out is charged a hundred times
// the largest bin area under the plain rule; aiming below the best, a pass
// after a complete layout may use one bin fewer and a copy it leaves out is
// charged its own area. Three squares of 60 on 100 × 100 bins, one to a bin:
// a complete pass charges each copy 10,000 (its area and the bin's waste).
TEST(PolygonSequentialSearch, PriceUpdatesOfBothPriceRules) {
  // The initial price of a copy is its area to the power 1.1, about 8,165 for a square of 60. Each
  // update takes half of the old price and half of the pass's average charge per copy. With all
  // copies placed, the first update gives 5,000 + 4,082 = 9,082.
  const double start = std::pow(3600.0, 1.1);
  struct Case {
    std::int64_t bins;
    std::int64_t passes;
    bool aim_below_best;
    double price;
    // A pass that leaves a copy out adds no pattern here. Two complete passes and the best give 3;
    // one complete pass, one incomplete pass and the best give 2; with two bins no layout is ever
    // complete, which gives 0.
    std::uint64_t patterns;  // complete passes, then the best when complete
  };
  const Case cases[] = {
      // Two bins: the pass leaves one copy out, (2 × 10,000 + 100 × 10,000) ÷ 3.
      {2, 1, false, 0.5 * 1'020'000.0 / 3 + 0.5 * start, 0},
      {2, 1, true, 0.5 * 1'020'000.0 / 3 + 0.5 * start, 0},
      // Ten bins: every pass places all three.
      {10, 2, false, 0.5 * 10'000.0 + 0.5 * (0.5 * 10'000.0 + 0.5 * start), 3},
      // The second pass aims at two bins and leaves one copy out: (2 × 10,000 + 3,600) ÷ 3.
      {10, 2, true, 0.5 * 23'600.0 / 3 + 0.5 * (0.5 * 10'000.0 + 0.5 * start), 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.bins) + " bins, " + (k.aim_below_best ? "aim" : "plain"));
    Ctx c{make_context(squares(3, k.bins, "bin-packing-with-leftovers", 60))};
    IpSearchStats stats{};
    Batch batch{native::polygon::run_sequential_search(c.p, svc_request(k.passes), nullptr, nullptr, &stats, 8, nullptr,
                                                       0, k.aim_below_best)};
    ASSERT_NE(batch.p, nullptr) << last_error();
    EXPECT_EQ(stats.svc_iterations, static_cast<std::uint64_t>(k.passes));
    EXPECT_EQ(polygon_batch_prices_complete(batch.p), 1u);
    const std::vector<double> got = prices(batch.p);
    ASSERT_EQ(got.size(), 1u);
    // The tolerance is relative to the price, because the expected values range from thousands to
    // over a hundred thousand.
    EXPECT_NEAR(got[0], k.price, 1e-9 * k.price);
    EXPECT_EQ(polygon_batch_pattern_count(batch.p), k.patterns);
  }
}

// Prices fed back replace the initial ones in the first pass: a knapsack bin
// holds a square of 60 or one of 70, and the dearer one wins.
TEST(PolygonSequentialSearch, FedPricesSteerTheFirstPass) {
  json doc = squares(1, 1, "knapsack", 60);
  doc["item_types"].push_back(square_type(70, 1));
  Ctx c{make_context(doc)};
  // The two squares need 60 + 70 = 130 on a side of 100, so only one fits. Each takes its turn as
  // the dear one, so a search that ignored the prices and went by area could not pass both rounds.
  for (const std::uint32_t dear : {0u, 1u}) {
    const std::vector<double> fed = dear == 0 ? std::vector<double>{1e6, 1.0} : std::vector<double>{1.0, 1e6};
    IpSearchStats stats{};
    Batch batch{run_polygon_sequential_search(c.p, svc_request(1), nullptr, nullptr, &stats, 4, fed.data(), fed.size())};
    ASSERT_NE(batch.p, nullptr) << last_error();
    const auto first = pattern(batch.p, 0);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].item_type, dear);
  }
}

// Atomic because the searches of a pass may call the callback from several threads at once.
std::atomic<int> stop_calls{0};
bool count_and_continue(void*) {
  ++stop_calls;
  return false;
}

TEST(PolygonSequentialSearch, StopsBudgetsAndASharedCallbackOnManyThreads) {
  Ctx c{make_context(instance_of(project(), false))};
  IpSearchStats stats{};
  Batch stopped{run_polygon_sequential_search(c.p, svc_request(3), stop_now, nullptr, &stats, 4, nullptr, 0)};
  ASSERT_NE(stopped.p, nullptr);
  EXPECT_EQ(stats.stop_state, 2);
  EXPECT_EQ(stats.svc_iterations, 0u);
  EXPECT_EQ(polygon_batch_prices_complete(stopped.p), 0u);
  // The stopped run still holds three prices, but they are not marked complete. The flag, not the
  // count, tells whether the prices come from a finished update.
  EXPECT_EQ(polygon_batch_price_count(stopped.p), 3u);
  EXPECT_EQ(polygon_batch_pattern_count(stopped.p), 0u);

  Batch budget{run_polygon_sequential_search(c.p, svc_request(3, 5), nullptr, nullptr, &stats, 4, nullptr, 0)};
  ASSERT_NE(budget.p, nullptr);
  EXPECT_EQ(stats.stop_state, 1);
  // All tree searches of the run draw on one budget, and together they expand exactly five nodes,
  // not five each.
  EXPECT_EQ(stats.nodes_expanded, 5u);

  // The counter is shared by the whole test program, so it is cleared before the run that counts.
  stop_calls = 0;
  Batch shared{run_polygon_sequential_search(c.p, svc_request(1), count_and_continue, nullptr, &stats, 4, nullptr, 0)};
  ASSERT_NE(shared.p, nullptr);
  EXPECT_EQ(stats.stop_state, 0);
  EXPECT_GT(stop_calls.load(), 16);
  // A knapsack step runs 8 tree searches and a re-solve 16, so a run that was not interrupted ends
  // on a multiple of 8.
  EXPECT_EQ(stats.tree_searches % 8, 0u);
}

// What a search gave, as plain values: each layout's records field by
// field, then the counters and prices that depend only on the search.
using SearchRecords = std::vector<std::vector<double>>;

// One row per layout with six numbers per record. Plain doubles let two results be compared with a
// single ==, exactly and in order, and leave out the padding that the export never writes.
void add_layout(SearchRecords& out, const std::vector<NativePolygonPlacement>& records) {
  std::vector<double> row;
  for (const NativePolygonPlacement& r : records)
    row.insert(row.end(), {static_cast<double>(r.bin), static_cast<double>(r.item_type), r.x, r.y, r.angle,
                           static_cast<double>(r.mirror)});
  out.push_back(std::move(row));
}

enum class Kind { kCandidate, kFrontier, kSequential };
// The mode is used by the candidate and frontier jobs; the sequential search does not take one.
struct Job {
  Kind kind;
  std::uint32_t mode;
};

// Returns results as values and uses no assertion, since it also runs on worker threads. A failure
// becomes the single row {-1}; the caller detects it because a real result has more than one row.
SearchRecords run_job(NativePolygonContext* ctx, const Job& job) {
  SearchRecords out;
  if (job.kind == Kind::kSequential) {
    IpSearchStats stats{};
    Batch batch{run_polygon_sequential_search(ctx, svc_request(2), nullptr, nullptr, &stats, 8, nullptr, 0)};
    if (batch.p == nullptr) return {{-1}};
    for (std::uint64_t i = 0; i < polygon_batch_pattern_count(batch.p); ++i) add_layout(out, pattern(batch.p, i));
    out.push_back(prices(batch.p));
    // The expanded node count joins the comparison, so a run that reaches the same layouts by a
    // different amount of work still counts as different.
    out.push_back({static_cast<double>(stats.nodes_expanded), static_cast<double>(stats.best_bins)});
    return out;
  }
  State root(polygon_root_state(ctx, job.mode));
  if (root.p == nullptr) return {{-1}};
  if (job.kind == Kind::kCandidate) {
    IpSearchStats stats{};
    Children set{run_polygon_candidate_search(root.p, request(24), 4, nullptr, nullptr, &stats, 8)};
    if (set.p == nullptr) return {{-1}};
    for (std::uint64_t i = 0; i < polygon_children_count(set.p); ++i) {
      State child(take_polygon_child(set.p, i));
      add_layout(out, exported(child.p));
    }
    out.push_back({static_cast<double>(stats.nodes_expanded), static_cast<double>(stats.best_bins)});
    return out;
  }
  // Frontier layers of width 5 from the root: the states of each layer in
  // order, by their layouts.
  std::vector<State> layer;
  layer.push_back(std::move(root));
  for (int depth = 0; depth < 4; ++depth) {
    // These are borrowed pointers to states that `layer` owns, so the layer may only be cleared
    // after the search has used them.
    std::vector<IState*> handles;
    for (const State& s : layer) handles.push_back(s.p);
    Children next{run_polygon_frontier_search(handles.data(), handles.size(), 10, 5)};
    if (next.p == nullptr) return {{-1}};
    // Frees the parent states while their children are still in use. The children can be exported
    // afterwards because each keeps its own path of placements alive.
    layer.clear();
    for (std::uint64_t i = 0; i < polygon_children_count(next.p); ++i) {
      layer.emplace_back(take_polygon_child(next.p, i));
      add_layout(out, exported(layer.back().p));
    }
  }
  return out;
}

// Searches of every kind on one context from several threads at once, two
// on the same mode and modes whose schemes the racing entries build: each
// gives what it gives alone on a context of its own, although the searches
// of a scheme share its id counter and no-fit cache.
TEST(PolygonConcurrency, SearchesOnOneContextGiveTheirOneThreadResults) {
  const json doc = instance_of(project(), false);
  const std::vector<Job> jobs{{Kind::kCandidate, 9},  {Kind::kCandidate, 9},  {Kind::kCandidate, 20},
                              {Kind::kFrontier, 9},   {Kind::kFrontier, 3},   {Kind::kSequential, 0}};
  std::vector<SearchRecords> alone;
  // Every job first runs alone on a fresh context, so its reference result cannot depend on what
  // another job left in a shared scheme.
  for (const Job& job : jobs) {
    Ctx own{make_context(doc)};
    alone.push_back(run_job(own.p, job));
    ASSERT_GT(alone.back().size(), 1u) << last_error();
  }
  Ctx shared{make_context(doc)};
  constexpr int kRounds = 3;
  std::vector<std::vector<SearchRecords>> together(jobs.size());
  // The latch releases all threads together once the last one has arrived. The first round
  // therefore meets a context on which no search has run yet, and the building of the schemes is
  // part of the race. Later rounds run on schemes that already exist.
  std::latch start(static_cast<std::ptrdiff_t>(jobs.size()));
  std::vector<std::thread> threads;
  for (std::size_t j = 0; j < jobs.size(); ++j)
    threads.emplace_back([&, j] {
      start.arrive_and_wait();
      // Each thread appends only to its own entry of `together`, which was sized before the
      // threads started, so no lock is needed. The index j is captured by value because the loop
      // goes on changing it.
      for (int round = 0; round < kRounds; ++round) together[j].push_back(run_job(shared.p, jobs[j]));
    });
  // All threads must have ended before the results are read, and before the shared context and the
  // vectors they refer to go away.
  for (std::thread& t : threads) t.join();
  for (std::size_t j = 0; j < jobs.size(); ++j)
    for (int round = 0; round < kRounds; ++round)
      EXPECT_TRUE(together[j][round] == alone[j]) << "job " << j << " round " << round;
}

}  // namespace
