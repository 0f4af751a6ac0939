// From native results to native states (see evaluation.hpp).
#include "native/evaluation.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "native/instance.hpp"
#include "nesting_irregular/metrics.hpp"

namespace nesting::poly_refined {

namespace {

// Bundles what one successful evaluation yields, so that each caller can move the parts straight
// into an IrregularNativeState and add its own search state and history.
struct Evaluated {
  IrregularLayoutState layout;
  IrregularObjectiveSummary objective;
  std::shared_ptr<const EvaluatedIrregularLayout> validated;
};

// Publishes the layout to the solve's shared best and reads its evaluation.
std::optional<Evaluated> evaluate_layout(const IrregularNativeProblem& p, const IrregularSolveResult& layout) {
  std::optional<IrregularLayoutState> state = publish_irregular_candidate(*p.layout, layout);
  if (!state) return std::nullopt;
  auto validated = evaluated_layout_or_infeasible(*p.layout, *state);
  if (!validated) return std::nullopt;
  const EvaluationPtr e = irregular_layout_evaluate(*p.layout, *state);
  // Counted only once both checks above have passed, and since the callers look in their caches
  // first, a cache hit does not raise this count.
  count_native(p, NativeCount::StatesBuilt);
  return Evaluated{std::move(*state), e->summary, std::move(*validated)};
}

// The root of mode 0 of the problem's context; a failure is counted.
std::optional<NativePolygonState> shared_root(const IrregularNativeProblem& p) {
  auto root = native_root_state(p.context, 0);
  if (!root) {
    count_native(p, NativeCount::SearchErrors);
    return std::nullopt;
  }
  return std::move(*root);
}

// States without a search history share this one immutable empty vector, so the pointer in a state
// is set even when there is nothing to learn from. Initialisation of the function-local static is
// thread-safe.
std::shared_ptr<const std::vector<u64>> no_history() {
  static const auto empty = std::make_shared<const std::vector<u64>>();
  return empty;
}

}  // namespace

namespace {

// The two native-state caches keep clones under their key and are emptied
// once they hold more than `cap` entries.
template <class Cache, class Key>
std::optional<IrregularNativeState> find_cloned_state(const Cache& guarded, const Key& key) {
  // The clone is made inside the guarded call, because another thread could clear the map and
  // invalidate the iterator as soon as the guard is released.
  return guarded.with([&](const auto& cache) -> std::optional<IrregularNativeState> {
    const auto it = cache.find(key);
    if (it == cache.end()) return std::nullopt;
    return irregular_native_clone_state(it->second);
  });
}

template <class Cache, class Key>
void store_cloned_state(Cache& guarded, Key key, const IrregularNativeState& state, std::size_t cap) {
  guarded.with([&](auto& cache) {
    // The size is tested before the insert, so a map can reach cap + 1 entries. With a cap of 127
    // the 128th entry still goes in; the next store finds 128, empties the map and leaves just the
    // new entry.
    if (cache.size() > cap) cache.clear();
    cache.insert_or_assign(std::move(key), irregular_native_clone_state(state));
  });
}

}  // namespace

std::optional<IrregularNativeState> find_layout_native_state(const IrregularNativeProblem& p, const SheetList& sheets) {
  return find_cloned_state(p.layout_state_cache_, sheets);
}

void store_layout_native_state(const IrregularNativeProblem& p, SheetList sheets, const IrregularNativeState& state) {
  store_cloned_state(p.layout_state_cache_, std::move(sheets), state, 127);
}

std::optional<IrregularNativeState> find_traced_native_state(const IrregularNativeProblem& p, const NativeTraceKey& key) {
  return find_cloned_state(p.trace_cache_, key);
}

void store_traced_native_state(const IrregularNativeProblem& p, NativeTraceKey key, const IrregularNativeState& state) {
  store_cloned_state(p.trace_cache_, std::move(key), state, 31);
}

// Turns a finished layout into a native state. The layout carries no search that led to it, so the
// state gets the root as its search part and an empty history. Every failure gives an empty result
// and stores nothing in the cache.
std::optional<IrregularNativeState> native_state_from_layout(const IrregularNativeProblem& p,
                                                             IrregularSolveResult layout) {
  if (auto hit = find_layout_native_state(p, layout.sheets)) return hit;
  auto metrics = compute_irregular_metrics(p.layout->prepared(), layout.sheets);
  if (!metrics) return std::nullopt;
  // The metrics that came with the layout are replaced by ones computed from its sheets, so the
  // evaluation below does not depend on what the caller filled in.
  layout.metrics = *metrics;
  auto evaluated = evaluate_layout(p, layout);
  if (!evaluated) return std::nullopt;
  auto root = shared_root(p);
  if (!root) return std::nullopt;
  IrregularNativeState state{std::move(evaluated->layout), evaluated->objective, std::move(*root),
                             std::move(evaluated->validated), no_history()};
  // The sheets may be moved only here: evaluate_layout took the layout by const reference, so the
  // key is still the list that the lookup at the top used.
  store_layout_native_state(p, std::move(layout.sheets), state);
  return state;
}

// Turns a search result into a native state that keeps the search itself, so later steps can go on
// from it. The exported trace serves both as the cache key and as the source of the learning
// history.
std::optional<IrregularNativeState> native_state_from_search_state(const IrregularNativeProblem& p,
                                                                   NativePolygonState search) {
  auto trace = export_native_trace(search);
  if (!trace) {
    count_native(p, NativeCount::SearchErrors);
    return std::nullopt;
  }
  // The mode is part of the key because the history depends on it too: equal traces under two
  // modes give separate entries.
  NativeTraceKey key{search.mode, std::move(*trace)};
  if (auto hit = find_traced_native_state(p, key)) return hit;
  auto history = std::make_shared<std::vector<u64>>();
  history->reserve(key.trace.size());
  for (const NativeTraceStep& step : key.trace) history->push_back(native_trace_learning_key(step, search.mode));
  auto placements = export_native_placements(search);
  // A failed export counts as a search error, whereas a placement set that yields no certificate
  // or fails evaluation below is dropped without being counted.
  if (!placements) {
    count_native(p, NativeCount::SearchErrors);
    return std::nullopt;
  }
  auto layout = native_patterns_to_certificate(p.project(), static_cast<std::int32_t>(search.summary.bins),
                                               std::move(*placements));
  if (!layout) return std::nullopt;
  auto evaluated = evaluate_layout(p, *layout);
  if (!evaluated) return std::nullopt;
  IrregularNativeState state{std::move(evaluated->layout), evaluated->objective, std::move(search),
                             std::move(evaluated->validated), std::move(history)};
  store_traced_native_state(p, std::move(key), state);
  return state;
}

std::optional<IrregularNativeState> evaluate_native_pattern(const IrregularNativeProblem& p, NativePattern pattern) {
  // A pattern must place exactly as many items as the problem has; a partial one is rejected
  // before any layout is built.
  if (pattern.placements.size() != static_cast<std::size_t>(p.item_count)) return std::nullopt;
  const u64 extra = pattern.stats.svc_iterations;
  auto layout = native_patterns_to_certificate(p.project(), pattern.bin_count, std::move(pattern.placements));
  if (!layout) return std::nullopt;
  auto evaluated = evaluate_layout(p, *layout);
  if (!evaluated) return std::nullopt;
  auto root = shared_root(p);
  if (!root) return std::nullopt;
  // The history holds a single entry, the iteration count with fixed high bits set: 5 iterations
  // give 0xC200000000000005.
  return IrregularNativeState{std::move(evaluated->layout), evaluated->objective, std::move(*root),
                              std::move(evaluated->validated),
                              std::make_shared<const std::vector<u64>>(1, extra | 0xC200000000000000ULL)};
}

// Patterns are taken from the back, so the states come out in reverse order of the input. Patterns
// that fail evaluation are skipped.
std::vector<IrregularNativeState> native_pattern_states_with_hints(const IrregularNativeProblem& p,
                                                                   std::vector<NativePattern> patterns,
                                                                   const std::optional<std::string>& instance_text,
                                                                   const std::vector<double>& prices) {
  std::vector<IrregularNativeState> out;
  bool first = true;
  while (!patterns.empty()) {
    NativePattern pattern = std::move(patterns.back());
    patterns.pop_back();
    // The stop test is passed over for the first pattern, so a finished search still gets one
    // evaluation after a stop.
    if (!first && native_problem_should_stop(p)) break;
    first = false;
    std::optional<IrregularNativeState> state = evaluate_native_pattern(p, std::move(pattern));
    if (!state) continue;
    if (instance_text) {
      NativePriceHint hint;
      // The hint covers every sheet of the state: three sheets give bins 0, 1 and 2.
      for (u64 i = 0; i < state->sheets().size(); ++i) hint.bins.push_back(i);
      hint.instance_text = *instance_text;
      hint.prices = prices;
      hint.bin_limit = p.bin_limit;
      hint.generation = 1;
      store_native_price_hint(p, *state, std::move(hint));
    }
    out.push_back(std::move(*state));
  }
  return out;
}

std::vector<IrregularNativeState> native_pattern_states(const IrregularNativeProblem& p,
                                                        std::vector<NativePattern> patterns) {
  return native_pattern_states_with_hints(p, std::move(patterns), std::nullopt, {});
}

// Collects replies and joins finished workers under the pool lock, then builds the states after
// the lock is released, so that evaluation does not hold up other users of the pool.
std::vector<IrregularNativeState> drain_native_workers(const IrregularNativeProblem& p, bool wait) {
  std::vector<NativeSearchReply> messages;
  std::vector<NativePoolWorker> finished;
  {
    auto slot = p.search_pool_.lock();
    if (!slot->has_value()) return {};
    NativeSearchPool& pool = **slot;
    if (wait && !native_problem_should_stop(p)) {
      // Waits at most 25 ms for one reply; whatever else has arrived is taken without waiting.
      if (auto m = pool.channel->receive_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(25)))
        messages.push_back(std::move(*m));
    }
    while (auto m = pool.channel->try_receive()) messages.push_back(std::move(*m));
    for (std::size_t i = 0; i < pool.workers.size();) {
      if (pool.workers[i].end->finished.load(std::memory_order_acquire)) {
        finished.push_back(std::move(pool.workers[i]));
        // The last worker fills the gap and the index stays put, so the one moved in is checked
        // next. With A, B, C and B finished, C lands at index 1 and is looked at before the loop
        // ends.
        pool.workers[i] = std::move(pool.workers.back());
        pool.workers.pop_back();
      } else {
        ++i;
      }
    }
    // A finished worker has already sent its reply and left its body.
    for (NativePoolWorker& w : finished) {
      if (w.thread.joinable()) w.thread.join();
      if (w.end->fatal) count_native(p, NativeCount::SearchErrors);
    }
    // A worker may have replied after the first sweep of the channel but before its flag was read.
    // With all workers joined no further reply can come, so this sweep must precede dropping the
    // pool and its channel.
    if (pool.workers.empty()) {
      while (auto m = pool.channel->try_receive()) messages.push_back(std::move(*m));
      slot->reset();
    }
  }
  std::vector<IrregularNativeState> out;
  for (NativeSearchReply& message : messages) {
    if (!message) {
      count_native(p, NativeCount::SearchErrors);
      continue;
    }
    merge_native_search_stats(p, message->stats);
    std::vector<NativePolygonState>& children = message->children;
    // Reset for each reply, so after a stop every successful reply still has its first child
    // looked at.
    bool first = true;
    while (!children.empty()) {
      NativePolygonState child = std::move(children.back());
      children.pop_back();
      if (!first && native_problem_should_stop(p)) break;
      first = false;
      // Children that do not place all items are skipped before the costlier export and
      // evaluation.
      if (child.summary.placed_items != p.item_count) continue;
      if (auto state = native_state_from_search_state(p, std::move(child))) out.push_back(std::move(*state));
    }
  }
  return out;
}

