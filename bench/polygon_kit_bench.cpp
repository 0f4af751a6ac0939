// The polygon kit's placement speed: one beam search of the kit's polygon
// scheme (guide 0, direction 0, hull approximation 0.05, queue 8) over
// generated orders of 40, 120 and 400 parts (polygon_orders.hpp, seed 1).
// "--queue N" runs the searches at queue N instead (the refined solver's
// profiles search at 64, 256 and 1,024), so that the time one tree search
// takes at those sizes can be read from the table.
// A placement is one child the scheme makes: a variant put at its
// bottom-left point in a node's bin. The counters are placements and
// expanded nodes per second, and after the runs a table prints them per
// order with a digest of the best layout found (its bins and every item's
// type, rotation and point), so that a change meant to save only time can
// be checked for leaving the layouts as they were.
//
// Placements per second at 40 / 120 / 400 parts, same digests throughout
// (a shared 8-core machine under heavy load, so single runs vary by a
// third): 7,168 / 4,297 / 2,537 with the plain bottom-left search; about
// 25,000-32,000 / 18,000-26,000 / 13,000-18,000 once a repeated search
// starts from the parent's point, the grid needs no division, the exact
// clearance test skips edge pairs whose boxes lie the clearance apart,
// burial is asked lazily, the no-fit lists are read without a lock and a
// node's searches share the helper threads (about 3.7 times less CPU time
// over the three orders).
//
// With a layer's nodes expanded on several threads and the partners of a
// reached edge found through bands along y (same digests; load average 16
// to 31 on the 8 cores, so the figures below swing by half from run to
// run): 20,000-62,000 / 20,000-68,000 / 16,000-31,000, against
// 12,000-35,000 / 17,000-31,000 / 13,500-20,000 for the build before them
// in the same minutes. The CPU time of the whole run stayed at 3.4-4.8 s:
// the gain is wall time from idle cores, and the machine had few.
//
// With the edges found buried handed down a bin's path, the last blocking
// piece tried first and the grid cells listing the latest items first
// (same digests): on one core (taskset; least CPU time of five interleaved
// runs, load average 29 to 32) 208 / 648 / 2,606 ms before and 154 / 481 /
// 1,773 ms after, 1.35 / 1.35 / 1.47 times the placements per CPU second;
// on all cores, back to back at load average 29: 24,739 / 18,224 / 20,097
// and 25,276 / 28,060 / 18,447 placements/s before, 37,877 / 28,496 /
// 29,539 and 33,619 / 27,020 / 23,516 after.
//
// With each piece keeping its edge vectors and burial margins, each
// obstacle's grid cells worked out once, the edges outside the inner-fit
// rectangle remembered down a bin's path with the buried ones and an
// earlier item's spent edges skipped at once (same digests): 1.214 to 1.142
// billion instructions at 120 parts (callgrind, 6% fewer); on one core
// (taskset, least wall time of five interleaved runs) 137 / 401 / 1,624 ms
// before and 126 / 380 / 1,461 ms after at load average 10 to 18, 130 /
// 395 / 1,453 and 123 / 378 / 1,392 ms at load 4; on all cores at load 4,
// two runs each: 89,693 / 103,723 / 91,539 and 105,903 / 111,004 / 92,032
// placements/s before, 95,471 / 110,999 / 93,453 and 109,699 / 116,247 /
// 88,923 after. What is left is spread thin: the sweep itself (about a
// third: the heap of candidates, the band scans, the burial tests' cell
// scans), the exact clearance test of the point found (about an eighth,
// almost never refusing it), gathering and indexing the obstacles and
// edges (about a fifth).
//
// With a point outside every no-fit piece passed without the exact
// clearance test when the item spacing is positive (the pieces grown by
// the spacing's square imply it) and the no-fit polygons built by merging
// the pieces' edges (same digests): 383 / 1,152 / 4,181 million
// instructions at 40 / 120 / 400 parts before and 302 / 969 / 3,585 after
// (callgrind, 21 / 16 / 14% fewer; the helper threads make counts vary by
// about 1%); on one core (taskset, least wall time of five interleaved
// runs, load average 6 to 8) 83 / 223 / 838 ms before and 76 / 207 /
// 771 ms after.
//
// With the earlier items' edges that end before a repeated search's start
// point kept off the sweep and crossed only with the later items' edges as
// those are reached, the grid's boxes read apart from their pieces, the
// candidates in the heap as one unsigned number each (compared without
// branching), the grid's and partners' box tests as one branch, and the
// edge, obstacle and partner records written in place (same digests):
// 301 / 969 / 3,584 million instructions at 40 / 120 / 400 parts before
// and 292 / 924 / 3,344 after (callgrind; 3 / 5 / 7% fewer: the gain is
// mostly fewer mispredicted branches and store stalls, which the count
// does not show); on one core (taskset, least wall time of five
// interleaved runs) 72 / 214 / 784 ms before and 61 / 168 / 588 ms after
// at load average 8 to 9, 86 / 237 / 912 and 72 / 202 / 695 ms at load
// 10 to 13 (1.18-1.19 / 1.17-1.27 / 1.31-1.33 times the placements per
// second); the bench's peak resident memory 9.0 / 11.8 / 19.1 MiB before,
// 8.7 / 10.2 / 15.7 after.
// A search now spends about two thirds of its time in the sweep (the
// burial tests' cell scans, the partner scans, the heap, the candidate
// tests), a sixth gathering and indexing the obstacles and edges of the
// bin's items (the no-fit lists they read are scattered in memory), a
// twentieth sorting the edges.
//
// A later profile at 120 parts (callgrind, 906 million instructions; the
// same shares under perf on two cores, where the beam search's hand-offs
// between threads add about a twentieth of kernel time): the sweep 46%
// (a sixth of it the burial tests' box scans), the burial test's edge pass
// 8%, the containment test's 6%, gathering the edges 9%, indexing the
// obstacles 7%, gathering them 4%, the first candidates 2%, allocation 3%,
// sorting the edges 2%. Tried then, each with the same digests and none
// with a gain above the run-to-run spread (two cores, four or five
// interleaved rounds of five runs, three for the grid and bands): the
// edges sorted as one number each and then moved; the grid 1.5, 2 or 3
// times as fine, the bands twice as many or half as many; the band scan's
// end read once; the edges a search found not buried handed down so that
// a later search asks only the pieces of the items placed since (1% fewer
// instructions); each item's no-fit pieces kept by their greatest x and
// those ending before the known point skipped at once (no fewer); a
// rectangle inside each piece, checked exactly at its corners, settling
// the containment and burial tests of points inside it without the pass
// over the edges (2.4% fewer instructions).
//
// Tried afterwards and not kept, each with the same digests: the
// containment test of a strictly convex piece of six points or more
// bisecting the fan from its first point, with each piece side keeping the
// constant part of its cross product from the piece's box corner (and that
// plus its burial margin), so that the linear containment and burial tests
// take two products and one subtraction per side and end: 289 / 913 /
// 3,330 million instructions at 40 / 120 / 400 parts before and 281 / 882
// / 3,210 after (callgrind, 2.9 / 3.4 / 3.6% fewer; load average 4 to 6),
// but on one core (taskset, least wall time of ten interleaved runs, load
// average 2.8 to 2.9) 45 / 127 / 470 ms before and 46 / 129 / 475 ms after
// (98,100 / 102,300 / 78,100 and 96,000 / 100,700 / 77,300 placements/s),
// inside the run-to-run spread, and on three cores (load average 6.4 to
// 6.6) 107,500-142,800 / 110,500-171,100 / 127,300-140,200 placements/s
// before and 106,800-123,800 / 153,900-157,600 / 128,400-139,500 after.
// What a search does at 400 parts (counted once): 28,607 searches make the
// 36,724 placements, 97% of them repeated searches from a known point;
// a search meets on average 32 items in the bin, 50 obstacle pieces, 57
// gathered edges of which the sweep reaches 36, asks 46 burial tests (21
// buried, 14 boxes scanned per test, one in eighteen containing the edge;
// about 17% of the instructions), makes 75 candidates and tests 30.
// Gathering and indexing the obstacles and edges is about a quarter of the
// instructions, the candidate heap 8%. Of the edges a repeated search
// reaches, three quarters start before the known point: the earlier items'
// edges that span it are taken up again by every search. 91% of the
// children made are never expanded (36,724 children, 3,159 expanded nodes
// from 1,373 parents). Also tried, same digests: the grid over the
// obstacles' extent rather than the inner-fit rectangle (3,469 million
// instructions at 400 parts against 3,330; 3,409-3,418 with 0.5 or 0.7
// times as many cells a side); the burial test scanning the shorter list
// of its two ends' cells (0.3 to 0.7% more); the edge records as their box
// and diagonal, 48 bytes instead of 80 (2.6% more instructions, the same
// wall time); and each search kept a while (the latest 512, as a
// resumable sweep) so that a later search of its variant in a descendant's
// bin takes the earlier items' feasible points from it, in order and on
// demand, and makes only the candidates that involve the items placed
// since, from the obstacles and edges that meet those items' no-fit boxes:
// against 3,275 / 897 / 284 million instructions at 400 / 120 / 40 parts
// with the fan test alone, 3,165 / 886 / 289 (3,101 / 865 / 287 with such
// searches kept in chains of four), and at 40 parts with a queue of 64
// 2,126-2,146 million against 2,102 (2,271 and 271-336 MB peak memory with
// 16,384 kept), with a queue of 256 8,847-9,098 against 8,767: a search fed
// so still gathers most of the pieces near the front (37 obstacles against
// 44 for a full search), and the earlier search taking up its sweep again
// costs what it saves. What is left to win lies in the children searched
// and never expanded, which would change how the tree search takes its
// children, not in the kit's tests.
// Children searched only when they may be expanded (a cheap bound on a
// child's guide first, its point later) cannot keep the same search: a
// child's point is the first feasible one of a list of candidates, and the
// items placed since its parent add candidates, so in 16 of about 39,000
// repeated searches the child's point came before its parent's known
// point (the only safe bound on x is the least of the parent's x and the
// left ends of the new items' no-fit boxes; y is bounded by the usable
// area alone). The tree search needs a child's front and top before the
// width cut (the history's dominance tests come first, and a child cut
// afterwards keeps its entry, which refuses or yields to later equivalent
// children and sets whether the layer completed), whether the child exists
// at all, and the siblings' points for the hint of the one expanded. At 400
// parts 24,332 of the 27,978 children searched meet an equivalent node in
// the history; with bounds on front and top settling what they can, only
// 27 / 66 / 360 searches at 40 / 120 / 400 parts (about 1%) could be left
// undone, before what deferring costs.
//
// At the refined solver's profile sizes ("--queue", six cores by taskset,
// load average 1 to 2): one search at 40 / 120 / 400 parts takes 0.023 /
// 0.055 / 0.180 s at queue 8, 0.33 / 1.10 / 4.3 s at 256 and 1.27 / 4.39 /
// 17.0 s at 1,024 (544,704 / 1,657,134 / 5,249,959 placements, 430,000 /
// 380,000 / 310,000 a second). At 256 on one core the 40-part search takes
// 1.42 s (4.3 times the six cores' wall time). Placements that repeat an
// earlier search of the same run exactly (same bin, same items at the same
// points, same variant) are 0 of 373,662 searches at 40 parts and 9% at 120
// parts (queue 1,024), so a memo of searches would not close the gap
// either. Nor would no-fit lists shared between schemes: in the refined
// polygon benchmark's 5 s "strong" runs (15 orders) 1,111 schemes built
// 231,527 lists, only 22,694 of them with distinct piece lists, in 5.7 s
// of CPU against 99 s for the native road; at 1.5 s "quick" on the Random
// Factory's presets 217 schemes built 92,329 (21,649 distinct) in 1.6 s
// against 21 s. A cache shared by content would save at most about 5%.
//
// At those sizes about a tenth of the CPU time went to malloc and free on
// the helper threads, mostly for each child's own copy of its bin's items
// and of the counts placed per item type, though 91% of the children are
// never expanded. With a node keeping only its placement (the bin's items
// rebuilt from its path when it is expanded) and its counts held in the
// node itself (same digests; queue 1,024, six cores by taskset, interleaved,
// load average 2 to 4): 1.34 / 4.63 / 19.0 s before and 1.20-1.24 /
// 4.11-4.29 / 16.6 s after at 40 / 120 / 400 parts (7% less CPU time at 40
// and 120 parts, 9% at 400); peak memory 81 MB before and 46 MB after for
// the 40- and 120-part searches in one process, 172 and 76 MB for the
// 400-part one.
// With the children and their counts taken from the lanes' node pools, as
// the rectangle scheme's are (same digests, the same runs three times
// interleaved): 29.3-29.9 s of CPU time for the 40- and 120-part searches
// against 30.5-30.8 s, malloc and free from about 7% of the time to 4%;
// at 400 parts inside the spread (87-89 s against 87-94 s).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_main.hpp"
#include "nesting_common/fnv1a.hpp"
#include "nesting_irregular/packingsolver_polygon.hpp"
#include "packing_kit/beam_search.hpp"
#include "packing_kit/irregular_scheme.hpp"
#include "polygon_orders.hpp"

