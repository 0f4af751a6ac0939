// The native problem object, its budgets, hint store and teardown (see
// native_problem.hpp).
#include "native/native_problem.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "nesting_common/checked.hpp"
#include "nesting_common/siphash.hpp"

namespace nesting::poly_refined {

NativeProfileConstants native_profile_constants(SolveProfile profile) {
  switch (profile) {
    case SolveProfile::Standard:
      return {48, 8, 2, 1, 256, 16};
    case SolveProfile::Strong:
      return {192, 12, 4, 2, 1024, 32};
    case SolveProfile::Quick:
    default:
      return {12, 4, 1, 1, 64, 4};
  }
}

// ---- Keys ----

bool NativeConstructionKey::operator==(const NativeConstructionKey& o) const {
  return instance_text == o.instance_text && bin_limit == o.bin_limit && search_mode == o.search_mode &&
         prices.size() == o.prices.size() &&
         (prices.empty() || std::memcmp(prices.data(), o.prices.data(), prices.size() * sizeof(double)) == 0);
}

std::size_t NativeConstructionKeyHash::operator()(const NativeConstructionKey& k) const {
  SipHasher13 h;
  h.write_u64(k.instance_text.size());
  h.write(k.instance_text.data(), k.instance_text.size());
  h.write_u64(k.bin_limit);
  h.write_u32(static_cast<std::uint32_t>(k.search_mode));
  h.write_u64(k.prices.size());
  for (double v : k.prices) h.write_u64(std::bit_cast<std::uint64_t>(v));
  return h.finish();
}

std::size_t NativeTriedBinKeyHash::operator()(const NativeTriedBinKey& k) const {
  SipHasher13 h;
  h.write_u64(irregular_native_state_hash(k.keys));
  h.write_u64(k.bin);
  h.write_u32(static_cast<std::uint32_t>(k.mode));
  return h.finish();
}

bool NativeTraceKey::operator==(const NativeTraceKey& o) const {
  return mode == o.mode && trace.size() == o.trace.size() &&
         (trace.empty() || std::memcmp(trace.data(), o.trace.data(), trace.size() * sizeof(NativeTraceStep)) == 0);
}

std::size_t NativeTraceKeyHash::operator()(const NativeTraceKey& k) const {
  SipHasher13 h;
  h.write_u32(static_cast<std::uint32_t>(k.mode));
  h.write_u64(k.trace.size());
  if (!k.trace.empty()) h.write(k.trace.data(), k.trace.size() * sizeof(NativeTraceStep));
  return h.finish();
}

// ---- Reply channel ----

void NativeReplyChannel::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void NativeReplyChannel::drop_sender() {
  {
    std::lock_guard lock(mutex_);
    if (senders_ > 0) --senders_;
  }
  ready_.notify_all();
}

void NativeReplyChannel::send(NativeSearchReply reply) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(reply));
  }
  ready_.notify_one();
}

std::optional<NativeSearchReply> NativeReplyChannel::try_receive() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  NativeSearchReply out = std::move(queue_.front());
  queue_.pop_front();
  return out;
}

std::optional<NativeSearchReply> NativeReplyChannel::receive_until(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  ready_.wait_until(lock, until, [&] { return !queue_.empty() || senders_ == 0; });
  if (queue_.empty()) return std::nullopt;
  NativeSearchReply out = std::move(queue_.front());
  queue_.pop_front();
  return out;
}

bool NativeReplyChannel::disconnected() const {
  std::lock_guard lock(mutex_);
  return senders_ == 0;
}

// ---- The problem ----

std::unique_ptr<IrregularNativeProblem> build_irregular_native_problem(NativeProblemParameters parameters) {
  std::unique_ptr<IrregularNativeProblem> p(new IrregularNativeProblem());
  const NativeProfileConstants c = native_profile_constants(parameters.profile);
  p->layout = std::move(parameters.layout);
  const u64 n = p->layout->instance_count();
  p->instance_document = std::move(parameters.instance_document);
  p->deadline = parameters.deadline;
  p->context = std::move(parameters.context);
  p->stop = NativeStopSource{nullptr, p->layout->stop, p->deadline, p->layout->activity};
  p->frontier_limit = std::max<u64>(n, 64) * c.frontier_factor;
  p->search_budget_.with([&](IrregularNativeProblem::Budget& b) { b = {c.search_limit, 0}; });
  p->counts_[static_cast<std::size_t>(NativeCount::StatesBuilt)].store(1);
  p->rebuild_limit = c.rebuild_limit;
  p->rework_limit = c.rebuild_limit;
  p->search_reserve = c.search_reserve;
  p->tree_request_size = c.search_size;
  p->sequential_request_size = c.search_size;
  p->sequential_request_count = c.sequential_count;
  p->cancel = p->layout->stop.flag;
  const auto clamp32 = [](u64 v) {
    return static_cast<std::uint32_t>(std::min<u64>(v, std::numeric_limits<std::uint32_t>::max()));
  };
  u64 limit = n;
  const auto& stock = p->project().stock;
  if (!stock.empty() && stock.front().available_quantity && *stock.front().available_quantity < limit)
    limit = *stock.front().available_quantity;
  p->bin_limit = clamp32(limit);
  p->item_count = clamp32(n);
  p->portfolio = parameters.portfolio;
  return p;
}

