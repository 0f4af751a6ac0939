// The native problem object: the one value that the native engine instance
// and every native hook share during a native-path solve. It embeds the
// layout problem of the same solve (whose shared best every native layout
// is published to), holds the native instance document and its context,
// the work budgets and counters of the native searches, the caches that
// spare repeated native work, the price-hint store, the pool of harvested
// candidate states and the slots of its own worker threads. Each cache,
// store and slot has its own mutex, held for one lookup, insertion or
// update and never across a native search; budgets and counters are
// atomics. That shared state is private and reached only through the named
// operations declared below (the module's tests through their one probe).
// With several seed runs each further run has a fork of the problem
// (fork_native_seed_runs), merged back when the runs end. Destroying the
// problem raises `shutdown` and joins its threads.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "layout/layout_problem.hpp"
#include "native/bindings.hpp"
#include "native/native_state.hpp"
#include "nesting_common/guarded.hpp"
#include "nesting_types/jobs/job_enums.hpp"

namespace nesting::poly_refined {

// ---- Profile constants ----

struct NativeProfileConstants {
  u64 frontier_factor = 12;  // frontier limit = max(n, 64) * factor
  u64 search_limit = 4;      // budget class 0
  u64 rebuild_limit = 1;     // budget classes 1 and 2
  u64 search_reserve = 1;
  u64 search_size = 64;      // tree searches and the first sequential choice
  u64 sequential_count = 4;
};
NativeProfileConstants native_profile_constants(SolveProfile profile);
inline constexpr u64 kSequentialFallbackSize = 128;
// Search sizes times items that one native search may cost at most, per
// second of the solve's time and never below the first two, when the solve
// has a time limit: the solve caps the problem's sizes by them
// (`cap_native_search_sizes`), and the harvest runs sequential searches only
// within the problem's sequential units.
inline constexpr u64 kTreeSearchUnits = 320;
inline constexpr u64 kSequentialSearchUnits = 40;
inline constexpr u64 kTreeSearchUnitsPerSecond = 128;
inline constexpr u64 kSequentialSearchUnitsPerSecond = 16;
// The most seed runs at once that widen the units ("strong" has four).
inline constexpr u64 kMostParallelRuns = 4;
// The approximation ratio of every context made from the full document.
inline constexpr double kNativeApproximation = 0.05;

// ---- Records held by the problem ----

// The merged statistics of the problem's native searches.
struct NativeSearchTotals {
  u64 search_nodes = 0;     // added
  u64 width_started = 0;    // maximum
  u64 width_completed = 0;  // maximum
  u64 tree_calls = 0;       // added
  u64 extra_count = 0;      // added
  std::uint32_t stop_cause = 0;      // the last non-zero cause
  std::uint32_t direction_mask = 0;  // or
  std::uint32_t guide_mask = 0;      // or
};

// Final item prices of a sequential search, for replaying a rebuild.
struct NativePriceHint {
  std::vector<u64> bins;      // the owning state's sheets the prices were computed for
  std::string instance_text;  // the residual instance the prices belong to
  std::vector<double> prices; // one per item type, finite and > 0
  u64 bin_limit = 0;
  u64 generation = 1;
  bool operator==(const NativePriceHint&) const = default;
};

struct NativeConstructionCandidate {
  IrregularSolveResult layout;  // validated; its sheets are the pattern's bins in order
  std::vector<u64> used_bins;   // ascending, distinct
};
struct NativeConstructionResult {
  std::vector<NativeConstructionCandidate> candidates;
  std::vector<double> prices;  // final prices of a sequential search, else empty
};

struct NativeConstructionKey {
  std::string instance_text;
  u64 bin_limit = 0;
  std::int32_t search_mode = -1;  // the geometry mode of a tree search, -1 for sequential
  std::vector<double> prices;     // compared bit for bit
  bool operator==(const NativeConstructionKey& o) const;
};
struct NativeConstructionKeyHash {
  std::size_t operator()(const NativeConstructionKey& k) const;
};

// One tried seed-state rebuild: the sheet keys of the state, the sheet and the mode.
struct NativeTriedBinKey {
  std::vector<NativeBinKey> keys;
  u64 bin = 0;
  std::int32_t mode = 0;
  bool operator==(const NativeTriedBinKey&) const = default;
};
struct NativeTriedBinKeyHash {
  std::size_t operator()(const NativeTriedBinKey& k) const;
};

// Key of the trace memo: the mode and the insertion trace, bit for bit.
struct NativeTraceKey {
  std::int32_t mode = 0;
  std::vector<NativeTraceStep> trace;
  bool operator==(const NativeTraceKey& o) const;
};
struct NativeTraceKeyHash {
  std::size_t operator()(const NativeTraceKey& k) const;
};

// ---- Worker slots ----

using NativeSearchReply = NativeOutcome<NativeChildStates>;

// An unbounded channel with one receiver; it disconnects when the last
// sender has been dropped.
class NativeReplyChannel {
 public:
  void add_sender();
  void drop_sender();
  void send(NativeSearchReply reply);
  std::optional<NativeSearchReply> try_receive();
  std::optional<NativeSearchReply> receive_until(std::chrono::steady_clock::time_point until);
  bool disconnected() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<NativeSearchReply> queue_;
  u64 senders_ = 0;
};

// How a worker thread ended: set once, when its body returns. A fatal
// failure is an exception that escaped the body (caught at the thread's edge).
struct NativeThreadEnd {
  std::atomic<bool> finished{false};
  bool fatal = false;
  std::string fatal_text;
};

struct NativePoolWorker {
  std::thread thread;
  std::shared_ptr<NativeThreadEnd> end;
};
struct NativeSearchPool {
  std::shared_ptr<NativeReplyChannel> channel;
  std::vector<NativePoolWorker> workers;
};

struct NativeSequentialEnd : NativeThreadEnd {
  std::optional<NativeOutcome<NativePatternBatch>> result;
};
struct NativeSequentialWorker {
  std::thread thread;
  std::shared_ptr<NativeSequentialEnd> end;
};

// ---- The problem ----

// The counters of the native searches (count_native, native_count).
enum class NativeCount : std::uint8_t {
  SequentialCalls = 0,        // sequential searches started
  SearchErrors = 1,           // failed native calls and worker threads
  ConstructionCacheHits = 2,  // residual constructions served from the cache
  StatesBuilt = 3,            // native layouts evaluated
  GuidedBatches = 4,          // harvest batches ordered by the guide
};
inline constexpr std::size_t kNativeCountKinds = 5;

struct NativeProblemParameters {
  std::unique_ptr<IrregularLayoutProblem> layout;
  std::string instance_document;  // the text the context was built from
  NativeContext context;
  NativePortfolioFlags portfolio;
  SolveProfile profile = SolveProfile::Quick;
  std::optional<Clock::time_point> deadline;  // the solve's deadline
};

class IrregularNativeProblem {
 public:
  IrregularNativeProblem(const IrregularNativeProblem&) = delete;
  IrregularNativeProblem& operator=(const IrregularNativeProblem&) = delete;
  // Raises `shutdown`, joins the sequential worker and every pool worker
  // (their results are dropped), then releases the rest.
  ~IrregularNativeProblem();