namespace {

using kit::irregular::BranchingScheme;

// The scheme, counting the children it makes.
class CountingScheme {
 public:
  using NodePtr = BranchingScheme::NodePtr;
  explicit CountingScheme(const BranchingScheme& s) : s_(s) {}

  NodePtr root() const { return s_.root(); }
  std::vector<NodePtr> children(const NodePtr& node) const {
    std::vector<NodePtr> out = s_.children(node);
    placements_ += out.size();
    return out;
  }
  // A layer's nodes expanded on several threads, as the scheme allows.
  using Lane = BranchingScheme::Lane;
  Lane make_lane() const { return s_.make_lane(); }
  void children(const NodePtr& node, std::vector<NodePtr>& out, Lane& lane, std::uint64_t first_id) const {
    const std::size_t before = out.size();
    s_.children(node, out, lane, first_id);
    placements_ += out.size() - before;
  }
  std::uint64_t most_children() const { return s_.most_children(); }
  std::uint64_t take_ids(std::uint64_t count) const { return s_.take_ids(count); }
  bool leaf(const NodePtr& n) const { return s_.leaf(n); }
  bool better(const NodePtr& a, const NodePtr& b) const { return s_.better(a, b); }
  bool bound(const NodePtr& a, const NodePtr& b) const { return s_.bound(a, b); }
  bool queue_less(const NodePtr& a, const NodePtr& b) const { return s_.queue_less(a, b); }
  std::uint64_t creation_id(const NodePtr& n) const { return s_.creation_id(n); }
  std::size_t hash(const NodePtr& n) const { return s_.hash(n); }
  bool same_key(const NodePtr& a, const NodePtr& b) const { return s_.same_key(a, b); }
  bool dominates(const NodePtr& a, const NodePtr& b) const { return s_.dominates(a, b); }
  std::uint64_t placements() const { return placements_; }

