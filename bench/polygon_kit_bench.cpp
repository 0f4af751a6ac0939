// The polygon kit's placement speed: one beam search of the kit's polygon
// scheme (guide 0, direction 0, hull approximation 0.05, queue 8) over
// generated orders of 40, 120 and 400 parts (polygon_orders.hpp, seed 1).
// "--queue N" runs the searches at queue N instead (the refined solver's
// profiles search at 64, 256 and 1,024), so that the time one tree search
// takes at those sizes can be read from the table.
//
// A placement is one child the scheme makes: a variant put at its
// bottom-left point in a node's bin. The counters are placements and
// expanded nodes per second and the bins of the best layout. After the runs
// a table prints per order the placements, the seconds, the placements per
// second, the bins and a digest of the best layout found (its bins and
// every item's type, rotation and point). A change meant to save only time
// must leave every digest as it was at the same queue size; its speed is
// read by comparing the placements per second of the two builds run
// interleaved on the same machine, as the times follow the machine's load.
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
