// The shared problem of one sheet search run: its inputs (the layout
// problem, one item template per part type, the usable sheet), the settings
// of its profile, its memories (each behind its own mutex; the single-sheet
// re-solve also has a lock that one worker at a time computes under), its
// native work budget and allowances (claimed by compare-and-swap or under
// the budget's lock, never returned), and its counters, named after the
// diagnostics keys they are reported under. Only make_sheet_search_problem
// builds one; the driver builds one per engine worker, so nothing a worker
// remembers or uses up depends on the other workers. Its locks and atomics
// keep it sound when several threads reach one problem (a worker's batch
// threads); only the named operations below reach those parts.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "native_search/rect_native.h"
#include "layout/construction.hpp"
#include "layout/layout_problem.hpp"
#include "sheet_search/native.hpp"
#include "nesting_refined/sheet_search_item.hpp"
#include "sheet_search/sheet_search_state.hpp"
#include "nesting_common/guarded.hpp"
#include "nesting_types/jobs/job_enums.hpp"

namespace nesting::rect_refined {

// How a sheet fill calls the native search.
enum class SheetFillMode : std::uint8_t {
  NarrowCorrection = 0,
  WideCorrection = 1,
  SheetKnapsack = 2,
  IteratedCorrection = 3,
  LocalRepair = 4,
};

// The result of one native fill call, shared read-only between the fills
// served from the cache.
struct NativeFillResult {
  NativePlacements patterns;
  std::vector<NativePlacements> candidate_pools;
  std::optional<SvcFeedback> feedback;  // value correction only
  std::uint64_t calls = 0;
  std::uint64_t nodes = 0;
  std::uint64_t block_library_word = 0;
  std::uint32_t status = 0;  // above 1 (node limit, stopped) the result is not cached
};
using SharedFillResult = std::shared_ptr<const NativeFillResult>;

// A limit and a count claimed one unit at a time.
struct Allowance {
  std::uint64_t limit = 0;
  mutable std::atomic<std::uint64_t> used{0};
};

// The limited allowances of the sheet search, one unit claimed per use.
enum class AllowanceKind : std::uint8_t {
  FullRebuild = 0,
  ObstacleRefill = 1,
  FixedPrefix = 2,
  GroupRefill = 3,
  PairRepair = 4,
  SmallFill = 5,
  SeedSearch = 6,
  SeedInstance = 7,
};
inline constexpr std::size_t kAllowanceKinds = 8;

// Native work budget kinds.
enum class BudgetKind : std::uint8_t { Fill = 0, SourceConstruction = 1, SingleSheet = 2, Repair = 3, ExtraSheet = 4 };

struct NativeBudget {
  std::array<std::uint64_t, 5> remaining{};
  std::uint64_t total_limit = 0;
  std::uint64_t used = 0;
};

#define NESTING_SHEET_SOURCE_COUNTERS(X)                                                           \
  X(native_source_constructions) X(native_source_ssk_calls) X(native_source_ssk_requested_width) \
  X(native_source_ssk_completed_width) X(native_duplicate_subproblems_skipped)

#define NESTING_SHEET_MAIN_COUNTERS(X)                                                                   \
  X(native_knapsack_calls) X(native_knapsack_nodes) X(native_geometry_candidates)                      \
  X(native_pattern_cache_hits) X(native_sheet_exchanges) X(native_subproblem_errors)                   \
  X(native_block_library_builds) X(recombination_preserved_sheets) X(native_learning_edge_order_changes) \
  X(native_learning_move_order_changes)

// The 24 counters from native_svc_steps to native_budget_rejections, in diagnostics order.
#define NESTING_SHEET_BLOCK_COUNTERS(X)                                                                        \
  X(native_svc_steps) X(native_obstacle_multi_calls) X(native_obstacle_multi_complete)                        \
  X(native_obstacle_multi_improved) X(native_obstacle_calls) X(native_obstacle_complete)                      \
  X(native_obstacle_improved) X(native_prefix_calls) X(native_prefix_complete) X(native_prefix_improved)      \
  X(native_global_tree_calls) X(native_callback_candidates) X(native_callback_forwarded)                      \
  X(native_callback_product_wins) X(native_svc_incomplete) X(native_pricing_transitions)                      \
  X(native_escape_candidates) X(native_repair_attempts) X(native_repair_complete) X(native_repair_improved)   \
  X(native_recombination_improved) X(native_relink_steps) X(native_relink_improved) X(native_budget_rejections)

#define NESTING_SHEET_COUNTERS(X) \
  NESTING_SHEET_SOURCE_COUNTERS(X) NESTING_SHEET_MAIN_COUNTERS(X) NESTING_SHEET_BLOCK_COUNTERS(X)

// The counters of the sheet search, one per diagnostics key and named after
// it. The last two count the candidates the engine adapter hands over from
// the repair hook and from the recombination hook; the solve entry reports
// them under the layout search's keys of the same names.
enum class SheetCounter : std::uint8_t {
#define NESTING_SHEET_COUNTER_NAME(name) name,
  NESTING_SHEET_COUNTERS(NESTING_SHEET_COUNTER_NAME)
#undef NESTING_SHEET_COUNTER_NAME
  repair_candidates_generated,
  recombination_candidates_generated,
};
inline constexpr std::size_t kSheetCounterCount =
    static_cast<std::size_t>(SheetCounter::recombination_candidates_generated) + 1;

// A reading of the sheet search's counters (read_counters).
struct SheetSearchCounters {
#define NESTING_SHEET_COUNTER_FIELD(name) std::uint64_t name = 0;
  NESTING_SHEET_COUNTERS(NESTING_SHEET_COUNTER_FIELD)
#undef NESTING_SHEET_COUNTER_FIELD
  std::uint64_t repair_candidates_generated = 0;
  std::uint64_t recombination_candidates_generated = 0;
};

// The portfolio members the instance's classification switched on.
using SeedSwitches = LeftoversPortfolioFlags;

// Settings of one profile (quick / standard / strong).
struct SheetSearchSettings {
  std::uint64_t worker_count = 1;               // 1 / 3 / 6
  std::uint64_t refill_scale = 4;               // 4 / 16 / 64
  std::uint64_t block_limit = 1024;             // 1024 / 4096 / 10000
  std::uint64_t solved_sheet_cache_capacity = 3;
  std::uint64_t seed_native_attempts = 2;
  std::uint64_t native_queue_size = 64;         // fill modes 2 and 4; their second queue is an eighth of it
  std::uint64_t correction_iterations = 4;      // 4 / 16 / 32
};
SheetSearchSettings sheet_search_settings(SolveProfile profile);

// A plan and the state it was evaluated to.
struct PlanCacheEntry {
  std::vector<SheetLayout> plan;
  SheetSearchState state;
};

struct RememberedFill {
  std::vector<std::uint64_t> plan_signature;
  SheetPlanKey key;
  SharedPrices prices;
};

// One single-sheet re-solve attempt: the whole plan, its prices, the queue
// size, the sheet chosen and the strength.
struct SeedAttemptKey {
  std::vector<SheetLayout> sheets;
  std::vector<double> prices;
  std::uint64_t queue_size = 0;
  std::uint64_t sheet_index = 0;
  std::uint64_t strength = 0;
  bool operator==(const SeedAttemptKey&) const = default;
};

// What a re-solved sheet is remembered by: its parts per type, the prices of
// the types it holds, the queue size, its signature and the strength.
struct SolvedSheetKey {
  std::vector<std::uint32_t> part_counts;  // per part type of the layout problem
  std::vector<double> active_prices;       // per part type with parts on the sheet
  std::uint64_t queue_size = 0;
  std::uint64_t sheet_signature = 0;
  std::uint64_t strength = 0;
  bool operator==(const SolvedSheetKey&) const = default;
};

// A refill attempt already made: the sheet signatures of the attempt, in
// order, and one word (freed placements, or the per-sheet victim limit).
using RefillAttemptKey = std::pair<std::vector<std::uint64_t>, std::uint64_t>;

// A leftovers classification of a sheet group: its parts per type and bins.
using ClassificationKey = std::pair<std::vector<std::int32_t>, std::uint64_t>;

class SheetSearchProblem {
  struct Key {
    explicit Key() = default;
  };

