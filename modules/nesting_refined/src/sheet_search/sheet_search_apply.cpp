// Seed fills and scheduled operators of one sheet search member: the sheet
// priority list, the ranking and choice of refill requests, and the
// observations handed back with every result.
#include "sheet_search/sheet_search_apply.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <set>

#include "nesting_common/checked.hpp"
#include "sheet_search/sheet_fill.hpp"
#include "sheet_search/sheet_refill_requests.hpp"
#include "sheet_search/sheet_search.hpp"
#include "refined_engine/fan_out.hpp"
#include "refined_engine/learning.hpp"
#include "refined_engine/move_rank.hpp"

namespace nesting::rect_refined {
namespace {

using refined::OperatorKind;

// Waste is measured in 32nds and lies between 0 and 32, so this bonus outweighs every waste
// difference: before learned scores, a context sheet without waste gets 96 and an empty sheet
// outside the context 32.
constexpr std::int64_t kContextSheetBonus = 96;
constexpr std::int64_t kContextRequestBonus = 192;

// The binary search needs `keys` in ascending order; an unsorted span would miss keys without any
// sign of it. An empty span holds nothing.
bool holds(std::span<const std::uint64_t> keys, std::uint64_t key) {
  return std::binary_search(keys.begin(), keys.end(), key);
}

// True only with a model whose `significant_contexts` lists the family. Callers dereference
// `schedule.model` only behind this test, so the null check here protects them too.
bool learned(const refined::LearningModel* model, refined::LearningContext family) {
  return model != nullptr && model->significant_contexts.count(family) != 0;
}

using Ranked = refined::RankedMove;

// Free area as a share of the sheet, rounded down: a 100 by 50 sheet with 4000 covered has 1000
// free, and 1000 * 32 / 5000 gives 6. Sums and products saturate, so huge sizes cannot wrap round
// to a small value.
std::uint64_t sheet_waste(const SheetLayout& sheet) {
  const std::uint64_t area = saturating_mul(sheet.width, sheet.height);
  std::uint64_t used = 0;
  for (const Placement& p : sheet.placements) used = saturating_add(used, saturating_mul(p.width, p.height));
  // Held in 128 bits so that the multiplication by 32 below cannot overflow.
  const unsigned __int128 free = saturating_sub(area, used);
  // The lower bound of 1 avoids a division by zero; a sheet without area reports waste 0.
  return static_cast<std::uint64_t>(free * 32 / std::max<std::uint64_t>(area, 1));
}

// 0 strictly better than the current state, 1 equal in every field, 2 otherwise.
refined::MoveGrade grade_against(const LayoutObjective& now, const LayoutObjective& current) {
  // The comparison acts as a strict "ranks before". An objective that ranks level but differs in
  // some field is not equal, so it ends up as Worse rather than Neutral.
  if (sheet_search_objective_cmp(now, current)) return refined::MoveGrade::Better;
  if (now == current) return refined::MoveGrade::Neutral;
  return refined::MoveGrade::Worse;
}

// A finished seed fill waiting to be ranked against the others. It carries its key and mode along
// because the observation and the forwarded count are written only once the candidate has been
// accepted.
struct SeedCandidate {
  SheetSearchState state;
  std::uint64_t action_key = 0;
  SheetFillMode mode = SheetFillMode::NarrowCorrection;
};

// The native answers of a worker's seed fills, computed side by side on at
// most the problem's native call threads. The calls are independent: each
// reads only the state and its own setting. Only settings of this worker
// whose mode is still unclaimed are answered, and only when there are two
// or more of them; an answer the fill then does not take (a cache hit, a
// refused budget) changes nothing. A call whose thread failed is left
// unanswered, and its fill calls the native side itself.
std::vector<std::optional<FillNativeAnswer>> answer_seed_fills(
    const SheetSearchProblem& problem, const SheetSearchState& state,
    const std::vector<std::pair<SheetFillMode, std::uint64_t>>& settings, std::uint64_t workers,
    const refined::SeedContext& context) {
  // One slot per setting, at the same index, so `run_seed_fills` can look up an answer by setting
  // number. A slot left empty means that the fill has to ask the native side itself.
  std::vector<std::optional<FillNativeAnswer>> answers(settings.size());
  if (problem.native_call_threads() < 2) return answers;
  const std::size_t n = state.layout ? state.layout->sheets.size() : 0;
  std::vector<std::pair<std::size_t, FillNativeCall>> calls;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    // This split must match the one in `run_seed_fills`: with 3 workers, worker 1 takes settings
    // 1, 4, 7 and so on. The claim is only looked at here; it is made later, just before the fill.
    if (i % workers != context.worker % workers || seed_mode_claimed(problem, settings[i].first)) continue;
    if (auto call = fill_native_call(problem, state, seed_fill_request(problem, settings[i].first, n)))
      calls.emplace_back(i, std::move(*call));
  }
  // A single call gains nothing from running ahead, and after a stop no new native work should
  // start.
  if (calls.size() < 2 || sheet_search_should_stop(problem)) return answers;
  const std::size_t threads = std::min<std::size_t>(calls.size(), problem.native_call_threads());
  // Thread t takes calls t, t + threads, and so on: with 5 calls on 2 threads, one answers 0, 2
  // and 4 and the other 1 and 3. Each call writes its own slot of a vector that is already at full
  // size, so no lock is needed.
  refined::fan_out(threads, [&](std::size_t t) {
    for (std::size_t c = t; c < calls.size(); c += threads)
      answers[calls[c].first] = answer_fill_call(problem, calls[c].second);
    return true;
  });
  return answers;
}

// Runs this worker's share of the fill settings, then ranks all resulting states together before
// handing any over, so a tight candidate limit keeps the best ones and not merely the earliest.
void run_seed_fills(const SheetSearchProblem& problem, const SheetSearchState& state, const SheetApplyParent& parent,
                    std::vector<SheetApplyResult>& out, std::size_t first, const refined::SeedContext& context) {
  if (!problem.seed_switches()) return;
  const auto settings = seed_fill_settings(*problem.seed_switches(), problem.settings());
  // At least 1, because the count is used as a divisor in the split of the settings.
  const std::uint64_t workers = std::max<std::uint64_t>(problem.settings().worker_count, 1);
  const std::size_t n = state.layout ? state.layout->sheets.size() : 0;
  const OperatorKind op = OperatorKind::adapter(kSeedFillOperator);
  const std::vector<std::optional<FillNativeAnswer>> answers =
      answer_seed_fills(problem, state, settings, workers, context);
  std::vector<SeedCandidate> candidates;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (i % workers != context.worker % workers) continue;
    // An answered fill had its stop test when its call started.
    if (!answers[i] && sheet_search_should_stop(problem)) continue;
    const auto [mode, value] = settings[i];
    // Claimed after the stop test, so a worker that is stopping does not use up a mode that it
    // will never fill.
    if (!claim_seed_mode(problem, mode)) continue;
    const std::uint64_t key = sheet_action_key(op, static_cast<std::uint8_t>(mode), 0, value, n);
    std::vector<SheetSearchState> collected;
    // The request is built exactly as it was for the prepared answer, which therefore belongs to
    // this fill. A null answer makes the fill do its own native call.
    std::optional<SheetSearchState> best = fill_sheets(problem, state, seed_fill_request(problem, mode, n), &collected,
                                                       answers[i] ? &*answers[i] : nullptr);
    // The returned best is used only when nothing was collected.
    if (collected.empty() && best) collected.push_back(std::move(*best));
    for (SheetSearchState& s : collected) candidates.push_back(SeedCandidate{std::move(s), key, mode});
  }
  // The stable sort keeps states of equal rank in setting order, so the outcome does not vary
  // between runs with the same candidates.
  std::stable_sort(candidates.begin(), candidates.end(), [](const SeedCandidate& a, const SeedCandidate& b) {
    return sheet_search_objective_cmp(a.state.objective, b.state.objective);
  });
  // Results this call has already appended count against the limit; the subtraction stops at zero.
  std::uint64_t remaining = saturating_sub(parent.candidate_limit, out.size() - first);
  std::set<std::uint64_t> seen;
  for (SeedCandidate& c : candidates) {
    if (remaining == 0) break;
    const std::uint64_t fp = sheet_search_fingerprint(c.state);
    // Different settings can arrive at the same plan. Duplicates and refused transitions are
    // dropped before `remaining` is lowered, so they cost no place.
    if (!seen.insert(fp).second) continue;
    if (!record_transition(problem, state, c.state)) continue;
    SheetApplyResult r{std::move(c.state), op, {}};
    // The grade reads `r.state`, since `c.state` has been moved from by now.
    r.observations.push_back(
        refined::MoveAccepted{c.action_key, std::nullopt, op, grade_against(r.state.objective, parent.objective)});
    out.push_back(std::move(r));
    --remaining;
    if (c.mode == SheetFillMode::SheetKnapsack) record_count(problem, SheetCounter::native_callback_forwarded);
  }
}

}  // namespace

