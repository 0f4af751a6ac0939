// Construction of the sheet search problem with its profile's settings and
// limits, and the shared memories every native call goes through: the fill
// result cache with its stripe locks, the remembered prices, the native work
// budget, the allowances and the failure record.
#include "sheet_search/sheet_search_problem.hpp"

#include <algorithm>
#include <cmath>

#include "nesting_common/checked.hpp"
#include "nesting_common/cores.hpp"

namespace nesting::rect_refined {
namespace {

// Capacities count entries, not bytes, so the memory a cache takes also depends on how large its
// plans and candidate pools are.
constexpr std::size_t kFillCacheCapacity = 256;
constexpr std::size_t kRememberedFillCapacity = 128;
constexpr std::size_t kPlanCacheCapacity = 128;
// Tested with > before the insert, so the set may reach 8192 pairs: at 8191 the next new pair
// still goes in, and the call after that clears the set first.
constexpr std::size_t kTransitionMemoryLimit = 8191;
constexpr std::size_t kAttemptMemory = 128;

// The switch has no default, so a compiler can warn when a profile is added. A value outside the
// three enumerators falls through to the quick figure.
std::uint64_t by_profile(SolveProfile p, std::uint64_t quick, std::uint64_t standard, std::uint64_t strong) {
  switch (p) {
    case SolveProfile::Quick: return quick;
    case SolveProfile::Standard: return standard;
    case SolveProfile::Strong: return strong;
  }
  return quick;
}

}  // namespace

SheetSearchSettings sheet_search_settings(SolveProfile p) {
  SheetSearchSettings s;
  s.worker_count = by_profile(p, 1, 3, 6);
  s.refill_scale = by_profile(p, 4, 16, 64);
  s.block_limit = by_profile(p, 1024, 4096, 10000);
  s.solved_sheet_cache_capacity = by_profile(p, 3, 10, 30);
  // With the quick size of 64, sheet_search_request leaves the width schedule at 0; 256 and 1024
  // are above its threshold and switch it to 2.
  s.seed_native_attempts = by_profile(p, 2, 4, 4);
  s.native_queue_size = by_profile(p, 64, 256, 1024);
  s.correction_iterations = by_profile(p, 4, 16, 32);
  return s;
}

SheetSearchProblem::SheetSearchProblem(Key, const LayoutProblem& layout_problem, std::vector<SheetSearchItem> items,
                                       std::vector<std::uint8_t> flips, std::int64_t bin_width,
                                       std::int64_t bin_height, SolveProfile profile, std::uint64_t baseline_sheets,
                                       BudgetDeadline deadline)
    : layout_problem_(layout_problem),
      items_(std::move(items)),
      flips_(std::move(flips)),
      bin_width_(bin_width),
      bin_height_(bin_height),
      profile_(profile),
      settings_(sheet_search_settings(profile)),
      baseline_sheets_(baseline_sheets),
      deadline_(deadline) {
  // Only a starting value: set_native_call_threads may replace it before the engine starts.
  native_call_threads_ = nesting::usable_cores();
}

std::unique_ptr<SheetSearchProblem> make_sheet_search_problem(const LayoutProblem& layout_problem,
                                                              std::vector<SheetSearchItem> items,
                                                              std::vector<std::uint8_t> flips, std::int64_t bin_width,
                                                              std::int64_t bin_height, SolveProfile profile,
                                                              std::uint64_t baseline_sheets, BudgetDeadline deadline) {
  // make_unique needs a public constructor, so the private Key type does the guarding: only the
  // class and its friends can name it, and its explicit default constructor keeps a bare {} from
  // standing in for it.
  auto p = std::make_unique<SheetSearchProblem>(SheetSearchProblem::Key{}, layout_problem, std::move(items),
                                                std::move(flips), bin_width, bin_height, profile, baseline_sheets,
                                                deadline);
  // One price per item, in item order, so both lists share an index. The exponent makes large
  // parts worth more than their area: 10 x 10 gives about 158 and 20 x 20 about 728, some 4.6
  // times the price for 4 times the area. The sides are multiplied as doubles, so large ones
  // cannot overflow an integer.
  for (const SheetSearchItem& item : p->items_)
    p->base_prices_.push_back(std::pow(static_cast<double>(item.width) * static_cast<double>(item.height), 1.1));
  const auto& types = layout_problem.project().parts;
  // emplace keeps the first entry, so a repeated id would resolve to its lowest index.
  for (std::size_t i = 0; i < types.size(); ++i) p->part_type_index_.emplace(types[i].id, i);

  const std::uint64_t n = baseline_sheets;
  const std::uint64_t n1 = std::max<std::uint64_t>(n, 1);
  // r is the common refill limit: it grows with the baseline but has a floor per profile. A
  // baseline of 5 gives 5, 10 or 20; a baseline of 0 gives 4, 8 or 12.
  const std::uint64_t r = by_profile(profile, std::max<std::uint64_t>(n, 4),
                                     std::max<std::uint64_t>(saturating_mul(2, n1), 8),
                                     std::max<std::uint64_t>(saturating_mul(4, n1), 12));
  const std::uint64_t c = by_profile(profile, 4, 6, 8);
  p->native_budget_.with([&](NativeBudget& b) {
    // The order must match the BudgetKind values, which index this array.
    b.remaining = {r, saturating_add(n, 2), r, r, by_profile(profile, 2, 4, 6)};
    // This equals the sum of the five amounts above. For the standard profile and a baseline of 5,
    // r is 10 and c is 6: the kinds hold 10 + 7 + 10 + 10 + 4 = 41 and the total is 6 + 5 + 30 =
    // 41. On the whole problem the kinds therefore run out no later than the total; after
    // keep_worker_share that no longer holds.
    b.total_limit = saturating_add(saturating_add(c, n), saturating_mul(3, r));
    b.used = 0;
  });
  // The limits are plain integers without a lock. Writing them here is sound because no other
  // thread can reach the problem yet.
  const auto limit = [&p](AllowanceKind kind, std::uint64_t value) {
    p->allowances_[static_cast<std::size_t>(kind)].limit = value;
  };
  limit(AllowanceKind::FullRebuild, by_profile(profile, 2, 4, 6));
  limit(AllowanceKind::ObstacleRefill, r);
  limit(AllowanceKind::FixedPrefix, by_profile(profile, 1, 1, 2));
  limit(AllowanceKind::GroupRefill, r);
  // A limit of 0 switches the allowance off: in the quick profile the first claim already fails.
  limit(AllowanceKind::PairRepair, by_profile(profile, 0, 1, 2));
  limit(AllowanceKind::SmallFill, by_profile(profile, 2, 3, 4));
  limit(AllowanceKind::SeedSearch, by_profile(profile, 2, 2, 4));
  limit(AllowanceKind::SeedInstance, by_profile(profile, 3, 10, 30));
  return p;
}

std::optional<std::size_t> SheetSearchProblem::part_type_index(std::string_view id) const {
  // The map is keyed by std::string and has no lookup by view, hence the temporary copy.
  auto it = part_type_index_.find(std::string(id));
  if (it == part_type_index_.end()) return std::nullopt;
  return it->second;
}

// A linear scan under the cache's lock. Moving a hit to the back makes the front the least
// recently used entry, which is the one store_fill_result drops. The caller gets a shared pointer,
// so the result stays valid after the lock is released and even after its entry is dropped.
SharedFillResult find_fill_result(const SheetSearchProblem& problem, const FillRequestFingerprint& fingerprint) {
  return problem.fill_results_.with([&](SheetSearchProblem::FillResults& entries) -> SharedFillResult {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (!(it->first == fingerprint)) continue;
      // The entry is moved out first because erase destroys the element and invalidates the
      // iterator.
      auto entry = std::move(*it);
      entries.erase(it);
      SharedFillResult result = entry.second;
      entries.push_back(std::move(entry));
      return result;
    }
    return nullptr;
  });
}