 public:
  SheetSearchProblem(Key, const LayoutProblem& layout_problem, std::vector<SheetSearchItem> items,
                     std::vector<std::uint8_t> flips, std::int64_t bin_width, std::int64_t bin_height,
                     SolveProfile profile, std::uint64_t baseline_sheets, BudgetDeadline deadline);
  SheetSearchProblem(const SheetSearchProblem&) = delete;
  SheetSearchProblem& operator=(const SheetSearchProblem&) = delete;

  const LayoutProblem& layout_problem() const { return layout_problem_; }
  const std::vector<SheetSearchItem>& items() const { return items_; }
  const std::vector<std::uint8_t>& flips() const { return flips_; }
  const std::vector<double>& base_prices() const { return base_prices_; }
  std::int64_t bin_width() const { return bin_width_; }
  std::int64_t bin_height() const { return bin_height_; }
  const BudgetDeadline& deadline() const { return deadline_; }
  SolveProfile profile() const { return profile_; }
  const SheetSearchSettings& settings() const { return settings_; }
  std::uint64_t baseline_sheets() const { return baseline_sheets_; }
  // Position of a part type id in the layout problem's part-type list.
  std::optional<std::size_t> part_type_index(std::string_view id) const;
  std::size_t part_type_count() const { return items_.size(); }
  // What native calls stop on: the job's token with this search's deadline.
  StopToken stop() const { return stop_narrowed(layout_problem_.stop(), deadline_); }

