// The five repair attempts on a sheet search state, their gates (the call's
// allowance, the repair budget, the pair repairs left to the search) and
// the test that decides whether an attempt changed the layout.
#include "sheet_search/sheet_repair.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "nesting_common/checked.hpp"
#include "sheet_search/sheet_classify.hpp"
#include "sheet_search/sheet_fill.hpp"
#include "sheet_search/sheet_refill.hpp"
#include "sheet_search/sheet_search_apply.hpp"

namespace nesting::rect_refined {
namespace {

using refined::OperatorKind;

// True while the repair budget has something left; one read under its lock.
bool repair_budget_left(const SheetSearchProblem& problem) {
  return native_budget_left(problem, BudgetKind::Repair);
}

// A state without a layout counts as zero sheets, which ends the repair before any sheet is
// indexed.
std::size_t sheet_count(const SheetSearchState& state) { return state.layout ? state.layout->sheets.size() : 0; }

// Scales below 5 give 2, 5 to 16 give 3, and 17 or more give 4.
std::uint64_t base_width(std::uint64_t refill_scale) {
  if (refill_scale < 5) return 2;
  if (refill_scale < 17) return 3;
  return 4;
}

// The knapsack search when the classification of the group asks for it,
// value correction otherwise (also without an answer).
SheetFillMode classified_fill_mode(const std::optional<LeftoversPortfolioFlags>& flags) {
  return flags && flags->knapsack ? SheetFillMode::SheetKnapsack : SheetFillMode::WideCorrection;
}

// Common settings of the repair fills: never an extra sheet, never remembered prices. The target
// is left open; save_a_sheet and pair_repair set it afterwards.
SheetFillRequest repair_fill(std::vector<std::size_t> sheets, SheetFillMode mode, bool allow_large,
                             const SheetSearchProblem& problem) {
  SheetFillRequest fill;
  fill.refilled_sheets = std::move(sheets);
  fill.kept_sheets = std::nullopt;
  fill.fill_mode = mode;
  fill.reuse_prices = false;
  fill.allow_large = allow_large;
  fill.deadline = problem.deadline();
  fill.allow_extra_sheet = false;
  fill.repair = true;
  fill.fixed_target = false;
  fill.target_sheet_count = 0;
  return fill;
}

// The first max(base width, repair width) entries of the priority list and
// the last sheet. Without learning model or context keys the priority list
// is ordered by waste alone, equal waste keeping sheet order.
std::vector<std::size_t> selection_of(const SheetSearchProblem& problem, const std::vector<SheetPriority>& priority,
                                      std::size_t n, std::uint64_t repair_width) {
  // With scale 10 and repair width 5 this is max(3, 5) = 5, cut to 4 when the list has only 4
  // entries.
  const std::uint64_t k =
      std::min<std::uint64_t>(std::max(base_width(problem.settings().refill_scale), repair_width), priority.size());
  std::vector<std::size_t> selection;
  for (std::uint64_t i = 0; i < k; ++i) selection.push_back(priority[static_cast<std::size_t>(i)].sheet);
  // Requires n to be at least 1, which both callers check. The last sheet may already be among the
  // chosen ones, hence the removal of duplicates after sorting: 4 and 1 with n = 5 give {1, 4}.
  selection.push_back(n - 1);
  std::sort(selection.begin(), selection.end());
  selection.erase(std::unique(selection.begin(), selection.end()), selection.end());
  return selection;
}

// State of one repair call. Every attempt starts from the same input state, not from an earlier
// attempt's result, and appends what it finds to the caller's list. The members are references, so
// the arguments must outlive the object.
class RepairCall {
 public:
  // The limit counts entries already in the list: 3 earlier results and an allowance of 2 give 5.
  // The sum saturates, so a huge allowance cannot wrap to a small limit.
  RepairCall(const SheetSearchProblem& problem, const SheetSearchState& state, const SheetRepairParams& params,
             std::vector<SheetRepairResult>& out)
      : problem_(problem),
        state_(state),
        params_(params),
        out_(out),
        limit_(saturating_add(static_cast<std::uint64_t>(out.size()), params.candidate_allowance)),
        sheets_(sheet_count(state)) {}

