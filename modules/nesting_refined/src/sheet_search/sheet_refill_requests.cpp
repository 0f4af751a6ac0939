// Neighbourhood, refill requests and their execution, the repetition
// memories and the rebuild-suffix step of the sheet search.
#include "sheet_search/sheet_refill_requests.hpp"

#include <algorithm>
#include <limits>

#include "nesting_common/checked.hpp"
#include "sheet_search/sheet_classify.hpp"
#include "sheet_search/sheet_fill.hpp"
#include "sheet_search/sheet_refill.hpp"

namespace nesting::rect_refined {
namespace {

// This phase decides both which budget pays for a refill and whether the refill may open an extra
// sheet, so planning and running have to test the same value.
constexpr std::uint8_t kExtraSheetPhase = 3;

// A state without a layout reads as a plan of zero sheets, which spares callers a null test. The
// static empty vector gives the returned reference something to refer to; otherwise the reference
// lives only as long as the state's layout.
const std::vector<SheetLayout>& sheets_of(const SheetSearchState& state) {
  static const std::vector<SheetLayout> kNone;
  return state.layout ? state.layout->sheets : kNone;
}

// An index past the end counts as zero parts, just like an empty sheet. Callers that must tell the
// two apart test the range themselves.
std::uint64_t part_count(const std::vector<SheetLayout>& sheets, std::size_t i) {
  return i < sheets.size() ? sheets[i].placements.size() : 0;
}

bool is_adapter(refined::OperatorKind op, std::uint16_t index) { return op == refined::OperatorKind::adapter(index); }

// Three modes follow the native_queue_size setting, so changing it changes their action keys,
// while the two modes with fixed numbers keep theirs.
std::uint64_t mode_value_of(SheetFillMode mode, std::uint64_t queue_size) {
  switch (mode) {
    case SheetFillMode::NarrowCorrection: return 64;
    case SheetFillMode::IteratedCorrection: return 128;
    case SheetFillMode::WideCorrection:
    case SheetFillMode::SheetKnapsack:
    case SheetFillMode::LocalRepair: return queue_size;
  }
  return queue_size;
}

// The key is computed from r.sheets because the parameter has been moved from by then. It covers
// the number of sheets, not which ones, so code that later grows the list has to compute the key
// again.
RefillRequest make_request(const SheetSearchProblem& problem, refined::OperatorKind op, std::vector<std::size_t> sheets,
                           SheetFillMode mode, bool reuse_prices, bool allow_large) {
  RefillRequest r;
  r.sheets = std::move(sheets);
  r.mode_value = mode_value_of(mode, problem.settings().native_queue_size);
  r.reuse_prices = reuse_prices;
  r.allow_large = allow_large;
  r.fill_mode = mode;
  r.weight = reuse_prices ? 0 : 4;
  r.op = op;
  r.action_key = sheet_action_key(op, static_cast<std::uint8_t>(mode), reuse_prices ? 1 : 0, r.mode_value,
                                  r.sheets.size());
  return r;
}

// Advances x in place and returns a multiplied copy; the multiplication never enters the state. A
// state of zero would stay zero, so the sequence needs a nonzero start.
std::uint64_t xorshift_draw(std::uint64_t& x) {
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return x * 0x2545F4914F6CDD1Dull;
}

}  // namespace

// Scale 4 gives 2, scales 5 to 16 give 4, and 17 or more gives 8. The limit also sets the width in
// the attempt key, so a changed threshold changes which attempts count as already tried.
std::uint64_t victim_limit(const SheetSearchProblem& problem) {
  const std::uint64_t scale = problem.settings().refill_scale;
  if (scale < 5) return 2;
  if (scale < 17) return 4;
  return 8;
}

// Rebuilds the key of an attempt, made of the sheets' placement signatures and a width, and looks
// it up. Sheet numbers are not part of the key, so a sheet whose signature has changed is looked
// up under a new one. The list is taken by value because the pair may be reordered.
bool refill_attempt_is_fresh(const SheetSearchProblem& problem, const SheetSearchState& state,
                             std::vector<std::size_t> sheets, std::uint32_t k) {
  if (!allowance_left(problem, k == 1 ? AllowanceKind::ObstacleRefill : AllowanceKind::GroupRefill)) return false;
  if (sheets.empty()) return false;
  // The pair that wraps round arrives as last sheet, then sheet 0. With five sheets {4, 0} becomes
  // {0, 4}, so both orders give the same key.
  if (k == 2 && sheets.size() == 2 && sheets[1] < sheets[0]) std::swap(sheets[0], sheets[1]);
  const auto& plan = sheets_of(state);
  if (sheets[0] >= plan.size()) return false;
  if (k == 2 && (sheets.size() < 2 || sheets[1] >= plan.size())) return false;
  const std::uint64_t limit = victim_limit(problem);
  std::uint64_t width = 0;
  if (k == 1) {
    const std::uint64_t count = part_count(plan, sheets[0]);
    // At least one placement stays on the sheet: with limit 8, a sheet of 3 placements gives width
    // 2 and one of 12 gives 8. The test for zero keeps the unsigned subtraction from wrapping
    // round.
    width = std::min(count == 0 ? 0 : count - 1, limit);
  } else {
    // Half the limit, rounded up: limits 2, 4 and 8 give 1, 2 and 4.
    width = (std::max<std::uint64_t>(limit, 2) + 1) / 2;
  }
  std::vector<std::uint64_t> signatures;
  for (std::size_t i : sheets) signatures.push_back(sheet_signature(plan[i].placements));
  return !refill_attempted(problem, {std::move(signatures), width});
}

// The memory is asked first, under the signature of the current plan; the state's own key is only
// the fallback. There the lists are compared as vectors, so order counts and {2, 0} does not match
// {0, 2}. The prices returned may be null, which run_refill_request tests before using them.
std::optional<std::pair<SheetPlanKey, SharedPrices>> remembered_fill(
    const SheetSearchProblem& problem, const SheetSearchState& state,
    const std::optional<std::vector<std::uint64_t>>& removed_sheets) {
  const std::vector<std::uint64_t> signature = plan_signature(sheets_of(state));
  if (auto remembered = find_remembered_fill(problem, signature, removed_sheets)) return remembered;
  if (state.plan_key && (!removed_sheets || state.plan_key->removed_sheets == *removed_sheets))
    return std::pair{*state.plan_key, state.prices};
  return std::nullopt;
}

bool record_transition(const SheetSearchProblem& problem, const SheetSearchState& before,
                       const SheetSearchState& after) {
  const std::pair<std::uint64_t, std::uint64_t> pair{sheet_search_fingerprint(before), sheet_search_fingerprint(after)};
  return record_transition_pair(problem, pair);
}

// An operator is offered as soon as one target for it exists, by the same size and freshness tests
// that plan_refill_requests applies later. An offer is no promise: the budget or the
// classification can still leave the operator without a request.
std::vector<refined::OperatorKind> sheet_search_neighbourhood(const SheetSearchProblem& problem,
                                                              const SheetSearchState& state) {
  std::vector<refined::OperatorKind> out;
  const auto& plan = sheets_of(state);
  const std::size_t n = plan.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t c = part_count(plan, i);
    if (c == 0) continue;
    // The size test comes first, so a small sheet is accepted without looking at the attempt
    // memory or the allowance.
    if (c < kSmallGroupParts || refill_attempt_is_fresh(problem, state, {i}, 1)) {
      out.push_back(refined::OperatorKind::guided());
      break;
    }
  }
  // With a single sheet the successor of sheet 0 would be sheet 0 itself, so no pair exists.
  if (n != 1) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t j = i + 1 == n ? 0 : i + 1;
      if (saturating_add(part_count(plan, i), part_count(plan, j)) < kSmallGroupParts ||
          refill_attempt_is_fresh(problem, state, {i, j}, 2)) {
        out.push_back(refined::OperatorKind::adapter(kRefillPairOperator));
        break;
      }
    }
  }
  if (auto remembered = remembered_fill(problem, state, std::nullopt)) {
    const auto& removed = remembered->first.removed_sheets;
    // part_count reports zero for an index outside the plan, so without this test a key that names
    // sheets the plan does not have would pass as a small group.
    const bool in_range = std::all_of(removed.begin(), removed.end(), [&](std::uint64_t s) { return s < n; });
    if (in_range) {
      std::uint64_t parts = 0;
      for (std::uint64_t s : removed) parts = saturating_add(parts, part_count(plan, s));
      // Larger groups are not offered, because plan_refill_requests makes no request for them
      // under this operator.
      if (parts < kSmallGroupParts) out.push_back(refined::OperatorKind::adapter(kRefillRememberedOperator));
    }
  }
  return out;
}