void store_fill_result(const SheetSearchProblem& problem, FillRequestFingerprint fingerprint, SharedFillResult result) {
  problem.fill_results_.with([&](SheetSearchProblem::FillResults& entries) {
    while (entries.size() >= kFillCacheCapacity) entries.pop_front();
    // Equal fingerprints are not looked for here, so a request stored twice takes two places.
    entries.emplace_back(std::move(fingerprint), std::move(result));
  });
}

std::mutex& fill_stripe(const SheetSearchProblem& problem, const FillRequestFingerprint& fingerprint) {
  // The mask must stay one below the size of the stripe array, a power of two. Different requests
  // can share a stripe (fingerprints 3 and 19 both give 3), which costs only waiting. A thread
  // holding one stripe must not lock that of another request, since it may be the same
  // non-recursive mutex.
  return problem.fill_stripes_[construction_fingerprint(fingerprint) & 15u];
}

void remember_fill_prices(const SheetSearchProblem& problem, const std::vector<SheetLayout>& sheets,
                          const SheetPlanKey& key, const std::vector<double>& prices) {
  // Computed before the lock is taken, so other threads do not wait for it.
  std::vector<std::uint64_t> signature = plan_signature(sheets);
  problem.remembered_fills_.with([&](std::deque<RememberedFill>& entries) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->plan_signature == signature && it->key == key) {
        // Each store removes the equal entry first, so at most one exists and the scan can stop
        // here. Erasing and appending, rather than overwriting, also makes the entry the newest.
        // Holders of the old prices keep their own shared vector.
        entries.erase(it);
        break;
      }
    }
    while (entries.size() > kRememberedFillCapacity - 1) entries.pop_front();
    entries.push_back(RememberedFill{std::move(signature), key, std::make_shared<const std::vector<double>>(prices)});
  });
}

