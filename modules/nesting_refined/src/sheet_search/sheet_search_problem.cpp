// Construction of the sheet search problem with its profile's settings and
// limits, and the shared memories every native call goes through: the fill
// result cache with its stripe locks, the remembered prices, the native work
// budget, the allowances and the failure record.
#include "sheet_search/sheet_search_problem.hpp"

#include <algorithm>
#include <cmath>

#include "nesting_common/checked.hpp"

namespace nesting::rect_refined {
namespace {

constexpr std::size_t kFillCacheCapacity = 256;
constexpr std::size_t kRememberedFillCapacity = 128;

std::uint64_t by_profile(SolveProfile p, std::uint64_t quick, std::uint64_t standard, std::uint64_t strong) {
  switch (p) {
    case SolveProfile::Quick: return quick;
    case SolveProfile::Standard: return standard;
    case SolveProfile::Strong: return strong;
  }
  return quick;
}

}  // namespace

void raise_counter_max(std::atomic<std::uint64_t>& counter, std::uint64_t value) {
  std::uint64_t current = counter.load();
  while (current < value && !counter.compare_exchange_weak(current, value)) {
  }
}

SheetSearchSettings sheet_search_settings(SolveProfile p) {
  SheetSearchSettings s;
  s.worker_count = by_profile(p, 1, 3, 6);
  s.refill_scale = by_profile(p, 4, 16, 64);
  s.block_limit = by_profile(p, 1024, 4096, 10000);
  s.solved_sheet_cache_capacity = by_profile(p, 3, 10, 30);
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
      deadline_(deadline) {}

std::unique_ptr<SheetSearchProblem> make_sheet_search_problem(const LayoutProblem& layout_problem,
                                                              std::vector<SheetSearchItem> items,
                                                              std::vector<std::uint8_t> flips, std::int64_t bin_width,
                                                              std::int64_t bin_height, SolveProfile profile,
                                                              std::uint64_t baseline_sheets, BudgetDeadline deadline) {
  auto p = std::make_unique<SheetSearchProblem>(SheetSearchProblem::Key{}, layout_problem, std::move(items),
                                                std::move(flips), bin_width, bin_height, profile, baseline_sheets,
                                                deadline);
  for (const SheetSearchItem& item : p->items_)
    p->base_prices_.push_back(std::pow(static_cast<double>(item.width) * static_cast<double>(item.height), 1.1));
  const auto& types = layout_problem.project().parts;
  for (std::size_t i = 0; i < types.size(); ++i) p->part_type_index_.emplace(types[i].id, i);

  const std::uint64_t n = baseline_sheets;
  const std::uint64_t n1 = std::max<std::uint64_t>(n, 1);
  const std::uint64_t r = by_profile(profile, std::max<std::uint64_t>(n, 4),
                                     std::max<std::uint64_t>(saturating_mul(2, n1), 8),
                                     std::max<std::uint64_t>(saturating_mul(4, n1), 12));
  const std::uint64_t c = by_profile(profile, 4, 6, 8);
  NativeBudget& b = p->native_budget;
  b.remaining = {r, saturating_add(n, 2), r, r, by_profile(profile, 2, 4, 6)};
  b.total_limit = saturating_add(saturating_add(c, n), saturating_mul(3, r));
  b.used = 0;
  p->full_rebuild_allowance.limit = by_profile(profile, 2, 4, 6);
  p->obstacle_refill_limit.limit = r;
  p->fixed_prefix_limit.limit = by_profile(profile, 1, 1, 2);
  p->group_refill_limit.limit = r;
  p->pair_repair_limit.limit = by_profile(profile, 0, 1, 2);
  p->small_fill_allowance.limit = by_profile(profile, 2, 3, 4);
  p->seed_search_limit.limit = by_profile(profile, 2, 2, 4);
  p->seed_instance_limit.limit = by_profile(profile, 3, 10, 30);
  return p;
}

std::optional<std::size_t> SheetSearchProblem::part_type_index(std::string_view id) const {
  auto it = part_type_index_.find(std::string(id));
  if (it == part_type_index_.end()) return std::nullopt;
  return it->second;
}

SharedFillResult find_fill_result(const SheetSearchProblem& problem, const FillRequestFingerprint& fingerprint) {
  auto& cache = problem.fill_result_cache;
  std::lock_guard lock(cache.mutex);
  for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
    if (!(it->first == fingerprint)) continue;
    auto entry = std::move(*it);
    cache.entries.erase(it);
    SharedFillResult result = entry.second;
    cache.entries.push_back(std::move(entry));
    return result;
  }
  return nullptr;
}

void store_fill_result(const SheetSearchProblem& problem, FillRequestFingerprint fingerprint, SharedFillResult result) {
  auto& cache = problem.fill_result_cache;
  std::lock_guard lock(cache.mutex);
  while (cache.entries.size() >= kFillCacheCapacity) cache.entries.pop_front();
  cache.entries.emplace_back(std::move(fingerprint), std::move(result));
}

std::mutex& fill_stripe(const SheetSearchProblem& problem, const FillRequestFingerprint& fingerprint) {
  return problem.fill_stripes[construction_fingerprint(fingerprint) & 15u];
}

void remember_fill_prices(const SheetSearchProblem& problem, const std::vector<SheetLayout>& sheets,
                          const SheetPlanKey& key, const std::vector<double>& prices) {
  std::vector<std::uint64_t> signature = plan_signature(sheets);
  auto& memory = problem.remembered_fills;
  std::lock_guard lock(memory.mutex);
  for (auto it = memory.entries.begin(); it != memory.entries.end(); ++it) {
    if (it->plan_signature == signature && it->key == key) {
      memory.entries.erase(it);
      break;
    }
  }
  while (memory.entries.size() > kRememberedFillCapacity - 1) memory.entries.pop_front();
  memory.entries.push_back(
      RememberedFill{std::move(signature), key, std::make_shared<const std::vector<double>>(prices)});
}

SharedPrices find_remembered_prices(const SheetSearchProblem& problem, const std::vector<SheetLayout>& sheets,
                                    const SheetPlanKey& key) {
  const std::vector<std::uint64_t> signature = plan_signature(sheets);
  auto& memory = problem.remembered_fills;
  std::lock_guard lock(memory.mutex);
  for (auto it = memory.entries.rbegin(); it != memory.entries.rend(); ++it)
    if (it->plan_signature == signature && it->key == key) return it->prices;
  return nullptr;
}

bool consume_native_budget(const SheetSearchProblem& problem, BudgetKind kind, std::uint64_t amount) {
  NativeBudget& b = problem.native_budget;
  std::lock_guard lock(b.mutex);
  const std::size_t k = static_cast<std::size_t>(kind);
  if (k >= b.remaining.size() || b.remaining[k] < amount) return false;
  const std::uint64_t used = saturating_add(b.used, amount);
  if (used > b.total_limit) return false;
  b.remaining[k] -= amount;
  b.used = used;
  return true;
}

void raise_native_budget(const SheetSearchProblem& problem, BudgetKind kind, std::uint64_t amount) {
  NativeBudget& b = problem.native_budget;
  std::lock_guard lock(b.mutex);
  const std::size_t k = static_cast<std::size_t>(kind);
  if (k >= b.remaining.size()) return;
  b.remaining[k] = saturating_add(b.remaining[k], amount);
  b.total_limit = saturating_add(b.total_limit, amount);
}

bool claim_allowance(const Allowance& allowance) {
  std::uint64_t current = allowance.used.load();
  for (;;) {
    if (current == UINT64_MAX || current + 1 > allowance.limit) return false;
    if (allowance.used.compare_exchange_weak(current, current + 1)) return true;
  }
}

void record_native_failure(const SheetSearchProblem& problem, std::string text) {
  problem.counters.native_subproblem_errors.fetch_add(1);
  std::lock_guard lock(problem.last_native_error.mutex);
  problem.last_native_error.text = std::move(text);
}

std::optional<std::string> last_native_failure(const SheetSearchProblem& problem) {
  std::lock_guard lock(problem.last_native_error.mutex);
  return problem.last_native_error.text;
}

bool sheet_search_should_stop(const SheetSearchProblem& problem) {
  return layout_problem_should_stop(problem.layout_problem(), problem.deadline());
}

std::uint64_t sheet_search_sheet_limit(const SheetSearchProblem& problem) {
  const auto& stock = problem.layout_problem().project().stock;
  const std::uint64_t parts = problem.layout_problem().parts().size();
  if (stock.empty() || !stock.front().available_quantity) return parts;
  return std::min<std::uint64_t>(*stock.front().available_quantity, parts);
}

const Margins& sheet_search_margins(const SheetSearchProblem& problem) {
  static const Margins kNone{};
  const auto& stock = problem.layout_problem().project().stock;
  return stock.empty() ? kNone : stock.front().margins;
}

KpSearchRequest sheet_search_request(const SheetSearchProblem& problem, std::int32_t strategy,
                                     std::int32_t direction, std::uint32_t guide) {
  const std::uint64_t n = problem.settings().native_queue_size;
  KpSearchRequest r{};
  r.strategy = strategy;
  r.direction = direction;
  r.guide = guide;
  r.queue_size = n;
  r.maximal_spaces_queue_size = n;
  r.node_limit = 0;
  r.width_schedule = n > 64 ? 2 : 0;
  r.block_limit = 10000;
  return r;
}

}  // namespace nesting::rect_refined