  const IrregularLayoutProblem& layout_problem() const { return *layout; }
  const IrregularNestingProject& project() const { return layout->project(); }

  std::unique_ptr<IrregularLayoutProblem> layout;
  std::string instance_document;
  std::optional<Clock::time_point> deadline;
  NativeContext context;
  std::shared_ptr<std::atomic<bool>> shutdown = std::make_shared<std::atomic<bool>>(false);
  NativeStopSource stop;  // the layout's stop token and `deadline`

  u64 frontier_limit = 0;
  u64 rebuild_limit = 0;  // budget class 1
  u64 rework_limit = 0;   // budget class 2
  u64 search_reserve = 0;
  u64 tree_request_size = 0;
  u64 sequential_request_size = 0;
  u64 sequential_fallback_size = kSequentialFallbackSize;
  u64 sequential_search_units = kSequentialSearchUnits;
  u64 sequential_request_count = 0;
  std::shared_ptr<const std::atomic<bool>> cancel;  // the solve's cancel flag
  std::uint32_t bin_limit = 0;
  std::uint32_t item_count = 0;
  NativePortfolioFlags portfolio;

  struct Budget {
    u64 limit = 0;
    u64 used = 0;
  };

 private:
  IrregularNativeProblem() = default;

  // ---- Shared state, reached only through the named operations below,
  // which are friends. Caches, stores and slots are each behind their own
  // lock; budgets and counters are atomics. ----
  mutable std::atomic<u64> frontier_used_{0};
  mutable Guarded<Budget> search_budget_;  // budget class 0
  mutable std::atomic<u64> rebuild_used_{0};
  mutable std::atomic<u64> rework_used_{0};
  mutable Guarded<std::unordered_set<NativeTriedBinKey, NativeTriedBinKeyHash>> tried_bins_;
  mutable Guarded<NativeSearchTotals> native_stats_;
  // Only ever raised; indexed by NativeCount.
  mutable std::array<std::atomic<u64>, kNativeCountKinds> counts_{};
  mutable Guarded<std::unordered_map<NativeConstructionKey, NativeConstructionResult, NativeConstructionKeyHash>>
      construction_cache_;
  mutable Guarded<std::unordered_map<SheetList, NativePriceHint, PlacedBinsHash>> hint_store_;
  mutable Guarded<std::unordered_map<SheetList, IrregularNativeState, PlacedBinsHash>> layout_state_cache_;
  mutable Guarded<std::unordered_map<NativeTraceKey, IrregularNativeState, NativeTraceKeyHash>> trace_cache_;
  mutable Guarded<std::deque<IrregularNativeState>> candidate_pool_;
  mutable std::atomic<bool> pool_started_{false};
  mutable Guarded<std::optional<NativeSequentialWorker>> sequential_worker_;
  mutable Guarded<std::optional<NativeSearchPool>> search_pool_;

