// The layout problem's search hooks (see search_hooks.hpp).
#include "layout/search_hooks.hpp"

#include <algorithm>
#include <bit>
#include <set>
#include <string_view>

#include "layout/state_keys.hpp"
#include "nesting_common/checked.hpp"
#include "nesting_irregular/metrics.hpp"

namespace nesting::poly_refined {
namespace {

// Reads promising changes off an evaluated layout and turns them into moves, weighted hints or
// complete candidate states for a search. The planners, the descent and the perturbation share
// irregular_layout_candidate_moves and filter or cut its list, so the order in which it emits
// moves matters. Single moves go through irregular_layout_construct; relinking and recombination
// instead merge whole sheets in transplant_step and publish the result. The longer loops watch a
// local time slice besides the problem's stop signal. For a state that has a layout, an order
// above this size skips the sequence moves and relies on re-placing parts.
constexpr std::size_t kLargeOrder = 24;

OperatorKind adapter(std::uint16_t index) { return OperatorKind::adapter(index); }

bool is_adapter(OperatorKind op) { return op.tag == static_cast<std::uint16_t>(refined::OperatorTag::Adapter); }

std::optional<u64> instance_of(const IrregularLayoutProblem& p, const std::string& id) {
  const auto it = p.instance_index_by_id.find(id);
  if (it == p.instance_index_by_id.end()) return std::nullopt;
  return it->second;
}

IrregularLayoutMove move(MoveKind kind, u64 a, u64 b = 0, std::uint8_t mode = 0, std::uint16_t choice = 0) {
  return IrregularLayoutMove{kind, mode, choice, a, b};
}

// Only the target test depends on the state; the cap and the budget belong to the problem and end
// a descent whichever state is passed.
bool target_or_cap(const IrregularLayoutProblem& p, const IrregularLayoutState& s) {
  return polish_cap_hit(p) || irregular_layout_target_reached(p, s) || polish_budget_used_up(p);
}

// The first index of a sheet list whose sheet_index is w.
const IrregularSheetLayout* sheet_with_index(const std::vector<IrregularSheetLayout>& sheets, u64 w) {
  // Matches the stored index rather than the list position, so the result does not depend on how
  // the list is ordered. Callers must handle null.
  for (const IrregularSheetLayout& s : sheets)
    if (s.sheet_index == w) return &s;
  return nullptr;
}

}  // namespace

// Re-placements come first, then moves to front, orientation choices and adjacent swaps. Callers
// that stop after a few entries therefore favour re-placements, and reordering the blocks changes
// what they try.
std::vector<IrregularLayoutMove> irregular_layout_candidate_moves(const IrregularLayoutProblem& p,
                                                                  const IrregularLayoutState& s) {
  std::vector<IrregularLayoutMove> out;
  const EvaluationPtr e = irregular_layout_evaluate(p, s);
  if (e->layout) {
    const std::vector<u64>& weak = e->layout->analysis.weak_sheet_indices;
    const std::vector<IrregularSheetLayout>& sheets = e->layout->result.sheets;
    // At most two weak sheets, three parts on each and three moves per part: 18 re-placements at
    // the most.
    for (std::size_t k = 0; k < weak.size() && k < 2; ++k) {
      const u64 w = weak[k];
      if (w >= sheets.size()) continue;
      std::vector<const PolygonPlacement*> sorted;
      for (const PolygonPlacement& pl : sheets[w].placements) sorted.push_back(&pl);
      // Takes the parts with the largest x first, ties by largest y. The stable sort keeps
      // placement order for equal positions, so the same layout gives the same moves. The pointers
      // reach into the evaluation, which `e` keeps alive.
      std::stable_sort(sorted.begin(), sorted.end(), [](const PolygonPlacement* a, const PolygonPlacement* b) {
        if (a->translation.x != b->translation.x) return a->translation.x > b->translation.x;
        return a->translation.y > b->translation.y;
      });
      for (std::size_t j = 0; j < sorted.size() && j < 3; ++j) {
        const auto i = instance_of(p, sorted[j]->part_instance_id);
        if (!i) continue;
        out.push_back(move(MoveKind::ReplaceInstance, *i, w, 0));
        out.push_back(move(MoveKind::ReplaceInstance, *i, w, 1));
        // The third try aims at the following sheet and wraps round: with 3 sheets, weak sheet 2
        // gives (2 + 1) % 3 = 0. On a single sheet this would only repeat the first move.
        if (sheets.size() > 1) out.push_back(move(MoveKind::ReplaceInstance, *i, (w + 1) % sheets.size(), 0));
      }
    }
    // This exit sits inside the layout branch, so a large order without a layout still gets the
    // sequence moves below.
    if (p.instance_count() > kLargeOrder) return out;
    for (const u64 w : weak)
      if (const IrregularSheetLayout* sheet = sheet_with_index(sheets, w))
        for (const PolygonPlacement& pl : sheet->placements)
          if (const auto i = instance_of(p, pl.part_instance_id)) out.push_back(move(MoveKind::MoveToFront, *i));
  }
  // Offers the second entry of each list; a list with a single entry has nothing to switch to.
  for (std::size_t j = 0; j < s.orientation_orders.size(); ++j)
    if (s.orientation_orders[j].size() >= 2)
      out.push_back(move(MoveKind::PreferChoice, j, 0, 0, s.orientation_orders[j][1]));
  // Written as j + 1 < size because size - 1 would wrap on an empty order. Five parts give four
  // swaps.
  for (std::size_t j = 0; j + 1 < s.order.size(); ++j) out.push_back(move(MoveKind::SwapParts, j, j + 1));
  return out;
}

// Appends to `out` without clearing it. Up to four re-placements are planned whatever the hint is,
// and at weight 2000 they outrank what the hint or the fallback swaps add.
void plan_irregular_layout_moves(const IrregularLayoutProblem& p, const IrregularLayoutState& s,
                                 const IrregularLayoutHint* hint, std::vector<PlannedMove>& out) {
  std::size_t replaced = 0;
  for (const IrregularLayoutMove& m : irregular_layout_candidate_moves(p, s)) {
    if (m.kind != MoveKind::ReplaceInstance) continue;
    out.push_back(PlannedMove{m, 2000, adapter(1)});
    // With several sheets a part yields three tries, so four cover all tries of the first part and
    // one of the next; on a single sheet they cover two parts in both modes.
    if (++replaced == 4) break;
  }
  if (!hint) {
    const std::size_t len = s.order.size();
    // The length test comes first, which keeps len - 1 from wrapping at zero. Five parts give 4
    // swaps, nine or more give 8.
    for (std::size_t j = 0; len >= 2 && j < std::min<std::size_t>(len - 1, 8); ++j)
      out.push_back(PlannedMove{move(MoveKind::SwapParts, j, j + 1), 10, OperatorKind::random()});
    return;
  }
  switch (hint->kind) {
    case HintKind::WeakSheetPart: out.push_back(PlannedMove{move(MoveKind::MoveToFront, hint->a), 1000, adapter(3)}); break;
    case HintKind::ContactPair: {
      // The hint names part instances while SwapParts takes positions in the order, so both are
      // looked up. If either is absent from the order, no move is planned.
      const auto a = std::find(s.order.begin(), s.order.end(), hint->a);
      const auto b = std::find(s.order.begin(), s.order.end(), hint->b);
      if (a != s.order.end() && b != s.order.end())
        out.push_back(PlannedMove{move(MoveKind::SwapParts, static_cast<u64>(a - s.order.begin()),
                                       static_cast<u64>(b - s.order.begin())),
                                  500, adapter(1)});
      break;
    }
    case HintKind::MultiOrientationPart:
      if (hint->a < s.orientation_orders.size() && s.orientation_orders[hint->a].size() >= 2) {
        const auto& ids = s.orientation_orders[hint->a];
        // The weight drops by one per rank (299, 298 and so on), so alternatives nearer the front
        // of the list are preferred. Entry 0 is skipped because it already leads the list.
        for (std::size_t k = 1; k < ids.size(); ++k)
          out.push_back(PlannedMove{move(MoveKind::PreferChoice, hint->a, 0, 0, ids[k]),
                                    300 - static_cast<std::int64_t>(k), adapter(2)});
      }
      break;
    case HintKind::StockOrderChoice:
      for (std::size_t j = 0; j + 1 < s.stock_order.size(); ++j)
        out.push_back(PlannedMove{move(MoveKind::SwapStockOrder, j, j + 1), 200, adapter(4)});
      break;
    case HintKind::OrderHead: out.push_back(PlannedMove{move(MoveKind::MoveToFront, hint->a), 1, OperatorKind::random()}); break;
  }
}

// Appends weighted hints drawn from weak sheets, contacts, orientation lists and the stock order.
// A state without a layout can give only the last two, or the fallback at the end.
void irregular_layout_neighbourhood(const IrregularLayoutProblem& p, const IrregularLayoutState& s,
                                    std::vector<WeightedHint>& out) {
  const std::size_t before = out.size();
  const EvaluationPtr e = irregular_layout_evaluate(p, s);
  if (e->layout && !p.instance_index_by_id.empty()) {
    for (const u64 w : e->layout->analysis.weak_sheet_indices)
      if (const IrregularSheetLayout* sheet = sheet_with_index(e->layout->result.sheets, w))
        for (const PolygonPlacement& pl : sheet->placements)
          if (const auto i = instance_of(p, pl.part_instance_id))
            out.push_back(WeightedHint{{HintKind::WeakSheetPart, *i, w}, 1000, adapter(3)});
    // A contact weighs 500 plus its projected length: 1200 gives 1700, which outranks the 1000 of
    // a weak-sheet part. Contacts with an id missing from the index are dropped.
    for (const PolygonContact& c : e->layout->analysis.contacts) {
      const auto l = instance_of(p, c.left_part_instance_id);
      const auto r = instance_of(p, c.right_part_instance_id);
      if (!l || !r) continue;
      // Saturating, so a huge contact length cannot wrap into a weak weight.
      const u64 weight = std::min<u64>(saturating_add(c.projected_contact_length, 500),
                                       static_cast<u64>(std::numeric_limits<std::int64_t>::max()));
      out.push_back(WeightedHint{{HintKind::ContactPair, *l, *r}, static_cast<std::int64_t>(weight), adapter(1)});
    }
  }
  for (std::size_t i = 0; i < s.orientation_orders.size(); ++i)
    if (s.orientation_orders[i].size() > 1)
      out.push_back(WeightedHint{{HintKind::MultiOrientationPart, i, 0}, 250, adapter(2)});
  if (s.stock_order.size() > 1) out.push_back(WeightedHint{{HintKind::StockOrderChoice, 0, 0}, 200, adapter(4)});
  // Compares with the size on entry, not with zero, because the caller may pass a list that
  // already holds hints. A state with a non-empty order thus yields at least one hint.
  if (out.size() == before && !s.order.empty())
    out.push_back(WeightedHint{{HintKind::OrderHead, s.order.front(), 0}, 1, OperatorKind::random()});
}

// Plans moves for one operator. Block building is handled first at any size, small orders use the
// planner or a filtered candidate list, and large orders use re-placements alone. The hint is read
// only by the planner, that is, for a non-adapter operator on a small order.
void irregular_layout_operator_moves(const IrregularLayoutProblem& p, const IrregularLayoutState& s, OperatorKind op,
                                     const IrregularLayoutHint* hint, std::vector<PlannedMove>& out) {
  const u64 n = p.instance_count();
  if (op == adapter(6)) {
    // Block moves are offered only for a single stock type, and then in all nine modes, 0 to 8.
    if (p.project().stock.size() != 1 || p.stop_requested()) return;
    for (std::uint8_t mode = 0; mode <= 8; ++mode) out.push_back(PlannedMove{move(MoveKind::BuildBlocks, 0, 0, mode), 1000, adapter(6)});
    return;
  }
  if (n <= kLargeOrder) {
    if (!is_adapter(op)) {
      plan_irregular_layout_moves(p, s, hint, out);
      return;
    }
    std::size_t added = 0;
    for (const IrregularLayoutMove& m : irregular_layout_candidate_moves(p, s)) {
      // Counts matching moves, not inspected ones, so entries of other operators do not use up the
      // eight places.
      if (added == 8) break;
      if (irregular_move_operator(m.kind) != op) continue;
      out.push_back(PlannedMove{m, 1000, op});
      ++added;
    }
    return;
  }
  const EvaluationPtr e = irregular_layout_evaluate(p, s);
  if (!e->layout) return;
  const std::size_t before = out.size();
  for (const IrregularLayoutMove& m : irregular_layout_candidate_moves(p, s)) {
    if (out.size() - before > 7) break;
    if (m.kind != MoveKind::ReplaceInstance) continue;
    // Splits re-placements between two operators: staying on the current sheet belongs to 1, going
    // to another sheet to 3. For a part on sheet 2, target 2 gives 1 and target 0 gives 3. A part
    // absent from the analysis counts as 3. Other operators get nothing for large orders.
    std::uint16_t cls = 3;
    for (const IrregularPartAnalysis& part : e->layout->analysis.parts) {
      const auto i = instance_of(p, part.part_instance_id);
      if (i && *i == m.a) {
        cls = part.sheet_index == m.b ? 1 : 3;
        break;
      }
    }
    if (op == adapter(cls)) out.push_back(PlannedMove{m, 1000, op});
  }
}

// Swaps, relocations and reversals map to the guided operator, so filtering candidates by an
// adapter operator never selects them.
OperatorKind irregular_move_operator(MoveKind kind) {
  switch (kind) {
    case MoveKind::BuildBlocks: return adapter(6);
    case MoveKind::ReplaceInstance: return adapter(1);
    case MoveKind::PreferChoice: return adapter(2);
    case MoveKind::MoveToFront: return adapter(3);
    case MoveKind::SwapStockOrder: return adapter(4);
    default: return OperatorKind::guided();
  }
}

// The top hex digit marks the kind, with `a` from bit 24 up and `b` below it, so `b` must stay
// under 2^24 to keep the two apart. A contact pair 3, 5 gives 0x2000000003000005, and the reversed
// pair gives a different key.
u64 irregular_hint_learning_key(const IrregularLayoutHint& h) {
  switch (h.kind) {
    case HintKind::WeakSheetPart: return 0x1000000000000000ULL | (h.a << 24) | h.b;
    case HintKind::ContactPair: return 0x2000000000000000ULL | (h.a << 24) | h.b;
    case HintKind::MultiOrientationPart: return 0x3000000000000000ULL | h.a;
    case HintKind::StockOrderChoice: return 0x4000000000000000ULL;
    case HintKind::OrderHead: return 0xF000000000000000ULL | h.a;
  }
  return 0;
}

// Keys re-placements and orientation choices by part type instead of instance, so equal parts
// share what is learned; the target sheet of a re-placement is left out too. The rotation lifts
// the type above the mode bits: mode 1 with type 2 gives 0x7100000000000401. The index is checked
// before the type lookup, and kinds without a key return none.
std::optional<u64> irregular_move_learning_key(const IrregularLayoutProblem& p, const IrregularLayoutMove& m) {
  const u64 n = p.instance_count();
  switch (m.kind) {
    case MoveKind::BuildBlocks: return 0x8000000000000000ULL | m.mode;
    case MoveKind::ReplaceInstance:
      if (m.a >= n) return std::nullopt;
      return (0x7100000000000000ULL | m.mode) ^ std::rotl(p.instance_part_types[m.a], 9);
    case MoveKind::PreferChoice:
      if (m.a >= n) return std::nullopt;
      return (0x7200000000000000ULL | m.choice) ^ std::rotl(p.instance_part_types[m.a], 9);
    case MoveKind::MoveToFront: return 0x5000000000000000ULL | m.a;
    case MoveKind::SwapStockOrder: return 0x6000000000000000ULL | (m.a << 24) | m.b;
    default: return std::nullopt;
  }
}

// A best-improvement descent: each pass tries neighbours of the current state and commits the best
// one that beats it. The returned state is therefore never worse than the one passed in. Level 0,
// zero passes or a zero limit return it unevaluated.
LocalImprovement irregular_layout_seed_states(const IrregularLayoutProblem& p, IrregularLayoutState s,
                                              std::optional<u64> limit, u64 passes, std::uint8_t level) {
  LocalImprovement out{std::move(s), 0, 0, 0};
  if (level == 0 || passes == 0 || (limit && *limit == 0) || p.stop_requested()) return out;
  const auto slice = level == 2 || level == 3 ? std::chrono::milliseconds(60)
                     : level == 4             ? std::chrono::milliseconds(100)
                                              : std::chrono::milliseconds(30);
  const Clock::time_point end = local_slice_end(p, slice);
  IrregularObjectiveSummary reference = irregular_layout_evaluate(p, out.state)->summary;
  out.evaluations = 1;
  const auto out_of_time = [&] {
    return (limit && out.evaluations >= *limit) || stop_or_passed(p, end);
  };
  while (true) {
    if (out_of_time() || target_or_cap(p, out.state)) return out;
    std::optional<IrregularLayoutState> pass_best;
    IrregularObjectiveSummary pass_summary;
    const std::vector<IrregularLayoutMove> moves = irregular_layout_candidate_moves(p, out.state);
    // Only the first 64 neighbours are tried, so in long lists the trailing swaps may never be
    // reached.
    for (std::size_t k = 0; k < moves.size() && k < 64; ++k) {
      if (out_of_time()) break;
      // Counted before the move is tried, so refused moves use up the limit as well. As the
      // starting state counts as one, a limit of 10 allows nine moves.
      ++out.evaluations;
      IrregularLayoutState clone = out.state;
      if (!irregular_layout_construct(p, clone, moves[k])) continue;
      const IrregularObjectiveSummary summary = irregular_layout_evaluate(p, clone)->summary;
      // Must be computed before the clone is moved into pass_best below.
      const bool done = target_or_cap(p, clone);
      // Compares with the state at the start of the pass. A tie counts as non-improving, so the
      // descent cannot circle among equal states.
      if (!objective_better(summary, reference)) {
        ++out.non_improving;
      } else if (!pass_best || objective_better(summary, pass_summary)) {
        pass_best = std::move(clone);
        pass_summary = summary;
      }
      if (done) break;
    }
    // A pass cut short by time or by reaching the target still commits the best state it found.
    if (!pass_best) return out;
    out.state = std::move(*pass_best);
    reference = pass_summary;
    if (++out.improving_passes >= passes) return out;
  }
}

// One step of the xorshift64* generator. The caller's state must not be zero, since zero maps to
// itself and every draw would then be zero. The multiplication shapes only the returned value, not
// the stored state.
u64 draw(u64& x) {
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return x * 0x2545F4914F6CDD1DULL;
}

// Applies random moves one after another to its own copy of the state. `steps` counts attempts,
// not successes, and zero is treated as one. The origin keys are taken before the first change,
// since `s` is modified in place.
Perturbation irregular_layout_perturb(const IrregularLayoutProblem& p, IrregularLayoutState s, u64 steps, u64& rng) {
  Perturbation out;
  out.origin_keys = std::pair{irregular_layout_state_hash(s), irregular_layout_placement_signature(p, s, 4)};
  const Clock::time_point end = local_slice_end(p, std::chrono::milliseconds(60));
  for (u64 step = 0; step < std::max<u64>(steps, 1); ++step) {
    if (stop_or_passed(p, end)) break;
    IrregularLayoutMove m;
    if (p.instance_count() >= 25) {
      std::vector<IrregularLayoutMove> replaced;
      for (const IrregularLayoutMove& c : irregular_layout_candidate_moves(p, s))
        if (c.kind == MoveKind::ReplaceInstance) replaced.push_back(c);
      // A number is drawn only when there is a real choice; adding or dropping a draw would shift
      // all later ones for the same seed. With no re-placement available, a block mode from 0 to 8
      // is drawn instead.
      if (!replaced.empty())
        m = replaced.size() >= 2 ? replaced[draw(rng) % replaced.size()] : replaced.front();
      else
        m = move(MoveKind::BuildBlocks, 0, 0, static_cast<std::uint8_t>(draw(rng) % 9));
    } else {
      const u64 len = s.order.size();
      bool swap = false;
      // Swaps on average in two of three steps (remainders 1 and 2) and prefers an orientation
      // otherwise. An empty order draws nothing here and goes to the orientation branch.
      if (len > 0) swap = ((draw(rng) >> 32) % 3) != 0;
      if (swap) {
        if (len == 1) {
          m = move(MoveKind::SwapParts, 0, 0);
        } else {
          const u64 a = draw(rng) % len;
          const u64 b = draw(rng) % len;
          m = move(MoveKind::SwapParts, a, b);
        }
      } else {
        const u64 lists = s.orientation_orders.size();
        u64 g = 0;
        std::uint16_t id = 0;
        if (lists >= 2) g = draw(rng) % lists;
        if (lists > 0) {
          const auto& list = s.orientation_orders[g];
          if (list.size() >= 2) id = list[draw(rng) % list.size()];
          else if (list.size() == 1) id = list.front();
        }
        m = move(MoveKind::PreferChoice, g, 0, 0, id);
      }
    }
    // A refused move leaves the state as it was, so the next step can carry on from it.
    if (!irregular_layout_construct(p, s, m)) {
      ++out.failed;
      continue;
    }
    ++out.applied;
    // These keys name the exact move with its instance or positions, unlike
    // irregular_move_learning_key, which pools parts of one type. Swapping positions 2 and 7 gives
    // 0x1000000002000007.
    u64 key = 0;
    OperatorKind op = irregular_move_operator(m.kind);
    switch (m.kind) {
      case MoveKind::BuildBlocks: key = 0x8000000000000000ULL + m.mode; break;
      case MoveKind::ReplaceInstance: key = std::rotl(m.a, 8) ^ std::rotl(m.b, 32) ^ (0x7000000000000000ULL + m.mode); break;
      case MoveKind::SwapParts: key = 0x1000000000000000ULL | (m.a << 24) | m.b; break;
      case MoveKind::RelocatePart: key = 0x2000000000000000ULL | (m.a << 24) | m.b; break;
      case MoveKind::ReverseSegment: key = 0x3000000000000000ULL | (m.a << 24) | m.b; break;
      case MoveKind::PreferChoice: key = 0x4000000000000000ULL | (m.a << 16) | m.choice; break;
      case MoveKind::MoveToFront: key = 0x5000000000000000ULL | m.a; break;
      case MoveKind::SwapStockOrder: key = 0x6000000000000000ULL | (m.a << 24) | m.b; break;
    }
    out.move_keys.emplace_back(key, op);
  }
  // Without an applied move the state is still the origin, so there is no departure to record.
  if (out.applied == 0) out.origin_keys.reset();
  out.state = std::move(s);
  return out;
}

// The smaller of the configured allowance and the time left: 5 s with 2 s remaining gives 2 s.
// None is returned when that falls below the shortest useful allowance.
std::optional<Clock::duration> seed_provider_allowance(const IrregularLayoutProblem& p) {
  if (!p.seed_provider || p.stop_requested()) return std::nullopt;
  Clock::duration allowance = p.seed_allowance;
  if (p.stop.deadline) allowance = std::min(allowance, remaining_until_deadline(*p.stop.deadline));
  if (allowance < kShortestSeedAllowance) return std::nullopt;
  return allowance;
}

// The allowance is checked before the request is claimed, so a call with too little time does not
// claim one. The provider's layout counts as used only once it has been published.
std::optional<IrregularLayoutState> ask_seed_provider(const IrregularLayoutProblem& p) {
  const std::optional<Clock::duration> allowance = seed_provider_allowance(p);
  if (!allowance || !claim_seed_request(p)) return std::nullopt;
  // Split below into whole seconds and the remaining nanoseconds: 2.5 s becomes 2 and 500000000.
  const u64 ns = static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(*allowance).count());
  // The provider only reads the flag; the job owns it.
  const StopFlag flag = p.stop.flag ? std::const_pointer_cast<std::atomic<bool>>(p.stop.flag)
                                    : std::make_shared<std::atomic<bool>>(false);
  std::expected<IrregularSolveResult, std::string> provided = std::unexpected(std::string());
  try {
    provided = p.seed_provider(p.project(), ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000), flag);
  } catch (...) {
    return std::nullopt;  // a provider that throws has no layout to give
  }
  if (!provided) return std::nullopt;  // its error is the provider's to keep
  std::optional<IrregularLayoutState> published = publish_irregular_candidate(p, *provided);
  if (published) mark_external_seed_used(p);
  return published;
}