// Shared by the prepared native calls and the fills themselves, so both describe the same work.
// Listing every sheet index leaves no sheet of the plan untouched; with `sheets` at 0 the list is
// empty.
SheetFillRequest seed_fill_request(const SheetSearchProblem& problem, SheetFillMode mode, std::size_t sheets) {
  SheetFillRequest fill;
  for (std::size_t s = 0; s < sheets; ++s) fill.refilled_sheets.push_back(s);
  fill.kept_sheets = std::nullopt;
  fill.fill_mode = mode;
  fill.reuse_prices = false;
  fill.allow_large = true;
  fill.deadline = problem.deadline();
  fill.allow_extra_sheet = false;
  fill.repair = false;
  fill.fixed_target = true;
  fill.target_sheet_count = sheet_search_sheet_limit(problem);
  return fill;
}

// Scores each sheet by waste, context bonus and, if significant, learned scores, then sorts by the
// result. A state without a layout gives an empty list, which callers must expect.
std::vector<SheetPriority> sheet_priority_list(const SheetSearchProblem& problem, const SheetSearchState& state,
                                               const SheetApplySchedule& schedule) {
  std::vector<SheetPriority> list;
  if (state.layout)
    for (std::size_t i = 0; i < state.layout->sheets.size(); ++i) {
      const SheetLayout& sheet = state.layout->sheets[i];
      list.push_back(SheetPriority{i, sheet_content_key(sheet.placements), sheet_waste(sheet), OperatorKind::guided()});
    }
  const bool family0 = learned(schedule.model, refined::LearningContext::NeighbourMove);
  std::vector<Ranked> plain, adjusted;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Capped before the signed conversion, and summed in 128 bits so that the added scores cannot
    // overflow before the final clamp.
    __int128 score = static_cast<__int128>(std::min<std::uint64_t>(list[i].waste, std::numeric_limits<std::int64_t>::max()));
    if (holds(schedule.context_keys, list[i].content_key)) score += kContextSheetBonus;
    // Taken before the learned terms are added, so comparing the two rankings later shows the
    // effect of learning alone.
    plain.push_back(Ranked{clamp_to_i64(score), list[i].op, i});
    if (family0) {
      score += refined::learning_score_by_key(*schedule.model, refined::LearningContext::NeighbourMove,
                                              refined::FeatureRole::NeighbourMove, list[i].content_key)
                   .score;
      score += refined::learning_score_by_operator(*schedule.model, refined::LearningContext::NeighbourMove,
                                                   OperatorKind::guided())
                   .score;
    }
    adjusted.push_back(Ranked{clamp_to_i64(score), list[i].op, i});
  }
  const std::vector<std::size_t> order = refined::rank_moves(adjusted);
  // The plain ranking is computed only when learned scores took part; otherwise both orders would
  // be the same.
  if (family0 && refined::rank_moves(plain) != order) record_count(problem, SheetCounter::native_learning_edge_order_changes);
  std::vector<SheetPriority> sorted;
  sorted.reserve(list.size());
  for (std::size_t i : order) sorted.push_back(list[i]);
  return sorted;
}