IrregularNativeProblem::~IrregularNativeProblem() {
  shutdown->store(true);
  std::optional<NativeSequentialWorker> sequential = sequential_worker_.with([](auto& slot) {
    std::optional<NativeSequentialWorker> out = std::move(slot);
    slot.reset();
    return out;
  });
  if (sequential && sequential->thread.joinable()) sequential->thread.join();
  std::optional<NativeSearchPool> pool = search_pool_.with([](auto& slot) {
    std::optional<NativeSearchPool> out = std::move(slot);
    slot.reset();
    return out;
  });
  if (pool) {
    for (NativePoolWorker& w : pool->workers)
      if (w.thread.joinable()) w.thread.join();
  }
  // States in the caches and the pool hold their own references to the
  // native data; the context is released last with the other members.
}

namespace {

// Adds one search's (or one run's) totals in: counts add up, widths keep
// their maximum, masks gather, and a non-zero stop cause replaces the last.
void add_search_totals(NativeSearchTotals& into, const NativeSearchTotals& t) {
  into.search_nodes += t.search_nodes;
  into.width_started = std::max(into.width_started, t.width_started);
  into.width_completed = std::max(into.width_completed, t.width_completed);
  into.tree_calls += t.tree_calls;
  into.extra_count += t.extra_count;
  if (t.stop_cause != 0) into.stop_cause = t.stop_cause;
  into.direction_mask |= t.direction_mask;
  into.guide_mask |= t.guide_mask;
}

// Run i's share of `total` units split over `runs` runs.
u64 run_share(u64 total, u64 i, u64 runs) { return total / runs + (i < total % runs ? 1 : 0); }

u64 left(u64 limit, u64 used) { return limit > used ? limit - used : 0; }

}  // namespace

std::expected<std::vector<std::unique_ptr<IrregularNativeProblem>>, std::string> fork_native_seed_runs(
    IrregularNativeProblem& p, u64 runs) {
  std::vector<std::unique_ptr<IrregularNativeProblem>> forks;
  if (runs < 2) return forks;
  const u64 frontier = left(p.frontier_limit, p.frontier_used_.load());
  const IrregularNativeProblem::Budget search = *p.search_budget_.lock();
  const u64 searches = left(search.limit, search.used);
  const u64 rebuilds = left(p.rebuild_limit, p.rebuild_used_.load());
  const u64 reworks = left(p.rework_limit, p.rework_used_.load());
  const u64 reserve = (p.search_reserve + runs - 1) / runs;
  for (u64 i = 1; i < runs; ++i) {
    auto layout = fork_irregular_layout_problem(*p.layout);
    if (!layout) return std::unexpected(layout.error().message);
    auto context = create_native_polygon_instance(p.instance_document, kNativeApproximation);
    if (!context) return std::unexpected(context.error());
    std::unique_ptr<IrregularNativeProblem> f(new IrregularNativeProblem());
    f->layout = std::move(*layout);
    f->instance_document = p.instance_document;
    f->deadline = p.deadline;
    f->context = std::move(*context);
    f->stop = NativeStopSource{nullptr, f->layout->stop, f->deadline, f->layout->activity};
    f->frontier_limit = run_share(frontier, i, runs);
    f->rebuild_limit = run_share(rebuilds, i, runs);
    f->rework_limit = run_share(reworks, i, runs);
    f->search_reserve = reserve;
    f->tree_request_size = p.tree_request_size;
    f->sequential_request_size = p.sequential_request_size;
    f->sequential_fallback_size = p.sequential_fallback_size;
    f->sequential_request_count = p.sequential_request_count;
    f->sequential_search_units = p.sequential_search_units;
    f->cancel = p.cancel;
    f->bin_limit = p.bin_limit;
    f->item_count = p.item_count;
    f->portfolio = p.portfolio;
    *f->search_budget_.lock() = IrregularNativeProblem::Budget{run_share(searches, i, runs), 0};
    *f->tried_bins_.lock() = *p.tried_bins_.lock();
    *f->construction_cache_.lock() = *p.construction_cache_.lock();
    *f->hint_store_.lock() = *p.hint_store_.lock();
    *f->layout_state_cache_.lock() = *p.layout_state_cache_.lock();
    *f->trace_cache_.lock() = *p.trace_cache_.lock();
    *f->candidate_pool_.lock() = *p.candidate_pool_.lock();
    f->pool_started_.store(p.pool_started_.load());
    forks.push_back(std::move(f));
  }
  p.frontier_limit = p.frontier_used_.load() + run_share(frontier, 0, runs);
  p.search_budget_.lock()->limit = search.used + run_share(searches, 0, runs);
  p.rebuild_limit = p.rebuild_used_.load() + run_share(rebuilds, 0, runs);
  p.rework_limit = p.rework_used_.load() + run_share(reworks, 0, runs);
  p.search_reserve = reserve;
  return forks;
}