// Works in two stages: the operator picks the sheets, then their part count picks the fill mode.
// Groups of nine or more parts go to the obstacle refill, smaller ones are classified first. Each
// return before a push_back leaves `out` as it was.
void plan_refill_requests(const SheetSearchProblem& problem, const SheetSearchState& state, refined::OperatorKind op,
                          std::optional<std::size_t> chosen_sheet, const refined::SeedContext& context,
                          std::vector<RefillRequest>& out) {
  const bool extra_phase = context.phase == kExtraSheetPhase;
  const auto& plan = sheets_of(state);
  const std::size_t n = plan.size();
  if (n == 0 || !native_budget_left(problem, extra_phase ? BudgetKind::ExtraSheet : BudgetKind::Fill)) return;
  // Worker and round shift the start, so successive rounds begin at different sheets. With 5
  // sheets, worker 7 and round 4 give (2 + 4) % 5 = 1. Reducing each term first keeps the sum from
  // overflowing.
  const std::uint64_t start =
      chosen_sheet ? *chosen_sheet % n : (context.worker % n + context.round % n) % n;

  const bool remembered_op = is_adapter(op, kRefillRememberedOperator);
  std::vector<std::size_t> selection;
  if (remembered_op) {
    auto remembered = remembered_fill(problem, state, std::nullopt);
    if (!remembered) return;
    for (std::uint64_t s : remembered->first.removed_sheets) {
      // One index outside the plan drops the whole request, since a refill of the remaining sheets
      // would no longer match the remembered fill.
      if (s >= n) return;
      selection.push_back(static_cast<std::size_t>(s));
    }
    std::sort(selection.begin(), selection.end());
    selection.erase(std::unique(selection.begin(), selection.end()), selection.end());
  } else if (is_adapter(op, kRefillPairOperator) && n >= 2) {
    // Tries every neighbouring pair once, beginning at start. With 4 sheets and start 3 the first
    // pair is 3 and 0, stored as {0, 3} to keep the list ascending.
    for (std::size_t t = 0; t < n; ++t) {
      const std::size_t g = (start + t) % n;
      const std::size_t h = g + 1 == n ? 0 : g + 1;
      if (saturating_add(part_count(plan, g), part_count(plan, h)) < kSmallGroupParts ||
          refill_attempt_is_fresh(problem, state, {g, h}, 2)) {
        selection = {std::min(g, h), std::max(g, h)};
        break;
      }
    }
    if (selection.empty()) return;
  } else {
    // The pair operator also ends up here when the plan has only one sheet.
    for (std::size_t t = 0; t < n; ++t) {
      const std::size_t g = (start + t) % n;
      const std::uint64_t c = part_count(plan, g);
      if (c == 0) continue;
      if (c < kSmallGroupParts || refill_attempt_is_fresh(problem, state, {g}, 1)) {
        selection = {g};
        break;
      }
    }
    if (selection.empty()) return;
  }

  std::uint64_t parts = 0;
  for (std::size_t s : selection) parts = saturating_add(parts, part_count(plan, s));
  // Too many parts for a fill without allow_large, so the group gets an obstacle refill. A
  // remembered fill has no such substitute and yields nothing.
  if (parts >= kSmallGroupParts) {
    if (!remembered_op)
      out.push_back(make_request(problem, op, std::move(selection), SheetFillMode::LocalRepair, false, false));
    return;
  }
  const auto flags =
      classify_sheet_group(problem, state, selection, extra_phase ? 1 : 0, ClassifyMode::ExtraSheets);
  if (!flags) return;
  const bool correction = flags->correction || flags->iterated_correction;
  // The remembered operator needs the classification to answer, but ignores which flags are set.
  if (remembered_op) {
    out.push_back(make_request(problem, op, std::move(selection), SheetFillMode::IteratedCorrection, true, false));
  } else if (selection.size() == 1) {
    // The two branches differ in precedence: when both flags are set, a single sheet gets the
    // knapsack search and a group gets value correction. With neither flag set no request is made.
    if (flags->knapsack)
      out.push_back(make_request(problem, op, std::move(selection), SheetFillMode::SheetKnapsack, false, true));
    else if (correction)
      out.push_back(make_request(problem, op, std::move(selection), SheetFillMode::WideCorrection, false, false));
  } else {
    if (correction)
      out.push_back(make_request(problem, op, std::move(selection), SheetFillMode::WideCorrection, false, false));
    else if (flags->knapsack)
      out.push_back(make_request(problem, op, std::move(selection), SheetFillMode::SheetKnapsack, false, true));
  }
}