 private:
  const BranchingScheme& s_;
  mutable std::atomic<std::uint64_t> placements_{0};
};

struct Row {
  std::uint64_t placements = 0;
  std::uint64_t nodes = 0;
  double seconds = 0;
  std::uint64_t bins = 0;
  std::uint64_t digest = 0;
};
// The beam's queue size; "--queue N" sets it.
std::uint64_t& queue_size() {
  static std::uint64_t q = 8;
  return q;
}

std::map<std::int64_t, Row>& table() {
  static std::map<std::int64_t, Row> rows;
  return rows;
}

std::uint64_t digest_of(const kit::irregular::Solution& solution) {
  std::uint64_t h = nesting::kFnvOffsetBasis;
  auto mix = [&h](std::int64_t v) { h = (h ^ static_cast<std::uint64_t>(v)) * nesting::kFnvPrime; };
  for (const auto& bin : solution.bins()) {
    mix(-1);
    for (const auto& item : bin.items) {
      mix(static_cast<std::int64_t>(item.item_type));
      mix(item.rotation.angle);
      mix(item.x);
      mix(item.y);
    }
  }
  return h;
}

void BM_PolygonKitPlacements(benchmark::State& state) {
  const std::uint64_t parts = static_cast<std::uint64_t>(state.range(0));
  const nesting::IrregularNestingProject project = polygon_orders::order(parts, 1);
  auto document = nesting::build_packingsolver_instance(project);
  if (!document) {
    state.SkipWithError("the order has no instance document");
    return;
  }
  kit::irregular::InstanceBuilder builder;
  builder.read_json(*document);
  const kit::irregular::Instance instance = builder.build();
  Row row;
  for (auto _ : state) {
    const BranchingScheme scheme(instance, {0, 0, 0.05});
    const CountingScheme counting(scheme);
    kit::tree::BeamParameters<CountingScheme> p;
    p.minimum_size_of_the_queue = queue_size();
    p.maximum_size_of_the_queue = queue_size();
    const auto start = std::chrono::steady_clock::now();
    const auto out = kit::tree::iterative_beam_search_2(counting, p);
    row.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    row.placements += counting.placements();
    row.nodes += out.number_of_nodes;
    const kit::irregular::Solution best = scheme.to_solution(out.pool.front());
    row.bins = best.number_of_bins();
    row.digest = digest_of(best);
  }
  state.counters["placements_per_s"] = row.seconds > 0 ? static_cast<double>(row.placements) / row.seconds : 0;
  state.counters["nodes_per_s"] = row.seconds > 0 ? static_cast<double>(row.nodes) / row.seconds : 0;
  state.counters["bins"] = static_cast<double>(row.bins);
  table()[state.range(0)] = row;
}

void print_table() {
  if (table().empty()) return;
  std::printf("\nqueue %llu\n", static_cast<unsigned long long>(queue_size()));
  std::printf("%6s %12s %10s %16s %5s %18s\n", "parts", "placements", "seconds", "placements/s", "bins", "layout digest");
  for (const auto& [parts, r] : table())
    std::printf("%6lld %12llu %10.3f %16.0f %5llu %18llx\n", static_cast<long long>(parts),
                static_cast<unsigned long long>(r.placements), r.seconds,
                r.seconds > 0 ? static_cast<double>(r.placements) / r.seconds : 0.0,
                static_cast<unsigned long long>(r.bins), static_cast<unsigned long long>(r.digest));
}

}  // namespace

BENCHMARK(BM_PolygonKitPlacements)->Arg(40)->Arg(120)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  // Takes "--queue N" out of the arguments before the benchmark library
  // reads the rest.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--queue" && i + 1 < argc) {
      const std::uint64_t q = std::strtoull(argv[++i], nullptr, 10);
      if (q == 0) {
        std::fprintf(stderr, "--queue needs a size of 1 or more\n");
        return 1;
      }
      queue_size() = q;
    } else {
      argv[kept++] = argv[i];
    }
  }
  return nesting::bench_support::run_benchmarks_then(kept, argv, print_table);
}