// Keeps two scores per request, `u` without and `o` with the learned terms. The requests follow
// `o`; `u` serves only to detect a changed order.
void rank_refill_requests(const SheetSearchProblem& problem, std::vector<RefillRequest>& requests,
                          const SheetApplySchedule& schedule) {
  if (requests.size() < 2) return;
  const bool family1 = learned(schedule.model, refined::LearningContext::PlanMove);
  std::vector<Ranked> plain, adjusted;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const RefillRequest& r = requests[i];
    const std::int64_t context = holds(schedule.context_keys, r.action_key) ? kContextRequestBonus : 0;
    __int128 u = static_cast<__int128>(std::min<std::uint64_t>(r.weight, std::numeric_limits<std::int64_t>::max()));
    __int128 o = u + context;
    u += context;
    if (family1) {
      // The score of the action key counts double, that of the operator once. With weight 40, a
      // context hit, key score 5 and operator score 3, `u` is 232 and `o` is 232 + 10 + 3 = 245.
      o += 2 * static_cast<__int128>(refined::learning_score_by_key(*schedule.model, refined::LearningContext::PlanMove,
                                                                     refined::FeatureRole::PlanMove, r.action_key)
                                         .score);
      o += refined::learning_score_by_operator(*schedule.model, refined::LearningContext::PlanMove, r.op).score;
    }
    plain.push_back(Ranked{clamp_to_i64(u), r.op, i});
    adjusted.push_back(Ranked{clamp_to_i64(o), r.op, i});
  }
  const std::vector<std::size_t> order = refined::rank_moves(adjusted);
  if (family1 && refined::rank_moves(plain) != order) record_count(problem, SheetCounter::native_learning_move_order_changes);
  std::vector<RefillRequest> sorted;
  sorted.reserve(requests.size());
  // Requests are moved out, so `order` must name each index exactly once.
  for (std::size_t i : order) sorted.push_back(std::move(requests[i]));
  requests = std::move(sorted);
}