std::optional<SheetSearchState> run_refill_request(const SheetSearchProblem& problem, const SheetSearchState& state,
                                                   const RefillRequest& request, bool allow_extra_sheet) {
  // Counted before the work starts, so exchanges that yield no state are included.
  if (request.sheets.size() > 1) record_count(problem, SheetCounter::native_sheet_exchanges);
  if (request.fill_mode == SheetFillMode::LocalRepair) {
    const BudgetKind kind = allow_extra_sheet ? BudgetKind::ExtraSheet : BudgetKind::Fill;
    if (request.sheets.size() > 1)
      return refill_sheet_group(problem, state, request.sheets, victim_limit(problem), problem.deadline(), kind);
    if (request.sheets.size() == 1)
      return refill_sheet(problem, state, request.sheets[0], victim_limit(problem), problem.deadline(), kind);
    return std::nullopt;
  }
  // The remembered key and prices are written into a clone, which leaves the caller's state
  // untouched.
  SheetSearchState copy = sheet_search_clone_state(state);
  SheetFillRequest fill;
  if (request.reuse_prices) {
    const std::vector<std::uint64_t> removed(request.sheets.begin(), request.sheets.end());
    auto remembered = remembered_fill(problem, state, removed);
    if (!remembered || !remembered->second) return std::nullopt;
    fill.fixed_target = true;
    // The target covers the whole plan: 6 kept sheets and 2 to fill make 8. It has to be read
    // before the key is moved into the copy below.
    fill.target_sheet_count =
        saturating_add(remembered->first.kept_sheet_signatures.size(), remembered->first.sheets_to_fill);
    copy.plan_key = std::move(remembered->first);
    copy.prices = std::move(remembered->second);
  }
  fill.refilled_sheets = request.sheets;
  fill.fill_mode = request.fill_mode;
  fill.reuse_prices = request.reuse_prices;
  fill.allow_large = request.allow_large;
  fill.deadline = problem.deadline();
  fill.allow_extra_sheet = allow_extra_sheet;
  fill.repair = false;
  return fill_sheets(problem, copy, std::move(fill));
}