  // Set once by the driver before the engine starts.
  void set_seed_switches(SeedSwitches switches) { seed_switches_ = switches; }
  const std::optional<SeedSwitches>& seed_switches() const { return seed_switches_; }
  // The most independent native calls of one step that run at once (at
  // least 1; by default the hardware's thread count). Set, when at all, by
  // the driver before the engine starts; results never depend on it.
  void set_native_call_threads(std::uint64_t threads) { native_call_threads_ = std::max<std::uint64_t>(threads, 1); }
  std::uint64_t native_call_threads() const { return native_call_threads_; }

 private:
  // ---- Memories, each behind its own lock and reached only through the
  // named operations below, which are friends ----
  using FillResults = std::deque<std::pair<FillRequestFingerprint, SharedFillResult>>;  // oldest first
  mutable Guarded<FillResults> fill_results_;
  mutable std::array<std::mutex, 16> fill_stripes_;
  mutable Guarded<std::deque<RememberedFill>> remembered_fills_;  // oldest first
  mutable Guarded<std::vector<PlanCacheEntry>> evaluated_plans_;
  mutable Guarded<std::set<RefillAttemptKey>> refill_attempts_;
  mutable Guarded<std::optional<std::string>> last_native_error_;
  // Only added to.
  mutable Guarded<std::map<ClassificationKey, LeftoversPortfolioFlags>> classifications_;
  mutable Guarded<std::set<std::pair<std::uint64_t, std::uint64_t>>> seen_transitions_;
  // Only added to.
  mutable Guarded<std::set<SheetFillMode>> seed_modes_tried_;
  // Cleared whole when full.
  mutable Guarded<std::vector<SeedAttemptKey>> seed_attempts_;
  // Cleared whole when full.
  mutable Guarded<std::vector<std::pair<SolvedSheetKey, SheetLayout>>> solved_sheets_;
  // Held while one worker computes a sheet that the solved-sheet memory
  // lacks; taken before the memory's or the budget's lock.
  mutable std::mutex seed_solve_lock_;
  mutable Guarded<NativeBudget> native_budget_;
  std::array<Allowance, kAllowanceKinds> allowances_;
  // Only ever raised; reached through record_count, raise_count and read_counters.
  mutable std::array<std::atomic<std::uint64_t>, kSheetCounterCount> counters_{};

