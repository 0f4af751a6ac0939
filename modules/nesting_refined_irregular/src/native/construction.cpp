// Native construction (see construction.hpp).
#include "native/construction.hpp"

#include <algorithm>

#include "native/instance.hpp"
#include "native/state_helpers.hpp"
#include "nesting_irregular/instances.hpp"

namespace nesting::poly_refined {

using nlohmann::json;

// Builds complete layouts with a single native search and remembers the outcome. The instance text
// gives a context, whose portfolio flags, together with prices and fixed items, choose between
// tree and sequential search. Both searches return the same kind of placement lists, so one shared
// loop checks them, converts them to layouts and removes duplicates. The cache is consulted before
// any work is reserved, so a hit costs no budget. A failure, a stop or an exhausted budget gives
// an empty result rather than an error.
bool native_document_has_fixed_items(const json& document) {
  if (!document.is_object()) return false;
  const auto bins = document.find("bin_types");
  if (bins == document.end() || !bins->is_array()) return false;
  for (const json& bin : *bins) {
    // Malformed entries are passed over, not reported; only a non-empty array of fixed items
    // counts.
    if (!bin.is_object()) continue;
    const auto fixed = bin.find("fixed_items");
    if (fixed != bin.end() && fixed->is_array() && !fixed->empty()) return true;
  }
  return false;
}

namespace {

// Caps the limit before narrowing, as a large value could otherwise turn negative.
std::int32_t bin_limit_arg(u64 v) { return static_cast<std::int32_t>(std::min<u64>(v, INT32_MAX)); }

// The placement lists of one search, with its statistics; none on failure.
struct SearchOutput {
  std::vector<std::vector<NativePolygonPlacement>> lists;
  IpSearchStats stats{};
  // Filled by the sequential search only; it stays empty after a tree search.
  std::vector<double> prices;
};

// Given prices always select the fallback queue size and a single iteration. Without them, a ratio
// above 16 uses the larger request's size, and a ratio of at most 16 runs two iterations.
std::optional<SearchOutput> run_sequential(const IrregularNativeProblem& p, const NativeContext& context,
                                           const NativePortfolioFlags& flags, std::span<const double> prices) {
  count_native(p, NativeCount::SequentialCalls);
  const u64 queue = flags.ratio_above_16 && prices.empty() ? p.sequential_request_size : p.sequential_fallback_size;
  const std::int64_t svc = flags.ratio_at_most_16 && prices.empty() ? 2 : 1;
  const IpSearchRequest request{static_cast<std::int64_t>(queue), 0, svc, 0.0};
  auto batch = read_native_pattern_batch(context, request, p.stop, prices, 32);
  if (!batch) return std::nullopt;
  SearchOutput out;
  // The split hands the lists over last pattern first, and that order decides which of two equal
  // layouts survives later.
  SplitPatterns split = split_native_pattern_batch(out.prices, std::move(*batch));
  out.lists = std::move(split.placements);
  out.stats = split.stats;
  return out;
}

std::optional<SearchOutput> run_tree(const IrregularNativeProblem& p, const NativeContext& context, u64 bin_limit,
                                     std::int32_t mode, u64 n) {
  auto root = native_root_state(context, mode);
  if (!root) return std::nullopt;
  auto children = native_candidate_search(*root, native_tree_request(p.tree_request_size), bin_limit_arg(bin_limit),
                                          p.stop, 32);
  if (!children) return std::nullopt;
  SearchOutput out;
  out.stats = children->stats;
  // Walks the children backwards, matching the last-first order of the sequential lists.
  for (auto it = children->children.rbegin(); it != children->children.rend(); ++it) {
    // Children that do not place all n parts are skipped before the export call is spent on them.
    if (it->summary.placed_items != n) continue;
    auto placements = export_native_placements(*it);
    // One failed export gives up the whole search, including lists already exported.
    if (!placements) return std::nullopt;
    out.lists.push_back(std::move(*placements));
  }
  return out;
}

}  // namespace

NativeConstructionResult run_native_construction(const IrregularNativeProblem& p,
                                                 const IrregularNestingProject& project, json document,
                                                 u64 bin_limit, std::int32_t mode, std::uint8_t budget_class,
                                                 std::span<const double> prices) {
  const std::optional<std::string> text = native_instance_text(document);
  if (!text) return {};
  // A document the native side refuses is a native failure like a failed
  // search: counted, so that the diagnostics show it.
  auto context = create_exact_native_polygon_instance(*text);
  if (!context) {
    count_native(p, NativeCount::SearchErrors);
    return {};
  }
  auto flags = classify_native_portfolio(*context);
  if (!flags) {
    count_native(p, NativeCount::SearchErrors);
    return {};
  }
  const bool fixed = native_document_has_fixed_items(document);
  // Frees the parsed tree before the search; the text and the fixed-item answer have to be taken
  // first.
  document = json();
  // Fixed items force the tree search even when prices are given; otherwise prices force the
  // sequential one.
  const bool tree = fixed || (prices.empty() && flags->ratio_reaches_mean_copies);

  // The sequential search ignores the mode, so -1 stands in for it and requests that differ only
  // in mode share an entry. The bin limit stays in the key because the checks below depend on it.
  NativeConstructionKey key{*text, bin_limit, tree ? mode : -1, std::vector<double>(prices.begin(), prices.end())};
  if (auto hit = find_native_construction(p, key)) {
    count_native(p, NativeCount::ConstructionCacheHits);
    return std::move(*hit);
  }
  if (native_problem_should_stop(p)) return {};
  // Work is reserved as late as possible, so refused documents, cache hits and stopped calls
  // consume none of it.
  if (native_work_exhausted(p, budget_class) || !reserve_native_work(p, budget_class)) return {};

  const u64 n = part_instance_count(project);
  std::optional<SearchOutput> output = tree ? run_tree(p, *context, bin_limit, mode, n)
                                            : run_sequential(p, *context, *flags, fixed ? std::span<const double>{} : prices);
  if (!output) {
    // A search cut short by the stop is no failure.
    if (!native_problem_should_stop(p)) count_native(p, NativeCount::SearchErrors);
    return {};
  }
  merge_native_search_stats(p, output->stats);

  NativeConstructionResult result;
  result.prices = std::move(output->prices);
  PlacedBinsSet accepted;
  for (std::vector<NativePolygonPlacement>& list : output->lists) {
    // Each part must be placed exactly once in number: a list shorter or longer than n is not a
    // complete layout.
    if (list.size() != n) continue;
    std::vector<u64> used;
    bool negative = false;
    for (const NativePolygonPlacement& r : list) {
      if (static_cast<std::int32_t>(r.bin) < 0) negative = true;
      else used.push_back(r.bin);
    }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    // The span counts unused bins too: placements in bins 0 and 2 give a span of 3, which a bin
    // limit of 2 rejects although only two bins are used.
    const u64 span = used.empty() ? 0 : used.back() + 1;
    if (span > bin_limit || negative) continue;
    auto layout = native_patterns_to_certificate(project, static_cast<std::int32_t>(span), std::move(list));
    // The layout must have one sheet per used bin, two for bins 0 and 2; this keeps its sheets in
    // step with the bin numbers stored beside it.
    if (!layout || layout->sheets.size() != used.size()) continue;
    if (insert_placed_bins_key(accepted, layout->sheets)) continue;
    result.candidates.push_back({std::move(*layout), std::move(used)});
  }

  // Only a search that reported stop state 0 with no stop now in force is cached, since a later
  // hit would otherwise repeat a cut-short result. An empty candidate list from a finished search
  // is cached as well.
  if (output->stats.stop_state == 0 && !native_problem_should_stop(p)) {
    u64 total = 0;
    for (const NativeConstructionCandidate& c : result.candidates) total += c.layout.metrics.placed_part_count;
    if (total <= kConstructionCachePlacements) store_native_construction(p, std::move(key), result, total);
  }
  return result;
}

std::optional<NativeConstructionResult> find_native_construction(const IrregularNativeProblem& p,
                                                                 const NativeConstructionKey& key) {
  return p.construction_cache_.with([&](const auto& cache) -> std::optional<NativeConstructionResult> {
    const auto it = cache.find(key);
    if (it == cache.end()) return std::nullopt;
    // The entry is copied while the lock is held, so the caller may move from it without touching
    // the cache.
    return it->second;
  });
}

void store_native_construction(const IrregularNativeProblem& p, NativeConstructionKey key,
                               const NativeConstructionResult& result, u64 placements) {
  p.construction_cache_.with([&](auto& cache) {
    // There is no eviction by age: a full cache, or one whose placements would exceed the limit
    // with this result added, is emptied before the insertion. Callers must keep a single result
    // within the placement limit, as it is not tested here on its own.
    if (cache.size() > kConstructionCacheEntries - 1) cache.clear();
    else if (cached_construction_placements(cache) + placements > kConstructionCachePlacements) cache.clear();
    cache.insert_or_assign(std::move(key), result);
  });
}

}  // namespace nesting::poly_refined