SharedPrices find_remembered_prices(const SheetSearchProblem& problem, const std::vector<SheetLayout>& sheets,
                                    const SheetPlanKey& key) {
  const std::vector<std::uint64_t> signature = plan_signature(sheets);
  return problem.remembered_fills_.with([&](const std::deque<RememberedFill>& entries) -> SharedPrices {
    // Searched from the newest end, where recently stored prices are found soonest.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      if (it->plan_signature == signature && it->key == key) return it->prices;
    return nullptr;
  });
}

std::optional<std::pair<SheetPlanKey, SharedPrices>> find_remembered_fill(
    const SheetSearchProblem& problem, const std::vector<std::uint64_t>& plan_signature,
    const std::optional<std::vector<std::uint64_t>>& removed_sheets) {
  return problem.remembered_fills_.with(
      [&](const std::deque<RememberedFill>& entries) -> std::optional<std::pair<SheetPlanKey, SharedPrices>> {
        // One plan signature can be stored under several keys, so here the direction decides the
        // answer: the latest stored match wins.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
          if (it->plan_signature != plan_signature) continue;
          // No value accepts any key, while an empty list accepts only keys that removed no
          // sheets.
          if (removed_sheets && it->key.removed_sheets != *removed_sheets) continue;
          return std::pair{it->key, it->prices};
        }
        return std::nullopt;
      });
}

std::optional<SheetSearchState> find_evaluated_plan(const SheetSearchProblem& problem,
                                                    const std::vector<SheetLayout>& plan) {
  return problem.evaluated_plans_.with([&](const std::vector<PlanCacheEntry>& entries) -> std::optional<SheetSearchState> {
    // Whole plans are compared, not signatures, so a hash collision cannot return the state of
    // another plan.
    for (const PlanCacheEntry& e : entries)
      if (e.plan == plan) return sheet_search_clone_state(e.state);
    return std::nullopt;
  });
}

// The state must have a layout, since its sheets serve as the key.
void store_evaluated_plan(const SheetSearchProblem& problem, const SheetSearchState& state) {
  problem.evaluated_plans_.with([&](std::vector<PlanCacheEntry>& entries) {
    // The size is tested before the search for an equal plan, so at 128 entries even a plan
    // already present empties the memory and is then stored alone.
    if (entries.size() >= kPlanCacheCapacity) entries.clear();
    for (PlanCacheEntry& e : entries) {
      if (e.plan != state.layout->sheets) continue;
      e.state = sheet_search_clone_state(state);
      return;
    }
    entries.push_back(PlanCacheEntry{state.layout->sheets, sheet_search_clone_state(state)});
  });
}

bool refill_attempted(const SheetSearchProblem& problem, const RefillAttemptKey& key) {
  return problem.refill_attempts_.with([&](const std::set<RefillAttemptKey>& keys) { return keys.contains(key); });
}