  friend struct SheetSearchProblemProbe;  // the module's tests
  friend SharedFillResult find_fill_result(const SheetSearchProblem&, const FillRequestFingerprint&);
  friend void store_fill_result(const SheetSearchProblem&, FillRequestFingerprint, SharedFillResult);
  friend std::mutex& fill_stripe(const SheetSearchProblem&, const FillRequestFingerprint&);
  friend void remember_fill_prices(const SheetSearchProblem&, const std::vector<SheetLayout>&, const SheetPlanKey&,
                                   const std::vector<double>&);
  friend SharedPrices find_remembered_prices(const SheetSearchProblem&, const std::vector<SheetLayout>&,
                                             const SheetPlanKey&);
  friend std::optional<std::pair<SheetPlanKey, SharedPrices>> find_remembered_fill(
      const SheetSearchProblem&, const std::vector<std::uint64_t>&, const std::optional<std::vector<std::uint64_t>>&);
  friend std::optional<SheetSearchState> find_evaluated_plan(const SheetSearchProblem&, const std::vector<SheetLayout>&);
  friend void store_evaluated_plan(const SheetSearchProblem&, const SheetSearchState&);
  friend bool refill_attempted(const SheetSearchProblem&, const RefillAttemptKey&);
  friend bool record_refill_attempt(const SheetSearchProblem&, RefillAttemptKey);
  friend std::optional<LeftoversPortfolioFlags> find_classification(const SheetSearchProblem&, const ClassificationKey&);
  friend void store_classification(const SheetSearchProblem&, ClassificationKey, LeftoversPortfolioFlags);
  friend bool record_transition_pair(const SheetSearchProblem&, std::pair<std::uint64_t, std::uint64_t>);
  friend bool claim_seed_mode(const SheetSearchProblem&, SheetFillMode);
  friend bool seed_mode_claimed(const SheetSearchProblem&, SheetFillMode);
  friend bool claim_seed_attempt(const SheetSearchProblem&, SeedAttemptKey);
  friend std::optional<SheetLayout> find_solved_sheet(const SheetSearchProblem&, const SolvedSheetKey&);
  friend void store_solved_sheet(const SheetSearchProblem&, SolvedSheetKey, SheetLayout);
  friend std::unique_lock<std::mutex> lock_seed_solve(const SheetSearchProblem&);
  friend bool consume_native_budget(const SheetSearchProblem&, BudgetKind, std::uint64_t);
  friend void raise_native_budget(const SheetSearchProblem&, BudgetKind, std::uint64_t);
  friend void ensure_native_budget(const SheetSearchProblem&, BudgetKind, std::uint64_t);
  friend bool native_budget_left(const SheetSearchProblem&, BudgetKind);
  friend NativeBudget native_budget_reading(const SheetSearchProblem&);
  friend void keep_worker_share(SheetSearchProblem&, std::uint64_t, std::uint64_t);
  friend bool claim_allowance(const SheetSearchProblem&, AllowanceKind);
  friend bool allowance_left(const SheetSearchProblem&, AllowanceKind);
  friend void record_native_failure(const SheetSearchProblem&, std::string);
  friend void record_count(const SheetSearchProblem&, SheetCounter, std::uint64_t);
  friend void raise_count(const SheetSearchProblem&, SheetCounter, std::uint64_t);
  friend SheetSearchCounters read_counters(const SheetSearchProblem&);
  friend std::optional<std::string> last_native_failure(const SheetSearchProblem&);

  const LayoutProblem& layout_problem_;
  std::vector<SheetSearchItem> items_;
  std::vector<std::uint8_t> flips_;
  std::vector<double> base_prices_;
  std::unordered_map<std::string, std::size_t> part_type_index_;
  std::int64_t bin_width_ = 0;
  std::int64_t bin_height_ = 0;
  SolveProfile profile_ = SolveProfile::Quick;
  SheetSearchSettings settings_;
  std::uint64_t baseline_sheets_ = 0;
  BudgetDeadline deadline_;
  std::optional<SeedSwitches> seed_switches_;
  std::uint64_t native_call_threads_ = 1;