void merge_native_seed_run(IrregularNativeProblem& p, const IrregularNativeProblem& fork) {
  merge_forked_layout_problem(*p.layout, *fork.layout);
  p.frontier_limit = saturating_add(p.frontier_limit, fork.frontier_limit);
  p.rebuild_limit = saturating_add(p.rebuild_limit, fork.rebuild_limit);
  p.rework_limit = saturating_add(p.rework_limit, fork.rework_limit);
  p.frontier_used_.fetch_add(fork.frontier_used_.load());
  p.rebuild_used_.fetch_add(fork.rebuild_used_.load());
  p.rework_used_.fetch_add(fork.rework_used_.load());
  const IrregularNativeProblem::Budget search = *fork.search_budget_.lock();
  p.search_budget_.with([&](IrregularNativeProblem::Budget& b) {
    b.limit = saturating_add(b.limit, search.limit);
    b.used = saturating_add(b.used, search.used);
  });
  const NativeSearchTotals t = native_search_totals(fork);
  p.native_stats_.with([&](NativeSearchTotals& into) { add_search_totals(into, t); });
  for (std::size_t i = 0; i < kNativeCountKinds; ++i) p.counts_[i].fetch_add(fork.counts_[i].load());
}

void grant_native_work(IrregularNativeProblem& p, SolveProfile profile) {
  const NativeProfileConstants c = native_profile_constants(profile);
  const u64 n = p.item_count;
  const auto grant = [](u64 limit, u64 used, u64 more) { return saturating_add(std::max(limit, used), more); };
  p.frontier_limit = grant(p.frontier_limit, p.frontier_used_.load(), std::max<u64>(n, 64) * c.frontier_factor);
  p.search_budget_.with([&](IrregularNativeProblem::Budget& b) { b.limit = grant(b.limit, b.used, c.search_limit); });
  p.rebuild_limit = grant(p.rebuild_limit, p.rebuild_used_.load(), c.rebuild_limit);
  p.rework_limit = grant(p.rework_limit, p.rework_used_.load(), c.rebuild_limit);
  const auto doubled = [](u64 size, u64 most) { return std::max(size, std::min(saturating_add(size, size), most)); };
  const u64 tree = doubled(p.tree_request_size, c.search_size);
  const u64 sequential = doubled(p.sequential_request_size, c.search_size);
  const u64 fallback = doubled(p.sequential_fallback_size, kSequentialFallbackSize);
  if (tree == p.tree_request_size && sequential == p.sequential_request_size && fallback == p.sequential_fallback_size)
    return;
  p.tree_request_size = tree;
  p.sequential_request_size = sequential;
  p.sequential_fallback_size = fallback;
  p.sequential_search_units = saturating_add(p.sequential_search_units, p.sequential_search_units);
  p.construction_cache_.lock()->clear();
  p.tried_bins_.lock()->clear();
  p.pool_started_.store(false);
}

bool native_problem_should_stop(const IrregularNativeProblem& p) { return native_stop_requested(p.stop); }

NativeOutcome<NativeChildStates> run_native_candidate_search(u64 bin_limit, const IrregularNativeProblem& p,
                                                            const NativePolygonState& state) {
  return native_candidate_search(state, native_tree_request(p.tree_request_size),
                                 static_cast<std::int32_t>(static_cast<std::uint32_t>(bin_limit)), p.stop, 32);
}

namespace {

bool reserve_atomic(std::atomic<u64>& used, u64 limit) {
  u64 current = used.load();
  for (;;) {
    if (current == std::numeric_limits<u64>::max() || current + 1 > limit) return false;
    if (used.compare_exchange_weak(current, current + 1)) return true;
  }
}

}  // namespace