bool record_refill_attempt(const SheetSearchProblem& problem, RefillAttemptKey key) {
  // Test and insert happen under one lock, so of several threads offering the same key exactly one
  // gets true. Calling refill_attempted first and recording later leaves a gap in which another
  // thread can register the key.
  return problem.refill_attempts_.with(
      [&](std::set<RefillAttemptKey>& keys) { return keys.insert(std::move(key)).second; });
}

std::optional<LeftoversPortfolioFlags> find_classification(const SheetSearchProblem& problem,
                                                           const ClassificationKey& key) {
  return problem.classifications_.with(
      [&](const std::map<ClassificationKey, LeftoversPortfolioFlags>& entries) -> std::optional<LeftoversPortfolioFlags> {
        if (auto hit = entries.find(key); hit != entries.end()) return hit->second;
        return std::nullopt;
      });
}

void store_classification(const SheetSearchProblem& problem, ClassificationKey key, LeftoversPortfolioFlags flags) {
  problem.classifications_.with([&](std::map<ClassificationKey, LeftoversPortfolioFlags>& entries) {
    entries.insert_or_assign(std::move(key), flags);
  });
}

bool record_transition_pair(const SheetSearchProblem& problem, std::pair<std::uint64_t, std::uint64_t> transition) {
  return problem.seen_transitions_.with([&](std::set<std::pair<std::uint64_t, std::uint64_t>>& pairs) {
    // After clearing, transitions seen earlier count as new again, so true means "not remembered"
    // rather than "never made".
    if (pairs.size() > kTransitionMemoryLimit) pairs.clear();
    return pairs.insert(transition).second;
  });
}

bool claim_seed_mode(const SheetSearchProblem& problem, SheetFillMode mode) {
  return problem.seed_modes_tried_.with([&](std::set<SheetFillMode>& modes) { return modes.insert(mode).second; });
}

bool seed_mode_claimed(const SheetSearchProblem& problem, SheetFillMode mode) {
  return problem.seed_modes_tried_.with([&](const std::set<SheetFillMode>& modes) { return modes.contains(mode); });
}

bool claim_seed_attempt(const SheetSearchProblem& problem, SeedAttemptKey key) {
  return problem.seed_attempts_.with([&](std::vector<SeedAttemptKey>& keys) {
    // Looked up before the size test, so a repeated attempt is recognised even when the memory is
    // full. Only a new key clears it: the 129th distinct attempt ends up as the sole entry.
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return false;
    if (keys.size() >= kAttemptMemory) keys.clear();
    keys.push_back(std::move(key));
    return true;
  });
}

std::optional<SheetLayout> find_solved_sheet(const SheetSearchProblem& problem, const SolvedSheetKey& key) {
  return problem.solved_sheets_.with(
      [&](const std::vector<std::pair<SolvedSheetKey, SheetLayout>>& entries) -> std::optional<SheetLayout> {
        for (const auto& [k, sheet] : entries)
          if (k == key) return sheet;
        return std::nullopt;
      });
}

void store_solved_sheet(const SheetSearchProblem& problem, SolvedSheetKey key, SheetLayout sheet) {
  // At least 1, so the sheet just stored is kept whatever the setting.
  const std::size_t capacity =
      static_cast<std::size_t>(std::max<std::uint64_t>(problem.settings().solved_sheet_cache_capacity, 1));
  problem.solved_sheets_.with([&](std::vector<std::pair<SolvedSheetKey, SheetLayout>>& entries) {
    const auto same =
        std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == key; });
    // Dropping the equal entry before the size test keeps a replacement from clearing the rest.
    // With capacity 3 and A, B, C stored, storing B again leaves A, C, B, while storing D leaves
    // only D.
    if (same != entries.end()) entries.erase(same);
    if (entries.size() >= capacity) entries.clear();
    entries.emplace_back(std::move(key), std::move(sheet));
  });
}

std::unique_lock<std::mutex> lock_seed_solve(const SheetSearchProblem& problem) {
  // The lock lasts as long as the returned object, so the caller must keep it in a named variable;
  // a discarded result unlocks at once. Another thread may have stored the sheet during the wait,
  // so a lookup made before locking can be out of date.
  return std::unique_lock(problem.seed_solve_lock_);
}