  friend std::unique_ptr<SheetSearchProblem> make_sheet_search_problem(
      const LayoutProblem& layout_problem, std::vector<SheetSearchItem> items, std::vector<std::uint8_t> flips,
      std::int64_t bin_width, std::int64_t bin_height, SolveProfile profile, std::uint64_t baseline_sheets,
      BudgetDeadline deadline);
};

// Builds the problem with its profile's settings, limits for a baseline of
// `baseline_sheets` sheets, empty memories and zero counters.
std::unique_ptr<SheetSearchProblem> make_sheet_search_problem(const LayoutProblem& layout_problem,
                                                              std::vector<SheetSearchItem> items,
                                                              std::vector<std::uint8_t> flips, std::int64_t bin_width,
                                                              std::int64_t bin_height, SolveProfile profile,
                                                              std::uint64_t baseline_sheets, BudgetDeadline deadline);

// ---- Fill caches, price memory, budget and failure record ----

// FillRequestFingerprint (the exact identity of a fill request, prices
// compared by bit pattern) and construction_fingerprint are in construction.hpp.

// The cached result of an equal request (moved to the newest end), or none.
SharedFillResult find_fill_result(const SheetSearchProblem& problem, const FillRequestFingerprint& fingerprint);
// Appends the result as the newest entry, dropping the oldest at 256.
void store_fill_result(const SheetSearchProblem& problem, FillRequestFingerprint fingerprint, SharedFillResult result);
// The stripe lock of a request (its construction fingerprint modulo 16).
std::mutex& fill_stripe(const SheetSearchProblem& problem, const FillRequestFingerprint& fingerprint);

// Remembers corrected prices for (plan, key), replacing an equal entry; at most 128 entries.
void remember_fill_prices(const SheetSearchProblem& problem, const std::vector<SheetLayout>& sheets,
                          const SheetPlanKey& key, const std::vector<double>& prices);
// The newest remembered prices for (plan, key), or none.
SharedPrices find_remembered_prices(const SheetSearchProblem& problem, const std::vector<SheetLayout>& sheets,
                                    const SheetPlanKey& key);
// The newest remembered key and prices of a plan signature, when
// `removed_sheets` is given only among keys that removed exactly those sheets.
std::optional<std::pair<SheetPlanKey, SharedPrices>> find_remembered_fill(
    const SheetSearchProblem& problem, const std::vector<std::uint64_t>& plan_signature,
    const std::optional<std::vector<std::uint64_t>>& removed_sheets);

// A copy (sharing layout and prices) of the state a plan was evaluated to, or none.
std::optional<SheetSearchState> find_evaluated_plan(const SheetSearchProblem& problem,
                                                    const std::vector<SheetLayout>& plan);
// Remembers the state under its plan, replacing an equal plan; the memory is
// cleared whole when it holds 128 plans.
void store_evaluated_plan(const SheetSearchProblem& problem, const SheetSearchState& state);

// True when the refill attempt was made before.
bool refill_attempted(const SheetSearchProblem& problem, const RefillAttemptKey& key);
// Registers the attempt; false when it was made before.
bool record_refill_attempt(const SheetSearchProblem& problem, RefillAttemptKey key);

// The remembered classification of a sheet group, or none.
std::optional<LeftoversPortfolioFlags> find_classification(const SheetSearchProblem& problem,
                                                           const ClassificationKey& key);
// Remembers (or replaces) the classification of a sheet group.
void store_classification(const SheetSearchProblem& problem, ClassificationKey key, LeftoversPortfolioFlags flags);

// Registers a (fingerprint before, fingerprint after) transition; false when
// it was made before. The memory is cleared whole when it holds more than 8191.
bool record_transition_pair(const SheetSearchProblem& problem, std::pair<std::uint64_t, std::uint64_t> transition);

// Claims a fill mode for this search; false when some worker already ran it.
bool claim_seed_mode(const SheetSearchProblem& problem, SheetFillMode mode);
// True when the fill mode was claimed already; claims nothing.
bool seed_mode_claimed(const SheetSearchProblem& problem, SheetFillMode mode);

// Registers a single-sheet re-solve attempt; false when it was made before.
// The memory is cleared when it already holds as many attempts as it keeps (128).
bool claim_seed_attempt(const SheetSearchProblem& problem, SeedAttemptKey key);
// A re-solved sheet remembered under the key, or none.
std::optional<SheetLayout> find_solved_sheet(const SheetSearchProblem& problem, const SolvedSheetKey& key);
// Remembers a re-solved sheet, replacing an equal key; cleared whole when full.
void store_solved_sheet(const SheetSearchProblem& problem, SolvedSheetKey key, SheetLayout sheet);
// The lock one worker computes a missing solved sheet under.
std::unique_lock<std::mutex> lock_seed_solve(const SheetSearchProblem& problem);

// Takes `amount` of a budget kind together with the same amount of the total; false changes nothing.
bool consume_native_budget(const SheetSearchProblem& problem, BudgetKind kind, std::uint64_t amount);
// Raises a kind's amount and the total limit by the same amount (saturating).
void raise_native_budget(const SheetSearchProblem& problem, BudgetKind kind, std::uint64_t amount);
// Raises a kind's amount to at least `amount`, and the total limit by what the kind gained (saturating).
void ensure_native_budget(const SheetSearchProblem& problem, BudgetKind kind, std::uint64_t amount);
// True while the budget kind has something left; one read under the budget's lock.
bool native_budget_left(const SheetSearchProblem& problem, BudgetKind kind);
// The budget as it stands, read under its lock.
NativeBudget native_budget_reading(const SheetSearchProblem& problem);

// Cuts every native budget amount, the total limit and every allowance
// limit of a freshly built problem down to worker `worker`'s share of
// `workers`: limit / workers, plus one for the first (limit mod workers)
// workers, so the shares add up to the whole. Call before anything is used.
void keep_worker_share(SheetSearchProblem& problem, std::uint64_t worker, std::uint64_t workers);

// One unit of an allowance of the problem; false when it is used up.
bool claim_allowance(const SheetSearchProblem& problem, AllowanceKind kind);
// One unit of an allowance; false when it is used up.
bool claim_allowance(const Allowance& allowance);
// True while an allowance of the problem has a unit left; claims nothing.
bool allowance_left(const SheetSearchProblem& problem, AllowanceKind kind);

// Adds `amount` to a counter of the search.
void record_count(const SheetSearchProblem& problem, SheetCounter counter, std::uint64_t amount = 1);
// Raises a counter of the search to at least `value`.
void raise_count(const SheetSearchProblem& problem, SheetCounter counter, std::uint64_t value);
// The counters as they stand, each read once.
SheetSearchCounters read_counters(const SheetSearchProblem& problem);

// Counts a native failure and keeps its text as the last one.
void record_native_failure(const SheetSearchProblem& problem, std::string text);
std::optional<std::string> last_native_failure(const SheetSearchProblem& problem);

// True when the layout problem's deadline has passed, its cancel flag is set,
// or this search's own deadline has passed.
bool sheet_search_should_stop(const SheetSearchProblem& problem);

// The margins of the first stock type (none without stock): native
// coordinates start at the corner of its usable area.
const Margins& sheet_search_margins(const SheetSearchProblem& problem);

// A one-sheet knapsack request of the sheet search with the given strategy,
// direction and guide: both queue sizes are the problem's native queue size,
// no node limit, the growing width schedule above a queue of 64, and at most
// 10,000 blocks.
KpSearchRequest sheet_search_request(const SheetSearchProblem& problem, KnapsackStrategy strategy,
                                     SweepDirection direction, SkylineGuide guide);

// The most sheets a plan may use: one sheet per part instance, fewer when
// the first stock type's available quantity is smaller. A plan never uses
// an empty sheet, so a larger stock adds nothing; the source-construction
// budget is sized with this same count.
std::uint64_t sheet_search_sheet_limit(const SheetSearchProblem& problem);

}  // namespace nesting::rect_refined