bool reserve_native_work(const IrregularNativeProblem& p, std::uint8_t budget_class) {
  if (budget_class == 0)
    return p.search_budget_.with([](IrregularNativeProblem::Budget& b) {
      if (b.used == std::numeric_limits<u64>::max() || b.used + 1 > b.limit) return false;
      ++b.used;
      return true;
    });
  if (budget_class == 1) return reserve_atomic(p.rebuild_used_, p.rebuild_limit);
  return reserve_atomic(p.rework_used_, p.rework_limit);
}

bool native_work_exhausted(const IrregularNativeProblem& p, std::uint8_t budget_class) {
  if (budget_class == 0)
    return p.search_budget_.with([](const IrregularNativeProblem::Budget& b) { return b.used >= b.limit; });
  if (budget_class == 1) return p.rebuild_used_.load() >= p.rebuild_limit;
  return p.rework_used_.load() >= p.rework_limit;
}

void merge_native_search_stats(const IrregularNativeProblem& p, const IpSearchStats& s) {
  NativeSearchTotals one;
  one.search_nodes = s.nodes_expanded;
  one.width_started = s.width_started;
  one.width_completed = s.width_completed;
  one.tree_calls = s.tree_searches;
  one.extra_count = s.svc_iterations;
  one.stop_cause = static_cast<std::uint32_t>(s.stop_state);
  one.direction_mask = s.direction_mask;
  one.guide_mask = s.guide_mask;
  p.native_stats_.with([&](NativeSearchTotals& t) { add_search_totals(t, one); });
}

NativeSearchTotals native_search_totals(const IrregularNativeProblem& p) {
  return p.native_stats_.with([](const NativeSearchTotals& t) { return t; });
}

void count_native(const IrregularNativeProblem& p, NativeCount counter, u64 amount) {
  p.counts_[static_cast<std::size_t>(counter)].fetch_add(amount);
}

u64 native_count(const IrregularNativeProblem& p, NativeCount counter) {
  return p.counts_[static_cast<std::size_t>(counter)].load();
}

bool claim_native_frontier(const IrregularNativeProblem& p) {
  u64 used = p.frontier_used_.load();
  while (true) {
    if (used == std::numeric_limits<u64>::max() || used + 1 > p.frontier_limit) return false;
    if (p.frontier_used_.compare_exchange_weak(used, used + 1)) return true;
  }
}

bool native_frontier_spent(const IrregularNativeProblem& p) { return p.frontier_used_.load() >= p.frontier_limit; }

void store_native_price_hint(const IrregularNativeProblem& p, const IrregularNativeState& state, NativePriceHint hint) {
  if (hint.bins.empty() || hint.prices.empty()) return;
  for (double v : hint.prices)
    if (!std::isfinite(v) || !(v > 0.0)) return;
  auto store = p.hint_store_.lock();
  const SheetList& sheets = state.sheets();
  if (const auto it = store->find(sheets);
      it != store->end() && it->second.instance_text == hint.instance_text && it->second.generation >= hint.generation)
    return;
  if (store->size() > 127) store->clear();
  (*store)[sheets] = std::move(hint);
}

std::optional<NativePriceHint> find_native_price_hint(const IrregularNativeProblem& p, const SheetList& sheets) {
  return p.hint_store_.with([&](const auto& store) -> std::optional<NativePriceHint> {
    const auto it = store.find(sheets);
    if (it == store.end()) return std::nullopt;
    return it->second;
  });
}

void fill_native_diagnostics(const IrregularNativeProblem& p, IrregularSearchDiagnostics& out) {
  out.native_geometry_enabled = true;
  out.native_geometry_candidates = native_count(p, NativeCount::StatesBuilt);
  out.native_guided_batches = native_count(p, NativeCount::GuidedBatches);
  auto budget = p.search_budget_.lock();
  auto stats = p.native_stats_.lock();
  out.native_work_used = budget->used + p.rebuild_used_.load() + p.rework_used_.load();
  out.native_work_limit = budget->limit + p.rebuild_limit + p.rework_limit;
  out.native_tree_calls = stats->tree_calls;
  out.native_search_nodes = stats->search_nodes;
  out.native_width_started = stats->width_started;
  out.native_width_completed = stats->width_completed;
  out.native_direction_mask = stats->direction_mask;
  out.native_guide_mask = stats->guide_mask;
  out.native_sequential_calls = native_count(p, NativeCount::SequentialCalls);
  out.native_search_errors = native_count(p, NativeCount::SearchErrors);
  out.native_residual_cache_hits = native_count(p, NativeCount::ConstructionCacheHits);
}

}  // namespace nesting::poly_refined