  friend struct IrregularProblemProbe;  // the module's tests
  friend bool claim_native_frontier(const IrregularNativeProblem&);
  friend bool native_frontier_spent(const IrregularNativeProblem&);
  friend bool reserve_native_work(const IrregularNativeProblem&, std::uint8_t);
  friend bool native_work_exhausted(const IrregularNativeProblem&, std::uint8_t);
  friend u64 native_search_remaining(const IrregularNativeProblem&);
  friend bool note_tried_bin(const IrregularNativeProblem&, const IrregularNativeState&, u64, std::int32_t);
  friend void merge_native_search_stats(const IrregularNativeProblem&, const IpSearchStats&);
  friend NativeSearchTotals native_search_totals(const IrregularNativeProblem&);
  friend void count_native(const IrregularNativeProblem&, NativeCount, u64);
  friend u64 native_count(const IrregularNativeProblem&, NativeCount);
  friend void grant_native_work(IrregularNativeProblem&, SolveProfile);
  friend std::optional<NativeConstructionResult> find_native_construction(const IrregularNativeProblem&,
                                                                          const NativeConstructionKey&);
  friend void store_native_construction(const IrregularNativeProblem&, NativeConstructionKey,
                                        const NativeConstructionResult&, u64);
  friend void store_native_price_hint(const IrregularNativeProblem&, const IrregularNativeState&, NativePriceHint);
  friend std::optional<NativePriceHint> find_native_price_hint(const IrregularNativeProblem&, const SheetList&);
  friend std::optional<IrregularNativeState> find_layout_native_state(const IrregularNativeProblem&,
                                                                      const SheetList&);
  friend void store_layout_native_state(const IrregularNativeProblem&, SheetList, const IrregularNativeState&);
  friend std::optional<IrregularNativeState> find_traced_native_state(const IrregularNativeProblem&,
                                                                      const NativeTraceKey&);
  friend void store_traced_native_state(const IrregularNativeProblem&, NativeTraceKey, const IrregularNativeState&);
  friend bool claim_native_harvest(const IrregularNativeProblem&);
  friend bool native_harvest_started(const IrregularNativeProblem&);
  friend void queue_pooled_states(const IrregularNativeProblem&, std::vector<IrregularNativeState>);
  friend std::vector<IrregularNativeState> take_pooled_states(const IrregularNativeProblem&, const SheetList&, u64);
  friend bool native_pool_empty(const IrregularNativeProblem&);
  friend std::size_t start_native_search_pool(const IrregularNativeProblem&);
  friend bool start_native_sequential_worker(const IrregularNativeProblem&, u64, u64);
  friend bool native_pool_has_workers(const IrregularNativeProblem&);
  friend bool native_pool_searching(const IrregularNativeProblem&);
  friend void join_native_pool_workers(const IrregularNativeProblem&);
  friend std::vector<IrregularNativeState> drain_native_workers(const IrregularNativeProblem&, bool);
  friend std::vector<IrregularNativeState> drain_sequential_worker(const IrregularNativeProblem&, bool);
  friend void fill_native_diagnostics(const IrregularNativeProblem&, IrregularSearchDiagnostics&);
  friend std::unique_ptr<IrregularNativeProblem> build_irregular_native_problem(NativeProblemParameters parameters);
  friend std::expected<std::vector<std::unique_ptr<IrregularNativeProblem>>, std::string> fork_native_seed_runs(
      IrregularNativeProblem&, u64);
  friend void merge_native_seed_run(IrregularNativeProblem&, const IrregularNativeProblem&);
};

// Fills every field from the parameters and the profile constants.
std::unique_ptr<IrregularNativeProblem> build_irregular_native_problem(NativeProblemParameters parameters);

// Readies the problem for `runs` seed runs on threads of their own (nothing
// for fewer than two): the work left in each budget is split by a fixed
// rule (run i takes remaining / runs, plus one while i is below the
// remainder; the search reserve is rounded up per run), the problem keeps
// the first share, and every further run gets a problem of its own: a fork
// of the layout problem, its own context made from the document, its own
// budgets and counters, and copies of the caches, the price hints and the
// harvested candidate pool as they stand. What a run does then depends on
// its seed and its budgets alone. Call before the runs start, after the
// harvest; the error is the native side's text when a context cannot be made.
[[nodiscard]] std::expected<std::vector<std::unique_ptr<IrregularNativeProblem>>, std::string> fork_native_seed_runs(
    IrregularNativeProblem& p, u64 runs);
// Takes a finished seed run's problem back into `p`: its layout problem's
// best (only when strictly better) and counters, its budgets' limits and
// use, its search statistics and counters. Merge in seed order.
void merge_native_seed_run(IrregularNativeProblem& p, const IrregularNativeProblem& fork);
// Grants the problem one more profile's worth of work on top of what it has
// used: the frontier, search, rebuild and rework budgets each get the limit
// a fresh problem of `profile` starts with. The search sizes double, never
// above the profile's own (the sequential fallback never above its fixed
// size); when they grow, the constructions and tried sheets kept from the
// smaller searches are dropped and the candidate harvest may run again, so
// that the new work searches at the new sizes.
void grant_native_work(IrregularNativeProblem& p, SolveProfile profile);

// The layout problem's deadline, the cancel flag, then the native deadline.
bool native_problem_should_stop(const IrregularNativeProblem& p);

// One tree search from `state` for the problem: its tree request size, at
// most 32 children, the low 32 bits of `bin_limit`, and the problem's stop
// source ("stopped" without a native call when it already holds).
[[nodiscard]] NativeOutcome<NativeChildStates> run_native_candidate_search(u64 bin_limit,
                                                                           const IrregularNativeProblem& p,
                                                                           const NativePolygonState& state);

// Takes one unit of budget class 0, 1 or (any other value) 2.
bool reserve_native_work(const IrregularNativeProblem& p, std::uint8_t budget_class);
// True when the class has no unit left (class 0 read under its mutex).
bool native_work_exhausted(const IrregularNativeProblem& p, std::uint8_t budget_class);
void merge_native_search_stats(const IrregularNativeProblem& p, const IpSearchStats& stats);

// Keeps a stored hint of the same text and a generation at least as high;
// drops hints without bins, without prices or with a price that is not
// finite and > 0; clears a store of more than 127 entries before inserting.
void store_native_price_hint(const IrregularNativeProblem& p, const IrregularNativeState& state, NativePriceHint hint);
std::optional<NativePriceHint> find_native_price_hint(const IrregularNativeProblem& p, const SheetList& sheets);

// Takes one unit of the frontier allowance; false when it is used up.
bool claim_native_frontier(const IrregularNativeProblem& p);
// True when the frontier allowance is used up.
bool native_frontier_spent(const IrregularNativeProblem& p);
// The merged statistics of the native searches, read under their mutex.
NativeSearchTotals native_search_totals(const IrregularNativeProblem& p);

// Adds `amount` to a counter of the native searches.
void count_native(const IrregularNativeProblem& p, NativeCount counter, u64 amount = 1);
// A counter as it stands.
u64 native_count(const IrregularNativeProblem& p, NativeCount counter);

// The cached residual construction of an equal key, or none.
std::optional<NativeConstructionResult> find_native_construction(const IrregularNativeProblem& p,
                                                                 const NativeConstructionKey& key);
// Caches a construction holding `placements` placements (the caller keeps
// it below kConstructionCachePlacements); the cache is cleared whole first
// when it holds kConstructionCacheEntries entries or the placements would
// pass the limit.
void store_native_construction(const IrregularNativeProblem& p, NativeConstructionKey key,
                               const NativeConstructionResult& result, u64 placements);

// A clone of the native state remembered for a layout's sheets, or none.
std::optional<IrregularNativeState> find_layout_native_state(const IrregularNativeProblem& p, const SheetList& sheets);
// Remembers a clone of the state under the sheets; cleared whole above 127 entries.
void store_layout_native_state(const IrregularNativeProblem& p, SheetList sheets, const IrregularNativeState& state);
// A clone of the native state remembered for a trace, or none.
std::optional<IrregularNativeState> find_traced_native_state(const IrregularNativeProblem& p, const NativeTraceKey& key);
// Remembers a clone of the state under the trace; cleared whole above 31 entries.
void store_traced_native_state(const IrregularNativeProblem& p, NativeTraceKey key, const IrregularNativeState& state);

// Marks the candidate harvest as started; false when it was already.
bool claim_native_harvest(const IrregularNativeProblem& p);
bool native_harvest_started(const IrregularNativeProblem& p);
// Appends the states whose sheets are not queued yet to the candidate pool.
void queue_pooled_states(const IrregularNativeProblem& p, std::vector<IrregularNativeState> states);
// Takes pooled states from the front until `limit` are taken, dropping
// those whose sheets equal `current`.
std::vector<IrregularNativeState> take_pooled_states(const IrregularNativeProblem& p, const SheetList& current,
                                                     u64 limit);
bool native_pool_empty(const IrregularNativeProblem& p);

// True while the search pool holds workers.
bool native_pool_has_workers(const IrregularNativeProblem& p);
// True while a worker of the search pool is still searching.
bool native_pool_searching(const IrregularNativeProblem& p);
// Takes the pool's workers and joins them; a fatal end is counted as a search error.
void join_native_pool_workers(const IrregularNativeProblem& p);

// Writes the native counters into the diagnostics: geometry enabled and
// candidates, guided batches, work used and limit, the merged search
// statistics, sequential calls, search errors and cache hits.
void fill_native_diagnostics(const IrregularNativeProblem& p, IrregularSearchDiagnostics& out);

}  // namespace nesting::poly_refined