  // selection_ and victim_width_ must be set before the attempts, which read them. The order of
  // the attempts matters because earlier results use up the room left for later ones.
  void run() {
    if (params_.candidate_allowance == 0 || !repair_budget_left(problem_)) return;
    if (sheets_ == 0) return;
    const std::vector<SheetPriority> priority = sheet_priority_list(problem_, state_, {});
    selection_ = selection_of(problem_, priority, sheets_, params_.repair_width);
    victim_width_ = std::max(params_.extra_width, params_.repair_width);
    save_a_sheet();
    pair_repair(priority.front().sheet);
    group_obstacle_refill();
    single_obstacle_refills();
    classified_refill();
  }

 private:
  bool room() const { return static_cast<std::uint64_t>(out_.size()) < limit_; }

  // An attempt that gave no state is dropped here, so callers can pass on a fill's answer
  // untested.
  void offer(std::optional<SheetSearchState> next, std::uint16_t op) {
    if (next) out_.push_back(SheetRepairResult{std::move(*next), OperatorKind::adapter(op)});
  }

  void offer_if_changed(std::optional<SheetSearchState> next, std::uint16_t op) {
    if (next && sheet_plans_differ(*next, state_)) offer(std::move(next), op);
  }

  // Refill the selection onto one sheet fewer; only a result with fewer sheets counts.
  void save_a_sheet() {
    if (sheets_ < 2 || !room()) return;
    // At the lower bound all parts are placed on the fewest possible sheets, so a complete plan
    // with one sheet fewer cannot exist.
    if (meets_lower_bound(problem_, state_)) return;
    const std::uint64_t target = sheets_ - 1;
    const auto flags = classify_sheet_group(problem_, state_, selection_, 0, ClassifyMode::Bound, target);
    SheetFillRequest fill = repair_fill(selection_, classified_fill_mode(flags), params_.escalated, problem_);
    fill.fixed_target = true;
    fill.target_sheet_count = target;
    std::optional<SheetSearchState> next = fill_sheets(problem_, state_, std::move(fill));
    // The fill's sheet count is checked again rather than taken from the target, so a result that
    // saves nothing is dropped.
    if (next && sheet_count(*next) < sheets_) offer(std::move(next), kSaveSheetRepairOperator);
  }

  // The sheet with the most waste and the last sheet refilled together by the knapsack search.
  void pair_repair(std::size_t worst) {
    // With two sheets the pair would be the whole plan, so at least three are required.
    if (!params_.escalated || !room() || sheets_ < 3 || !repair_budget_left(problem_)) return;
    // Claimed after all the other tests, so a call that ends early does not use up a pair repair.
    if (!claim_allowance(problem_, AllowanceKind::PairRepair)) return;
    std::vector<std::size_t> pair = {worst, sheets_ - 1};
    std::sort(pair.begin(), pair.end());
    // The most wasteful sheet can itself be the last one; the request then shrinks to that single
    // sheet.
    pair.erase(std::unique(pair.begin(), pair.end()), pair.end());
    SheetFillRequest fill = repair_fill(std::move(pair), SheetFillMode::SheetKnapsack, true, problem_);
    fill.fixed_target = true;
    // The target is the present sheet count, so this attempt rearranges parts and does not aim to
    // save a sheet.
    fill.target_sheet_count = sheets_;
    offer_if_changed(fill_sheets(problem_, state_, std::move(fill)), kEscalatedRepairOperator);
  }

  void group_obstacle_refill() {
    if (!room() || selection_.size() < 2 || !repair_budget_left(problem_)) return;
    offer_if_changed(
        refill_sheet_group(problem_, state_, selection_, victim_width_, problem_.deadline(), BudgetKind::Repair),
        kObstacleRepairOperator);
  }