// Works on the first weak sheet only: it tries to empty that sheet onto the others, then to move
// its parts to the front of the order. Returns true only if a candidate was added.
bool irregular_layout_repair(const IrregularLayoutProblem& p, const IrregularLayoutState& s, CandidateRequest request,
                             std::vector<LayoutCandidate>& out) {
  const u64 c = request.limit;
  if (c == 0 || p.stop_requested()) return false;
  const EvaluationPtr e = irregular_layout_evaluate(p, s);
  if (!e->layout || e->layout->analysis.weak_sheet_indices.empty()) return false;
  const u64 w = e->layout->analysis.weak_sheet_indices.front();
  const IrregularSheetLayout* weak = sheet_with_index(e->layout->result.sheets, w);
  if (!weak) return false;
  const std::size_t before = out.size();
  const std::size_t sheet_count = e->layout->result.sheets.size();
  const Clock::time_point end = local_slice_end(p, std::chrono::milliseconds(100));
  const auto stopped = [&] { return stop_or_passed(p, end); };
  const auto made = [&] { return static_cast<u64>(out.size() - before); };
  // Emptying needs another sheet to receive the parts and is tried for at most 12 of them, once
  // per compaction mode.
  if (sheet_count >= 2 && weak->placements.size() < 13) {
    for (std::uint8_t mode = 0; mode < 2 && made() < c; ++mode) {
      IrregularLayoutState clone = s;
      // All or nothing: a clone that still has a part on the weak sheet is discarded.
      bool moved_all = true;
      for (const PolygonPlacement& pl : weak->placements) {
        const auto i = instance_of(p, pl.part_instance_id);
        if (!i) {
          moved_all = false;
          break;
        }
        bool placed = false;
        // The first other sheet that accepts the part is taken, without comparing the rest.
        for (std::size_t j = 0; j < sheet_count && !placed; ++j) {
          if (j == w) continue;
          if (stopped()) break;
          placed = irregular_layout_construct(p, clone, move(MoveKind::ReplaceInstance, *i, j, mode));
        }
        if (!placed || stopped()) {
          moved_all = false;
          break;
        }
      }
      if (!moved_all) continue;
      irregular_layout_evaluate(p, clone);
      out.push_back(LayoutCandidate{std::move(clone), adapter(3), 2});
    }
  }
  if (p.instance_count() < 25) {
    // The comparison keeps the unsigned difference from wrapping. A limit of 5 with 2 candidates
    // made leaves 3 tries, and parts that fail use up tries too.
    u64 budget = c > made() ? c - made() : 0;
    for (const PolygonPlacement& pl : weak->placements) {
      if (budget == 0) break;
      --budget;
      const auto i = instance_of(p, pl.part_instance_id);
      if (!i) continue;
      IrregularLayoutState clone = s;
      if (!irregular_layout_construct(p, clone, move(MoveKind::MoveToFront, *i))) continue;
      irregular_layout_evaluate(p, clone);
      out.push_back(LayoutCandidate{std::move(clone), adapter(3), 2});
    }
  }
  // The provider's layout comes after the repair's own candidates, so that
  // it never takes their places.
  if (std::optional<IrregularLayoutState> seeded = ask_seed_provider(p)) {
    irregular_layout_evaluate(p, *seeded);
    out.push_back(LayoutCandidate{std::move(*seeded), adapter(3), 2});
  }
  return out.size() > before;
}