// Both limits are checked before either value is written, so a refusal leaves no partial charge.
// With 3 left in the kind, 10 used and a total of 12, taking 2 succeeds; taking 1 more then fails
// on the total although the kind still has 1. The caller has to count refusals itself.
bool consume_native_budget(const SheetSearchProblem& problem, BudgetKind kind, std::uint64_t amount) {
  return problem.native_budget_.with([&](NativeBudget& b) {
    const std::size_t k = static_cast<std::size_t>(kind);
    if (k >= b.remaining.size() || b.remaining[k] < amount) return false;
    // Saturating, so a huge amount cannot wrap round to a small sum and pass the test below.
    const std::uint64_t used = saturating_add(b.used, amount);
    if (used > b.total_limit) return false;
    b.remaining[k] -= amount;
    b.used = used;
    return true;
  });
}

void raise_native_budget(const SheetSearchProblem& problem, BudgetKind kind, std::uint64_t amount) {
  problem.native_budget_.with([&](NativeBudget& b) {
    const std::size_t k = static_cast<std::size_t>(kind);
    if (k >= b.remaining.size()) return;
    b.remaining[k] = saturating_add(b.remaining[k], amount);
    // The total rises too, otherwise the added amount could be refused by consume_native_budget.
    b.total_limit = saturating_add(b.total_limit, amount);
  });
}

void ensure_native_budget(const SheetSearchProblem& problem, BudgetKind kind, std::uint64_t amount) {
  problem.native_budget_.with([&](NativeBudget& b) {
    const std::size_t k = static_cast<std::size_t>(kind);
    // Repeating the call changes nothing, unlike raise_native_budget. With 3 left, asking for 5
    // adds 2 to both the kind and the total; asking for 5 again returns here.
    if (k >= b.remaining.size() || amount <= b.remaining[k]) return;
    b.total_limit = saturating_add(b.total_limit, amount - b.remaining[k]);
    b.remaining[k] = amount;
  });
}

bool native_budget_left(const SheetSearchProblem& problem, BudgetKind kind) {
  return problem.native_budget_.with([&](const NativeBudget& b) {
    const std::size_t k = static_cast<std::size_t>(kind);
    // Looks at the kind alone. consume_native_budget can still refuse because of the total, a
    // larger amount or another thread that was quicker.
    return k < b.remaining.size() && b.remaining[k] > 0;
  });
}

NativeBudget native_budget_reading(const SheetSearchProblem& problem) {
  return problem.native_budget_.with([](const NativeBudget& b) { return b; });
}

void keep_worker_share(SheetSearchProblem& problem, std::uint64_t worker, std::uint64_t workers) {
  // Avoids a division by zero; zero workers are treated as one.
  workers = std::max<std::uint64_t>(workers, 1);
  // A limit of 10 for three workers becomes 4, 3 and 3; a limit of 1 leaves workers 1 and 2 with
  // none. Worker numbers start at 0.
  const auto share = [&](std::uint64_t whole) { return whole / workers + (worker < whole % workers ? 1 : 0); };
  problem.native_budget_.with([&](NativeBudget& b) {
    for (std::uint64_t& amount : b.remaining) amount = share(amount);
    // The total is shared separately from the kinds, so it can become the tighter limit. Amounts
    // of 10, 7, 10, 10, 4 with a total of 41 give worker 0 of three the amounts 4, 3, 4, 4, 2,
    // which sum to 17, but a total of 14.
    b.total_limit = share(b.total_limit);
  });
  for (Allowance& allowance : problem.allowances_) allowance.limit = share(allowance.limit);
}

bool claim_allowance(const SheetSearchProblem& problem, AllowanceKind kind) {
  return claim_allowance(problem.allowances_[static_cast<std::size_t>(kind)]);
}

bool allowance_left(const SheetSearchProblem& problem, AllowanceKind kind) {
  const Allowance& allowance = problem.allowances_[static_cast<std::size_t>(kind)];
  // Only a snapshot: another thread may take the last unit before the caller claims it, so
  // claim_allowance has the final word.
  return allowance.used.load() < allowance.limit;
}