  // Two limits apply: room() counts results, tried counts attempts including fruitless ones. With
  // an allowance of 2, two refills that return none end the loop. Stop and budget are tested again
  // before each sheet because every refill spends budget.
  void single_obstacle_refills() {
    std::uint64_t tried = 0;
    for (std::size_t sheet : selection_) {
      if (!room() || tried >= params_.candidate_allowance) return;
      if (sheet_search_should_stop(problem_) || !repair_budget_left(problem_)) return;
      ++tried;
      std::optional<SheetSearchState> next =
          refill_sheet(problem_, state_, sheet, victim_width_, problem_.deadline(), BudgetKind::Repair);
      if (!next) continue;
      // Counted before the comparison of layouts, so a refill that reproduces the input is counted
      // as complete but not offered. The objective has to be read before the state is moved.
      record_count(problem_, SheetCounter::native_repair_complete);
      if (objective_strictly_better(next->objective, state_.objective))
        record_count(problem_, SheetCounter::native_repair_improved);
      offer_if_changed(std::move(next), kObstacleRepairOperator);
    }
  }

  void classified_refill() {
    if (!room() || !repair_budget_left(problem_)) return;
    const auto flags = classify_sheet_group(problem_, state_, selection_, 0, ClassifyMode::ExtraSheets);
    SheetFillRequest fill = repair_fill(selection_, classified_fill_mode(flags), params_.escalated, problem_);
    // Reported under the pair operator, although the selection may hold more or fewer than two
    // sheets.
    offer_if_changed(fill_sheets(problem_, state_, std::move(fill)), kRefillPairOperator);
  }

  const SheetSearchProblem& problem_;
  const SheetSearchState& state_;
  const SheetRepairParams& params_;
  std::vector<SheetRepairResult>& out_;
  const std::uint64_t limit_;
  const std::size_t sheets_;
  std::vector<std::size_t> selection_;
  std::uint64_t victim_width_ = 0;
};

}  // namespace

// Gives the same sheets a repair with this width would work on, but tests neither budget nor
// allowance.
std::vector<std::size_t> repair_sheet_selection(const SheetSearchProblem& problem, const SheetSearchState& state,
                                                std::uint64_t repair_width) {
  const std::size_t n = sheet_count(state);
  if (n == 0) return {};
  return selection_of(problem, sheet_priority_list(problem, state, {}), n, repair_width);
}

// Sheets are compared position by position, so equal sheets in a different order count as a
// change.
bool sheet_plans_differ(const SheetSearchState& a, const SheetSearchState& b) {
  const std::size_t n = sheet_count(a);
  // Also covers missing layouts: two such states have zero sheets each and are equal, and the loop
  // never touches a null layout.
  if (n != sheet_count(b)) return true;
  for (std::size_t i = 0; i < n; ++i)
    if (!(a.layout->sheets[i] == b.layout->sheets[i])) return true;
  return false;
}

// All three conditions must hold, so a plan with unplaced parts never meets the bound, however few
// sheets it uses. Without a layout the answer is false.
bool meets_lower_bound(const SheetSearchProblem& problem, const SheetSearchState& state) {
  if (!state.layout) return false;
  const PrimaryObjectiveLowerBound& bound = problem.layout_problem().lower_bound();
  const SolveMetrics& m = state.layout->metrics;
  return m.placed_part_count == m.requested_part_count && m.material_cost_micros == bound.material_cost_micros &&
         m.used_sheet_count == bound.used_sheet_count;
}

void sheet_search_repair(const SheetSearchProblem& problem, const SheetSearchState& state,
                         const SheetRepairParams& params, std::vector<SheetRepairResult>& out) {
  RepairCall(problem, state, params, out).run();
}

}  // namespace nesting::rect_refined