// Puts the guide sheet into the base layout whole, keeps base sheets that share no part with it,
// and re-places the parts left over from the others. With guide {A,B} and base {A,C}, {B,D}, {E},
// parts C and D must fit on {A,B} or {E}, turning three sheets into two. One part without a place
// fails the whole step.
std::optional<IrregularSolveResult> transplant_step(const IrregularLayoutProblem& p, CandidateGeometryCache& cache,
                                                    const IrregularSolveResult& base,
                                                    const IrregularSheetLayout& guide, std::uint8_t mode,
                                                    Clock::time_point local) {
  // Holds views into the guide's strings, so the guide must stay alive and unchanged throughout.
  std::set<std::string_view> moved;
  for (const PolygonPlacement& pl : guide.placements) moved.insert(pl.part_instance_id);
  std::vector<IrregularSheetLayout> n{guide};
  std::vector<IrregularSheetLayout> dissolved;
  for (const IrregularSheetLayout& s : base.sheets) {
    const bool shares = std::any_of(s.placements.begin(), s.placements.end(),
                                    [&](const PolygonPlacement& pl) { return moved.contains(pl.part_instance_id); });
    if (!shares) {
      n.push_back(s);
      continue;
    }
    IrregularSheetLayout rest = s;
    std::erase_if(rest.placements, [&](const PolygonPlacement& pl) { return moved.contains(pl.part_instance_id); });
    if (!rest.placements.empty()) dissolved.push_back(std::move(rest));
  }
  // Taken before the dissolved sheets are appended, so displaced parts can go only to the guide
  // sheet and the kept sheets, never back to a leftover one.
  const std::size_t targets = n.size();
  // The ids are copied because the sheets holding them are moved and replaced below.
  std::vector<std::string> displaced;
  for (const IrregularSheetLayout& s : dissolved)
    for (const PolygonPlacement& pl : s.placements) displaced.push_back(pl.part_instance_id);
  n.insert(n.end(), std::make_move_iterator(dissolved.begin()), std::make_move_iterator(dissolved.end()));
  // The sheets come from two layouts with separate numbering, so indices are set to match
  // positions before the placement search addresses sheets by position.
  for (std::size_t i = 0; i < n.size(); ++i) {
    n[i].sheet_index = i;
    for (PolygonPlacement& pl : n[i].placements) pl.sheet_index = i;
  }
  for (const std::string& d : displaced) {
    bool done = false;
    for (std::size_t t = 0; t < targets && !done; ++t) {
      if (stop_or_passed(p, local)) return std::nullopt;
      // Each try edits a fresh copy, so a failed target leaves `n` intact for the next one.
      std::vector<IrregularSheetLayout> trial = n;
      std::optional<PolygonPlacement> removed;
      for (IrregularSheetLayout& s : trial) {
        const auto it = std::find_if(s.placements.begin(), s.placements.end(),
                                     [&](const PolygonPlacement& pl) { return pl.part_instance_id == d; });
        if (it == s.placements.end()) continue;
        removed = *it;
        s.placements.erase(it);
        break;
      }
      if (!removed) continue;
      auto placed = best_contact_placement(p, cache, trial, t, *removed, mode, local);
      if (!placed) continue;
      trial[t].placements.push_back(std::move(*placed));
      // Drops a dissolved sheet that has just lost its last part. Such sheets lie behind the
      // targets, so the target positions do not shift.
      renumber_sheets(trial);
      if (!compute_irregular_metrics(p.prepared(), trial)) continue;
      n = std::move(trial);
      done = true;
    }
    if (!done) return std::nullopt;
  }
  renumber_sheets(n);
  IrregularSolveResult layout = base;
  layout.sheets = std::move(n);
  auto metrics = compute_irregular_metrics(p.prepared(), layout.sheets);
  if (!metrics) return std::nullopt;
  layout.metrics = *metrics;
  return layout;  // publication runs the independent validator on it
}

