// The native candidate step (see candidate_step.hpp).
#include "native/candidate_step.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <thread>

#include "native/evaluation.hpp"
#include "native/hook_support.hpp"
#include "native/workers.hpp"
#include "nesting_common/checked.hpp"
#include "nesting_common/cores.hpp"
#include "nesting_common/siphash.hpp"
#include "refined_engine/move_rank.hpp"

namespace nesting::poly_refined {
namespace {

// Turns the current state into new candidate states, taking finished layouts from a shared queue
// before it expands moves of its own. The call that claims the harvest flag gathers the tree and
// sequential searches, sorts and thins out their layouts and queues them; later steps only pop
// from that queue. The early start functions launch the same searches ahead of time, so they do
// nothing once the flag is set. Duplicates are filtered twice: the queue refuses a layout it
// already holds, and each step keeps a set of sheet keys that begins with the current state.
constexpr std::int64_t kEliteBinBonus = 96;
constexpr std::int64_t kEliteMoveBonus = 192;
constexpr double kHarvestFraction = 0.05;
constexpr u64 kHarvestPatterns = 8;

// A true result also means that the model is not null, so callers dereference it without a further
// test.
bool learned(const refined::LearningModel* model, refined::LearningContext family) {
  return model != nullptr && model->significant_contexts.count(family) != 0;
}

// The binary search needs the keys in ascending order; an unsorted list would miss entries without
// any error.
bool holds(std::span<const u64> keys, u64 key) { return !keys.empty() && std::binary_search(keys.begin(), keys.end(), key); }

// Values above the signed maximum are capped, since a plain cast would make them negative and rank
// the most urgent entry last: 2^63 becomes 2^63 - 1.
std::int64_t priority_score(u64 priority) {
  return static_cast<std::int64_t>(std::min<u64>(priority, std::numeric_limits<std::int64_t>::max()));
}

using Ranked = refined::RankedMove;

// The argument order matters: the new summary comes first, and comparing greater means it is the
// better one.
refined::MoveGrade grade(const IrregularObjectiveSummary& next, const IrregularObjectiveSummary& current) {
  const std::strong_ordering c = irregular_objective_cmp(next, current);
  return c > 0 ? refined::MoveGrade::Better : c == 0 ? refined::MoveGrade::Neutral : refined::MoveGrade::Worse;
}

bool best_output_valid(const IrregularNativeProblem& p) {
  return best_layout_valid(*p.layout);
}

IpSearchRequest sequential_request(u64 queue_size, u64 svc_count) {
  IpSearchRequest r{};
  r.queue_size = static_cast<std::int64_t>(queue_size);
  r.node_budget = 0;
  r.iteration_limit = static_cast<std::int64_t>(svc_count);
  r.approximation_ratio = kHarvestFraction;
  return r;
}

// An unset queue means no batch on the calling thread, and an unset worker means no background
// sequential search; the default therefore asks for neither.
struct HarvestSettings {
  std::optional<u64> batch_queue;
  std::optional<std::pair<u64, u64>> worker;  // queue size, svc count
  bool worker_only_without_states = false;
};

// With a ratio above 16 and a request size of 128, the batch uses min(64, 128) = 64 and the worker
// searches with 128. If neither ratio flag is set, the settings stay empty.
HarvestSettings harvest_settings(const IrregularNativeProblem& p) {
  HarvestSettings h;
  // A sequential search over a large order outlasts a run's time share: the
  // harvest then relies on the tree searches of its pool.
  if (p.sequential_request_size * p.item_count > p.sequential_search_units) return h;
  if (p.portfolio.ratio_above_16) {
    h.batch_queue = std::min<u64>(64, p.sequential_request_size);
    // At size 64 the worker would repeat the batch's own request (queue 64, count 1), so it is
    // wanted only when that batch produced no states.
    if (p.sequential_request_size == 64) {
      h.worker = std::pair<u64, u64>{64, 1};
      h.worker_only_without_states = true;
    } else {
      h.worker = std::pair<u64, u64>{p.sequential_request_size, 1};
    }
  } else if (p.portfolio.ratio_at_most_16) {
    h.batch_queue = p.sequential_fallback_size;
    h.worker = std::pair<u64, u64>{p.sequential_fallback_size, p.sequential_request_count};
  }
  return h;
}

// Runs on the calling thread with a context of its own. A context or search failure is counted and
// gives an empty list, so the harvest carries on with its other sources.
std::vector<IrregularNativeState> synchronous_batch(const IrregularNativeProblem& p, u64 queue_size) {
  count_native(p, NativeCount::SequentialCalls);
  auto context = create_native_polygon_instance(p.instance_document, kHarvestFraction);
  if (!context) {
    count_native(p, NativeCount::SearchErrors);
    return {};
  }
  auto batch = read_native_pattern_batch(*context, sequential_request(queue_size, 1), p.stop, {}, kHarvestPatterns);
  if (!batch) {
    count_native(p, NativeCount::SearchErrors);
    return {};
  }
  merge_native_search_stats(p, batch->stats);
  return native_pattern_states(p, std::move(batch->patterns));
}

void append(std::vector<IrregularNativeState>& into, std::vector<IrregularNativeState> more) {
  for (IrregularNativeState& s : more) into.push_back(std::move(s));
}

}  // namespace

bool run_native_harvest(const IrregularNativeProblem& p, const refined::SeedContext& context) {
  // This test must come before the claim: another worker or a later round would otherwise use up
  // the flag and the harvest would never run.
  if (context.worker != 0 || context.round != 0) return false;
  if (!claim_native_harvest(p)) return false;
  std::vector<IrregularNativeState> states;
  const HarvestSettings settings = harvest_settings(p);
  // The blocking batch is skipped when the best layout is already valid; the background searches
  // below do not depend on that.
  if (!best_output_valid(p) && !native_problem_should_stop(p) && settings.batch_queue)
    states = synchronous_batch(p, *settings.batch_queue);
  const bool has_states = !states.empty();
  bool ordered = false;
  if (!native_problem_should_stop(p)) {
    if (settings.worker && !(settings.worker_only_without_states && has_states))
      start_native_sequential_worker(p, settings.worker->first, settings.worker->second);
    if (p.portfolio.ratio_reaches_mean_copies) start_native_search_pool(p);
    // Both sources are drained while the pool still has workers. A stop ends the loop early, but
    // the join below still takes place.
    while (native_pool_has_workers(p) && !native_problem_should_stop(p)) {
      append(states, drain_native_workers(p, true));
      append(states, drain_sequential_worker(p, false));
    }
    join_native_pool_workers(p);
    // Results delivered between the loop's last drain and the join are picked up here; without
    // these two calls they would be missing from the queue.
    append(states, drain_native_workers(p, false));
    append(states, drain_sequential_worker(p, true));
    ordered = true;
  }
  if (ordered) {
    // Best first; equal objectives by fingerprint rather than by arrival, so
    // that the harvest's threads cannot change a run ended by its budgets.
    std::stable_sort(states.begin(), states.end(), [](const IrregularNativeState& a, const IrregularNativeState& b) {
      const std::strong_ordering c = irregular_objective_cmp(a.objective, b.objective);
      if (c != 0) return c > 0;
      return irregular_native_fingerprint(a) < irregular_native_fingerprint(b);
    });
    // Sorting comes first, so of several states with equal bin keys the best one is kept.
    std::set<std::vector<NativeBinKey>> seen;
    std::vector<IrregularNativeState> kept;
    for (IrregularNativeState& s : states)
      if (seen.insert(sorted_bin_keys(s)).second) kept.push_back(std::move(s));
    states = std::move(kept);
  }
  // An empty list is passed on as well, so a true result says that the harvest ran, not that it
  // found anything.
  queue_pooled_states(p, std::move(states));
  return true;
}

// Uses the same condition on the mean-copies flag as the harvest, so no search is started here
// that the harvest would not have wanted.
void start_native_harvest_searches(const IrregularNativeProblem& p) {
  if (native_harvest_started(p) || native_problem_should_stop(p) || !p.portfolio.ratio_reaches_mean_copies) return;
  // The searches take the cores the contact decode leaves free; where they
  // would crowd it (fewer cores than the searches and the decode) they wait
  // for the harvest as before, so that the decode still ends in time to
  // seed the runs.
  if (native_pool_root_modes(p.bin_limit).size() + 1 > nesting::usable_cores()) return;
  start_native_search_pool(p);
}

void start_native_harvest_sequential(const IrregularNativeProblem& p) {
  if (native_harvest_started(p) || native_problem_should_stop(p) || native_pool_searching(p) ||
      nesting::usable_cores() < 2)
    return;
  const HarvestSettings settings = harvest_settings(p);
  // A worker that depends on the batch's outcome cannot be decided yet, because the batch runs
  // only inside the harvest. With a ratio above 16 and request size 64, nothing starts here.
  if (settings.worker && !settings.worker_only_without_states)
    start_native_sequential_worker(p, settings.worker->first, settings.worker->second);
}

std::vector<NativeBinMove> native_bin_moves(const IrregularNativeState& s) {
  std::vector<NativeBinMove> out;
  const SheetList& sheets = s.sheets();
  const std::vector<u64> weak = weak_bin_order(s);
  // Running count of the placements on earlier sheets: sheets with 5, 3 and 4 placements get 0, 5
  // and 8.
  u64 before = 0;
  for (u64 i = 0; i < sheets.size(); ++i) {
    NativeBinMove m;
    m.bin = i;
    m.placements_before = before;
    m.content_key = native_bin_content_key(sheets[i].placements);
    const auto at = std::find(weak.begin(), weak.end(), i);
    // The first sheet in the weak order gets 1000, the third 998, and a sheet missing from that
    // order gets 0, so weaker sheets are tried earlier.
    m.priority = at == weak.end() ? 0 : 1000 - static_cast<u64>(at - weak.begin());
    out.push_back(m);
    before += sheets[i].placements.size();
  }
  return out;
}

// Keys must stay stable between steps, as learned scores and elite keys are looked up by them. The
// tag in the top byte keeps different kinds of move apart even when bin and mode agree.
u64 native_move_feature_key(const NativeMove& move) {
  // Going through 32 unsigned bits keeps a negative mode from being sign-extended over the tag
  // byte.
  const u64 mode = static_cast<std::uint32_t>(move.mode);
  switch (move.kind) {
    case NativeMoveKind::RebuildListed: {
      SipHasher13 h;
      const std::string& text = move.hint ? move.hint->instance_text : std::string();
      h.write_u64(text.size());
      h.write(text.data(), text.size());
      // The hash gives up its top byte to the tag, leaving 56 bits to tell instance texts apart.
      return (h.finish() & 0x00FFFFFFFFFFFFFFULL) | (u64{0xC7} << 56);
    }
    case NativeMoveKind::Expand:
      // A move without a guide has key 0, and so shares its learned score with other such moves.
      return move.guide ? native_trace_learning_key(move.guide->summary, move.guide->mode) : 0;
    // Bin 5 with mode 3 gives 0x503 below the tag. The fields stay apart only while the mode fits
    // in 8 bits.
    case NativeMoveKind::RebuildChosen: return (u64{0xC1} << 56) | (move.bin << 8) | mode;
    case NativeMoveKind::RebuildSized: return (u64{0xC4} << 56) | (move.bin << 8) | mode;
    // Bin 2, second bin 1 and mode 3 give 0x02000103 below the tag; the second bin has 16 bits
    // before it would run into the first.
    case NativeMoveKind::RebuildPair: return (u64{0xC5} << 56) | (move.bin << 24) | (move.second_bin << 8) | mode;
    case NativeMoveKind::RebuildLast: return (u64{0xC3} << 56) | (move.bin << 8) | mode;
  }
  return 0;
}

void irregular_native_candidate_step(const IrregularNativeProblem& p, const IrregularNativeState& current,
                                     const NativeStepRequest& request, std::vector<NativeStepCandidate>& out) {
  // The list may already hold candidates from the caller, so the budget is measured from this
  // length.
  const std::size_t len0 = out.size();
  PlacedBinsSet seen;
  // Seeding the set with the current sheets makes a pooled or expanded state that changes nothing
  // count as a duplicate.
  insert_placed_bins_key(seen, current.sheets());
  u64 w = request.budget;
  // The sum saturates rather than wraps, so a huge budget means no limit instead of a tiny one.
  const u64 target = w > std::numeric_limits<u64>::max() - len0 ? std::numeric_limits<u64>::max() : len0 + w;

  run_native_harvest(p, request.context);

  const OperatorKind pool_op = OperatorKind::adapter(kNativePool);
  // When other operators are present, the pool gets half the budget, rounded up: 7 becomes 4, and
  // 1 stays 1. The target above still uses the full budget, so expanded moves may fill whatever
  // the pool leaves over.
  if (std::any_of(request.operators.begin(), request.operators.end(), [&](OperatorKind k) { return k != pool_op; }))
    w = w - w / 2;

  // Pooled candidates first.
  std::vector<IrregularNativeState> taken = take_pooled_states(p, current.sheets(), w);
  for (IrregularNativeState& s : taken) {
    // The insertion reports true for a key already present. Such a state has left the queue and is
    // dropped for good.
    if (insert_placed_bins_key(seen, s.sheets())) continue;
    out.push_back(NativeStepCandidate{std::move(s), pool_op, {}});
  }

  // The sheets of the current state, ranked.
  std::vector<NativeBinMove> bins = native_bin_moves(current);
  if (bins.size() >= 2) {
    const bool usable = learned(request.model, refined::LearningContext::NeighbourMove);
    std::vector<Ranked> ranked;
    for (std::size_t i = 0; i < bins.size(); ++i) {
      // The sum is formed in 128 bits because a capped priority plus scores and bonus could
      // overflow 64; it is clamped only when ranked.
      __int128 score = priority_score(bins[i].priority);
      if (usable) {
        score += refined::learning_score_by_key(*request.model, refined::LearningContext::NeighbourMove,
                                                refined::FeatureRole::NeighbourMove, bins[i].content_key)
                     .score;
        score += refined::learning_score_by_operator(*request.model, refined::LearningContext::NeighbourMove,
                                                     bins[i].op)
                     .score;
      }
      if (holds(request.elite_keys, bins[i].content_key)) score += kEliteBinBonus;
      ranked.push_back(Ranked{clamp_to_i64(score), bins[i].op, i});
    }
    // From here on a position in this list is a rank, not a sheet index; the sheet is found in the
    // entry's own bin field.
    refined::reorder_by(bins, refined::rank_moves(std::move(ranked)));
  }

  const u64 n_ops = request.operators.size();
  if (n_ops == 0) return;
  const u64 s = request.context.worker + request.context.round;
  const u64 added = out.size() - len0;
  // The starting operator rotates so that a small budget does not always favour the same ones.
  // Worker 1 in round 2 with one pooled candidate and four operators starts at (3 + 1) % 4 = 0.
  const u64 offset = (s + added) % n_ops;
  const bool usable_moves = learned(request.model, refined::LearningContext::PlanMove);
  for (u64 k = 0; k < n_ops; ++k) {
    // The stop is polled before each operator, since one expansion may be costly; candidates
    // already appended stay valid.
    if (native_problem_should_stop(p) || out.size() >= target) break;
    const u64 sel = (offset + k) % n_ops;
    const OperatorKind op = request.operators[sel];
    if (op == pool_op) continue;
    const NativeBinMove* bin_move = nullptr;
    if (op != OperatorKind::adapter(kNativeStoredHint) && !bins.empty()) {
      // The sheet follows the operator's own position, not the rotated one, so with two sheets
      // operator 3 gets the second-ranked sheet wherever the loop began.
      bin_move = &bins[sel % bins.size()];
      count_native(p, NativeCount::GuidedBatches);
    }
    refined::SeedContext context = request.context;
    context.slot = sel;
    std::vector<NativeMove> moves;
    propose_native_moves(p, current, op, bin_move, moves, context);
    if (moves.empty()) continue;
    std::size_t chosen = 0;
    if (moves.size() >= 2) {
      std::vector<Ranked> ranked;
      for (std::size_t i = 0; i < moves.size(); ++i) {
        const u64 f = native_move_feature_key(moves[i]);
        __int128 score = priority_score(moves[i].priority);
        if (usable_moves) {
          // The score learned for this exact move counts twice as much as the one for its
          // operator.
          score += 2 * static_cast<__int128>(refined::learning_score_by_key(*request.model,
                                                                              refined::LearningContext::PlanMove,
                                                                              refined::FeatureRole::PlanMove, f)
                                                  .score);
          score += refined::learning_score_by_operator(*request.model, refined::LearningContext::PlanMove, moves[i].op)
                       .score;
        }
        if (holds(request.elite_keys, f)) score += kEliteMoveBonus;
        ranked.push_back(Ranked{clamp_to_i64(score), moves[i].op, i});
      }
      refined::reorder_by(moves, refined::rank_moves(std::move(ranked)));
      // Round 0 and every third operator choose by position to vary the search: operator 2 with s
      // = 3 and four moves takes (2 + 3) % 4 = 1, the second-ranked. Otherwise the top move is
      // used.
      if (request.context.round == 0 || sel % 3 == 2) chosen = (sel + s) % moves.size();
    }
    const NativeMove& move = moves[chosen];
    // The move is applied to a clone, so the current state stays intact when the expansion fails
    // or yields a duplicate.
    IrregularNativeState next = irregular_native_clone_state(current);
    if (irregular_native_expand(p, next, move) != kMoveReplaced) continue;
    if (insert_placed_bins_key(seen, next.sheets())) continue;
    NativeStepCandidate c{std::move(next), op, {}};
    // Grades are read from the candidate because the local state has just been moved from. Only
    // kept candidates are observed, not failed or duplicate moves.
    c.observations.push_back(
        refined::MoveAccepted{native_move_feature_key(move), std::nullopt, op, grade(c.state.objective, current.objective)});
    if (bin_move)
      c.observations.push_back(refined::OperatorStep{
          bin_move->content_key, op,
          irregular_objective_cmp(c.state.objective, current.objective) == std::strong_ordering::greater});
    out.push_back(std::move(c));
  }
}

// The atomic exchange lets exactly one caller see the old false value, even when several arrive
// together.
bool claim_native_harvest(const IrregularNativeProblem& p) { return !p.pool_started_.exchange(true); }

bool native_harvest_started(const IrregularNativeProblem& p) { return p.pool_started_.load(); }

void queue_pooled_states(const IrregularNativeProblem& p, std::vector<IrregularNativeState> states) {
  p.candidate_pool_.with([&](std::deque<IrregularNativeState>& pool) {
    for (IrregularNativeState& s : states) {
      // The comparison runs inside the pool's lock and also sees states pushed earlier in this
      // call, so duplicates within the incoming list are caught too.
      const bool queued = std::any_of(pool.begin(), pool.end(),
                                      [&](const IrregularNativeState& q) { return placed_bins_eq(q.sheets(), s.sheets()); });
      if (!queued) pool.push_back(std::move(s));
    }
  });
}

std::vector<IrregularNativeState> take_pooled_states(const IrregularNativeProblem& p, const SheetList& current,
                                                     u64 limit) {
  std::vector<IrregularNativeState> taken;
  p.candidate_pool_.with([&](std::deque<IrregularNativeState>& pool) {
    while (!pool.empty() && taken.size() < limit) {
      IrregularNativeState s = std::move(pool.front());
      pool.pop_front();
      // A state equal to the current layout is discarded, not put back, and does not count towards
      // the limit.
      if (placed_bins_eq(s.sheets(), current)) continue;
      taken.push_back(std::move(s));
    }
  });
  return taken;
}

bool native_pool_empty(const IrregularNativeProblem& p) {
  return p.candidate_pool_.with([](const std::deque<IrregularNativeState>& pool) { return pool.empty(); });
}

}  // namespace nesting::poly_refined
