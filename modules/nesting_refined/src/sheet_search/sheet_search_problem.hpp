// The shared problem of one sheet search run: its inputs (the layout
// problem, one item template per part type, the usable sheet), the settings
// of its profile, its memories (each behind its own mutex; the single-sheet
// re-solve also has a lock that one worker at a time computes under), its
// native work budget and allowances (claimed by compare-and-swap or under
// the budget's lock, never returned), and its atomic counters, named after the
// diagnostics keys they are reported under. Only make_sheet_search_problem
// builds one; the engine's workers then share it read-only apart from those
// locked and atomic parts.
#pragma once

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

// Native work budget kinds.
enum class BudgetKind : std::uint8_t { Fill = 0, SourceConstruction = 1, SingleSheet = 2, Repair = 3, ExtraSheet = 4 };

struct NativeBudget {
  mutable std::mutex mutex;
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

struct SheetSearchCounters {
#define NESTING_SHEET_COUNTER_FIELD(name) mutable std::atomic<std::uint64_t> name{0};
  NESTING_SHEET_COUNTERS(NESTING_SHEET_COUNTER_FIELD)
#undef NESTING_SHEET_COUNTER_FIELD
  // Candidates the engine adapter hands over from the repair hook and from
  // the recombination hook; the solve entry reports them under the layout
  // search's keys of the same names.
  mutable std::atomic<std::uint64_t> repair_candidates_generated{0};
  mutable std::atomic<std::uint64_t> recombination_candidates_generated{0};
};

// Raises an atomic maximum.
void raise_counter_max(std::atomic<std::uint64_t>& counter, std::uint64_t value);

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
  // The stop context of native calls: the layout problem and this search's deadline.
  NativeStopContext stop_context() const { return NativeStopContext{&layout_problem_, &deadline_, std::nullopt}; }

  // Set once by the driver before the engine starts.
  void set_seed_switches(SeedSwitches switches) { seed_switches_ = switches; }
  const std::optional<SeedSwitches>& seed_switches() const { return seed_switches_; }

  // ---- Memories ----
  struct FillResultCache {
    std::mutex mutex;
    std::deque<std::pair<FillRequestFingerprint, SharedFillResult>> entries;  // oldest first
  };
  struct RememberedFills {
    std::mutex mutex;
    std::deque<RememberedFill> entries;  // oldest first
  };
  struct PlanEvaluationCache {
    std::mutex mutex;
    std::vector<PlanCacheEntry> entries;
  };
  // Refill attempts already made: the sheet signatures of the attempt, in
  // order, and one word (freed placements, or the per-sheet victim limit).
  struct RefillAttempts {
    std::mutex mutex;
    std::set<std::pair<std::vector<std::uint64_t>, std::uint64_t>> keys;
  };
  // Leftovers classifications of sheet groups: (parts per type, bins) -> flags; only added to.
  struct ClassificationCache {
    std::mutex mutex;
    std::map<std::pair<std::vector<std::int32_t>, std::uint64_t>, LeftoversPortfolioFlags> entries;
  };
  // (fingerprint before, fingerprint after) pairs of transitions already made.
  struct SeenTransitions {
    std::mutex mutex;
    std::set<std::pair<std::uint64_t, std::uint64_t>> pairs;
  };
  // Fill modes whose seed fill has run in this search; only added to.
  struct SeedModesTried {
    std::mutex mutex;
    std::set<SheetFillMode> modes;
  };
  // Single-sheet re-solve attempts already made; cleared whole when full.
  struct SeedAttempts {
    std::mutex mutex;
    std::vector<SeedAttemptKey> keys;
  };
  // Re-solved sheets by key; cleared whole when full.
  struct SolvedSheetCache {
    std::mutex mutex;
    std::vector<std::pair<SolvedSheetKey, SheetLayout>> entries;
  };
  struct LastNativeError {
    std::mutex mutex;
    std::optional<std::string> text;
  };

  mutable FillResultCache fill_result_cache;
  mutable std::array<std::mutex, 16> fill_stripes;
  mutable RememberedFills remembered_fills;
  mutable PlanEvaluationCache plan_evaluation_cache;
  mutable RefillAttempts refill_attempts;
  mutable LastNativeError last_native_error;
  mutable ClassificationCache classification_cache;
  mutable SeenTransitions seen_transitions;
  mutable SeedModesTried seed_modes_tried;
  mutable SeedAttempts seed_attempts;
  mutable SolvedSheetCache solved_sheet_cache;
  // Held while one worker computes a sheet that the solved-sheet cache lacks;
  // taken before the cache's or the budget's lock.
  mutable std::mutex seed_solve_lock;

  // ---- Budgets and allowances ----
  mutable NativeBudget native_budget;
  Allowance full_rebuild_allowance;
  Allowance obstacle_refill_limit;
  Allowance fixed_prefix_limit;
  Allowance group_refill_limit;
  Allowance pair_repair_limit;
  Allowance small_fill_allowance;
  Allowance seed_search_limit;
  Allowance seed_instance_limit;

  SheetSearchCounters counters;

 private:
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

// Takes `amount` of a budget kind together with the same amount of the total; false changes nothing.
bool consume_native_budget(const SheetSearchProblem& problem, BudgetKind kind, std::uint64_t amount);
// Raises a kind's amount and the total limit by the same amount (saturating).
void raise_native_budget(const SheetSearchProblem& problem, BudgetKind kind, std::uint64_t amount);
// One unit of an allowance; false when it is used up.
bool claim_allowance(const Allowance& allowance);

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
KpSearchRequest sheet_search_request(const SheetSearchProblem& problem, std::int32_t strategy,
                                     std::int32_t direction, std::uint32_t guide);

// The most sheets a plan may use: one sheet per part instance, fewer when
// the first stock type's available quantity is smaller. A plan never uses
// an empty sheet, so a larger stock adds nothing; the source-construction
// budget is sized with this same count.
std::uint64_t sheet_search_sheet_limit(const SheetSearchProblem& problem);

}  // namespace nesting::rect_refined