namespace {

// One transplant step on the first geometry shard; the shard is released
// when this returns, before anything is evaluated or published.
std::optional<IrregularSolveResult> locked_step(const IrregularLayoutProblem& p, const IrregularSolveResult& base,
                                                const IrregularSheetLayout& guide, std::uint8_t mode) {
  const Clock::time_point local = local_slice_end(p, std::chrono::milliseconds(40), false);
  // The 40 ms slice starts before this lock, so waiting for the shard is taken out of it.
  auto cache = p.geometry_shards.front()->lock();
  return transplant_step(p, *cache, base, guide, mode, local);
}

}  // namespace

// Walks from `s` towards the guide one guide sheet at a time, appending each published step. The
// result is true even when nothing was added, so callers must look at `out`.
bool irregular_layout_path_relink(const IrregularLayoutProblem& p, const IrregularLayoutState& s,
                                  const IrregularLayoutState& guide, CandidateRequest request,
                                  std::vector<LayoutCandidate>& out) {
  if (request.limit == 0) return true;
  const EvaluationPtr x = irregular_layout_evaluate(p, s);
  const EvaluationPtr g = irregular_layout_evaluate(p, guide);
  if (!x->layout || !g->layout) return true;
  IrregularSolveResult base = x->layout->result;
  const std::vector<IrregularSheetLayout>& guide_sheets = g->layout->result.sheets;
  // Five requested steps, a guide of three sheets and a limit of 4 give three steps; zero
  // requested steps count as one.
  const u64 steps = std::min({std::max<u64>(request.steps, 1), static_cast<u64>(guide_sheets.size()), request.limit});
  for (u64 i = 0; i < steps; ++i) {
    if (p.stop_requested()) return true;
    std::optional<IrregularSolveResult> step = locked_step(p, base, guide_sheets[i], static_cast<std::uint8_t>(i % 2));
    // A step equal to the base made no progress, and one equal to the guide is already known.
    if (!step || step->sheets == base.sheets || step->sheets == guide_sheets) continue;
    auto published = publish_irregular_candidate(p, *step);
    if (!published) continue;
    irregular_layout_evaluate(p, *published);
    // Later steps build on this one. It is done only after publication succeeds, so a rejected
    // step leaves the base for the next guide sheet.
    base = std::move(*step);
    out.push_back(LayoutCandidate{std::move(*published), adapter(5), 4});
  }
  return true;
}