bool claim_allowance(const Allowance& allowance) {
  std::uint64_t current = allowance.used.load();
  for (;;) {
    // The first test keeps current + 1 from wrapping to 0, which would pass any limit.
    if (current == UINT64_MAX || current + 1 > allowance.limit) return false;
    // A failed exchange, whether spurious or lost to another thread, reloads current, and the loop
    // tests the limit again. The count therefore cannot pass the limit however many threads claim
    // at once.
    if (allowance.used.compare_exchange_weak(current, current + 1)) return true;
  }
}

void record_count(const SheetSearchProblem& problem, SheetCounter counter, std::uint64_t amount) {
  problem.counters_[static_cast<std::size_t>(counter)].fetch_add(amount);
}

void raise_count(const SheetSearchProblem& problem, SheetCounter counter, std::uint64_t value) {
  std::atomic<std::uint64_t>& slot = problem.counters_[static_cast<std::size_t>(counter)];
  std::uint64_t current = slot.load();
  // A failed exchange reloads current, so the loop ends once the slot holds at least value. If the
  // slot was 5, value is 9 and another thread stores 12 first, 12 stays.
  while (current < value && !slot.compare_exchange_weak(current, value)) {
  }
}

// Each counter is loaded on its own, so while other threads are counting, the fields need not
// belong to one moment.
SheetSearchCounters read_counters(const SheetSearchProblem& problem) {
  const auto read = [&](SheetCounter counter) { return problem.counters_[static_cast<std::size_t>(counter)].load(); };
  SheetSearchCounters c;
// The same name selects the field and the enumerator, so a counter added to the X-macro lists is
// read here without further changes. The two below are outside those lists and are copied by hand.
#define NESTING_SHEET_COUNTER_READ(name) c.name = read(SheetCounter::name);
  NESTING_SHEET_COUNTERS(NESTING_SHEET_COUNTER_READ)
#undef NESTING_SHEET_COUNTER_READ
  c.repair_candidates_generated = read(SheetCounter::repair_candidates_generated);
  c.recombination_candidates_generated = read(SheetCounter::recombination_candidates_generated);
  return c;
}

void record_native_failure(const SheetSearchProblem& problem, std::string text) {
  // The count and the text are updated separately, so a concurrent reader may see the new count
  // with the previous text.
  record_count(problem, SheetCounter::native_subproblem_errors);
  problem.last_native_error_.with([&](std::optional<std::string>& last) { last = std::move(text); });
}

std::optional<std::string> last_native_failure(const SheetSearchProblem& problem) {
  return problem.last_native_error_.with([](const std::optional<std::string>& last) { return last; });
}

bool sheet_search_should_stop(const SheetSearchProblem& problem) {
  return layout_problem_should_stop(problem.layout_problem(), problem.deadline());
}

std::uint64_t sheet_search_sheet_limit(const SheetSearchProblem& problem) {
  const auto& stock = problem.layout_problem().project().stock;
  const std::uint64_t parts = problem.layout_problem().parts().size();
  // Without stock, or without a stated quantity, only the parts bound the plan. With 40 parts, a
  // quantity of 12 gives 12 and a quantity of 100 gives 40.
  if (stock.empty() || !stock.front().available_quantity) return parts;
  return std::min<std::uint64_t>(*stock.front().available_quantity, parts);
}

const Margins& sheet_search_margins(const SheetSearchProblem& problem) {
  // Static, so the reference returned when there is no stock outlives the call. Otherwise the
  // reference points into the project and is valid only as long as its stock list.
  static const Margins kNone{};
  const auto& stock = problem.layout_problem().project().stock;
  return stock.empty() ? kNone : stock.front().margins;
}

KpSearchRequest sheet_search_request(const SheetSearchProblem& problem, KnapsackStrategy strategy,
                                     SweepDirection direction, SkylineGuide guide) {
  const std::uint64_t n = problem.settings().native_queue_size;
  // Value-initialised, so fields not set below start at zero instead of holding indeterminate
  // values.
  KpSearchRequest r{};
  set_search_modes(r, strategy, direction, guide);
  r.queue_size = n;
  r.maximal_spaces_queue_size = n;
  r.node_limit = 0;
  r.width_schedule = n > 64 ? 2 : 0;
  // The same for every profile; the block_limit of the settings is not read here.
  r.block_limit = 10000;
  return r;
}

}  // namespace nesting::rect_refined
