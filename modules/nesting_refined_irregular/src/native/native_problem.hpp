// The native problem object: the one value that the native engine instance
// and every native hook share during a native-path solve. It embeds the
// layout problem of the same solve (whose shared best every native layout
// is published to), holds the native instance document and its context,
// the work budgets and counters of the native searches, the caches that
// spare repeated native work, the price-hint store, the pool of harvested
// candidate states and the slots of its own worker threads. Each cache,
// store and slot has its own mutex, held for one lookup, insertion or
// update and never across a native search; budgets and counters are
// atomics. Destroying the problem raises `shutdown` and joins its threads.
#pragma once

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
  mutable std::atomic<u64> frontier_used{0};
  struct Budget {
    u64 limit = 0;
    u64 used = 0;
  };
  mutable Guarded<Budget> search_budget;  // budget class 0
  mutable Guarded<std::unordered_set<NativeTriedBinKey, NativeTriedBinKeyHash>> tried_bins;
  u64 rebuild_limit = 0;  // budget class 1
  mutable std::atomic<u64> rebuild_used{0};
  u64 rework_limit = 0;  // budget class 2
  mutable std::atomic<u64> rework_used{0};
  u64 search_reserve = 0;
  mutable Guarded<NativeSearchTotals> native_stats;
  mutable std::atomic<u64> sequential_calls{0};
  mutable std::atomic<u64> search_errors{0};
  mutable Guarded<std::unordered_map<NativeConstructionKey, NativeConstructionResult, NativeConstructionKeyHash>>
      construction_cache;
  mutable Guarded<std::unordered_map<SheetList, NativePriceHint, PlacedBinsHash>> hint_store;
  mutable Guarded<std::unordered_map<SheetList, IrregularNativeState, PlacedBinsHash>> layout_state_cache;
  mutable std::atomic<u64> construction_cache_hits{0};
  u64 tree_request_size = 0;
  u64 sequential_request_size = 0;
  u64 sequential_fallback_size = kSequentialFallbackSize;
  u64 sequential_request_count = 0;
  mutable Guarded<std::deque<IrregularNativeState>> candidate_pool;
  mutable Guarded<std::optional<NativeSequentialWorker>> sequential_worker;
  mutable Guarded<std::optional<NativeSearchPool>> search_pool;
  std::shared_ptr<const std::atomic<bool>> cancel;  // the solve's cancel flag
  mutable std::atomic<u64> native_states_built{1};
  mutable std::atomic<u64> guided_batches{0};
  mutable Guarded<std::unordered_map<NativeTraceKey, IrregularNativeState, NativeTraceKeyHash>> trace_cache;
  std::uint32_t bin_limit = 0;
  std::uint32_t item_count = 0;
  NativePortfolioFlags portfolio;
  mutable std::atomic<bool> pool_started{false};

 private:
  IrregularNativeProblem() = default;
  friend std::unique_ptr<IrregularNativeProblem> build_irregular_native_problem(NativeProblemParameters parameters);
};

// Fills every field from the parameters and the profile constants.
std::unique_ptr<IrregularNativeProblem> build_irregular_native_problem(NativeProblemParameters parameters);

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

// Writes the native counters into the diagnostics: geometry enabled and
// candidates, guided batches, work used and limit, the merged search
// statistics, sequential calls, search errors and cache hits.
void fill_native_diagnostics(const IrregularNativeProblem& p, IrregularSearchDiagnostics& out);

}  // namespace nesting::poly_refined