// Plans an ordinary pair request, widens it with random sheets and runs it. The input state is
// only read until the refill has succeeded or failed, so it can be handed back unchanged.
std::pair<SheetSearchState, std::uint64_t> sheet_search_rebuild_suffix(const SheetSearchProblem& problem,
                                                                       SheetSearchState state, std::uint64_t suffix,
                                                                       std::uint64_t& rng,
                                                                       const refined::SeedContext& context) {
  std::vector<RefillRequest> requests;
  plan_refill_requests(problem, state, refined::OperatorKind::adapter(kRefillPairOperator), std::nullopt, context,
                       requests);
  if (requests.empty()) return {std::move(state), 0};
  // A single request is taken without a draw, so the random word does not advance here.
  RefillRequest request =
      requests.size() == 1 ? std::move(requests.front()) : std::move(requests[xorshift_draw(rng) % requests.size()]);
  const std::uint64_t n = sheets_of(state).size();
  // The largest suffix value means all sheets; adding 1 to it would wrap to 0. With 10 sheets,
  // suffix 2 gives length 3 and suffix 15 gives 10.
  const std::uint64_t length = suffix == std::numeric_limits<std::uint64_t>::max() ? n : std::min(suffix + 1, n);
  // length is at most n, so an unused sheet remains while the loop runs. A repeated draw is
  // discarded but still advances the random word.
  while (request.sheets.size() < length) {
    const std::size_t drawn = n < 2 ? 0 : static_cast<std::size_t>(xorshift_draw(rng) % n);
    if (std::find(request.sheets.begin(), request.sheets.end(), drawn) == request.sheets.end())
      request.sheets.push_back(drawn);
  }
  std::sort(request.sheets.begin(), request.sheets.end());
  // The list may have grown, and its size is part of the key. The fill mode and price flag stay as
  // chosen for the pair.
  request.action_key = sheet_action_key(refined::OperatorKind::adapter(kRefillPairOperator),
                                        static_cast<std::uint8_t>(request.fill_mode), request.reuse_prices ? 1 : 0,
                                        request.mode_value, request.sheets.size());
  auto rebuilt = run_refill_request(problem, state, request, context.phase == kExtraSheetPhase);
  if (!rebuilt) return {std::move(state), 0};
  return {std::move(*rebuilt), 1};
}

}  // namespace nesting::rect_refined