// Tries to transplant sheets of `b` into the layout of `a` first and falls back to crossing the
// two orders. Unlike path relinking, each transplant starts again from the layout of `a`, so the
// children are independent of each other.
bool irregular_layout_recombine(const IrregularLayoutProblem& p, const IrregularLayoutState& a,
                                const IrregularLayoutState& b, CandidateRequest request,
                                std::vector<LayoutCandidate>& out) {
  if (request.limit == 0 || a.order.size() < 2) return false;
  const std::size_t before = out.size();
  const EvaluationPtr ea = irregular_layout_evaluate(p, a);
  const EvaluationPtr eb = irregular_layout_evaluate(p, b);
  if (ea->layout && eb->layout && !eb->layout->result.sheets.empty()) {
    const u64 steps = std::min<u64>(request.limit, eb->layout->result.sheets.size());
    for (u64 i = 0; i < steps; ++i) {
      if (p.stop_requested()) break;
      std::optional<IrregularSolveResult> step =
          locked_step(p, ea->layout->result, eb->layout->result.sheets[i], static_cast<std::uint8_t>(i % 2));
      if (!step) continue;
      auto published = publish_irregular_candidate(p, *step);
      if (!published) continue;
      irregular_layout_evaluate(p, *published);
      out.push_back(LayoutCandidate{std::move(*published), adapter(5), 3});
    }
    if (out.size() > before) return true;
  }
  // The child keeps the first half of `a` and takes the rest in the order of `b`. With a = 1 2 3 4
  // 5 and b = 5 3 1 2 4, h is 2 and the child is 1 2 5 3 4. Skipping parts already in the head
  // prevents duplicates.
  const std::size_t h = std::max<std::size_t>(a.order.size() / 2, 1);
  IrregularLayoutState child = irregular_layout_clone_state(a);
  child.order.assign(a.order.begin(), a.order.begin() + static_cast<std::ptrdiff_t>(h));
  for (u64 x : b.order)
    if (std::find(a.order.begin(), a.order.begin() + static_cast<std::ptrdiff_t>(h), x) ==
        a.order.begin() + static_cast<std::ptrdiff_t>(h))
      child.order.push_back(x);
  // Parts placed in the order by `b` take their orientation lists from `b` too, while the head
  // keeps those of `a`.
  for (std::size_t k = h; k < child.order.size(); ++k) {
    const u64 x = child.order[k];
    if (x < child.orientation_orders.size() && x < b.orientation_orders.size())
      child.orientation_orders[x] = b.orientation_orders[x];
  }
  irregular_layout_evaluate(p, child);
  out.push_back(LayoutCandidate{std::move(child), adapter(5), 3});
  return true;
}

}  // namespace nesting::poly_refined