// Without `join` a worker that is still running stays in its slot and the result is empty; with it
// the call blocks until the worker ends. The worker is taken out under the lock but joined outside
// it, and its result is read only after the join.
std::vector<IrregularNativeState> drain_sequential_worker(const IrregularNativeProblem& p, bool join) {
  std::optional<NativeSequentialWorker> worker = p.sequential_worker_.with([&](auto& slot) {
    std::optional<NativeSequentialWorker> out;
    if (!slot.has_value()) return out;
    if (!join && !slot->end->finished.load(std::memory_order_acquire)) return out;
    out = std::move(slot);
    slot.reset();
    return out;
  });
  if (!worker) return {};
  if (worker->thread.joinable()) worker->thread.join();
  if (worker->end->fatal || !worker->end->result || !*worker->end->result) {
    count_native(p, NativeCount::SearchErrors);
    return {};
  }
  NativePatternBatch batch = std::move(**worker->end->result);
  merge_native_search_stats(p, batch.stats);
  std::optional<std::string> text;
  // Only instances of up to 64 items get price hints. The text is built from a copy whose first
  // stock quantity is the bin limit, matching the limit stored in the hint. If the document cannot
  // be built, the states are still made, just without hints.
  if (p.item_count <= 64) {
    IrregularNestingProject copy = p.project();
    if (!copy.stock.empty()) copy.stock.front().available_quantity = p.bin_limit;
    if (auto document = build_native_instance_json(copy)) text = native_instance_text(*document);
  }
  return native_pattern_states_with_hints(p, std::move(batch.patterns), text, batch.prices);
}

// Sheet indices from weakest to strongest: lower utilisation first, then fewer placements, then
// lower index. Utilisations of 700000, 400000 and 400000 with 5, 6 and 3 placements give the order
// 2, 1, 0. The state must have its validated layout set.
std::vector<u64> weak_bin_order(const IrregularNativeState& state) {
  std::unordered_map<u64, u64> utilisation;
  for (const IrregularSheetAnalysis& a : state.validated->analysis.sheets) utilisation[a.sheet_index] = a.utilization_ppm;
  const SheetList& sheets = state.sheets();
  std::vector<u64> order(sheets.size());
  for (u64 i = 0; i < order.size(); ++i) order[i] = i;
  const auto key = [&](u64 i) {
    const auto it = utilisation.find(i);
    // A sheet without an analysis entry gets the largest value and so sorts last. The index as
    // final key rules out ties, which keeps the order repeatable although std::sort is not stable.
    return std::tuple(it == utilisation.end() ? std::numeric_limits<u64>::max() : it->second,
                      static_cast<u64>(sheets[i].placements.size()), i);
  };
  std::sort(order.begin(), order.end(), [&](u64 a, u64 b) { return key(a) < key(b); });
  return order;
}

}  // namespace nesting::poly_refined