std::size_t chosen_request_position(std::size_t k, std::uint64_t t, const refined::SeedContext& context) {
  if (k < 2) return 0;
  // The first round spreads workers and operators over the ranking: with k = 4, t = 3 and worker 2
  // the position is (3 + 2) % 4 = 1.
  if (context.round == 0) return static_cast<std::size_t>((t % k + context.worker % k) % k);
  // Later rounds take the top request, except that every third t explores: with k = 4, t = 2,
  // round 5 and worker 1 the position is (1 + 1) % 4 = 2.
  if (t % 3 == 2) return static_cast<std::size_t>((context.round % k + context.worker % k) % k);
  return 0;
}

void sheet_search_apply_operator(const SheetSearchProblem& problem, const SheetSearchState& state,
                                 const SheetApplyParent& parent, const SheetApplySchedule& schedule,
                                 std::vector<SheetApplyResult>& out, const refined::SeedContext& context) {
  // `out` may already hold results of earlier calls; the limit applies only to those added from
  // here on.
  const std::size_t first = out.size();
  const std::vector<SheetPriority> priorities = sheet_priority_list(problem, state, schedule);
  // With a limit of 0 the fills would claim their modes and could hand nothing back, so they are
  // not started.
  if (context.round == 0 && parent.candidate_limit > 0) run_seed_fills(problem, state, parent, out, first, context);

  // Counts handed-over operator results, not attempts. After a fruitless guided operator the next
  // one therefore gets the same sheet again.
  std::uint64_t t = 0;
  const std::size_t taken = static_cast<std::size_t>(
      std::min<std::uint64_t>(schedule.operators.size(), parent.candidate_limit));
  for (std::size_t j = 0; j < taken; ++j) {
    // Seed results share the limit: with a limit of 4 and 3 seed results, one operator result
    // still fits.
    if (sheet_search_should_stop(problem) || out.size() - first >= parent.candidate_limit) break;
    const OperatorKind op = schedule.operators[j];
    std::optional<SheetPriority> chosen;
    // Guided operators walk down the priority list as t grows and wrap round at its end. Other
    // operators get no sheet.
    if (op == OperatorKind::guided() && !priorities.empty()) chosen = priorities[t % priorities.size()];
    refined::SeedContext operator_context = context;
    operator_context.slot = t;
    std::vector<RefillRequest> requests;
    plan_refill_requests(problem, state, op, chosen ? std::optional<std::size_t>(chosen->sheet) : std::nullopt,
                         operator_context, requests);
    if (requests.empty()) continue;
    rank_refill_requests(problem, requests, schedule);
    const RefillRequest& request = requests[chosen_request_position(requests.size(), t, context)];
    std::optional<SheetSearchState> next = run_refill_request(problem, state, request, false);
    if (!next) continue;
    if (!record_transition(problem, state, *next)) continue;
    SheetApplyResult r{std::move(*next), op, {}};
    r.observations.push_back(
        refined::MoveAccepted{request.action_key, std::nullopt, op, grade_against(r.state.objective, parent.objective)});
    // A guided step also reports the content key of its sheet. The flag is true only for a strict
    // improvement on the parent.
    if (chosen)
      r.observations.push_back(refined::OperatorStep{
          chosen->content_key, op, sheet_search_objective_cmp(r.state.objective, parent.objective)});
    out.push_back(std::move(r));
    ++t;
  }
}

}  // namespace nesting::rect_refined
